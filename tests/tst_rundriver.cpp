#include "download/pagedownloader.h"
#include "engine/rundriver.h"
#include "engine/runstate.h"
#include "support/scriptedtoolkit.h"
#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include "support/testfiles.h"

#include <QtTest>

using namespace gleanwell;

namespace { } // namespace

class TestRunDriver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void queueEntry_data();
    void queueEntry();
    void typedAddress_data();
    void typedAddress();
    void progressNumber_data();
    void progressNumber();
    void progressDisplay_data();
    void progressDisplay();
    void threeLineList();
    void cancelMidRun();
    void emptyListFile();
    void secondRunReplacesFirst();
    void cancelledDialogOrUnreadableFileChangesNothing();
    void pageFileThatCannotBeRemoved();
    void singleAddress();
    void pageFileLocation();

private:
    QString listFile(const QByteArray &content);

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    std::unique_ptr<RunState> m_state;
    std::unique_ptr<PageDownloader> m_downloader;
    std::unique_ptr<RunDriver> m_driver;
};

void TestRunDriver::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale::c());
}

void TestRunDriver::init()
{
    m_server = std::make_unique<TestHttpServer>();
    m_server->route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org and two@a.org here</p>\n"));
    });
    m_server->route("/b", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>Mail <a href=\"mailto:b@b.org\">us</a></p>\n"));
    });
    m_server->route("/none", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>no address</p>\n"));
    });
    m_server->route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    m_dir = std::make_unique<QTemporaryDir>();
    m_network = std::make_unique<QNetworkAccessManager>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
    m_state = std::make_unique<RunState>();
    m_downloader = std::make_unique<PageDownloader>(*m_network);
    m_driver = std::make_unique<RunDriver>(*m_state, *m_downloader, *m_toolkit, m_dir->filePath("down.txt"));
}

void TestRunDriver::cleanup()
{
    m_driver.reset();
    m_downloader.reset();
    m_server.reset();
}

QString TestRunDriver::listFile(const QByteArray &content)
{
    static int n = 0;
    const QString path = m_dir->filePath(QString("list%1.txt").arg(++n));
    writeFile(path, content);
    return path;
}

void TestRunDriver::queueEntry_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("entry");
    QTest::newRow("host name") << "example.org"
                               << "http://example.org";
    QTest::newRow("spaces around") << "  http://example.org/x  "
                                   << "http://example.org/x";
    QTest::newRow("inner space kept") << "http://example.org/a b"
                                      << "http://example.org/a b";
    QTest::newRow("empty line") << ""
                                << "http://";
    QTest::newRow("spaces only") << "   "
                                 << "http://";
    QTest::newRow("tab stays") << "\texample.org"
                               << "http://\texample.org";
    QTest::newRow("secure address as it is") << "https://example.org"
                                             << "https://example.org";
    QTest::newRow("scheme in capitals") << "HTTP://Example.org"
                                        << "HTTP://Example.org";
    QTest::newRow("secure in mixed case") << "HttpS://example.org"
                                          << "HttpS://example.org";
    QTest::newRow("other scheme gets prefix") << "ftp://example.org"
                                              << "http://ftp://example.org";
}

void TestRunDriver::queueEntry()
{
    QFETCH(QString, line);
    QFETCH(QString, entry);
    QCOMPARE(RunDriver::queueEntry(line), entry);
}

void TestRunDriver::typedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");
    QTest::newRow("bare") << "example.org"
                          << "http://example.org";
    QTest::newRow("already http") << "http://example.org"
                                  << "http://example.org";
    QTest::newRow("secure") << "HTTPS://example.org"
                            << "HTTPS://example.org";
    QTest::newRow("spaces not trimmed") << "  "
                                        << "http://  ";
}

void TestRunDriver::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, url);
    QCOMPARE(RunDriver::typedAddressUrl(typed), url);
}

void TestRunDriver::progressNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals") << 45.678 << "."
                                  << "45.68";
    QTest::newRow("whole") << 50.0 << "."
                           << "50.";
    QTest::newRow("below one") << 0.5 << "."
                               << ".5";
    QTest::newRow("zero") << 0.0 << "."
                          << ".";
    QTest::newRow("tiny") << 0.004 << "."
                          << ".";
    QTest::newRow("leading fraction zero") << 3.05 << "."
                                           << "3.05";
    QTest::newRow("comma") << 1713.75 << ","
                           << "1713,75";
    QTest::newRow("over a hundred") << 250.0 << "."
                                    << "250.";
}

void TestRunDriver::progressNumber()
{
    QFETCH(double, value);
    QFETCH(QString, point);
    QFETCH(QString, text);
    QCOMPARE(RunDriver::formatProgressNumber(value, point), text);
}

void TestRunDriver::progressDisplay_data()
{
    QTest::addColumn<qint64>("read");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("fraction");
    QTest::newRow("a quarter") << qint64(500) << qint64(2000) << "25. % completed." << 0.25;
    QTest::newRow("a third") << qint64(1) << qint64(3) << "33.33 % completed." << 1.0 / 3;
    QTest::newRow("unknown total") << qint64(10) << qint64(0) << "Waiting..." << 0.0;
    QTest::newRow("a tiny part") << qint64(1) << qint64(100000000) << ". % completed." << 1e-8;
    QTest::newRow("large file") << qint64(3000000000) << qint64(6000000000) << "50. % completed." << 0.5;
}

void TestRunDriver::progressDisplay()
{
    QFETCH(qint64, read);
    QFETCH(qint64, total);
    QFETCH(QString, label);
    QFETCH(double, fraction);
    m_driver->onProgress(read, total);
    QCOMPARE(m_state->progressText(), label);
    QCOMPARE(m_state->progressFraction(), fraction);
}

void TestRunDriver::threeLineList()
{
    const QString host = QString("127.0.0.1:%1/a").arg(m_server->port());
    const QByteArray content = host.toUtf8() + "\r\n   " + m_server->url("/b").toUtf8() + "  \r\n\r\n";
    m_toolkit->openAnswers << listFile(content);
    QSignalSpy panel(m_state.get(), &RunState::progressVisibleChanged);
    m_driver->loadUrlList();

    QCOMPARE(m_toolkit->openFilters, QStringList{"Text files (*.txt) | *.txt"});
    QCOMPARE(m_state->urlQueue(), (QStringList{"http://" + host, m_server->url("/b"), "http://"}));
    const QVector<ResultRow> found = {
            ResultRow::full("one@a.org", "http://" + host, "Succeeded"),
            ResultRow::full("two@a.org", "http://" + host, "Succeeded"),
            ResultRow::full("b@b.org", m_server->url("/b"), "Succeeded"),
    };
    QVector<ResultRow> all = found;
    all << ResultRow::full("No Email Address Found", "http://", "Failed");
    QCOMPARE(m_state->resultRows().rows(), all);
    QCOMPARE(m_state->addressRows().rows(), found);
    QCOMPARE(m_state->failedUrls().stringList(), QStringList{"http://"});
    // "http://" cannot even start: told after its page was counted as failed.
    QCOMPARE(m_toolkit->errorBoxes,
             (QList<QPair<QString, QString>>{{"DLC Internal Error: 302", "Error: 302\r\nThe URL has no host name"}}));
    QCOMPARE(panel.size(), 2);
    QVERIFY(!m_state->progressVisible());
    // Each finished page set the progress display back.
    QCOMPARE(m_state->progressFraction(), 0.0);
    QCOMPARE(m_state->progressText(), QString("0% Completed"));
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    QVERIFY(m_state->processingText().startsWith("Processing: http://"));
}

void TestRunDriver::cancelMidRun()
{
    m_toolkit->openAnswers << listFile(m_server->url("/a").toUtf8() + "\n" + m_server->url("/stall").toUtf8() + "\n"
                                       + m_server->url("/b").toUtf8() + "\n");
    connect(m_downloader.get(), &PageDownloader::bodyStarted, this, [this] {
        if (m_downloader->url().endsWith("/stall"))
            QMetaObject::invokeMethod(
                    this, [this] { m_driver->cancel(); }, Qt::QueuedConnection);
    });
    m_driver->loadUrlList();

    QVERIFY(m_state->stopRequested);
    QVERIFY(!m_state->progressVisible());
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    QCOMPARE(m_state->addressRows().count(), 2); // the first page's rows stay
    QCOMPARE(m_state->resultRows().count(), 2); // nothing for the cancelled page
    QCOMPARE(m_server->hits("/b"), 0); // the rest is not visited
    QCOMPARE(m_state->urlQueue().size(), 3);
    QVERIFY(!m_downloader->isDownloading());
}

void TestRunDriver::emptyListFile()
{
    m_state->resultRows().appendRow("old");
    m_state->addressRows().appendRow("old");
    m_state->appendFailedUrl("http://old");
    m_toolkit->openAnswers << listFile(QByteArray());
    QSignalSpy panel(m_state.get(), &RunState::progressVisibleChanged);
    m_driver->loadUrlList();
    QCOMPARE(panel.size(), 2);
    QCOMPARE(panel.at(0).at(0).toBool(), true);
    QCOMPARE(panel.at(1).at(0).toBool(), false);
    QCOMPARE(m_state->resultRows().count(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QCOMPARE(m_state->failedUrls().rowCount(), 0);
}

void TestRunDriver::secondRunReplacesFirst()
{
    m_toolkit->openAnswers << listFile(m_server->url("/a").toUtf8() + "\nhttp://\n")
                           << listFile(m_server->url("/none").toUtf8() + "\n");
    m_driver->loadUrlList();
    QCOMPARE(m_state->addressRows().count(), 2);
    QCOMPARE(m_state->failedUrls().rowCount(), 1);
    m_driver->loadUrlList();
    QCOMPARE(m_state->urlQueue(), QStringList{m_server->url("/none")});
    QCOMPARE(m_state->failedUrls().rowCount(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QCOMPARE(m_state->resultRows().rows(),
             QVector<ResultRow>{ResultRow::full("No Email Address Found", m_server->url("/none"), "Failed")});
}

void TestRunDriver::cancelledDialogOrUnreadableFileChangesNothing()
{
    m_state->urlQueue() << "http://kept";
    m_state->resultRows().appendRow("kept@x.org");
    m_state->addressRows().appendRow("kept@x.org");
    m_driver->loadUrlList(); // the dialog is cancelled
    m_toolkit->openAnswers << m_dir->filePath("no-such-list.txt") << m_dir->path();
    m_driver->loadUrlList();
    m_driver->loadUrlList();
    QCOMPARE(m_toolkit->messages.size(), 2);
    QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open " + m_dir->filePath("no-such-list.txt")));
    QVERIFY(m_toolkit->messages.at(1).startsWith("Could not open " + m_dir->path()));
    QCOMPARE(m_state->urlQueue(), QStringList{"http://kept"});
    QCOMPARE(m_state->resultRows().count(), 1);
    QCOMPARE(m_state->addressRows().count(), 1);
    QCOMPARE(m_server->hits("/a") + m_server->hits("/b"), 0);
}

void TestRunDriver::pageFileThatCannotBeRemoved()
{
    // A folder stands where the page file goes: that is our failure, not the
    // page's. The run stops with a message naming the file, the page is not
    // counted as failed and no stale file is scanned.
    QVERIFY(QDir().mkpath(m_dir->filePath("down.txt/inner")));
    QSignalSpy failed(m_driver.get(), &RunDriver::runFailed);
    m_toolkit->openAnswers << listFile(m_server->url("/a").toUtf8() + "\n" + m_server->url("/b").toUtf8() + "\n");
    m_driver->loadUrlList();
    QCOMPARE(failed.size(), 1);
    const QString message = failed.at(0).at(0).toString();
    QVERIFY2(message.startsWith("Could not save " + m_dir->filePath("down.txt") + " ("), qPrintable(message));
    QCOMPARE(m_driver->runError(), message);
    QVERIFY(!m_state->running());
    QCOMPARE(m_state->resultRows().count(), 0);
    QCOMPARE(m_state->failedUrls().rowCount(), 0);
    QCOMPARE(m_server->hits("/b"), 0);
}

void TestRunDriver::singleAddress()
{
    m_state->stopRequested = true; // left over from a cancelled run
    m_state->resultRows().appendRow("old");
    m_state->addressRows().appendRow("old");
    QSignalSpy done(m_downloader.get(), &PageDownloader::finished);
    m_driver->extractSingle(QString("127.0.0.1:%1/b").arg(m_server->port()));
    QCOMPARE(m_state->resultRows().count(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QVERIFY(done.wait(20000));
    // The page is read once control is back in the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(m_state->resultRows().count(), 1, 20000);
    QCOMPARE(m_state->addressRows().rows(),
             QVector<ResultRow>{
                     ResultRow::full("b@b.org", QString("http://127.0.0.1:%1/b").arg(m_server->port()), "Succeeded")});
    QVERIFY(!m_state->progressVisible());
}

void TestRunDriver::pageFileLocation()
{
    QCOMPARE(RunDriver::pageFilePathFor(m_dir->path()), m_dir->filePath("down.txt"));
    // A program folder that cannot be written (even root cannot write /proc).
    const QString elsewhere = RunDriver::pageFilePathFor("/proc");
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QCOMPARE(elsewhere, QDir(data).filePath("down.txt"));
    QVERIFY(QFileInfo(data).isDir());
}

QTEST_GUILESS_MAIN(TestRunDriver)
#include "tst_rundriver.moc"
