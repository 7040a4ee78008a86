#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace gleanwell {

// What one page yielded.
struct PageScan
{
    QStringList addresses; // in page order (none when they went to a sink)
    qsizetype found = 0; // addresses found, in the list or handed to the sink
    QString failure; // not empty: the page could not be had, and why
    bool stopped = false; // a stop was seen: no failed-page row, the page is not done
    // The page file could not be read for want of a resource of the program's
    // own (open files, memory): the run's failure, not the page's. `failure`
    // says which.
    bool ownFailure = false;
};

// Reads one downloaded page and finds its address words. Safe to run on any
// thread: it touches nothing but the page file.
class PageScanner final
{
public:
    static constexpr const char *kPlaceholder = "qivrel";

    // Asked once before the page is read and then every few megabytes; true
    // ends the scan with the words found so far.
    using StopCheck = std::function<bool()>;
    // Takes the addresses as they are found, in page order, so that a page
    // of millions never holds them all.
    using AddressSink = std::function<void(QStringList &&addresses)>;

    // pageUsable false: the page file on disk is left over from an earlier
    // page (it could not be removed), so it counts as missing. `failure`
    // says why the download failed, for the failed-URL list.
    static PageScan scan(const QString &pagePath, bool pageUsable = true, const QString &failure = QString(),
                         const StopCheck &stop = StopCheck(), const AddressSink &sink = AddressSink());
};

} // namespace gleanwell
