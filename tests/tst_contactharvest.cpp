// A harvest that also visits contact pages, against sites on several
// loopback hosts: which links are followed, in what order the pages are
// handed over, what robots.txt allows, and the pause between two requests
// to one host as the server sees it.
#include "harvest/harvestengine.h"
#include "support/loginpage.h"
#include "support/testhttpserver.h"

#include <QtTest>

#include <chrono>
#include <mutex>

using namespace gleanwell;

namespace {

// Filled by run() in the order the engine hands pages over, so comparing pages with a QStringList
// checks order and number as well as content.
struct Handed
{
    // "url <- followed from: addresses" or "... (failure)", one a page.
    QStringList pages;
    // Stays false if the run timed out; tests check it after run() so that a timeout isn't read as
    // a short result.
    bool ended = false;
};

// The line break after the tag keeps the link text apart from what follows. Neither argument is
// escaped.
std::string link(const std::string &href, const std::string &text)
{
    return "<a href=\"" + href + "\">" + text + "</a>\n";
}

// A page of the site; a space ends its last word, which would not count without one.
void serve(TestHttpServer &server, const std::string &path, const std::string &text, int status = 200)
{
    const std::string body = text + " \n";
    // "/robots.txt" and "/moved-robots.txt" go out as text/plain, everything else as text/html.
    const std::string type = path.find(".txt") == std::string::npos ? "text/html" : "text/plain";
    // The handler is called after serve() has returned, so it holds copies of the body, status and
    // type.
    server.route(path, [body, status, type](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(status, body, type));
    });
}

// "/kontakt/form" holds form@site.org.
std::string addressOf(const std::string &page)
{
    // For "/impressum.php" the last slash is at 0 and the dot at 10, so 9 characters from position
    // 1 give "impressum". Without a dot, find() returns npos, the count becomes huge and substr()
    // stops at the end of the string. A dot has to come after the last slash for the count to
    // hold.
    return page.substr(page.rfind('/') + 1, page.find('.') - page.rfind('/') - 1) + "@site.org";
}

} // namespace

class TestContactHarvest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void followsContactLinks_data();
    void followsContactLinks();
    void robotsTxt_data();
    void robotsTxt();
    void longRobotsTxtReadAsFarAsItsLimit();
    void hostDelaySeenByTheServer();
    void offByDefault();
    void linksOfARedirectedPage();
    void redirectedContactLink_data();
    void redirectedContactLink();
    void hopToAPageHadAlready();
    void loginOfAListedPage_data();
    void loginOfAListedPage();
    void cancelWhileRobotsTxtIsOnTheWay();

private:
    Handed run(HarvestEngine &engine, const QStringList &urls, int jobs);
    // An engine with contact pages switched on. A test shortens stallMs to get past a silent
    // server quickly, or lowers maxSize to make a page limit easy to exceed.
    static std::unique_ptr<HarvestEngine> contactEngine(int stallMs = 30000,
                                                        qint64 maxSize = PageDownloader::kDefaultMaxSize);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestContactHarvest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

std::unique_ptr<HarvestEngine> TestContactHarvest::contactEngine(int stallMs, qint64 maxSize)
{
    // The engine calls this factory when it needs a downloader, after this function has returned,
    // so both limits are captured by value.
    auto engine = std::make_unique<HarvestEngine>([stallMs, maxSize] {
        auto downloader = std::make_unique<PageDownloader>();
        downloader->setStallTimeout(stallMs);
        downloader->setMaxSize(maxSize);
        return downloader;
    });
    engine->setContactPages(true);
    return engine;
}

// Runs the engine to its end while the event loop keeps turning, and returns what was handed over.
// The signals are connected before start(), so no early page is missed.
Handed TestContactHarvest::run(HarvestEngine &engine, const QStringList &urls, int jobs)
{
    Handed handed;
    // Context object for both connections. They write to a local variable, and the guard's
    // destruction cuts them when run() returns, even after a timeout with the engine still at
    // work. It also has the lambdas run in this thread, so handed needs no lock.
    QObject guard;
    connect(&engine, &HarvestEngine::pageDone, &guard, [&handed](const HarvestedPage &page) {
        QString line = page.url;
        if (!page.followedFrom.isEmpty())
            line += " <- " + page.followedFrom;
        // The colon and space are written even with no address. A page without any ends in ": ",
        // and a failed one reads ":  (HTTP 500 Status)" with two spaces; the expected strings
        // below depend on both.
        line += ": " + page.scan.addresses.join(u' ');
        if (!page.scan.failure.isEmpty())
            line += " (" + page.scan.failure + ")";
        handed.pages << line;
    });
    connect(&engine, &HarvestEngine::finished, &guard, [&handed] { handed.ended = true; });
    engine.start(urls, jobs);
    // The macro leaves the enclosing function with a plain return, which a function returning
    // Handed can't have. Inside a void lambda it leaves only the lambda, so after a timeout run()
    // still returns what it has, with ended false.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(handed.ended, 60000); }();
    return handed;
}

void TestContactHarvest::followsContactLinks_data()
{
    // Both rows expect the same list: the order of the pages must not depend on how many are
    // fetched at once.
    QTest::addColumn<int>("jobs");
    QTest::newRow("one page at a time") << 1;
    QTest::newRow("eight at once") << 8;
}

void TestContactHarvest::followsContactLinks()
{
    QFETCH(int, jobs);
    // Three loopback addresses make three hosts, each with its own robots.txt and its own idea of
    // "the same site".
    TestHttpServer one("127.0.0.1"), two("127.0.0.2"), three("127.0.0.3");
    const std::string otherSite = two.url("/contact").toStdString();
    // Three contact pages are followed from one page: /kontakt, /p7 and /impressum. The links to
    // another site, to a listed page and to a page already taken don't use up the limit, or
    // /impressum would not be reached.
    serve(one, "/",
          "home@one.org\n" + link("/products", "Products") + link("/kontakt", "Kontakt") // by path
                  + link("/p7", "Nous contacter") // by text, in French
                  + link(otherSite, "Contact") // another site
                  + link("/en/contact", "Contact (English)") // in the list itself
                  + link("/kontakt#form", "Kontakt") // the same page again
                  + link("impressum", "Impressum") + link("/about", "About")); // the fourth: over the limit
    serve(one, "/kontakt", "kontakt@one.org\n" + link("/team", "Team")); // depth 1: not followed
    serve(one, "/p7", "no address here");
    // A failed contact page still takes its place among the three: /about is not visited in its
    // stead.
    serve(one, "/impressum", "broken", 500);
    // Linked from the home page but listed too, so it is handed over as a listed page, at its
    // place in the list, and its own contact links are followed.
    serve(one, "/en/contact",
          "en@one.org\n" + link("/kontakt", "Kontakt") /* visited already */ + link("/ueber-uns", "Über uns"));
    serve(one, "/ueber-uns", "ueber@one.org");
    serve(one, "/about", "about@one.org");
    serve(one, "/team", "team@one.org");
    serve(two, "/robots.txt", "User-agent: *\nDisallow: /private\n");
    serve(two, "/", "two@two.org\n" + link("/contact", "Contact"));
    serve(two, "/contact", "contact@two.org");
    serve(three, "/", "three@three.org");

    const auto engine = contactEngine();
    // Each listed page is followed at once by its contact pages, before the next listed page,
    // although with eight jobs the fetches overlap.
    const Handed handed = run(*engine, {one.url("/"), two.url("/"), one.url("/en/contact"), three.url("/")}, jobs);
    QVERIFY(handed.ended);
    const QString home = one.url("/"), en = one.url("/en/contact"), twoHome = two.url("/");
    QCOMPARE(handed.pages,
             QStringList({home + ": home@one.org", one.url("/kontakt") + " <- " + home + ": kontakt@one.org",
                          one.url("/p7") + " <- " + home + ": ",
                          one.url("/impressum") + " <- " + home + ":  (HTTP 500 Status)", twoHome + ": two@two.org",
                          two.url("/contact") + " <- " + twoHome + ": contact@two.org", en + ": en@one.org",
                          one.url("/ueber-uns") + " <- " + en + ": ueber@one.org",
                          three.url("/") + ": three@three.org"}));
    // Each page once, robots.txt once a host, nothing past the limit or the depth.
    QCOMPARE(one.hits("/kontakt"), 1);
    QCOMPARE(one.hits("/en/contact"), 1);
    QCOMPARE(one.hits("/robots.txt"), 1);
    QCOMPARE(two.hits("/robots.txt"), 1);
    QCOMPARE(one.hits("/about"), 0);
    QCOMPARE(one.hits("/team"), 0);
    // A page without contact links gives no reason to ask for robots.txt; listed pages are fetched
    // without it.
    QCOMPARE(three.hits("/robots.txt"), 0);
    // Four listed pages and five followed ones: three from the home page of one, one from two, one
    // from /en/contact. The total grows beyond the list given to start(), and the failed page
    // counts as done too.
    QCOMPARE(engine->progress().total, 9);
    QCOMPARE(engine->progress().done, 9);
    QCOMPARE(engine->progress().failed, 1);
}

void TestContactHarvest::robotsTxt_data()
{
    // An HTTP status, or one of two markers for the handler in robotsTxt(): 0 closes the
    // connection without an answer, -1 keeps it open in silence.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("robots");
    // The contact pages expected to be visited, in the order of their links on the home page.
    QTest::addColumn<QStringList>("fetched");
    const QStringList all{"/contact", "/kontakt/form", "/impressum.php"};
    QTest::newRow("allowing") << 200 << QByteArray("User-agent: *\nDisallow: /private/\n") << all;
    // A group naming this program's agent replaces the star group and is not added to it:
    // "Disallow: /" no longer counts, and only /kontakt/form is refused.
    QTest::newRow("own group") << 200
                               << QByteArray("User-agent: *\nDisallow: /\n\n"
                                             "User-agent: Gleanwell\nDisallow: /kontakt\n")
                               << QStringList{"/contact", "/impressum.php"};
    // The ban on everything belongs to another agent and must not spill over into the star group.
    QTest::newRow("star group") << 200
                                << QByteArray("User-agent: OtherBot\nDisallow: /\n\n"
                                              "User-agent: *\nDisallow: /contact\n")
                                << QStringList{"/kontakt/form", "/impressum.php"};
    QTest::newRow("wildcards") << 200 << QByteArray("User-agent: *\nDisallow: /*.php$\nDisallow: /k*/form\n")
                               << QStringList{"/contact"};
    // The longest matching rule wins, wherever it stands: "/kontakt/" and "/contact$" both outdo
    // "/", while /impressum.php matches only "/" and stays refused.
    QTest::newRow("longest match") << 200
                                   << QByteArray("User-agent: *\nDisallow: /\nAllow: /kontakt/\n"
                                                 "Allow: /contact$\n")
                                   << QStringList{"/contact", "/kontakt/form"};
    // Lone carriage returns have to end lines; read as one long line, the file would refuse
    // nothing it names.
    QTest::newRow("CR line ends") << 200 << QByteArray("User-agent: *\rDisallow: /contact\rDisallow: /kontakt\r")
                                  << QStringList{"/impressum.php"};
    // The mark stands right before the first "User-agent". If it were taken as part of that name,
    // the group would be lost and /contact visited.
    QTest::newRow("byte-order mark, CRLF") << 200 << QByteArray("\xEF\xBB\xBFUser-agent: *\r\nDisallow: /contact\r\n")
                                           << QStringList{"/kontakt/form", "/impressum.php"};
    QTest::newRow("empty") << 200 << QByteArray() << all;
    // A 4xx answer means there are no rules and everything may be visited; a 5xx answer refuses
    // all contact pages. Both are tried with and without a body, since the outcome must rest on
    // the status alone.
    QTest::newRow("404 without a body") << 404 << QByteArray() << all;
    QTest::newRow("500 without a body") << 500 << QByteArray() << QStringList{};
    QTest::newRow("404") << 404 << QByteArray("none") << all;
    QTest::newRow("403") << 403 << QByteArray("none") << all;
    QTest::newRow("503") << 503 << QByteArray("busy") << QStringList{};
    // When no answer can be had, by a closed connection or by the stall limit, the contact pages
    // are refused as with a 5xx.
    QTest::newRow("no answer") << 0 << QByteArray() << QStringList{};
    QTest::newRow("silence") << -1 << QByteArray() << QStringList{};
    // The rules found where the redirect leads apply to the site that was asked.
    QTest::newRow("redirected") << 301 << QByteArray("User-agent: *\nDisallow: /contact\n")
                                << QStringList{"/kontakt/form", "/impressum.php"};
}

void TestContactHarvest::robotsTxt()
{
    QFETCH(int, status);
    QFETCH(QByteArray, robots);
    QFETCH(QStringList, fetched);
    TestHttpServer site("127.0.0.4");
    serve(site, "/",
          "home@site.org\n" + link("/contact", "Contact") + link("/kontakt/form", "Form")
                  + link("/impressum.php", "Legal"));
    for (const char *page : {"/contact", "/kontakt/form", "/impressum.php"})
        serve(site, page, addressOf(page));
    const std::string body = robots.toStdString();
    // Plays the row's kind of answer. site is captured by reference because the redirect needs its
    // address.
    site.route("/robots.txt", [status, body, &site](const std::string &, TestHttpServer::Connection &c) {
        if (status == 0)
            return; // the connection closes without a word
        if (status < 0) {
            c.waitForRelease(); // no data until the stall limit
            return;
        }
        if (status == 301) {
            c.send(TestHttpServer::response(301, "", "text/plain",
                                            "Location: " + site.url("/moved-robots.txt").toStdString() + "\r\n"));
            return;
        }
        c.send(TestHttpServer::response(status, body, "text/plain"));
    });
    // Only the 301 row leads here; the other rows never ask for it.
    serve(site, "/moved-robots.txt", body);

    // A stall limit of 300 ms lets the silent row end soon; the other rows answer or close at
    // once.
    const auto engine = contactEngine(300);
    const Handed handed = run(*engine, {site.url("/")}, 4);
    // Frees the handler of the silent row, which still waits although the engine has given up on
    // it.
    site.release();
    QVERIFY(handed.ended);
    // The listed page is handed over in every row, even under "Disallow: /". A contact link
    // refused by robots.txt leaves no line at all, not even a failure.
    QStringList expected{site.url("/") + ": home@site.org"};
    for (const QString &page : fetched)
        expected << site.url(page.toStdString()) + " <- " + site.url("/") + ": "
                        + QString::fromStdString(addressOf(page.toStdString()));
    QCOMPARE(handed.pages, expected);
    // The server's own count shows that a refused page was not fetched and then merely left out.
    for (const char *page : {"/contact", "/kontakt/form", "/impressum.php"})
        QCOMPARE(site.hits(page), fetched.contains(QLatin1String(page)) ? 1 : 0);
    // Once a run, whatever the answer.
    QCOMPARE(site.hits("/robots.txt"), 1);
}

void TestContactHarvest::longRobotsTxtReadAsFarAsItsLimit()
{
    // A robots.txt of a megabyte, sixteen times a page's limit here: its
    // start is read and obeyed, neither the whole site refused for its size
    // nor the rest of it fetched.
    TestHttpServer site("127.0.0.4");
    serve(site, "/", "home@site.org\n" + link("/contact", "Contact") + link("/kontakt/form", "Form"));
    for (const char *page : {"/contact", "/kontakt/form"})
        serve(site, page, addressOf(page));
    // The one rule stands in the first bytes, well within the limit; comment lines fill the rest,
    // so cutting the file anywhere among them changes no rule.
    std::string robots = "User-agent: *\nDisallow: /contact\n";
    while (robots.size() < (1u << 20))
        robots += "# a long comment line, and many more like it\n";
    serve(site, "/robots.txt", robots);

    // Pages are limited to 65536 bytes, and the robots.txt has at least 1048576. The stall limit
    // is the default, spelled out only to reach the second argument.
    const auto engine = contactEngine(30000, 64 * 1024);
    const Handed handed = run(*engine, {site.url("/")}, 2);
    QVERIFY(handed.ended);
    // /kontakt/form shows that the oversized file didn't count as a failure, which would refuse
    // both pages; the missing /contact shows that its start was obeyed.
    QCOMPARE(handed.pages,
             QStringList({site.url("/") + ": home@site.org",
                          site.url("/kontakt/form") + " <- " + site.url("/") + ": "
                                  + QString::fromStdString(addressOf("/kontakt/form"))}));
    QCOMPARE(site.hits("/contact"), 0);
    QCOMPARE(site.hits("/robots.txt"), 1);
}

void TestContactHarvest::hostDelaySeenByTheServer()
{
    using Clock = std::chrono::steady_clock;
    // One request as the server's handler saw it: arrived is taken on entry, answered after the
    // response was sent.
    struct Request
    {
        std::string path;
        Clock::time_point arrived, answered;
    };
    // The handlers use the mutex and the list by reference. Both are declared before the server,
    // so they are destroyed after it.
    std::mutex mutex;
    std::vector<Request> requests;
    TestHttpServer site("127.0.0.5");
    // Routes a page that also records its request. The path and body are parameters of this lambda
    // and have to be copied into the handler; the rest outlives it.
    const auto page = [&](const std::string &path, const std::string &body) {
        site.route(path, [&, path, body](const std::string &, TestHttpServer::Connection &c) {
            const Clock::time_point arrived = Clock::now();
            // The 404 for robots.txt means no rules, so /contact may be visited.
            c.send(TestHttpServer::response(path == "/robots.txt" ? 404 : 200, body));
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back({path, arrived, Clock::now()});
        });
    };
    page("/a", "a@site.org " + link("/contact", "Contact"));
    page("/b", "b@site.org \n");
    page("/c", "c@site.org \n");
    page("/contact", "contact@site.org \n");
    page("/robots.txt", "none");

    const auto engine = contactEngine();
    constexpr int kDelayMs = 250;
    engine->setHostDelay(kDelayMs);
    // Eight jobs for three pages of one host: without the delay they would be requested together.
    const Handed handed = run(*engine, {site.url("/a"), site.url("/b"), site.url("/c")}, 8);
    QVERIFY(handed.ended);
    QCOMPARE(handed.pages.size(), 4);
    std::lock_guard<std::mutex> lock(mutex);
    // /a, /b, /c, /contact and robots.txt, which has to keep the pause like any page.
    QCOMPARE(requests.size(), std::size_t(5)); // robots.txt too
    // Each request is measured against the one before it, so the first has nothing to compare
    // with.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        // Counted from the end of one answer to the arrival of the next request, not from start to
        // start. The cast cuts off fractions: 249.9 ms becomes 249 and fails.
        const auto pause
                = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrived - requests[i - 1].answered);
        QVERIFY2(pause.count() >= kDelayMs,
                 qPrintable(QStringLiteral("%1 came %2 ms after %3")
                                    .arg(QString::fromStdString(requests[i].path))
                                    .arg(pause.count())
                                    .arg(QString::fromStdString(requests[i - 1].path))));
    }
}

void TestContactHarvest::offByDefault()
{
    TestHttpServer site("127.0.0.6");
    serve(site, "/", "home@site.org\n" + link("/contact", "Contact"));
    serve(site, "/contact", "contact@site.org");
    // Built directly, since contactEngine() would switch contact pages on.
    HarvestEngine engine([] { return std::make_unique<PageDownloader>(); });
    QVERIFY(!engine.contactPages());
    const Handed handed = run(engine, {site.url("/")}, 4);
    QCOMPARE(handed.pages, QStringList{site.url("/") + ": home@site.org"});
    QCOMPARE(site.hits("/contact"), 0);
    QCOMPARE(site.hits("/robots.txt"), 0);
}

void TestContactHarvest::linksOfARedirectedPage()
{
    // The listed page moved to another host: its links are read against
    // where it came from, and so is the site they must stay on.
    TestHttpServer old("127.0.0.7"), moved("127.0.0.8");
    const std::string target = moved.url("/de/").toStdString();
    old.route("/", [target](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(301, "", "text/html", "Location: " + target + "\r\n"));
    });
    // "kontakt" is relative: against the new address it gives /de/kontakt, against the listed one
    // it would give /kontakt. The second link leads back to the listed host, which by now is
    // another site.
    serve(moved, "/de/",
          "home@moved.org " + link("kontakt", "Kontakt") + link(old.url("/contact").toStdString(), "Contact"));
    serve(moved, "/de/kontakt", "kontakt@moved.org");
    serve(old, "/contact", "contact@old.org");
    const auto engine = contactEngine();
    const Handed handed = run(*engine, {old.url("/")}, 2);
    // Both lines still name the listed address, as the page's own and as the one followed from;
    // only the links are read against the new one.
    QCOMPARE(handed.pages,
             QStringList({old.url("/") + ": home@moved.org",
                          moved.url("/de/kontakt") + " <- " + old.url("/") + ": kontakt@moved.org"}));
    QCOMPARE(old.hits("/contact"), 0);
}

void TestContactHarvest::redirectedContactLink_data()
{
    // Where /go leads ("other:" names a path on another server, "port:" one
    // on another port of the same host); the robots.txt of the site; the
    // contact page's line, "URL" standing for the target's address.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("robots");
    QTest::addColumn<QString>("line");

    // An empty Disallow forbids nothing, so in these rows robots.txt can't be what stops the hop.
    const QByteArray none("User-agent: *\nDisallow:\n");
    QTest::newRow("followed") << "/contact" << none << ": contact@site.org";
    // /go itself is allowed here; only the page it leads to is refused.
    QTest::newRow("past robots.txt") << "/contact" << QByteArray("User-agent: *\nDisallow: /contact\n")
                                     << ":  (redirected to URL, which robots.txt disallows)";
    QTest::newRow("off the site") << "other:/contact" << none << ":  (redirected to another site (URL), not followed)";
    // The same host on another port counts as another site.
    QTest::newRow("another port") << "port:/contact" << none << ":  (redirected to another site (URL), not followed)";
    QTest::newRow("another scheme") << "ftp://127.0.0.4/contact" << none
                                    << ":  (Redirected to URL: unsupported scheme \"ftp\")";
    // /go redirects to itself, so only the limit on redirects ends it.
    QTest::newRow("in a circle") << "/go" << none << ":  (Too many redirects)";
}

void TestContactHarvest::redirectedContactLink()
{
    // A contact link that redirects is judged again at each hop: the hop
    // stays on the site and passes its robots.txt, or it is not followed.
    QFETCH(QString, target);
    QFETCH(QByteArray, robots);
    QFETCH(QString, line);
    // site and otherPort share an address and differ only in their port.
    TestHttpServer site("127.0.0.4"), other("127.0.0.5"), otherPort("127.0.0.4");
    QString to = target;
    // The prefix is cut off by its length: "other:/contact" from position 6 is "/contact". A
    // target without a prefix or leading slash, like the ftp address, is used as it stands.
    if (target.startsWith("other:"))
        to = other.url(target.mid(6).toStdString());
    else if (target.startsWith("port:"))
        to = otherPort.url(target.mid(5).toStdString());
    else if (target.startsWith('/'))
        to = site.url(target.toStdString());
    const std::string location = to.toStdString();
    serve(site, "/", "home@site.org\n" + link("/go", "Contact"));
    site.route("/go", [location](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(302, "", "text/html", "Location: " + location + "\r\n"));
    });
    // All three servers really have the contact page, so a hop followed by mistake would succeed
    // and show in the hit counts.
    for (TestHttpServer *server : {&site, &other, &otherPort}) {
        serve(*server, "/contact", "contact@site.org");
        serve(*server, "/robots.txt", robots.toStdString());
    }

    const auto engine = contactEngine();
    const Handed handed = run(*engine, {site.url("/")}, 2);
    QVERIFY(handed.ended);
    QString expected = line;
    expected.replace("URL", to);
    // The contact page keeps the address of its link, /go, whether the hop was followed or not.
    // Unlike a link refused from the start, a refused hop is handed over, with its reason.
    QCOMPARE(handed.pages,
             QStringList({site.url("/") + ": home@site.org", site.url("/go") + " <- " + site.url("/") + expected}));
    // Only failures have a parenthesis in their line.
    const bool followed = !line.contains('(');
    QCOMPARE(site.hits("/contact"), followed ? 1 : 0);
    QCOMPARE(other.hits("/contact") + otherPort.hits("/contact"), 0);
    // A hop off the site is refused before the other server is asked anything, even its
    // robots.txt.
    QCOMPARE(other.hits("/robots.txt") + otherPort.hits("/robots.txt"), 0);
    // /go and the hop to /contact are both judged, from a single fetch of the file.
    QCOMPARE(site.hits("/robots.txt"), 1);
}

void TestContactHarvest::hopToAPageHadAlready()
{
    // Each page once a run, however it is reached: a contact link that
    // leads to a contact page visited already, or to a page of the list, is
    // not visited again.
    TestHttpServer site("127.0.0.4");
    // Three different addresses, so the limit of three drops none; that two of them lead to pages
    // had elsewhere shows only on the redirect.
    serve(site, "/",
          "home@site.org\n" + link("/contact", "Contact") + link("/go?to=contact", "Kontakt")
                  + link("/go?to=impressum", "Impressum"));
    for (const char *to : {"contact", "impressum"}) {
        const std::string location = site.url("/" + std::string(to)).toStdString();
        site.route("/go?to=" + std::string(to), [location](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(302, "", "text/html", "Location: " + location + "\r\n"));
        });
    }
    serve(site, "/contact", "contact@site.org");
    serve(site, "/impressum", "impressum@site.org");
    serve(site, "/robots.txt", "");
    const auto engine = contactEngine();
    const Handed handed = run(*engine, {site.url("/"), site.url("/impressum")}, 2);
    QVERIFY(handed.ended);
    // A hop to a page had already leaves no line, neither a page nor a failure. /impressum appears
    // as a listed page, without "<-", although a contact link leads there before its turn in the
    // list.
    QCOMPARE(handed.pages,
             QStringList({site.url("/") + ": home@site.org",
                          site.url("/contact") + " <- " + site.url("/") + ": contact@site.org",
                          site.url("/impressum") + ": impressum@site.org"}));
    QCOMPARE(site.hits("/contact"), 1);
    QCOMPARE(site.hits("/impressum"), 1);
}

void TestContactHarvest::loginOfAListedPage_data()
{
    QTest::addColumn<bool>("sameServer"); // the page redirects to its own server, or another
    QTest::newRow("its own server") << true;
    QTest::newRow("another server") << false;
}

void TestContactHarvest::loginOfAListedPage()
{
    // "user:password@" in a listed address is its server's login: it goes
    // with a redirect hop back to that server, never to another, and no
    // password is in what the page hands over.
    QFETCH(bool, sameServer);
    TestHttpServer site("127.0.0.4"), other("127.0.0.5");
    // Where the page behind the login lives: on the server whose login was listed, or on a
    // different host.
    TestHttpServer &behind = sameServer ? site : other;
    LoginPage page(behind, "/private", "Basic");
    const std::string target = behind.url("/private").toStdString();
    site.route("/away", [target](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(302, "moved", "text/html", "Location: " + target + "\r\n"));
    });
    HarvestEngine engine([] { return std::make_unique<PageDownloader>(); });
    QString listed = site.url("/away");
    // The login goes in front of the host; "%20" is an encoded space in the password.
    listed.replace("://", "://user:pass%20word@");
    const Handed handed = run(engine, {listed}, 2);
    QVERIFY(handed.ended);
    // The address as handed over keeps the user name and loses the password with its colon.
    const QString shown = QString(listed).remove(":pass%20word");
    QCOMPARE(handed.pages, QStringList{shown + (sameServer ? ": inside@login.org" : ":  (HTTP 401 Unauthorized)")});
    // On its own server the page is asked for twice, first without the login and then with it. The
    // other server is asked once, and its 401 stands as the result.
    QCOMPARE(page.sent().size(), sameServer ? 2 : 1);
    QCOMPARE(page.sent().constFirst(), QByteArray()); // asked without it first
    if (!sameServer)
        QVERIFY(!page.sent().join().contains("Basic"));
}

void TestContactHarvest::cancelWhileRobotsTxtIsOnTheWay()
{
    TestHttpServer site("127.0.0.9");
    serve(site, "/", "home@site.org " + link("/contact", "Contact"));
    serve(site, "/contact", "contact@site.org");
    // Set in the server's handler and read by the test, hence the mutex around both.
    bool asked = false;
    std::mutex mutex;
    site.route("/robots.txt", [&](const std::string &, TestHttpServer::Connection &c) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            asked = true;
        }
        c.waitForRelease();
    });
    const auto engine = contactEngine();
    Handed handed;
    // Starts as Done, so the comparison with Cancelled can only succeed if finished() brought that
    // value.
    HarvestEngine::End end = HarvestEngine::End::Done;
    // run() would wait for the end of the run, but this test has to step in halfway, so it makes
    // its own connections.
    connect(engine.get(), &HarvestEngine::pageDone, this,
            [&handed](const HarvestedPage &page) { handed.pages << page.url; });
    connect(engine.get(), &HarvestEngine::finished, this, [&](HarvestEngine::End how) {
        end = how;
        handed.ended = true;
    });
    engine->start({site.url("/")}, 4);
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return asked;
            }(),
            30000);
    // The listed page is done; its contact page waits for robots.txt.
    QCOMPARE(handed.pages, QStringList{site.url("/")});
    engine->cancel();
    // The end is awaited before the server lets go of robots.txt: cancel() has to finish the run
    // without that answer.
    QTRY_VERIFY_WITH_TIMEOUT(handed.ended, 30000);
    site.release();
    QCOMPARE(end, HarvestEngine::End::Cancelled);
    // The contact page still waiting is dropped without being handed over, not even as a failure.
    QCOMPARE(handed.pages, QStringList{site.url("/")});
    QCOMPARE(site.hits("/contact"), 0);
    QVERIFY(!engine->isRunning());
}

// No window is needed, but the application object is: its event loop delivers the engine's signals
// while the tests wait.
QTEST_GUILESS_MAIN(TestContactHarvest)
#include "tst_contactharvest.moc"
