// The rule every request of a harvest passes, and the host queues it then
// waits in: what a redirect hop may do, what a contact page needs from
// robots.txt, and which request goes next.
#include "harvest/hostscheduler.h"
#include "harvest/requestgate.h"

#include <QtTest>

using namespace gleanwell;

class TestRequestGate : public QObject
{
    Q_OBJECT
private slots:
    void hops_data();
    void hops();
    void contactPageWaitsForRobotsTxt();
    void schedulerTakesTheFirstInOrderOfIdleHosts();
    void schedulerPausesAHostAndFreesItsSlot();
};

void TestRequestGate::hops_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("contact");
    QTest::addColumn<QString>("refusal"); // empty: admitted (or its robots.txt asked for)

    const QString page = "http://shop.example/a";
    QTest::newRow("plain hop") << page << "http://other.example/b" << 1 << false << "";
    QTest::newRow("up to https") << page << "https://shop.example/a" << 1 << false << "";
    QTest::newRow("down to http") << "https://shop.example/a"
                                  << "http://shop.example/a" << 1 << false << "redirect from https to http refused";
    QTest::newRow("another scheme") << page << "ftp://shop.example/a" << 1 << false
                                    << "Redirected to ftp://shop.example/a: unsupported scheme \"ftp\"";
    QTest::newRow("the twentieth") << page << "http://shop.example/b" << 20 << false << "";
    QTest::newRow("one too many") << page << "http://shop.example/b" << 21 << false << "Too many redirects";
    QTest::newRow("too long") << page << "http://shop.example/" + QString(300 * 1024, 'x') << 1 << false
                              << QString("Redirected to a URL too long (%1 bytes; at most 256 KB)")
                                         .arg(QString("http://shop.example/").size() + 300 * 1024);
    QTest::newRow("contact page, www. of its site") << page << "https://www.shop.example/kontakt" << 1 << true << "";
    QTest::newRow("contact page, another site")
            << page << "http://other.example/contact" << 1 << true
            << "redirected to another site (http://other.example/contact), not followed";
    QTest::newRow("contact page, another port")
            << page << "http://shop.example:25/contact" << 1 << true
            << "redirected to another site (http://shop.example:25/contact), not followed";
    QTest::newRow("contact page, password not shown")
            << page << "http://u:S3cret@other.example/contact" << 1 << true
            << "redirected to another site (http://u@other.example/contact), not followed";
}

void TestRequestGate::hops()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, hops);
    QFETCH(bool, contact);
    QFETCH(QString, refusal);
    RequestGate gate;
    RequestGate::Request request;
    request.page = 7;
    request.url = to;
    request.from = from;
    request.hops = hops;
    request.contact = contact;
    request.listedUrl = "http://shop.example/";
    const RequestGate::Decision decision = gate.admit(request);
    if (!refusal.isEmpty()) {
        QCOMPARE(decision.verdict, RequestGate::Verdict::Refuse);
        QCOMPARE(decision.reason, refusal);
        return;
    }
    // A contact page asks its server's robots.txt first.
    QCOMPARE(decision.verdict, contact ? RequestGate::Verdict::FetchRobots : RequestGate::Verdict::Admit);
    if (contact)
        QCOMPARE(decision.robotsUrl, QUrl(to).resolved(QUrl("/robots.txt")).toString());
}

void TestRequestGate::contactPageWaitsForRobotsTxt()
{
    RequestGate gate;
    const auto contact = [](qsizetype page, const QString &url, const QString &from = {}) {
        RequestGate::Request request;
        request.page = page;
        request.url = url;
        request.from = from;
        request.hops = from.isEmpty() ? 0 : 1;
        request.contact = true;
        request.listedUrl = "http://shop.example/";
        return request;
    };
    const RequestGate::Decision first = gate.admit(contact(1, "http://shop.example/contact"));
    QCOMPARE(first.verdict, RequestGate::Verdict::FetchRobots);
    QCOMPARE(first.robotsUrl, QString("http://shop.example/robots.txt"));
    // The same server while it is on the way: wait, asked once.
    QCOMPARE(gate.admit(contact(2, "http://shop.example/impressum")).verdict, RequestGate::Verdict::Wait);
    // Another server of the site has a robots.txt of its own.
    QCOMPARE(gate.admit(contact(3, "https://shop.example/kontakt")).verdict, RequestGate::Verdict::FetchRobots);
    QCOMPARE(gate.robotsKnown(first.origin, RobotsRules::parse("User-agent: *\nDisallow: /contact\n", "Gleanwell")),
             (std::vector<qsizetype>{1, 2}));
    // Known now: a link it disallows is skipped without a word; a hop to
    // such a page fails with the reason.
    QCOMPARE(gate.admit(contact(1, "http://shop.example/contact")).verdict, RequestGate::Verdict::Skip);
    QCOMPARE(gate.admit(contact(2, "http://shop.example/impressum")).verdict, RequestGate::Verdict::Admit);
    const RequestGate::Decision hop
            = gate.admit(contact(4, "http://shop.example/contact", "http://shop.example/go?to=/contact"));
    QCOMPARE(hop.verdict, RequestGate::Verdict::Refuse);
    QCOMPARE(hop.reason, QString("redirected to http://shop.example/contact, which robots.txt disallows"));
    // A server whose robots.txt could not be had allows nothing, and a hop
    // there says why.
    RequestGate unreadGate;
    const RequestGate::Decision asked = unreadGate.admit(contact(5, "https://shop.example/contact"));
    QCOMPARE(asked.verdict, RequestGate::Verdict::FetchRobots);
    QCOMPARE(unreadGate.robotsKnown(asked.origin, RobotsRules::disallowAll()), std::vector<qsizetype>{5});
    QCOMPARE(unreadGate.admit(contact(6, "https://shop.example/contact", "http://shop.example/go")).reason,
             QString("redirected to https://shop.example/contact, whose robots.txt could not be read: nothing there "
                     "is visited"));
    // A new run knows nothing.
    gate.clear();
    QCOMPARE(gate.admit(contact(1, "http://shop.example/contact")).verdict, RequestGate::Verdict::FetchRobots);
}

void TestRequestGate::schedulerTakesTheFirstInOrderOfIdleHosts()
{
    HostScheduler hosts;
    const int a = hosts.hold("a.example"), b = hosts.hold("b.example");
    QCOMPARE(hosts.hold("a.example"), a); // one slot a host
    hosts.queue(a, 10, 100);
    hosts.queue(a, 2, 101);
    hosts.queue(b, 5, 102);
    QCOMPARE(hosts.next()->request, qsizetype(101));
    hosts.take(a);
    // a has a request on the way: its next waits, though first in order.
    hosts.queue(a, 1, 103);
    QCOMPARE(hosts.next()->request, qsizetype(102));
    hosts.take(b);
    QVERIFY(!hosts.next());
    hosts.done(a);
    QCOMPARE(hosts.next()->request, qsizetype(103));
    QCOMPARE(hosts.next()->host, a);
}

void TestRequestGate::schedulerPausesAHostAndFreesItsSlot()
{
    HostScheduler hosts;
    hosts.setDelay(50);
    const int a = hosts.hold("a.example");
    hosts.queue(a, 0, 1);
    hosts.queue(a, 1, 2);
    hosts.take(a);
    hosts.done(a);
    QVERIFY(!hosts.next()); // resting
    QSignalSpy free(&hosts, &HostScheduler::hostFree);
    QVERIFY(free.wait(5000));
    QCOMPARE(hosts.next()->request, qsizetype(2));
    hosts.take(a);
    hosts.release(a);
    hosts.setDelay(0);
    hosts.done(a);
    // Nothing holds it and nothing waits: its slot goes to the next host.
    QCOMPARE(hosts.hold("b.example"), a);
}

QTEST_GUILESS_MAIN(TestRequestGate)
#include "tst_requestgate.moc"
