#include "harvestengine.h"

#include "contactpages.h"

#include "url/urlrules.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <dirent.h>
#include <sys/resource.h>

namespace gleanwell {

namespace {

// Hosts a job may keep an idle connection to, for their next pages.
constexpr std::size_t kKeptHosts = 2;
// Open files one job may hold at once: its share of the transfer loop's
// wake-up handle, a socket and the kept ones, a name look-up, and a few to
// spare.
constexpr long kFilesPerJob = 6 + long(kKeptHosts);
// Open files kept for everything else: the list, the output, the libraries.
constexpr long kFilesKept = 24;
// Pages done but not yet handed over wait for a slow page before them; past
// this many (or this many addresses in them) no further page starts until
// it ends, so memory stays bounded whatever the list's length.
constexpr qsizetype kHeldPagesPerJob = 64;
constexpr qsizetype kHeldAddresses = 1 << 20;
// A page on the way holds the addresses it found up to this many (or this
// many characters of them). Past that, the page being handed over hands
// them over at once; one ahead of its turn waits, its transfer paused,
// until the pages before it were handed over.
constexpr qsizetype kHeldPerPage = 16384;
constexpr qsizetype kHeldCharsPerPage = 1 << 20;
// A page's place in the host queues: slot 0 is the page of the list, then
// its robots.txt, then its contact pages.
constexpr qint64 kSlots = 8;
constexpr qint64 kRobotsSlot = 1;
constexpr qint64 kFirstContactSlot = 2;
static_assert(kFirstContactSlot + contactpages::kPerPage <= kSlots, "a slot for each contact page");
// The pages that are not of the list (robots.txt, contact pages) are told
// apart by their numbers, from this one on.
constexpr qsizetype kFirstExtra = qsizetype(1) << 62;
// Pages of the list read ahead of the one being handed over, for each job,
// and at least: enough to find pages of other hosts while one host's pages
// wait their turn.
constexpr qsizetype kListAheadPerJob = 2 * kHeldPagesPerJob;
constexpr qsizetype kListAheadLeast = 1024;
// Sites whose robots.txt is kept once known.
constexpr std::size_t kKnownOrigins = 1024;

bool isHtml(const QString &mimeType)
{
    const QString type = mimeType.section(u';', 0, 0).trimmed().toLower();
    // A page that does not say is looked at too.
    return type.isEmpty() || type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml");
}

// Open files, or more: a thread waiting in accept() holds a number that no
// listing shows, so the lowest free number counts too.
long openFileCount()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    const long lowestFree = ::dirfd(dir);
    long count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return qMax(count - 1, lowestFree); // less the listing's own
}

} // namespace

HarvestEngine::HarvestEngine(DownloaderFactory makeDownloader, QObject *parent)
    : QObject(parent), m_makeDownloader(std::move(makeDownloader))
{
    qRegisterMetaType<HarvestedPage>();
    qRegisterMetaType<HarvestEngine::End>();
}

HarvestEngine::~HarvestEngine()
{
    ++m_run;
    for (Job &job : m_jobs) {
        if (job.downloader)
            job.downloader->cancel();
    }
}

void HarvestEngine::raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int HarvestEngine::jobsTheFilesAllow(int wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const long spare = long(limit.rlim_cur) - openFileCount() - kFilesKept;
    return int(std::clamp<long>(spare / kFilesPerJob, 0, long(wanted)));
}

quint64 HarvestEngine::visitHash(const QString &url)
{
    // Seeded for the process, so that no page can choose a link that counts
    // as another page.
    return quint64(qHash(QStringView(urlrules::visitKey(url)), QHashSeed::globalSeed()));
}

void HarvestEngine::setVisitedBefore(std::vector<quint64> hashes)
{
    m_visitedBefore = std::move(hashes);
}

HarvestEngine::Progress HarvestEngine::progress() const
{
    Progress p = m_progress;
    p.total = (m_listEnded ? m_listedCount : qMax(m_length, m_listedCount)) + m_contactTotal;
    if (m_running && m_clock.isValid())
        p.elapsedMs = m_clock.elapsed();
    for (int j = 0; j < m_activeJobs && m_running; ++j) {
        if (m_jobs[std::size_t(j)].page >= 0 && m_jobs[std::size_t(j)].downloader->isPaused())
            ++p.waiting;
    }
    return p;
}

void HarvestEngine::start(const QStringList &urls, int jobs)
{
    std::vector<quint64> before = m_visitedBefore;
    if (m_contactPages) {
        before.reserve(before.size() + std::size_t(urls.size()));
        for (const QString &url : urls)
            before.push_back(visitHash(url));
    }
    const std::vector<quint64> kept = std::exchange(m_visitedBefore, std::move(before));
    qsizetype next = 0;
    start(
            [urls, next](QString *) mutable -> std::optional<QString> {
                if (next >= urls.size())
                    return std::nullopt;
                return urls.at(next++);
            },
            jobs, urls.size());
    m_visitedBefore = kept;
}

void HarvestEngine::start(ListReader next, int jobs, qsizetype length)
{
    if (m_running)
        stopRun(); // dropped without a word: its owner has moved on
    ++m_run;
    m_running = true;
    m_cancelling = false;
    m_runError.clear();
    m_stopAt = -1;
    m_nextToEmit = 0;
    m_nextContactToEmit = -1;
    m_nextToTake = 0;
    m_listedCount = 0;
    m_readList = std::move(next);
    m_listEnded = false;
    m_length = length;
    m_contactTotal = 0;
    m_nextExtra = kFirstExtra;
    m_visited.clear();
    m_listedKeys.clear();
    if (m_contactPages) {
        m_listedKeys = m_visitedBefore;
        std::sort(m_listedKeys.begin(), m_listedKeys.end());
    }
    m_originIndex.clear();
    m_origins.clear();
    m_knownOrigins.clear();
    m_nextOrigin = 0;
    m_heldPages = 0;
    m_heldAddresses = 0;
    m_mostAtOnce = 0;
    m_progress = Progress();
    m_handed = Progress();
    m_takenBeforeCancel = -1;
    m_clock.start();
    const auto failLater = [this](const QString &message) {
        m_stopAt = 0;
        m_runError = message;
        finishLater();
    };

    // Pages wait in their host's queue; a host with pages waiting and none
    // on the way is ready, ordered by its first waiting page, so pages
    // start in the list's order as far as the one-at-a-time rule allows.
    m_pages.clear();
    m_hostIndex.clear();
    m_hostKeys.clear();
    m_hostPages.clear();
    m_freeHosts.clear();
    m_hostQueues.clear();
    m_hostHolder.clear();
    m_redirectWaiters.clear();
    m_readyHosts.clear();
    const int asked = std::clamp(jobs, 1, kMaxJobs);
    m_listAhead = qMax(kListAheadLeast, kListAheadPerJob * asked);
    readList();

    // No more jobs than the list has pages.
    const int wanted = int(std::clamp<qsizetype>(asked, 1, m_listEnded ? qMax<qsizetype>(m_listedCount, 1) : kMaxJobs));
    // Jobs made for an earlier run keep their readers; new ones need files.
    const int have = int(m_jobs.size());
    const int count = qMin(wanted, have + jobsTheFilesAllow(qMax(0, wanted - have)));
    if (count < 1) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        failLater(QStringLiteral("too few open files are allowed for a download (the limit is %1, and one "
                                 "download needs about %2 more than are open; raise it with ulimit -n)")
                          .arg(qulonglong(limit.rlim_cur))
                          .arg(openFileCount() + kFilesKept + kFilesPerJob - long(limit.rlim_cur)));
        return;
    }
    for (int j = have; j < count; ++j) {
        Job job;
        job.downloader = m_makeDownloader();
        PageDownloader *downloader = job.downloader.get();
        connect(downloader, &PageDownloader::finished, this, [this, j](const DownloadResult &result) {
            ++m_downloadEnds;
            downloadEndedLater(j, result);
        });
        connect(downloader, &PageDownloader::progress, this, [this, j](qint64 bytes, qint64 total) {
            const qsizetype page = m_jobs[std::size_t(j)].page;
            if (page >= 0 && pageAt(page).kind != Kind::Robots)
                emit pageProgress(page, bytes, total);
        });
        connect(downloader, &PageDownloader::redirected, this,
                [this, j](const QString &location) { m_jobs[std::size_t(j)].finalUrl = location; });
        connect(downloader, &PageDownloader::mimeTypeKnown, this,
                [this, j](const QString &type) { m_jobs[std::size_t(j)].mimeType = type; });
        downloader->setRedirectGate([this, j](const QUrl &target) { return redirectTo(j, target); });
        downloader->setBodySink([this, j](const char *data, std::size_t size) { return bodyPiece(j, data, size); });
        connect(downloader, &PageDownloader::bodyReceived, this, [this, j] { bodyReceived(j); });
        m_jobs.push_back(std::move(job));
    }
    for (int j = 0; j < int(m_jobs.size()); ++j) {
        Job &job = m_jobs[std::size_t(j)];
        if (m_setupDownloader)
            m_setupDownloader(*job.downloader);
        job.page = -1;
        job.host = -1;
        job.waitingFor = -1;
        // Connections an earlier run kept are closed before this one,
        // whose hosts may be others.
        if (!job.keptHosts.empty())
            job.downloader->dropIdleConnections();
        job.keptHosts.clear();
    }
    m_activeJobs = count;

    emit progressChanged();
    startWaitingPages();
    // An empty list ends at once, but never inside start().
    finishLater();
}

void HarvestEngine::finishLater()
{
    const quint64 run = m_run;
    QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run == m_run)
                    finishIfDone();
            },
            Qt::QueuedConnection);
}

void HarvestEngine::cancel()
{
    if (!m_running || m_cancelling)
        return;
    m_cancelling = true;
    m_takenBeforeCancel = m_nextToTake;
    // Downloads are dropped with what they found; the pages done are still
    // handed over up to the first one that is not, so that what was handed
    // over has no gap: a run that goes on from there misses nothing.
    for (int j = 0; j < int(m_jobs.size()); ++j) {
        Job &job = m_jobs[std::size_t(j)];
        job.downloader->cancel();
        if (job.page >= 0)
            freeJob(j);
    }
    emitInOrder();
    finishIfDone();
}

void HarvestEngine::readList()
{
    while (m_running && !m_listEnded && !m_cancelling && m_stopAt < 0 && m_listedCount - m_nextToEmit < m_listAhead) {
        QString error;
        std::optional<QString> url = m_readList(&error);
        if (!url) {
            m_listEnded = true;
            m_readList = nullptr;
            if (!error.isEmpty()) {
                // The pages before the line that could not be read are still had.
                m_stopAt = m_listedCount;
                m_runError = error;
            }
            return;
        }
        const qsizetype index = m_listedCount++;
        Page &page = m_pages[index];
        page.url = std::move(*url);
        page.host = hostIndex(urlrules::hostKey(page.url)); // a page without a host fails at once, alone
        ++m_hostPages[std::size_t(page.host)];
        page.listed = index;
        page.order = index * kSlots;
        page.linksRead = !m_contactPages;
        queuePage(index);
    }
}

void HarvestEngine::startWaitingPages()
{
    readList();
    while (m_running && !m_cancelling && !m_readyHosts.empty()) {
        const auto [order, host] = *m_readyHosts.begin();
        const qsizetype page = m_hostQueues[std::size_t(host)].begin()->second;
        const qsizetype listed = pageAt(page).listed;
        // Past the bound only the pages being waited for start.
        if ((m_heldPages >= kHeldPagesPerJob * m_activeJobs || m_heldAddresses >= kHeldAddresses)
            && listed > m_nextToEmit)
            break;
        if (m_stopAt >= 0 && listed > m_stopAt)
            break; // nor any after it
        // A free job, the one with a connection kept to this host if any.
        int free = -1;
        for (int j = 0; j < m_activeJobs; ++j) {
            const Job &job = m_jobs[std::size_t(j)];
            if (job.page >= 0)
                continue;
            const bool kept = std::find(job.keptHosts.cbegin(), job.keptHosts.cend(), host) != job.keptHosts.cend();
            if (free < 0 || kept)
                free = j;
            if (kept)
                break;
        }
        if (free < 0)
            break;
        m_readyHosts.erase(m_readyHosts.begin());
        m_hostQueues[std::size_t(host)].erase(m_hostQueues[std::size_t(host)].begin());
        startPage(page, free);
    }
}

void HarvestEngine::startPage(qsizetype page, int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    job.page = page;
    ++job.ticket;
    job.host = pageAt(page).host;
    m_hostHolder[std::size_t(job.host)] = jobIndex;
    --m_hostPages[std::size_t(job.host)];
    // Open files stay bounded by the jobs, not by the hosts of the list: a
    // connection stays open after the page only for a host with more pages
    // to come, and each job keeps few.
    const bool moreToCome = !m_hostQueues[std::size_t(job.host)].empty();
    const auto kept = std::find(job.keptHosts.begin(), job.keptHosts.end(), job.host);
    bool keep = false;
    if (moreToCome && kept != job.keptHosts.end()) {
        keep = true;
    } else if (moreToCome && job.keptHosts.size() < kKeptHosts) {
        job.keptHosts.push_back(job.host);
        keep = true;
    } else if (kept != job.keptHosts.end()) {
        job.keptHosts.erase(kept);
    }
    job.downloader->setKeepAlive(keep);
    job.finalUrl = pageAt(page).url;
    job.mimeType.clear();
    const bool robots = pageAt(page).kind == Kind::Robots;
    if (!robots) {
        ++m_progress.started;
        ++m_progress.onTheWay;
        m_mostAtOnce = qMax(m_mostAtOnce, m_progress.onTheWay);
    }
    job.held.clear();
    job.heldChars = 0;
    job.handedOver = 0;
    job.robots.clear();
    job.links.reset();
    job.scanner.reset();
    if (!robots) {
        job.scanner = std::make_unique<WordScanner>();
        // Links are read on the pages of the list only: depth 1.
        job.wantLinks = !pageAt(page).linksRead;
    }
    PageDownloader &downloader = *job.downloader;
    const QString &url = pageAt(page).url;
    downloader.setUrl(url);
    // Only the start of a robots.txt is read: a longer one is cut there, not failed.
    downloader.setCutAt(robots ? RobotsRules::kMaxBytes : -1);
    if (!robots)
        emit pageStarted(page, urlrules::shown(url));
    const quint64 ends = m_downloadEnds;
    if (!downloader.start() && m_downloadEnds == ends) {
        // Refused without a word (it never should be): the page still ends.
        DownloadResult refused;
        refused.errorText = QStringLiteral("the download could not be started");
        downloadEndedLater(jobIndex, refused);
    }
}

void HarvestEngine::downloadEndedLater(int jobIndex, const DownloadResult &result)
{
    const quint64 ticket = m_jobs[std::size_t(jobIndex)].ticket;
    const quint64 run = m_run;
    QMetaObject::invokeMethod(
            this,
            [this, jobIndex, ticket, run, result] {
                if (run == m_run)
                    downloadEnded(jobIndex, ticket, result);
            },
            Qt::QueuedConnection);
}

PageDownloader::BodyTaken HarvestEngine::bodyPiece(int jobIndex, const char *data, std::size_t size)
{
    using Taken = PageDownloader::BodyTaken;
    // Inside libcurl's turn: the bytes are taken, nothing else happens.
    Job &job = m_jobs[std::size_t(jobIndex)];
    if (job.page < 0)
        return Taken::Taken;
    // Past the bound the page waits, untaken, until bodyReceived() hands its
    // rows over (or, ahead of its turn, until its turn).
    if (job.held.size() >= kHeldPerPage || job.heldChars >= kHeldCharsPerPage)
        return Taken::Wait;
    try {
        if (!job.scanner) {
            // A robots.txt: only its start is read.
            job.robots.append(data, qsizetype(qMin<std::size_t>(size, std::size_t(RobotsRules::kMaxBytes))));
            return Taken::Taken;
        }
        job.scanner->feed(data, size);
        if (job.wantLinks && !job.links) {
            // Relative links lead from where the page came from, after
            // redirects. A few more than are visited: some may be listed
            // or visited already.
            job.links = std::make_unique<contactpages::LinkFinder>(QUrl(job.finalUrl), 4 * contactpages::kPerPage);
        }
        if (job.links)
            job.links->feed(data, size);
        if (!job.scanner->addressBytes().empty()) {
            const QStringList found = job.scanner->takeAddresses();
            for (const QString &address : found)
                job.heldChars += address.size();
            job.held += found;
        }
    } catch (const std::bad_alloc &) {
        return Taken::Failed;
    }
    return Taken::Taken;
}

int HarvestEngine::jobOf(qsizetype page) const
{
    for (int j = 0; j < m_activeJobs; ++j) {
        if (m_jobs[std::size_t(j)].page == page)
            return j;
    }
    return -1;
}

void HarvestEngine::bodyReceived(int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    // A page's rows wait for its end, up to the bound, so that a page that
    // fails has no rows as before.
    if (job.page < 0 || (job.held.size() < kHeldPerPage && job.heldChars < kHeldCharsPerPage))
        return;
    // The page being handed over now: a page of the list, or one of its contact pages.
    qsizetype current = -1;
    if (m_nextToEmit < pagesToEmit()) {
        const std::vector<qsizetype> &contacts = pageAt(m_nextToEmit).contactPages;
        if (m_nextContactToEmit < 0)
            current = m_nextToEmit;
        else if (m_nextContactToEmit < qsizetype(contacts.size()))
            current = contacts[std::size_t(m_nextContactToEmit)];
    }
    if (job.page == current && !m_cancelling)
        handOverRows(jobIndex);
    else
        job.downloader->pause(); // until its turn
}

void HarvestEngine::handOverRows(int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    if (!job.held.isEmpty()) {
        const Page &page = pageAt(job.page);
        HarvestedPage part;
        part.index = job.page;
        part.url = urlrules::shown(page.url);
        if (page.kind == Kind::Contact)
            part.followedFrom = urlrules::shown(pageAt(page.listed).url);
        part.scan.addresses = std::exchange(job.held, QStringList());
        part.scan.found = part.scan.addresses.size();
        job.heldChars = 0;
        job.handedOver += part.scan.found;
        m_progress.addresses += part.scan.found;
        m_handed.addresses += part.scan.found;
        emit rowsFound(part);
    }
    if (job.downloader->isPaused())
        job.downloader->resume();
}

void HarvestEngine::downloadEnded(int jobIndex, quint64 ticket, const DownloadResult &result)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    if (job.ticket != ticket || job.page < 0)
        return;
    if (result.ownFailure()) {
        ownFailure(jobIndex, result.errorText);
        return;
    }
    // The host is free for its next page.
    if (job.host >= 0) {
        const int host = job.host;
        job.host = -1;
        releaseHost(host);
    }
    Page &page = pageAt(job.page);
    if (page.kind == Kind::Robots) {
        robotsEnded(jobIndex, result);
        return;
    }
    m_outcomes[job.page].result = result;
    PageScan scan;
    QStringList links;
    if (result.saved()) {
        try {
            job.scanner->finish();
            scan.addresses = std::exchange(job.held, QStringList());
            scan.addresses += job.scanner->takeAddresses();
        } catch (const std::bad_alloc &) {
            ownFailure(jobIndex, QString::fromLocal8Bit(std::strerror(ENOMEM)));
            return;
        }
        if (job.links && isHtml(job.mimeType))
            links = job.links->finish();
    } else {
        // A page that could not even start is failed with what is wrong
        // with it. What it found before it failed is not its rows.
        scan.failure = result.status == DownloadResult::Status::NotStarted && !result.detail.isEmpty()
                ? result.detail
                : result.errorText;
    }
    scan.found = job.handedOver + scan.addresses.size();
    pageScanned(jobIndex, scan, links);
}

void HarvestEngine::pageScanned(int jobIndex, const PageScan &scan, const QStringList &contactLinks)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    const qsizetype index = job.page;
    Page &page = pageAt(index);
    Outcome &outcome = m_outcomes[index];
    outcome.scan = scan;
    page.finished = true;
    if (!page.linksRead) {
        page.linksRead = true;
        page.contactLinks = contactLinks;
    }
    freeJob(jobIndex);
    ++m_heldPages;
    m_heldAddresses += scan.addresses.size();
    ++m_progress.done;
    if (!scan.failure.isEmpty())
        ++m_progress.failed;
    m_progress.addresses += scan.addresses.size();
    emit pageFinished(index);
    takeContactPages();
    emitInOrder();
    startWaitingPages();
    emit progressChanged();
    finishIfDone();
}

void HarvestEngine::takeContactPages()
{
    // Those of pages handed over already were dropped with them.
    m_nextToTake = qMax(m_nextToTake, m_nextToEmit);
    while (m_nextToTake < m_listedCount) {
        const qsizetype listed = m_nextToTake;
        if (!pageAt(listed).linksRead)
            return;
        const QStringList links = std::exchange(pageAt(listed).contactLinks, QStringList());
        ++m_nextToTake;
        if (m_cancelling || (m_stopAt >= 0 && listed >= m_stopAt))
            continue;
        for (const QString &link : links) {
            if (pageAt(listed).contactPages.size() >= std::size_t(contactpages::kPerPage))
                break;
            const quint64 key = visitHash(link);
            if (std::binary_search(m_listedKeys.cbegin(), m_listedKeys.cend(), key) || !m_visited.insert(key).second)
                continue;
            addContactPage(listed, link);
        }
    }
}

void HarvestEngine::addContactPage(qsizetype listed, const QString &url)
{
    const QUrl parsed(url);
    const QString originKey = urlrules::origin(parsed);
    int origin = m_originIndex.value(originKey, -1);
    if (origin < 0) {
        origin = m_nextOrigin++;
        m_originIndex.insert(originKey, origin);
        m_origins[origin].key = originKey;
    }
    Page page;
    page.url = url;
    page.kind = Kind::Contact;
    page.listed = listed;
    page.host = hostIndex(urlrules::hostKey(url));
    ++m_hostPages[std::size_t(page.host)];
    page.origin = origin;
    page.linksRead = true;
    page.order = listed * kSlots + kFirstContactSlot + qint64(pageAt(listed).contactPages.size());
    const qsizetype index = m_nextExtra++;
    const int host = page.host;
    m_pages[index] = std::move(page);
    pageAt(listed).contactPages.push_back(index);
    ++m_contactTotal;

    Origin &site = m_origins.at(origin);
    switch (site.state) {
    case Origin::State::Known:
        if (site.rules.allows(urlrules::robotsPath(url)))
            queuePage(index);
        else
            skipPage(index);
        return;
    case Origin::State::Fetching:
        site.waiting.push_back(index);
        return;
    case Origin::State::Unknown:
        break;
    }
    // The site's robots.txt first: a request like any other to its host.
    site.state = Origin::State::Fetching;
    site.waiting.push_back(index);
    Page robots;
    robots.url = urlrules::robotsUrl(parsed);
    robots.kind = Kind::Robots;
    robots.listed = listed;
    robots.host = host;
    ++m_hostPages[std::size_t(host)];
    robots.origin = origin;
    robots.linksRead = true;
    robots.order = listed * kSlots + kRobotsSlot;
    const qsizetype robotsIndex = m_nextExtra++;
    m_pages[robotsIndex] = std::move(robots);
    queuePage(robotsIndex);
}

void HarvestEngine::skipPage(qsizetype index)
{
    Page &page = pageAt(index);
    page.finished = true;
    page.skipped = true;
    --m_contactTotal;
    --m_hostPages[std::size_t(page.host)];
    freeHostIfUnused(page.host);
}

void HarvestEngine::robotsEnded(int jobIndex, const DownloadResult &result)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    const Page &page = pageAt(job.page);
    // A client error (none there) allows everything; no answer, a server
    // error or a limit allows nothing on the site.
    RobotsRules rules;
    if (result.saved()) {
        rules = RobotsRules::parse(std::exchange(job.robots, QByteArray()), QString::fromLatin1(kProductToken));
    } else if (result.status == DownloadResult::Status::Empty) {
        rules = RobotsRules(); // an empty robots.txt
    } else if (result.httpStatus >= 400 && result.httpStatus < 500) {
        rules = RobotsRules();
    } else {
        rules = RobotsRules::disallowAll();
    }
    const int origin = page.origin;
    Origin &site = m_origins.at(origin);
    site.state = Origin::State::Known;
    site.rules = std::move(rules);
    const std::vector<qsizetype> waiting = std::exchange(site.waiting, {});
    const qsizetype robotsIndex = job.page;
    freeJob(jobIndex);
    m_pages.erase(robotsIndex);
    for (const qsizetype index : waiting) {
        if (site.rules.allows(urlrules::robotsPath(pageAt(index).url)))
            queuePage(index);
        else
            skipPage(index);
    }
    // The oldest sites are forgotten: a page of one of them fetches its
    // robots.txt again.
    m_knownOrigins.push_back(origin);
    while (m_knownOrigins.size() > kKnownOrigins) {
        const auto oldest = m_origins.find(m_knownOrigins.front());
        m_knownOrigins.pop_front();
        m_originIndex.remove(oldest->second.key);
        m_origins.erase(oldest);
    }
    emitInOrder();
    startWaitingPages();
    emit progressChanged();
    finishIfDone();
}

void HarvestEngine::ownFailure(int jobIndex, const QString &message)
{
    // The program's failure, not the page's: the pages after it would only
    // fail again. Those ahead of it are still read, as one after another.
    const qsizetype index = pageAt(m_jobs[std::size_t(jobIndex)].page).listed;
    if (m_stopAt < 0 || index < m_stopAt) {
        m_stopAt = index;
        m_runError = message;
    }
    freeJob(jobIndex);
    for (int j = 0; j < int(m_jobs.size()); ++j) {
        const qsizetype page = m_jobs[std::size_t(j)].page;
        if (page >= 0 && pageAt(page).listed > m_stopAt) {
            m_jobs[std::size_t(j)].downloader->cancel();
            freeJob(j);
        }
    }
    startWaitingPages();
    finishIfDone();
}

int HarvestEngine::hostIndex(const QString &key)
{
    if (!key.isEmpty()) {
        if (const auto known = m_hostIndex.constFind(key); known != m_hostIndex.cend())
            return known.value();
    }
    int host = -1;
    if (!m_freeHosts.empty()) {
        host = m_freeHosts.back();
        m_freeHosts.pop_back();
    } else {
        host = int(m_hostQueues.size());
        m_hostQueues.emplace_back();
        m_hostHolder.push_back(-1);
        m_redirectWaiters.emplace_back();
        m_hostKeys.emplace_back();
        m_hostPages.push_back(0);
    }
    // A host without a key (a page that cannot be fetched) has a slot of its own.
    if (!key.isEmpty())
        m_hostIndex.insert(key, host);
    m_hostKeys[std::size_t(host)] = key;
    return host;
}

void HarvestEngine::freeHostIfUnused(int host)
{
    const std::size_t h = std::size_t(host);
    if (m_hostPages[h] > 0 || m_hostHolder[h] != -1 || !m_hostQueues[h].empty() || !m_redirectWaiters[h].empty())
        return;
    for (const Job &job : m_jobs) {
        if (std::find(job.keptHosts.cbegin(), job.keptHosts.cend(), host) != job.keptHosts.cend())
            return;
    }
    if (!m_hostKeys[h].isEmpty())
        m_hostIndex.remove(m_hostKeys[h]);
    m_hostKeys[h] = QString();
    m_freeHosts.push_back(host);
}

void HarvestEngine::queuePage(qsizetype index)
{
    const Page &page = pageAt(index);
    std::set<std::pair<qint64, qsizetype>> &queue = m_hostQueues[std::size_t(page.host)];
    const bool idle = m_hostHolder[std::size_t(page.host)] == -1;
    if (idle && !queue.empty())
        m_readyHosts.erase({queue.begin()->first, page.host});
    queue.insert({page.order, index});
    if (idle)
        m_readyHosts.insert({queue.begin()->first, page.host});
}

bool HarvestEngine::redirectTo(int jobIndex, const QUrl &target)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    const QString key = urlrules::hostKey(target.toString());
    if (key.isEmpty() || job.page < 0)
        return true; // it fails at once
    const int host = hostIndex(key);
    if (host == job.host)
        return true;
    // The page is done with its own host, whose next page may start now.
    if (job.host >= 0) {
        const int left = job.host;
        job.host = -1;
        releaseHost(left);
    }
    // No connection is kept to a host the list did not name.
    job.downloader->setKeepAlive(false);
    if (m_hostHolder[std::size_t(host)] != -1) {
        job.waitingFor = host;
        m_redirectWaiters[std::size_t(host)].push_back(jobIndex);
        startWaitingPages();
        return false;
    }
    const auto &waiting = m_hostQueues[std::size_t(host)];
    if (!waiting.empty())
        m_readyHosts.erase({waiting.begin()->first, host});
    job.host = host;
    m_hostHolder[std::size_t(host)] = jobIndex;
    startWaitingPages();
    return true;
}

void HarvestEngine::freeJob(int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    if (job.page < 0)
        return;
    if (job.waitingFor >= 0) {
        std::vector<int> &waiters = m_redirectWaiters[std::size_t(job.waitingFor)];
        waiters.erase(std::find(waiters.begin(), waiters.end(), jobIndex));
        job.waitingFor = -1;
    }
    if (pageAt(job.page).kind != Kind::Robots)
        --m_progress.onTheWay;
    job.page = -1;
    // What the page held goes with it.
    job.scanner.reset();
    job.links.reset();
    job.robots = QByteArray();
    job.held = QStringList();
    job.heldChars = 0;
    if (job.host >= 0) {
        const int host = job.host;
        job.host = -1;
        releaseHost(host);
    }
}

void HarvestEngine::releaseHost(int host)
{
    if (m_hostDelayMs > 0) {
        m_hostHolder[std::size_t(host)] = kResting;
        const quint64 run = m_run;
        QTimer::singleShot(m_hostDelayMs, Qt::PreciseTimer, this, [this, run, host] {
            if (run != m_run)
                return;
            hostRested(host);
            startWaitingPages();
        });
        return;
    }
    hostRested(host);
}

void HarvestEngine::hostRested(int host)
{
    m_hostHolder[std::size_t(host)] = -1;
    std::vector<int> &waiters = m_redirectWaiters[std::size_t(host)];
    if (!waiters.empty()) {
        // A page redirected here goes before the pages of the list.
        const int next = waiters.front();
        waiters.erase(waiters.begin());
        Job &job = m_jobs[std::size_t(next)];
        job.waitingFor = -1;
        job.host = host;
        m_hostHolder[std::size_t(host)] = next;
        job.downloader->followRedirect();
        return;
    }
    const auto &waiting = m_hostQueues[std::size_t(host)];
    if (!waiting.empty())
        m_readyHosts.insert({waiting.begin()->first, host});
    else
        freeHostIfUnused(host);
}

qsizetype HarvestEngine::pagesToEmit() const
{
    return m_stopAt >= 0 ? m_stopAt : m_listedCount;
}

void HarvestEngine::emitInOrder()
{
    const quint64 run = m_run;
    while (m_nextToEmit < pagesToEmit()) {
        const Page &head = pageAt(m_nextToEmit);
        qsizetype index = m_nextToEmit;
        if (m_nextContactToEmit >= 0) {
            if (m_nextContactToEmit >= qsizetype(head.contactPages.size())) {
                // Its contact pages are all known once its links were taken;
                // those of a page not taken before a cancel never will be.
                if (m_nextToTake <= m_nextToEmit && !m_cancelling)
                    return;
                if (m_cancelling && m_contactPages && m_nextToEmit >= m_takenBeforeCancel)
                    return;
                // The page of the list and its contact pages are all handed over.
                m_pages.erase(m_nextToEmit);
                ++m_nextToEmit;
                m_nextContactToEmit = -1;
                continue;
            }
            index = head.contactPages[std::size_t(m_nextContactToEmit)];
        }
        Page &page = pageAt(index);
        if (!page.finished) {
            if (!m_cancelling) {
                // Its turn: a page that waited hands over what it found and goes on.
                if (const int job = jobOf(index); job >= 0 && m_jobs[std::size_t(job)].downloader->isPaused())
                    handOverRows(job);
                return;
            }
            // Cancelled: the pages from the first one not done on are dropped.
            return;
        }
        ++m_nextContactToEmit;
        if (page.skipped) {
            if (index != m_nextToEmit)
                m_pages.erase(index);
            continue;
        }
        --m_heldPages;
        Outcome outcome = m_outcomes.take(index);
        m_heldAddresses -= outcome.scan.addresses.size();
        HarvestedPage done;
        done.index = index;
        done.url = urlrules::shown(page.url);
        if (page.kind == Kind::Contact)
            done.followedFrom = urlrules::shown(head.url);
        done.scan = std::move(outcome.scan);
        done.result = std::move(outcome.result);
        if (index != m_nextToEmit)
            m_pages.erase(index); // a contact page, done with; a listed one stays while its contact pages name it
        ++m_handed.done;
        if (!done.scan.failure.isEmpty())
            ++m_handed.failed;
        m_handed.addresses += done.scan.addresses.size();
        emit pageDone(done);
        if (run != m_run)
            return; // a receiver started another run
    }
}

void HarvestEngine::finishIfDone()
{
    if (!m_running)
        return;
    const auto listGoesOn = [this] { return !m_listEnded && !m_cancelling && m_stopAt < 0; };
    // All pages read were handed over: the list goes on here, or ends.
    if (m_nextToEmit >= m_listedCount && listGoesOn())
        startWaitingPages();
    // A cancelled run ends with what emitInOrder() could hand over.
    if (!m_running || (m_nextToEmit < pagesToEmit() && !m_cancelling) || listGoesOn())
        return;
    if (m_cancelling) {
        // The figures tell what was handed over, not what was dropped.
        m_progress.done = m_handed.done;
        m_progress.failed = m_handed.failed;
        m_progress.addresses = m_handed.addresses;
    }
    if (m_stopAt >= 0)
        end(End::Failed, m_runError);
    else
        end(m_cancelling ? End::Cancelled : End::Done, QString());
}

void HarvestEngine::end(End how, const QString &message)
{
    stopRun();
    emit progressChanged();
    emit finished(how, message);
}

void HarvestEngine::stopRun()
{
    m_running = false;
    ++m_run; // news of this run that is still on the way is dropped
    for (Job &job : m_jobs) {
        if (job.downloader)
            job.downloader->cancel();
        job.page = -1;
        job.host = -1;
        job.waitingFor = -1;
        job.scanner.reset();
        job.links.reset();
        job.robots = QByteArray();
        job.held = QStringList();
        job.heldChars = 0;
    }
    m_progress.onTheWay = 0;
    m_progress.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_pages = {};
    m_readList = nullptr;
    m_outcomes.clear();
    m_visited = {};
    m_listedKeys = {};
    m_originIndex.clear();
    m_origins = {};
    m_knownOrigins = {};
    m_hostIndex.clear();
    m_hostKeys = {};
    m_hostPages = {};
    m_freeHosts = {};
    m_hostQueues = {};
    m_hostHolder = {};
    m_redirectWaiters = {};
    m_readyHosts.clear();
}

} // namespace gleanwell
