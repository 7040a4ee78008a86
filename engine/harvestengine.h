#pragma once

#include "contactpages.h"
#include "harvestsettings.h"
#include "pagescanner.h"
#include "robotsrules.h"
#include "wordscanner.h"

#include "download/pagedownloader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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
// pages end in. With contact pages on, each page of the list is followed by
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
    static constexpr int kMaxJobs = HarvestSettings::kMaxJobs;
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
    // A pause between the end of one request to a host and the start of the
    // next one to it; 0: none.
    void setHostDelay(int milliseconds) { m_hostDelayMs = qMax(0, milliseconds); }
    int hostDelay() const { return m_hostDelayMs; }

    // Raises the soft limit of open files to the hard limit.
    static void raiseOpenFileLimit();
    // How many jobs the open files the program may still open allow.
    static int jobsTheFilesAllow(int wanted);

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
        QString url;
        int host = -1;
        Kind kind = Kind::Listed;
        qsizetype listed = -1; // the page of the list it belongs to (itself for one)
        // Its place in its host's queue: the pages of the list in their
        // order, each one's robots.txt and contact pages right after it.
        qint64 order = 0;
        int origin = -1; // a contact page's or robots.txt's site
        bool finished = false;
        bool skipped = false; // a contact page robots.txt disallows: no outcome
        bool linksRead = false; // a listed page's contact links were looked for (or need not be)
        QStringList contactLinks; // ... found, until they are taken
        std::vector<qsizetype> contactPages; // of a listed page, in link order
    };
    // What a page came to, from its end until it is handed over: held for
    // the pages on the way and done, not for every page of the list.
    struct Outcome
    {
        PageScan scan;
        DownloadResult result;
    };
    // What robots.txt says on one site (scheme, host and port), once it is known.
    struct Origin
    {
        enum class State { Unknown, Fetching, Known } state = State::Unknown;
        RobotsRules rules;
        std::vector<qsizetype> waiting; // contact pages waiting for the rules
        QString key;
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
        int waitingFor = -1; // the busy host its page was redirected to; -1: none
        std::vector<int> keptHosts; // hosts it may keep an idle connection to
        QString finalUrl; // where its page came from, after redirects
        QString mimeType;
    };

    // Reads the list up to its window ahead of the page handed over.
    void readList();
    Page &pageAt(qsizetype index) { return m_pages.at(index); }
    // Frees a host's slot once nothing needs it: no page waiting for it, no
    // request on the way or pause after one, no connection kept to it.
    void freeHostIfUnused(int host);
    void startWaitingPages();
    void startPage(qsizetype page, int job);
    int hostIndex(const QString &key);
    void queuePage(qsizetype page);
    // Takes the contact pages of the pages of the list whose links were
    // read, in list order, so that which page is visited for which is the
    // same however the pages end.
    void takeContactPages();
    void addContactPage(qsizetype listed, const QString &url);
    void skipPage(qsizetype page);
    void robotsEnded(int job, const DownloadResult &result);
    bool redirectTo(int job, const QUrl &target);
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
    void ownFailure(int job, const QString &message);
    void freeJob(int job);
    // The host's request has ended: it is free for the next, after the
    // host delay.
    void releaseHost(int host);
    void hostRested(int host);
    void emitInOrder();
    qsizetype pagesToEmit() const;
    void stopDownloads();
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
    // Each host has a slot, freed (and used again) once nothing needs it.
    QHash<QString, int> m_hostIndex;
    std::vector<QString> m_hostKeys;
    std::vector<qsizetype> m_hostPages; // pages of the host not yet started
    std::vector<int> m_freeHosts;
    // Waiting pages of each host, as (order, page), in order.
    std::vector<std::set<std::pair<qint64, qsizetype>>> m_hostQueues;
    // The job with a request on the way to each host; -1: idle; kResting:
    // in the pause after a request.
    std::vector<int> m_hostHolder;
    static constexpr int kResting = -2;
    std::vector<std::vector<int>> m_redirectWaiters; // jobs redirected to each busy host, in turn
    std::set<std::pair<qint64, int>> m_readyHosts; // (first waiting page's order, host) of idle hosts
    qsizetype m_listedCount = 0; // pages of the list read so far
    qsizetype m_nextToEmit = 0; // the page of the list being handed over, with its contact pages
    qsizetype m_nextContactToEmit = -1; // of its contact pages; -1: the page itself
    qsizetype m_nextToTake = 0; // the first page of the list whose contact pages are not taken
    // Pages listed or visited in the run, as visitHash() gives them: those
    // known before it, sorted, and those visited in it.
    std::vector<quint64> m_visitedBefore; // as set, for the next runs
    std::vector<quint64> m_listedKeys; // the run's, sorted
    std::unordered_set<quint64> m_visited;
    QHash<QString, int> m_originIndex;
    std::unordered_map<int, Origin> m_origins;
    int m_nextOrigin = 0;
    // Sites whose robots.txt is known, oldest first: a few are kept for the
    // pages to come, the oldest forgotten.
    std::deque<int> m_knownOrigins;
    bool m_contactPages = false;
    int m_hostDelayMs = 0;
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
