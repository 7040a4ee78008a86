/*
 * Connects a HarvestEngine to the RunState that holds what the user sees. Runs of a list and of
 * one typed address both go through startRun(), which clears the old results and starts the
 * engine. From then on the engine's signals drive the display: rows arrive through onRowsFound()
 * and onPageDone(), the bar and the status line follow the engine's progress, and onFinished()
 * closes the run. m_single tells the two kinds of run apart; the downloader setup and the slots
 * read it, so it is set before startRun().
 */
#include "runcontroller.h"

#include "counts.h"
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
        // Without a known total there is no share to work out. The lookup matters because
        // operator[] would insert a missing index, and a page already finished would then count
        // twice, here and in the engine's done.
        if (total <= 0 || !m_pageShares.contains(index))
            return;
        m_pageShares[index] = qBound(0.0, double(bytes) / double(total), 1.0);
        showProgress();
    });
    connect(&m_engine, &HarvestEngine::pageFinished, this, [this](qsizetype index) { m_pageShares.remove(index); });
    connect(&m_engine, &HarvestEngine::progressChanged, this, [this] {
        showProgress();
        m_state.setStatusText(statusFor(m_engine.progress(), false));
    });
    connect(&m_engine, &HarvestEngine::rowsFound, this, &RunController::onRowsFound);
    connect(&m_engine, &HarvestEngine::pageDone, this, &RunController::onPageDone);
    connect(&m_engine, &HarvestEngine::finished, this, &RunController::onFinished);
    // Called for every job's downloader at each start, so settings changed between runs take
    // effect. The login is set even when empty: a downloader kept from a typed address must not
    // send it to the hosts of a list.
    m_engine.setDownloaderSetup([this](PageDownloader &downloader) {
        if (m_settings)
            m_settings->applyTo(downloader, m_proxy);
        // The login of the typed address, for its run only.
        downloader.setLogin(m_single ? m_user : QString(), m_single ? m_password : QString());
    });
}

void RunController::setSettings(const HarvestSettings &settings)
{
    m_settings = settings;
    m_jobs = settings.jobs;
    m_engine.setContactPages(settings.contactPages);
    m_engine.setHostDelay(settings.hostDelayMs);
}

// Rounds to hundredths and drops zeros that carry nothing, but keeps the decimal point: with "."
// as the point, 12.05 gives "12.05", 0.5 gives ".5" and 100 gives "100.".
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
    if (!mayDiscardResults(m_state, m_toolkit))
        return;
    const QString path = m_toolkit.openFileName(QStringLiteral("Open URL List"), QString::fromLatin1(urllist::kFilter));
    if (path.isEmpty())
        return;
    runUrlListFile(path);
}

bool RunController::runUrlListFile(const QString &path)
{
    QStringList urls;
    if (!urllist::read(path, m_toolkit, urls))
        return false;
    // The login of an earlier typed address goes before the start, as the downloader setup reads
    // these fields.
    m_single = false;
    m_user.clear();
    m_password.clear();
    if (!startRun(urls, m_jobs))
        return false;
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_state.urlQueue() = urls;
    m_state.setProgressVisible(true);
    return true;
}

void RunController::extractSingle(const QString &typed, const QString &user, const QString &password)
{
    m_single = true;
    m_user = user;
    // A password without a user name is not kept.
    m_password = user.isEmpty() ? QString() : password;
    startRun({urllist::typedAddressUrl(typed)}, 1);
}

// Returns false only when the proxy settings cannot be used. That is checked before anything is
// cleared, so the results of the last run survive it. The resets come before start(), because the
// new run's signals fill the same fields and lists.
bool RunController::startRun(const QStringList &urls, int jobs)
{
    if (m_settings) {
        QString problem;
        if (!m_settings->proxySettings(&m_proxy, &problem)) {
            m_user.clear();
            m_password.clear();
            m_toolkit.messageBox(problem);
            return false;
        }
    }
    m_state.stopRequested = false;
    m_runError.clear();
    m_overflowed = -1;
    m_lastStarted = -1;
    m_pageShares.clear();
    m_shownFraction = 0;
    m_state.setProgressFraction(0);
    m_state.setProgressText(QStringLiteral("Waiting..."));
    m_state.failedUrls().clear();
    m_state.mailDomainNotes().clear();
    m_state.resultRows().clear();
    m_state.addressRows().clear();
    m_engine.start(urls, jobs);
    if (m_engine.isRunning())
        m_state.setStatusText(statusFor(m_engine.progress(), false));
    return true;
}

// Gives the cursor and the bar back at once, without waiting for the engine. Pages already done
// may still add rows after this, until onFinished() reports the end as Cancelled.
void RunController::cancel()
{
    m_state.stopRequested = true;
    m_state.setProgressVisible(false);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    m_engine.cancel();
}

QString RunController::progressLabel(double fraction)
{
    return formatProgressNumber(100.0 * fraction, QLocale().decimalPoint()) + QStringLiteral(" % completed.");
}

// Adds the shares of the pages on the way to the pages done: with 1 of 4 done and two others at
// 0.5 and 0.25, the bar stands at 1.75 / 4 = 0.4375. The total can grow as contact pages are
// found, so 2 of 4 may become 2 of 8; the bar then stays at 0.5 until the fraction passes it.
void RunController::showProgress()
{
    const HarvestEngine::Progress p = m_engine.progress();
    if (p.total <= 0)
        return;
    double onTheWay = 0;
    for (const double share : std::as_const(m_pageShares))
        onTheWay += share;
    // Never back, never past the pages started.
    const double fraction
            = qMin((double(p.done) + onTheWay) / double(p.total), double(p.done + p.onTheWay) / double(p.total));
    if (fraction <= m_shownFraction)
        return;
    m_shownFraction = fraction;
    m_state.setProgressFraction(fraction);
    m_state.setProgressText(progressLabel(fraction));
}

QString RunController::statusFor(const HarvestEngine::Progress &p, bool ended)
{
    QString text = QStringLiteral("%1 of %2, %3, %4 failed")
                           .arg(thousands(p.done), counted(p.total, "page", "pages"),
                                counted(p.addresses, "address", "addresses"), thousands(p.failed));
    if (ended)
        text += QStringLiteral(" in ") + clockText(p.elapsedMs);
    return text;
}

void RunController::onPageStarted(qsizetype index, const QString &url)
{
    m_lastStarted = index;
    // The entry at 0 is what lets the page's later progress signals through.
    m_pageShares.insert(index, 0);
    m_state.setProcessingText(QStringLiteral("Processing: ") + url);
}

// Takes a piece of a page's addresses whole or not at all. With a limit of 100 and 95 rows, a
// piece of 5 fits; one of 6 marks the page in m_overflowed, and its later pieces are dropped too.
// Pieces added before stay, and onPageDone() records the failure.
void RunController::onRowsFound(const HarvestedPage &page)
{
    if (page.index == m_overflowed)
        return;
    if (m_state.resultRows().rowCount() + page.scan.addresses.size() > m_rowLimit) {
        m_overflowed = page.index;
        return;
    }
    const QVector<ResultRow> rows = addressRows(page.scan.addresses, page.url);
    m_state.resultRows().appendRows(rows);
    m_state.addressRows().appendRows(rows);
}

void RunController::onPageDone(const HarvestedPage &page)
{
    // The rows addPage() would add: one per address, or one failed-page row under the same
    // conditions as there. The two must be changed together, or the limit is checked against a
    // wrong count.
    const qsizetype wanted = !page.scan.addresses.isEmpty()                             ? page.scan.addresses.size()
            : page.scan.found == 0 && !page.scan.stopped && page.followedFrom.isEmpty() ? 1
                                                                                        : 0;
    if (page.index == m_overflowed || m_state.resultRows().rowCount() + wanted > m_rowLimit) {
        m_overflowed = -1;
        PageScan failed;
        failed.failure = QStringLiteral("more rows than the list holds (%1)").arg(m_rowLimit);
        failed.found = 1; // no failed-page row either
        addPage(m_state, page.url, failed, page.followedFrom);
    } else {
        addPage(m_state, page.url, page.scan, page.followedFrom);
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
    if (end == HarvestEngine::End::Failed) {
        m_runError = message;
        m_state.stopRequested = true;
    }
    const QString figures = statusFor(m_engine.progress(), true);
    switch (end) {
    case HarvestEngine::End::Done:
        m_state.setStatusText(figures);
        break;
    case HarvestEngine::End::Cancelled:
        m_state.setStatusText(QStringLiteral("Cancelled: ") + figures);
        break;
    case HarvestEngine::End::Failed:
        m_state.setStatusText(QStringLiteral("Stopped: ") + figures);
        break;
    }
    // Only a list run showed the bar and the wait cursor.
    if (!m_single) {
        m_state.setProgressVisible(false);
        m_toolkit.setCursor(Toolkit::Cursor::Default);
    }
    // m_runError and the status text are set by now, so slots of either signal find the run's
    // final state.
    if (end == HarvestEngine::End::Failed)
        emit runFailed(message);
    emit finished();
}

// The failure and the rows are independent: a page that broke off midway is listed as failed and
// still keeps its addresses. The failed-page row goes by found, not by the addresses left, since
// those may all have gone out through onRowsFound(). A contact page never gets that row.
void RunController::addPage(RunState &state, const QString &url, const PageScan &page, const QString &followedFrom)
{
    if (!page.failure.isEmpty())
        state.appendFailedUrl(url,
                              followedFrom.isEmpty()
                                      ? page.failure
                                      : QStringLiteral("%1, followed from %2").arg(page.failure, followedFrom));
    if (!page.addresses.isEmpty()) {
        const QVector<ResultRow> rows = addressRows(page.addresses, url);
        state.resultRows().appendRows(rows);
        state.addressRows().appendRows(rows);
    } else if (page.found == 0 && !page.stopped && followedFrom.isEmpty()) {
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
