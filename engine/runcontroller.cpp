#include "runcontroller.h"

#include "runstate.h"
#include "toolkit.h"
#include "urllist.h"

#include <QLocale>

#include <cmath>

namespace gleanwell {

RunController::RunController(RunState &state, Toolkit &toolkit, HarvestEngine::DownloaderFactory makeDownloader,
                             QObject *parent)
    : QObject(parent), m_state(state), m_toolkit(toolkit), m_engine(std::move(makeDownloader))
{
    connect(&m_engine, &HarvestEngine::pageStarted, this, &RunController::onPageStarted);
    connect(&m_engine, &HarvestEngine::pageProgress, this, [this](qsizetype index, qint64 bytes, qint64 total) {
        if (index == m_lastStarted)
            onProgress(bytes, total);
    });
    connect(&m_engine, &HarvestEngine::pageDone, this, &RunController::onPageDone);
    connect(&m_engine, &HarvestEngine::finished, this, &RunController::onFinished);
}

QString RunController::formatProgressNumber(double value, const QString &decimalPoint)
{
    const long long hundredths = std::llround(value * 100.0);
    const long long whole = hundredths / 100;
    const long long fraction = hundredths % 100;
    QString text = whole == 0 ? QString() : QString::number(whole);
    text += decimalPoint;
    if (fraction != 0) {
        text += QLatin1Char(char('0' + fraction / 10));
        if (fraction % 10 != 0)
            text += QLatin1Char(char('0' + fraction % 10));
    }
    return text;
}

void RunController::loadUrlList()
{
    const QString path = m_toolkit.openFileName(QString::fromLatin1(urllist::kFilter));
    if (path.isEmpty())
        return;
    runUrlListFile(path);
}

bool RunController::runUrlListFile(const QString &path)
{
    QStringList urls;
    if (!urllist::read(path, m_toolkit, urls))
        return false;
    m_state.stopRequested = false;
    m_runError.clear();
    m_single = false;
    m_lastStarted = -1;
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_state.urlQueue() = urls;
    m_state.failedUrls().clear();
    m_state.setProgressVisible(true);
    m_state.resultRows().clear();
    m_state.addressRows().clear();
    m_engine.start(urls, m_jobs);
    return true;
}

void RunController::extractSingle(const QString &typed)
{
    m_state.stopRequested = false;
    m_runError.clear();
    m_single = true;
    m_lastStarted = -1;
    m_state.resultRows().clear();
    m_state.addressRows().clear();
    m_engine.start({urllist::typedAddressUrl(typed)}, 1);
}

void RunController::cancel()
{
    m_state.stopRequested = true;
    m_state.setProgressVisible(false);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    m_engine.cancel();
}

void RunController::onProgress(qint64 bytesRead, qint64 totalBytes)
{
    if (totalBytes == 0)
        return;
    const QString point = QLocale().decimalPoint();
    const double percent = 100.0 / double(totalBytes) * double(bytesRead);
    m_state.setProgressText(formatProgressNumber(percent, point) + QStringLiteral(" % completed."));
    m_state.setProgressFraction(double(bytesRead) / double(totalBytes));
}

void RunController::onPageStarted(qsizetype index, const QString &url)
{
    m_lastStarted = index;
    m_state.setProcessingText(QStringLiteral("Processing: ") + url);
}

void RunController::onPageDone(const HarvestedPage &page)
{
    if (page.index == m_lastStarted) {
        m_state.setProgressFraction(0);
        m_state.setProgressText(QStringLiteral("0% Completed"));
    }
    addPage(m_state, page.url, page.scan);
    // The one typed address that cannot even start is told in a box; a list
    // run never stops for one.
    if (m_single && page.result.status == DownloadResult::Status::NotStarted) {
        m_toolkit.errorBox(QStringLiteral("DLC Internal Error: %1").arg(page.result.errorCode),
                           QStringLiteral("Error: %1\r\n%2").arg(page.result.errorCode).arg(page.result.detail));
    }
}

void RunController::onFinished(HarvestEngine::End end, const QString &message)
{
    if (end == HarvestEngine::End::Failed) {
        m_runError = message;
        m_state.stopRequested = true;
    }
    if (!m_single) {
        m_state.setProgressVisible(false);
        m_toolkit.setCursor(Toolkit::Cursor::Default);
    }
    if (end == HarvestEngine::End::Failed)
        emit runFailed(message);
    emit finished();
}

void RunController::addPage(RunState &state, const QString &url, const PageScan &page)
{
    if (!page.failure.isEmpty())
        state.appendFailedUrl(url, page.failure);
    if (!page.addresses.isEmpty()) {
        const QVector<ResultRow> rows = addressRows(page.addresses, url);
        state.resultRows().appendRows(rows);
        state.addressRows().appendRows(rows);
    } else if (!page.stopped) {
        state.resultRows().appendRows({ResultRow::failedPage(url)});
    }
}

QVector<ResultRow> RunController::addressRows(const QStringList &addresses, const QString &url)
{
    QVector<ResultRow> rows;
    rows.reserve(addresses.size());
    const QString succeeded = QStringLiteral("Succeeded");
    for (const QString &address : addresses)
        rows.append(ResultRow::full(address, url, succeeded));
    return rows;
}

} // namespace gleanwell
