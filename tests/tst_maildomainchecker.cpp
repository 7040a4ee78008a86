/*
 * Tests MailDomainChecker against a local DNS server with scripted answers that counts the queries
 * it gets, so both the verdicts and the number of lookups can be checked. A run goes
 * setDnsServer(), setTimeout() where a short limit is wanted, then start(); after that
 * domainChecked comes for each judged domain, and finished ends the run with a flag telling
 * whether it was cancelled. The helper check() wraps this for runs that must end normally. Tests
 * that hold answers back or cancel drive the signals themselves.
 */
#include "network/maildomainchecker.h"
#include "support/testdnsserver.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace gleanwell;
using Answer = TestDnsServer::Answer;

// Lets the verdict be kept in a QVariant, as the data tables do with their columns. The macro has
// to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(gleanwell::MailVerdict)

class TestMailDomainChecker : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests, unlike init(), so the server it creates is shared.
    void initTestCase();
    void verdicts_data();
    void verdicts();
    void eachDomainOnce();
    void lookupsOnTheWayBounded();
    void silentServer();
    void mailServers_data();
    void mailServers();
    void mailServerAskedOnce();
    void truncatedAnswerSpoilsNoOther();
    void largeAnswerOverUdp();
    void truncatedAnswerOverTcp();
    void silentServerGivenUp();
    void serverAnsweringSomeNotGivenUp();
    void silentMailServersNotGivenUp();
    void cancel();
    void restartAfterFinish();
    void ipv6Server();
    void nobodyListening();
    void dnsServerText_data();
    void dnsServerText();
    void domainToAsk_data();
    void domainToAsk();

private:
    // Runs the checker on the domains to its end; the results by domain.
    QHash<QString, MailDomainResult> check(MailDomainChecker &checker, const QStringList &domains);

    // Used by the tests that need only fixed answers. Its query counts run on from test to test,
    // so those tests compare differences; tests that change the server's behaviour create their
    // own.
    std::unique_ptr<TestDnsServer> m_server;
};

void TestMailDomainChecker::initTestCase()
{
    m_server = std::make_unique<TestDnsServer>();
    // A failure here stops the whole run, since the shared server is needed by several tests.
    QVERIFY(m_server->isListening());
    // A name that is not listed gets the answer that it does not exist; eachDomainOnce() relies on
    // that for its third domain.
    m_server->setAnswer("mx.org", Answer::Mx);
    m_server->setAnswer("a-only.org", Answer::AOnly);
    m_server->setAnswer("aaaa-only.org", Answer::AaaaOnly);
    m_server->setAnswer("null-mx.org", Answer::NullMx);
    m_server->setAnswer("cname-loop.org", Answer::CnameLoop);
    m_server->setAnswer("gone.org", Answer::NxDomain);
    m_server->setAnswer("empty.org", Answer::NoRecords);
    m_server->setAnswer("servfail.org", Answer::ServFail);
    m_server->setAnswer("refused.org", Answer::Refused);
    // No reply is ever sent for this name, so a lookup of it ends by timeout.
    m_server->setAnswer("silent.org", Answer::Silent);
}

QHash<QString, MailDomainResult> TestMailDomainChecker::check(MailDomainChecker &checker, const QStringList &domains)
{
    QHash<QString, MailDomainResult> results;
    // Qt Test's QVERIFY returns without a value, so it cannot be used in a function with a result.
    // qFail() records the failure and lets the run go on.
    connect(&checker, &MailDomainChecker::domainChecked, this, [&results](const MailDomainResult &r) {
        if (results.contains(r.domain))
            QTest::qFail("a domain was reported twice", __FILE__, __LINE__);
        results.insert(r.domain, r);
    });
    // Created before start(), so that no signal can be lost.
    QSignalSpy finished(&checker, &MailDomainChecker::finished);
    checker.start(domains);
    // Waits for a signal that is yet to come, so the checker has to report the end from the event
    // loop and not from inside start(), even when there is nothing to look up.
    if (!finished.wait(20000))
        QTest::qFail("the check did not finish", __FILE__, __LINE__);
    // The connected function writes to a local variable. A test may use the same checker for
    // another run, so the connection has to end with this call.
    disconnect(&checker, &MailDomainChecker::domainChecked, this, nullptr);
    // The signal's argument is true after a cancel; here it must be false, and the signal must
    // have come exactly once.
    if (finished.count() != 1 || finished.at(0).at(0).toBool())
        QTest::qFail("the check did not end once, uncancelled", __FILE__, __LINE__);
    return results;
}

void TestMailDomainChecker::verdicts_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<MailVerdict>("verdict");
    QTest::addColumn<QString>("reason");
    // Counts only the queries for the domain's own addresses. It is 0 where the MX answer alone
    // settles the matter, and 2 where A and AAAA have to be asked as well.
    QTest::addColumn<int>("addressQueries"); // A and AAAA queries asked

    // The mail server's addresses are looked up too, but under the mail server's own name, so they
    // do not count here.
    QTest::newRow("MX") << "mx.org" << MailVerdict::ReceivesMail << "" << 0;
    // The implicit mail server: one address is enough.
    QTest::newRow("A only") << "a-only.org" << MailVerdict::ReceivesMail << "" << 2;
    QTest::newRow("AAAA only") << "aaaa-only.org" << MailVerdict::ReceivesMail << "" << 2;
    // A null MX states that the domain takes no mail, so its addresses are not asked for.
    QTest::newRow("null MX") << "null-mx.org" << MailVerdict::NullMx << "null MX" << 0;
    // Only a CNAME, and to itself: no MX record at all, so no null MX either.
    QTest::newRow("CNAME loop") << "cname-loop.org" << MailVerdict::NoMailServer << "no mail server" << 2;
    // A name that does not exist has no addresses either, which makes further queries pointless.
    QTest::newRow("NXDOMAIN") << "gone.org" << MailVerdict::DoesNotExist << "domain does not exist" << 0;
    // The domain exists but has neither mail servers nor addresses; both address queries are
    // needed to find that out.
    QTest::newRow("no records") << "empty.org" << MailVerdict::NoMailServer << "no mail server" << 2;
    // A failure of the server says nothing about the domain, so the verdict is Unchecked and not a
    // negative one.
    QTest::newRow("SERVFAIL") << "servfail.org" << MailVerdict::Unchecked << "unchecked (server failure)" << 0;
    QTest::newRow("REFUSED") << "refused.org" << MailVerdict::Unchecked << "unchecked (refused by the server)" << 0;
    QTest::newRow("no answer") << "silent.org" << MailVerdict::Unchecked << "unchecked (no answer in 0.4 s)" << 0;
}

void TestMailDomainChecker::verdicts()
{
    QFETCH(QString, domain);
    QFETCH(MailVerdict, verdict);
    QFETCH(QString, reason);
    QFETCH(int, addressQueries);
    const std::string name = domain.toStdString();
    // Taken before the run, because the shared server has already counted the queries of earlier
    // rows.
    const int mxBefore = m_server->queries(name, TestDnsServer::kMx);
    const int aBefore = m_server->queries(name, TestDnsServer::kA) + m_server->queries(name, TestDnsServer::kAaaa);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(m_server->server()));
    // The 400 ms appear as 0.4 s in the reason expected for the silent domain.
    checker.setTimeout(400);
    const auto results = check(checker, {domain});
    QCOMPARE(results.size(), 1);
    const MailDomainResult r = results.value(domain);
    QCOMPARE(r.verdict, verdict);
    QCOMPARE(r.reason(), reason);
    // Unchecked must not count as taking no mail, or an outage of the DNS server would turn good
    // addresses invalid.
    QCOMPARE(r.receivesNoMail(), verdict != MailVerdict::ReceivesMail && verdict != MailVerdict::Unchecked);
    // Left out for the silent domain, because the resolver sends a query again when no answer
    // comes and the count would not be 1.
    if (domain != QLatin1String("silent.org")) {
        // Asked once, a failure included.
        QCOMPARE(m_server->queries(name, TestDnsServer::kMx) - mxBefore, 1);
        // An A record decides before the AAAA answer is in; both went out at once.
        QCOMPARE(m_server->queries(name, TestDnsServer::kA) + m_server->queries(name, TestDnsServer::kAaaa) - aBefore,
                 addressQueries);
    }
}

void TestMailDomainChecker::eachDomainOnce()
{
    // As verify collects them: letter case aside, each domain once; the
    // addresses the written rule rejects and dotted quads not at all.
    MailDomainTable table;
    for (const char *address : {"a@MX.org", "b@mx.org", " c@Mx.Org ", "d@gone.org", "bad@@gone.org", "e@192.0.2.7",
                                "f@example.org", "no-at-sign", "g@bücher.de", "h@BÜCHER.de", "i@xn--bcher-kva.de"})
        table.addAddress(QString::fromUtf8(address));
    // Eleven addresses leave three domains, in the order of their first appearance. The accented
    // name in both letter cases and its ASCII form are one domain, and the rejected addresses, the
    // dotted quad and the reserved domain add nothing.
    QCOMPARE(table.domains(), QStringList({"mx.org", "gone.org", "xn--bcher-kva.de"}));

    const int before = m_server->totalQueries();
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(m_server->server()));
    for (const MailDomainResult &r : check(checker, table.domains()))
        table.record(r);
    // Three spellings of the domain led to a single query, sent under its ASCII form.
    QCOMPARE(m_server->queries("xn--bcher-kva.de", TestDnsServer::kMx), 1);
    // mx.org: MX, and A and AAAA of its mail server; gone.org: MX;
    // bücher.de does not exist on this server: MX.
    QCOMPARE(m_server->totalQueries() - before, 5);

    // Lookups in the table ignore letter case, as adding to it did.
    QVERIFY(!table.receivesNoMail(u"B@mX.oRg"));
    QVERIFY(table.receivesNoMail(u"x@GONE.org"));
    // The accented spelling is converted before the lookup, so it finds the result recorded under
    // the ASCII form.
    QVERIFY(table.receivesNoMail(QString::fromUtf8("y@Bücher.de")));
    // A dotted quad has no domain to look up, and a domain that was not added is not known: both
    // give no result rather than a negative one.
    QVERIFY(!table.resultFor(u"z@192.0.2.7"));
    QVERIFY(!table.resultFor(u"z@never-seen.org"));
    const QVector<MailDomainResult> reasons = table.domainsWithReason();
    // The domain that receives mail has no reason to give, which leaves two of the three.
    QCOMPARE(reasons.size(), 2);
    QCOMPARE(reasons.at(0).domain, QStringLiteral("gone.org"));
    QCOMPARE(reasons.at(1).reason(), QStringLiteral("domain does not exist"));
}

void TestMailDomainChecker::lookupsOnTheWayBounded()
{
    TestDnsServer server;
    QVERIFY(server.isListening());
    server.setDefaultAnswer(Answer::Mx);
    server.setAnswer("d5.org", Answer::NoRecords); // its A and AAAA follow
    // While holding, the server keeps the queries it receives until answerHeld(), so held() shows
    // how many are waiting at one moment.
    server.setHolding(true);
    QStringList domains;
    for (int i = 0; i < 100; ++i)
        domains << QStringLiteral("d%1.org").arg(i);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    QHash<QString, MailDomainResult> results;
    connect(&checker, &MailDomainChecker::domainChecked, this,
            [&results](const MailDomainResult &r) { results.insert(r.domain, r); });
    QSignalSpy finished(&checker, &MailDomainChecker::finished);
    checker.start(domains);
    // The first queries go out together; held() takes in every one sent.
    QTRY_COMPARE(server.held(), MailDomainChecker::kDefaultMaxLookups);
    QCOMPARE(server.held(), MailDomainChecker::kDefaultMaxLookups);
    // With no query answered yet, no domain can have been judged.
    QVERIFY(results.isEmpty());
    // Each answer lets the next query go: never more than the limit held.
    while (results.size() < 90) {
        // Releases the whole batch at once, the moment at which a checker that miscounts would
        // send too many new queries.
        server.answerHeld();
        // The second condition is needed for the last round, in which the results may come without
        // new queries following.
        QTRY_VERIFY(server.held() > 0 || results.size() >= 90);
        QVERIFY(server.held() <= MailDomainChecker::kDefaultMaxLookups);
    }
    // Switched off before the held queries are released, so the queries that follow from those
    // answers are served at once and the run can end.
    server.setHolding(false);
    server.answerHeld();
    QVERIFY(finished.wait(20000));
    QCOMPARE(results.size(), 100);
    // Also shows that a domain which needs more queries after its MX answer is not lost among the
    // others.
    QCOMPARE(results.value("d5.org").verdict, MailVerdict::NoMailServer);
    QCOMPARE(results.value("d99.org").verdict, MailVerdict::ReceivesMail);
    // Each MX, d5.org's A and AAAA, and those of the 99 mail servers named.
    QCOMPARE(server.totalQueries(), 100 + 2 + 99 * 2);
}

void TestMailDomainChecker::silentServer()
{
    TestDnsServer server;
    QVERIFY(server.isListening());
    // Applies to every name that has no answer of its own, which here means all of them.
    server.setDefaultAnswer(Answer::Silent);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    checker.setTimeout(300);
    const auto results = check(checker, {"one.org", "two.org"});
    QCOMPARE(results.size(), 2);
    for (const MailDomainResult &r : results) {
        QCOMPARE(r.verdict, MailVerdict::Unchecked);
        // The reason names the timeout set above and not a silent server: two domains without an
        // answer are too few to give up on the server.
        QCOMPARE(r.detail, QStringLiteral("no answer in 0.3 s"));
        // A missing answer must not be held against the domain.
        QVERIFY(!r.receivesNoMail());
    }
    // Asked, and asked again once when the first try had no answer.
    QVERIFY(server.queries("one.org", TestDnsServer::kMx) >= 1);
}

void TestMailDomainChecker::mailServers_data()
{
    QTest::addColumn<QStringList>("hosts"); // the MX records of mail.test, in order
    QTest::addColumn<MailVerdict>("verdict");
    QTest::addColumn<QString>("reason");

    // The host has no answer set, so the server reports that it does not exist.
    QTest::newRow("host does not exist") << QStringList{"gone.mail.test"} << MailVerdict::NoUsableMailServer
                                         << "no usable mail server";
    // Here the host exists but has no A or AAAA record, which makes it just as unusable.
    QTest::newRow("host without an address")
            << QStringList{"bare.mail.test"} << MailVerdict::NoUsableMailServer << "no usable mail server";
    // An MX record must name a host; an IP address written in its place does not make a usable
    // one.
    QTest::newRow("IP address as a name")
            << QStringList{"192.0.2.1"} << MailVerdict::NoUsableMailServer << "no usable mail server";
    // One host for each way to be unusable; together they must still give a firm verdict.
    QTest::newRow("every kind of dead host") << QStringList{"gone.mail.test", "192.0.2.1", "bare.mail.test"}
                                             << MailVerdict::NoUsableMailServer << "no usable mail server";
    // The usable host stands last, so the checker may not judge by the first hosts alone. One
    // usable host is enough.
    QTest::newRow("one usable host among dead ones")
            << QStringList{"gone.mail.test", "192.0.2.1", "bare.mail.test", "v4.mail.test"} << MailVerdict::ReceivesMail
            << "";
    // An IPv6 address counts as much as an IPv4 one.
    QTest::newRow("host with an IPv6 address only")
            << QStringList{"gone.mail.test", "v6.mail.test"} << MailVerdict::ReceivesMail << "";
    // The trailing dot and the capitals must not keep the name from being recognised as the host
    // set up with an address.
    QTest::newRow("host with a trailing dot in its name")
            << QStringList{"V4.Mail.Test."} << MailVerdict::ReceivesMail << "";
    // A host that could not be asked might have had an address.
    QTest::newRow("host not asked, the others dead")
            << QStringList{"gone.mail.test", "failing.mail.test"} << MailVerdict::Unchecked
            << "unchecked (mail server: server failure)";
}

void TestMailDomainChecker::mailServers()
{
    QFETCH(QStringList, hosts);
    QFETCH(MailVerdict, verdict);
    QFETCH(QString, reason);
    TestDnsServer server;
    QVERIFY(server.isListening());
    std::vector<std::string> names;
    for (const QString &h : hosts)
        names.push_back(h.toStdString());
    // Sets which hosts the MX answer for the domain names; the lines below decide how each of
    // these hosts answers.
    server.setMxHosts("mail.test", names);
    server.setAnswer("bare.mail.test", Answer::NoRecords);
    server.setAnswer("v4.mail.test", Answer::AOnly);
    server.setAnswer("v6.mail.test", Answer::AaaaOnly);
    server.setAnswer("failing.mail.test", Answer::ServFail);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    const auto results = check(checker, {"mail.test"});
    QCOMPARE(results.size(), 1);
    const MailDomainResult r = results.value("mail.test");
    QCOMPARE(r.verdict, verdict);
    QCOMPARE(r.reason(), reason);
    // Only the firm verdict counts against the domain; the case with a host that could not be
    // asked does not.
    QCOMPARE(r.receivesNoMail(), verdict == MailVerdict::NoUsableMailServer);
    // An address written as a name is not looked up; the domain's own
    // addresses are not asked when it names mail servers.
    QCOMPARE(server.queries("192.0.2.1"), 0);
    QCOMPARE(server.queries("mail.test", TestDnsServer::kA), 0);
}

void TestMailDomainChecker::mailServerAskedOnce()
{
    // Many domains, one mail server (as with a large mail provider): its
    // addresses are asked once a run, inside the bound of lookups on the way.
    TestDnsServer server;
    QVERIFY(server.isListening());
    // The dead mail server gets its answer from this default, since none is set for it.
    server.setDefaultAnswer(Answer::NxDomain);
    QStringList domains;
    for (int i = 0; i < 100; ++i) {
        domains << QStringLiteral("d%1.org").arg(i);
        // Even numbers name the dead mail server and odd ones the working one, 50 domains each.
        server.setMxHosts(domains.last().toStdString(), {i % 2 ? "mx.provider.net" : "dead.provider.net"});
    }
    // The dead host is named first, so the verdict has to wait for the second one.
    server.setMxHosts("both.org", {"dead.provider.net", "mx.provider.net"});
    domains << "both.org";
    server.setAnswer("mx.provider.net", Answer::AOnly);
    // Holding the answers lets many domains wait for the same mail server at once, which is when
    // it could be asked twice.
    server.setHolding(true);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    QHash<QString, MailDomainResult> results;
    connect(&checker, &MailDomainChecker::domainChecked, this,
            [&results](const MailDomainResult &r) { results.insert(r.domain, r); });
    QSignalSpy finished(&checker, &MailDomainChecker::finished);
    checker.start(domains);
    while (finished.isEmpty()) {
        // Either new queries have come in or the run is over; waiting for queries alone would fail
        // at the end.
        QTRY_VERIFY(server.held() > 0 || !finished.isEmpty());
        QVERIFY(server.held() <= MailDomainChecker::kDefaultMaxLookups);
        server.answerHeld();
        // Gives the checker a turn to take in the answers before the loop looks again.
        QCoreApplication::processEvents();
    }
    QCOMPARE(results.size(), 101);
    // All domains that share a mail server must get its verdict, not only the one that caused the
    // lookup.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(results.value(domains.at(i)).verdict,
                 i % 2 ? MailVerdict::ReceivesMail : MailVerdict::NoUsableMailServer);
    QCOMPARE(results.value("both.org").verdict, MailVerdict::ReceivesMail);
    // One A and one AAAA query, although 51 domains name this host.
    QCOMPARE(server.queries("mx.provider.net"), 2);
    QCOMPARE(server.queries("dead.provider.net"), 2);
    // 101 MX queries and two for each of the two mail servers.
    QCOMPARE(server.totalQueries(), 101 + 4);
}

void TestMailDomainChecker::truncatedAnswerSpoilsNoOther()
{
    // The server sends one domain's answer truncated and serves no TCP: that
    // domain is unchecked, each other judged by its own answer.
    TestDnsServer server;
    QVERIFY(server.isListening());
    // The shortened answer is marked as truncated, which tells the resolver to ask again over TCP.
    server.setAnswer("long.org", Answer::Truncated);
    QStringList domains{"long.org"};
    for (int i = 0; i < 35; ++i) {
        domains << QStringLiteral("good%1.org").arg(i) << QStringLiteral("gone%1.org").arg(i);
        // Both names have just been added, so the one before the last is the good one. The other
        // gets no answer of its own and is reported as not existing.
        server.setAnswer(domains.at(domains.size() - 2).toStdString(), Answer::Mx);
    }
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    const auto results = check(checker, domains);
    // 71 domains: the truncated one and 35 pairs.
    QCOMPARE(results.size(), domains.size());
    const MailDomainResult truncated = results.value("long.org");
    QCOMPARE(truncated.verdict, MailVerdict::Unchecked);
    // The text tells the user why this domain stays unchecked, which an ordinary timeout message
    // would not.
    QCOMPARE(truncated.detail, QStringLiteral("answer too long for UDP, and no DNS over TCP at that address"));
    for (int i = 0; i < 35; ++i) {
        // Goes through both kinds of neighbour: a positive and a negative verdict must each come
        // through unharmed.
        QCOMPARE(results.value(QStringLiteral("good%1.org").arg(i)).verdict, MailVerdict::ReceivesMail);
        QCOMPARE(results.value(QStringLiteral("gone%1.org").arg(i)).verdict, MailVerdict::DoesNotExist);
    }
}

void TestMailDomainChecker::largeAnswerOverUdp()
{
    // 13 MX records, about 900 bytes: over UDP, as EDNS0 allows; this
    // server serves no TCP.
    TestDnsServer server;
    QVERIFY(server.isListening());
    server.setAnswer("large.org", Answer::LargeMx);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    const auto results = check(checker, {"large.org"});
    QCOMPARE(results.value("large.org").verdict, MailVerdict::ReceivesMail);
    // Plain DNS allows 512 bytes over UDP, so an answer of this size shows that the larger EDNS0
    // limit was in use.
    QVERIFY(server.largestAnswer() > 800);
    QVERIFY(server.largestAnswer() < 1232);
}

void TestMailDomainChecker::truncatedAnswerOverTcp()
{
    // A server that serves TCP too: the truncated answer is asked again
    // there, and judged by what comes.
    TestDnsServer server("127.0.0.1", true);
    QVERIFY(server.isListening());
    server.setAnswer("long.org", Answer::Truncated);
    // An ordinary answer beside the truncated one, to show that the repeat over TCP does not
    // disturb it.
    server.setAnswer("gone.org", Answer::NxDomain);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    const auto results = check(checker, {"long.org", "gone.org"});
    // Judged by the complete answer that came over TCP and not by the shortened one.
    QCOMPARE(results.value("long.org").verdict, MailVerdict::ReceivesMail);
    QCOMPARE(results.value("gone.org").verdict, MailVerdict::DoesNotExist);
    QCOMPARE(server.queries("long.org", TestDnsServer::kMx), 2); // over UDP, then over TCP
}

void TestMailDomainChecker::silentServerGivenUp()
{
    TestDnsServer server;
    QVERIFY(server.isListening());
    server.setDefaultAnswer(Answer::Silent);
    QStringList domains;
    // Far more domains than may be looked up at once, so waiting for each one's timeout would make
    // the run very long.
    for (int i = 0; i < 2000; ++i)
        domains << QStringLiteral("d%1.org").arg(i);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    checker.setTimeout(500);
    const auto results = check(checker, domains);
    // Giving up must still report every domain, including those that were not asked.
    QCOMPARE(results.size(), 2000);
    QVERIFY(checker.serverWasSilent());
    for (const MailDomainResult &r : results) {
        QCOMPARE(r.verdict, MailVerdict::Unchecked);
        // Holds for the first domains too, whose own lookups ran into the timeout: they carry the
        // same reason as those given up.
        QVERIFY(r.serverSilent);
        QCOMPARE(r.reason(), QStringLiteral("unchecked (the DNS server does not answer)"));
    }
    // Given up after the run: no more than the lookups on the way besides it
    // (each sent twice: the resolver's second try).
    QVERIFY(server.totalQueries() <= 2 * (MailDomainChecker::kSilentRunLimit + MailDomainChecker::kDefaultMaxLookups));

    // The next run asks the server again.
    server.setDefaultAnswer(Answer::Mx);
    // The same checker is used again on purpose, because the silence noted in one run must not
    // decide the next.
    QCOMPARE(check(checker, {"back.org"}).value("back.org").verdict, MailVerdict::ReceivesMail);
    // The flag describes the latest run, so it has to be cleared by now.
    QVERIFY(!checker.serverWasSilent());
}

void TestMailDomainChecker::serverAnsweringSomeNotGivenUp()
{
    // Many domains without an answer, but answers in between: no run of
    // silence, each domain is judged (or unchecked) on its own.
    TestDnsServer server;
    QVERIFY(server.isListening());
    server.setDefaultAnswer(Answer::Silent);
    QStringList domains;
    for (int i = 0; i < 300; ++i) {
        domains << QStringLiteral("d%1.org").arg(i);
        // Every fourth domain gets an answer, 75 of the 300, so stretches of silence keep being
        // broken.
        if (i % 4 == 0)
            server.setAnswer(domains.last().toStdString(), Answer::NxDomain);
    }
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    checker.setTimeout(300);
    const auto results = check(checker, domains);
    QCOMPARE(results.size(), 300);
    // An answer that the name does not exist is still an answer, and shows that the server is
    // there.
    QVERIFY(!checker.serverWasSilent());
    for (int i = 0; i < 300; ++i) {
        const MailDomainResult r = results.value(domains.at(i));
        QCOMPARE(r.verdict, i % 4 == 0 ? MailVerdict::DoesNotExist : MailVerdict::Unchecked);
        // The unchecked domains must blame their own missing answer and not the server.
        QVERIFY(!r.serverSilent);
    }
}

void TestMailDomainChecker::silentMailServersNotGivenUp()
{
    // Two domains name many mail servers whose addresses get no answer (as
    // when their zone's own servers are down); the server answers for every
    // other domain, so it is not silent. The mail servers are not asked for
    // a domain already judged, until another domain names them.
    TestDnsServer server;
    QVERIFY(server.isListening());
    server.setDefaultAnswer(Answer::Silent);
    QStringList domains;
    std::vector<std::string> deadHosts;
    for (const char *name : {"first.org", "second.org"}) {
        domains << QString::fromLatin1(name);
        std::vector<std::string> hosts;
        // 30 hosts for each domain, with the domain in their names, so the two domains have none
        // of them in common.
        for (int i = 0; i < 30; ++i)
            hosts.push_back("mx" + std::to_string(i) + ".down." + name);
        // Copied before the working host is added below, so the list holds just the 60 dead hosts
        // and the later count is not distorted.
        deadHosts.insert(deadHosts.end(), hosts.cbegin(), hosts.cend());
        hosts.insert(hosts.cbegin(), "mx.up.test"); // asked last
        server.setMxHosts(name, hosts);
    }
    server.setAnswer("mx.up.test", Answer::AOnly);
    for (int i = 0; i < 40; ++i) {
        domains << QStringLiteral("good%1.org").arg(i) << QStringLiteral("gone%1.org").arg(i);
        // These domains supply the answers that show the server to be alive while the dead hosts
        // stay silent.
        server.setAnswer(domains.at(domains.size() - 2).toStdString(), Answer::Mx);
        server.setAnswer(domains.last().toStdString(), Answer::NxDomain);
    }
    domains << "late.org";
    // Names only the host that the first two domains list as well, and comes last, so it needs a
    // lookup those domains may have left undone.
    server.setMxHosts("late.org", {"mx.up.test"});
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    checker.setTimeout(500);
    // Adds up the queries that reached the server for the dead hosts. It is called once in the
    // middle of the run and once at the end.
    const auto deadHostQueries = [&server, &deadHosts] {
        int queries = 0;
        for (const std::string &host : deadHosts)
            queries += server.queries(host);
        return queries;
    };
    // The dead mail servers asked by the time both their domains are judged.
    int judged = 0;
    // Stays at -1 if the two domains are never both reported, which the check further down would
    // catch.
    int askedWhenJudged = -1;
    // Takes the count at the very moment the second of the two domains is reported; counting after
    // the run could not tell earlier queries from later ones.
    connect(&checker, &MailDomainChecker::domainChecked, this, [&](const MailDomainResult &r) {
        if ((r.domain == "first.org" || r.domain == "second.org") && ++judged == 2)
            askedWhenJudged = deadHostQueries();
    });
    const auto results = check(checker, domains);
    QCOMPARE(results.size(), domains.size());
    QVERIFY(!checker.serverWasSilent());
    for (const char *name : {"first.org", "second.org"}) {
        // Although one of its hosts has an address, the domain's time ran out before that host was
        // reached, so it stays unchecked.
        QCOMPARE(results.value(name).reason(), QStringLiteral("unchecked (no answer in 0.5 s)"));
        QVERIFY(!results.value(name).serverSilent);
    }
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(results.value(QStringLiteral("good%1.org").arg(i)).verdict, MailVerdict::ReceivesMail);
        QCOMPARE(results.value(QStringLiteral("gone%1.org").arg(i)).verdict, MailVerdict::DoesNotExist);
    }
    // Giving up the waiting lookups of the first two domains must not take this host away from a
    // domain that names it later.
    QCOMPARE(results.value("late.org").verdict, MailVerdict::ReceivesMail);
    // One A and one AAAA query, although three domains name the host.
    QCOMPARE(server.queries("mx.up.test"), 2);
    // Asked only until each domain's time was up: after that, no more than
    // the lookups already on the way reach the server.
    QVERIFY(askedWhenJudged >= 0);
    // Counted after the run has finished, so it includes whatever was still sent once the two
    // domains had been judged.
    const int askedAtTheEnd = deadHostQueries();
    QVERIFY2(askedAtTheEnd - askedWhenJudged <= MailDomainChecker::kDefaultMaxLookups,
             qPrintable(QString("%1 then %2").arg(askedWhenJudged).arg(askedAtTheEnd)));
}

void TestMailDomainChecker::cancel()
{
    TestDnsServer server;
    QVERIFY(server.isListening());
    server.setDefaultAnswer(Answer::Mx);
    // Keeps the answers back, so the cancel surely comes while lookups are open.
    server.setHolding(true);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    int reported = 0;
    connect(&checker, &MailDomainChecker::domainChecked, this, [&reported] { ++reported; });
    QSignalSpy finished(&checker, &MailDomainChecker::finished);
    checker.start({"a.org", "b.org", "c.org"});
    // Waits until all three queries have reached the server; a cancel before that would test less.
    QTRY_COMPARE(server.held(), 3);
    checker.cancel();
    // The checker counts as stopped at once, although the signal is still to come.
    QVERIFY(!checker.isRunning());
    QCOMPARE(finished.count(), 0); // not from inside cancel()
    // Sends the late answers to a checker that has been cancelled; they must lead to no report.
    server.answerHeld();
    QVERIFY(finished.wait(5000));
    // True marks the run as cancelled, the opposite of what check() demands.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(reported, 0);
}

void TestMailDomainChecker::restartAfterFinish()
{
    // An answer that comes in after its domain was decided belongs to the
    // old run: the next run's domains are judged by their own.
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(m_server->server()));
    // The A record is enough for the verdict, so the AAAA answer can still be outstanding when
    // this run ends.
    auto results = check(checker, {"a-only.org"});
    QCOMPARE(results.value("a-only.org").verdict, MailVerdict::ReceivesMail);
    // The same checker goes straight on with other domains, so a leftover answer would have the
    // chance to be mixed up with theirs.
    results = check(checker, {"gone.org", "empty.org"});
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.value("gone.org").verdict, MailVerdict::DoesNotExist);
    QCOMPARE(results.value("empty.org").verdict, MailVerdict::NoMailServer);
    // A run without domains must still end with one uncancelled finished signal, which check()
    // verifies.
    QVERIFY(check(checker, {}).isEmpty());
}

void TestMailDomainChecker::ipv6Server()
{
    TestDnsServer server("::1");
    // A machine may have IPv6 switched off, which says nothing about the checker, so the test is
    // skipped there.
    if (!server.isListening())
        QSKIP("no IPv6 loopback here");
    server.setAnswer("null-mx.org", Answer::NullMx);
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server.server()));
    const auto results = check(checker, {"null-mx.org"});
    // This verdict needs a real answer from the server, so it shows that the IPv6 address was
    // used.
    QCOMPARE(results.value("null-mx.org").verdict, MailVerdict::NullMx);
}

void TestMailDomainChecker::nobodyListening()
{
    QString server;
    {
        // The block ends the server's life and frees its port, while the text with address and
        // port remains for use below.
        TestDnsServer gone; // a port that was free a moment ago, and is again
        QVERIFY(gone.isListening());
        server = gone.server();
    }
    MailDomainChecker checker;
    QVERIFY(checker.setDnsServer(server));
    checker.setTimeout(2000);
    const auto results = check(checker, {"mx.org"});
    // Only the verdict is compared: whether a closed port shows up as an error or as a timeout can
    // depend on the platform.
    QCOMPARE(results.value("mx.org").verdict, MailVerdict::Unchecked);
}

void TestMailDomainChecker::dnsServerText_data()
{
    QTest::addColumn<QString>("server");
    // Holds the beginning of the expected message, so longer messages can be cut short in the
    // table.
    QTest::addColumn<QString>("problem"); // empty: taken

    QTest::newRow("the system's") << ""
                                  << "";
    QTest::newRow("IPv4") << "192.0.2.53"
                          << "";
    QTest::newRow("IPv4 and port") << "127.0.0.1:5353"
                                   << "";
    QTest::newRow("IPv6") << "::1"
                          << "";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "";
    // The brackets separate the port from the colons within the address.
    QTest::newRow("IPv6 and port") << "[2001:db8::53]:5353"
                                   << "";
    // A host name is refused, since it would itself need a DNS lookup first.
    QTest::newRow("a name") << "dns.example.net:53"
                            << "dns.example.net:53: not an IP address";
    // Just below the allowed range of ports; the next row is just above it.
    QTest::newRow("port 0") << "127.0.0.1:0"
                            << "127.0.0.1:0: the port must be a number from 1 to 65535";
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "127.0.0.1:65536: the port must be";
    // The first colon belongs to the text entered, the second one introduces the problem.
    QTest::newRow("no port after colon") << "127.0.0.1:"
                                         << "127.0.0.1:: the port must be";
    // Without the closing bracket there is no telling where the address ends and the port begins.
    QTest::newRow("bracket left open") << "[::1:53"
                                       << "[::1:53: no \"]\"";
    // Brackets are accepted around IPv6 addresses only.
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:53"
                                      << "[127.0.0.1]:53: not an IPv6 address";
    // Without brackets the whole text is read as one address, and the letter at the end spoils it.
    QTest::newRow("IPv6 with a port, no brackets") << "::1:53x"
                                                   << "::1:53x: not an IP address";
}

void TestMailDomainChecker::dnsServerText()
{
    QFETCH(QString, server);
    QFETCH(QString, problem);
    QString error;
    MailDomainChecker checker;
    // The return value and the message must agree: true goes with an empty message, false with one
    // that names the text entered.
    QCOMPARE(checker.setDnsServer(server, &error), problem.isEmpty());
    if (problem.isEmpty())
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QVERIFY2(error.startsWith(problem), qPrintable(error));
}

void TestMailDomainChecker::domainToAsk_data()
{
    QTest::addColumn<QString>("address");
    // Empty where there is nothing to ask the DNS server.
    QTest::addColumn<QString>("domain");

    // Lower case gives the different spellings of a domain the same key.
    QTest::newRow("lower case") << "Someone@Mail.Example-Shop.DE"
                                << "mail.example-shop.de";
    // Spaces around the address are ignored, in line with how verifying judges it.
    QTest::newRow("spaces around") << "  a@b-c.org "
                                   << "b-c.org";
    // Returned in the ASCII form, the one that is sent in a DNS query.
    QTest::newRow("in another script") << QString::fromUtf8("a@Bücher.de") << "xn--bcher-kva.de";
    // An IP address needs no lookup of a domain.
    QTest::newRow("dotted quad") << "a@192.0.2.1"
                                 << "";
    // An address that already fails by its form is not worth a query.
    QTest::newRow("fails the written rule") << "a@b@c.org"
                                            << "";
    QTest::newRow("unknown top-level domain") << "a@b.notatld"
                                              << "";
    // Domains reserved for examples are left out in the same way as unknown endings.
    QTest::newRow("reserved for examples") << "a@example.com"
                                           << "";
}

void TestMailDomainChecker::domainToAsk()
{
    QFETCH(QString, address);
    QFETCH(QString, domain);
    // A static function that needs neither a server nor a run.
    QCOMPARE(MailDomainChecker::domainToAsk(address), domain);
}

// Creates main() with a QCoreApplication, whose event loop the checker's signals and the waiting
// in these tests depend on.
QTEST_GUILESS_MAIN(TestMailDomainChecker)
#include "tst_maildomainchecker.moc"
