#include "network/pagedownloader.h"
#include "run/harvestsettings.h"
#include "run/runcontroller.h"
#include "run/runstate.h"
#include "lists/urllist.h"
#include "support/scriptedtoolkit.h"
#include "support/testfiles.h"
#include "support/testhttpserver.h"

#include <QtTest>

#include <atomic>

using namespace gleanwell;

namespace { } // namespace

class TestRunController : public QObject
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
    void progressLabel_data();
    void progressLabel();
    void progressMovesThroughTheRun();
    void statusText_data();
    void statusText();
    void settingsReachTheDownloaders();
    void unusableProxyStartsNothing();
    void unsavedResultsAskFirst();
    void threeLineList();
    void cancelMidRun();
    void continuedRunVisitsNoContactPageAgain();
    void emptyListFile();
    void secondRunReplacesFirst();
    void cancelledDialogOrUnreadableFileChangesNothing();
    void rowsPastTheListFailThePage();
    void singleAddress();
    void singleAddressThatCannotStart();
    void twoRunsAtOnce();

private:
    QString listFile(const QByteArray &content);
    // Runs the list (the dialog answered with it) and waits for its end.
    bool runList(const QString &path);

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    std::unique_ptr<RunState> m_state;
    std::unique_ptr<RunController> m_driver;
};

void TestRunController::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale::c());
}

void TestRunController::init()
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
    m_toolkit = std::make_unique<ScriptedToolkit>();
    m_state = std::make_unique<RunState>();
    m_driver = std::make_unique<RunController>(*m_state, *m_toolkit, [] { return std::make_unique<PageDownloader>(); });
}

void TestRunController::cleanup()
{
    m_driver.reset();
    m_server.reset();
}

bool TestRunController::runList(const QString &path)
{
    QSignalSpy done(m_driver.get(), &RunController::finished);
    m_toolkit->openAnswers << path;
    m_driver->loadUrlList();
    return m_driver->isRunning() ? done.wait(30000) : true;
}

QString TestRunController::listFile(const QByteArray &content)
{
    static int n = 0;
    const QString path = m_dir->filePath(QString("list%1.txt").arg(++n));
    writeFile(path, content);
    return path;
}

void TestRunController::queueEntry_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("entry");
    QTest::newRow("host name") << "example.org"
                               << "http://example.org";
    QTest::newRow("spaces around") << "  http://example.org/x  "
                                   << "http://example.org/x";
    QTest::newRow("inner space kept") << "http://example.org/a b"
                                      << "http://example.org/a b";
    QTest::newRow("empty line skipped") << ""
                                        << "";
    QTest::newRow("spaces only skipped") << "   "
                                         << "";
    QTest::newRow("tabs only skipped") << "\t \t"
                                       << "";
    QTest::newRow("comment skipped") << "# the list of 2026"
                                     << "";
    QTest::newRow("indented comment skipped") << "  \t# old: example.org"
                                              << "";
    QTest::newRow("hash inside kept") << "example.org/#top"
                                      << "http://example.org/#top";
    QTest::newRow("tab stays") << "\texample.org"
                               << "http://\texample.org";
    QTest::newRow("relative to a scheme") << "//user:pw@example.org/x"
                                          << "http://user:pw@example.org/x";
    QTest::newRow("secure address as it is") << "https://example.org"
                                             << "https://example.org";
    QTest::newRow("scheme in capitals") << "HTTP://Example.org"
                                        << "HTTP://Example.org";
    QTest::newRow("secure in mixed case") << "HttpS://example.org"
                                          << "HttpS://example.org";
    QTest::newRow("other scheme kept") << "ftp://example.org/file"
                                       << "ftp://example.org/file";
    QTest::newRow("file scheme kept") << "file:///etc/passwd"
                                      << "file:///etc/passwd";
    QTest::newRow("scheme with plus and dot") << "svn+ssh.x://host/"
                                              << "svn+ssh.x://host/";
    QTest::newRow("mailto kept") << "mailto:a@b.org"
                                 << "mailto:a@b.org";
    QTest::newRow("javascript kept") << "JavaScript:alert(1)"
                                     << "JavaScript:alert(1)";
    QTest::newRow("data kept") << "data:text/html,x@y.org"
                               << "data:text/html,x@y.org";
    QTest::newRow("host and port") << "localhost:8080/x"
                                   << "http://localhost:8080/x";
    QTest::newRow("name and port") << "example.org:81/"
                                   << "http://example.org:81/";
    QTest::newRow("digit first is no scheme") << "1ftp://x"
                                              << "http://1ftp://x";
}

void TestRunController::queueEntry()
{
    QFETCH(QString, line);
    QFETCH(QString, entry);
    QCOMPARE(urllist::queueEntry(line), entry);
}

void TestRunController::typedAddress_data()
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
    QTest::newRow("other scheme kept") << "ftp://example.org"
                                       << "ftp://example.org";
}

void TestRunController::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, url);
    QCOMPARE(urllist::typedAddressUrl(typed), url);
}

void TestRunController::progressNumber_data()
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

void TestRunController::progressNumber()
{
    QFETCH(double, value);
    QFETCH(QString, point);
    QFETCH(QString, text);
    QCOMPARE(RunController::formatProgressNumber(value, point), text);
}

void TestRunController::progressLabel_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("label");
    QTest::newRow("a quarter") << 0.25 << "25. % completed.";
    QTest::newRow("a third") << 1.0 / 3 << "33.33 % completed.";
    QTest::newRow("a tiny part") << 1e-8 << ". % completed.";
    QTest::newRow("all") << 1.0 << "100. % completed.";
}

void TestRunController::progressLabel()
{
    QFETCH(double, fraction);
    QFETCH(QString, label);
    QCOMPARE(RunController::progressLabel(fraction), label);
}

void TestRunController::progressMovesThroughTheRun()
{
    // Eight pages, two at a time, one of them sent in pieces: the bar counts
    // the run, not the page, so it only moves forward, through the pieces of
    // the long page too, and ends full.
    m_server->route("/long", [](const std::string &, TestHttpServer::Connection &c) {
        const std::string piece(64 * 1024, 'x');
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(8 * piece.size()) + "\r\n\r\n");
        for (int i = 0; i < 8; ++i)
            c.send(piece);
    });
    QByteArray list;
    for (int i = 0; i < 7; ++i)
        list += m_server->url(i % 2 ? "/a" : "/none").toUtf8() + "\n";
    list += m_server->url("/long").toUtf8() + "\n";
    m_driver->setJobs(2);
    QList<double> shown;
    connect(m_state.get(), &RunState::progressFractionChanged, this, [&shown](double f) { shown << f; });
    QStringList statuses;
    connect(m_state.get(), &RunState::statusTextChanged, this, [&statuses](const QString &t) { statuses << t; });
    QVERIFY(runList(listFile(list)));

    QVERIFY2(shown.size() >= 8, qPrintable(QString::number(shown.size())));
    QCOMPARE(shown.first(), 0.0); // set back as the run starts
    for (qsizetype i = 1; i < shown.size(); ++i)
        QVERIFY2(shown.at(i) > shown.at(i - 1),
                 qPrintable(QString("%1 after %2").arg(shown.at(i)).arg(shown.at(i - 1))));
    QCOMPARE(shown.last(), 1.0);
    QCOMPARE(m_state->progressText(), QString("100. % completed."));
    QVERIFY(statuses.contains("0 of 8 pages, 0 addresses, 0 failed"));
    QVERIFY2(statuses.last().startsWith("8 of 8 pages, 6 addresses, 0 failed in 0:"), qPrintable(statuses.last()));
    QCOMPARE(m_state->statusText(), statuses.last());
}

void TestRunController::statusText_data()
{
    QTest::addColumn<qsizetype>("done");
    QTest::addColumn<qsizetype>("total");
    QTest::addColumn<qsizetype>("addresses");
    QTest::addColumn<qsizetype>("failed");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("text");
    QTest::newRow("during") << qsizetype(214) << qsizetype(300) << qsizetype(1873) << qsizetype(9) << qint64(41000)
                            << false << "214 of 300 pages, 1,873 addresses, 9 failed";
    QTest::newRow("after") << qsizetype(300) << qsizetype(300) << qsizetype(1873) << qsizetype(9) << qint64(41900)
                           << true << "300 of 300 pages, 1,873 addresses, 9 failed in 0:41";
    QTest::newRow("one of each") << qsizetype(1) << qsizetype(1) << qsizetype(1) << qsizetype(0) << qint64(3723000)
                                 << true << "1 of 1 page, 1 address, 0 failed in 1:02:03";
}

void TestRunController::statusText()
{
    QFETCH(qsizetype, done);
    QFETCH(qsizetype, total);
    QFETCH(qsizetype, addresses);
    QFETCH(qsizetype, failed);
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, ended);
    QFETCH(QString, text);
    HarvestEngine::Progress p;
    p.done = done;
    p.total = total;
    p.addresses = addresses;
    p.failed = failed;
    p.elapsedMs = elapsedMs;
    QCOMPARE(RunController::statusFor(p, ended), text);
}

void TestRunController::settingsReachTheDownloaders()
{
    // A run takes the settings as they are when it starts, also with the
    // downloaders of an earlier run: the pages at once, the User-Agent, the
    // size limit and a proxy of the settings' own.
    std::string agentSeen;
    m_server->route("/agent", [&agentSeen](const std::string &, TestHttpServer::Connection &c) {
        const std::string &r = c.request;
        const auto at = r.find("User-Agent: ");
        agentSeen = at == std::string::npos ? "" : r.substr(at + 12, r.find("\r\n", at) - at - 12);
        c.send(TestHttpServer::response(200, "<p>agent@a.org</p>\n"));
    });
    m_server->route("/big", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, std::string(2 << 20, 'x')));
    });
    QVERIFY(runList(listFile(m_server->url("/a").toUtf8() + "\n")));
    m_state->setResultsSaved();

    TestHttpServer proxy("127.0.0.2");
    proxy.route(m_server->url("/b").toStdString(), [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>via@proxy.org</p>\n"));
    });
    HarvestSettings settings;
    settings.jobs = 3;
    settings.userAgent = "Probe/1.0 (settings test)";
    settings.maxSize = qint64(1) << 20;
    settings.proxy = HarvestSettings::Proxy::Address;
    settings.proxyAddress = QString("http://127.0.0.2:%1").arg(proxy.port());
    m_driver->setSettings(settings);
    QCOMPARE(m_driver->jobs(), 3);
    QVERIFY(runList(listFile(m_server->url("/b").toUtf8() + "\n" + m_server->url("/b").toUtf8() + "?again\n")));
    QCOMPARE(m_driver->engine().jobs(), 2); // three asked, one a page: the list had two
    QCOMPARE(proxy.hits(m_server->url("/b").toStdString()), 1);
    QCOMPARE(m_server->hits("/b"), 0); // every page went through the proxy
    QCOMPARE(m_state->addressRows().rows(),
             QVector<ResultRow>{ResultRow::full("via@proxy.org", m_server->url("/b"), "Succeeded")});

    // Directly again, with the User-Agent and the size limit seen.
    settings.proxy = HarvestSettings::Proxy::None;
    m_driver->setSettings(settings);
    m_state->setResultsSaved();
    QVERIFY(runList(listFile(m_server->url("/agent").toUtf8() + "\n" + m_server->url("/big").toUtf8() + "\n")));
    QCOMPARE(agentSeen, std::string("Probe/1.0 (settings test)"));
    QCOMPARE(m_state->failedUrls().stringList(), QStringList{m_server->url("/big")});
    QVERIFY2(m_state->failedUrls().reason(0).contains("1 MB"), qPrintable(m_state->failedUrls().reason(0)));
}

void TestRunController::unusableProxyStartsNothing()
{
    HarvestSettings settings;
    settings.proxy = HarvestSettings::Proxy::Address;
    settings.proxyAddress = "gopher://user:secret@proxy.lan";
    m_driver->setSettings(settings);
    QVERIFY(runList(listFile(m_server->url("/a").toUtf8() + "\n")));
    QVERIFY(!m_driver->isRunning());
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY2(m_toolkit->messages.at(0).startsWith("The proxy gopher://***@proxy.lan cannot be used ("),
             qPrintable(m_toolkit->messages.at(0)));
    QVERIFY(!m_toolkit->messages.at(0).contains("secret"));
    QVERIFY(!m_state->progressVisible());
    QCOMPARE(m_server->hits("/a"), 0);
}

void TestRunController::unsavedResultsAskFirst()
{
    // Rows that were never saved: a new run asks once its list is chosen;
    // No keeps them and starts nothing, Yes goes on. Saved (or empty) rows
    // are not asked about.
    QVERIFY(runList(listFile(m_server->url("/a").toUtf8() + "\n")));
    QCOMPARE(m_state->addressRows().count(), 2);
    QVERIFY(!m_state->resultsSaved());
    m_toolkit->questionAnswers << Toolkit::Answer::No;
    m_toolkit->openAnswers << listFile(m_server->url("/b").toUtf8() + "\n");
    m_driver->loadUrlList();
    QCOMPARE(m_toolkit->messages, QStringList{kDiscardQuestion});
    QCOMPARE(m_state->addressRows().count(), 2);
    QVERIFY(!m_state->progressVisible());

    m_toolkit->questionAnswers << Toolkit::Answer::Yes;
    QVERIFY(runList(listFile(m_server->url("/b").toUtf8() + "\n")));
    QCOMPARE(m_toolkit->messages.size(), 2);
    QCOMPARE(m_state->addressRows().rows(),
             QVector<ResultRow>{ResultRow::full("b@b.org", m_server->url("/b"), "Succeeded")});

    m_state->setResultsSaved();
    QVERIFY(runList(listFile(m_server->url("/none").toUtf8() + "\n")));
    QVERIFY(runList(listFile(m_server->url("/none").toUtf8() + "\n"))); // no address: nothing to lose
    QCOMPARE(m_toolkit->messages.size(), 2);
}

void TestRunController::threeLineList()
{
    // Blank lines and comments are skipped; a line that cannot start, an
    // unsupported scheme and a page without an address are failed pages,
    // each with its reason, and none of them stops the run for a box.
    const QString host = QString("127.0.0.1:%1/a").arg(m_server->port());
    const QByteArray content = "# addresses to visit\r\n" + host.toUtf8() + "\r\n   " + m_server->url("/b").toUtf8()
            + "  \r\n\r\n  \t \nhttp://\nftp://127.0.0.1/file\n";
    QSignalSpy panel(m_state.get(), &RunState::progressVisibleChanged);
    QVERIFY(runList(listFile(content)));

    QCOMPARE(m_toolkit->openFilters, QStringList{"URL lists (*.txt *.csv *.tsv *.xlsx) | *.txt;*.csv;*.tsv;*.xlsx"});
    QCOMPARE(m_toolkit->openTitles, QStringList{"Open URL List"});
    const QVector<ResultRow> found = {
            ResultRow::full("one@a.org", "http://" + host, "Succeeded"),
            ResultRow::full("two@a.org", "http://" + host, "Succeeded"),
            ResultRow::full("b@b.org", m_server->url("/b"), "Succeeded"),
    };
    QVector<ResultRow> all = found;
    all << ResultRow::failedPage("http://") << ResultRow::failedPage("ftp://127.0.0.1/file");
    QCOMPARE(m_state->resultRows().rows(), all);
    QCOMPARE(m_state->addressRows().rows(), found);
    QCOMPARE(m_state->failedUrls().stringList(), (QStringList{"http://", "ftp://127.0.0.1/file"}));
    QCOMPARE(m_state->failedUrls().reason(0), QString("The URL has no host name"));
    QCOMPARE(m_state->failedUrls().reason(1), QString("unsupported scheme \"ftp\""));
    QCOMPARE(m_toolkit->errorBoxes, (QList<QPair<QString, QString>>{}));
    QCOMPARE(panel.size(), 2);
    QVERIFY(!m_state->progressVisible());
    // The bar and its figure count the run: all of it by the end.
    QCOMPARE(m_state->progressFraction(), 1.0);
    QCOMPARE(m_state->progressText(), QString("100. % completed."));
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    QVERIFY(m_state->processingText().startsWith("Processing: "));
}

void TestRunController::cancelMidRun()
{
    const QString list = listFile(m_server->url("/a").toUtf8() + "\n" + m_server->url("/stall").toUtf8() + "\n"
                                  + m_server->url("/b").toUtf8() + "\n");
    connect(&m_driver->engine(), &HarvestEngine::pageProgress, this, [this](qsizetype index) {
        if (index == 1)
            m_driver->cancel();
    });
    QVERIFY(runList(list));

    QVERIFY(!m_state->progressVisible());
    QVERIFY(!m_driver->isRunning());
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    QCOMPARE(m_state->addressRows().count(), 2); // the first page's rows stay
    QCOMPARE(m_state->resultRows().count(), 2); // nothing for the cancelled page
    QCOMPARE(m_server->hits("/b"), 0); // the rest is not visited
    QCOMPARE(m_driver->runError(), QString());
}

void TestRunController::continuedRunVisitsNoContactPageAgain()
{
    // Cancelled while the second line's page comes, after the first page
    // and its contact page, and then continued from the second line: the
    // second page's link to that contact page is not followed again, so
    // no row of it comes twice.
    std::atomic<bool> stall{true};
    const std::string contactLink = "<a href=\"/contact\">Contact</a>";
    m_server->route("/home", [contactLink](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>home@x.org " + contactLink + "</p>\n"));
    });
    m_server->route("/contact", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>contact@x.org</p>\n"));
    });
    m_server->route("/second", [&stall, contactLink](const std::string &, TestHttpServer::Connection &c) {
        if (stall) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
            c.waitForRelease();
            return;
        }
        c.send(TestHttpServer::response(200, "<p>second@x.org " + contactLink + "</p>\n"));
    });
    QSettings store(m_dir->filePath("resume.ini"), QSettings::IniFormat);
    m_driver->setResumeStore(&store);
    m_driver->engine().setContactPages(true);
    const QString list = listFile(m_server->url("/home").toUtf8() + "\n" + m_server->url("/second").toUtf8() + "\n");
    connect(&m_driver->engine(), &HarvestEngine::pageProgress, this, [this](qsizetype index) {
        if (index == 1)
            m_driver->cancel();
    });
    QVERIFY(runList(list));
    QVERIFY2(m_state->statusText().startsWith("Cancelled at line 2 of 2"), qPrintable(m_state->statusText()));
    disconnect(&m_driver->engine(), &HarvestEngine::pageProgress, this, nullptr);
    stall = false;
    m_server->release();

    m_toolkit->questionAnswers << Toolkit::Answer::Yes;
    QVERIFY(runList(list));
    QStringList found;
    for (const ResultRow &row : m_state->addressRows().rows())
        found << row.address;
    QCOMPARE(found, (QStringList{"home@x.org", "contact@x.org", "second@x.org"}));
    QCOMPARE(m_server->hits("/contact"), 1);
}

void TestRunController::emptyListFile()
{
    m_state->resultRows().appendRow("old");
    m_state->addressRows().appendRow("old");
    m_state->appendFailedUrl("http://old");
    m_state->setResultsSaved();
    QSignalSpy panel(m_state.get(), &RunState::progressVisibleChanged);
    QVERIFY(runList(listFile("\n# nothing yet\n")));
    QCOMPARE(panel.size(), 2);
    QCOMPARE(panel.at(0).at(0).toBool(), true);
    QCOMPARE(panel.at(1).at(0).toBool(), false);
    QCOMPARE(m_state->resultRows().count(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QCOMPARE(m_state->failedUrls().rowCount(), 0);
}

void TestRunController::secondRunReplacesFirst()
{
    QVERIFY(runList(listFile(m_server->url("/a").toUtf8() + "\nhttp://\n")));
    QCOMPARE(m_state->addressRows().count(), 2);
    QCOMPARE(m_state->failedUrls().rowCount(), 1);
    m_toolkit->questionAnswers << Toolkit::Answer::Yes; // the first run's rows were not saved
    QVERIFY(runList(listFile(m_server->url("/none").toUtf8() + "\n")));
    QCOMPARE(m_state->failedUrls().rowCount(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QCOMPARE(m_state->resultRows().rows(),
             QVector<ResultRow>{ResultRow::full("No Email Address Found", m_server->url("/none"), "Failed")});
}

void TestRunController::cancelledDialogOrUnreadableFileChangesNothing()
{
    m_state->resultRows().appendRow("kept@x.org");
    m_state->addressRows().appendRow("kept@x.org");
    m_state->setResultsSaved();
    m_driver->loadUrlList(); // the dialog is cancelled
    m_toolkit->openAnswers << m_dir->filePath("no-such-list.txt") << m_dir->path();
    m_driver->loadUrlList();
    m_driver->loadUrlList();
    QVERIFY(!m_driver->isRunning());
    QCOMPARE(m_toolkit->messages.size(), 2);
    QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open " + m_dir->filePath("no-such-list.txt")));
    QVERIFY(m_toolkit->messages.at(1).startsWith("Could not open " + m_dir->path()));
    QCOMPARE(m_state->resultRows().count(), 1);
    QCOMPARE(m_state->addressRows().count(), 1);
    QCOMPARE(m_server->hits("/a") + m_server->hits("/b"), 0);
}

void TestRunController::rowsPastTheListFailThePage()
{
    // A page whose rows would pass what the list holds fails with that
    // reason and adds none; the pages after it still come in.
    m_driver->setRowLimit(2);
    QVERIFY(runList(listFile(m_server->url("/b").toUtf8() + "\n" + m_server->url("/a").toUtf8() + "\n"
                             + m_server->url("/none").toUtf8() + "\n")));
    QCOMPARE(m_state->resultRows().rows(),
             (QVector<ResultRow>{ResultRow::full("b@b.org", m_server->url("/b"), "Succeeded"),
                                 ResultRow::failedPage(m_server->url("/none"))}));
    QCOMPARE(m_state->failedUrls().rowCount(), 1);
    QCOMPARE(m_state->failedUrls().index(0, 0).data().toString(), m_server->url("/a"));
    QCOMPARE(m_state->failedUrls().index(0, 0).data(Qt::ToolTipRole).toString(),
             QString("more rows than the list holds (2)"));
    QVERIFY(m_driver->runError().isEmpty());
}

void TestRunController::singleAddress()
{
    m_state->resultRows().appendRow("old");
    m_state->addressRows().appendRow("old");
    QSignalSpy done(m_driver.get(), &RunController::finished);
    m_driver->extractSingle(QString("127.0.0.1:%1/b").arg(m_server->port()));
    QCOMPARE(m_state->resultRows().count(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QVERIFY(done.wait(20000));
    QCOMPARE(m_state->addressRows().rows(),
             QVector<ResultRow>{
                     ResultRow::full("b@b.org", QString("http://127.0.0.1:%1/b").arg(m_server->port()), "Succeeded")});
    QVERIFY(!m_state->progressVisible());
}

void TestRunController::singleAddressThatCannotStart()
{
    // The one typed address keeps its box; the page is a failed page too.
    QSignalSpy done(m_driver.get(), &RunController::finished);
    m_driver->extractSingle("http://");
    QVERIFY(done.wait(20000));
    QCOMPARE(m_toolkit->errorBoxes,
             (QList<QPair<QString, QString>>{{"DLC Internal Error: 302", "Error: 302\r\nThe URL has no host name"}}));
    QCOMPARE(m_state->resultRows().rows(), QVector<ResultRow>{ResultRow::failedPage("http://")});
}

void TestRunController::twoRunsAtOnce()
{
    // Two runs at once, in two controllers of one program, each with its own rows.
    RunState otherState;
    RunController other(otherState, *m_toolkit, [] { return std::make_unique<PageDownloader>(); });
    QSignalSpy firstDone(m_driver.get(), &RunController::finished);
    QSignalSpy otherDone(&other, &RunController::finished);
    QVERIFY(m_driver->runUrlListFile(listFile(m_server->url("/a").toUtf8() + "\n")));
    QVERIFY(other.runUrlListFile(listFile(m_server->url("/b").toUtf8() + "\n")));
    QVERIFY(firstDone.wait(20000));
    QVERIFY(!otherDone.isEmpty() || otherDone.wait(20000));
    QCOMPARE(m_state->addressRows().count(), 2);
    QCOMPARE(otherState.addressRows().rows(),
             QVector<ResultRow>{ResultRow::full("b@b.org", m_server->url("/b"), "Succeeded")});
}

QTEST_GUILESS_MAIN(TestRunController)
#include "tst_runcontroller.moc"
