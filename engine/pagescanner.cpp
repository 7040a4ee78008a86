/*
 * Turns one downloaded page file into rows of the run's lists. scanPage() pumps events before it
 * looks at stopprocess, so a stop that comes in meanwhile still counts for this page, then
 * scanFile() feeds the file through a WordScanner. Each address becomes a row in both list views;
 * a page without one gets a single failure row in the first. The URL of a missing or unreadable
 * page also goes to appendToList2().
 */
#include "pagescanner.h"

#include "runstate.h"
#include "toolkit.h"
#include "wordscanner.h"

#include <QFile>
#include <QFileInfo>

namespace gleanwell {

namespace {

constexpr qint64 kReadChunk = 1 << 20;

enum class PageRead { Missing, Empty, Read };

struct ScanResult
{
    PageRead status = PageRead::Missing;
    QStringList addresses;
};

// The status stays Missing on every early return, so a folder, a file that does not open and a
// read error look alike to the caller; addresses found before a read error are dropped with the
// scanner.
ScanResult scanFile(const QString &path)
{
    ScanResult result;
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return result;
    WordScanner scanner;
    qint64 total = 0;
    // A small page needs no large buffer.
    const qint64 chunk = qBound<qint64>(4096, file.size() + 1, kReadChunk);
    // A file of 10,000 bytes gets a chunk of 10,001, one of 100 bytes gets 4096, and one of 5 MiB
    // goes by 1 MiB at a time. Only a read of 0 bytes ends the loop normally.
    for (;;) {
        char *room = scanner.reserve(std::size_t(chunk));
        const qint64 got = file.read(room, chunk);
        if (got < 0)
            return result; // a read error: as if the page had not been saved
        scanner.commit(std::size_t(got));
        if (got == 0)
            break;
        total += got;
    }
    scanner.finish();
    result.status = total == 0 ? PageRead::Empty : PageRead::Read;
    result.addresses = scanner.addresses();
    return result;
}

} // namespace

PageScanner::PageScanner(RunState &state, Toolkit &toolkit) : m_state(state), m_toolkit(toolkit) {}

void PageScanner::scanPage(const QString &pagePath, const QString &url, bool pageUsable)
{
    m_state.setLabel12Width(RunState::kBarRestWidth);
    m_state.setLabel13Text(QStringLiteral("0% Completed"));

    const bool exists = pageUsable && QFileInfo::exists(pagePath);
    if (!exists)
        m_state.appendToList2(url);

    m_toolkit.pumpEvents();

    ScanResult scan;
    if (exists) {
        // A stop seen before the first character of the page text ends the
        // page without rows; an empty page has no first character.
        if (m_state.stopprocess && QFileInfo(pagePath).size() != 0) {
            m_toolkit.setCursor(Toolkit::Cursor::Default);
            return;
        }
        scan = scanFile(pagePath);
        if (scan.status == PageRead::Missing)
            m_state.appendToList2(url); // there, but unreadable
    } else if (m_state.stopprocess) {
        m_toolkit.setCursor(Toolkit::Cursor::Default);
        return;
    }

    if (!scan.addresses.isEmpty()) {
        QVector<ResultRow> rows;
        rows.reserve(scan.addresses.size());
        const QString succeeded = QStringLiteral("Succeeded");
        for (const QString &address : std::as_const(scan.addresses))
            rows.append(ResultRow::full(address, url, succeeded));
        m_state.ListView1().appendRows(rows);
        m_state.ListView2().appendRows(rows);
        m_state.newrow = m_state.ListView1().count();
        m_state.newrow2 = m_state.ListView2().count();
        m_state.emailfound = true;
    }

    if (!m_state.emailfound) {
        m_state.ListView1().appendRows(
            {ResultRow::full(QStringLiteral("No Email Address Found"), url, QStringLiteral("Failed"))});
        m_state.newrow = m_state.ListView1().count();
    }
    // emailfound lives in the shared state, so it is cleared for the next page, which would
    // otherwise miss its failure row. The early returns for a stop leave pagedone untouched.
    m_state.emailfound = false;
    m_state.pagedone = true;
}

} // namespace gleanwell
