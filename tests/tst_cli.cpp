#include "network/maildomainchecker.h"
#include "support/loginpage.h"
#include "support/outputtargets.h"
#include "support/loopbacksites.h"
#include "support/testdnsserver.h"
#include "support/testhttpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include "support/testfiles.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <sys/stat.h>
#include <mutex>
#include <numeric>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result runCli(const QStringList &arguments, const QByteArray &input = QByteArray(),
              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GLEANWELL_CLI_PATH), arguments);
    if (!p.waitForStarted())
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// The text cells of a workbook, read back by python3-xlrd or python3-openpyxl.
QJsonArray workbookCells(const QString &path)
{
    QProcess check;
    check.start("/usr/bin/python3", {QFINDTESTDATA("xlsread.py"), path});
    if (!check.waitForFinished(60000) || check.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(check.readAllStandardOutput()).object().value("cells").toArray();
}

// The rows of JSON Lines output as {address, url, status}, each line checked
// on the way: one object with exactly those keys, in that order, each a
// string, as Qt's JSON reader reads it. A line that is not so is named in
// *problem, and the rows end before it.
QVector<QStringList> jsonLineRows(const QByteArray &out, QString *problem)
{
    static const QRegularExpression layout(
            R"(^\{"address":"(?:[^"\\]|\\.)*","url":"(?:[^"\\]|\\.)*","status":"(?:[^"\\]|\\.)*"\}$)");
    QVector<QStringList> rows;
    if (!out.isEmpty() && !out.endsWith('\n')) {
        *problem = QStringLiteral("the last line has no line end");
        return rows;
    }
    const QList<QByteArray> lines = out.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        const QJsonObject object = doc.object();
        if (error.error != QJsonParseError::NoError || !doc.isObject() || object.size() != 3
            || !layout.match(QString::fromUtf8(line)).hasMatch()) {
            *problem = QStringLiteral("line %1 is not one row: %2").arg(i + 1).arg(QString::fromUtf8(line));
            return rows;
        }
        rows.append({object.value("address").toString(), object.value("url").toString(),
                     object.value("status").toString()});
    }
    return rows;
}

// Whether Qt's JSON reader read `ours` as `qt`. That reader drops a U+FEFF
// that begins a string without escapes (it decodes such a string as
// QString::fromUtf8 does) and keeps it in a string with escapes.
bool readAlike(const QString &qt, const QString &ours)
{
    return qt == ours || (ours.startsWith(QChar(0xFEFF)) && qt == QStringView(ours).mid(1));
}

// CSV's quoting of one field.
QByteArray csvField(const QString &text)
{
    return '"' + text.toUtf8().replace('"', "\"\"") + '"';
}

// The program's temporary files go to `folder`, where a test can look.
void keepTemporaryFilesIn(QProcess &process, const QString &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", folder);
    process.setProcessEnvironment(env);
}

// A SOCKS5 proxy on 127.0.0.3 that takes one connection, notes how the
// client named the host it wants, and then answers the HTTP request itself.
class OneShotSocksProxy
{
public:
    OneShotSocksProxy()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.3", &addr.sin_addr);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~OneShotSocksProxy() { stop(); }
    quint16 port() const { return m_port; }
    // Once the client is done: "ip 127.0.0.1:80", "name localhost:80", or
    // empty when no request came.
    std::string target()
    {
        stop();
        return m_target;
    }

private:
    static bool readExactly(int fd, unsigned char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::recv(fd, data, size, 0);
            if (n <= 0)
                return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }
    void serve()
    {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        unsigned char b[262];
        // Greeting: version, methods; we take "no authentication".
        if (readExactly(fd, b, 2) && readExactly(fd, b + 2, b[1]) && ::send(fd, "\x05\x00", 2, MSG_NOSIGNAL) == 2
            && readExactly(fd, b, 4)) {
            std::string host;
            if (b[3] == 1 && readExactly(fd, b + 4, 4)) {
                char text[INET_ADDRSTRLEN];
                ::inet_ntop(AF_INET, b + 4, text, sizeof text);
                host = std::string("ip ") + text;
            } else if (b[3] == 3 && readExactly(fd, b + 4, 1) && readExactly(fd, b + 5, b[4])) {
                host = "name " + std::string(reinterpret_cast<char *>(b + 5), b[4]);
            }
            unsigned char port[2];
            if (!host.empty() && readExactly(fd, port, 2)) {
                m_target = host + ":" + std::to_string(port[0] * 256 + port[1]);
                ::send(fd, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10, MSG_NOSIGNAL);
                std::string request;
                char c;
                while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                    request += c;
                const std::string answer = TestHttpServer::response(200, "<p>socks@proxy.org</p>\n");
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, b, sizeof b, 0) > 0) { }
        ::close(fd);
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::string m_target;
};

// The environment without any proxy variable, plus the ones given.
QProcessEnvironment environmentWith(const QStringList &variables)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    for (const QString &v : variables)
        env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
    return env;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void helpVersionAndUsage_data();
    void helpVersionAndUsage();
    void commandHelp_data();
    void commandHelp();
    void harvestList();
    void progressOnATerminal_data();
    void progressOnATerminal();
    void harvestOneAddress();
    void harvestSpreadsheetList_data();
    void harvestSpreadsheetList();
    void scanPage();
    void tidy_data();
    void tidy();
    void tidyWhileHarvestingAndScanning();
    void dedup();
    void verify();
    void verifyMailDomains_data();
    void verifyMailDomains();
    void verifyMailDomainsKeepsPagesAndStreams();
    void verifyMailServersAsked();
    void verifySilentServer();
    void signalWhileDomainsAreAsked();
    void exportFiles();
    void csvQuotingRoundTrip();
    void unknownFormat_data();
    void unknownFormat();
    void jsonLinesWritten_data();
    void jsonLinesWritten();
    void jsonLinesTexts_data();
    void jsonLinesTexts();
    void jsonLinesRead_data();
    void jsonLinesRead();
    void malformedJsonLines_data();
    void malformedJsonLines();
    void jsonLinesPipeline();
    void inputsReadInPieces();
    void pipeline();
    void fileErrors_data();
    void fileErrors();
    void interruptedHarvest_data();
    void interruptedHarvest();
    void harvestLimitsAndReasons();
    void harvestContactPages();
    void urlLoginUsedAndNeverShown();
    void listLinesRefusedWithTheirReason();
    void namedSitesWarnNothing();
    void contactHopWaitsForALaterPagesRobotsTxt();
    void pageAheadOfItsTurnLetsItsHostGo();
    void largePageNeedsNoTemporarySpace_data();
    void largePageNeedsNoTemporarySpace();
    void signalsIgnoredAtStartStayIgnored_data();
    void signalsIgnoredAtStartStayIgnored();
    void exportReportsCutCells_data();
    void exportReportsCutCells();
    void outputTargets_data();
    void outputTargets();
    void outputThroughTheShellsStream();
    void harvestChecksItsOutputFirst();
    void signalWhileTheListIsRead();
    void signalWhileAFileIsWritten();
    void parallelRunGivesTheRowsOfOneAtATime_data();
    void parallelRunGivesTheRowsOfOneAtATime();
    void parallelRunInterrupted();
    void resumedHarvest_data();
    void resumedHarvest();
    void resumeRefusesOtherRows();
    void resumedHarvestWithContactPages();
    void longListReadAsTheRunGoes_data();
    void longListReadAsTheRunGoes();
    void parallelRunRedirectedToABusyHost();
    void proxies_data();
    void proxies();
    void socksProxies_data();
    void socksProxies();
    void proxyPasswordsAreNotShown_data();
    void proxyPasswordsAreNotShown();
    void proxyValueLeavesTheProcessList_data();
    void proxyValueLeavesTheProcessList();
    void optionValuesAfterEquals_data();
    void optionValuesAfterEquals();
    void exportNameSaysItsFormat_data();
    void exportNameSaysItsFormat();
    void unclosedQuote_data();
    void unclosedQuote();
    void eachLineDecodedOnItsOwn_data();
    void eachLineDecodedOnItsOwn();
    void fileNamesByteForByte_data();
    void fileNamesByteForByte();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
    std::atomic<bool> m_stalled{false};
    mode_t m_umask = 0;
};

void TestCli::initTestCase()
{
    // The program inherits it: new files must get 0640, not a fixed mode.
    m_umask = ::umask(027);
}

void TestCli::cleanupTestCase()
{
    ::umask(m_umask);
}

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestHttpServer>();
    m_stalled = false;
    m_server->route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>One@a.org, two@a.org one@A.org and x@y.zzz here</p>\n"));
    });
    m_server->route("/b", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<a href=\"mailto:b@b.org\">b</a>\n"));
    });
    m_server->route("/stall", [this](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        m_stalled = true;
        c.waitForRelease();
    });
}

void TestCli::helpVersionAndUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // the one line that says what is wrong
    QTest::newRow("help") << QStringList{"--help"} << 0 << QString();
    QTest::newRow("version") << QStringList{"--version"} << 0 << QString();
    QTest::newRow("nothing") << QStringList{} << 2 << QStringLiteral("no command given");
    QTest::newRow("unknown command") << QStringList{"shred"} << 2 << QStringLiteral("unknown command \"shred\"");
    QTest::newRow("unknown option") << QStringList{"dedup", "--fast"} << 2
                                    << QStringLiteral("unknown option \"--fast\" for dedup");
    QTest::newRow("missing value") << QStringList{"dedup", "-o"} << 2 << QStringLiteral("-o needs a value");
    QTest::newRow("two export targets") << QStringList{"export", "--text", "a", "--xls", "b"} << 2
                                        << QStringLiteral("export needs exactly one of --text, --xls, --xlsx");
    QTest::newRow("list and url") << QStringList{"harvest", "list.txt", "--url", "x"} << 2
                                  << QStringLiteral("give a list file or --url, not both");
    QTest::newRow("scan without page") << QStringList{"scan"} << 2 << QStringLiteral("scan takes one page file");
    QTest::newRow("size that is no size")
            << QStringList{"harvest", "--max-size", "lots"} << 2
            << QStringLiteral("--max-size takes a number of bytes (K, M, G allowed), not \"lots\"");
    QTest::newRow("negative size") << QStringList{"harvest", "--max-size", "-5M"} << 2
                                   << QStringLiteral(
                                              "--max-size takes a number of bytes (K, M, G allowed), not \"-5M\"");
    QTest::newRow("size that overflows")
            << QStringList{"harvest", "--max-size", "99999999999G"} << 2
            << QStringLiteral("--max-size takes a number of bytes (K, M, G allowed), not \"99999999999G\"");
    QTest::newRow("zero seconds") << QStringList{"harvest", "--max-time", "0"} << 2
                                  << QStringLiteral("--max-time takes a number of seconds, not \"0\"");
    QTest::newRow("seconds that are no number") << QStringList{"harvest", "--stall", "soon"} << 2
                                                << QStringLiteral("--stall takes a number of seconds, not \"soon\"");
    QTest::newRow("limit on another command") << QStringList{"dedup", "--max-size", "1M"} << 2
                                              << QStringLiteral("unknown option \"--max-size\" for dedup");
    QTest::newRow("help as a file name is no help")
            << QStringList{"dedup", "-o", "-h", "in", "x"} << 2 << QStringLiteral("dedup takes one input");
    QTest::newRow("tidy on another command")
            << QStringList{"dedup", "--tidy"} << 2 << QStringLiteral("unknown option \"--tidy\" for dedup");
    QTest::newRow("tidy takes one input")
            << QStringList{"tidy", "a.csv", "b.csv"} << 2 << QStringLiteral("tidy takes one input");
    QTest::newRow("option of another command on tidy")
            << QStringList{"tidy", "--valid-only"} << 2 << QStringLiteral("unknown option \"--valid-only\" for tidy");
    QTest::newRow("no jobs") << QStringList{"harvest", "-j", "0"} << 2
                             << QStringLiteral("-j takes a number from 1 to 64, not \"0\"");
    QTest::newRow("too many jobs") << QStringList{"harvest", "--jobs", "65"} << 2
                                   << QStringLiteral("--jobs takes a number from 1 to 64, not \"65\"");
    QTest::newRow("jobs that are no number") << QStringList{"harvest", "-j", "many"} << 2
                                             << QStringLiteral("-j takes a number from 1 to 64, not \"many\"");
    QTest::newRow("jobs on another command")
            << QStringList{"scan", "-j", "2", "page.html"} << 2 << QStringLiteral("unknown option \"-j\" for scan");
    QTest::newRow("proxy of a kind we cannot use")
            << QStringList{"harvest", "--proxy", "socks4://p.lan"} << 2
            << QStringLiteral("--proxy socks4://p.lan: proxies of type \"socks4\" are not supported; use http:// or "
                              "socks5://");
    QTest::newRow("host delay that is no number")
            << QStringList{"harvest", "--host-delay", "slow"} << 2
            << QStringLiteral("--host-delay takes a number of seconds from 0 to 3600, not \"slow\"");
    QTest::newRow("negative host delay")
            << QStringList{"harvest", "--host-delay=-1"} << 2
            << QStringLiteral("--host-delay takes a number of seconds from 0 to 3600, not \"-1\"");
    QTest::newRow("contact pages on another command") << QStringList{"scan", "--contact-pages", "page.html"} << 2
                                                      << QStringLiteral("unknown option \"--contact-pages\" for scan");
    QTest::newRow("contact pages take no value")
            << QStringList{"harvest", "--contact-pages=yes"} << 2 << QStringLiteral("--contact-pages takes no value");
    QTest::newRow("proxy and no proxy") << QStringList{"harvest", "--proxy", "p.lan:1", "--no-proxy"} << 2
                                        << QStringLiteral("give --proxy or --no-proxy, not both");
    QTest::newRow("user agent with a line break")
            << QStringList{"harvest", "--user-agent", "A\r\nX-Evil: 1"} << 2
            << QStringLiteral("--user-agent takes printable text without line breaks");
    QTest::newRow("empty user agent") << QStringList{"harvest", "--user-agent", ""} << 2
                                      << QStringLiteral("--user-agent needs a text");
    QTest::newRow("format without a value")
            << QStringList{"verify", "--format"} << 2 << QStringLiteral("--format needs a value");
    QTest::newRow("help as a format is no help")
            << QStringList{"dedup", "--format", "-h"} << 2 << QStringLiteral("--format takes csv or jsonl, not \"-h\"");
    QTest::newRow("format on export") << QStringList{"export", "--format", "jsonl", "--text", "a"} << 2
                                      << QStringLiteral("unknown option \"--format\" for export");
    QTest::newRow("a value for an option without one")
            << QStringList{"harvest", "--tidy=yes"} << 2 << QStringLiteral("--tidy takes no value");
    QTest::newRow("an unknown option with a value")
            << QStringList{"dedup", "--fast=1"} << 2 << QStringLiteral("unknown option \"--fast\" for dedup");
    QTest::newRow("an empty file name after =")
            << QStringList{"tidy", "--output="} << 2 << QStringLiteral("--output needs a file name");
    QTest::newRow("an empty file name") << QStringList{"dedup", "--external", ""} << 2
                                        << QStringLiteral("--external needs a file name");
    QTest::newRow("a format after =") << QStringList{"verify", "--format=xml"} << 2
                                      << QStringLiteral("--format takes csv or jsonl, not \"xml\"");
    QTest::newRow("jobs after =") << QStringList{"harvest", "--jobs=0"} << 2
                                  << QStringLiteral("--jobs takes a number from 1 to 64, not \"0\"");
    QTest::newRow("a short option takes no =")
            << QStringList{"harvest", "-j=3"} << 2 << QStringLiteral("unknown option \"-j=3\" for harvest");
    QTest::newRow("a DNS server without --mx") << QStringList{"verify", "--dns-server", "127.0.0.1"} << 2
                                               << QStringLiteral("--dns-server is only used with --mx");
    QTest::newRow("a DNS server by name")
            << QStringList{"verify", "--mx", "--dns-server", "ns.example.net"} << 2
            << QStringLiteral("--dns-server ns.example.net: not an IP address (a server is given by its address, "
                              "not its name)");
    QTest::newRow("a DNS server's port") << QStringList{"verify", "--mx", "--dns-server=[::1]:0"} << 2
                                         << QStringLiteral("--dns-server [::1]:0: the port must be a number from 1 "
                                                           "to 65535");
    QTest::newRow("--mx on another command")
            << QStringList{"dedup", "--mx"} << 2 << QStringLiteral("unknown option \"--mx\" for dedup");
}

void TestCli::helpVersionAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    const Result r = runCli(arguments);
    QCOMPARE(r.code, code);
    if (arguments == QStringList{"--help"})
        QVERIFY(r.out.contains("gleanwell-cli harvest"));
    if (arguments == QStringList{"--version"})
        QVERIFY(r.out.startsWith("gleanwell-cli "));
    if (code != 2)
        return;
    // What is wrong and where to read more; the whole help only for --help.
    QFETCH(QString, error);
    const QStringList commands = {"harvest", "scan", "tidy", "dedup", "verify", "export"};
    const QString command
            = arguments.isEmpty() || !commands.contains(arguments.first()) ? QString() : arguments.first() + u' ';
    QCOMPARE(QString::fromUtf8(r.err),
             QStringLiteral("gleanwell-cli: %1\nTry 'gleanwell-cli %2--help'\n").arg(error, command));
    QVERIFY(r.out.isEmpty());
}

void TestCli::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options"); // every option the command takes
    QTest::newRow("harvest") << "harvest" << QStringList{"--url",           "--tidy",       "-o",
                                                         "--format",        "-j",           "--jobs",
                                                         "--user-agent",    "--proxy",      "--no-proxy",
                                                         "--max-time",      "--max-size",   "--stall",
                                                         "--contact-pages", "--host-delay", "--resume"};
    QTest::newRow("scan") << "scan" << QStringList{"--url", "--tidy", "-o", "--format"};
    QTest::newRow("tidy") << "tidy" << QStringList{"-o", "--format"};
    QTest::newRow("dedup") << "dedup" << QStringList{"--external", "-o", "--format"};
    QTest::newRow("verify") << "verify" << QStringList{"--valid-only", "--mx", "--dns-server", "-o", "--format"};
    QTest::newRow("export") << "export" << QStringList{"--text", "--xls", "--xlsx"};
}

void TestCli::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    const Result whole = runCli({"--help"});
    QCOMPARE(whole.code, 0);
    for (const QStringList &arguments :
         {QStringList{command, "--help"}, QStringList{command, "-h"}, QStringList{command, "in.csv", "--help"}}) {
        const Result r = runCli(arguments);
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.isEmpty());
        const QString help = QString::fromUtf8(r.out);
        // Its own usage, what it does, each of its options; no other command.
        QVERIFY2(help.startsWith("Usage:\n  gleanwell-cli " + command + " "), qPrintable(help));
        QVERIFY(help.contains("\n" + command.leftJustified(9)));
        QVERIFY(help.contains("\nOptions:\n"));
        for (const QString &option : options)
            QVERIFY2(help.contains(QRegularExpression("(^|[ ,\\[(])" + QRegularExpression::escape(option) + "\\b")),
                     qPrintable(option));
        for (const char *other : {"harvest", "scan", "tidy", "dedup", "verify", "export"}) {
            if (command != QLatin1String(other))
                QVERIFY2(!help.contains(QString("gleanwell-cli %1 ").arg(other)), other);
        }
        QVERIFY(help.contains("\nExit codes: 0 done"));
        QVERIFY(r.out.size() < whole.out.size());
        // The whole help holds the command's usage lines as they are.
        const QString usage = help.section("\n\n", 0, 0).mid(QString("Usage:\n").size());
        QVERIFY(QString::fromUtf8(whole.out).contains(usage));
    }
}

void TestCli::harvestList()
{
    const QString list = m_dir->filePath("list.txt");
    // Blank lines and comments are skipped; a line of another scheme is a
    // failed page with its reason, and so is one that cannot start.
    QVERIFY(writeFile(list,
                      QString("# pages of 2026\r\n%1\r\n  %2  \r\n\r\n \t\r\nftp://127.0.0.1/file\r\nhttp://\r\n")
                              .arg(m_server->url("/a"), m_server->url("/b"))
                              .toUtf8()));
    const Result r = runCli({"harvest", list});
    QCOMPARE(r.code, 0);
    const QString a = m_server->url("/a"), b = m_server->url("/b");
    QCOMPARE(QString::fromUtf8(r.out),
             QString("address,url,status\n"
                     "\"One@a.org,\",%1,Succeeded\n"
                     "two@a.org,%1,Succeeded\n"
                     "one@A.org,%1,Succeeded\n"
                     "x@y.zzz,%1,Succeeded\n"
                     "b@b.org,%2,Succeeded\n"
                     "No Email Address Found,ftp://127.0.0.1/file,Failed\n"
                     "No Email Address Found,http://,Failed\n")
                     .arg(a, b));
    QCOMPARE(QString::fromUtf8(r.err),
             QString("Black Listed URL: ftp://127.0.0.1/file (unsupported scheme \"ftp\")\n"
                     "Black Listed URL: http:// (The URL has no host name)\n"));

    // The same list from standard input, written to a file.
    const QString out = m_dir->filePath("rows.csv");
    const Result piped = runCli({"harvest", "-o", out}, readAll(list));
    QCOMPARE(piped.code, 0);
    QVERIFY(piped.out.isEmpty());
    QCOMPARE(readAll(out), r.out);
}

void TestCli::progressOnATerminal_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one page after another") << "1";
    QTest::newRow("several at once") << "4";
}

void TestCli::progressOnATerminal()
{
    // On a terminal every -j shows the same line, and a summary stays at the
    // end, with counts in words that agree with them.
    QFETCH(QString, jobs);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (m_server->url("/b") + "\nhttp://\n").toUtf8()));
    QProcess p;
    // script gives the program a terminal; its rows go to a file.
    const QString out = m_dir->filePath("rows.csv");
    p.start("script",
            {"-qec", QString("'%1' harvest '%2' -j %3 -o '%4'").arg(GLEANWELL_CLI_PATH, list, jobs, out), "/dev/null"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString screen = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(screen.contains(QRegularExpression("\\r\\x1b\\[K[0-2]/2 pages, [01] address(es)?, [01] failed, 0:0[0-9]")),
             qPrintable(screen));
    QVERIFY2(screen.contains(QRegularExpression("\\r\\x1b\\[K2 pages, 1 address, 1 failed in 0:0[0-9]\\r?\\n")),
             qPrintable(screen));
    QVERIFY2(screen.contains("Black Listed URL: http:// (The URL has no host name)"), qPrintable(screen));
    QCOMPARE(readAll(out).count('\n'), 3);
}

void TestCli::harvestOneAddress()
{
    const Result r = runCli({"harvest", "--url", QString("127.0.0.1:%1/b").arg(m_server->port())});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QString("address,url,status\nb@b.org,%1,Succeeded\n").arg(m_server->url("/b")).toUtf8());
}

void TestCli::harvestSpreadsheetList_data()
{
    QTest::addColumn<QString>("name"); // "" for standard input
    QTest::addColumn<QString>("separator");
    QTest::newRow("sites.csv, semicolons") << "sites.csv"
                                           << ";";
    QTest::newRow("sites.txt by its header, commas") << "sites.txt"
                                                     << ",";
    QTest::newRow("standard input, tabs") << ""
                                          << "\t";
}

void TestCli::harvestSpreadsheetList()
{
    QFETCH(QString, name);
    QFETCH(QString, separator);
    // A list as a spreadsheet exports it: the website column only, the row
    // without one skipped and counted.
    const QString a = m_server->url("/a"), b = m_server->url("/b");
    const QByteArray list = QString("Firma%1Website%1Ort\r\nA GmbH%1%2%1Bonn\r\nB AG%1%1Köln\r\n\"C, D\"%1%3%1Ulm\r\n")
                                    .arg(separator, a, b)
                                    .toUtf8();
    Result r;
    if (name.isEmpty()) {
        r = runCli({"harvest"}, list);
    } else {
        QVERIFY(writeFile(m_dir->filePath(name), list));
        r = runCli({"harvest", m_dir->filePath(name)});
    }
    QCOMPARE(r.code, 0);
    QCOMPARE(QString::fromUtf8(r.out),
             QString("address,url,status\n\"One@a.org,\",%1,Succeeded\ntwo@a.org,%1,Succeeded\n"
                     "one@A.org,%1,Succeeded\nx@y.zzz,%1,Succeeded\nb@b.org,%2,Succeeded\n")
                     .arg(a, b));
    QCOMPARE(QString::fromUtf8(r.err),
             QString("gleanwell-cli: 1 row of %1 holds no website\n").arg(name.isEmpty() ? "standard input" : name));
}

void TestCli::scanPage()
{
    const QString page = m_dir->filePath("page.html");
    QVERIFY(writeFile(page, "<p>Write to \"info@example.org\" today</p>\n"));
    Result r = runCli({"scan", page, "--url", "http://example.org/"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("address,url,status\ninfo@example.org,http://example.org/,Succeeded\n"));
    r = runCli({"scan", page});
    QCOMPARE(r.out, ("address,url,status\ninfo@example.org," + page + ",Succeeded\n").toUtf8());
    QVERIFY(writeFile(page, "nothing\n"));
    r = runCli({"scan", page, "--url", "u"});
    QCOMPARE(r.out, QByteArray("address,url,status\nNo Email Address Found,u,Failed\n"));
    // An address is written without its password, here too.
    r = runCli({"scan", page, "--url", "http://me:S3cret@example.org/"});
    QCOMPARE(r.out, QByteArray("address,url,status\nNo Email Address Found,http://me@example.org/,Failed\n"));
}

void TestCli::tidy_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("rows: parts keep their page, failed pages stay in place")
            << QByteArray("address,url,status\n"
                          "\"&#60;a@x.org&#62;,b@x.org\",http://p/,Succeeded\n"
                          "No Email Address Found,http://q/,Failed\n"
                          "regex@1.4.3,http://p/,Succeeded\n"
                          "(c@y.org),http://r/,Succeeded\n")
            << QByteArray("address,url,status\n"
                          "a@x.org,http://p/,Succeeded\n"
                          "b@x.org,http://p/,Succeeded\n"
                          "No Email Address Found,http://q/,Failed\n"
                          "c@y.org,http://r/,Succeeded\n");
    QTest::newRow("plain lines") << QByteArray("<a@x.org>\n\nnothing here\nb@x.org;c@x.org\r\n")
                                 << QByteArray("address,url,status\na@x.org,,\nb@x.org,,\nc@x.org,,\n");
    QTest::newRow("any script") << QByteArray("m\xc3\xbcller@b\xc3\xbc"
                                              "cher.de,\n")
                                << QByteArray("address,url,status\nm\xc3\xbcller@b\xc3\xbc"
                                              "cher.de,,\n");
    QTest::newRow("nothing") << QByteArray() << QByteArray("address,url,status\n");
}

void TestCli::tidy()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const Result r = runCli({"tidy"}, input);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, output);
    QVERIFY(r.err.isEmpty());

    // From a file, to a file.
    const QString in = m_dir->filePath("in.csv");
    const QString out = m_dir->filePath("out.csv");
    QVERIFY(writeFile(in, input));
    const Result toFile = runCli({"tidy", in, "-o", out});
    QCOMPARE(toFile.code, 0);
    QVERIFY(toFile.out.isEmpty());
    QCOMPARE(readAll(out), output);
}

void TestCli::tidyWhileHarvestingAndScanning()
{
    const QString page = m_dir->filePath("page.html");
    QVERIFY(writeFile(page, "<p>Write to &#60;info@example.org&#62; or (sales@example.org), not regex@1.4.3</p>\n"));
    Result r = runCli({"scan", page, "--url", "http://example.org/", "--tidy"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out,
             QByteArray("address,url,status\n"
                        "info@example.org,http://example.org/,Succeeded\n"
                        "sales@example.org,http://example.org/,Succeeded\n"));
    // A page whose words hold no address keeps no row, as tidying the rows afterwards would.
    QVERIFY(writeFile(page, "<p>pip install regex@1.4.3</p>\n"));
    r = runCli({"scan", "--tidy", page, "--url", "u"});
    QCOMPARE(r.out, QByteArray("address,url,status\n"));
    QCOMPARE(r.out, runCli({"tidy"}, runCli({"scan", page, "--url", "u"}).out).out);

    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (m_server->url("/a") + "\nhttp://\n" + m_server->url("/b") + "\n").toUtf8()));
    const Result plain = runCli({"harvest", list});
    const Result tidied = runCli({"harvest", list, "--tidy"});
    QCOMPARE(tidied.code, 0);
    const QString a = m_server->url("/a"), b = m_server->url("/b");
    QCOMPARE(QString::fromUtf8(tidied.out),
             QString("address,url,status\n"
                     "One@a.org,%1,Succeeded\n"
                     "two@a.org,%1,Succeeded\n"
                     "one@A.org,%1,Succeeded\n"
                     "x@y.zzz,%1,Succeeded\n"
                     "No Email Address Found,http://,Failed\n"
                     "b@b.org,%2,Succeeded\n")
                     .arg(a, b));
    QCOMPARE(tidied.err, plain.err);
    QCOMPARE(tidied.out, runCli({"tidy"}, plain.out).out);

    // The usual pipeline keeps the address that a trailing comma made invalid.
    const Result deduped = runCli({"dedup"}, tidied.out);
    const Result valid = runCli({"verify", "--valid-only"}, deduped.out);
    // Each address keeps its page; the verdict is its status.
    QCOMPARE(QString::fromUtf8(valid.out),
             QString("address,url,status\nOne@a.org,%1,Valid\ntwo@a.org,%1,Valid\nb@b.org,%2,Valid\n").arg(a, b));
}

void TestCli::dedup()
{
    const QByteArray rows = "address,url,status\n"
                            "a@x.org,http://p/,Succeeded\n"
                            "No Email Address Found,http://q/,Failed\n"
                            "A@X.org,http://q/,Valid\n"
                            "b@x.org,http://r/,Succeeded\n";
    // The first row of each address stays, with its page and status.
    Result r = runCli({"dedup"}, rows);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("address,url,status\na@x.org,http://p/,Succeeded\nb@x.org,http://r/,Succeeded\n"));

    // Blank lines of plain text are no rows; a line of blanks is an entry.
    r = runCli({"dedup"}, "\n\na@x.org\r\n\r\n\nA@X.org\n   \n\nb@x.org\n\n");
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("address,url,status\na@x.org,,\n   ,,\nb@x.org,,\n"));

    // The file's lines come first, as written; one that was harvested too
    // takes the page and status of its first row; the rows after them keep theirs.
    const QString external = m_dir->filePath("ext.txt");
    QVERIFY(writeFile(external, "B@X.ORG\r\n\r\nc@x.org\r\n"));
    r = runCli({"dedup", "--external", external}, rows);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out,
             QByteArray("address,url,status\nB@X.ORG,http://r/,Succeeded\n,,\nc@x.org,,\n"
                        "a@x.org,http://p/,Succeeded\n"));
    r = runCli({"dedup", "--external", external}, "a@x.org\nb@x.org\n");
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("address,url,status\nB@X.ORG,,\n,,\nc@x.org,,\na@x.org,,\n"));

    // A spreadsheet's CSV export: its address column only, the rows without
    // one counted.
    const QString firm = m_dir->filePath("firm.csv");
    QVERIFY(writeFile(firm, "Name;Firma;E-Mail\r\nM\xfcller;Gr\xfcn;a@X.org\r\nKeller;K;\r\nOtt;O;ott@y.de\r\n"));
    r = runCli({"dedup", "--external", firm}, rows);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out,
             QByteArray("address,url,status\na@X.org,http://p/,Succeeded\nott@y.de,,\n"
                        "b@x.org,http://r/,Succeeded\n"));
    QCOMPARE(r.err, QByteArray("gleanwell-cli: 1 row of firm.csv holds no address\n"));

    // Another binary is refused, never read as lines.
    const QString junk = m_dir->filePath("firm.bin");
    QVERIFY(writeFile(junk,
                      QByteArray("\x7f"
                                 "ELF\x02\x01\x01\0\0\0",
                                 10)));
    r = runCli({"dedup", "--external", junk}, rows);
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err,
             QByteArray("gleanwell-cli: could not read " + junk.toUtf8()
                        + " (it is neither text, CSV nor an .xlsx workbook)\n"));
}

void TestCli::verify()
{
    const QByteArray input = "a@x.com\n\nbad\n   \nb@y.org\n";
    Result r = runCli({"verify"}, input);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("address,url,status\na@x.com,,Valid\nbad,,InValid\n   ,,InValid\nb@y.org,,Valid\n"));
    QVERIFY(r.err.isEmpty());
    r = runCli({"verify", "--valid-only"}, input);
    QCOMPARE(r.out, QByteArray("address,url,status\na@x.com,,Valid\nb@y.org,,Valid\n"));
}

void TestCli::verifyMailDomains_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("validOnly");
    QTest::newRow("standard input") << false << false;
    QTest::newRow("a file, the valid only") << true << true;
}

void TestCli::verifyMailDomains()
{
    QFETCH(bool, fromFile);
    QFETCH(bool, validOnly);
    TestDnsServer dns;
    QVERIFY(dns.isListening());
    dns.setAnswer("mx.org", TestDnsServer::Answer::Mx);
    dns.setAnswer("a-only.org", TestDnsServer::Answer::AOnly);
    dns.setAnswer("null-mx.org", TestDnsServer::Answer::NullMx);
    dns.setAnswer("empty.org", TestDnsServer::Answer::NoRecords);
    dns.setAnswer("servfail.org", TestDnsServer::Answer::ServFail);
    dns.setAnswer("xn--bcher-kva.de", TestDnsServer::Answer::AaaaOnly);
    // Every other name does not exist.
    const QByteArray input = "a@mx.org\nb@MX.Org\nc@gone.org\nd@null-mx.org\ne@empty.org\nf@servfail.org\n"
                             "g@a-only.org\nbad@\nh@192.0.2.1\ni@Gone.org\n\xC3\xBC@b\xC3\xBC"
                             "cher.de\nk@g\xC3\xB6"
                             "del.org\n";
    QStringList arguments{"verify", "--mx", "--dns-server", dns.server()};
    if (validOnly)
        arguments << "--valid-only";
    Result r;
    if (fromFile) {
        const QString in = m_dir->filePath("addresses.txt");
        QVERIFY(writeFile(in, input));
        r = runCli(arguments << in);
    } else {
        r = runCli(arguments, input);
    }
    QCOMPARE(r.code, 0);
    const QByteArray all = "address,url,status\na@mx.org,,Valid\nb@MX.Org,,Valid\nc@gone.org,,InValid\n"
                           "d@null-mx.org,,InValid\ne@empty.org,,InValid\nf@servfail.org,,Valid\n"
                           "g@a-only.org,,Valid\nbad@,,InValid\nh@192.0.2.1,,Valid\ni@Gone.org,,InValid\n"
                           "\xC3\xBC@b\xC3\xBC"
                           "cher.de,,Valid\nk@g\xC3\xB6"
                           "del.org,,InValid\n";
    const QByteArray valid = "address,url,status\na@mx.org,,Valid\nb@MX.Org,,Valid\nf@servfail.org,,Valid\n"
                             "g@a-only.org,,Valid\nh@192.0.2.1,,Valid\n\xC3\xBC@b\xC3\xBC"
                             "cher.de,,Valid\n";
    QCOMPARE(r.out, validOnly ? valid : all);
    // One line a domain, in the order first seen.
    QCOMPARE(r.err,
             QByteArray("gone.org: domain does not exist\nnull-mx.org: null MX\nempty.org: no mail server\n"
                        "servfail.org: unchecked (server failure)\ng\xC3\xB6"
                        "del.org (xn--gdel-5qa.org): domain does not exist\n"));
    // Each domain asked once, whatever its letter case; a dotted quad and an
    // address the written rule rejects not at all.
    QCOMPARE(dns.queries("mx.org", TestDnsServer::kMx), 1);
    QCOMPARE(dns.queries("gone.org"), 1);
    QCOMPARE(dns.queries("xn--bcher-kva.de", TestDnsServer::kMx), 1);
    QCOMPARE(dns.queries("xn--gdel-5qa.org"), 1);
    // Eight MX; A and AAAA of three domains and of mx.org's mail server.
    QCOMPARE(dns.totalQueries(), 8 + 3 * 2 + 2);
}

void TestCli::verifyMailDomainsKeepsPagesAndStreams()
{
    TestDnsServer dns;
    QVERIFY(dns.isListening());
    dns.setAnswer("mx.org", TestDnsServer::Answer::Mx);
    // Rows of a harvest: each keeps its page; the failed page leaves; the
    // rows are read twice (for their domains, then to be written) through a
    // pipe as well as from a file, and written to a file whole.
    QByteArray rows = "address,url,status\n";
    for (int i = 0; i < 3000; ++i)
        rows += QByteArray::number(i) + "@" + (i % 3 == 0 ? "gone.org" : "mx.org") + ",http://p/"
                + QByteArray::number(i) + ",Succeeded\n";
    rows += "No Email Address Found,http://q/,Failed\n";
    const QString out = m_dir->filePath("mx.jsonl");
    const Result r = runCli({"verify", "--mx", "--dns-server", dns.server(), "--format", "jsonl", "-o", out}, rows);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray("gone.org: domain does not exist\n"));
    const QList<QByteArray> lines = readAll(out).split('\n');
    QCOMPARE(lines.size(), 3001);
    QCOMPARE(lines.at(0), QByteArray("{\"address\":\"0@gone.org\",\"url\":\"http://p/0\",\"status\":\"InValid\"}"));
    QCOMPARE(lines.at(2999),
             QByteArray("{\"address\":\"2999@mx.org\",\"url\":\"http://p/2999\",\"status\":\"Valid\"}"));
    QCOMPARE(dns.totalQueries(), 4); // two MX, A and AAAA of mx.org's mail server
    // Without --mx nothing is asked.
    QCOMPARE(runCli({"verify"}, rows).out.count("InValid"), 0);
    QCOMPARE(dns.totalQueries(), 4);
}

void TestCli::verifyMailServersAsked()
{
    // A domain whose mail servers all lack an address takes no mail; one
    // server with an address is enough; a truncated answer that TCP cannot
    // fetch leaves its own domain unchecked and no other.
    TestDnsServer dns;
    QVERIFY(dns.isListening());
    dns.setMxHosts("dead.org", {"gone.dead.org", "192.0.2.1"});
    dns.setMxHosts("one-alive.org", {"gone.one-alive.org", "up.one-alive.org"});
    dns.setAnswer("up.one-alive.org", TestDnsServer::Answer::AOnly);
    dns.setAnswer("long.org", TestDnsServer::Answer::Truncated);
    dns.setAnswer("mx.org", TestDnsServer::Answer::Mx);
    const Result r = runCli({"verify", "--mx", "--dns-server", dns.server()},
                            "a@dead.org\nb@one-alive.org\nc@long.org\nd@mx.org\ne@gone.org\n");
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out,
             QByteArray("address,url,status\na@dead.org,,InValid\nb@one-alive.org,,Valid\n"
                        "c@long.org,,Valid\nd@mx.org,,Valid\ne@gone.org,,InValid\n"));
    QCOMPARE(r.err,
             QByteArray("dead.org: no usable mail server\n"
                        "long.org: unchecked (answer too long for UDP, and no DNS over TCP at that address)\n"
                        "gone.org: domain does not exist\n"));
    QCOMPARE(dns.queries("192.0.2.1"), 0); // an address written as a name is none
}

void TestCli::verifySilentServer()
{
    // A server that never answers: given up on after a run of lookups
    // without an answer, not after a wait for every domain. The addresses
    // stay Valid and the silence is named once.
    TestDnsServer dns;
    QVERIFY(dns.isListening());
    dns.setDefaultAnswer(TestDnsServer::Answer::Silent);
    QByteArray input;
    for (int i = 0; i < 2000; ++i)
        input += "a@domain" + QByteArray::number(i) + ".org\n";
    const Result r = runCli({"verify", "--mx", "--dns-server", dns.server()}, input); // 60 s at most
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.count(",,Valid\n"), 2000);
    QCOMPARE(r.err, "DNS server " + dns.server().toUtf8() + " does not answer: 2000 domains unchecked\n");
    QVERIFY(dns.totalQueries()
            < 2 * gleanwell::MailDomainChecker::kSilentRunLimit + 2 * gleanwell::MailDomainChecker::kDefaultMaxLookups);
}

void TestCli::signalWhileDomainsAreAsked()
{
    // Stopped while it waits for DNS: no rows, exit 130, and the copy of
    // standard input goes with the run's folder.
    TestDnsServer dns;
    QVERIFY(dns.isListening());
    dns.setHolding(true);
    QTemporaryDir temp;
    QProcess p;
    keepTemporaryFilesIn(p, temp.path());
    const QString out = m_dir->filePath("stopped.csv");
    p.start(GLEANWELL_CLI_PATH, {"verify", "--mx", "--dns-server", dns.server(), "-o", out});
    QVERIFY(p.waitForStarted());
    p.write("a@mx.org\nb@other.org\n");
    p.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(dns.held(), 2, 30000);
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    QVERIFY(!QFile::exists(out));
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
}

void TestCli::exportFiles()
{
    const QByteArray rows = "address,url,status\na@x.org,http://p/,Succeeded\nb@x.org,,Valid\n";
    const QString text = m_dir->filePath("out.txt");
    QCOMPARE(runCli({"export", "--text", text}, rows).code, 0);
    QCOMPARE(readAll(text), QByteArray("a@x.org\r\nb@x.org\r\n"));
    for (const QString &flag : {QString("--xls"), QString("--xlsx")}) {
        const QString book = m_dir->filePath("book." + flag.mid(2));
        QCOMPARE(runCli({"export", flag, book}, rows).code, 0);
        QProcess check;
        check.start("/usr/bin/python3", {QFINDTESTDATA("xlsread.py"), book});
        QVERIFY(check.waitForFinished(60000));
        const QByteArray json = check.readAllStandardOutput();
        QVERIFY2(json.contains("[2, 0, \"text\", \"a@x.org\"]"), json.constData());
        QVERIFY(json.contains("[2, 1, \"text\", \"http://p/\"]"));
        QVERIFY(json.contains("[3, 0, \"text\", \"b@x.org\"]"));
        // The status in a third column, under its heading.
        QVERIFY(json.contains("[0, 2, \"text\", \"Status\"]"));
        QVERIFY(json.contains("[2, 2, \"text\", \"Succeeded\"]"));
        QVERIFY(json.contains("[3, 2, \"text\", \"Valid\"]"));
    }
    // An empty list writes nothing.
    const Result empty = runCli({"export", "--text", m_dir->filePath("none.txt")}, "address,url,status\n");
    QCOMPARE(empty.code, 1);
    QVERIFY(empty.err.contains("There is no email address available to save."));
    QVERIFY(!QFile::exists(m_dir->filePath("none.txt")));
}

void TestCli::csvQuotingRoundTrip()
{
    const QByteArray rows = "address,url,status\n"
                            "\"a,b@x.org\",\"http://p/?q=\"\"1\"\"\",Succeeded\n"
                            "\"multi\nline@x.org\",,\n";
    const Result r = runCli({"dedup"}, rows);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, rows);
}

void TestCli::unknownFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("another format") << "xml";
    QTest::newRow("in capitals") << "JSONL";
    QTest::newRow("both") << "csv|jsonl";
    QTest::newRow("empty") << "";
}

void TestCli::unknownFormat()
{
    QFETCH(QString, format);
    for (const char *command : {"harvest", "scan", "tidy", "dedup", "verify"}) {
        const Result r = runCli({command, "--format", format, "-o", m_dir->filePath("out")}, "a@x.org\n");
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("gleanwell-cli: --format takes csv or jsonl, not \"%1\"\n"
                                "Try 'gleanwell-cli %2 --help'\n")
                         .arg(format, command));
    }
    QVERIFY(!QFile::exists(m_dir->filePath("out")));
}

void TestCli::jsonLinesWritten_data()
{
    QTest::addColumn<QStringList>("arguments"); // PAGE: the input as a page file
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("tidy: rows keep their page and status, failed pages stay")
            << QStringList{"tidy"}
            << QByteArray("address,url,status\n"
                          "\"<a@x.org>,\",http://p/,Succeeded\n"
                          "No Email Address Found,http://q/,Failed\n")
            << QByteArray("{\"address\":\"a@x.org\",\"url\":\"http://p/\",\"status\":\"Succeeded\"}\n"
                          "{\"address\":\"No Email Address Found\",\"url\":\"http://q/\",\"status\":\"Failed\"}\n");
    QTest::newRow("dedup: no page, no status")
            << QStringList{"dedup"} << QByteArray("a@x.org\nA@X.org\n\nb@x.org\n")
            << QByteArray("{\"address\":\"a@x.org\",\"url\":\"\",\"status\":\"\"}\n"
                          "{\"address\":\"b@x.org\",\"url\":\"\",\"status\":\"\"}\n");
    QTest::newRow("verify --valid-only") << QStringList{"verify", "--valid-only"} << QByteArray("a@x.com\nbad\n")
                                         << QByteArray("{\"address\":\"a@x.com\",\"url\":\"\",\"status\":\"Valid\"}\n");
    QTest::newRow("scan") << QStringList{"scan", "PAGE", "--url", "http://example.org/"}
                          << QByteArray("<p>Write to info@example.org</p>\n")
                          << QByteArray("{\"address\":\"info@example.org\",\"url\":\"http://example.org/\","
                                        "\"status\":\"Succeeded\"}\n");
    QTest::newRow("scan: a page without an address")
            << QStringList{"scan", "PAGE", "--url", "u"} << QByteArray("nothing\n")
            << QByteArray("{\"address\":\"No Email Address Found\",\"url\":"
                          "\"u\",\"status\":\"Failed\"}\n");
    QTest::newRow("no rows, no header") << QStringList{"tidy"} << QByteArray("address,url,status\n") << QByteArray();
}

void TestCli::jsonLinesWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const QString page = m_dir->filePath("page.html");
    if (arguments.contains("PAGE")) {
        QVERIFY(writeFile(page, input));
        arguments.replace(arguments.indexOf("PAGE"), page);
    }
    const Result r = runCli(arguments + QStringList{"--format", "jsonl"}, input);
    QCOMPARE(r.code, 0);
    QVERIFY(r.err.isEmpty());
    QCOMPARE(r.out, output);
    QString problem;
    const QVector<QStringList> rows = jsonLineRows(r.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(rows.size(), r.out.count('\n'));

    // To a file as well; and --format csv is what is written without it.
    const QString out = m_dir->filePath("rows.jsonl");
    QCOMPARE(runCli(arguments + QStringList{"-o", out, "--format", "jsonl"}, input).code, 0);
    QCOMPARE(readAll(out), output);
    QCOMPARE(runCli(arguments + QStringList{"--format", "csv"}, input).out, runCli(arguments, input).out);
}

void TestCli::jsonLinesTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json"); // the text as a JSON string
    QTest::newRow("quotes and backslashes")
            << QString(R"(say "hi" \ C:\dir\)") << QByteArray(R"("say \"hi\" \\ C:\\dir\\")");
    QTest::newRow("line ends and tabs") << QString("a\tb\nc\r\nd\re") << QByteArray(R"("a\tb\nc\r\nd\re")");
    QTest::newRow("other control characters") << QString::fromUtf8("x\x01\x08\x0c\x1b\x1f\x7f", 7) + QChar(0) + "y"
                                              << QByteArray("\"x\\u0001\\b\\f\\u001b\\u001f\x7f\\u0000y\"");
    QTest::newRow("any script") << QString::fromUtf8("m\u00fcller@b\u00fccher.de \u7528\u6237 \u00a0")
                                << QByteArray("\"m\xc3\xbcller@b\xc3\xbc"
                                              "cher.de \xe7\x94\xa8\xe6\x88\xb7 \xc2\xa0\"");
    QTest::newRow("outside the basic plane")
            << QString::fromUtf8("\U0001F600\U0001D11E") << QByteArray("\"\xf0\x9f\x98\x80\xf0\x9d\x84\x9e\"");
    QTest::newRow("line and paragraph separators") << QString::fromUtf8("a\u2028b\u2029")
                                                   << QByteArray("\"a\xe2\x80\xa8"
                                                                 "b\xe2\x80\xa9\"");
    QTest::newRow("a byte-order mark first") << QChar(0xFEFF) + QString("a@x.org")
                                             << QByteArray("\"\xef\xbb\xbf"
                                                           "a@x.org\"");
}

void TestCli::jsonLinesTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    // The text as an address (dedup), and as a page and a status (tidy); both keep the others.
    const struct
    {
        QString command;
        QByteArray csv;
        QByteArray line;
        QStringList row;
    } cases[] = {
            {"dedup",
             "address,url,status\n" + csvField(text) + ",http://p/,Succeeded\n",
             "{\"address\":" + json + ",\"url\":\"http://p/\",\"status\":\"Succeeded\"}\n",
             {text, "http://p/", "Succeeded"}},
            {"tidy",
             "address,url,status\na@x.org," + csvField(text) + "," + csvField(text) + "\n",
             "{\"address\":\"a@x.org\",\"url\":" + json + ",\"status\":" + json + "}\n",
             {"a@x.org", text, text}},
    };
    for (const auto &c : cases) {
        const Result r = runCli({c.command, "--format", "jsonl"}, c.csv);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, c.line);
        QString problem;
        const QVector<QStringList> rows = jsonLineRows(r.out, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(rows.size(), 1);
        for (int k = 0; k < 3; ++k)
            QVERIFY2(readAlike(rows.at(0).at(k), c.row.at(k)), qPrintable(rows.at(0).at(k)));
        // Read back: the same rows again, and the same rows as from the CSV.
        QCOMPARE(runCli({c.command, "--format", "jsonl"}, r.out).out, r.out);
        const Result fromJson = runCli({c.command}, r.out);
        QCOMPARE(fromJson.code, 0);
        QCOMPARE(fromJson.out, runCli({c.command}, c.csv).out);
    }
}

void TestCli::jsonLinesRead_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output"); // CSV
    QTest::newRow("escapes") << "tidy"
                             << QByteArray(
                                        R"({"address":"\u0061@x.org","url":"http:\/\/p\/","status":"S\u00FCcceeded"})")
                             << QByteArray("address,url,status\na@x.org,http://p/,S\xc3\xbc"
                                           "cceeded\n");
    QTest::newRow("a surrogate pair") << "tidy" << QByteArray(R"({"address":"a@x.org","url":"\ud83d\ude00"})")
                                      << QByteArray("address,url,status\na@x.org,\xf0\x9f\x98\x80,\n");
    QTest::newRow("half a surrogate pair")
            << "tidy" << QByteArray(R"({"address":"a@x.org","url":"\ud83dx\ude00","status":"\udc00\ud800\u0041"})")
            << QByteArray("address,url,status\na@x.org,\xef\xbf\xbdx\xef\xbf\xbd,\xef\xbf\xbd\xef\xbf\xbd"
                          "A\n");
    QTest::newRow("invalid UTF-8 loses nothing around it")
            << "tidy" << QByteArray("{\"address\":\"a@x.org\",\"url\":\"p\xffq\",\"status\":\"m\xc3\xbc\"}\n")
            << QByteArray("address,url,status\na@x.org,p\xef\xbf\xbdq,m\xc3\xbc\n");
    QTest::newRow("null, missing keys and other keys of any kind")
            << "tidy"
            << QByteArray(
                       R"({"n":-1.5e-3,"address":"a@x.org","x":[{"y":[null,true,false,"}]"]},{},[]],"url":null,"z":{}})")
            << QByteArray("address,url,status\na@x.org,,\n");
    QTest::newRow("keys in any order, the last of a repeated key counts")
            << "tidy" << QByteArray(R"({"status":"S","url":"http://p/","address":"b@x.org","address":"a@x.org"})")
            << QByteArray("address,url,status\na@x.org,http://p/,S\n");
    QTest::newRow("byte-order mark, blank lines, blanks, CR LF, no last line end")
            << "tidy"
            << QByteArray("\xef\xbb\xbf\r\n  \n\t{ \"address\" : \"a@x.org\" }\t\r\n\r\n{\"address\":\"b@x.org\"}")
            << QByteArray("address,url,status\na@x.org,,\nb@x.org,,\n");
    QTest::newRow("CR alone ends a line")
            << "tidy" << QByteArray("{\"address\":\"a@x.org\"}\r{\"address\":\"b@x.org\"}\r")
            << QByteArray("address,url,status\na@x.org,,\nb@x.org,,\n");
    QTest::newRow("failed pages stay")
            << "tidy" << QByteArray(R"({"address":"No Email Address Found","url":"http://q/","status":"Failed"})")
            << QByteArray("address,url,status\nNo Email Address Found,http://q/,Failed\n");
    QTest::newRow("an empty object is a row") << "dedup" << QByteArray("{}\n{\"address\":\"a@x.org\"}\n")
                                              << QByteArray("address,url,status\n,,\na@x.org,,\n");
    QTest::newRow("verify takes JSON Lines as rows, empty addresses included")
            << "verify"
            << QByteArray("{\"address\":\"a@x.com\"}\n{\"address\":\"\"}\n{\"address\":\"b@y.org\",\"url\":\"http://p/"
                          "\"}\n")
            << QByteArray("address,url,status\na@x.com,,Valid\n,,InValid\nb@y.org,http://p/,Valid\n");
}

void TestCli::jsonLinesRead()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const Result r = runCli({command}, input);
    QCOMPARE(r.code, 0);
    QVERIFY(r.err.isEmpty());
    QCOMPARE(r.out, output);
    // The rows read are the rows the CSV gives: written as JSON Lines and as
    // CSV, each reads back to the same.
    const Result json = runCli({command, "--format", "jsonl"}, input);
    QCOMPARE(runCli({command}, json.out).out, runCli({command}, r.out).out);
}

void TestCli::malformedJsonLines_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("why");
    const QByteArray first = "{\"address\":\"a@x.org\"}\n";
    const QString hint = "; input that begins with \"{\" is read as JSON Lines";
    QTest::newRow("not an object") << "tidy" << first + "[1,2]\n"
                                   << "line 2: expected an object, beginning with {";
    QTest::newRow("a number where a string must be") << "dedup" << first + "\n{\"address\":5}\n"
                                                     << "line 3: \"address\" must be a string or null, not a number";
    QTest::newRow("an object for the page") << "verify" << first + R"({"address":"b@x.org","url":{"href":"x"}})"
                                            << "line 2: \"url\" must be a string or null, not an object";
    QTest::newRow("true for the status") << "export" << first + R"({"status":true})"
                                         << "line 2: \"status\" must be a string or null, not true";
    QTest::newRow("a string without its end")
            << "tidy" << first + "{\"address\":\"b@x.org}\n{\"address\":\"c@x.org\"}\n"
            << "line 2: a string does not end on its line";
    QTest::newRow("text after the object") << "dedup" << first + "{\"address\":\"b@x.org\"} x\n"
                                           << "line 2: unexpected text after the object";
    QTest::newRow("two objects on a line") << "verify" << first + "{\"address\":\"b\"}{\"address\":\"c\"}\n"
                                           << "line 2: unexpected text after the object";
    QTest::newRow("no colon") << "export" << first + "{\"address\" \"b@x.org\"}"
                              << "line 2: expected ':' after a key";
    QTest::newRow("a key without quotes") << "tidy" << first + "{address:\"b@x.org\"}"
                                          << "line 2: expected a key in quotes";
    QTest::newRow("a comma before the end") << "dedup" << first + "{\"address\":\"b@x.org\",}"
                                            << "line 2: expected a key in quotes";
    QTest::newRow("an object over several lines") << "verify" << first + "{\n  \"address\": \"b@x.org\"\n}\n"
                                                  << "line 2: the object does not end on its line";
    QTest::newRow("an object without its end") << "tidy" << first + "{\"address\":\"b@x.org\""
                                               << "line 2: the object does not end on its line";
    QTest::newRow("an unknown escape") << "export" << first + R"({"address":"a\q@x.org"})"
                                       << "line 2: an unknown escape \\q in a string";
    QTest::newRow("a short \\u escape") << "tidy" << first + R"({"address":"\u00e"})"
                                        << "line 2: \\u not followed by four hexadecimal digits";
    QTest::newRow("a control character in a string") << "dedup" << first + "{\"address\":\"a\tb\"}"
                                                     << "line 2: a control character (U+0009) in a string, not written "
                                                        "as an escape";
    QTest::newRow("a broken value of another key") << "verify" << first + R"({"x":[1,{"y":]}],"address":"b@x.org"})"
                                                   << "line 2: expected a value";
    QTest::newRow("a number without digits") << "tidy" << first + R"({"x":-,"address":"b@x.org"})"
                                             << "line 2: a number without digits";
    QTest::newRow("lines counted across CR LF and blank lines")
            << "dedup" << QByteArray("\r\n{\"address\":\"a\"}\r\n \r\n{\"address\":nul}\r\n")
            << "line 4: expected a value";
    QTest::newRow("plain text that begins with {")
            << "verify" << QByteArray("{a@x.org}\nb@x.org\n") << "line 1: expected a key in quotes" + hint;
}

void TestCli::malformedJsonLines()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QString, why);
    const QString book = m_dir->filePath("book.xlsx");
    QStringList arguments{command};
    if (command == "export")
        arguments << "--xlsx" << book;
    const Result r = runCli(arguments, input);
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(QString::fromUtf8(r.err), "gleanwell-cli: could not read standard input (" + why + ")\n");

    // A file is named, and nothing is written.
    const QString in = m_dir->filePath("rows.jsonl"), out = m_dir->filePath("out.csv");
    QVERIFY(writeFile(in, input));
    const Result fromFile = runCli(arguments + QStringList{in, "-o", out});
    QCOMPARE(fromFile.code, 1);
    QCOMPARE(QString::fromUtf8(fromFile.err), "gleanwell-cli: could not read " + in + " (" + why + ")\n");
    QVERIFY(!QFile::exists(out));
    QVERIFY(!QFile::exists(book));
}

void TestCli::inputsReadInPieces()
{
    // Inputs of many megabytes are read a piece at a time: rows whose quoted
    // fields hold line ends and commas cross the pieces' ends unharmed, and
    // a bad line far in is named by its number in the whole input.
    QByteArray csv = "address,url,status\n";
    QByteArray jsonl;
    qsizetype lines = 1;
    for (int i = 0; csv.size() < (10 << 20); ++i) {
        const QByteArray n = QByteArray::number(i);
        csv += "a" + n + "@x.org,\"http://x.org/?q=\"\"" + n + "\"\",\r\nline two\",Succeeded\n";
        jsonl += "{\"address\":\"a" + n + "@x.org\",\"url\":\"http://x.org/" + n + "\",\"status\":\"Succeeded\"}\n";
        lines += 2;
    }
    const QString in = m_dir->filePath("big.csv");
    QVERIFY(writeFile(in, csv));
    Result r = runCli({"tidy", in});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out == csv); // tidy keeps these rows as they are, and the writer writes them so
    r = runCli({"dedup", "--format", "jsonl"}, csv);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.count('\n'), csv.count("@x.org"));

    QVERIFY(writeFile(in, csv + "\"never closed@x.org,u,s\nmore\n"));
    r = runCli({"verify", in, "-o", m_dir->filePath("out.csv")});
    QCOMPARE(r.code, 1);
    QCOMPARE(QString::fromUtf8(r.err),
             QString("gleanwell-cli: could not read %1 (line %2: the quote that begins a "
                     "field here is never closed)\n")
                     .arg(in)
                     .arg(lines + 1));
    QVERIFY(!QFile::exists(m_dir->filePath("out.csv")));

    r = runCli({"dedup"}, jsonl + "{\"address\":1}\n");
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith(QString("gleanwell-cli: could not read standard input (line %1: ")
                                      .arg(jsonl.count('\n') + 1)
                                      .toUtf8()),
             r.err.constData());
}

void TestCli::jsonLinesPipeline()
{
    // The pipeline in JSON Lines carries the same rows as in CSV at every
    // step: each step's JSON Lines, read by the next step, gives what that
    // step gives from the CSV.
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(
            list,
            (m_server->url("/a") + "\nhttp://\n" + m_server->url("/b") + "\n" + m_server->url("/a") + "\n").toUtf8()));
    const QStringList jsonl = {"--format", "jsonl"};
    const Result harvested = runCli({"harvest", list});
    const Result harvestedJson = runCli(QStringList{"harvest", list} + jsonl);
    QCOMPARE(harvestedJson.code, 0);
    QCOMPARE(harvestedJson.err, harvested.err);
    QString problem;
    const QVector<QStringList> rows = jsonLineRows(harvestedJson.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(rows.size(), 10);
    QCOMPARE(rows.at(4), (QStringList{"No Email Address Found", "http://", "Failed"}));

    QByteArray csv = harvested.out, json = harvestedJson.out;
    for (const QStringList &step : {QStringList{"tidy"}, QStringList{"dedup"}, QStringList{"verify"}}) {
        const Result fromCsv = runCli(step, csv);
        QCOMPARE(runCli(step, json).out, fromCsv.out);
        const Result toJson = runCli(step + jsonl, json);
        QCOMPARE(toJson.code, 0);
        QVERIFY(!toJson.out.isEmpty());
        csv = fromCsv.out;
        json = toJson.out;
    }
    QCOMPARE(QString::fromUtf8(csv),
             QString("address,url,status\nOne@a.org,%1,Valid\ntwo@a.org,%1,Valid\n"
                     "x@y.zzz,%1,InValid\nb@b.org,%2,Valid\n")
                     .arg(m_server->url("/a"), m_server->url("/b")));
    QCOMPARE(runCli({"verify", "--valid-only"}, json).out, runCli({"verify", "--valid-only"}, csv).out);

    // Into the exports: the same files, workbook cells included.
    for (const QString &option : {QString("--text"), QString("--xlsx")}) {
        const QString fromCsv = m_dir->filePath("csv." + option.mid(2)),
                      fromJson = m_dir->filePath("json." + option.mid(2));
        QCOMPARE(runCli({"export", option, fromCsv}, csv).code, 0);
        QCOMPARE(runCli({"export", option, fromJson}, json).code, 0);
        if (option == "--text") {
            QCOMPARE(readAll(fromJson), QByteArray("One@a.org\r\ntwo@a.org\r\nx@y.zzz\r\nb@b.org\r\n"));
            QCOMPARE(readAll(fromJson), readAll(fromCsv));
        } else {
            const QJsonArray cells = workbookCells(fromJson);
            QCOMPARE(cells.size(), 15); // three headers; four addresses, their pages and statuses
            QCOMPARE(cells, workbookCells(fromCsv));
        }
    }
    // The harvest's own rows, pages included, into a workbook.
    const QString bookCsv = m_dir->filePath("rows-csv.xlsx"), bookJson = m_dir->filePath("rows-json.xlsx");
    QCOMPARE(runCli({"export", "--xlsx", bookCsv}, harvested.out).code, 0);
    QCOMPARE(runCli({"export", "--xlsx", bookJson}, harvestedJson.out).code, 0);
    QCOMPARE(workbookCells(bookJson), workbookCells(bookCsv));
    QVERIFY(!workbookCells(bookJson).isEmpty());
}

void TestCli::pipeline()
{
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list,
                      (m_server->url("/a") + "\n" + m_server->url("/b") + "\n" + m_server->url("/a") + "\n").toUtf8()));
    const QString book = m_dir->filePath("valid.xls");
    QProcess harvest, dedup, verify, exporter;
    harvest.setStandardOutputProcess(&dedup);
    dedup.setStandardOutputProcess(&verify);
    verify.setStandardOutputProcess(&exporter);
    harvest.start(GLEANWELL_CLI_PATH, {"harvest", list});
    dedup.start(GLEANWELL_CLI_PATH, {"dedup"});
    verify.start(GLEANWELL_CLI_PATH, {"verify", "--valid-only"});
    exporter.start(GLEANWELL_CLI_PATH, {"export", "--xls", book});
    for (QProcess *p : {&harvest, &dedup, &verify, &exporter}) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
    }
    QProcess check;
    check.start("/usr/bin/python3", {QFINDTESTDATA("xlsread.py"), book});
    QVERIFY(check.waitForFinished(60000));
    const QJsonArray cells = QJsonDocument::fromJson(check.readAllStandardOutput()).object().value("cells").toArray();
    QVector<QStringList> sheet;
    for (const QJsonValue &c : cells) {
        const QJsonArray at = c.toArray();
        const int row = at.at(0).toInt();
        sheet.resize(qMax<qsizetype>(sheet.size(), row + 1));
        sheet[row].resize(3);
        sheet[row][at.at(1).toInt()] = at.at(3).toString();
    }
    // "One@a.org," keeps its comma, which makes it invalid, as is x@y.zzz.
    // Each valid address keeps the page it came from.
    const QString a = m_server->url("/a"), b = m_server->url("/b");
    QCOMPARE(sheet,
             (QVector<QStringList>{{"Email Address (s)", "Source URL (s)", "Status"},
                                   {},
                                   {"two@a.org", a, "Valid"},
                                   {"one@A.org", a, "Valid"},
                                   {"b@b.org", b, "Valid"}}));
}

void TestCli::fileErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("missing list") << QStringList{"harvest", "/nonexistent/list.txt"};
    QTest::newRow("list is a folder") << QStringList{"harvest", "/"};
    QTest::newRow("missing page") << QStringList{"scan", "/nonexistent/page.html"};
    QTest::newRow("missing input") << QStringList{"dedup", "/nonexistent/in.txt"};
    QTest::newRow("missing input to tidy") << QStringList{"tidy", "/nonexistent/in.csv"};
    QTest::newRow("unwritable tidy output") << QStringList{"tidy", "-o", "/nonexistent/out.csv"};
    QTest::newRow("missing external") << QStringList{"dedup", "--external", "/nonexistent/x.txt"};
    QTest::newRow("unwritable output") << QStringList{"verify", "-o", "/nonexistent/out.csv"};
    QTest::newRow("unwritable export") << QStringList{"export", "--xlsx", "/nonexistent/out.xlsx"};
}

void TestCli::fileErrors()
{
    QFETCH(QStringList, arguments);
    const Result r = runCli(arguments, "a@x.org\n");
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains("/nonexistent") || r.err.contains("\"/\"") || r.err.contains("folder"), r.err.constData());
}

void TestCli::interruptedHarvest_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toFile");
    QTest::newRow("Ctrl-C") << int(SIGINT) << false;
    QTest::newRow("terminate") << int(SIGTERM) << false;
    QTest::newRow("hang up") << int(SIGHUP) << false;
    QTest::newRow("Ctrl-C, -o FILE") << int(SIGINT) << true;
    QTest::newRow("terminate, -o FILE") << int(SIGTERM) << true;
}

void TestCli::interruptedHarvest()
{
    QFETCH(int, signal);
    QFETCH(bool, toFile);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(
            list, (m_server->url("/b") + "\n" + m_server->url("/stall") + "\n" + m_server->url("/a") + "\n").toUtf8()));
    QTemporaryDir temp;
    QProcess p;
    keepTemporaryFilesIn(p, temp.path());
    const QString output = m_dir->filePath("out.csv");
    p.start(GLEANWELL_CLI_PATH, toFile ? QStringList{"harvest", list, "-o", output} : QStringList{"harvest", list});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_stalled.load(), 30000);
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    // The rows so far are kept, in FILE too.
    QCOMPARE(toFile ? readAll(output) : p.readAllStandardOutput(),
             QString("address,url,status\nb@b.org,%1,Succeeded\n").arg(m_server->url("/b")).toUtf8());
    QCOMPARE(m_server->hits("/a"), 0);
    // Nothing in the temporary folder, nothing left beside FILE.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    if (toFile)
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"list.txt", "out.csv"}));
}

void TestCli::harvestLimitsAndReasons()
{
    m_server->route("/big", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, std::string(5000, 'x') + " big@a.org x\n"));
    });
    m_server->route("/hostile", [](const std::string &, TestHttpServer::Connection &c) {
        // A reason phrase that would retitle the terminal and turn it red.
        c.send("HTTP/1.1 404 Gone\x1b]0;owned\x07\x1b[31m\r\nContent-Length: 0\r\n\r\n");
    });
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list,
                      (m_server->url("/big") + "\n" + m_server->url("/stall") + "\n" + m_server->url("/hostile") + "\n"
                       + m_server->url("/b") + "\n")
                              .toUtf8()));
    const Result r = runCli({"harvest", list, "--max-size", "4K", "--stall", "0.2", "--max-time", "60"});
    m_server->release();
    QCOMPARE(r.code, 0);
    QCOMPARE(QString::fromUtf8(r.out),
             QString("address,url,status\n"
                     "No Email Address Found,%1,Failed\n"
                     "No Email Address Found,%2,Failed\n"
                     "No Email Address Found,%3,Failed\n"
                     "b@b.org,%4,Succeeded\n")
                     .arg(m_server->url("/big"), m_server->url("/stall"), m_server->url("/hostile"),
                          m_server->url("/b")));
    QCOMPARE(QString::fromUtf8(r.err),
             QString("Black Listed URL: %1 (larger than 4 KB)\n"
                     "Black Listed URL: %2 (no data for 0.2 s)\n"
                     "Black Listed URL: %3 (HTTP 404 Gone\\x1b]0;owned\\x07\\x1b[31m)\n")
                     .arg(m_server->url("/big"), m_server->url("/stall"), m_server->url("/hostile")));

    // The same page under a larger limit is read whole.
    const Result whole = runCli({"harvest", "--url", m_server->url("/big"), "--max-size", "1m"});
    QCOMPARE(whole.code, 0);
    QVERIFY2(whole.out.contains("big@a.org"), whole.out.constData());
}

void TestCli::harvestContactPages()
{
    m_server->route("/home", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200,
                                        "home@a.org <a href=\"/kontakt\">Kontakt</a> <a href=\"/empty\">"
                                        "About us</a> <a href=\"/gone\">Impressum</a> \n"));
    });
    m_server->route("/kontakt", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "kontakt@a.org \n"));
    });
    m_server->route("/empty", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "nothing here \n"));
    });
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (m_server->url("/home") + "\n" + m_server->url("/b") + "\n").toUtf8()));
    const QString home = m_server->url("/home");
    for (const char *jobs : {"1", "8"}) {
        const Result r = runCli({"harvest", list, "--contact-pages", "-j", jobs, "--host-delay", "0.01"});
        QCOMPARE(r.code, 0);
        // A contact page without addresses, or one that failed, adds no row.
        QCOMPARE(QString::fromUtf8(r.out),
                 QString("address,url,status\n"
                         "home@a.org,%1,Succeeded\n"
                         "kontakt@a.org,%2,Succeeded\n"
                         "b@b.org,%3,Succeeded\n")
                         .arg(home, m_server->url("/kontakt"), m_server->url("/b")));
        QCOMPARE(QString::fromUtf8(r.err),
                 QString("Black Listed URL: %1 (HTTP 404 Not Found, followed from %2)\n")
                         .arg(m_server->url("/gone"), home));
    }
    // Without the option only the listed pages are fetched.
    const int before = m_server->hits("/kontakt");
    const Result plain = runCli({"harvest", list});
    QCOMPARE(plain.code, 0);
    QVERIFY(!plain.out.contains("kontakt@a.org"));
    QCOMPARE(m_server->hits("/kontakt"), before);
}

void TestCli::urlLoginUsedAndNeverShown()
{
    // "user:password@" in a listed address: given to its own server when it
    // asks, never to the server a redirect leads to, and the password is in
    // no row, no JSON line and no message.
    loginpage::LoginPage login(*m_server, "/private", "Basic");
    TestHttpServer other("127.0.0.2");
    loginpage::LoginPage elsewhere(other, "/private", "Basic");
    const std::string away = other.url("/private").toStdString();
    m_server->route("/away", [away](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(302, "moved", "text/html", "Location: " + away + "\r\n"));
    });
    m_server->route("/home", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "home@a.org <a href=\"/kontakt\">Kontakt</a> \n"));
    });
    m_server->route("/kontakt", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "kontakt@a.org \n"));
    });
    const auto withLogin = [](QString url) { return url.replace("://", "://user:pass%20word@"); };
    const auto shown = [](QString url) { return url.replace("://", "://user@"); };
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list,
                      QStringList{withLogin(m_server->url("/private")), withLogin(m_server->url("/away")),
                                  withLogin(m_server->url("/home")), withLogin(m_server->url("/missing"))}
                              .join('\n')
                              .toUtf8()));
    for (const char *format : {"csv", "jsonl"}) {
        const Result r = runCli({"harvest", list, "--contact-pages", "--format", format});
        QCOMPARE(r.code, 0);
        for (const QByteArray &output : {r.out, r.err}) {
            QVERIFY2(!output.contains("pass"), output.constData());
            QVERIFY2(!output.contains("word@"), output.constData());
        }
        QCOMPARE(QString::fromUtf8(r.err),
                 QString("Black Listed URL: %1 (HTTP 401 Unauthorized)\n"
                         "Black Listed URL: %2 (HTTP 404 Not Found)\n")
                         .arg(shown(m_server->url("/away")), shown(m_server->url("/missing"))));
        if (QByteArray(format) == "jsonl") {
            QVERIFY(r.out.contains(shown(m_server->url("/private")).toUtf8()));
            continue;
        }
        QCOMPARE(QString::fromUtf8(r.out),
                 QString("address,url,status\n"
                         "inside@login.org,%1,Succeeded\n"
                         "No Email Address Found,%2,Failed\n"
                         "home@a.org,%3,Succeeded\n"
                         "kontakt@a.org,%4,Succeeded\n"
                         "No Email Address Found,%5,Failed\n")
                         .arg(shown(m_server->url("/private")), shown(m_server->url("/away")),
                              shown(m_server->url("/home")), shown(m_server->url("/kontakt")),
                              shown(m_server->url("/missing"))));
    }
    // Asked first without it, as a browser does; the other server never got it.
    QCOMPARE(login.sent().size(), 4);
    QCOMPARE(login.sent().at(0), QByteArray());
    QVERIFY(login.sent().at(1).startsWith("Basic "));
    QCOMPARE(elsewhere.sent(), QByteArrayList({QByteArray(), QByteArray()}));
}

void TestCli::listLinesRefusedWithTheirReason()
{
    // A line holding a NUL, and one of megabytes: each a failed page with
    // its own reason; no NUL goes into a row or a message.
    const QString list = m_dir->filePath("list.txt");
    const QByteArray withNul = m_server->url("/a").toUtf8() + QByteArray(1, '\0') + "x";
    const QByteArray huge = "http://example.org/?q=" + QByteArray(9'000'000, 'a');
    QVERIFY(writeFile(list, withNul + "\n" + huge + "\n" + m_server->url("/b").toUtf8() + "\n"));
    const Result r = runCli({"harvest", list});
    QCOMPARE(r.code, 0);
    QVERIFY(!r.out.contains('\0'));
    QVERIFY(!r.err.contains('\0'));
    const QByteArray shown = m_server->url("/a").toUtf8() + "%00x";
    QCOMPARE(r.out.left(r.out.indexOf(huge)),
             "address,url,status\nNo Email Address Found," + shown + ",Failed\nNo Email Address Found,");
    QVERIFY(r.out.endsWith(huge + ",Failed\nb@b.org," + m_server->url("/b").toUtf8() + ",Succeeded\n"));
    QCOMPARE(r.err,
             "Black Listed URL: " + shown + " (The URL holds a NUL character)\nBlack Listed URL: " + huge
                     + " (The URL is too long (9000022 bytes; at most 256 KB))\n");
}

void TestCli::namedSitesWarnNothing()
{
    // Sites by host name, several pages at once: names are looked up (by
    // libcurl's resolver, with sockets of its own) and connections kept and
    // closed, and nothing of it shows on standard error. The names are the
    // test's own, in a private /etc/hosts.
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("a private /etc/hosts needs unshare -m (root)");
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QByteArray hosts, list, expected = "address,url,status\n";
    for (int s = 0; s < 12; ++s) {
        const std::string address = "127.0.0." + std::to_string(s + 1);
        servers.push_back(std::make_unique<TestHttpServer>(address));
        const QByteArray name = "site" + QByteArray::number(s) + ".test";
        hosts += QByteArray::fromStdString(address) + " " + name + "\n";
        for (int p = 0; p < 8; ++p) {
            const std::string path = "/p" + std::to_string(p);
            servers.back()->route(path, [s, p](const std::string &, TestHttpServer::Connection &c) {
                c.send(TestHttpServer::response(
                        200, "<p>p" + std::to_string(p) + "@site" + std::to_string(s) + ".org</p>\n"));
            });
        }
    }
    // In list order, the sites taking turns.
    for (int p = 0; p < 8; ++p) {
        for (int s = 0; s < 12; ++s) {
            const QByteArray url = "http://site" + QByteArray::number(s)
                    + ".test:" + QByteArray::number(servers[std::size_t(s)]->port()) + "/p" + QByteArray::number(p);
            list += url + "\n";
            expected += "p" + QByteArray::number(p) + "@site" + QByteArray::number(s) + ".org," + url + ",Succeeded\n";
        }
    }
    const QString hostsPath = m_dir->filePath("hosts"), listPath = m_dir->filePath("list.txt");
    QVERIFY(writeFile(hostsPath, hosts));
    QVERIFY(writeFile(listPath, list));
    for (const char *jobs : {"4", "1"}) {
        QProcess p;
        p.start("unshare",
                {"-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$1\" harvest \"$2\" -j \"$3\"", hostsPath,
                 QStringLiteral(GLEANWELL_CLI_PATH), listPath, jobs});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        QCOMPARE(p.readAllStandardOutput(), expected);
    }
}

void TestCli::contactHopWaitsForALaterPagesRobotsTxt()
{
    // The first page's contact link leads to www. of its site, whose
    // robots.txt the second page's contact page has asked for already, and
    // which rests (--host-delay) while the pages after them all end. That
    // robots.txt goes first all the same: the pages done wait for the first
    // one, and the first one for it.
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("a private /etc/hosts needs unshare -m (root)");
    constexpr int kQuick = 200;
    TestHttpServer site("127.0.0.1"), quick("127.0.0.2");
    std::atomic<int> quickServed{0};
    const QString port = QString::number(site.port());
    const std::string kontakt = ("http://www.site.test:" + port + "/kontakt").toStdString();
    site.route("/", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>home@site.org</p><a href=\"/go\">Contact</a>\n"));
    });
    site.route("/go", [&quickServed, kontakt](const std::string &, TestHttpServer::Connection &c) {
        // Until nearly as many pages are done as are held for the first one
        // (64 a job), or a while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (quickServed.load() < 120 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        c.send(TestHttpServer::response(302, "", "text/html", "Location: " + kontakt + "\r\n"));
    });
    site.route("/home", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>www@site.org</p><a href=\"/contact\">Contact</a>\n"));
    });
    for (const char *page : {"/kontakt", "/contact"}) {
        site.route(page, [page](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>" + std::string(page + 1) + "@site.org</p>\n"));
        });
    }
    site.route("/robots.txt", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "User-agent: *\nDisallow: /private\n", "text/plain"));
    });
    QByteArray hosts = "127.0.0.1 site.test www.site.test\n";
    QByteArray list = "http://site.test:" + port.toUtf8() + "/\nhttp://www.site.test:" + port.toUtf8() + "/home\n";
    for (int q = 0; q < kQuick; ++q) {
        const std::string path = "/q" + std::to_string(q);
        quick.route(path, [&quickServed, q](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>q" + std::to_string(q) + "@quick.org</p>\n"));
            ++quickServed;
        });
        hosts += "127.0.0.2 q" + QByteArray::number(q) + ".test\n";
        list += "http://q" + QByteArray::number(q) + ".test:" + QByteArray::number(quick.port())
                + QByteArray::fromStdString(path) + "\n";
    }
    const QString hostsPath = m_dir->filePath("hosts"), listPath = m_dir->filePath("list.txt");
    QVERIFY(writeFile(hostsPath, hosts));
    QVERIFY(writeFile(listPath, list));
    QProcess p;
    p.start("unshare",
            {"-m", "sh", "-c",
             "mount --bind \"$0\" /etc/hosts && exec \"$1\" harvest \"$2\" -j 2 --contact-pages "
             "--host-delay 2",
             hostsPath, QStringLiteral(GLEANWELL_CLI_PATH), listPath});
    const bool ended = p.waitForFinished(60000);
    if (!ended)
        p.kill();
    QVERIFY2(ended, "the harvest did not end");
    QCOMPARE(p.exitCode(), 0);
    const QByteArray rows = p.readAllStandardOutput();
    QVERIFY2(rows.contains("kontakt@site.org,http://site.test:" + port.toUtf8() + "/go,Succeeded"), rows.left(600));
    QVERIFY(rows.contains("contact@site.org,http://www.site.test:" + port.toUtf8() + "/contact,Succeeded"));
    QCOMPARE(rows.count('\n'), 1 + 4 + kQuick);
}

void TestCli::pageAheadOfItsTurnLetsItsHostGo()
{
    // The second page, on www. of the first one's site, holds more addresses
    // than a page ahead of its turn may, and waits with its host held; the
    // first page's contact page is on that host. The waiting page lets it go
    // and is read again after it.
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("a private /etc/hosts needs unshare -m (root)");
    constexpr int kAddresses = 40000;
    TestHttpServer site("127.0.0.1");
    std::atomic<bool> bigSent{false};
    const QString port = QString::number(site.port());
    const std::string contact = ("http://www.site.test:" + port + "/contact").toStdString();
    site.route("/", [&bigSent, contact](const std::string &, TestHttpServer::Connection &c) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bigSent.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        c.send(TestHttpServer::response(200, "<p>home@site.org</p><a href=\"" + contact + "\">Contact</a>\n"));
    });
    site.route("/big", [&bigSent](const std::string &, TestHttpServer::Connection &c) {
        std::string body;
        for (int i = 0; i < kAddresses; ++i)
            body += "a" + std::to_string(i) + "@big.org ";
        c.send(TestHttpServer::response(200, body + "\n"));
        bigSent = true;
    });
    site.route("/contact", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>contact@site.org</p>\n"));
    });
    site.route("/robots.txt", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(404, "none"));
    });
    const QString hostsPath = m_dir->filePath("hosts"), listPath = m_dir->filePath("list.txt");
    QVERIFY(writeFile(hostsPath, "127.0.0.1 site.test www.site.test\n"));
    QVERIFY(writeFile(listPath,
                      "http://site.test:" + port.toUtf8() + "/\nhttp://www.site.test:" + port.toUtf8() + "/big\n"));
    QProcess p;
    p.start("unshare",
            {"-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$1\" harvest \"$2\" -j 2 --contact-pages",
             hostsPath, QStringLiteral(GLEANWELL_CLI_PATH), listPath});
    const bool ended = p.waitForFinished(60000);
    if (!ended)
        p.kill();
    QVERIFY2(ended, "the harvest did not end");
    QCOMPARE(p.exitCode(), 0);
    const QList<QByteArray> rows = p.readAllStandardOutput().split('\n');
    QCOMPARE(rows.size(), 1 + 2 + kAddresses + 1); // the header, and the end of the last line
    QCOMPARE(rows.at(1), "home@site.org,http://site.test:" + port.toUtf8() + "/,Succeeded");
    QCOMPARE(rows.at(2), "contact@site.org," + QByteArray::fromStdString(contact) + ",Succeeded");
    QCOMPARE(rows.at(3), "a0@big.org,http://www.site.test:" + port.toUtf8() + "/big,Succeeded");
    QCOMPARE(rows.at(2 + kAddresses), "a39999@big.org,http://www.site.test:" + port.toUtf8() + "/big,Succeeded");
    QCOMPARE(site.hits("/big"), 2);
}

void TestCli::largePageNeedsNoTemporarySpace_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one page after another") << "1";
    QTest::newRow("several at once") << "4";
}

void TestCli::largePageNeedsNoTemporarySpace()
{
    QFETCH(QString, jobs);
    // A page of 6 MB, with no temporary folder at all and no file allowed
    // past 2 MB: a harvest writes no page anywhere, so every row comes.
    m_server->route("/big", [](const std::string &, TestHttpServer::Connection &c) {
        std::string body = "first@a.org ";
        while (body.size() < (6u << 20))
            body += "words of a long page without an address, ";
        c.send(TestHttpServer::response(200, body + " big@a.org x\n"));
    });
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(
            list, (m_server->url("/b") + "\n" + m_server->url("/big") + "\n" + m_server->url("/b") + "\n").toUtf8()));
    const QString output = m_dir->filePath("out.csv");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", m_dir->filePath("no-such-folder"));
    p.setProcessEnvironment(env);
    p.start("bash",
            {"-c", "ulimit -f 2048; exec \"$0\" \"$@\"", GLEANWELL_CLI_PATH, "harvest", list, "-j", jobs, "-o",
             output});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(readAll(output),
             QString("address,url,status\n"
                     "b@b.org,%1,Succeeded\n"
                     "first@a.org,%2,Succeeded\n"
                     "big@a.org,%2,Succeeded\n"
                     "b@b.org,%1,Succeeded\n")
                     .arg(m_server->url("/b"), m_server->url("/big"))
                     .toUtf8());
}

void TestCli::signalsIgnoredAtStartStayIgnored_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("ignored");
    QTest::newRow("hang up under nohup") << int(SIGHUP) << "HUP";
    QTest::newRow("Ctrl-C in a background job") << int(SIGINT) << "INT";
    QTest::newRow("quit in a background job") << int(SIGQUIT) << "QUIT";
}

void TestCli::signalsIgnoredAtStartStayIgnored()
{
    QFETCH(int, signal);
    QFETCH(QString, ignored);
    // Started with the signal ignored, the program keeps ignoring it: the
    // run goes on to its end with every row, and succeeds.
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(
            list, (m_server->url("/b") + "\n" + m_server->url("/stall") + "\n" + m_server->url("/b") + "\n").toUtf8()));
    const QString output = m_dir->filePath("out.csv");
    QProcess p;
    p.start("bash",
            {"-c", "trap '' " + ignored + "; exec \"$0\" \"$@\"", GLEANWELL_CLI_PATH, "harvest", list, "-o", output,
             "--stall", "60"});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_stalled.load(), 30000);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    m_server->release();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(readAll(output),
             QString("address,url,status\n"
                     "b@b.org,%1,Succeeded\n"
                     "No Email Address Found,%2,Failed\n"
                     "b@b.org,%1,Succeeded\n")
                     .arg(m_server->url("/b"), m_server->url("/stall"))
                     .toUtf8());
}

void TestCli::exportReportsCutCells_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("cut");
    QTest::newRow("text") << "--text" << false;
    QTest::newRow("xls") << "--xls" << true;
    QTest::newRow("xlsx") << "--xlsx" << true;
}

void TestCli::exportReportsCutCells()
{
    QFETCH(QString, option);
    QFETCH(bool, cut);
    const QString longAddress = QString(40000, u'a') + "@x.org";
    const QString path = m_dir->filePath("out." + option.mid(2));
    const Result r = runCli({"export", option, path},
                            ("address,url,status\n" + longAddress + ",http://p/,Valid\nb@x.org,,\n").toUtf8());
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.isEmpty());
    if (!cut) {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(readAll(path), (longAddress + "\r\nb@x.org\r\n").toUtf8());
        return;
    }
    QCOMPARE(QString::fromUtf8(r.err),
             "gleanwell-cli: warning: " + path + ": 1 entry was cut to fit in a workbook cell.\n");
    const QJsonArray cells = workbookCells(path);
    QCOMPARE(cells.size(), 7);
    QCOMPARE(cells.at(3).toArray().at(3).toString(), longAddress.left(32767));
    QCOMPARE(cells.at(5).toArray().at(3).toString(), QString("Valid"));
    QCOMPARE(cells.at(6).toArray().at(3).toString(), QString("b@x.org"));
}

void TestCli::outputTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("option");
    for (const QString &kind : OutputTarget::kinds()) {
        for (const char *option : {"-o", "--text", "--xls", "--xlsx"})
            QTest::addRow("%s %s", qPrintable(kind), option) << kind << QString(option);
    }
}

void TestCli::outputTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, option);
    OutputTarget target;
    const QString name = option == "-o" ? QStringLiteral("rows.csv") : "out." + option.mid(2);
    const QString problem = target.make(kind, m_dir->path(), name);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QByteArray rows = "address,url,status\na@x.org,http://p/,Succeeded\nb@x.org,,Valid\n";
    const QStringList arguments
            = option == "-o" ? QStringList{"dedup", "-o", target.path} : QStringList{"export", option, target.path};
    const Result r = runCli(arguments, rows);
    QVERIFY(r.out.isEmpty());
    if (target.outcome == OutputTarget::Outcome::Refused) {
        QCOMPARE(r.code, 1);
        const QString err = QString::fromUtf8(r.err);
        QVERIFY2(err.startsWith("gleanwell-cli: could not write " + target.path + " (") && err.contains(target.reason)
                         && err.endsWith(")\n") && err.count('\n') == 1,
                 qPrintable(err));
    } else {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
    }
    if (target.hasData()) {
        const QByteArray bytes = target.arrived();
        if (option == "-o") {
            // What standard output would have had.
            QCOMPARE(bytes, runCli({"dedup"}, rows).out);
        } else if (option == "--text") {
            QCOMPARE(bytes, QByteArray("a@x.org\r\nb@x.org\r\n"));
        } else {
            QTemporaryDir elsewhere;
            const QString copy = elsewhere.filePath(name);
            QVERIFY(writeFile(copy, bytes));
            const QJsonArray cells = workbookCells(copy);
            QCOMPARE(cells.size(), 8);
            QCOMPARE(cells.at(3).toArray().at(3).toString(), QString("a@x.org"));
            QCOMPARE(cells.at(5).toArray().at(3).toString(), QString("Succeeded"));
            QCOMPARE(cells.at(6).toArray().at(3).toString(), QString("b@x.org"));
            QCOMPARE(cells.at(7).toArray().at(3).toString(), QString("Valid"));
        }
    }
    target.verifyAfter();
}

void TestCli::outputThroughTheShellsStream()
{
    // "-o /dev/stdout" with standard output appended to a file: the rows
    // join the file, which stays the one the shell writes to.
    const QString in = m_dir->filePath("in.txt"), log = m_dir->filePath("log.txt");
    QVERIFY(writeFile(in, "a@x.org\nA@X.org\n"));
    QProcess p;
    p.start("bash",
            {"-c", "echo before > \"$1\"; \"$0\" dedup \"$2\" -o /dev/stdout >> \"$1\"; echo after >> \"$1\"",
             GLEANWELL_CLI_PATH, log, in});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(readAll(log), QByteArray("before\naddress,url,status\na@x.org,,\nafter\n"));
}

void TestCli::harvestChecksItsOutputFirst()
{
    // Nowhere to put the rows: said at once, before a page is fetched.
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (m_server->url("/a") + "\n").toUtf8()));
    for (const QString &out : {m_dir->filePath("no/such/folder/rows.csv"), m_dir->path()}) {
        const Result r = runCli({"harvest", list, "-o", out});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith("gleanwell-cli: could not write " + out.toUtf8() + " ("), r.err.constData());
    }
    QCOMPARE(m_server->hits("/a"), 0);
}

namespace {
// True when the process sits in a read() of its standard input.
bool readingStandardInput(qint64 pid)
{
#if defined(__x86_64__)
    QFile f(QString("/proc/%1/syscall").arg(pid));
    return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("0 0x0 ");
#else
    Q_UNUSED(pid)
    return true;
#endif
}
} // namespace

void TestCli::signalWhileTheListIsRead()
{
    // Stopped while it waits for its list: nothing to keep, nothing left behind.
    QTemporaryDir temp;
    QProcess p;
    keepTemporaryFilesIn(p, temp.path());
    p.start(GLEANWELL_CLI_PATH, {"harvest"});
    QVERIFY(p.waitForStarted());
    p.write((m_server->url("/a") + "\n").toUtf8()); // and standard input stays open
    QTRY_VERIFY_WITH_TIMEOUT(readingStandardInput(p.processId()), 30000);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QCOMPARE(m_server->hits("/a"), 0);
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
}

void TestCli::signalWhileAFileIsWritten()
{
    // Stopped in the middle of writing a large export: the old file stays,
    // and its temporary copy goes.
    const QString in = m_dir->filePath("big.txt"), out = m_dir->filePath("out.txt");
    {
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray chunk;
        for (int i = 0; i < 100000; ++i)
            chunk += "someone" + QByteArray::number(i) + "@example.org\n";
        for (int i = 0; i < 40; ++i)
            QVERIFY(f.write(chunk) == chunk.size());
    }
    QVERIFY(writeFile(out, "the old file\n"));
    QProcess p;
    p.start(GLEANWELL_CLI_PATH, {"export", "--text", out, in});
    QVERIFY(p.waitForStarted());
    auto temporaries = [this] { return QDir(m_dir->path()).entryList({".out.txt.*"}, QDir::Files | QDir::Hidden); };
    QTRY_VERIFY_WITH_TIMEOUT(!temporaries().isEmpty() || p.state() == QProcess::NotRunning, 60000);
    if (p.state() == QProcess::NotRunning)
        QSKIP("the export ended before it could be stopped");
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal
    QCOMPARE(temporaries(), QStringList{});
    QCOMPARE(readAll(out), QByteArray("the old file\n"));
}

void TestCli::parallelRunGivesTheRowsOfOneAtATime_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("8 at once") << "8";
    QTest::newRow("64 at once") << "64";
}

void TestCli::parallelRunGivesTheRowsOfOneAtATime()
{
    QFETCH(QString, jobs);
    // Three hosts with several pages each, and a fourth whose only page is
    // the first of the list and is answered last of all.
    LoopbackSites sites(4);
    QStringList urls;
    urls << sites.add(3, "/first", "<p>first@one.org</p> first@two.org <br>\n", 200, true);
    for (int i = 0; i < 4; ++i) {
        for (int h = 0; h < 3; ++h) {
            const std::string n = std::to_string(h) + "-" + std::to_string(i);
            if (i == 2 && h == 1)
                urls << sites.add(h, "/gone" + n, "<p>not@here.org</p>", 404);
            else if (i == 1 && h == 2)
                urls << sites.add(h, "/empty" + n, "<p>no address at all</p>");
            else
                urls << sites.add(h, "/p" + n, "<p>a" + n + "@x.org b" + n + "@y.org</p>");
        }
        if (i == 1)
            urls << "http://"
                 << "127.0.0.9:1/closed";
    }
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, urls.join(u'\n').toUtf8()));

    sites.reset(false);
    const Result one = runCli({"harvest", list, "-j", "1"});
    QCOMPARE(one.code, 0);
    sites.reset(true);
    const Result many = runCli({"harvest", list, "-j", jobs});
    QCOMPARE(many.code, 0);

    QCOMPARE(many.out, one.out);
    QCOMPARE(many.err, one.err);
    // Every page in the list's order: 11 pages with two addresses, the one
    // without, the missing one, the two that cannot be had.
    const QList<QByteArray> rows = one.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 1 + 22 + 4);
    QVERIFY(rows.at(1).startsWith("first@one.org,"));
    QVERIFY(rows.at(2).startsWith("first@two.org,"));
    QVERIFY(rows.last().startsWith("a2-3@x.org,") || rows.last().startsWith("b2-3@y.org,"));
    QCOMPARE(one.err.count("Black Listed URL: "), 3);
    QVERIFY2(one.err.indexOf("127.0.0.9:1/closed (") < one.err.indexOf("/gone1-2 ("), one.err.constData());
    // Several hosts at once, never two requests to one host, and the first
    // page last.
    QVERIFY(sites.mostHosts() >= 3);
    QCOMPARE(sites.mostOnOneHost(), 1);
    QCOMPARE(sites.answered().back(), std::string("/first"));
}

void TestCli::parallelRunInterrupted()
{
    // Pages that are done and pages that never end, on three hosts.
    LoopbackSites sites(3);
    std::atomic<int> hanging{0};
    auto hang = [&hanging](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<p>never@done.org ");
        ++hanging;
        c.waitForRelease();
    };
    sites.server(1).route("/hang", hang);
    sites.server(0).route("/hang", hang);
    sites.server(2).route("/hang", hang);
    const QStringList urls
            = {sites.add(0, "/a", "<p>a@done.org</p>"), sites.server(1).url("/hang"),
               sites.add(2, "/c", "<p>c@done.org</p>"), sites.server(0).url("/hang"), sites.server(2).url("/hang")};
    sites.reset(false);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, urls.join(u'\n').toUtf8()));
    QTemporaryDir temp;
    QProcess p;
    keepTemporaryFilesIn(p, temp.path());
    p.start(GLEANWELL_CLI_PATH, {"harvest", list, "-j", "8"});
    QVERIFY(p.waitForStarted());
    // A host's next page starts only once its last one has been read.
    QTRY_VERIFY_WITH_TIMEOUT(hanging.load() == 3, 30000);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    // The rows of the pages done up to the first one that was not: nothing
    // after a gap, so that a later run goes on from there.
    QCOMPARE(p.readAllStandardOutput(),
             QString("address,url,status\na@done.org,%1,Succeeded\n").arg(urls.at(0)).toUtf8());
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
}

void TestCli::resumedHarvest_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QList<int>>("stops"); // the pages of the list at whose request a SIGINT goes out
    QTest::addColumn<bool>("tidy"); // a page whose words all tidy away has no row at all
    QTest::newRow("one at a time, stopped early") << "1"
                                                  << "csv" << QList<int>{1} << false;
    QTest::newRow("one at a time, stopped twice") << "1"
                                                  << "csv" << QList<int>{4, 9} << false;
    QTest::newRow("one at a time, at the first page") << "1"
                                                      << "jsonl" << QList<int>{0} << false;
    QTest::newRow("8 at once, stopped once") << "8"
                                             << "csv" << QList<int>{5} << false;
    QTest::newRow("8 at once, stopped three times") << "8"
                                                    << "csv" << QList<int>{2, 6, 10} << false;
    QTest::newRow("8 at once, JSON Lines") << "8"
                                           << "jsonl" << QList<int>{3, 11} << false;
    QTest::newRow("tidied, one at a time, past a page without rows") << "1"
                                                                     << "csv" << QList<int>{8} << true;
    QTest::newRow("tidied, 8 at once, stopped twice") << "8"
                                                      << "jsonl" << QList<int>{7, 10} << true;
}

void TestCli::resumedHarvest()
{
    QFETCH(QString, jobs);
    QFETCH(QString, format);
    QFETCH(QList<int>, stops);
    QFETCH(bool, tidy);
    // Twelve pages on three hosts: addresses, pages that fail, pages
    // without an address, a page whose words hold none, and lines that are
    // no pages.
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int h = 0; h < 3; ++h)
        servers.push_back(std::make_unique<TestHttpServer>("127.0.0." + std::to_string(h + 1)));
    std::atomic<int> stopAt{-1};
    std::atomic<qint64> pid{0};
    QStringList lines;
    for (int i = 0; i < 12; ++i) {
        const std::string path = "/p" + std::to_string(i);
        servers[std::size_t(i % 3)]->route(
                path, [i, &stopAt, &pid](const std::string &, TestHttpServer::Connection &c) {
                    int expected = i;
                    if (stopAt.compare_exchange_strong(expected, -1)) {
                        while (pid.load() == 0)
                            std::this_thread::yield();
                        ::kill(pid_t(pid.load()), SIGINT);
                    }
                    if (i % 5 == 3)
                        c.send(TestHttpServer::response(404, "gone"));
                    else if (i == 6)
                        c.send(TestHttpServer::response(200, "<p>regex@1.4.3 @@iterator</p>"));
                    else if (i == 11)
                        c.send(TestHttpServer::response(200, "<p>nothing here</p>"));
                    else
                        c.send(TestHttpServer::response(200,
                                                        "<p>one" + std::to_string(i) + "@a.org two" + std::to_string(i)
                                                                + "@b.org one" + std::to_string(i) + "@a.org</p>"));
                });
        lines << servers[std::size_t(i % 3)]->url(path);
        if (i == 2)
            lines.last().replace("://", "://user:S3cret@"); // rows name it without the password
        if (i == 8)
            lines << lines.last(); // one site on two lines in a row, as a firm with two contacts
        if (i == 4)
            lines << "# a comment"
                  << "";
    }
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, lines.join(u'\n').toUtf8()));
    const QString whole = m_dir->filePath("whole." + format);
    const QStringList tidyArgument = tidy ? QStringList{"--tidy"} : QStringList();
    Result r = runCli(QStringList{"harvest", list, "-j", jobs, "--format", format, "-o", whole} + tidyArgument);
    QCOMPARE(r.code, 0);
    const QByteArray expected = readAll(whole);
    QVERIFY(expected.count('\n') > 12);
    QCOMPARE(expected.contains("/p6"), !tidy);
    QVERIFY(expected.contains("://user@127.0.0.3:"));
    QVERIFY(!expected.contains("S3cret"));

    const QString out = m_dir->filePath("out." + format);
    for (qsizetype k = 0; k < stops.size(); ++k) {
        QStringList arguments = QStringList{"harvest", list, "-j", jobs, "--format", format, "-o", out} + tidyArgument;
        if (k > 0)
            arguments << "--resume";
        pid = 0;
        stopAt = stops.at(k);
        QProcess p;
        p.start(GLEANWELL_CLI_PATH, arguments);
        QVERIFY(p.waitForStarted());
        pid = p.processId();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(stopAt.load(), -1); // the signal went out
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QVERIFY(QFileInfo::exists(out));
    }
    stopAt = -1;
    r = runCli(QStringList{"harvest", "--resume", list, "-j", jobs, "--format", format, "-o", out} + tidyArgument);
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(readAll(out), expected);
    // Resuming a finished run does its last page again and changes nothing.
    r = runCli(QStringList{"harvest", "--resume", list, "-j", jobs, "--format", format, "-o", out} + tidyArgument);
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(out), expected);
}

void TestCli::longListReadAsTheRunGoes_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<bool>("contactPages");
    QTest::newRow("64 at once") << "64" << false;
    QTest::newRow("64 at once, contact pages") << "64" << true;
    QTest::newRow("4 at once, contact pages") << "4" << true;
}

void TestCli::longListReadAsTheRunGoes()
{
    // A list of 20,000 lines, read as the run goes: pages with addresses on
    // three hosts, refused sites, lines of another scheme, duplicates, blank
    // lines and comments. Every line's rows and "Black Listed URL" line come
    // in the list's order; the first page links to a contact page that the
    // list names 15,000 lines further down (visited there only) and to one
    // it does not name. Then the run is resumed from its rows cut in the
    // middle, and gives the same file.
    QFETCH(QString, jobs);
    QFETCH(bool, contactPages);
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int h = 0; h < 3; ++h)
        servers.push_back(std::make_unique<TestHttpServer>("127.0.0." + std::to_string(h + 1)));
    const auto serve = [](TestHttpServer &server, const std::string &path, const std::string &body) {
        server.route(path, [body](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, body));
        });
        return server.url(path);
    };
    const QString contact = serve(*servers[0], "/contact", "<p>c@x.org</p>");
    const QString kontakt = serve(*servers[0], "/kontakt", "<p>k@x.org</p>");
    const QString duplicate = serve(*servers[1], "/dup", "<p>d@x.org</p>");
    QByteArray list;
    QStringList entries; // each line's URL, its addresses, and its reason when it fails
    QList<QStringList> addresses;
    QStringList reasons;
    const auto add = [&](const QString &line, const QString &url, const QStringList &found, const QString &reason) {
        list += line.toUtf8() + (entries.size() % 2 ? "\r\n" : "\n");
        entries << url;
        addresses << found;
        reasons << reason;
    };
    for (int i = 0; i < 20000; ++i) {
        if (i % 3333 == 7)
            list += "\n# a comment\n  \n";
        if (i == 15001) {
            add(contact, contact, {"c@x.org"}, {});
        } else if (i == 10 || i == 12001) {
            add(duplicate, duplicate, {"d@x.org"}, {});
        } else if (i % 1000 == 0) {
            const int k = i / 1000;
            const std::string links = k == 0 ? R"(<a href="/contact">Contact</a> <a href="/kontakt">Kontakt</a>)" : "";
            const QString url = serve(*servers[std::size_t(k % 3)], "/p" + std::to_string(k),
                                      "<p>a" + std::to_string(k) + "@x.org " + links + "</p>");
            add(url, url, {QStringLiteral("a%1@x.org").arg(k)}, {});
        } else if (i == 20 || i == 19999) {
            add("127.0.0.9:9", "http://127.0.0.9:9", {}, "Connection refused");
        } else if (i % 5 == 1) {
            const QString url
                    = QStringLiteral("http://127.%1.%2.%3:9/").arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
            add(url, url, {}, "Connection refused");
        } else {
            const QString url = QStringLiteral("ftp://h%1.example.org/").arg(i);
            add(url, url, {}, "unsupported scheme \"ftp\"");
        }
    }
    QByteArray rows = "address,url,status\n";
    QByteArray blackListed;
    for (qsizetype e = 0; e < entries.size(); ++e) {
        for (const QString &address : addresses.at(e))
            rows += (address + u',' + entries.at(e) + ",Succeeded\n").toUtf8();
        if (contactPages && e == 0)
            rows += ("k@x.org," + kontakt + ",Succeeded\n").toUtf8();
        if (!reasons.at(e).isEmpty()) {
            rows += ("No Email Address Found," + entries.at(e) + ",Failed\n").toUtf8();
            blackListed += ("Black Listed URL: " + entries.at(e) + " (" + reasons.at(e) + ")\n").toUtf8();
        }
    }
    const QString listPath = m_dir->filePath("list.txt");
    QVERIFY(writeFile(listPath, list));
    QStringList options = {"-j", jobs};
    if (contactPages)
        options << "--contact-pages";

    Result r = runCli(QStringList{"harvest", listPath} + options);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, rows);
    QByteArray said;
    for (const QByteArray &line : r.err.split('\n')) {
        if (line.startsWith("Black Listed URL: "))
            said += line + '\n';
    }
    QCOMPARE(said, blackListed);
    QCOMPARE(servers[0]->hits("/contact"), 1); // at its place in the list only
    QCOMPARE(servers[0]->hits("/kontakt"), contactPages ? 1 : 0);
    QCOMPARE(servers[1]->hits("/dup"), 2);

    // Stopped after the rows of line 13,000: resumed, the file is whole.
    const QString out = m_dir->filePath("out.csv");
    qsizetype cut = 0;
    for (int line = 0; line < 13000; ++line)
        cut = rows.indexOf('\n', cut) + 1;
    QVERIFY(writeFile(out, rows.left(cut)));
    r = runCli(QStringList{"harvest", "--resume", listPath, "-o", out} + options);
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(readAll(out), rows);
    QCOMPARE(servers[0]->hits("/kontakt"), contactPages ? 1 : 0); // not again
}

void TestCli::resumeRefusesOtherRows()
{
    const QString a = m_server->url("/a");
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (a + "\n").toUtf8()));
    const QString out = m_dir->filePath("out.csv");
    const auto refused = [&](const QByteArray &rows, const QString &why) {
        if (!writeFile(out, rows))
            return false;
        const Result r = runCli({"harvest", "--resume", list, "-o", out});
        const QByteArray said = "gleanwell-cli: cannot resume: " + out.toUtf8()
                + " does not hold the rows of a harvest of this list (" + why.toUtf8() + ")\n";
        if (r.code != 1 || r.err != said) {
            qWarning() << r.code << r.err;
            return false;
        }
        return readAll(out) == rows; // left as it was
    };
    QVERIFY(refused("address,url,status\nx@y.org,http://elsewhere/,Succeeded\n",
                    "row 1 comes from http://elsewhere/, where page 1 of the list, " + a + ", was next"));
    QVERIFY(refused("x@y.org\n", "it does not begin with the header line \"address,url,status\""));
    QVERIFY(refused("address,url,status\n\"x@y.org,,\n", "line 2: the quote that begins a field here is never closed"));
    QVERIFY(refused("address,url,status\r\nx@y.org,http://a/,Succeeded\r\n",
                    "it is not CSV rows as a harvest writes them (is it another format?)"));
    // A pipe is never read: it might not end.
    const QString pipe = m_dir->filePath("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    Result r = runCli({"harvest", "--resume", list, "-o", pipe});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("is not a file that the rows of a stopped run were saved in"), r.err.constData());
    // Without a file to go on with, or with --url: a usage error.
    r = runCli({"harvest", "--resume", list});
    QCOMPARE(r.code, 2);
    QVERIFY(r.err.contains("--resume needs -o FILE"));
}

void TestCli::resumedHarvestWithContactPages()
{
    // The second page links to a contact page the first one led to: an
    // unbroken run visits it once, and so does a run resumed after it.
    std::atomic<bool> stop{false};
    std::atomic<qint64> pid{0};
    m_server->route("/home1", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "one@a.org <a href=\"/kontakt\">Kontakt</a>\n"));
    });
    m_server->route("/home2", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200,
                                        "two@a.org <a href=\"/kontakt\">Kontakt</a> "
                                        "<a href=\"/impressum\">Impressum</a>\n"));
    });
    m_server->route("/kontakt", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "kontakt@a.org \n"));
    });
    // Stopped as the second page's own contact page is asked for: the file
    // may hold the second page's rows, but none of its contact pages.
    m_server->route("/impressum", [&](const std::string &, TestHttpServer::Connection &c) {
        if (stop.exchange(false)) {
            while (pid.load() == 0)
                std::this_thread::yield();
            ::kill(pid_t(pid.load()), SIGINT);
        }
        c.send(TestHttpServer::response(200, "impressum@a.org \n"));
    });
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (m_server->url("/home1") + "\n" + m_server->url("/home2") + "\n").toUtf8()));
    const QString whole = m_dir->filePath("whole.csv"), out = m_dir->filePath("out.csv");
    Result r = runCli({"harvest", list, "--contact-pages", "-j", "1", "-o", whole});
    QCOMPARE(r.code, 0);
    const QByteArray expected = readAll(whole);
    QCOMPARE(expected.count("kontakt@a.org"), 1);
    QVERIFY(expected.contains("impressum@a.org"));

    stop = true;
    QProcess p;
    p.start(GLEANWELL_CLI_PATH, {"harvest", list, "--contact-pages", "-j", "1", "-o", out});
    QVERIFY(p.waitForStarted());
    pid = p.processId();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 130);
    r = runCli({"harvest", "--resume", list, "--contact-pages", "-j", "1", "-o", out});
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(out), expected);
}

void TestCli::parallelRunRedirectedToABusyHost()
{
    // The first page moves to a second host while that host is still busy
    // with the second page: the redirect waits for it, and meanwhile the
    // first host goes on with its next page.
    TestHttpServer other("127.0.0.2");
    std::mutex mutex;
    std::condition_variable changed;
    bool lockstep = false;
    bool directAsked = false;
    bool nextAsked = false;
    int openOnOther = 0;
    int mostOnOther = 0;
    auto enterOther = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        mostOnOther = std::max(mostOnOther, ++openOnOther);
        changed.notify_all();
    };
    auto leaveOther = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        --openOnOther; // before the answer, which frees the host
    };
    m_server->route("/moved", [&](const std::string &, TestHttpServer::Connection &c) {
        {
            // Once the other host is busy (a bound, not a pause).
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return !lockstep || directAsked; });
        }
        c.send("HTTP/1.1 302 Found\r\nLocation: " + other.url("/target").toStdString()
               + "\r\nContent-Length: 0\r\n\r\n");
    });
    m_server->route("/next", [&](const std::string &, TestHttpServer::Connection &c) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            nextAsked = true;
            changed.notify_all();
        }
        c.send(TestHttpServer::response(200, "<p>next@a.org</p>"));
    });
    other.route("/direct", [&](const std::string &, TestHttpServer::Connection &c) {
        enterOther();
        {
            // Until the first host has gone on to its next page, or a second
            // request to this host shows up.
            std::unique_lock<std::mutex> lock(mutex);
            directAsked = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return !lockstep || nextAsked || mostOnOther > 1; });
        }
        leaveOther();
        c.send(TestHttpServer::response(200, "<p>direct@b.org</p>"));
    });
    other.route("/target", [&](const std::string &, TestHttpServer::Connection &c) {
        enterOther();
        leaveOther();
        c.send(TestHttpServer::response(200, "<p>target@b.org</p>"));
    });
    // A chain of redirects there and back.
    m_server->route("/there", [&](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 301 Moved\r\nLocation: " + other.url("/back").toStdString() + "\r\nContent-Length: 0\r\n\r\n");
    });
    other.route("/back", [&](const std::string &, TestHttpServer::Connection &c) {
        enterOther();
        leaveOther();
        c.send("HTTP/1.1 302 Found\r\nLocation: /end\r\nContent-Length: 0\r\n\r\n");
    });
    other.route("/end", [&](const std::string &, TestHttpServer::Connection &c) {
        enterOther();
        leaveOther();
        c.send("HTTP/1.1 307 Again\r\nLocation: " + m_server->url("/home").toStdString()
               + "\r\nContent-Length: 0\r\n\r\n");
    });
    m_server->route("/home", [&](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>home@a.org</p>"));
    });
    const QStringList urls
            = {m_server->url("/moved"), other.url("/direct"), m_server->url("/next"), m_server->url("/there")};
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, urls.join(u'\n').toUtf8()));

    const Result one = runCli({"harvest", list, "-j", "1"});
    QCOMPARE(one.code, 0);
    QCOMPARE(QString::fromUtf8(one.out),
             QString("address,url,status\n"
                     "target@b.org,%1,Succeeded\n"
                     "direct@b.org,%2,Succeeded\n"
                     "next@a.org,%3,Succeeded\n"
                     "home@a.org,%4,Succeeded\n")
                     .arg(urls.at(0), urls.at(1), urls.at(2), urls.at(3)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        lockstep = true;
        directAsked = false;
        nextAsked = false;
        mostOnOther = 0;
    }
    const Result many = runCli({"harvest", list, "-j", "4"});
    QCOMPARE(many.code, 0);
    QCOMPARE(many.out, one.out);
    QCOMPARE(many.err, one.err);
    std::lock_guard<std::mutex> lock(mutex);
    QVERIFY(nextAsked);
    QCOMPARE(mostOnOther, 1);
}

void TestCli::proxies_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected"); // "proxied", "direct" or a failure reason

    const QString proxy = QStringLiteral("{proxy}"); // the test's proxy, filled in below
    QTest::newRow("http_proxy") << QStringList{"http_proxy=" + proxy} << QStringList{} << "proxied";
    QTest::newRow("all_proxy") << QStringList{"ALL_PROXY=http://" + proxy} << QStringList{} << "proxied";
    QTest::newRow("--proxy") << QStringList{} << QStringList{"--proxy", "http://" + proxy} << "proxied";
    QTest::newRow("--proxy over the variables")
            << QStringList{"http_proxy=127.0.0.1:1"} << QStringList{"--proxy", proxy} << "proxied";
    QTest::newRow("HTTP_PROXY in capitals is not read")
            << QStringList{"HTTP_PROXY=" + proxy} << QStringList{} << "direct";
    QTest::newRow("no_proxy") << QStringList{"http_proxy=" + proxy, "no_proxy=localhost,127.0.0.0/8"} << QStringList{}
                              << "direct";
    QTest::newRow("no_proxy with --proxy")
            << QStringList{"no_proxy=127.0.0.1"} << QStringList{"--proxy", proxy} << "direct";
    QTest::newRow("--no-proxy") << QStringList{"http_proxy=" + proxy} << QStringList{"--no-proxy"} << "direct";
    QTest::newRow("a proxy variable we cannot use")
            << QStringList{"http_proxy=socks4://" + proxy} << QStringList{}
            << "the proxy socks4://{proxy} of http_proxy cannot be used: proxies of type \"socks4\" are not "
               "supported; use http:// or socks5://";
}

void TestCli::proxies()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    // The proxy gets the page's whole address in its request line and
    // answers with a page of its own, so the rows tell who answered.
    TestHttpServer proxyServer("127.0.0.2");
    const QString proxy = QStringLiteral("127.0.0.2:%1").arg(proxyServer.port());
    const QString page = m_server->url("/b");
    std::mutex mutex;
    std::string seen;
    proxyServer.route(page.toStdString(), [&](const std::string &, TestHttpServer::Connection &c) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen = c.request;
        }
        c.send(TestHttpServer::response(200, "<p>proxied@proxy.org</p>"));
    });
    for (QString &v : variables)
        v.replace(QLatin1String("{proxy}"), proxy);
    for (QString &o : options)
        o.replace(QLatin1String("{proxy}"), proxy);
    expected.replace(QLatin1String("{proxy}"), proxy);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, page.toUtf8()));

    // Through a list (several pages at once) and with --url (one page).
    for (const QStringList &source : {QStringList{list}, QStringList{"--url", page}}) {
        const Result r
                = runCli(QStringList{"harvest"} + source + options + QStringList{"--user-agent", "Survey/2.0 (test)"},
                         {}, environmentWith(variables));
        QCOMPARE(r.code, 0);
        if (expected == QLatin1String("proxied")) {
            QCOMPARE(r.out, QString("address,url,status\nproxied@proxy.org,%1,Succeeded\n").arg(page).toUtf8());
            std::lock_guard<std::mutex> lock(mutex);
            QVERIFY2(QByteArray::fromStdString(seen).startsWith("GET " + page.toUtf8() + " HTTP/1.1\r\n"),
                     seen.c_str());
            QVERIFY2(QByteArray::fromStdString(seen).contains("\r\nUser-Agent: Survey/2.0 (test)\r\n"), seen.c_str());
        } else if (expected == QLatin1String("direct")) {
            QCOMPARE(r.out, QString("address,url,status\nb@b.org,%1,Succeeded\n").arg(page).toUtf8());
        } else {
            QCOMPARE(r.out, QString("address,url,status\nNo Email Address Found,%1,Failed\n").arg(page).toUtf8());
            QCOMPARE(QString::fromUtf8(r.err), QString("Black Listed URL: %1 (%2)\n").arg(page, expected));
        }
    }
    QCOMPARE(proxyServer.hits(page.toStdString()), expected == QLatin1String("proxied") ? 2 : 0);
}

void TestCli::socksProxies_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("target"); // as the proxy was asked
    // socks5: the name is looked up here and the proxy gets the address;
    // socks5h: the proxy gets the name.
    QTest::newRow("socks5") << "socks5"
                            << "127.0.0.1"
                            << "ip 127.0.0.1";
    QTest::newRow("socks5h") << "socks5h"
                             << "localhost"
                             << "name localhost";
}

void TestCli::socksProxies()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, target);
    OneShotSocksProxy proxy;
    const QString page = QStringLiteral("http://%1:%2/b").arg(host).arg(m_server->port());
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, page.toUtf8()));
    const Result r
            = runCli({"harvest", list}, {},
                     environmentWith({QStringLiteral("all_proxy=%1://127.0.0.3:%2").arg(scheme).arg(proxy.port())}));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QString("address,url,status\nsocks@proxy.org,%1,Succeeded\n").arg(page).toUtf8());
    QCOMPARE(QString::fromStdString(proxy.target()), QStringLiteral("%1:%2").arg(target).arg(m_server->port()));
}

void TestCli::proxyPasswordsAreNotShown_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");

    QTest::newRow("http_proxy of a type we cannot use")
            << QStringList{"http_proxy=ftp://me:s3cret@127.0.0.2:21"} << QStringList{} << 0;
    QTest::newRow("all_proxy with a port out of range")
            << QStringList{"all_proxy=http://me:s3cret@127.0.0.2:99999"} << QStringList{} << 0;
    QTest::newRow("--proxy of a type we cannot use")
            << QStringList{} << QStringList{"--proxy", "ftp://me:s3cret@127.0.0.2:21"} << 2;
    QTest::newRow("--proxy with a port out of range")
            << QStringList{} << QStringList{"--proxy", "me:s3cret@127.0.0.2:99999"} << 2;
    // A user name alone is the usual form of a proxy key.
    QTest::newRow("all_proxy with a key alone")
            << QStringList{"all_proxy=http://s3cretKey@127.0.0.2:99999"} << QStringList{} << 0;
    QTest::newRow("--proxy= with a key alone")
            << QStringList{} << QStringList{"--proxy=ftp://s3cretKey@127.0.0.2:21"} << 2;
}

void TestCli::proxyPasswordsAreNotShown()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, m_server->url("/b").toUtf8()));
    for (const QStringList &source : {QStringList{list}, QStringList{"--url", m_server->url("/b")}}) {
        const Result r = runCli(QStringList{"harvest"} + source + options, {}, environmentWith(variables));
        QCOMPARE(r.code, code);
        // The message names the proxy, without its user part.
        QVERIFY2(r.err.contains("***@127.0.0.2:"), r.err.constData());
        QVERIFY2(!r.err.contains("me:"), r.err.constData());
        QVERIFY2(!r.err.contains("cret"), r.err.constData());
    }
}

void TestCli::proxyValueLeavesTheProcessList_data()
{
    QTest::addColumn<bool>("attached"); // --proxy=URL rather than --proxy URL
    QTest::newRow("--proxy URL") << false;
    QTest::newRow("--proxy=URL") << true;
}

void TestCli::proxyValueLeavesTheProcessList()
{
    QFETCH(bool, attached);
    // The proxy holds the request, so the run is still going while its
    // process list entry is looked at.
    TestHttpServer proxyServer("127.0.0.2");
    const QString page = m_server->url("/b");
    std::atomic<bool> asked{false};
    proxyServer.route(page.toStdString(), [&](const std::string &, TestHttpServer::Connection &c) {
        asked = true;
        c.waitForRelease();
        c.send(TestHttpServer::response(200, "<p>proxied@proxy.org</p>\n"));
    });
    const QString proxy = QStringLiteral("http://me:s3cret@127.0.0.2:%1").arg(proxyServer.port());
    const QStringList proxyOption = attached ? QStringList{"--proxy=" + proxy} : QStringList{"--proxy", proxy};
    QProcess p;
    p.start(QStringLiteral(GLEANWELL_CLI_PATH), QStringList{"harvest"} + proxyOption + QStringList{"--url", page});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(asked || p.state() == QProcess::NotRunning, 60000);
    QVERIFY2(asked, p.readAllStandardError().constData());
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QList<QByteArray> shown = cmdline.readAll().split('\0');
    proxyServer.release();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(),
             QString("address,url,status\nproxied@proxy.org,%1,Succeeded\n").arg(page).toUtf8());

    // The value is blanks of its own length; the other arguments stay.
    QByteArray blanked = proxy.toUtf8();
    blanked.fill(' ');
    const QList<QByteArray> expected = attached
            ? QList<QByteArray>{"harvest", "--proxy=" + blanked, "--url", page.toUtf8(), ""}
            : QList<QByteArray>{"harvest", "--proxy", blanked, "--url", page.toUtf8(), ""};
    QCOMPARE(shown.mid(1), expected);
}

void TestCli::optionValuesAfterEquals_data()
{
    // Each option that takes a value, given as "--option value": the same
    // run with "--option=value" must do exactly the same.
    QTest::addColumn<QStringList>("arguments"); // {list}, {url}, {out}, {in}: filled in below
    QTest::addColumn<QString>("option");
    QTest::newRow("--url") << QStringList{"harvest", "--url", "{url}"} << "--url";
    QTest::newRow("--output") << QStringList{"harvest", "--url", "{url}", "--output", "{out}"} << "--output";
    QTest::newRow("--format") << QStringList{"harvest", "--url", "{url}", "--format", "jsonl"} << "--format";
    QTest::newRow("--jobs") << QStringList{"harvest", "{list}", "--jobs", "3"} << "--jobs";
    QTest::newRow("--user-agent") << QStringList{"harvest", "{list}", "--user-agent", "Survey=1 (test)"}
                                  << "--user-agent";
    QTest::newRow("--proxy") << QStringList{"harvest", "{list}", "--proxy", "http://a=b@127.0.0.1:1"} << "--proxy";
    QTest::newRow("--max-time") << QStringList{"harvest", "{list}", "--max-time", "30"} << "--max-time";
    QTest::newRow("--max-size") << QStringList{"harvest", "{list}", "--max-size", "1K"} << "--max-size";
    QTest::newRow("--stall") << QStringList{"harvest", "{list}", "--stall", "0.5"} << "--stall";
    QTest::newRow("scan --url") << QStringList{"scan", "{in}", "--url", "http://p/?a=b"} << "--url";
    QTest::newRow("--external") << QStringList{"dedup", "{in}", "--external", "{list}"} << "--external";
    QTest::newRow("verify --output") << QStringList{"verify", "{in}", "--output", "{out}"} << "--output";
    QTest::newRow("--text") << QStringList{"export", "{in}", "--text", "{out}.txt"} << "--text";
    QTest::newRow("--xls") << QStringList{"export", "{in}", "--xls", "{out}.xls"} << "--xls";
    QTest::newRow("--xlsx") << QStringList{"export", "{in}", "--xlsx", "{out}.xlsx"} << "--xlsx";
}

void TestCli::optionValuesAfterEquals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, option);
    const QString list = m_dir->filePath("list.txt");
    QVERIFY(writeFile(list, (m_server->url("/a") + "\n" + m_server->url("/b") + "\n").toUtf8()));
    const QString in = m_dir->filePath("in.txt");
    QVERIFY(writeFile(in, "b@x.org\nx a@y.org z\n"));
    const QString out = m_dir->filePath("out");
    for (QString &a : arguments) {
        a.replace("{list}", list).replace("{url}", m_server->url("/a")).replace("{in}", in);
        a.replace("{out}", out);
    }
    const qsizetype at = arguments.indexOf(option);
    QVERIFY(at > 0);
    QStringList joined = arguments;
    joined.replace(at, option + u'=' + joined.takeAt(at + 1));

    QByteArray written[2];
    Result results[2];
    const QStringList *forms[2] = {&arguments, &joined};
    for (int k = 0; k < 2; ++k) {
        const QString target = arguments.last().startsWith(out) ? arguments.last() : QString();
        QFile::remove(target);
        results[k] = runCli(*forms[k]);
        if (!target.isEmpty()) {
            written[k] = readAll(target);
            if (k == 0) {
                QFile::remove(out + "-first.xlsx");
                QFile::copy(target, out + "-first.xlsx");
            }
        }
    }
    QCOMPARE(results[0].code, 0);
    QVERIFY2(!results[0].out.isEmpty() || !written[0].isEmpty(), results[0].err.constData());
    QCOMPARE(results[1].code, results[0].code);
    QCOMPARE(results[1].out, results[0].out);
    QCOMPARE(results[1].err, results[0].err);
    if (option == "--xlsx") // the workbook holds the time it was made: its cells are compared
        QCOMPARE(workbookCells(out + "-first.xlsx"), workbookCells(arguments.last()));
    else
        QCOMPARE(written[1], written[0]);
}

void TestCli::exportNameSaysItsFormat_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // empty: the name is taken
    QTest::newRow("--xls, .xlsx") << "--xls"
                                  << "out.xlsx"
                                  << "--xls writes an .xls workbook, but the name {name} ends in .xlsx (use --xlsx, "
                                     "or another name)";
    QTest::newRow("--xlsx, .xls") << "--xlsx"
                                  << "out.xls"
                                  << "--xlsx writes an .xlsx workbook, but the name {name} ends in .xls (use --xls, "
                                     "or another name)";
    QTest::newRow("--text, .XLSX") << "--text"
                                   << "out.XLSX"
                                   << "--text writes a text file, but the name {name} ends in .XLSX (use --xlsx, or "
                                      "another name)";
    QTest::newRow("--xls, .txt") << "--xls"
                                 << "out.txt"
                                 << "--xls writes an .xls workbook, but the name {name} ends in .txt (use --text, or "
                                    "another name)";
    QTest::newRow("--xlsx=, .Txt") << "--xlsx="
                                   << "out.Txt"
                                   << "--xlsx writes an .xlsx workbook, but the name {name} ends in .Txt (use --text, "
                                      "or another name)";
    QTest::newRow("--text, .csv") << "--text"
                                  << "out.csv" << QString();
    QTest::newRow("--text, no extension") << "--text"
                                          << "out" << QString();
    QTest::newRow("--xls, .XLS") << "--xls"
                                 << "out.XLS" << QString();
    QTest::newRow("--xlsx, .xlsx") << "--xlsx"
                                   << "out.xlsx" << QString();
}

void TestCli::exportNameSaysItsFormat()
{
    QFETCH(QString, option);
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString path = m_dir->filePath(name);
    const QStringList arguments
            = option.endsWith(u'=') ? QStringList{"export", option + path} : QStringList{"export", option, path};
    const Result r = runCli(arguments, "a@x.org\n");
    if (error.isEmpty()) {
        QCOMPARE(r.code, 0);
        QVERIFY(QFile::exists(path));
        return;
    }
    QCOMPARE(r.code, 2);
    QCOMPARE(QString::fromUtf8(r.err),
             "gleanwell-cli: " + error.replace("{name}", path) + "\nTry 'gleanwell-cli export --help'\n");
    QVERIFY(!QFile::exists(path));
}

void TestCli::unclosedQuote_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("line"); // where the field with the quote begins
    QTest::newRow("in the first row") << QByteArray("address,url,status\n\"a@x.org,,\nb@x.org,,\n") << 2;
    QTest::newRow("after rows, CR LF") << QByteArray("address,url,status\r\na@x.org,,\r\nb@x.org,\"http://p/,\r\nc,,")
                                       << 3;
    QTest::newRow("after a closed field that spans lines")
            << QByteArray("address,url,status\n\"multi\nline@x.org\",,\n\"open\n") << 4;
    QTest::newRow("after CR line ends") << QByteArray("address,url,status\ra,,\rb,,\r\"") << 4;
    QTest::newRow("a doubled quote does not close it")
            << QByteArray("address,url,status\na@x.org,\"say \"\"hi\"\",x\n") << 2;
}

void TestCli::unclosedQuote()
{
    QFETCH(QByteArray, input);
    QFETCH(int, line);
    // The rest of the input would be one field: refused, with the line
    // where that field began, and nothing written.
    const QString in = m_dir->filePath("in.csv");
    QVERIFY(writeFile(in, input));
    const QString out = m_dir->filePath("out");
    const QString why = QStringLiteral("line %1: the quote that begins a field here is never closed").arg(line);
    const QList<QStringList> commands = {{"tidy", "-o", out},
                                         {"dedup", "-o", out},
                                         {"verify", "-o", out},
                                         {"export", "--text", out},
                                         {"export", "--xlsx", out}};
    for (const QStringList &command : commands) {
        Result r = runCli(command, input);
        QCOMPARE(r.code, 1);
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("gleanwell-cli: could not read standard input (%1)\n").arg(why));
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFile::exists(out));
        r = runCli(command + QStringList{in});
        QCOMPARE(r.code, 1);
        QCOMPARE(QString::fromUtf8(r.err), QStringLiteral("gleanwell-cli: could not read %1 (%2)\n").arg(in, why));
        QVERIFY(!QFile::exists(out));
    }
}

void TestCli::eachLineDecodedOnItsOwn_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE: the file below
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    const QByteArray muller = "m\xc3\xbcller@b\xc3\xbc"
                              "cher.de";
    const QByteArray MULLER = "M\xc3\x9cLLER@B\xc3\x9c"
                              "CHER.DE";
    // A stray byte is a Latin-1 character of its own line only.
    QTest::newRow("plain text") << QStringList{"dedup"} << QByteArray()
                                << QByteArray(muller + "\nstray\xff@x.org\n" + MULLER + "\n")
                                << QByteArray("address,url,status\n" + muller + ",,\nstray\xc3\xbf@x.org,,\n");
    QTest::newRow("CSV rows") << QStringList{"tidy"} << QByteArray()
                              << QByteArray("address,url,status\n" + muller + ",http://p/,Succeeded\n"
                                            + "caf\xe9@x.org,http://p/,Succeeded\n" + muller + ",http://q/\xff,\n")
                              << QByteArray("address,url,status\n" + muller + ",http://p/,Succeeded\n"
                                            + "caf\xc3\xa9@x.org,http://p/,Succeeded\n"
                                            + "m\xc3\x83\xc2\xbcller@b\xc3\x83\xc2\xbc"
                                              "cher.de,http://q/\xc3\xbf,\n");
    QTest::newRow("external source") << QStringList{"dedup", "--external", "FILE"}
                                     << QByteArray(muller + "\r\nstray\xff@x.org\r\n") << QByteArray(MULLER + "\n")
                                     << QByteArray("address,url,status\n" + muller + ",,\nstray\xc3\xbf@x.org,,\n");
    QTest::newRow("existing source") << QStringList{"verify", "FILE"} << QByteArray(muller + "\nstray\xff\n")
                                     << QByteArray()
                                     << QByteArray("address,url,status\n" + muller
                                                   + ",,Valid\nstray\xc3\xbf,,InValid\n");
    QTest::newRow("page") << QStringList{"scan", "FILE", "--url", "u"}
                          << QByteArray("<p>" + muller + " or \xff</p>\n<p>caf\xe9@x.org</p>\n") << QByteArray()
                          << QByteArray("address,url,status\n" + muller
                                        + ",u,Succeeded\ncaf\xc3\xa9@x.org,u,Succeeded\n");
}

void TestCli::eachLineDecodedOnItsOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const QString path = m_dir->filePath("file.txt");
    QVERIFY(writeFile(path, file));
    arguments.replaceInStrings(QRegularExpression("^FILE$"), path);
    const Result r = runCli(arguments, input);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, output);
}

namespace {

// The names in a folder, as the bytes the file system holds.
QList<QByteArray> namesIn(const QString &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void TestCli::fileNamesByteForByte_data()
{
    QTest::addColumn<QStringList>("arguments"); // NAME: the name below, in the test's folder
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("exists"); // the test makes NAME first, with an address in it
    QTest::addColumn<int>("code");
    // Qt would read these names as others (U+FFFD for the byte): refused.
    QTest::newRow("written, 0xFF") << QStringList{"tidy", "-o", "NAME"} << QByteArray("out\xff.csv") << false << 2;
    QTest::newRow("written after =, 0xFF")
            << QStringList{"dedup", "--output=NAME"} << QByteArray("out\xff.csv") << false << 2;
    QTest::newRow("exported, 0xFF") << QStringList{"export", "--xlsx", "NAME"} << QByteArray("book\xff.xlsx") << false
                                    << 2;
    QTest::newRow("read, 0xFF") << QStringList{"verify", "NAME"} << QByteArray("in\xff.txt") << true << 2;
    QTest::newRow("external, half a character")
            << QStringList{"dedup", "--external", "NAME"} << QByteArray("in\xc3.txt") << true << 2;
    // Qt would drop a U+FEFF that begins a name: kept.
    QTest::newRow("written, U+FEFF first")
            << QStringList{"tidy", "-o", "NAME"} << QByteArray("\xef\xbb\xbfout.csv") << false << 0;
    QTest::newRow("read, U+FEFF first") << QStringList{"verify", "NAME"} << QByteArray("\xef\xbb\xbfin.txt") << true
                                        << 0;
    QTest::newRow("written, UTF-8") << QStringList{"tidy", "-o", "NAME"} << QByteArray("\xc3\xbc.csv") << false << 0;
}

void TestCli::fileNamesByteForByte()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, name);
    QFETCH(bool, exists);
    QFETCH(int, code);
    const QByteArray path = QFile::encodeName(m_dir->path()) + '/' + name;
    if (exists) {
        FILE *f = std::fopen(path.constData(), "w");
        QVERIFY(f);
        std::fputs("a@x.org\n", f);
        std::fclose(f);
    }
    const QList<QByteArray> before = namesIn(m_dir->path());
    // A QProcess argument is text: the name goes to the program as its
    // bytes through the shell, written in the script as printf escapes.
    QString bytes;
    for (char c : name)
        bytes += QStringLiteral("\\%1").arg(unsigned(static_cast<unsigned char>(c)), 3, 8, QLatin1Char('0'));
    QString script = QStringLiteral("exec \"$0\"");
    for (QString argument : std::as_const(arguments))
        script += QStringLiteral(" \"%1\"").arg(argument.replace("NAME", "$(printf '" + bytes + "')"));
    QProcess shell;
    shell.setWorkingDirectory(m_dir->path());
    shell.start("/bin/sh", {"-c", script, QStringLiteral(GLEANWELL_CLI_PATH)});
    QVERIFY(shell.waitForStarted());
    shell.write("b@x.org\n");
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray err = shell.readAllStandardError();
    QCOMPARE(shell.exitCode(), code);
    const QList<QByteArray> after = namesIn(m_dir->path());
    if (code == 2) {
        // Refused, naming it, and nothing written under any name.
        QByteArray shown;
        for (char c : name)
            shown += static_cast<unsigned char>(c) < 0x80
                    ? QByteArray(1, c)
                    : "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16);
        QVERIFY2(err.startsWith("gleanwell-cli: " + shown + ": not a valid UTF-8 file name\n"), err.constData());
        QCOMPARE(after, before);
        return;
    }
    QVERIFY2(err.isEmpty(), err.constData());
    if (exists) {
        QCOMPARE(after, before);
        QVERIFY(shell.readAllStandardOutput().contains("a@x.org,,Valid"));
    } else {
        // Under exactly that name, and no other.
        QCOMPARE(after, QList<QByteArray>{name});
    }
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
