/*
 * Runs pages one after another through a single downloader and a single page file. The list loop
 * calls extractFromUrl and then waitForPage, which pumps events until the page is done or a stop
 * is requested. The downloader's end is queued by onFinished and worked off in handleFinished,
 * which scans the page file, adds the rows and sets m_pageDone to release the loop. m_download
 * numbers the downloads, so an end that was queued before a cancel or a newer download is dropped.
 */
#include "rundriver.h"

#include "download/pagedownloader.h"
#include "runstate.h"
#include "textfile.h"
#include "toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cmath>

namespace gleanwell {

namespace {

bool hasWebScheme(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Strips the space character alone; tabs and other white space stay. Text made of spaces gives an
// empty string, since begin meets end.
QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

RunDriver::RunDriver(RunState &state, PageDownloader &downloader, Toolkit &toolkit, const QString &pageFilePath,
                     QObject *parent)
    : QObject(parent),
      m_state(state),
      m_downloader(downloader),
      m_toolkit(toolkit),
      m_pageFilePath(pageFilePath),
      m_scanner(state, toolkit)
{
    connect(&m_downloader, &PageDownloader::progress, this, &RunDriver::onProgress);
    connect(&m_downloader, &PageDownloader::finished, this, &RunDriver::onFinished);
}

QString RunDriver::defaultPageFilePath()
{
    return pageFilePathFor(QCoreApplication::applicationDirPath());
}

QString RunDriver::pageFilePathFor(const QString &programDir)
{
    // Whether a file can be made there, asked by making one: permission bits
    // say nothing for root or for a folder on a read-only file system.
    QTemporaryFile probe(QDir(programDir).filePath(QStringLiteral(".gleanwell-XXXXXX")));
    // The probe file goes away with the QTemporaryFile object, so nothing is left in the program
    // folder.
    if (probe.open())
        return QDir(programDir).filePath(QStringLiteral("down.txt"));
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The data folder may not exist yet, and a file cannot be made in a missing folder.
    QDir().mkpath(dataDir);
    return QDir(dataDir).filePath(QStringLiteral("down.txt"));
}

QString RunDriver::queueEntry(const QString &line)
{
    const QString trimmed = trimSpaces(line);
    return trimSpaces(hasWebScheme(trimmed) ? trimmed : QStringLiteral("http://") + trimmed);
}

// Unlike queueEntry, takes the text as typed, without trimming spaces.
QString RunDriver::typedAddressUrl(const QString &typed)
{
    return hasWebScheme(typed) ? typed : QStringLiteral("http://") + typed;
}

QString RunDriver::formatProgressNumber(double value, const QString &decimalPoint)
{
    // 12.345 gives about 1234.5 hundredths, and what is left after rounding is split with
    // integers, so no long binary fraction can show up in the text.
    const long long hundredths = std::llround(value * 100.0);
    const long long whole = hundredths / 100;
    const long long fraction = hundredths % 100;
    QString text = whole == 0 ? QString() : QString::number(whole);
    text += decimalPoint;
    if (fraction != 0) {
        text += QLatin1Char(char('0' + fraction / 10));
        // The second digit is left out when it is zero: 50 hundredths print as ".5", while 5 print
        // as ".05".
        if (fraction % 10 != 0)
            text += QLatin1Char(char('0' + fraction % 10));
    }
    return text;
}

void RunDriver::waitForPage()
{
    // The second condition is what ends the wait after a cancel: the raised download number drops
    // the page's result, so m_pageDone would never be set.
    while (!m_pageDone && !m_state.stopRequested)
        m_toolkit.waitForEvents();
}

void RunDriver::extractFromUrl(const QString &urladd)
{
    m_pageDone = false;
    // A download still running (a single address) gives way to the new one,
    // and an end it reported but we have not handled yet is forgotten.
    m_downloader.cancel();
    // Raised after cancel(), so that an end reported during that call still carries the old number
    // and is ignored.
    ++m_download;
    m_pageStale = false;
    if (QFileInfo::exists(m_pageFilePath) && !QFile::remove(m_pageFilePath)) {
        // The old page cannot go. It must not be taken for this URL's page.
        m_pageStale = true;
    }
    m_state.setProcessingText(QStringLiteral("Processing: ") + urladd);
    m_downloader.setUrl(urladd);
    m_downloader.setPageFilePath(m_pageFilePath);
    // Cleared before start(), because onFinished may fill it during that call; the test below must
    // see this download's result and not the previous one's.
    m_lastResult = DownloadResult();
    if (!m_downloader.start() && m_lastResult.status == DownloadResult::Status::NotStarted) {
        // Told once the page has been counted as failed.
        m_toolkit.errorBox(QStringLiteral("DLC Internal Error: %1").arg(m_lastResult.errorCode),
                           QStringLiteral("Error: %1\r\n%2").arg(m_lastResult.errorCode).arg(m_lastResult.detail));
    }
}

void RunDriver::loadUrlList()
{
    const QString path = m_toolkit.openFileName(QString::fromLatin1(kListFilter));
    if (path.isEmpty())
        return;
    runUrlListFile(path);
}

bool RunDriver::readUrlList(const QString &path, Toolkit &toolkit, QStringList &urls)
{
    const TextLinesResult file = readTextLines(path);
    if (!file.ok) {
        toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(path, file.error));
        return false;
    }
    // Reached once the file has been read, so a failed read leaves the caller's list untouched.
    urls.clear();
    urls.reserve(file.lines.size());
    for (const QString &line : file.lines)
        urls.append(queueEntry(line));
    return true;
}

bool RunDriver::runUrlListFile(const QString &path)
{
    QStringList urls;
    // Read first: a file that cannot be opened leaves the rows, the failed list and the queue as
    // they were.
    if (!readUrlList(path, m_toolkit, urls))
        return false;

    // cancel() leaves this set, and the loop below would end at its first check.
    m_state.stopRequested = false;
    m_runError.clear();
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    QStringList &queue = m_state.urlQueue();
    queue = std::move(urls);
    m_state.failedUrls().clear();
    m_state.setProgressVisible(true);

    m_state.resultRows().clear();
    m_state.addressRows().clear();
    // Events handled here may already include a cancel, which the check at the top of the loop
    // catches before the first page.
    m_toolkit.pumpEvents();

    const qsizetype count = queue.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (m_state.stopRequested) {
            m_toolkit.setCursor(Toolkit::Cursor::Default);
            // True says that the list was read and its run begun, not that its pages were all
            // done.
            return true;
        }
        extractFromUrl(m_state.urlQueue().at(i));
        waitForPage();
    }
    m_state.setProgressVisible(false);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    return true;
}

// Returns without waiting for the page; its rows arrive later, when handleFinished runs from the
// event loop.
void RunDriver::extractSingle(const QString &typed)
{
    m_state.stopRequested = false;
    m_runError.clear();
    m_state.resultRows().clear();
    m_state.addressRows().clear();
    extractFromUrl(typedAddressUrl(typed));
}

void RunDriver::cancel()
{
    // Releases waitForPage and, after it, the list loop.
    m_state.stopRequested = true;
    m_state.setProgressVisible(false);
    m_downloader.cancel();
    // Drops a result already queued, so the cancelled page adds neither a row nor a failed URL.
    ++m_download;
    m_toolkit.setCursor(Toolkit::Cursor::Default);
}

void RunDriver::onProgress(qint64 bytesRead, qint64 totalBytes)
{
    // A zero total leaves text and bar as they are and keeps the divisions below defined.
    if (totalBytes == 0)
        return;
    const QString point = QLocale().decimalPoint();
    // 2048 of 8192 bytes give 25, shown as "25. % completed." where the decimal point is a dot.
    const double percent = 100.0 / double(totalBytes) * double(bytesRead);
    m_state.setProgressText(formatProgressNumber(percent, point) + QStringLiteral(" % completed."));
    m_state.setProgressFraction(double(bytesRead) / double(totalBytes));
}

void RunDriver::onFinished(const DownloadResult &result)
{
    // Stored at once, not with the queued part, because extractFromUrl reads it as soon as start()
    // returns.
    m_lastResult = result;
    // Handled once control is back in the event loop: the reply that ended
    // may still be on the call stack below us, and the page's scan lets
    // events through, among them the one that deletes that reply.
    const quint64 download = m_download;
    QMetaObject::invokeMethod(
            this,
            [this, download, result] {
                // An end queued as download 3 is ignored if extractFromUrl or cancel() has raised
                // the number to 4 by the time it is handled.
                if (download == m_download)
                    handleFinished(result);
            },
            Qt::QueuedConnection);
}

void RunDriver::handleFinished(const DownloadResult &result)
{
    if (result.status == DownloadResult::Status::NotSaved) {
        // Our failure, not the page's: going on would only fail again.
        m_runError = result.errorText;
        // Ends the list loop through waitForPage, as m_pageDone is not set on this path. The page
        // gets no row.
        m_state.stopRequested = true;
        m_state.setProgressVisible(false);
        m_toolkit.setCursor(Toolkit::Cursor::Default);
        emit runFailed(m_runError);
        return;
    }
    // A page saved by this download replaced any stale one.
    m_state.setProgressFraction(0);
    m_state.setProgressText(QStringLiteral("0% Completed"));
    // The flag is false just when the old page could not be removed and this download saved
    // nothing: the file then still holds another URL's page.
    const PageScan page = m_scanner.scan(m_pageFilePath, !m_pageStale || result.saved(), result.errorText);
    addPage(m_state, m_downloader.url(), page);
    // m_pageDone stays false here, so waitForPage can return only through stopRequested.
    if (page.stopped) {
        m_toolkit.setCursor(Toolkit::Cursor::Default);
        return;
    }
    // Set last, since it lets the loop go on to the next page, and extractFromUrl then removes the
    // file the scan was reading.
    m_pageDone = true;
}

void RunDriver::addPage(RunState &state, const QString &url, const PageScan &page)
{
    if (!page.failure.isEmpty())
        state.appendFailedUrl(url, page.failure);
    // Addresses found before a stop are kept. Without addresses, a stopped page adds no row, while
    // one scanned to its end gets a failed-page row even if its download went well.
    if (!page.addresses.isEmpty()) {
        QVector<ResultRow> rows;
        rows.reserve(page.addresses.size());
        const QString succeeded = QStringLiteral("Succeeded");
        for (const QString &address : page.addresses)
            rows.append(ResultRow::full(address, url, succeeded));
        state.resultRows().appendRows(rows);
        state.addressRows().appendRows(rows);
    } else if (!page.stopped) {
        state.resultRows().appendRows({ResultRow::failedPage(url)});
    }
}

} // namespace gleanwell
