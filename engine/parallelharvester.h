#pragma once

#include "pagescanner.h"

#include "download/pagedownloader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace gleanwell {

class RunState;
class Toolkit;

// Runs a URL list with several pages on the way at once, never two from the
// same host at a time. The lists end up exactly as after a run of one page
// after another: rows and failed pages in the list's order, whatever order
// the pages arrive in. Each download has a page file of its own in the
// folder given; a page file goes as soon as its page has been scanned.
class ParallelHarvester final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParallelHarvester)
public:
    static constexpr int kMaxJobs = 64;

    // Makes the downloader of one job, set up with the run's limits, proxy
    // and user agent.
    using DownloaderFactory = std::function<std::unique_ptr<PageDownloader>()>;

    struct Progress
    {
        qsizetype total = 0;
        qsizetype done = 0; // pages downloaded and scanned, or failed
        qsizetype failed = 0;
        qsizetype addresses = 0;
        qint64 elapsedMs = 0;
    };

    ParallelHarvester(RunState &state, Toolkit &toolkit, const QString &pageFolder, int jobs,
                      DownloaderFactory makeDownloader, QObject *parent = nullptr);
    ~ParallelHarvester() override;

    // Runs the list file at path. False when it could not be read: the user
    // has been told, and nothing changed.
    bool runUrlListFile(const QString &path);
    // Runs these URLs, already as they enter the queue.
    void run(const QStringList &urls);
    // Stops every download; the pages that were done keep their rows.
    void cancel();

    Progress progress() const;
    // Why the run stopped on a failure of its own (a page file could not be
    // written); empty when it did not.
    QString runError() const { return m_runError; }
    // The most pages that were on the way at once in the last run.
    int mostAtOnce() const { return m_mostAtOnce; }

    // The host a URL counts under for the one-at-a-time rule; empty when
    // the URL cannot be fetched at all.
    static QString hostKey(const QString &url);

signals:
    void progressChanged();
    void runFailed(const QString &message);

private:
    struct Page
    {
        QString url;
        int host = -1; // -1: no host, nothing to wait for
        bool finished = false;
        PageScan scan;
        DownloadResult result;
    };
    struct Job
    {
        std::unique_ptr<PageDownloader> downloader;
        QString pageFile;
        qsizetype page = -1; // -1: free
        bool pageStale = false;
        int host = -1; // the host it has a request on the way to; -1: none
        int waitingFor = -1; // the busy host its page was redirected to; -1: none
    };

    void startWaitingPages();
    void startPage(qsizetype page, int job);
    int hostIndex(const QString &key);
    bool redirectTo(int job, const QUrl &target);
    void freeJob(int job);
    void releaseHost(int host);
    void onFinished(int job, const DownloadResult &result);
    void finishPage(int job, const DownloadResult &result);
    void emitFinishedInOrder(bool skipUnfinished);
    qsizetype pagesToEmit() const;
    void stopAll();

    RunState &m_state;
    Toolkit &m_toolkit;
    QString m_pageFolder;
    int m_jobCount;
    DownloaderFactory m_makeDownloader;
    PageScanner m_scanner;

    std::vector<Page> m_pages;
    std::vector<Job> m_jobs;
    QHash<QString, int> m_hostIndex;
    std::vector<std::deque<qsizetype>> m_hostQueues; // waiting pages of each host, in list order
    std::vector<int> m_hostHolder; // the job with a request on the way to each host; -1: idle
    std::vector<std::deque<int>> m_redirectWaiters; // jobs redirected to each busy host, in turn
    std::set<std::pair<qsizetype, int>> m_readyHosts; // (first waiting page, host) of idle hosts
    std::deque<std::pair<int, DownloadResult>> m_arrived; // downloads ended, not yet scanned
    qsizetype m_nextToEmit = 0;
    // The first page whose file could not be written: the run ends before
    // it, once the pages ahead of it are done; -1 while all is well.
    qsizetype m_stopAt = -1;
    int m_running = 0;
    int m_mostAtOnce = 0;
    Progress m_progress;
    QElapsedTimer m_clock;
    QString m_runError;
};

} // namespace gleanwell
