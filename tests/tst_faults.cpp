// What the web and the user's files can throw at a harvest, each with nothing lost.
#include "network/pagedownloader.h"
#include "pages/pagescanner.h"
#include "run/runcontroller.h"
#include "run/runstate.h"
#include "export/exports.h"
#include "support/scriptedtoolkit.h"
#include "support/testhttpserver.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStorageInfo>
#include "support/testfiles.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <sys/resource.h>

using namespace gleanwell;

namespace {

// The kernel reports the highest resident size the process has reached so far, in kilobytes on
// Linux. It never falls, so the difference between two calls shows how far the peak rose in
// between.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Limits the size of files this process writes: a write past it fails as on
// a full disk.
class FileSizeLimit
{
public:
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, and the code under test can report it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each data row of one, so
// the members below are fresh every time. A slot named with _data fills the table for the slot of
// the same name without it.
class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void downloadFailures_data();
    void downloadFailures();
    void invalidCertificate();
    void pageFileCannotBeWritten();
    void hugeBodyKeepsMemoryFlat();
    void listFiles_data();
    void listFiles();
    void exportToFullDisk_data();
    void exportToFullDisk();
    void downloadLimits_data();
    void downloadLimits();
    void failedPagesCarryTheirReason();
    void fullDiskHarmsNoHarvest();
    void errorAnswersRaiseNoWarnings();
    void cancelInTheMiddleOfALongScan();
    void endlessHeaderHarmsNoOtherPage();
    void redirectChains_data();
    void redirectChains();
    void largeCompressedPage();

private:
    // What one download reported, in order. A failed one leaves two events, "error <reason>" and
    // then "complete 0"; a successful one leaves only "complete <bytes>". When finished is false,
    // no end was signalled in time and the other fields may be empty.
    struct Outcome
    {
        QStringList events;
        DownloadResult result;
        bool finished = false;
    };
    Outcome download(const QString &url);
    // A run of the window's kind whose downloaders have the limits of m_downloader.
    std::unique_ptr<RunController> makeDriver(RunState &state);
    // Starts a run and waits for its end; false when it did not end.
    static bool runToEnd(RunController &driver, const std::function<void()> &start);

    // The server, folder, toolkit and downloader are replaced in init(). Drivers made by
    // makeDriver() refer to the toolkit and the downloader, so they must not outlive the test
    // function.
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    std::unique_ptr<PageDownloader> m_downloader;
    // Where m_downloader saves its page. init() sets the path but creates no file, so a test that
    // needs an older page writes one itself.
    QString m_page;
};

void TestFaults::init()
{
    m_server = std::make_unique<TestHttpServer>();
    m_server->route("/cut", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<p>a@b.org and more");
        // and the connection closes here, far short of its length
    });
    // The address is worked out here and copied into the handler, which then answers each request
    // with a redirect to itself.
    const std::string loop = m_server->url("/loop").toStdString();
    m_server->route("/loop", [loop](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(302, "", "text/html", "Location: " + loop + "\r\n"));
    });
    m_server->route("/page", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, std::string(200000, 'x') + " a@b.org x\n"));
    });
    m_dir = std::make_unique<QTemporaryDir>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
    m_downloader = std::make_unique<PageDownloader>();
    m_page = m_dir->filePath("down.txt");
    m_downloader->setPageFilePath(m_page);
}

// The downloader goes first, while the server it may still be connected to exists. The folder and
// the toolkit stay until the next init() replaces them.
void TestFaults::cleanup()
{
    m_downloader.reset();
    m_server.reset();
}

std::unique_ptr<RunController> TestFaults::makeDriver(RunState &state)
{
    // The factory reads the limits from m_downloader each time it is called, not once when the
    // driver is made. Tests therefore set the limits on m_downloader, and it has to stay alive as
    // long as the driver can ask for another downloader.
    auto driver = std::make_unique<RunController>(state, *m_toolkit, [this] {
        auto downloader = std::make_unique<PageDownloader>();
        downloader->setStallTimeout(m_downloader->stallTimeout());
        downloader->setMaxTime(m_downloader->maxTime());
        downloader->setMaxSize(m_downloader->maxSize());
        return downloader;
    });
    return driver;
}

// The spy is set up before start(), and isRunning() is asked before waiting, so a run that ended
// inside start() or never began counts as ended and does not cost the full 120 seconds.
bool TestFaults::runToEnd(RunController &driver, const std::function<void()> &start)
{
    QSignalSpy done(&driver, &RunController::finished);
    start();
    return !driver.isRunning() || done.wait(120000);
}

TestFaults::Outcome TestFaults::download(const QString &url)
{
    Outcome o;
    // The guard bounds the life of the connection: it is destroyed at the end of this call, so a
    // later download on the same downloader cannot write into this call's outcome.
    QObject guard;
    connect(m_downloader.get(), &PageDownloader::finished, &guard, [&o](const DownloadResult &r) {
        // The error is put in front of the completion, both from the one finished signal. This
        // gives the fixed order that the tests compare.
        if (!r.saved())
            o.events << "error " + r.errorText;
        o.events << QString("complete %1").arg(r.bytes);
        o.result = r;
    });
    QSignalSpy done(m_downloader.get(), &PageDownloader::finished);
    m_downloader->setUrl(url);
    // When start() returns false there is nothing to wait for, so the download counts as finished
    // only if the signal has already come. Otherwise the event loop runs for up to 60 seconds.
    if (!m_downloader->start())
        o.finished = !done.isEmpty();
    else
        o.finished = done.wait(60000);
    return o;
}

// An entry that begins with a slash is a path on the test server, and downloadFailures() completes
// it; anything else is used as a full address.
void TestFaults::downloadFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");
    QTest::newRow("closed in the middle of the body") << "/cut"
                                                      << "error ";
    QTest::newRow("redirect loop") << "/loop"
                                   << "error ";
    // The top-level name "invalid" is reserved and never resolves, so this row does not depend on
    // the network around the test.
    QTest::newRow("host that does not exist") << "http://no-such-host.invalid/"
                                              << "error ";
}

void TestFaults::downloadFailures()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    QVERIFY(writeFile(m_page, "the previous page"));
    const Outcome o = download(url.startsWith('/') ? m_server->url(url.toStdString()) : url);
    QVERIFY(o.finished);
    QCOMPARE(o.events.size(), 2);
    // The text must be longer than the bare "error " prefix, so a failure with no reason given
    // does not pass.
    QVERIFY2(o.events.at(0).startsWith(error) && o.events.at(0).size() > error.size(), qPrintable(o.events.join('|')));
    QCOMPARE(o.events.at(1), QString("complete 0"));
    QCOMPARE(readAll(m_page), QByteArray("the previous page"));
    // Hidden files are listed too, so a temporary file left beside the page would show up here.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"down.txt"});
}

void TestFaults::invalidCertificate()
{
    if (QStandardPaths::findExecutable("openssl").isEmpty())
        QSKIP("openssl is needed to make a certificate");
    const QString key = m_dir->filePath("key.pem"), cert = m_dir->filePath("cert.pem");
    QProcess openssl;
    // The certificate is self-signed, so no authority the client knows vouches for it. The -nodes
    // option leaves the key without a passphrase, which lets QSslKey read it below.
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
                   "/CN=127.0.0.1"});
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate::fromPath(cert).value(0));
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(config);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // This server lives on the test's own thread and works only while download() runs the event
    // loop. It would answer with a good page, so a failure has to come from the client refusing
    // the certificate.
    connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&server] {
        QTcpSocket *s = server.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            s->write(TestHttpServer::response(200, "a@b.org x\n").c_str());
            s->disconnectFromHost();
        });
    });
    const Outcome o = download(QString("https://127.0.0.1:%1/").arg(server.serverPort()));
    QVERIFY(o.finished);
    QCOMPARE(o.events.size(), 2);
    QVERIFY2(o.events.at(0).startsWith("error certificate: "), qPrintable(o.events.join('|')));
    QCOMPARE(o.events.at(1), QString("complete 0"));
    // No page existed before, so a refused connection must not leave even an empty one.
    QVERIFY(!QFile::exists(m_page));
}

// Two ways for the save to fail: a folder that does not exist, and a file that can be opened but
// not filled. Both must name the path in the error and end with zero bytes.
void TestFaults::pageFileCannotBeWritten()
{
    m_downloader->setPageFilePath(m_dir->filePath("no/such/folder/down.txt"));
    Outcome o = download(m_server->url("/page"));
    QVERIFY(o.finished);
    QVERIFY2(o.events.at(0).startsWith("error Could not save " + m_dir->filePath("no/such/folder/down.txt") + " ("),
             qPrintable(o.events.join('|')));
    QCOMPARE(o.events.last(), QString("complete 0"));

    // A disk that fills up half way: the old page stays as it was.
    m_downloader->setPageFilePath(m_page);
    QVERIFY(writeFile(m_page, "the previous page"));
    {
        // The page of 200011 bytes passes the limit of 65536 part of the way through. The block
        // ends before the checks, so the limit is lifted again by then.
        FileSizeLimit limit(64 * 1024);
        o = download(m_server->url("/page"));
    }
    QVERIFY(o.finished);
    QVERIFY2(o.events.at(0).startsWith("error Could not save " + m_page + " ("), qPrintable(o.events.join('|')));
    QCOMPARE(readAll(m_page), QByteArray("the previous page"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"down.txt"});
}

void TestFaults::hugeBodyKeepsMemoryFlat()
{
    // 2 GB by default; GLEANWELL_HUGE_BODY_MB makes it smaller for a quick run.
    qint64 megabytes = qEnvironmentVariableIntValue("GLEANWELL_HUGE_BODY_MB") > 0
            ? qEnvironmentVariableIntValue("GLEANWELL_HUGE_BODY_MB")
            : 2048;
    // The page lands on disk: take no more than half of the free space.
    const qint64 freeMegabytes = QStorageInfo(m_dir->path()).bytesAvailable() >> 20;
    // With 3000 MB free, for example, the default of 2048 MB is cut to 1500. Below 64 MB the test
    // is skipped: a page that small could sit in memory whole and still keep under the 64 MB
    // growth allowed at the end.
    megabytes = qMin(megabytes, freeMegabytes / 2);
    if (megabytes < 64)
        QSKIP("not enough free disk space for a huge page");
    const qint64 total = megabytes << 20;
    m_server->route("/huge", [total](const std::string &, TestHttpServer::Connection &c) {
        // One address to a megabyte: the rows stay few, the page is huge.
        std::string block = "<p>mail a@b.org now</p>\n";
        while (block.size() < (1 << 20))
            block += "<p>Nothing to see in this paragraph of the page, only words.</p>\n";
        // The filler overshoots a little, so the block is cut to exactly 1 MB. The total is a
        // whole number of megabytes, and the loop below therefore sends precisely the
        // Content-Length it announced.
        block.resize(1 << 20);
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
        // A failed send means the client has gone, and the handler stops instead of producing the
        // rest.
        for (qint64 sent = 0; sent < total; sent += qint64(block.size()))
            if (!c.send(block))
                return;
    });
    const long before = peakRssKb();
    // The limit equals the page's length, so this also checks that a page of exactly the largest
    // size is accepted. The "/declared" row of downloadLimits() covers one byte more.
    m_downloader->setMaxSize(total);
    const Outcome o = download(m_server->url("/huge"));
    QVERIFY(o.finished);
    QCOMPARE(o.events, QStringList{QString("complete %1").arg(total)});
    QCOMPARE(QFileInfo(m_page).size(), total);

    // The scan runs before the peak is read again, so the growth measured covers both the download
    // and the scan of the saved page.
    RunState state;
    RunController::addPage(state, "http://huge/", PageScanner::scan(m_page));
    QVERIFY(state.addressRows().count() > 0);
    const long grown = peakRssKb() - before;
    // Each block repeats the same address, so the count also shows that repeated addresses each
    // keep their own row.
    QCOMPARE(state.addressRows().count(), megabytes);
#if defined(__SANITIZE_ADDRESS__)
    Q_UNUSED(grown) // AddressSanitizer holds freed memory back on purpose: no figure to check
#else
    QVERIFY2(grown < 64 * 1024, qPrintable(QString("memory grew by %1 KB").arg(grown)));
#endif
}

void TestFaults::listFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("unreadable") << "unreadable";
    QTest::newRow("binary") << "binary";
    QTest::newRow("a 10 MB line") << "longline";
}

void TestFaults::listFiles()
{
    QFETCH(QString, kind);
    RunState state;
    const auto driver = makeDriver(state);
    // This row tells the two outcomes apart. If the list cannot be read it must still be there;
    // after a run the rows must match the failed entries one to one, which they could not if it
    // had stayed.
    state.resultRows().appendRow("kept");
    QString path = m_dir->filePath("list.txt");
    if (kind == "folder") {
        path = m_dir->path();
    } else if (kind == "unreadable") {
        path = "/proc/self/mem"; // opens, but reading it fails
    } else if (kind == "binary") {
        QByteArray bytes;
        // Since 7919 is odd, 256 steps in a row give each byte value once: i = 0 gives 13, i = 1
        // gives 252. The 600 bytes thus hold every value at least twice, zero bytes and line ends
        // among them.
        for (int i = 0; i < 600; ++i)
            bytes += char((i * 7919 + 13) % 256);
        QVERIFY(writeFile(path, bytes));
    } else {
        // Ten megabytes without a break are a single entry, which is why exactly one failed
        // address is expected at the end.
        QVERIFY(writeFile(path, QByteArray(10 << 20, 'a') + "\n"));
    }
    m_toolkit->openAnswers << path;
    // runToEnd() also returns true when no run was started, so the folder and unreadable kinds
    // pass here and are told apart by the message below.
    QVERIFY(runToEnd(*driver, [&] { driver->loadUrlList(); }));
    if (kind == "folder" || kind == "unreadable") {
        QCOMPARE(m_toolkit->messages.size(), 1);
        QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open " + path + " ("));
        QCOMPARE(state.resultRows().count(), 1); // nothing changed
        return;
    }
    // Every entry was tried and reported; the run came to its end.
    QVERIFY(!state.running());
    QVERIFY(state.failedUrls().rowCount() > 0);
    QCOMPARE(state.resultRows().count(), state.failedUrls().rowCount());
    if (kind == "longline")
        QCOMPARE(state.failedUrls().rowCount(), 1);
}

void TestFaults::exportToFullDisk_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text") << "out.txt";
    QTest::newRow("xls") << "out.xls";
    QTest::newRow("xlsx") << "out.xlsx";
}

void TestFaults::exportToFullDisk()
{
    QFETCH(QString, name);
    RunState state;
    QVector<ResultRow> rows;
    // The addresses alone come to more than 400000 characters, against a file limit of 32768
    // bytes, and they are numbered so that no two are equal.
    for (int i = 0; i < 20000; ++i)
        rows << ResultRow::full(QString("someone%1@example.org").arg(i), QString("http://example.org/%1").arg(i),
                                "Succeeded");
    state.addressRows().setRows(rows);
    const QString path = m_dir->filePath(name);
    QVERIFY(writeFile(path, "the old file"));
    m_toolkit->saveAnswers << path;
    {
        // The limit starts after the old file is written and ends with this block, so it covers
        // the export and nothing else.
        FileSizeLimit limit(32 * 1024);
        Exports exports(state, *m_toolkit);
        // The text row goes through saveTextFile(); both Excel names go through saveExcel(), with
        // only the file's extension to tell them apart.
        if (name.endsWith(".txt"))
            exports.saveTextFile();
        else
            exports.saveExcel();
    }
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY2(m_toolkit->messages.at(0).startsWith("Could not save " + path + " ("),
             qPrintable(m_toolkit->messages.at(0)));
    QCOMPARE(readAll(path), QByteArray("the old file"));
    // The old file must be the only one in the folder: a half-written export beside it would fail
    // this.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

// maxSize is in megabytes here and is shifted to bytes in the test. The two size rows allow 600000
// ms, longer than download() waits, so the time limit cannot be what ends them.
void TestFaults::downloadLimits_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("maxTimeMs");
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<QString>("error");
    QTest::newRow("a byte now and then, for ever") << "/drip" << 500 << qint64(1) << "error took longer than 0.5 s";
    QTest::newRow("an endless body") << "/endless" << 600000 << qint64(1) << "error larger than 1 MB";
    QTest::newRow("a length over the limit") << "/declared" << 600000 << qint64(1) << "error larger than 1 MB";
}

void TestFaults::downloadLimits()
{
    QFETCH(QString, path);
    QFETCH(int, maxTimeMs);
    QFETCH(qint64, maxSize);
    QFETCH(QString, error);
    // The server's handler adds to this while the test reads it at the end, hence the atomic.
    std::atomic<qint64> sent{0};
    m_server->route("/drip", [](const std::string &, TestHttpServer::Connection &c) {
        // Each byte comes well inside the stall limit.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // 2000 bytes at 20 ms each last about 40 seconds, far beyond the 500 ms allowed. As data
        // keeps coming, only the limit on the whole time can end it.
        for (int i = 0; i < 2000 && c.send("x"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // No length is announced, so the downloader can notice the size only by counting what arrives.
    // The bound of 1 GB keeps the handler from sending for ever if the limit does not work.
    m_server->route("/endless", [&sent](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
        const std::string block(64 * 1024, 'x');
        while (sent < (qint64(1) << 30) && c.send(block))
            sent += qint64(block.size());
    });
    m_server->route("/declared", [](const std::string &, TestHttpServer::Connection &c) {
        // 1048577 is 1 MB plus one byte. The body never follows and the connection is held open,
        // so the error has to come from the announced length alone.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n");
        c.waitForRelease();
    });
    m_downloader->setMaxTime(maxTimeMs);
    m_downloader->setMaxSize(maxSize << 20);
    QCOMPARE(m_downloader->stallTimeout(), PageDownloader::kDefaultStallTimeoutMs);
    const Outcome o = download(m_server->url(path.toStdString()));
    // Lets a handler that is held in waitForRelease() return, now that the download is over.
    m_server->release();
    QVERIFY(o.finished);
    QCOMPARE(o.events, (QStringList{error, "complete 0"}));
    QCOMPARE(o.result.status, DownloadResult::Status::OverLimit);
    // Nothing of it is left on disk, and the endless body stopped early.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    // The server may have sent more than the 1 MB limit, because data also sits in socket buffers
    // on the way. 64 MB leaves room for that and is still far from the 1 GB the handler would
    // send.
    QVERIFY2(sent < (qint64(64) << 20), qPrintable(QString::number(sent)));
}

void TestFaults::failedPagesCarryTheirReason()
{
    m_server->route("/missing", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(404, "gone", "text/html"));
    });
    m_server->route("/empty", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, ""));
    });
    m_server->route("/quiet", [](const std::string &, TestHttpServer::Connection &c) {
        // Three of the 100 promised bytes, then silence on an open connection: this runs into the
        // stall limit, not into a connection closed early.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        c.waitForRelease();
    });
    // Set before the run, because the driver's downloaders take their limits from m_downloader.
    // 300 ms is the "0.3 s" in the reason checked below.
    m_downloader->setStallTimeout(300);
    RunState state;
    const auto driver = makeDriver(state);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list,
                      (m_server->url("/missing") + "\n" + m_server->url("/page") + "\n" + m_server->url("/empty") + "\n"
                       + m_server->url("/quiet") + "\n" + "nohost:99999/\n")
                              .toUtf8()));
    // The inner QVERIFY returns only from the lambda. A failure there marks the test as failed,
    // but the code after this line still runs.
    QVERIFY(runToEnd(*driver, [&] { QVERIFY(driver->runUrlListFile(list)); }));
    m_server->release();
    const FailedUrlModel &failed = state.failedUrls();
    QStringList urls, reasons;
    // The model's ordinary text is the address and its tooltip is the reason. The addresses are
    // expected in the order of the list, with the good page left out.
    for (int i = 0; i < failed.rowCount(); ++i) {
        urls << failed.index(i).data().toString();
        reasons << failed.index(i).data(Qt::ToolTipRole).toString();
    }
    QCOMPARE(urls,
             (QStringList{m_server->url("/missing"), m_server->url("/empty"), m_server->url("/quiet"),
                          "http://nohost:99999/"}));
    QCOMPARE(reasons.at(0), QString("HTTP 404 Not Found"));
    QCOMPARE(reasons.at(1), QString("Zero bytes retrieved"));
    QCOMPARE(reasons.at(2), QString("no data for 0.3 s"));
    QVERIFY2(reasons.at(3).startsWith("Invalid URL: "), qPrintable(reasons.at(3)));
    // The rows keep their fixed texts.
    QCOMPARE(state.resultRows().count(), 5);
    QCOMPARE(state.resultRows().rows().at(0).address, QString("No Email Address Found"));
}

void TestFaults::fullDiskHarmsNoHarvest()
{
    // The disk is full past 64 KB: a harvest writes no page anywhere, so
    // every page comes in whole.
    m_server->route("/small", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>first@a.org</p>\n"));
    });
    RunState state;
    const auto driver = makeDriver(state);
    QSignalSpy failed(driver.get(), &RunController::runFailed);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list,
                      (m_server->url("/small") + "\n" + m_server->url("/page") + "\n" + m_server->url("/small") + "\n")
                              .toUtf8()));
    {
        // The list file is already written at this point. "/page" is three times the limit, so
        // saving it to disk during the run would fail and show up in runFailed or the failed
        // addresses.
        FileSizeLimit limit(64 * 1024);
        QVERIFY(runToEnd(*driver, [&] { QVERIFY(driver->runUrlListFile(list)); }));
    }
    QCOMPARE(failed.size(), 0);
    QCOMPARE(driver->runError(), QString());
    QCOMPARE(state.resultRows().count(), 3);
    QCOMPARE(state.resultRows().rows().first().address, QString("first@a.org"));
    QCOMPARE(state.resultRows().rows().last().address, QString("first@a.org"));
    QCOMPARE(state.failedUrls().rowCount(), 0);
    // The same address stands in the list twice and must be fetched twice, not merged into one.
    QCOMPARE(m_server->hits("/small"), 2);
    QVERIFY(!state.running());
}

namespace {
// Kept outside the class because a Qt message handler is a plain function and can carry no state
// of its own.
QStringList g_warnings;
// The type is ignored, so every message Qt passes on is kept, debug output as well as warnings.
void recordWarning(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_warnings << message;
}
} // namespace

void TestFaults::errorAnswersRaiseNoWarnings()
{
    // Error answers of every kind, one after another on kept-alive
    // connections, each dropped at a different point of its reply.
    m_server->route("/missing", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(404, "not found here", "text/html"));
    });
    m_server->route("/bare", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 404 Gone\r\nContent-Length: 0\r\n\r\n");
    });
    m_server->route("/login", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(401, "who are you", "text/html", "WWW-Authenticate: Basic realm=\"x\"\r\n"));
    });
    m_server->route("/endless", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\n\r\n");
        const std::string block(64 * 1024, 'x');
        // 1000 blocks of 64 KB are 62.5 MB, well past the 1 MB limit set below, so the client is
        // expected to drop this reply in the middle of its body.
        for (int i = 0; i < 1000 && c.send(block); ++i) { }
    });
    m_downloader->setMaxSize(1 << 20);
    RunState state;
    const auto driver = makeDriver(state);
    QByteArray list;
    // Going round three times makes each kind of answer follow the others, so a connection left in
    // a bad state by one can be met by the next. Of the 15 pages, the three "/page" fetches
    // succeed, which leaves the 12 failures counted below.
    for (int round = 0; round < 3; ++round) {
        for (const char *path : {"/missing", "/bare", "/login", "/endless", "/page"})
            list += m_server->url(path).toUtf8() + "\n";
    }
    QVERIFY(writeFile(m_dir->filePath("list.txt"), list));
    g_warnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(recordWarning);
    QVERIFY(runToEnd(*driver, [&] { driver->runUrlListFile(m_dir->filePath("list.txt")); }));
    // Replies let go of are deleted once control is back in the event loop.
    QCoreApplication::processEvents();
    // processEvents() alone may leave deferred deletions waiting. Sending them here makes the
    // replies go while the recorder is still installed, so a warning raised by their destruction
    // is caught too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qInstallMessageHandler(old);
    QCOMPARE(state.failedUrls().rowCount(), 12);
    QCOMPARE(g_warnings, QStringList{});
}

void TestFaults::cancelInTheMiddleOfALongScan()
{
    // A page of one endless word: Cancel must not wait for its end. The
    // scan lets events through now and then; the first time, it is cancelled.
    QByteArray page(64 << 20, 'x');
    // The address stands before the long word, so it is read before the scan is stopped and must
    // be in the results.
    page.prepend("<p>first@a.org ");
    QVERIFY(writeFile(m_page, page));
    RunState state;
    int asked = 0;
    // The first question comes before the scan; the second, inside it, stops it.
    const PageScan scanned = PageScanner::scan(m_page, true, QString(), [&asked] { return ++asked == 2; });
    RunController::addPage(state, "http://long/", scanned);
    // Stopped: the page is not done and not failed; its words before the stop stay.
    QVERIFY(scanned.stopped);
    QCOMPARE(state.failedUrls().rowCount(), 0);
    QCOMPARE(state.resultRows().count(), 1);
    QCOMPARE(state.resultRows().rows().at(0).address, QString("first@a.org"));
    QCOMPARE(asked, 2);
}

void TestFaults::endlessHeaderHarmsNoOtherPage()
{
    // A header that never ends: the page fails on the header's own limit
    // and the next page is fetched as usual.
    m_server->route("/flood", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\n");
        // Each line is 111 bytes, so one send carries 111000. The third send takes the header past
        // 256 KB, which is 262144 bytes.
        const std::string lines = [] {
            std::string s;
            for (int i = 0; i < 1000; ++i)
                s += "X-Flood: " + std::string(100, 'a') + "\r\n";
            return s;
        }();
        for (qint64 sent = 0; sent < (qint64(8) << 30) && c.send(lines);)
            sent += qint64(lines.size());
    });
    // The time limit is short, yet the error expected is the one about the header: its size has to
    // be noticed well before half a second is over.
    m_downloader->setMaxTime(500);
    Outcome o = download(m_server->url("/flood"));
    QVERIFY(o.finished);
    QCOMPARE(o.events, (QStringList{"error header larger than 256 KB", "complete 0"}));
    QCOMPARE(o.result.status, DownloadResult::Status::OverLimit);
    // The same downloader is used again, so this also checks that the failed page left nothing
    // behind in it. The longer time keeps the second download clear of the limit set above.
    m_downloader->setMaxTime(30000);
    o = download(m_server->url("/page"));
    QVERIFY(o.finished);
    QCOMPARE(o.events.size(), 1);
    QVERIFY2(o.events.at(0).startsWith("complete "), qPrintable(o.events.join('|')));
}

void TestFaults::redirectChains_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("keepAlive");
    QTest::newRow("one") << 1 << false;
    QTest::newRow("two") << 2 << false;
    QTest::newRow("five") << 5 << false;
    QTest::newRow("five, connections not announced as closed") << 5 << true;
}

void TestFaults::redirectChains()
{
    QFETCH(int, hops);
    QFETCH(bool, keepAlive);
    for (int i = 1; i <= hops; ++i) {
        const std::string next = i == 1 ? "/page" : "/hop" + std::to_string(i - 1);
        m_server->route("/hop" + std::to_string(i),
                        [next, keepAlive](const std::string &, TestHttpServer::Connection &c) {
                            c.send(std::string("HTTP/1.1 302 Found\r\nLocation: ") + next + "\r\nContent-Length: 0\r\n"
                                   + (keepAlive ? "" : "Connection: close\r\n") + "\r\n");
                        });
    }
    const Outcome o = download(m_server->url("/hop" + std::to_string(hops)));
    QVERIFY(o.finished);
    QCOMPARE(o.events, QStringList{QString("complete %1").arg(200000 + 11)});
    for (int i = 1; i <= hops; ++i)
        QCOMPARE(m_server->hits("/hop" + std::to_string(i)), 1);
    QCOMPARE(m_server->hits("/page"), 1);
}

void TestFaults::largeCompressedPage()
{
    // 20 MB of page in 20 KB of gzip: an ordinary page, well under the limit.
    QByteArray page;
    while (page.size() < (20 << 20))
        page += "<p>Nothing but words on this line of the page.</p>\n";
    page += "<p>last@a.org here</p>\n";
    QProcess gzip;
    gzip.start("gzip", {"-c"});
    QVERIFY(gzip.waitForStarted());
    gzip.write(page);
    // gzip writes the end of its output only after its input is closed; without this,
    // waitForFinished() would run into its timeout.
    gzip.closeWriteChannel();
    QVERIFY(gzip.waitForFinished());
    const std::string body = gzip.readAllStandardOutput().toStdString();
    m_server->route("/gzip", [body](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, body, "text/html", "Content-Encoding: gzip\r\n"));
    });
    const Outcome o = download(m_server->url("/gzip"));
    QVERIFY(o.finished);
    // The byte count and the saved file are both measured after unpacking, so they match the page
    // and not the small body that was sent.
    QCOMPARE(o.events, QStringList{QString("complete %1").arg(page.size())});
    QCOMPARE(QFileInfo(m_page).size(), page.size());
}

// The main function made here has an event loop but no GUI, so the tests run without a display.
// The include after it brings in the moc code, needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
