// The rules that name where an address leads: its server, its site, one
// spelling for "visited", its robots.txt, and how it is shown.
#include "url/urlrules.h"

#include <QtTest>

using namespace gleanwell;

class TestUrlRules : public QObject
{
    Q_OBJECT
private slots:
    void withoutPassword_data();
    void withoutPassword();
    void shownWithoutNul();
    void places_data();
    void places();
};

void TestUrlRules::withoutPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << "http://example.org/a?b=c#d"
                          << "http://example.org/a?b=c#d";
    QTest::newRow("user and password") << "http://user:S3cretPW@host.lan/page"
                                       << "http://user@host.lan/page";
    QTest::newRow("user alone") << "https://user@host.lan/"
                                << "https://user@host.lan/";
    QTest::newRow("empty password") << "http://user:@host.lan"
                                    << "http://user@host.lan";
    QTest::newRow("@ and : in the password") << "http://me:p@ss:w0rd@host.lan:8080/x"
                                             << "http://me@host.lan:8080/x";
    QTest::newRow("encoded password") << "http://me:pass%20word@host.lan/"
                                      << "http://me@host.lan/";
    QTest::newRow("no path") << "http://me:pw@host.lan"
                             << "http://me@host.lan";
    QTest::newRow("@ in the path only") << "http://host.lan/a:b@c"
                                        << "http://host.lan/a:b@c";
    QTest::newRow("@ in the query only") << "http://host.lan?to=a:b@c"
                                         << "http://host.lan?to=a:b@c";
    QTest::newRow("a port, no login") << "http://host.lan:81/"
                                      << "http://host.lan:81/";
    QTest::newRow("# in the password") << "http://user:S3cret#PW@host.lan:81/p"
                                       << "http://user@host.lan:81/p";
    QTest::newRow("/ in the password") << "http://user:S3cret/PW@host.lan/p"
                                       << "http://user@host.lan/p";
    QTest::newRow("? and @ in the password") << "http://user:S3?c@ret@host.lan/p?q=a@b"
                                             << "http://user@host.lan/p?q=a@b";
    QTest::newRow("a port, @ in the path") << "http://host.lan:81/a@b"
                                           << "http://host.lan:81/a@b";
    QTest::newRow("slashes before the login") << "http:////user:S3cret@host.lan/p"
                                              << "http:////user@host.lan/p";
    QTest::newRow("not an address") << "user:pw@host"
                                    << "user:pw@host";
}

void TestUrlRules::withoutPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(urlrules::withoutPassword(url), shown);
    QCOMPARE(urlrules::shown(url), shown);
    // What a request would send as the password is gone too.
    QVERIFY(QUrl(urlrules::withoutPassword(url)).password().isEmpty());
}

void TestUrlRules::shownWithoutNul()
{
    const QString url = QString("http://me:pw@host.lan/a%1b").arg(QChar(0));
    QCOMPARE(urlrules::shown(url), QString("http://me@host.lan/a%00b"));
}

void TestUrlRules::places_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("visitKey");
    QTest::addColumn<QString>("robotsUrl");
    QTest::addColumn<QString>("robotsPath");
    QTest::newRow("plain") << "http://Example.ORG/a?b"
                           << "http://example.org:80"
                           << "example.org"
                           << "http://example.org/a?b"
                           << "http://example.org/robots.txt"
                           << "/a?b";
    QTest::newRow("www., https") << "https://www.example.org/"
                                 << "https://www.example.org:443"
                                 << "example.org"
                                 << "https://www.example.org/"
                                 << "https://www.example.org/robots.txt"
                                 << "/";
    QTest::newRow("the default port written") << "http://example.org:80/x"
                                              << "http://example.org:80"
                                              << "example.org"
                                              << "http://example.org:80/x"
                                              << "http://example.org:80/robots.txt"
                                              << "/x";
    QTest::newRow("another port") << "http://example.org:8080/x#top"
                                  << "http://example.org:8080"
                                  << "example.org:8080"
                                  << "http://example.org:8080/x"
                                  << "http://example.org:8080/robots.txt"
                                  << "/x";
    // A login is no part of where a page is, nor of its robots.txt.
    QTest::newRow("login") << "http://me:pw@example.org/contact"
                           << "http://example.org:80"
                           << "example.org"
                           << "http://example.org/contact"
                           << "http://example.org/robots.txt"
                           << "/contact";
    QTest::newRow("no path") << "http://example.org"
                             << "http://example.org:80"
                             << "example.org"
                             << "http://example.org/"
                             << "http://example.org/robots.txt"
                             << "";
    // One host to take turns on, but two servers for a login.
    QTest::newRow("localhost") << "http://localhost:8080/"
                               << "http://localhost:8080"
                               << "127.0.0.1:8080"
                               << "http://127.0.0.1:8080/"
                               << "http://localhost:8080/robots.txt"
                               << "/";
    QTest::newRow("a closing dot") << "http://Example.ORG./contact"
                                   << "http://example.org:80"
                                   << "example.org"
                                   << "http://example.org/contact"
                                   << "http://example.org/robots.txt"
                                   << "/contact";
    QTest::newRow("IPv6") << "http://[::1]:8080/x"
                          << "http://::1:8080"
                          << "::1:8080"
                          << "http://[::1]:8080/x"
                          << "http://[::1]:8080/robots.txt"
                          << "/x";
    QTest::newRow("another scheme") << "ftp://example.org/" << QString() << QString() << "ftp://example.org/"
                                    << "ftp://example.org/robots.txt"
                                    << "/";
}

void TestUrlRules::places()
{
    QFETCH(QString, url);
    QFETCH(QString, origin);
    QFETCH(QString, site);
    QFETCH(QString, visitKey);
    QFETCH(QString, robotsUrl);
    QFETCH(QString, robotsPath);
    QCOMPARE(urlrules::origin(QUrl(url)), origin);
    QCOMPARE(urlrules::site(QUrl(url)), site);
    QCOMPARE(urlrules::visitKey(url), visitKey);
    QCOMPARE(urlrules::robotsUrl(QUrl(url)), robotsUrl);
    QCOMPARE(urlrules::robotsPath(url), robotsPath);
}

QTEST_GUILESS_MAIN(TestUrlRules)
#include "tst_urlrules.moc"
