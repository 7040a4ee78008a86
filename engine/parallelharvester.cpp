/*
 * Drives a whole URL list from one loop in run(). A page waits in its host's queue, goes to a free
 * job, comes back through m_arrived when its download ends, is scanned, and has its rows added
 * once the pages ahead of it are settled. Between steps a host is in m_readyHosts exactly when it
 * has pages waiting and no holder in m_hostHolder. Releasing a job or a host starts no page of the
 * list itself, so the caller runs startWaitingPages() afterwards.
 */
#include "parallelharvester.h"

#include "rundriver.h"
#include "runstate.h"
#include "toolkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <algorithm>

namespace gleanwell {

// The job count is held between 1 and kMaxJobs: 0 gives 1, 200 gives 64. Downloaders are made
// later, by run().
ParallelHarvester::ParallelHarvester(RunState &state, Toolkit &toolkit, const QString &pageFolder, int jobs,
                                     DownloaderFactory makeDownloader, QObject *parent)
    : QObject(parent),
      m_state(state),
      m_toolkit(toolkit),
      m_pageFolder(pageFolder),
      m_jobCount(qBound(1, jobs, kMaxJobs)),
      m_makeDownloader(std::move(makeDownloader)),
      m_scanner(state, toolkit)
{ }

ParallelHarvester::~ParallelHarvester()
{
    // The downloaders' callbacks capture this object, and m_arrived and the host tables are
    // destroyed before m_jobs, so the downloads are cancelled while everything is still there.
    stopAll();
}

QString ParallelHarvester::hostKey(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    // One spelling for each host: "Example.ORG.", "example.org" and an
    // international name in either of its forms are all one host.
    QString host = parsed.host(QUrl::EncodeUnicode).toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

bool ParallelHarvester::runUrlListFile(const QString &path)
{
    QStringList urls;
    if (!RunDriver::readUrlList(path, m_toolkit, urls))
        return false;
    run(urls);
    return true;
}

void ParallelHarvester::run(const QStringList &urls)
{
    m_state.stopRequested = false;
    m_runError.clear();
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_state.urlQueue() = urls;
    m_state.failedUrls().clear();
    m_state.setProgressVisible(true);
    m_state.resultRows().clear();
    m_state.addressRows().clear();

    // Pages wait in their host's queue; a host with pages waiting and none
    // on the way is ready, ordered by its first waiting page, so pages
    // start in the list's order as far as the one-at-a-time rule allows.
    m_pages.assign(std::size_t(urls.size()), Page());
    m_hostIndex.clear();
    m_hostQueues.clear();
    m_hostHolder.clear();
    m_redirectWaiters.clear();
    m_readyHosts.clear();
    m_arrived.clear();
    m_nextToEmit = 0;
    m_stopAt = -1;
    m_running = 0;
    m_mostAtOnce = 0;
    m_progress = Progress();
    m_progress.total = urls.size();
    for (qsizetype i = 0; i < urls.size(); ++i) {
        Page &page = m_pages[std::size_t(i)];
        page.url = urls.at(i);
        const QString key = hostKey(page.url);
        // Only a host's first page makes it ready. For a/1, b/1, a/2 the set gets (0, a) and (1,
        // b); page 2 waits until releaseHost() adds (2, a).
        const int host = hostIndex(key); // a page without a host fails at once, alone
        if (m_hostQueues[std::size_t(host)].empty())
            m_readyHosts.insert({i, host});
        page.host = host;
        m_hostQueues[std::size_t(host)].push_back(i);
    }
    // Eight jobs allowed and three URLs make three jobs. Jobs of an earlier run are kept, so there
    // may already be more.
    const int jobCount = int(qMin<qsizetype>(m_jobCount, qMax<qsizetype>(1, urls.size())));
    if (int(m_jobs.size()) < jobCount) {
        for (int j = int(m_jobs.size()); j < jobCount; ++j) {
            Job job;
            job.downloader = m_makeDownloader();
            job.pageFile = QDir(m_pageFolder).filePath(QStringLiteral("page-%1.txt").arg(j));
            // The callbacks hold the job's number, not a reference: m_jobs may move its elements
            // as it grows.
            connect(job.downloader.get(), &PageDownloader::finished, this,
                    [this, j](const DownloadResult &result) { onFinished(j, result); });
            job.downloader->setRedirectGate([this, j](const QUrl &target) { return redirectTo(j, target); });
            m_jobs.push_back(std::move(job));
        }
    }
    // A stopped run leaves jobs holding pages and hosts of the old tables; they must be free
    // before pages start.
    for (Job &job : m_jobs) {
        job.page = -1;
        job.host = -1;
        job.waitingFor = -1;
    }
    m_toolkit.pumpEvents();
    m_clock.start();
    emit progressChanged();

    startWaitingPages();
    while (!m_state.stopRequested) {
        if (!m_arrived.empty()) {
            // Copied out first, because finishPage() may erase entries of m_arrived.
            const auto [job, result] = m_arrived.front();
            m_arrived.pop_front();
            finishPage(job, result);
            continue;
        }
        // The run ends when the last page due has been emitted, not when the queues are empty. An
        // empty list ends here at once.
        if (m_nextToEmit == pagesToEmit())
            break;
        m_toolkit.waitForEvents();
    }
    // The pages before m_stopAt are all out by now. Setting the stop flag sends the failed run
    // through the same clean-up as a cancel.
    if (m_stopAt >= 0 && !m_state.stopRequested) {
        stopAll();
        m_state.stopRequested = true;
        m_state.setProgressVisible(false);
        emit runFailed(m_runError);
    }
    if (m_state.stopRequested) {
        // Pages on the way are dropped; those done keep their rows, in order.
        stopAll();
        m_arrived.clear();
        emitFinishedInOrder(true);
    }
    m_progress.elapsedMs = m_clock.elapsed();
    emit progressChanged();
    m_state.setProgressVisible(false);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
}

void ParallelHarvester::cancel()
{
    // Set before the downloads are cancelled, so that startWaitingPages() starts nothing more. The
    // loop in run() sees the flag, leaves, and adds the rows of the finished pages.
    m_state.stopRequested = true;
    m_state.setProgressVisible(false);
    stopAll();
    m_toolkit.setCursor(Toolkit::Cursor::Default);
}

void ParallelHarvester::stopAll()
{
    for (Job &job : m_jobs) {
        if (job.downloader)
            job.downloader->cancel();
    }
}

ParallelHarvester::Progress ParallelHarvester::progress() const
{
    Progress p = m_progress;
    if (m_clock.isValid())
        p.elapsedMs = m_clock.elapsed();
    return p;
}

void ParallelHarvester::startWaitingPages()
{
    while (m_running < int(m_jobs.size()) && !m_readyHosts.empty() && !m_state.stopRequested) {
        // The first entry is the lowest waiting page among the idle hosts, so a page whose host is
        // busy is passed over without holding up the rest.
        const auto [page, host] = *m_readyHosts.begin();
        if (m_stopAt >= 0 && page > m_stopAt)
            break; // nor any after it
        m_readyHosts.erase(m_readyHosts.begin());
        m_hostQueues[std::size_t(host)].pop_front();
        for (std::size_t j = 0; j < m_jobs.size(); ++j) {
            if (m_jobs[j].page < 0) {
                startPage(page, int(j));
                break;
            }
        }
    }
}

void ParallelHarvester::startPage(qsizetype page, int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    job.page = page;
    job.host = m_pages[std::size_t(page)].host;
    m_hostHolder[std::size_t(job.host)] = jobIndex;
    ++m_running;
    m_mostAtOnce = qMax(m_mostAtOnce, m_running);
    // A page file left by this job's last page must not be taken for this one.
    job.pageStale = QFileInfo::exists(job.pageFile) && !QFile::remove(job.pageFile);
    PageDownloader &downloader = *job.downloader;
    downloader.setUrl(m_pages[std::size_t(page)].url);
    downloader.setPageFilePath(job.pageFile);
    // Shows whether start() has already reported a result; a second one for the same page must not
    // be added.
    const std::size_t reported = m_arrived.size();
    if (!downloader.start() && m_arrived.size() == reported) {
        // Refused without a word (it never should be): the page still ends.
        DownloadResult result;
        result.errorText = QStringLiteral("the download could not be started");
        m_arrived.emplace_back(int(&job - m_jobs.data()), result);
    }
}

void ParallelHarvester::onFinished(int job, const DownloadResult &result)
{
    // Scanned by the run's loop, never inside another page's scan.
    m_arrived.emplace_back(job, result);
}

void ParallelHarvester::finishPage(int jobIndex, const DownloadResult &result)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    const qsizetype index = job.page;
    if (index < 0)
        return;
    if (result.status == DownloadResult::Status::NotSaved) {
        // Our failure, not the page's: the pages after it would only fail
        // again. Those ahead of it are still read, as one after another.
        if (m_stopAt < 0 || index < m_stopAt) {
            // The earliest failed page decides. If page 7 fails and then page 4, the end moves
            // from 7 to 4 and the message becomes page 4's.
            m_stopAt = index;
            m_runError = result.errorText;
        }
        freeJob(jobIndex);
        for (std::size_t j = 0; j < m_jobs.size(); ++j) {
            if (m_jobs[j].page > m_stopAt) {
                m_jobs[j].downloader->cancel();
                freeJob(int(j));
            }
        }
        // A free job may take another page: what it brought before is gone.
        m_arrived.erase(
                std::remove_if(m_arrived.begin(), m_arrived.end(),
                               [this](const auto &arrived) { return m_jobs[std::size_t(arrived.first)].page < 0; }),
                m_arrived.end());
        startWaitingPages();
        return;
    }
    // A leftover file that could not be removed counts as the page only if this download was
    // saved. No sink is given, so the addresses come back in the scan and can be counted below.
    Page &page = m_pages[std::size_t(index)];
    page.scan = m_scanner.scan(job.pageFile, !job.pageStale || result.saved(), result.errorText);
    if (result.saved())
        QFile::remove(job.pageFile); // the run's disk use stays at the pages on the way
    page.result = result;
    page.finished = true;
    freeJob(jobIndex);

    ++m_progress.done;
    if (!page.scan.failure.isEmpty())
        ++m_progress.failed;
    m_progress.addresses += page.scan.addresses.size();
    emitFinishedInOrder(false);
    startWaitingPages();
    emit progressChanged();
}

// Gives the host's number, making one on first sight. It indexes three vectors, which therefore
// grow together. An empty key is not recorded: two such pages get two numbers and never wait for
// each other.
int ParallelHarvester::hostIndex(const QString &key)
{
    if (!key.isEmpty()) {
        if (const auto known = m_hostIndex.constFind(key); known != m_hostIndex.cend())
            return known.value();
        m_hostIndex.insert(key, int(m_hostQueues.size()));
    }
    m_hostQueues.emplace_back();
    m_hostHolder.push_back(-1);
    m_redirectWaiters.emplace_back();
    return int(m_hostQueues.size()) - 1;
}

// True lets the redirect be followed now; false holds it until releaseHost() calls
// followRedirect().
bool ParallelHarvester::redirectTo(int jobIndex, const QUrl &target)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    const QString key = hostKey(target.toString());
    if (key.isEmpty() || job.page < 0)
        return true; // it fails at once
    const int host = hostIndex(key);
    if (host == job.host)
        return true;
    // The page is done with its own host, whose next page may start now.
    if (job.host >= 0) {
        // The job gives up its own host before it waits for another, so two pages redirected to
        // each other's hosts cannot block each other.
        const int left = job.host;
        job.host = -1;
        releaseHost(left);
    }
    if (m_hostHolder[std::size_t(host)] >= 0) {
        job.waitingFor = host;
        m_redirectWaiters[std::size_t(host)].push_back(jobIndex);
        startWaitingPages();
        return false;
    }
    // An idle host with waiting pages is in the ready set. It has to come out, or
    // startWaitingPages() would start a second page on it.
    const std::deque<qsizetype> &waiting = m_hostQueues[std::size_t(host)];
    if (!waiting.empty())
        m_readyHosts.erase({waiting.front(), host});
    job.host = host;
    m_hostHolder[std::size_t(host)] = jobIndex;
    startWaitingPages();
    return true;
}

void ParallelHarvester::freeJob(int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    // Left among the waiters, this job would be handed the host after its page is gone.
    if (job.waitingFor >= 0) {
        std::deque<int> &waiters = m_redirectWaiters[std::size_t(job.waitingFor)];
        waiters.erase(std::find(waiters.begin(), waiters.end(), jobIndex));
        job.waitingFor = -1;
    }
    job.page = -1;
    --m_running;
    if (job.host >= 0) {
        const int host = job.host;
        job.host = -1;
        releaseHost(host);
    }
}

void ParallelHarvester::releaseHost(int host)
{
    m_hostHolder[std::size_t(host)] = -1;
    std::deque<int> &waiters = m_redirectWaiters[std::size_t(host)];
    if (!waiters.empty()) {
        // A page redirected here goes before the pages of the list.
        const int next = waiters.front();
        waiters.pop_front();
        Job &job = m_jobs[std::size_t(next)];
        job.waitingFor = -1;
        job.host = host;
        // The host is marked as held before the download goes on, so no other page can take it
        // meanwhile.
        m_hostHolder[std::size_t(host)] = next;
        job.downloader->followRedirect();
        return;
    }
    const std::deque<qsizetype> &waiting = m_hostQueues[std::size_t(host)];
    if (!waiting.empty())
        m_readyHosts.insert({waiting.front(), host});
}

// One past the last page to emit: if page 6 of 10 could not be written this gives 6, and pages 0
// to 5 go out.
qsizetype ParallelHarvester::pagesToEmit() const
{
    return m_stopAt >= 0 ? m_stopAt : qsizetype(m_pages.size());
}

// With pages 0 and 2 finished and page 1 on the way, false adds page 0 and stops; page 2 follows
// once 1 is done. True, used after a stop, adds both 0 and 2.
void ParallelHarvester::emitFinishedInOrder(bool skipUnfinished)
{
    for (; m_nextToEmit < pagesToEmit(); ++m_nextToEmit) {
        Page &page = m_pages[std::size_t(m_nextToEmit)];
        if (!page.finished) {
            if (skipUnfinished)
                continue;
            return;
        }
        if (page.result.status == DownloadResult::Status::NotStarted) {
            m_toolkit.errorBox(QStringLiteral("DLC Internal Error: %1").arg(page.result.errorCode),
                               QStringLiteral("Error: %1\r\n%2").arg(page.result.errorCode).arg(page.result.detail));
        }
        RunDriver::addPage(m_state, page.url, page.scan);
        // m_pages outlives the run, so each page's addresses are let go once handed over.
        page.scan = PageScan();
        page.result = DownloadResult();
    }
}

} // namespace gleanwell
