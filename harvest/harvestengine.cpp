#include "harvestengine.h"

#include "contactpages.h"
#include "openfilebudget.h"

#include "url/urlrules.h"

#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace gleanwell {

namespace {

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
bool isHtml(const QString &mimeType)
{
    const QString type = mimeType.section(u';', 0, 0).trimmed().toLower();
    // A page that does not say is looked at too.
    return type.isEmpty() || type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml");
}

} // namespace

HarvestEngine::HarvestEngine(DownloaderFactory makeDownloader, QObject *parent)
    : QObject(parent), m_makeDownloader(std::move(makeDownloader))
{
    qRegisterMetaType<HarvestedPage>();
    qRegisterMetaType<HarvestEngine::End>();
    connect(&m_hosts, &HostScheduler::hostFree, this, [this] {
        startWaitingPages();
        finishIfDone();
    });
}

HarvestEngine::~HarvestEngine()
{
    ++m_run;
    for (Job &job : m_jobs) {
        if (job.downloader)
            job.downloader->cancel();
    }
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
    m_gate.clear();
    m_robotsOf.clear();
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
    m_hosts.clear();
    // Connections an earlier run kept are closed before this one, whose
    // hosts may be others.
    for (Job &job : m_jobs) {
        if (!job.keptHosts.empty())
            job.downloader->dropIdleConnections();
        job.keptHosts.clear();
    }
    const int asked = std::clamp(jobs, 1, kMaxJobs);
    m_listAhead = qMax(kListAheadLeast, kListAheadPerJob * asked);
    readList();

    // No more jobs than the list has pages.
    const int wanted = int(std::clamp<qsizetype>(asked, 1, m_listEnded ? qMax<qsizetype>(m_listedCount, 1) : kMaxJobs));
    // Jobs made for an earlier run keep their readers; new ones need files.
    const int have = int(m_jobs.size());
    const int count = qMin(wanted, have + OpenFileBudget::jobsAllowed(qMax(0, wanted - have)));
    if (count < 1) {
        failLater(OpenFileBudget::tooFewText());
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
        connect(downloader, &PageDownloader::mimeTypeKnown, this,
                [this, j](const QString &type) { m_jobs[std::size_t(j)].mimeType = type; });
        downloader->setBodySink([this, j](const char *data, std::size_t size) { return bodyPiece(j, data, size); });
        connect(downloader, &PageDownloader::bodyReceived, this, [this, j] { bodyReceived(j); });
        m_jobs.push_back(std::move(job));
    }
    for (int j = 0; j < int(m_jobs.size()); ++j) {
        Job &job = m_jobs[std::size_t(j)];
        if (m_setupDownloader)
            m_setupDownloader(*job.downloader);
        // Each hop of a redirect is a request of its own, through the gate.
        job.downloader->setFollowRedirects(false);
        job.page = -1;
        job.host = -1;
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
        page.listed = index;
        page.order = index * kSlots;
        page.linksRead = !m_contactPages;
        admit(index);
    }
}

void HarvestEngine::admit(qsizetype index)
{
    Page &page = pageAt(index);
    RequestGate::Request request;
    request.page = index;
    request.url = page.request();
    request.from = page.from;
    request.hops = page.hops;
    request.contact = page.kind == Kind::Contact;
    request.listedUrl = page.siteUrl;
    const RequestGate::Decision decision = m_gate.admit(request);
    switch (decision.verdict) {
    case RequestGate::Verdict::Admit:
        // A page without a host fails at once, on a slot of its own.
        page.host = m_hosts.hold(urlrules::hostKey(page.request()));
        m_hosts.queue(page.host, page.order, index);
        return;
    case RequestGate::Verdict::Refuse:
        failPage(index, decision.reason);
        return;
    case RequestGate::Verdict::Skip:
        skipPage(index);
        return;
    case RequestGate::Verdict::Wait:
        waitForRobots(index, decision.origin);
        return;
    case RequestGate::Verdict::FetchRobots:
        break;
    }
    // The server's robots.txt first: a request like any other to its host.
    Page robots;
    robots.url = decision.robotsUrl;
    robots.kind = Kind::Robots;
    robots.listed = page.listed;
    robots.origin = decision.origin;
    robots.linksRead = true;
    robots.order = page.listed * kSlots + kRobotsSlot;
    const qsizetype robotsIndex = m_nextExtra++;
    m_pages[robotsIndex] = std::move(robots);
    m_robotsOf[decision.origin] = robotsIndex;
    admit(robotsIndex);
}

void HarvestEngine::waitForRobots(qsizetype index, int origin)
{
    // The robots.txt goes as early as the first page that waits for it: a
    // page of the list being handed over may wait for one that a later page
    // asked for, and a request of a later page may not start while the
    // pages held wait for it.
    const auto robots = m_robotsOf.find(origin);
    if (robots == m_robotsOf.end())
        return;
    Page &request = pageAt(robots->second);
    const qsizetype listed = pageAt(index).listed;
    if (listed >= request.listed)
        return;
    const qint64 order = listed * kSlots + kRobotsSlot;
    if (!request.started && request.host >= 0)
        m_hosts.requeue(request.host, request.order, order, robots->second);
    request.listed = listed;
    request.order = order;
}

void HarvestEngine::yieldHostsToTheHead()
{
    const qint64 headEnd = (m_nextToEmit + 1) * kSlots;
    for (int j = 0; j < m_activeJobs; ++j) {
        Job &job = m_jobs[std::size_t(j)];
        if (job.page < 0 || job.host < 0 || !job.downloader->isPaused())
            continue;
        const qint64 needed = m_hosts.firstQueued(job.host);
        if (needed >= headEnd || needed >= pageAt(job.page).order)
            continue;
        // It has handed nothing over yet: it starts again from its start.
        const qsizetype index = job.page;
        job.downloader->cancel();
        freeJob(j, true);
        admit(index);
    }
}

void HarvestEngine::startWaitingPages()
{
    readList();
    if (m_running && !m_cancelling)
        yieldHostsToTheHead();
    while (m_running && !m_cancelling) {
        const std::optional<HostScheduler::Next> next = m_hosts.next();
        if (!next)
            break;
        const int host = next->host;
        const qsizetype page = next->request;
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
        m_hosts.take(host);
        startPage(page, free);
    }
}

void HarvestEngine::startPage(qsizetype page, int jobIndex)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    job.page = page;
    ++job.ticket;
    Page &request = pageAt(page);
    job.host = request.host;
    // Open files stay bounded by the jobs, not by the hosts of the list: a
    // connection stays open after the page only for a host with more pages
    // to come, and each job keeps few.
    const bool moreToCome = m_hosts.hasQueued(job.host);
    const auto kept = std::find(job.keptHosts.begin(), job.keptHosts.end(), job.host);
    bool keep = false;
    if (moreToCome && kept != job.keptHosts.end()) {
        keep = true;
    } else if (moreToCome && job.keptHosts.size() < std::size_t(OpenFileBudget::kKeptPerJob)) {
        job.keptHosts.push_back(job.host);
        m_hosts.hold(job.host);
        keep = true;
    } else if (kept != job.keptHosts.end()) {
        job.keptHosts.erase(kept);
        m_hosts.release(job.host);
    }
    job.downloader->setKeepAlive(keep);
    job.mimeType.clear();
    const bool robots = request.kind == Kind::Robots;
    const bool first = !request.started;
    request.started = true;
    if (!robots && first) {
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
        job.wantLinks = !request.linksRead;
    }
    PageDownloader &downloader = *job.downloader;
    downloader.setUrl(request.request());
    // A hop goes on from where the page began: its login, its time.
    downloader.setLoginSource(request.hops > 0 ? request.url : QString());
    downloader.setTimeLeft(request.hops > 0 ? request.timeLeftMs : -1);
    // Only the start of a robots.txt is read: a longer one is cut there, not failed.
    downloader.setCutAt(robots ? RobotsRules::kMaxBytes : -1);
    if (!robots && first)
        emit pageStarted(page, urlrules::shown(request.url));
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
            job.links = std::make_unique<contactpages::LinkFinder>(QUrl(pageAt(job.page).request()),
                                                                   4 * contactpages::kPerPage);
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
    if (result.status == DownloadResult::Status::Redirected) {
        redirected(jobIndex, result);
        return;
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

void HarvestEngine::redirected(int jobIndex, const DownloadResult &result)
{
    const qsizetype index = m_jobs[std::size_t(jobIndex)].page;
    freeJob(jobIndex, true);
    Page &page = pageAt(index);
    page.from = page.request();
    page.redirectedTo = result.redirectTo.toString(QUrl::FullyEncoded);
    ++page.hops;
    page.timeLeftMs = result.timeLeftMs;
    // Each page once a run: a contact page that leads to a page listed or
    // visited already is not visited again.
    if (m_contactPages) {
        const quint64 key = visitHash(page.redirectedTo);
        const bool had
                = std::binary_search(m_listedKeys.cbegin(), m_listedKeys.cend(), key) || !m_visited.insert(key).second;
        // A page that leads back to itself goes on, and fails as a circle.
        if (had && page.kind == Kind::Contact && key != visitHash(page.url)) {
            --m_progress.onTheWay;
            --m_progress.started;
            skipPage(index);
            emitInOrder();
            startWaitingPages();
            emit progressChanged();
            finishIfDone();
            return;
        }
    }
    admit(index);
    takeContactPages();
    emitInOrder();
    startWaitingPages();
    emit progressChanged();
    finishIfDone();
}

void HarvestEngine::pageScanned(int jobIndex, const PageScan &scan, const QStringList &contactLinks)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    const qsizetype index = job.page;
    Page &page = pageAt(index);
    if (!page.linksRead) {
        page.linksRead = true;
        page.contactLinks = contactLinks;
    }
    freeJob(jobIndex);
    pageEnded(index, scan);
    takeContactPages();
    emitInOrder();
    startWaitingPages();
    emit progressChanged();
    finishIfDone();
}

void HarvestEngine::failPage(qsizetype index, const QString &reason)
{
    Page &page = pageAt(index);
    if (page.kind == Kind::Robots) {
        // One that cannot be had allows nothing on its server.
        robotsKnown(index, RobotsRules::disallowAll());
        return;
    }
    if (page.started)
        --m_progress.onTheWay;
    Outcome &outcome = m_outcomes[index];
    outcome.result.status = DownloadResult::Status::Failed;
    outcome.result.errorText = reason;
    if (!page.linksRead)
        page.linksRead = true; // no links: nothing was read
    PageScan scan;
    scan.failure = reason;
    pageEnded(index, scan);
}

void HarvestEngine::pageEnded(qsizetype index, const PageScan &scan)
{
    Page &page = pageAt(index);
    m_outcomes[index].scan = scan;
    page.finished = true;
    ++m_heldPages;
    m_heldAddresses += scan.addresses.size();
    ++m_progress.done;
    if (!scan.failure.isEmpty())
        ++m_progress.failed;
    m_progress.addresses += scan.addresses.size();
    emit pageFinished(index);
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
    Page page;
    page.url = url;
    page.kind = Kind::Contact;
    page.listed = listed;
    page.siteUrl = pageAt(listed).request();
    page.linksRead = true;
    page.order = listed * kSlots + kFirstContactSlot + qint64(pageAt(listed).contactPages.size());
    const qsizetype index = m_nextExtra++;
    m_pages[index] = std::move(page);
    pageAt(listed).contactPages.push_back(index);
    ++m_contactTotal;
    admit(index);
}

void HarvestEngine::skipPage(qsizetype index)
{
    Page &page = pageAt(index);
    page.finished = true;
    page.skipped = true;
    --m_contactTotal;
}

void HarvestEngine::robotsEnded(int jobIndex, const DownloadResult &result)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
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
    const qsizetype robots = job.page;
    freeJob(jobIndex);
    robotsKnown(robots, std::move(rules));
    emitInOrder();
    startWaitingPages();
    emit progressChanged();
    finishIfDone();
}

void HarvestEngine::robotsKnown(qsizetype robots, RobotsRules rules)
{
    const int origin = pageAt(robots).origin;
    m_pages.erase(robots);
    m_robotsOf.erase(origin);
    // The pages that waited for it pass the gate again, now that it knows.
    for (const qsizetype index : m_gate.robotsKnown(origin, std::move(rules)))
        admit(index);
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

void HarvestEngine::freeJob(int jobIndex, bool goesOn)
{
    Job &job = m_jobs[std::size_t(jobIndex)];
    if (job.page < 0)
        return;
    Page &page = pageAt(job.page);
    if (page.kind != Kind::Robots && !goesOn)
        --m_progress.onTheWay;
    // The host is free for its next request, and the page is done with it
    // (a hop holds the host it leads to).
    // A connection kept for the host's next request rests a moment first:
    // what its server sends after its answer shows by then.
    if (job.host >= 0) {
        m_hosts.done(job.host, job.downloader->keptConnection() ? PageDownloader::kQuietBeforeReuseMs : 0);
        job.host = -1;
    }
    if (page.host >= 0) {
        m_hosts.release(page.host);
        page.host = -1;
    }
    job.drop();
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
        job.drop();
    }
    m_progress.onTheWay = 0;
    m_progress.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_pages = {};
    m_readList = nullptr;
    m_outcomes.clear();
    m_visited = {};
    m_listedKeys = {};
    m_gate.clear();
    m_robotsOf.clear();
    m_hosts.clear(); // the jobs' kept connections are dropped at the next start
}

} // namespace gleanwell
