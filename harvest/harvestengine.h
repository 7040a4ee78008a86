#pragma once

#include "contactpages.h"
#include "harvestoptions.h"
#include "hostscheduler.h"
#include "pages/pagescanner.h"
#include "requestgate.h"
#include "robotsrules.h"
#include "pages/wordscanner.h"

#include "network/pagedownloader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace gleanwell {

// What one page of a harvest came to.
struct HarvestedPage
{
    qsizetype index = -1; // in the list; a contact page's is one no page of the list has
    QString url; // as listed or found, without a password written into it
    // A contact page: the URL of the page of the list that led to it. Empty
    // for a page of the list.
    QString followedFrom;
    PageScan scan;
    DownloadResult result;
};

// Runs a harvest: downloads the pages of a list, several at once but never
// two from one host at a time, scans each page piece by piece as its bytes
// arrive and hands every page over in the list's order, whatever order the
// pages end in. Every request (a page's first, each redirect hop, a
// robots.txt) passes the RequestGate and then waits its turn on its host in
// the HostScheduler; a redirect hop is a request of its own, on the host it
// leads to. With contact pages on, each page of the list is followed by
// the contact pages it links to (robots.txt permitting), in link order.
// start() returns at once; the run goes on in the event loop and ends with
// finished(). No page is written anywhere, and the list is read as the run
// goes: what a run holds is bounded by its jobs, not by a page's size or the
// list's length.
class HarvestEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HarvestEngine)
public:
    static constexpr int kMaxJobs = HarvestOptions::kMaxJobs;
    // The name robots.txt rules are looked up under.
    static constexpr const char *kProductToken = "Gleanwell";

    // Makes the downloader of one job, set up with the run's limits, proxy
    // and user agent.
    using DownloaderFactory = std::function<std::unique_ptr<PageDownloader>()>;

    enum class End {
        Done, // every page was handed over
        Cancelled, // cancel(): the pages done were handed over, the rest dropped
        Failed, // the program's own failure (open files, memory)
    };

    struct Progress
    {
        // The list's entries, when known (else those read so far), and the
        // contact pages found so far.
        qsizetype total = 0;
        qsizetype started = 0;
        qsizetype done = 0; // pages downloaded and scanned, or failed
        qsizetype failed = 0;
        qsizetype addresses = 0;
        int onTheWay = 0; // pages started and not yet done
        int waiting = 0; // ... of them, holding all they may until their turn
        qint64 elapsedMs = 0;
    };

    explicit HarvestEngine(DownloaderFactory makeDownloader, QObject *parent = nullptr);
    ~HarvestEngine() override;

    // Reads a run's list: its next entry (a URL as it enters the queue), or
    // nothing at its end. A text put in *error ends the run there as the
    // program's failure, once the pages before it were handed over.
    using ListReader = std::function<std::optional<QString>(QString *error)>;

    // Starts a harvest of the entries `next` gives, with at most `jobs`
    // pages on the way at once. The list is read as the run goes: only a
    // window of it ahead of the page being handed over is held. length is
    // the list's entries when known, for the progress; -1: not known. With
    // contact pages on, the pages of the list count as visited only as far
    // as setVisitedBefore() names them. A run still going is dropped
    // without another signal.
    void start(ListReader next, int jobs, qsizetype length = -1);
    // The same for a list in memory; its pages count as visited.
    void start(const QStringList &urls, int jobs);
    // Stops every download. The pages done are still handed over, the rest
    // dropped; finished() follows.
    void cancel();
    bool isRunning() const { return m_running; }

    Progress progress() const;
    // The pages of the list handed over with all their contact pages: a run
    // that ended early goes on from the one after them.
    qsizetype listedCompleted() const { return m_nextToEmit; }
    // The most pages that were on the way at once in the last run.
    int mostAtOnce() const { return m_mostAtOnce; }
    // The jobs the last run had: fewer than asked for when the program may
    // not open enough files for them.
    int jobs() const { return m_activeJobs; }
    // Called on every job's downloader at each start, after the factory made
    // it: how a run's settings reach downloaders kept from an earlier run.
    using DownloaderSetup = std::function<void(PageDownloader &downloader)>;
    void setDownloaderSetup(DownloaderSetup setup) { m_setupDownloader = std::move(setup); }
    // Also visit up to three same-site contact pages each listed page links
    // to (depth 1, each page once a run, never one robots.txt disallows).
    // For the runs started after it.
    void setContactPages(bool on) { m_contactPages = on; }
    // Pages that count as visited already in the next run, as visitHash()
    // gives them, so that none of them is visited as a contact page: the
    // pages of a list the run reads as it goes (a contact link may name a
    // page further down), and those of an earlier run it goes on from.
    void setVisitedBefore(std::vector<quint64> hashes);
    // A page's address as "each page once a run" tells pages apart, in 8
    // bytes: one for all spellings urlrules::visitKey() takes as one.
    static quint64 visitHash(const QString &url);
    bool contactPages() const { return m_contactPages; }
    // What of a run's options the engine itself keeps (contact pages, the
    // host delay), for the runs started after it.
    void setOptions(const HarvestOptions &options)
    {
        setContactPages(options.contactPages);
        setHostDelay(options.hostDelayMs);
    }
    // A pause between the end of one request to a host and the start of the
    // next one to it; 0: none.
    void setHostDelay(int milliseconds) { m_hosts.setDelay(milliseconds); }
    int hostDelay() const { return m_hosts.delay(); }

signals:
    void pageStarted(qsizetype index, const QString &url);
    void pageProgress(qsizetype index, qint64 bytes, qint64 total);
    // The page is downloaded and scanned, or has failed; it is handed over
    // with pageDone once every page before it was.
    void pageFinished(qsizetype index);
    // Addresses of the page being handed over, found before it ended, when
    // they are too many to hold until its end: a page of millions goes out
    // as it is read. Its pageDone() follows with the rest; scan.found there
    // counts them all, and a failure keeps the ones handed over.
    void rowsFound(const gleanwell::HarvestedPage &page);
    // In the list's order, once every page before it was handed over.
    void pageDone(const gleanwell::HarvestedPage &page);
    void progressChanged();
    // The run has ended; message says why for Failed.
    void finished(gleanwell::HarvestEngine::End end, const QString &message);

private:
    enum class Kind { Listed, Contact, Robots };
    struct Page
    {
        QString url; // as listed or found
        // Where its next request goes, when a redirect led elsewhere; empty: url.
        QString redirectedTo;
        QString from; // the request that redirected it; empty: none
        // A contact page: where its page of the list came from, after
        // redirects, whose site it stays on.
        QString siteUrl;
        int hops = 0;
        int timeLeftMs = -1; // of its whole-time limit, once redirected
        int host = -1; // the host its request is queued on or on the way to
        Kind kind = Kind::Listed;
        qsizetype listed = -1; // the page of the list it belongs to (itself for one)
        // Its place in its host's queue: the pages of the list in their
        // order, each one's robots.txt and contact pages right after it.
        qint64 order = 0;
        int origin = -1; // a robots.txt's server, as the gate knows it
        bool started = false;
        bool finished = false;
        bool skipped = false; // a contact page robots.txt disallows: no outcome
        bool linksRead = false; // a listed page's contact links were looked for (or need not be)
        QStringList contactLinks; // ... found, until they are taken
        std::vector<qsizetype> contactPages; // of a listed page, in link order

        const QString &request() const { return redirectedTo.isEmpty() ? url : redirectedTo; }
    };
    // What a page came to, from its end until it is handed over: held for
    // the pages on the way and done, not for every page of the list.
    struct Outcome
    {
        PageScan scan;
        DownloadResult result;
    };
    struct Job
    {
        std::unique_ptr<PageDownloader> downloader;
        qsizetype page = -1; // -1: free
        quint64 ticket = 0; // counts the pages it took, so late news of an old one is known
        // The page's bytes as they arrive: its scanner, its contact links
        // (a listed page's), or the start of a robots.txt.
        std::unique_ptr<WordScanner> scanner;
        std::unique_ptr<contactpages::LinkFinder> links;
        bool wantLinks = false;
        QByteArray robots;
        QStringList held; // addresses found, not yet handed over
        qsizetype heldChars = 0;
        qsizetype handedOver = 0; // addresses of the page handed over before it ended
        int host = -1; // the host it has a request on the way to; -1: none
        std::vector<int> keptHosts; // hosts it may keep an idle connection to (each held)
        QString mimeType;

        // Lets go of its page and of what the page held.
        void drop()
        {
            page = -1;
            host = -1;
            scanner.reset();
            links.reset();
            robots = QByteArray();
            held = QStringList();
            heldChars = 0;
        }
    };

    // Reads the list up to its window ahead of the page handed over.
    void readList();
    Page &pageAt(qsizetype index) { return m_pages.at(index); }
    // Every request of a page passes here: queued on its host, failed,
    // skipped, or held until the robots.txt it needs is known.
    void admit(qsizetype page);
    // The page waits for the robots.txt of origin, which goes no later than it.
    void waitForRobots(qsizetype page, int origin);
    // A page ahead of its turn waits with its transfer paused and its host
    // held. When the pages being handed over need that host (a contact
    // page, a hop, a robots.txt), the waiting page lets go and starts again
    // later, or the harvest would stand still.
    void yieldHostsToTheHead();
    void startWaitingPages();
    void startPage(qsizetype page, int job);
    // Takes the contact pages of the pages of the list whose links were
    // read, in list order, so that which page is visited for which is the
    // same however the pages end.
    void takeContactPages();
    void addContactPage(qsizetype listed, const QString &url);
    void skipPage(qsizetype page);
    // A page that fails without a request on the way: a redirect not followed.
    void failPage(qsizetype page, const QString &reason);
    void robotsEnded(int job, const DownloadResult &result);
    void robotsKnown(qsizetype robots, RobotsRules rules);
    void redirected(int job, const DownloadResult &result);
    // Handled once control is back in the event loop: the downloader's
    // signal may still be on the call stack, and what comes next (another page, a
    // message) must not run inside it.
    void downloadEndedLater(int job, const DownloadResult &result);
    void downloadEnded(int job, quint64 ticket, const DownloadResult &result);
    PageDownloader::BodyTaken bodyPiece(int job, const char *data, std::size_t size);
    // After pieces came: the rows go out if the page is the one handed over
    // now; past the bound a page ahead of its turn waits.
    void bodyReceived(int job);
    // The job of a page on the way; -1: none.
    int jobOf(qsizetype page) const;
    void handOverRows(int job);
    void pageScanned(int job, const PageScan &scan, const QStringList &contactLinks = {});
    // A page has ended: it waits to be handed over.
    void pageEnded(qsizetype page, const PageScan &scan);
    void ownFailure(int job, const QString &message);
    // The job's request has ended; goesOn: its page goes on with another
    // request (a redirect hop).
    void freeJob(int job, bool goesOn = false);
    void emitInOrder();
    qsizetype pagesToEmit() const;
    void finishIfDone();
    // finishIfDone() once control is back in the event loop.
    void finishLater();
    void end(End end, const QString &message);
    void stopRun();

    DownloaderFactory m_makeDownloader;
    quint64 m_run = 0; // counts the runs, so late news of an old one is known

    bool m_running = false;
    bool m_cancelling = false;
    // The pages read and not yet handed over: those of the list by their
    // place in it, robots.txt and contact pages from kFirstExtra on.
    std::unordered_map<qsizetype, Page> m_pages;
    qsizetype m_nextExtra = 0;
    ListReader m_readList;
    bool m_listEnded = false;
    qsizetype m_length = -1; // the list's entries as the caller knows them
    qsizetype m_listAhead = 0; // pages of the list read ahead of the one handed over, at most
    qsizetype m_contactTotal = 0; // contact pages to be visited
    QHash<qsizetype, Outcome> m_outcomes;
    std::vector<Job> m_jobs; // the first m_activeJobs take pages in this run
    int m_activeJobs = 0;
    DownloaderSetup m_setupDownloader;
    quint64 m_downloadEnds = 0; // counts the downloaders' finished signals
    HostScheduler m_hosts;
    RequestGate m_gate;
    std::unordered_map<int, qsizetype> m_robotsOf; // the robots.txt request of each server the gate waits for
    qsizetype m_listedCount = 0; // pages of the list read so far
    qsizetype m_nextToEmit = 0; // the page of the list being handed over, with its contact pages
    qsizetype m_nextContactToEmit = -1; // of its contact pages; -1: the page itself
    qsizetype m_nextToTake = 0; // the first page of the list whose contact pages are not taken
    // Pages listed or visited in the run, as visitHash() gives them: those
    // known before it, sorted, and those visited in it.
    std::vector<quint64> m_visitedBefore; // as set, for the next runs
    std::vector<quint64> m_listedKeys; // the run's, sorted
    std::unordered_set<quint64> m_visited;
    bool m_contactPages = false;
    qsizetype m_heldPages = 0; // done, waiting for a page before them
    qsizetype m_heldAddresses = 0;
    // The first page that met the program's own failure: the run ends before
    // it, once the pages ahead of it are done; -1 while all is well.
    qsizetype m_stopAt = -1;
    QString m_runError;
    int m_mostAtOnce = 0;
    Progress m_progress;
    Progress m_handed; // of the pages handed over: done, failed, addresses
    qsizetype m_takenBeforeCancel = -1; // m_nextToTake when the run was cancelled
    QElapsedTimer m_clock;
};

} // namespace gleanwell

Q_DECLARE_METATYPE(gleanwell::HarvestedPage)
