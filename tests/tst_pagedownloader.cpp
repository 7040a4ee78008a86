#include "network/pagedownloader.h"
#include "support/loginpage.h"
#include "support/testhttpserver.h"

#include "support/testfiles.h"

#include <QCryptographicHash>
#include <QtTest>

#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace gleanwell;

namespace {

// What the downloader told its owner, in order, as text: its progress, the
// page's type on the way, and how each attempt ended
// ("error <reason>" before "complete 0" for a failure).
class EventLog : public QObject
{
public:
    QStringList events;
    int completes = 0;
    explicit EventLog(PageDownloader &downloader)
    {
        connect(&downloader, &PageDownloader::progress, this,
                [this](qint64 r, qint64 t) { events << QString("progress %1/%2").arg(r).arg(t); });
        connect(&downloader, &PageDownloader::finished, this, [this](const DownloadResult &r) {
            if (!r.saved())
                events << "error " + r.errorText;
            events << QString("complete %1").arg(r.bytes);
            ++completes;
        });
        connect(&downloader, &PageDownloader::mimeTypeKnown, this, [this](const QString &m) { events << "mime " + m; });
    }
    // The events without the progress lines, whose number depends on timing.
    QStringList milestones() const
    {
        QStringList out;
        for (const QString &e : events)
            if (!e.startsWith("progress"))
                out << e;
        return out;
    }
};

// Gives a loopback port on which a connection is refused: the socket is bound, so that the system
// picks a port, but never listens, and is closed before the number is used. The port in addr is 0
// when bind() is called, which asks for a free one; getsockname() then reads back which one it
// was.
quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Goes in as the size of the buffer and comes back as the size of the address.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// 47 bytes long, so a full transfer logs "progress 47/47" and "complete 47".
const std::string kBody = "<html><body>write to a@b.org now</body></html>\n";

} // namespace

class TestPageDownloader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void successEventsAndFile();
    void shorterBodyLeavesNoOldTail();
    void unknownLengthBody();
    void failures_data();
    void failures();
    void redirectFollowed();
    void stalledServerTimesOut();
    void cancelDuringTransfer();
    void refusals();
    void startFailure_data();
    void startFailure();
    void proxyOfTheEnvironment();
    void refusedProxyIsNamed();
    void oneLengthWrittenTwice();
    void loginAnswersTheChallenge_data();
    void loginAnswersTheChallenge();
    void loginStaysOnItsHost_data();
    void loginStaysOnItsHost();
    void droppedInItsOwnSignal();

private:
    bool runToCompletion(EventLog &log);

    std::unique_ptr<TestHttpServer> m_server;
    // Not reset in cleanup(): the next init() replaces it, and the old directory is removed with
    // its object.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PageDownloader> m_downloader;
    QString m_page;
};

void TestPageDownloader::init()
{
    m_server = std::make_unique<TestHttpServer>();
    m_server->route("/page", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, kBody));
    });
    const std::string page = m_server->url("/page").toStdString();
    m_server->route("/redirect", [page](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(302, "moved", "text/html", "Location: " + page + "\r\n"));
    });
    m_server->route("/empty", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, ""));
    });
    // Servers that answer without a status line: one that speaks HTTP/2
    // alone (a SETTINGS frame, then GOAWAY), and HTTP/0.9.
    m_server->route("/h2c", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(std::string("\0\0\x06\x04\0\0\0\0\0\0\x03\0\0\0\x64", 15)
               + std::string("\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\x01", 17));
    });
    m_server->route("/http09", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("<html>no status line, a@b.org</html>\n");
    });
    m_server->route("/http09-short", [](const std::string &, TestHttpServer::Connection &c) { c.send("hi"); });
    m_server->route("/long-header-line", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(200 * 1024, 'a'));
    });
    m_server->route("/two-lengths", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 40\r\n\r\n<p>a@b.org</p>"
               + std::string(26, ' '));
    });
    m_server->route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<html>partial");
        c.waitForRelease();
    });
    m_server->route("/chunked", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 100; ++i)
            c.send(std::string(1000, 'x'));
    });
    m_dir = std::make_unique<QTemporaryDir>();
    m_downloader = std::make_unique<PageDownloader>();
    m_page = m_dir->filePath("down.txt");
    m_downloader->setPageFilePath(m_page);
}

void TestPageDownloader::cleanup()
{
    // The downloader goes first, so that a transfer left open by a failed check ends before the
    // server it talks to.
    m_downloader.reset();
    m_server.reset();
}

// Starts the downloader and waits up to 20 seconds for its finished signal. False means that
// start() refused, that time ran out, or that the log has not seen exactly one completion; true
// says nothing about success, since a failed download completes too.
bool TestPageDownloader::runToCompletion(EventLog &log)
{
    // Created before start(), so that no emission can slip by unseen.
    QSignalSpy done(m_downloader.get(), &PageDownloader::finished);
    if (!m_downloader->start())
        return false;
    return done.wait(20000) && log.completes == 1;
}

void TestPageDownloader::successEventsAndFile()
{
    EventLog log(*m_downloader);
    m_downloader->setUrl(m_server->url("/page"));
    QVERIFY(runToCompletion(log));
    const QString size = QString::number(kBody.size());
    // The exact list also shows that no redirect or error was reported and that the type comes
    // before the completion.
    QCOMPARE(log.milestones(), (QStringList{"mime text/html", "complete " + size}));
    // Both %1 are filled by the one argument: received and total must be equal at the end, as in
    // "progress 47/47".
    QVERIFY(log.events.contains(QString("progress %1/%1").arg(size)));
    QCOMPARE(readAll(m_page), QByteArray::fromStdString(kBody));
    // Nothing else is left beside the page file.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"down.txt"});
}

void TestPageDownloader::shorterBodyLeavesNoOldTail()
{
    // The old page is much longer than the new one: if the 47 new bytes were written over its
    // start, 4953 old ones would remain behind them.
    QVERIFY(writeFile(m_page, QByteArray(5000, 'o')));
    EventLog log(*m_downloader);
    m_downloader->setUrl(m_server->url("/page"));
    QVERIFY(runToCompletion(log));
    QCOMPARE(readAll(m_page), QByteArray::fromStdString(kBody));
}

void TestPageDownloader::unknownLengthBody()
{
    EventLog log(*m_downloader);
    m_downloader->setUrl(m_server->url("/chunked"));
    QVERIFY(runToCompletion(log));
    QCOMPARE(log.events.last(), QString("complete 100000"));
    QCOMPARE(readAll(m_page).size(), 100000);
}

void TestPageDownloader::failures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // the start of the error text
    // What the result says in its typed fields, which decisions are made on.
    QTest::addColumn<DownloadResult::Status>("status");
    QTest::addColumn<int>("httpStatus");

    using Status = DownloadResult::Status;
    QTest::newRow("HTTP 404") << "/missing"
                              << "HTTP 404 Not Found" << Status::Failed << 404;
    QTest::newRow("empty body") << "/empty"
                                << "Zero bytes retrieved" << Status::Empty << 200;
    // The page's fault, not a lack of memory here: the page fails, not the run.
    QTest::newRow("header line never ending") << "/long-header-line"
                                              << "header line larger than 100 KB" << Status::OverLimit << 200;
    QTest::newRow("connection refused") << QString("http://127.0.0.1:%1/page").arg(closedPort()) << "Connection refused"
                                        << Status::Failed << 0;
    QTest::newRow("HTTP/2 alone") << "/h2c"
                                  << "the server speaks only HTTP/2 without TLS (h2c)" << Status::Failed << 0;
    QTest::newRow("two lengths") << "/two-lengths"
                                 << "the answer states two different lengths" << Status::Failed << 200;
    QTest::newRow("HTTP/0.9") << "/http09"
                              << "Received HTTP/0.9 when not allowed" << Status::Failed << 0;
    QTest::newRow("HTTP/0.9, shorter than a frame") << "/http09-short"
                                                    << "Received HTTP/0.9 when not allowed" << Status::Failed << 0;
}

void TestPageDownloader::failures()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    QFETCH(DownloadResult::Status, status);
    QFETCH(int, httpStatus);

    // A failed attempt never touches the file that was there.
    QVERIFY(writeFile(m_page, "previous page"));
    EventLog log(*m_downloader);
    DownloadResult result;
    connect(m_downloader.get(), &PageDownloader::finished, this, [&result](const DownloadResult &r) { result = r; });
    m_downloader->setUrl(url.startsWith('/') ? m_server->url(url.toStdString()) : url);
    QVERIFY(runToCompletion(log));
    QCOMPARE(log.events.last(), QString("complete 0"));
    const QString errorEvent = log.events.at(log.events.size() - 2);
    // Only the start is compared, because the rest of the text may vary; the whole event is
    // printed if the check fails.
    QVERIFY2(errorEvent.startsWith("error " + error), qPrintable(errorEvent));
    QCOMPARE(result.status, status);
    QCOMPARE(result.httpStatus, httpStatus);
    QCOMPARE(readAll(m_page), QByteArray("previous page"));
    // A failed attempt must not leave a partial or temporary file beside the old page either.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"down.txt"});
}

void TestPageDownloader::redirectFollowed()
{
    EventLog log(*m_downloader);
    m_downloader->setUrl(m_server->url("/redirect"));
    QVERIFY(runToCompletion(log));
    QCOMPARE(m_server->hits("/page"), 1);
    QCOMPARE(log.events.last(), QString("complete %1").arg(kBody.size()));
    QCOMPARE(readAll(m_page), QByteArray::fromStdString(kBody));
}

void TestPageDownloader::stalledServerTimesOut()
{
    // Short enough for the downloader to give up long before the 20 seconds of runToCompletion()
    // are over.
    m_downloader->setStallTimeout(300);
    EventLog log(*m_downloader);
    m_downloader->setUrl(m_server->url("/stall"));
    QVERIFY(runToCompletion(log));
    // The bytes that did come were reported before the wait ran out.
    QVERIFY2(log.events.contains("progress 13/100000"), qPrintable(log.events.join('|')));
    QVERIFY(log.events.at(log.events.size() - 2).startsWith("error no data for "));
    QCOMPARE(log.events.last(), QString("complete 0"));
    // No page existed before, so the 13 bytes received must not turn up as one.
    QVERIFY(!QFile::exists(m_page));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{});
}

void TestPageDownloader::cancelDuringTransfer()
{
    EventLog log(*m_downloader);
    bool cancelled = false;
    // Limits the connection below to this function. It is declared after the flag, so it is
    // destroyed first and the lambda cannot run with a dangling reference.
    QObject guard;
    // Queued, so cancel() is called from the event loop and not from inside the progress signal.
    // The connection is still there during the second download, whose progress would cancel that
    // one too if the flag did not let only the first call through.
    connect(
            m_downloader.get(), &PageDownloader::progress, &guard,
            [this, &cancelled] {
                if (!std::exchange(cancelled, true))
                    m_downloader->cancel();
            },
            Qt::QueuedConnection);
    m_downloader->setUrl(m_server->url("/stall"));
    QVERIFY(m_downloader->start());
    QTRY_VERIFY_WITH_TIMEOUT(cancelled, 20000);
    QVERIFY(!QFile::exists(m_page));
    QCOMPARE(log.completes, 0);

    // The cancelled attempt never completes: the next one is the only completion.
    m_downloader->setUrl(m_server->url("/page"));
    // The log is the one from before the cancel, so a late completion of the cancelled attempt
    // would make the count 2 and fail here.
    QVERIFY(runToCompletion(log));
    QCOMPARE(log.completes, 1);
    QCOMPARE(readAll(m_page), QByteArray::fromStdString(kBody));
}

void TestPageDownloader::refusals()
{
    EventLog log(*m_downloader);
    m_downloader->cancel(); // idle: nothing
    // A missing URL or page path is refused by the return value alone, with no signal; the URLs in
    // startFailure_data() are refused with an error and a completion.
    m_downloader->setUrl(QString());
    QVERIFY(!m_downloader->start());
    // A server that stalls keeps the first download running while the second start() is tried.
    m_downloader->setUrl(m_server->url("/stall"));
    m_downloader->setPageFilePath(QString());
    QVERIFY(!m_downloader->start());
    QVERIFY(log.events.isEmpty());

    m_downloader->setPageFilePath(m_page);
    QVERIFY(m_downloader->start());
    // A new URL is accepted during a transfer but does not affect it; it waits for the next start
    // that succeeds.
    m_downloader->setUrl(m_server->url("/page"));
    QVERIFY(!m_downloader->start()); // busy: refused, the running one goes on
    QVERIFY(!log.events.contains("complete 0"));
    // Cancelled, it ends without a word, and takes the next page.
    m_downloader->cancel();
    QCOMPARE(log.completes, 0);
    // No setUrl() is needed here: the URL given while the downloader was busy is the one now
    // fetched.
    QVERIFY(runToCompletion(log));
    QCOMPARE(readAll(m_page), QByteArray::fromStdString(kBody));
}

// The number is what the result carries in errorCode, and the detail is the text inside the
// brackets of errorText.
void TestPageDownloader::startFailure_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("detail");
    QTest::newRow("unknown scheme") << "ftp://example.org/x" << 301 << "unsupported scheme \"ftp\"";
    QTest::newRow("no host") << "http://" << 302 << "The URL has no host name";
    QTest::newRow("no scheme") << "example.org" << 301 << "The URL has no scheme";
    QTest::newRow("megabytes long") << "http://example.org/?q=" + QString(9'000'000, 'a') << 302
                                    << "The URL is too long (9000022 bytes; at most 256 KB)";
    // 300022 bytes are just above the limit of 256 * 1024 = 262144, where the row before is far
    // beyond it.
    QTest::newRow("past what one request may hold") << "http://example.org/?q=" + QString(300'000, 'a') << 302
                                                    << "The URL is too long (300022 bytes; at most 256 KB)";
    // The NUL is put in through arg(), since one written in the literal would end the string
    // there.
    QTest::newRow("a NUL") << QString("http://example.org/a%1b").arg(QChar(0)) << 302
                           << "The URL holds a NUL character";
}

void TestPageDownloader::startFailure()
{
    QFETCH(QString, url);
    QFETCH(int, number);
    QFETCH(QString, detail);
    EventLog log(*m_downloader);
    DownloadResult result;
    connect(m_downloader.get(), &PageDownloader::finished, this, [&result](const DownloadResult &r) { result = r; });
    m_downloader->setUrl(url);
    // Both signals come before start() returns.
    QVERIFY(!m_downloader->start());
    // Checked without turning the event loop, so the error and the completion must both have been
    // emitted directly.
    QCOMPARE(log.events.size(), 2);
    QVERIFY(log.events.at(0).startsWith("error Could not begin download ("));
    QVERIFY(log.events.at(0).endsWith(")"));
    QCOMPARE(log.events.at(1), QString("complete 0"));
    QCOMPARE(result.status, DownloadResult::Status::NotStarted);
    QCOMPARE(result.errorCode, number);
    QCOMPARE(result.detail, detail);
    QCOMPARE(result.errorText, "Could not begin download (" + result.detail + ")");
}

void TestPageDownloader::oneLengthWrittenTwice()
{
    // "14" and "014" are one length, and a trailer's is none: the page is had.
    m_server->route("/twice", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 14\r\nContent-Length: 014\r\n\r\n<p>a@b.org</p>");
    });
    m_server->route("/trailer", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 14\r\n\r\ne\r\n<p>a@b.org</p>\r\n0\r\n"
               "Content-Length: 99\r\n\r\n");
    });
    for (const char *path : {"/twice", "/trailer"}) {
        EventLog log(*m_downloader);
        m_downloader->setUrl(m_server->url(path));
        QVERIFY(runToCompletion(log));
        QCOMPARE(log.events.last(), QString("complete 14"));
        QCOMPARE(readAll(m_page), QByteArray("<p>a@b.org</p>"));
    }
}

void TestPageDownloader::refusedProxyIsNamed()
{
    // The proxy refuses, not the site: the reason says so, without its key.
    ProxySettings proxy;
    QString problem;
    const quint16 port = closedPort();
    QVERIFY(proxy.setProxy(QString("http://key:S3cretPW@127.0.0.1:%1").arg(port), &problem));
    m_downloader->setProxySettings(proxy);
    EventLog log(*m_downloader);
    m_downloader->setUrl(m_server->url("/page"));
    QVERIFY(runToCompletion(log));
    QCOMPARE(log.events.at(log.events.size() - 2),
             QString("error proxy http://127.0.0.1:%1: Connection refused").arg(port));
}

void TestPageDownloader::proxyOfTheEnvironment()
{
    // A downloader made while http_proxy names a proxy (as the window's is)
    // fetches through it; the proxy answers with a page of its own.
    TestHttpServer proxy("127.0.0.2");
    const QString page = m_server->url("/page");
    // The route is the whole URL and not "/page", because a client asks a proxy for the absolute
    // address in its request line.
    proxy.route(page.toStdString(), [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "through the proxy"));
    });
    const QByteArray saved = qgetenv("http_proxy");
    const QByteArray savedNoProxy = qgetenv("no_proxy");
    qputenv("http_proxy", QStringLiteral("http://127.0.0.2:%1").arg(proxy.port()).toUtf8());
    // An entry in no_proxy could exempt the loopback address and let the request go past the
    // proxy.
    qunsetenv("no_proxy");
    // Only the construction happens with the proxy set: the environment is put back before the
    // download starts, so the downloader has to pick the proxy up here.
    m_downloader = std::make_unique<PageDownloader>();
    // A null value means the variable was not set, which is restored by removing it and not by
    // setting it to an empty one.
    if (saved.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    if (!savedNoProxy.isNull())
        qputenv("no_proxy", savedNoProxy);
    // The downloader from init(), which had the page path, has been replaced, so the path is set
    // again.
    m_downloader->setPageFilePath(m_page);
    m_downloader->setUrl(page);
    EventLog log(*m_downloader);
    QVERIFY(runToCompletion(log));
    QCOMPARE(readAll(m_page), QByteArray("through the proxy"));
    // The page's own server was never asked, so the text cannot have come by a direct request.
    QCOMPARE(m_server->hits("/page"), 0);
}

void TestPageDownloader::loginAnswersTheChallenge_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("inAddress"); // "user:password@" in the URL, not setLogin()
    QTest::addColumn<QString>("error"); // empty: the page is saved

    for (const bool inAddress : {false, true}) {
        // Becomes part of the row names, which would otherwise occur twice.
        const QString where = inAddress ? ", in the address" : "";
        QTest::newRow(qPrintable("Basic" + where)) << QByteArray("Basic") << "pass word" << inAddress << QString();
        QTest::newRow(qPrintable("Digest" + where)) << QByteArray("Digest") << "pass word" << inAddress << QString();
        QTest::newRow(qPrintable("Basic, wrong password" + where))
                << QByteArray("Basic") << "guess" << inAddress << "HTTP 401 Unauthorized";
        QTest::newRow(qPrintable("Digest, wrong password" + where))
                << QByteArray("Digest") << "guess" << inAddress << "HTTP 401 Unauthorized";
    }
    // An empty password tells the test to give no login at all.
    QTest::newRow("no login") << QByteArray("Basic") << QString() << false << "HTTP 401 Unauthorized";
}

void TestPageDownloader::loginAnswersTheChallenge()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, password);
    QFETCH(bool, inAddress);
    QFETCH(QString, error);
    LoginPage page(*m_server, "/private", method);
    if (!password.isEmpty() && !inAddress)
        m_downloader->setLogin("user", password);
    EventLog log(*m_downloader);
    QString url = m_server->url("/private");
    // The space in the password has to be encoded to stand in a URL: "pass word" becomes
    // "user:pass%20word@".
    if (inAddress)
        url.replace("://", "://user:" + QUrl::toPercentEncoding(password) + "@");
    m_downloader->setUrl(url);
    QVERIFY(runToCompletion(log));
    const QByteArrayList sent = page.sent();
    // The first request goes without the login: only a server that asks gets it.
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.first(), QByteArray());
    if (error.isEmpty()) {
        QCOMPARE(readAll(m_page), QByteArray("<p>inside@login.org</p>\n"));
        // One request that is answered with the challenge and one that carries the login.
        QCOMPARE(sent.size(), 2);
        QVERIFY2(sent.last().startsWith(method + " "), sent.last().constData());
        return;
    }
    QCOMPARE(log.events.at(log.events.size() - 2), "error " + error);
    QVERIFY(!log.events.contains("mime text/html")); // no page began
    // The password must not appear in any event, error text included. An empty string is contained
    // in every text, so the row without a login looks for the user name instead.
    QVERIFY(!log.events.join('|').contains(password.isEmpty() ? QString("user") : password));
    // A login that was refused is not tried again: the plain request and one answer make 2, and
    // without a login it stays at 1.
    QCOMPARE(sent.size(), password.isEmpty() ? 1 : 2);
}

void TestPageDownloader::loginStaysOnItsHost_data()
{
    QTest::addColumn<QString>("otherAddress");
    QTest::addColumn<bool>("inAddress"); // "user:password@" in the URL, not setLogin()

    QTest::newRow("another host") << "127.0.0.2" << false;
    QTest::newRow("another port of the same host") << "127.0.0.1" << false;
    QTest::newRow("another host, login in the address") << "127.0.0.2" << true;
    QTest::newRow("another port, login in the address") << "127.0.0.1" << true;
    // The same server by another name is another server for a login.
    QTest::newRow("the same server as localhost, login in the address") << "localhost" << true;
}

void TestPageDownloader::loginStaysOnItsHost()
{
    // A redirect to another server that asks for a login: the login was
    // given for the first one only, so the other one never gets it.
    QFETCH(QString, otherAddress);
    QFETCH(bool, inAddress);
    const bool byName = otherAddress == "localhost";
    TestHttpServer other(byName ? "127.0.0.2" : otherAddress.toStdString());
    TestHttpServer &server = byName ? *m_server : other;
    LoginPage page(server, "/elsewhere", "Basic");
    std::string target = server.url("/elsewhere").toStdString();
    if (byName)
        target.replace(target.find("127.0.0.1"), 9, "localhost");
    m_server->route("/away", [target](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(302, "moved", "text/html", "Location: " + target + "\r\n"));
    });
    const auto withLogin
            = [inAddress](QString url) { return inAddress ? url.replace("://", "://user:pass%20word@") : url; };
    if (!inAddress)
        m_downloader->setLogin("user", "pass word");
    EventLog log(*m_downloader);
    m_downloader->setUrl(withLogin(m_server->url("/away")));
    QVERIFY(runToCompletion(log));
    QCOMPARE(log.events.at(log.events.size() - 2), QString("error HTTP 401 Unauthorized"));
    QCOMPARE(page.sent(), QByteArrayList{QByteArray()});

    // Back on its own host, it is given again.
    LoginPage home(*m_server, "/private", "Basic");
    EventLog again(*m_downloader);
    m_downloader->setUrl(withLogin(m_server->url("/private")));
    QVERIFY(runToCompletion(again));
    QCOMPARE(readAll(m_page), QByteArray("<p>inside@login.org</p>\n"));
    QCOMPARE(home.sent().size(), 2);
}

void TestPageDownloader::droppedInItsOwnSignal()
{
    // Its owner may let a downloader go as soon as it has finished, the
    // last one of the thread too; nothing of it is used after that.
    bool done = false;
    // Destroys the downloader while its own finished signal is still being delivered, so control
    // returns into code whose object is gone.
    connect(m_downloader.get(), &PageDownloader::finished, this, [this, &done] {
        done = true;
        m_downloader.reset();
    });
    m_downloader->setUrl(m_server->url("/page"));
    QVERIFY(m_downloader->start());
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY(!m_downloader);

    // A new downloader on the same thread must work after the last one has gone, in case they
    // share anything that was torn down with it.
    m_downloader = std::make_unique<PageDownloader>();
    m_downloader->setPageFilePath(m_page);
    m_downloader->setUrl(m_server->url("/page"));
    EventLog log(*m_downloader);
    QVERIFY(runToCompletion(log));
    QCOMPARE(readAll(m_page), QByteArray::fromStdString(kBody));
}

// Runs with an event loop but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestPageDownloader)
#include "tst_pagedownloader.moc"
