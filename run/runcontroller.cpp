#include "runcontroller.h"

#include "frontend/counts.h"
#include "pagerows.h"
#include "runstate.h"
#include "frontend/toolkit.h"
#include "lists/urllist.h"

#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <cmath>

namespace gleanwell {

RunController::RunController(RunState &state, Toolkit &toolkit, HarvestEngine::DownloaderFactory makeDownloader,
                             QObject *parent)
    : QObject(parent), m_state(state), m_toolkit(toolkit), m_engine(std::move(makeDownloader))
{
    connect(&m_engine, &HarvestEngine::pageStarted, this, &RunController::onPageStarted);
    connect(&m_engine, &HarvestEngine::progressChanged, this, [this] {
        showProgress();
        m_state.setStatusText(statusFor(m_engine.progress(), false));
    });
    connect(&m_engine, &HarvestEngine::rowsFound, this, &RunController::onRowsFound);
    connect(&m_engine, &HarvestEngine::pageDone, this, &RunController::onPageDone);
    connect(&m_engine, &HarvestEngine::finished, this, &RunController::onFinished);
    m_engine.setDownloaderSetup([this](PageDownloader &downloader) {
        if (m_options)
            m_options->applyTo(downloader);
        // The login of the typed address, for its run only.
        downloader.setLogin(m_single ? m_user : QString(), m_single ? m_password : QString());
    });
}

void RunController::setSettings(const HarvestSettings &settings)
{
    m_settings = settings;
    m_jobs = settings.jobs;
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
    const QString path = m_toolkit.openFileName(QStringLiteral("Open URL List"), QString::fromLatin1(urllist::kFilter));
    if (path.isEmpty())
        return;
    runUrlListFile(path, true);
}

bool RunController::runUrlListFile(const QString &path, bool askBeforeReplacing)
{
    QStringList urls;
    QString notice;
    if (!urllist::read(path, m_toolkit, urls, &notice))
        return false;
    m_listNotice = notice;
    // A list cancelled or stopped before: from the line it reached, if the
    // user wants, while the list still has as many lines.
    const QString listPath = QFileInfo(path).absoluteFilePath();
    qsizetype firstLine = 1;
    if (m_resumeStore) {
        m_resumeStore->beginGroup(QLatin1String(kResumeGroup));
        const QString keptPath = m_resumeStore->value(QStringLiteral("list")).toString();
        const qsizetype keptLine = m_resumeStore->value(QStringLiteral("line")).toLongLong();
        const qsizetype keptLines = m_resumeStore->value(QStringLiteral("lines")).toLongLong();
        m_resumeStore->endGroup();
        if (keptPath == listPath && keptLines == urls.size() && keptLine > 1 && keptLine <= urls.size()
            && m_toolkit.messageBox(QStringLiteral("The last run of this list ended at line %1 of %2. Continue from "
                                                   "line %1? (No starts again from the first line.)")
                                            .arg(localThousands(keptLine), localThousands(keptLines)),
                                    Toolkit::Buttons::YesNo)
                    == Toolkit::Answer::Yes)
            firstLine = keptLine;
    }
    if (firstLine == 1 && askBeforeReplacing && !mayDiscardResults(m_state, m_toolkit))
        return false;
    m_single = false;
    m_user.clear();
    m_password.clear();
    // Continued, the pages the run before had visited are not visited again
    // as contact pages: the list's lines before where it goes on, and the
    // contact pages whose rows the window holds.
    std::vector<quint64> visited;
    if (firstLine > 1) {
        for (qsizetype i = 0; i < firstLine - 1; ++i)
            visited.push_back(HarvestEngine::visitHash(urls.at(i)));
        for (auto page = m_state.contactPageOrigins().keyBegin(); page != m_state.contactPageOrigins().keyEnd(); ++page)
            visited.push_back(HarvestEngine::visitHash(*page));
    }
    m_engine.setVisitedBefore(std::move(visited));
    const QStringList queue = firstLine > 1 ? urls.mid(firstLine - 1) : urls;
    if (!startRun(queue, m_jobs, firstLine > 1))
        return false;
    m_listPath = listPath;
    m_listLines = urls.size();
    m_firstLine = firstLine;
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_state.setProgressVisible(true);
    return true;
}

void RunController::extractSingle(const QString &typed, const QString &user, const QString &password)
{
    m_single = true;
    m_listNotice.clear();
    m_listPath.clear();
    m_listLines = 0;
    m_user = user;
    m_password = user.isEmpty() ? QString() : password;
    m_engine.setVisitedBefore({});
    startRun({urllist::typedAddressUrl(typed)}, 1);
}

bool RunController::startRun(const QStringList &urls, int jobs, bool keepLists)
{
    if (m_settings) {
        HarvestOptions options;
        QString problem;
        if (!m_settings->options(&options, &problem)) {
            m_user.clear();
            m_password.clear();
            m_toolkit.messageBox(problem);
            return false;
        }
        m_engine.setOptions(options);
        m_options = std::move(options);
    }
    m_runError.clear();
    m_overflowed = -1;
    m_lastStarted = -1;
    m_linesDone = 0;
    m_firstLine = 1;
    m_shownFraction = 0;
    m_state.setProgressFraction(0);
    m_state.setProgressText(QStringLiteral("Waiting..."));
    if (!keepLists) {
        m_state.failedUrls().clear();
        m_state.mailDomainNotes().clear();
        m_state.contactPageOrigins().clear();
        m_state.resultRows().clear();
        m_state.addressRows().clear();
        emit started();
    }
    m_engine.start(urls, jobs);
    if (m_engine.isRunning())
        m_state.setStatusText(statusFor(m_engine.progress(), false));
    return true;
}

void RunController::cancel()
{
    m_state.setProgressVisible(false);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    m_engine.cancel();
}

QString RunController::progressLabel(double fraction)
{
    return formatProgressNumber(100.0 * fraction, QLocale().decimalPoint()) + QStringLiteral(" % completed.");
}

void RunController::showProgress()
{
    const HarvestEngine::Progress p = m_engine.progress();
    if (p.total <= 0)
        return;
    // The status line's figures; contact pages found later make the total
    // grow, and the bar then waits for the pages done to catch up.
    const double fraction = double(p.done) / double(p.total);
    if (fraction <= m_shownFraction)
        return;
    m_shownFraction = fraction;
    m_state.setProgressFraction(fraction);
    m_state.setProgressText(progressLabel(fraction));
}

QString RunController::statusFor(const HarvestEngine::Progress &p, bool ended)
{
    QString text = QStringLiteral("%1 of %2, %3, %4 failed")
                           .arg(localThousands(p.done), localCounted(p.total, "page", "pages"),
                                localCounted(p.addresses, "address", "addresses"), localThousands(p.failed));
    if (ended)
        text += QStringLiteral(" in ") + clockText(p.elapsedMs);
    return text;
}

void RunController::onPageStarted(qsizetype index, const QString &url)
{
    m_lastStarted = index;
    m_state.setProcessingText(QStringLiteral("Processing: ") + url);
}

void RunController::onRowsFound(const HarvestedPage &page)
{
    if (page.index == m_overflowed)
        return;
    if (m_state.resultRows().rowCount() + page.scan.addresses.size() > m_rowLimit) {
        m_overflowed = page.index;
        return;
    }
    const QVector<ResultRow> rows = PageRows::addressRows(page.scan.addresses, page.url);
    m_state.resultRows().appendRows(rows);
    m_state.addressRows().appendRows(rows);
}

void RunController::onPageDone(const HarvestedPage &page)
{
    const PageRows rows = PageRows::of(page);
    if (page.index == m_overflowed || m_state.resultRows().rowCount() + rows.rows.size() > m_rowLimit) {
        m_overflowed = -1;
        PageScan failed;
        failed.failure = QStringLiteral("more rows than the list holds (%1)").arg(m_rowLimit);
        failed.found = 1; // no failed-page row either
        addRows(m_state, page.url, PageRows::of(page.url, failed, page.followedFrom), page.followedFrom);
    } else {
        addRows(m_state, page.url, rows, page.followedFrom);
    }
    // The one typed address that cannot even start is told in a box; a list
    // run never stops for one.
    if (m_single && page.result.status == DownloadResult::Status::NotStarted) {
        m_toolkit.errorBox(QStringLiteral("DLC Internal Error: %1").arg(page.result.errorCode),
                           QStringLiteral("Error: %1\r\n%2").arg(page.result.errorCode).arg(page.result.detail));
    }
}

void RunController::onFinished(HarvestEngine::End end, const QString &message)
{
    m_user.clear();
    m_password.clear();
    // The lines done are those handed over with all their contact pages: a
    // page handed over whose contact pages were not is done again.
    m_linesDone = m_engine.listedCompleted();
    if (end == HarvestEngine::End::Failed)
        m_runError = message;
    QString figures = statusFor(m_engine.progress(), true);
    if (!m_single && !m_listNotice.isEmpty())
        figures += QStringLiteral(" (%1)").arg(m_listNotice);
    // A list's run that ended early names the line it reached.
    const QString where = m_listPath.isEmpty()
            ? QString()
            : QStringLiteral(" at line %1 of %2").arg(localThousands(lineReached()), localThousands(m_listLines));
    switch (end) {
    case HarvestEngine::End::Done:
        m_state.setStatusText(figures);
        break;
    case HarvestEngine::End::Cancelled:
        m_state.setStatusText(QStringLiteral("Cancelled%1: ").arg(where) + figures);
        break;
    case HarvestEngine::End::Failed:
        m_state.setStatusText(QStringLiteral("Stopped%1: ").arg(where) + figures);
        break;
    }
    keepResumePoint(end == HarvestEngine::End::Done);
    if (!m_single) {
        m_state.setProgressVisible(false);
        m_toolkit.setCursor(Toolkit::Cursor::Default);
    }
    if (end == HarvestEngine::End::Failed)
        emit runFailed(message);
    emit finished();
}

qsizetype RunController::lineReached() const
{
    if (m_listPath.isEmpty())
        return 0;
    return qMin(m_firstLine + m_linesDone, m_listLines);
}

void RunController::keepResumePoint(bool ended)
{
    if (!m_resumeStore || m_listPath.isEmpty())
        return;
    m_resumeStore->beginGroup(QLatin1String(kResumeGroup));
    const qsizetype next = m_firstLine + m_linesDone;
    if (!ended && next <= m_listLines) {
        m_resumeStore->setValue(QStringLiteral("list"), m_listPath);
        m_resumeStore->setValue(QStringLiteral("line"), qlonglong(next));
        m_resumeStore->setValue(QStringLiteral("lines"), qlonglong(m_listLines));
    } else if (m_resumeStore->value(QStringLiteral("list")).toString() == m_listPath) {
        // Done to its end: nothing left to continue.
        m_resumeStore->remove(QString());
    }
    m_resumeStore->endGroup();
}

void RunController::addPage(RunState &state, const QString &url, const PageScan &page, const QString &followedFrom)
{
    addRows(state, url, PageRows::of(url, page, followedFrom), followedFrom);
}

void RunController::addRows(RunState &state, const QString &url, const PageRows &rows, const QString &followedFrom)
{
    if (!followedFrom.isEmpty())
        state.contactPageOrigins().insert(url, followedFrom);
    if (!rows.failure.isEmpty())
        state.appendFailedUrl(url, rows.failure);
    state.resultRows().appendRows(rows.rows);
    if (!rows.failedPage)
        state.addressRows().appendRows(rows.rows);
}

} // namespace gleanwell
