#include "pagescanner.h"

#include "wordscanner.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>

#include <unistd.h>

namespace gleanwell {

namespace {

// Small enough that a piece is still in the processor's cache when the
// scanner looks for "@" in it, right after read() copied it there: a quarter
// less time on a large page than with pieces of a megabyte.
constexpr qint64 kReadChunk = 256 << 10;
// How often a long scan asks whether to stop (the user's Cancel, Ctrl-C):
// every 8 MB, a few times a second even on a slow disk.
constexpr int kChunksBetweenPumps = 32;
// Room beside a piece for the unfinished word it leaves behind, made with
// the first piece: the buffer is then allocated, and faulted in, once (a
// page fault costs more than reading 4 KB from the page cache).
constexpr qint64 kWordRoom = 16 << 10;

enum class PageRead { Missing, Empty, Read, Stopped };

struct ScanResult
{
    PageRead status = PageRead::Missing;
    QString error; // why a page file that is there could not be read
    bool ownFailure = false; // ... for want of open files or memory
    QStringList addresses;
};

// Errors that say the program is out of a resource, not that the page is bad.
bool isOwnFailure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Reads the page file through the word scanner. `stop` is asked now and
// then; when it says so the scan ends with the addresses found so far. With
// a sink, the addresses go to it as they are found.
ScanResult scanFile(const QString &path, const std::function<bool()> &stop, const PageScanner::AddressSink &sink,
                    qsizetype &found)
{
    const auto handOver = [&sink, &found](WordScanner &scanner, QStringList &into) {
        QStringList addresses = scanner.takeAddresses();
        found += addresses.size();
        if (sink && !addresses.isEmpty())
            sink(std::move(addresses));
        else if (!sink)
            into += std::move(addresses);
    };
    ScanResult result;
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        result.error = QStringLiteral("it is a folder");
        return result;
    }
    errno = 0;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        result.ownFailure = isOwnFailure(errno);
        result.error = file.errorString();
        return result;
    }
    WordScanner scanner;
    if (!file.isSequential()) {
        // A very long word is read again from the file instead of being kept.
        const int fd = file.handle();
        scanner.setRereader([fd](std::uint64_t offset, char *data, std::size_t size) {
            while (size > 0) {
                const ssize_t got = ::pread(fd, data, size, off_t(offset));
                if (got <= 0)
                    return false;
                data += got;
                size -= std::size_t(got);
                offset += std::uint64_t(got);
            }
            return true;
        });
    }
    qint64 total = 0;
    // A small page needs no large buffer. A pipe has no size to go by: it
    // gets whole pieces, not a system call for every few kilobytes.
    const qint64 chunk = file.isSequential() ? kReadChunk : qBound<qint64>(4096, file.size() + 1, kReadChunk);
    for (int chunks = 1;; ++chunks) {
        if (chunks % kChunksBetweenPumps == 0) {
            if (stop()) {
                result.status = PageRead::Stopped;
                handOver(scanner, result.addresses);
                return result;
            }
        }
        char *room = scanner.reserve(std::size_t(chunk + (chunks == 1 && chunk == kReadChunk ? kWordRoom : 0)));
        const qint64 got = file.read(room, chunk);
        if (got < 0) {
            result.error = file.errorString();
            return result; // a read error: as if the page had not been saved
        }
        scanner.commit(std::size_t(got));
        if (got == 0)
            break;
        total += got;
        if (sink && !scanner.addressBytes().empty())
            handOver(scanner, result.addresses);
    }
    scanner.finish();
    if (scanner.rereadFailed()) {
        result.error = QStringLiteral("the page file changed while it was read");
        return result;
    }
    result.status = total == 0 ? PageRead::Empty : PageRead::Read;
    handOver(scanner, result.addresses);
    return result;
}

} // namespace

PageScan PageScanner::scan(const QString &pagePath, bool pageUsable, const QString &failure, const StopCheck &stop,
                           const AddressSink &sink)
{
    const auto stopped = [&stop] { return stop && stop(); };
    PageScan page;
    const bool exists = pageUsable && QFileInfo::exists(pagePath);
    if (!exists) {
        page.failure = failure.isEmpty() ? QStringLiteral("the page was not saved") : failure;
        page.stopped = stopped();
        return page;
    }
    // A stop seen before the first character of the page text ends the
    // page without rows; an empty page has no first character.
    if (stopped() && QFileInfo(pagePath).size() != 0) {
        page.stopped = true;
        return page;
    }
    ScanResult scan = scanFile(pagePath, stopped, sink, page.found);
    if (scan.status == PageRead::Missing) { // there, but unreadable
        page.failure = QStringLiteral("could not read the page file (%1)").arg(scan.error);
        page.ownFailure = scan.ownFailure;
    }
    // Stopped in the middle: the words before the stop count, as if the
    // stop had been seen at the next character.
    page.stopped = scan.status == PageRead::Stopped;
    page.addresses = std::move(scan.addresses);
    return page;
}

} // namespace gleanwell
