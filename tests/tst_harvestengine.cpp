// The harvest engine on its own: pages handed over in the list's order
// whatever order they end in, never two requests at once to one host,
// cancel, the program's own failures, and open files bounded by the jobs.
#include "harvest/harvestengine.h"
#include "harvest/openfilebudget.h"
#include "support/loopbacksites.h"
#include "support/testfiles.h"
#include "support/testhttpserver.h"
#include "support/trickypage.h"

#include <QtTest>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <dirent.h>
#include <unistd.h>
#include <sys/resource.h>

using namespace gleanwell;

namespace {

struct Handed
{
    QStringList urls;
    QList<QStringList> addresses;
    QStringList failures;
    HarvestEngine::End end = HarvestEngine::End::Done;
    QString message;
    bool ended = false;
};

// The number the next file opened would get: a limit of open files at it
// makes the next open fail.
rlim_t nextDescriptor()
{
    const int fd = ::dup(0);
    ::close(fd);
    return rlim_t(fd);
}

// One past the highest number of a file open now.
rlim_t pastHighestDescriptor()
{
    DIR *dir = ::opendir("/proc/self/fd");
    long highest = 0;
    while (const dirent *entry = ::readdir(dir))
        highest = qMax(highest, std::strtol(entry->d_name, nullptr, 10));
    ::closedir(dir);
    return rlim_t(highest + 1);
}

// Files open now, counting the numbers held by threads waiting in accept().
rlim_t usedDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    const long lowestFree = ::dirfd(dir);
    long count = -1; // the listing's own
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return rlim_t(qMax(count, lowestFree));
}

// The soft limit of open files, set for the life of the object.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(rlim_t files)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = files;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    rlimit m_old{};
};

// A server on a loopback address that keeps its connections open for
// request after request. It may add an unrequested answer to one path's,
// right behind it or a few milliseconds later ("*": to every path's), or
// send one on its last connection when told. It notes what each connection carried.
class KeepAliveServer
{
public:
    // junk: what comes late is bytes that are no answer at all.
    explicit KeepAliveServer(const std::string &address, std::string strayPath = std::string(), int strayAfterMs = 0,
                             bool junk = false)
        : m_address(address), m_strayPath(std::move(strayPath)), m_strayAfterMs(strayAfterMs), m_junk(junk)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_accepting = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                // Each answer goes out as it is written, not held for the
                // client's acknowledgement of the one before.
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_fds.push_back(fd);
                m_carried.emplace_back();
                m_openedAfterAStray.push_back(sentAStrayLocked());
                m_workers.emplace_back([this, fd, n = m_fds.size() - 1] { serve(fd, n); });
            }
        });
    }
    ~KeepAliveServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_accepting.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const int fd : m_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &worker : m_workers)
            worker.join();
        for (const int fd : m_fds)
            ::close(fd);
    }
    QString url(const std::string &path) const
    {
        return QString("http://%1:%2%3").arg(m_address.c_str()).arg(m_port).arg(path.c_str());
    }
    int connections()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_fds.size());
    }
    // Called with each request's path before it is answered.
    void onRequest(std::function<void(const std::string &)> hook) { m_hook = std::move(hook); }
    // An answer nobody asked for, on the connection opened last.
    void sendStray()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string out = answer("/stray");
        ::send(m_fds.back(), out.data(), out.size(), MSG_NOSIGNAL);
        m_carried.back().push_back("/stray");
    }
    // A "408 Request Timeout" on the connection opened last, and its end:
    // how a server closes a connection it has kept long enough.
    void sendTimeout()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string out = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        ::send(m_fds.back(), out.data(), out.size(), MSG_NOSIGNAL);
        ::shutdown(m_fds.back(), SHUT_WR);
    }
    // Whether a connection answered a request after it had carried an
    // answer nobody asked for.
    bool answeredAfterAStray()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::vector<std::string> &carried : m_carried) {
            const auto stray = std::find(carried.cbegin(), carried.cend(), "/stray");
            if (stray != carried.cend() && stray + 1 != carried.cend())
                return true;
        }
        return false;
    }
    bool sentAStray()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return sentAStrayLocked();
    }
    // Whether a connection opened after a stray answer was sent answered
    // more than one request.
    bool keptAfterAStray()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_carried.size(); ++i) {
            if (m_openedAfterAStray[i] && m_carried[i].size() > 1)
                return true;
        }
        return false;
    }

    // "/p2" holds p2@x.org; "/huge-header" has a header line of 150 KB.
    static std::string answer(const std::string &path)
    {
        if (path == "/huge-header")
            return "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(150 * 1024, 'x') + "\r\nContent-Length: 0\r\n\r\n";
        const std::string body = "<p>" + path.substr(1) + "@x.org</p>\n";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size())
                + "\r\n\r\n" + body;
    }

private:
    bool sentAStrayLocked() const
    {
        for (const std::vector<std::string> &carried : m_carried) {
            if (std::find(carried.cbegin(), carried.cend(), "/stray") != carried.cend())
                return true;
        }
        return false;
    }
    void serve(int fd, std::size_t connection)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                pending.append(buffer, std::size_t(n));
                continue;
            }
            const std::size_t from = pending.find(' ') + 1;
            std::string path = pending.substr(from, pending.find(' ', from) - from);
            // As a proxy: "http://host/p2" is "/p2".
            if (path.rfind("http://", 0) == 0)
                path.erase(0, path.find('/', 7));
            pending.erase(0, end + 4);
            if (m_hook)
                m_hook(path);
            std::string out = answer(path);
            const bool stray = path == m_strayPath || m_strayPath == "*";
            if (stray && m_strayAfterMs == 0)
                out += answer("/stray"); // in the same write: bytes past the answer's length
            ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            if (stray && m_strayAfterMs > 0) {
                // The server's own pace, which the client cannot see.
                std::this_thread::sleep_for(std::chrono::milliseconds(m_strayAfterMs));
                const std::string late = m_junk ? std::string("<p>junk@x.org</p>\n") : answer("/stray");
                ::send(fd, late.data(), late.size(), MSG_NOSIGNAL);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_carried[connection].push_back(path);
            if (stray)
                m_carried[connection].push_back("/stray");
        }
    }

    std::string m_address;
    std::string m_strayPath;
    int m_strayAfterMs = 0;
    bool m_junk = false;
    std::vector<std::vector<std::string>> m_carried; // by connection: the paths answered, and "/stray"
    std::vector<bool> m_openedAfterAStray; // by connection
    std::function<void(const std::string &)> m_hook;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_accepting;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_workers;
};

} // namespace

class TestHarvestEngine : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listOrderWhateverOrderPagesEnd_data();
    void listOrderWhateverOrderPagesEnd();
    void cancelKeepsThePagesDone();
    void pageInPieces_data();
    void pageInPieces();
    void largePageAheadOfItsTurnWaits();
    void runsOutOfOpenFiles();
    void manyHostsUnderALowLimit();
    void jobsFitTheFilesAllowed();
    void stalledPagesLeaveNothingBehind();
    void pagesHeldForASlowPageAreBounded();
    void unrequestedAnswerClosesTheConnection_data();
    void unrequestedAnswerClosesTheConnection();
    void strayAnswersThroughAProxyReachNoOtherServer();
    void timedOutConnectionLeavesItsServerTrusted();
    void lateStrayAnswersReachOnePageAtMost_data();
    void lateStrayAnswersReachOnePageAtMost();
    void hugeHeaderFailsItsPageAlone();
    void longListReadAsTheRunGoes_data();
    void longListReadAsTheRunGoes();
    void listThatCannotBeReadFurther();

private:
    // Runs the URLs and records what the engine hands over.
    Handed run(HarvestEngine &engine, const QStringList &urls, int jobs);
    HarvestEngine::DownloaderFactory plainDownloaders();

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHarvestEngine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestHarvestEngine::cleanup()
{
    // No run leaves a folder behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});
}

HarvestEngine::DownloaderFactory TestHarvestEngine::plainDownloaders()
{
    return [] { return std::make_unique<PageDownloader>(); };
}

Handed TestHarvestEngine::run(HarvestEngine &engine, const QStringList &urls, int jobs)
{
    Handed handed;
    QObject guard;
    // A large page's addresses come before its end, as they are found.
    QStringList early;
    connect(&engine, &HarvestEngine::rowsFound, &guard,
            [&early](const HarvestedPage &page) { early += page.scan.addresses; });
    connect(&engine, &HarvestEngine::pageDone, &guard, [&handed, &early](const HarvestedPage &page) {
        handed.urls << page.url;
        handed.addresses << std::exchange(early, QStringList()) + page.scan.addresses;
        if (!page.scan.failure.isEmpty())
            handed.failures << page.url + " (" + page.scan.failure + ")";
    });
    connect(&engine, &HarvestEngine::finished, &guard, [&handed](HarvestEngine::End end, const QString &message) {
        handed.end = end;
        handed.message = message;
        handed.ended = true;
    });
    engine.start(urls, jobs);
    // Never inside start(): a caller connects before or after, as it likes.
    if (handed.ended)
        qWarning("finished inside start()");
    QElapsedTimer clock;
    clock.start();
    while (!handed.ended && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!handed.ended)
        qWarning("the run did not end");
    return handed;
}

void TestHarvestEngine::listOrderWhateverOrderPagesEnd_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one page at a time") << 1;
    QTest::newRow("four at once") << 4;
    QTest::newRow("more jobs than hosts") << 16;
}

void TestHarvestEngine::listOrderWhateverOrderPagesEnd()
{
    QFETCH(int, jobs);
    // Four hosts; with several jobs the servers answer in lockstep and the
    // first page last of all.
    LoopbackSites sites(4);
    QStringList urls;
    QList<QStringList> expected;
    for (int i = 0; i < 12; ++i) {
        const int host = i == 0 ? 3 : i % 3;
        const std::string path = "/p" + std::to_string(i);
        const std::string body = i == 5 ? "<p>nothing</p>\n" : "<p>a" + std::to_string(i) + "@x.org b@y.org</p>\n";
        urls << sites.add(host, path, body, 200, i == 0 && jobs > 1);
        expected << (i == 5 ? QStringList{} : QStringList{QString("a%1@x.org").arg(i), "b@y.org"});
    }
    urls.insert(3, "http://");
    expected.insert(3, QStringList{});
    sites.reset(jobs > 1);
    HarvestEngine engine(plainDownloaders());
    const Handed handed = run(engine, urls, jobs);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.urls, urls);
    QCOMPARE(handed.addresses, expected);
    QCOMPARE(handed.failures, QStringList{"http:// (The URL has no host name)"});
    QCOMPARE(sites.mostOnOneHost(), 1);
    if (jobs > 1) {
        QCOMPARE(sites.mostHosts(), 4);
        QCOMPARE(sites.answered().back(), std::string("/p0"));
    }
    QCOMPARE(engine.progress().done, urls.size());
    QCOMPARE(engine.progress().addresses, 22);
    QCOMPARE(engine.progress().failed, 1);
    QVERIFY(!engine.isRunning());
}

void TestHarvestEngine::cancelKeepsThePagesDone()
{
    // Pages 0, 2 and 3 end; page 1 hangs; cancel hands over 0 alone: what is
    // handed over has no gap, and the figures count only it.
    LoopbackSites sites(3);
    TestHttpServer &hanging = sites.server(1);
    hanging.route("/hang", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    const QStringList urls{sites.add(0, "/a", "<p>a@x.org</p>\n"), hanging.url("/hang"),
                           sites.add(2, "/c", "<p>c@x.org</p>\n"), sites.add(0, "/d", "<p>d@x.org</p>\n")};
    sites.reset(false);
    HarvestEngine engine(plainDownloaders());
    QStringList seen;
    connect(&engine, &HarvestEngine::pageDone, this, [&](const HarvestedPage &page) { seen << page.url; });
    int done = 0;
    connect(&engine, &HarvestEngine::progressChanged, this, [&] {
        done = int(engine.progress().done);
        if (done == 3)
            engine.cancel();
    });
    const Handed handed = run(engine, urls, 4);
    hanging.release();
    QCOMPARE(handed.end, HarvestEngine::End::Cancelled);
    QCOMPARE(handed.urls, QStringList{urls.at(0)});
    QCOMPARE(handed.failures, QStringList{});
    QCOMPARE(engine.progress().done, 1);
    QCOMPARE(engine.progress().addresses, 1);
}

void TestHarvestEngine::pageInPieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("copies");
    QTest::newRow("1 byte") << 1 << 1;
    QTest::newRow("7 bytes") << 7 << 3;
    QTest::newRow("64 KB") << 65536 << 2000;
}

void TestHarvestEngine::pageInPieces()
{
    // The page arrives in pieces as the network delivers them: its rows
    // are those of the whole page read at once.
    QFETCH(int, piece);
    QFETCH(int, copies);
    QByteArray page = trickyPage();
    for (int i = 1; i < copies; ++i)
        page += trickyPage();
    TestHttpServer server;
    server.route("/p", [&](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size())
               + "\r\n\r\n");
        for (qsizetype at = 0; at < page.size(); at += piece) {
            if (!c.send(page.mid(at, piece).toStdString()))
                return;
        }
    });
    const QString file = m_dir->filePath("page.html");
    writeFile(file, page);
    const PageScan whole = PageScanner::scan(file);
    QVERIFY(whole.addresses.size() >= 8 * copies);
    HarvestEngine engine(plainDownloaders());
    const Handed handed = run(engine, {server.url("/p")}, 1);
    QFile::remove(file);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.addresses, QList<QStringList>{whole.addresses});
}

void TestHarvestEngine::largePageAheadOfItsTurnWaits()
{
    // The first page hangs; the second, of many addresses, holds what it
    // may and then waits, its transfer held, until the first is handed
    // over; then its rows follow in order, all of them.
    LoopbackSites sites(2);
    TestHttpServer &hanging = sites.server(0);
    hanging.route("/hang", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\nfirst@x.org ");
        c.waitForRelease();
        c.send("tail ");
    });
    std::string large;
    for (int i = 0; i < 300000; ++i)
        large += "a" + std::to_string(i % 1000) + "@b.co ";
    const QStringList urls{hanging.url("/hang"), sites.add(1, "/large", large)};
    sites.reset(false);
    HarvestEngine engine(plainDownloaders());
    QStringList order;
    connect(&engine, &HarvestEngine::rowsFound, this, [&](const HarvestedPage &page) { order << page.url; });
    Handed handed;
    QObject guard;
    connect(&engine, &HarvestEngine::finished, &guard, [&handed] { handed.ended = true; });
    QStringList early;
    connect(&engine, &HarvestEngine::rowsFound, &guard,
            [&early](const HarvestedPage &page) { early += page.scan.addresses; });
    connect(&engine, &HarvestEngine::pageDone, &guard, [&](const HarvestedPage &page) {
        order << page.url;
        handed.addresses << std::exchange(early, QStringList()) + page.scan.addresses;
    });
    engine.start(urls, 2);
    QTRY_COMPARE_WITH_TIMEOUT(engine.progress().waiting, 1, 20000);
    QVERIFY(order.isEmpty());
    QCOMPARE(engine.progress().done, 0);
    hanging.release();
    QTRY_VERIFY_WITH_TIMEOUT(handed.ended, 60000);
    QCOMPARE(order.first(), urls.at(0));
    QCOMPARE(order.count(urls.at(0)), 1);
    QVERIFY(order.count(urls.at(1)) > 2); // its rows went out in parts
    QCOMPARE(handed.addresses.size(), 2);
    QCOMPARE(handed.addresses.at(0), QStringList{"first@x.org"});
    QCOMPARE(handed.addresses.at(1).size(), 300000);
    QCOMPARE(handed.addresses.at(1).first(), QString("a0@b.co"));
    QCOMPARE(handed.addresses.at(1).last(), QString("a999@b.co"));
}

void TestHarvestEngine::runsOutOfOpenFiles()
{
    // The program runs out of open files in the middle of a run: the run
    // stops with that reason, the pages before are kept, no page is blamed.
    LoopbackSites sites(1);
    QStringList urls;
    for (int i = 0; i < 4; ++i)
        urls << sites.add(0, "/p" + std::to_string(i), "<p>a" + std::to_string(i) + "@x.org</p>\n");
    sites.reset(false);
    HarvestEngine engine(plainDownloaders());
    std::unique_ptr<OpenFileLimit> limit;
    connect(&engine, &HarvestEngine::pageDone, this, [&](const HarvestedPage &page) {
        if (page.index == 1)
            limit = std::make_unique<OpenFileLimit>(nextDescriptor());
    });
    const Handed handed = run(engine, urls, 1);
    limit.reset();
    QCOMPARE(handed.end, HarvestEngine::End::Failed);
    QVERIFY2(handed.message.contains("Too many open files") || handed.message.contains("Out of resources"),
             qPrintable(handed.message));
    QCOMPARE(handed.urls, (QStringList{urls.at(0), urls.at(1)}));
    QCOMPARE(handed.failures, QStringList{});
}

void TestHarvestEngine::manyHostsUnderALowLimit()
{
    // 120 hosts, each page on its own, under a limit of open files far
    // below what one connection kept to each host would take.
    const int hosts = 120;
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QStringList urls;
    for (int h = 0; h < hosts; ++h) {
        servers.push_back(std::make_unique<TestHttpServer>("127.0.1." + std::to_string(h + 1)));
        servers.back()->route("/", [h](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>site" + std::to_string(h) + "@x.org</p>\n"));
        });
        urls << servers.back()->url("/");
    }
    for (int jobs : {1, 8}) {
        HarvestEngine engine(plainDownloaders());
        // The servers' own sockets are this process's too.
        // Room for 100 more files above the servers' own sockets, which are
        // this process's too (a thread waiting in accept() holds the number
        // above its server's).
        OpenFileLimit limit(pastHighestDescriptor() + 100);
        const Handed handed = run(engine, urls, jobs);
        QCOMPARE(handed.end, HarvestEngine::End::Done);
        QCOMPARE(handed.urls, urls);
        QCOMPARE(handed.failures, QStringList{});
        QCOMPARE(engine.progress().addresses, qsizetype(hosts));
    }
}

void TestHarvestEngine::jobsFitTheFilesAllowed()
{
    LoopbackSites sites(1);
    const QStringList urls{sites.add(0, "/a", "<p>a@x.org</p>\n")};
    sites.reset(false);
    HarvestEngine engine(plainDownloaders());
    {
        // Room for a few jobs, not for 64.
        OpenFileLimit limit(usedDescriptors() + 60);
        QVERIFY(OpenFileBudget::jobsAllowed(64) < 64);
        QVERIFY(OpenFileBudget::jobsAllowed(64) >= 1);
    }
    {
        // Not even one: the run stops with the reason, and no page is blamed.
        OpenFileLimit limit(usedDescriptors() + 10);
        const Handed handed = run(engine, urls, 64);
        QCOMPARE(handed.end, HarvestEngine::End::Failed);
        QVERIFY2(handed.message.startsWith("too few open files are allowed"), qPrintable(handed.message));
        QCOMPARE(handed.urls, QStringList{});
    }
}

void TestHarvestEngine::stalledPagesLeaveNothingBehind()
{
    // Forty pages whose servers never answer: the readers they ran on end
    // with them, so threads and open files do not grow with such pages.
    const auto threads = [] { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QStringList urls;
    for (int h = 0; h < 40; ++h) {
        servers.push_back(std::make_unique<TestHttpServer>("127.0.2." + std::to_string(h + 1)));
        servers.back()->route("/", [](const std::string &, TestHttpServer::Connection &c) { c.waitForRelease(); });
        urls << servers.back()->url("/");
    }
    HarvestEngine engine([] {
        auto downloader = std::make_unique<PageDownloader>();
        downloader->setStallTimeout(100);
        return downloader;
    });
    const qsizetype threadsBefore = threads();
    const rlim_t filesBefore = usedDescriptors();
    const Handed handed = run(engine, urls, 4);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.failures.size(), 40);
    // A stalled transfer leaves no thread or connection behind; only the
    // servers' threads wait for release meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(threads() <= threadsBefore + 40 + 4 + 4, 20000);
    QVERIFY2(usedDescriptors() <= filesBefore + 40 + 4 * 8,
             qPrintable(QString("%1 files before, %2 after").arg(filesBefore).arg(usedDescriptors())));
    for (auto &server : servers)
        server->release();
}

void TestHarvestEngine::pagesHeldForASlowPageAreBounded()
{
    // The first page hangs; the pages after it end, and wait to be handed
    // over. Past a bound no further page starts until the first one ends.
    TestHttpServer slow("127.0.0.1");
    slow.route("/hang", [](const std::string &, TestHttpServer::Connection &c) {
        c.waitForRelease();
        c.send(TestHttpServer::response(200, "<p>first@x.org</p>\n"));
    });
    TestHttpServer quick("127.0.0.2");
    QStringList urls{slow.url("/hang")};
    for (int i = 0; i < 300; ++i) {
        const std::string path = "/p" + std::to_string(i);
        quick.route(path, [path](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>a" + path.substr(1) + "@x.org</p>\n"));
        });
        urls << quick.url(path);
    }
    HarvestEngine engine(plainDownloaders());
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start(urls, 2);
    const qsizetype bound = 64 * 2; // pages held for each job
    QTRY_COMPARE_WITH_TIMEOUT(engine.progress().done, bound, 60000);
    QVERIFY2(engine.progress().started <= bound + 2, qPrintable(QString::number(engine.progress().started)));
    QCOMPARE(engine.progress().done, bound);
    slow.release();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).value<HarvestEngine::End>(), HarvestEngine::End::Done);
    QCOMPARE(engine.progress().done, urls.size());
}

void TestHarvestEngine::unrequestedAnswerClosesTheConnection_data()
{
    // When the stray answer comes: right behind /p1's, or while the
    // connection is idle (when the other host is asked for /q0).
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("hostDelayMs");
    QTest::newRow("past the answer's length") << "behind" << 0;
    QTest::newRow("while idle") << "idle" << 0;
    QTest::newRow("while idle, with a host delay") << "idle" << 300;
}

void TestHarvestEngine::unrequestedAnswerClosesTheConnection()
{
    // A connection that holds bytes nobody asked for is not used again,
    // nor is any later connection to that server: each page keeps its own
    // rows, and the stray answer is nobody's.
    QFETCH(QString, when);
    QFETCH(int, hostDelayMs);
    KeepAliveServer server("127.0.0.1", when == "idle" ? "" : "/p1"), other("127.0.0.2");
    if (when == "idle")
        other.onRequest([&server](const std::string &) { server.sendStray(); });
    const QStringList urls{server.url("/p0"), server.url("/p1"), other.url("/q0"), server.url("/p2"),
                           server.url("/p3")};
    HarvestEngine engine(plainDownloaders());
    engine.setHostDelay(hostDelayMs);
    const Handed handed = run(engine, urls, 1);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.urls, urls);
    QCOMPARE(handed.addresses,
             QList<QStringList>({{"p0@x.org"}, {"p1@x.org"}, {"q0@x.org"}, {"p2@x.org"}, {"p3@x.org"}}));
    QCOMPARE(handed.failures, QStringList{});
    QVERIFY(server.sentAStray());
    QVERIFY(!server.answeredAfterAStray());
    // The pages after it had connections of their own.
    QVERIFY(!server.keptAfterAStray());
    QVERIFY(server.connections() >= 3);
}

void TestHarvestEngine::strayAnswersThroughAProxyReachNoOtherServer()
{
    // Plain pages of two servers through one http proxy, which sends a
    // second answer 30 ms after each: no connection to the proxy is kept,
    // so no page gets an answer meant for another.
    KeepAliveServer proxy("127.0.0.1", "*", 30);
    QStringList urls;
    QList<QStringList> expected;
    for (int i = 0; i < 6; ++i) {
        urls << QString("http://%1.invalid/p%2").arg(i % 2 ? "beta" : "alpha").arg(i);
        expected << QStringList{QString("p%1@x.org").arg(i)};
    }
    ProxySettings settings;
    QString problem;
    QVERIFY(settings.setProxy(proxy.url(""), &problem));
    HarvestEngine engine([&settings] {
        auto downloader = std::make_unique<PageDownloader>();
        downloader->setProxySettings(settings);
        return downloader;
    });
    const Handed handed = run(engine, urls, 1);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.failures, QStringList{});
    QCOMPARE(handed.addresses, expected);
    QCOMPARE(proxy.connections(), int(urls.size()));
}

void TestHarvestEngine::timedOutConnectionLeavesItsServerTrusted()
{
    // A server that ends an idle connection with "408 Request Timeout" has
    // done nothing wrong: its next pages share a kept connection again.
    KeepAliveServer server("127.0.0.1"), other("127.0.0.2");
    other.onRequest([&server](const std::string &) { server.sendTimeout(); });
    const QStringList urls{server.url("/p0"), server.url("/p1"), other.url("/q0"), server.url("/p2"),
                           server.url("/p3")};
    HarvestEngine engine(plainDownloaders());
    const Handed handed = run(engine, urls, 1);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.failures, QStringList{});
    QCOMPARE(handed.addresses,
             QList<QStringList>({{"p0@x.org"}, {"p1@x.org"}, {"q0@x.org"}, {"p2@x.org"}, {"p3@x.org"}}));
    QCOMPARE(server.connections(), 2);
}

void TestHarvestEngine::lateStrayAnswersReachOnePageAtMost_data()
{
    QTest::addColumn<bool>("junk");
    QTest::newRow("a second answer") << false;
    QTest::newRow("bytes that are no answer") << true;
}

void TestHarvestEngine::lateStrayAnswersReachOnePageAtMost()
{
    // A server that sends a second answer 30 ms after each one, when the
    // next request may have gone on the connection: that answer is the
    // request's as far as any client can tell, and one page may get it.
    // Then the server has a new connection for each request, and every
    // later page gets its own answer. Bytes that are no answer are known
    // for what they are: the page is asked for again on a new connection.
    QFETCH(bool, junk);
    KeepAliveServer server("127.0.0.1", "*", 30, junk);
    QStringList urls;
    QList<QStringList> expected;
    for (int i = 0; i < 10; ++i) {
        urls << server.url("/p" + std::to_string(i));
        expected << QStringList{QString("p%1@x.org").arg(i)};
    }
    HarvestEngine engine(plainDownloaders());
    const Handed handed = run(engine, urls, 1);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.urls, urls);
    QCOMPARE(handed.failures, QStringList{});
    int strayed = 0;
    for (int i = 0; i < urls.size(); ++i) {
        if (handed.addresses.at(i) == QStringList{"stray@x.org"} && strayed++ == 0)
            continue;
        QCOMPARE(handed.addresses.at(i), expected.at(i));
    }
    QVERIFY(strayed <= (junk ? 0 : 1));
    QVERIFY(!server.keptAfterAStray());
}

void TestHarvestEngine::hugeHeaderFailsItsPageAlone()
{
    // libcurl refuses a header line past 100 KB as if memory ran out. On a
    // connection kept from the page before it is still the page's fault:
    // that page fails, and the run goes on.
    KeepAliveServer server("127.0.0.1");
    const QStringList urls{server.url("/p0"), server.url("/huge-header"), server.url("/p2")};
    HarvestEngine engine(plainDownloaders());
    const Handed handed = run(engine, urls, 1);
    QCOMPARE(handed.end, HarvestEngine::End::Done);
    QCOMPARE(handed.urls, urls);
    QCOMPARE(handed.addresses, QList<QStringList>({{"p0@x.org"}, {}, {"p2@x.org"}}));
    QCOMPARE(handed.failures, QStringList{urls.at(1) + " (header line larger than 100 KB)"});
}

void TestHarvestEngine::longListReadAsTheRunGoes_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one page after another") << 1;
    QTest::newRow("64 at once") << 64;
}

void TestHarvestEngine::longListReadAsTheRunGoes()
{
    // 30,000 entries: pages with addresses, refused sites on hosts of their
    // own, lines that are no pages, and one host listed again and again.
    // They are handed over in the list's order, each with its reason, while
    // the list is read only a window ahead of the page handed over.
    QFETCH(int, jobs);
    TestHttpServer server("127.0.0.1");
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/p" + std::to_string(i);
        server.route(path, [i](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>a" + std::to_string(i) + "@x.org</p>\n"));
        });
    }
    QStringList urls;
    QStringList reasons;
    for (int i = 0; i < 30000; ++i) {
        if (i % 1000 == 0) {
            urls << server.url("/p" + std::to_string(i / 1000));
            reasons << QString();
        } else if (i % 10 == 1) {
            urls << QStringLiteral("http://127.%1.%2.%3:9/").arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
            reasons << QStringLiteral("Connection refused");
        } else if (i % 100 == 2) {
            urls << QStringLiteral("http://127.0.0.7:9/same");
            reasons << QStringLiteral("Connection refused");
        } else {
            urls << QStringLiteral("ftp://h%1.example.org/").arg(i);
            reasons << QStringLiteral("unsupported scheme \"ftp\"");
        }
    }
    HarvestEngine engine(plainDownloaders());
    qsizetype read = 0;
    qsizetype handed = 0;
    qsizetype mostAhead = 0;
    bool inOrder = true;
    qsizetype firstTotal = -1;
    connect(&engine, &HarvestEngine::pageDone, this, [&](const HarvestedPage &page) {
        mostAhead = qMax(mostAhead, read - handed);
        if (firstTotal < 0)
            firstTotal = engine.progress().total;
        const QString reason = reasons.at(handed);
        const QStringList addresses
                = reason.isEmpty() ? QStringList{QStringLiteral("a%1@x.org").arg(handed / 1000)} : QStringList();
        if (page.index != handed || page.url != urls.at(handed) || page.scan.failure != reason
            || page.scan.addresses != addresses) {
            if (inOrder)
                qWarning() << handed << page.index << page.url << page.scan.failure << page.scan.addresses;
            inOrder = false;
        }
        ++handed;
    });
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start(
            [&](QString *) -> std::optional<QString> {
                if (read >= urls.size())
                    return std::nullopt;
                return urls.at(read++);
            },
            jobs, urls.size());
    QVERIFY(finished.wait(240000));
    QCOMPARE(finished.at(0).at(0).value<HarvestEngine::End>(), HarvestEngine::End::Done);
    QVERIFY(inOrder);
    QCOMPARE(handed, urls.size());
    QCOMPARE(firstTotal, urls.size()); // as the caller counted it, before it was all read
    QCOMPARE(engine.progress().total, urls.size());
    QCOMPARE(engine.progress().failed, urls.size() - 30);
    // The list is read a window ahead, not whole.
    const qsizetype window = qMax(1024, 128 * jobs);
    QVERIFY2(mostAhead <= window + 1, qPrintable(QString::number(mostAhead)));
}

void TestHarvestEngine::listThatCannotBeReadFurther()
{
    // The list fails at its 50th entry: the 49 before it are handed over,
    // then the run stops with the reason, as on a failure of its own.
    HarvestEngine engine(plainDownloaders());
    int read = 0;
    QStringList handed;
    connect(&engine, &HarvestEngine::pageDone, this, [&](const HarvestedPage &page) { handed << page.url; });
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start(
            [&](QString *error) -> std::optional<QString> {
                if (++read == 50) {
                    *error = QStringLiteral("could not read list.txt (Input/output error)");
                    return std::nullopt;
                }
                return QStringLiteral("ftp://h%1.example.org/").arg(read);
            },
            4);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).value<HarvestEngine::End>(), HarvestEngine::End::Failed);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("could not read list.txt (Input/output error)"));
    QCOMPARE(handed.size(), 49);
    QCOMPARE(handed.last(), QStringLiteral("ftp://h49.example.org/"));
    QCOMPARE(read, 50); // nothing read after the failure
}

QTEST_GUILESS_MAIN(TestHarvestEngine)
#include "tst_harvestengine.moc"
