#include "network/proxysettings.h"
#include "url/urlrules.h"

#include <QtTest>

namespace urlrules = gleanwell::urlrules;
using gleanwell::ProxySettings;

namespace {

// A proxy choice as one line: "direct", "http proxy.lan:3128",
// "socks5 h:1080 (names here)", "socks5 h:1080 user:pw", "problem: ...".
QString describe(const ProxySettings::Choice &choice)
{
    if (!choice.problem.isEmpty())
        return QStringLiteral("problem: ") + choice.problem;
    const ProxySettings::Proxy &p = choice.proxy;
    if (p.address.isEmpty())
        return QStringLiteral("direct");
    const QUrl address(QString::fromLatin1(p.address));
    QString text = QStringLiteral("%1 %2:%3")
                           .arg(address.scheme().startsWith("socks5") ? QStringLiteral("socks5") : address.scheme())
                           .arg(address.host())
                           .arg(address.port());
    if (address.scheme() == "socks5")
        text += QStringLiteral(" (names here)");
    if (!p.user.isEmpty())
        text += QStringLiteral(" %1:%2").arg(p.user, p.password);
    return text;
}

} // namespace

class TestProxySettings : public QObject
{
    Q_OBJECT
private slots:
    void environment_data();
    void environment();
    void proxyOption_data();
    void proxyOption();
    void noProxyList_data();
    void noProxyList();
    void hostKeys_data();
    void hostKeys();
    void passwordsAreNotShown_data();
    void passwordsAreNotShown();
    void userPartsOfAnyText_data();
    void userPartsOfAnyText();
};

void TestProxySettings::environment_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing set") << QStringList{} << "http://a.org/"
                                 << "direct";
    QTest::newRow("http_proxy") << QStringList{"http_proxy=proxy.lan:3128"} << "http://a.org/"
                                << "http proxy.lan:3128";
    QTest::newRow("http_proxy is not for https pages") << QStringList{"http_proxy=proxy.lan:3128"} << "https://a.org/"
                                                       << "direct";
    QTest::newRow("https_proxy") << QStringList{"https_proxy=http://s.lan:8443"} << "https://a.org/"
                                 << "http s.lan:8443";
    QTest::newRow("HTTPS_PROXY in capitals") << QStringList{"HTTPS_PROXY=http://s.lan:8443"} << "https://a.org/"
                                             << "http s.lan:8443";
    QTest::newRow("HTTP_PROXY in capitals is not read")
            << QStringList{"HTTP_PROXY=http://evil.lan:80"} << "http://a.org/"
            << "direct";
    QTest::newRow("all_proxy for both") << QStringList{"all_proxy=socks5h://s.lan"} << "https://a.org/"
                                        << "socks5 s.lan:1080";
    QTest::newRow("ALL_PROXY in capitals") << QStringList{"ALL_PROXY=socks5://s.lan:9050"} << "http://a.org/"
                                           << "socks5 s.lan:9050 (names here)";
    QTest::newRow("the page's own variable first")
            << QStringList{"all_proxy=socks5://all.lan", "http_proxy=own.lan:1"} << "http://a.org/"
            << "http own.lan:1";
    QTest::newRow("lower case first") << QStringList{"https_proxy=lower.lan:1", "HTTPS_PROXY=upper.lan:2"}
                                      << "https://a.org/"
                                      << "http lower.lan:1";
    QTest::newRow("an empty variable counts as unset")
            << QStringList{"http_proxy=", "all_proxy=all.lan:7"} << "http://a.org/"
            << "http all.lan:7";
    QTest::newRow("credentials") << QStringList{"http_proxy=http://me:p%40ss@proxy.lan:3128"} << "http://a.org/"
                                 << "http proxy.lan:3128 me:p@ss";
    QTest::newRow("no_proxy") << QStringList{"http_proxy=proxy.lan:3128", "no_proxy=a.org"} << "http://www.a.org/"
                              << "direct";
    QTest::newRow("NO_PROXY in capitals")
            << QStringList{"http_proxy=proxy.lan:3128", "NO_PROXY=a.org"} << "http://a.org/"
            << "direct";
    QTest::newRow("no_proxy of other hosts")
            << QStringList{"http_proxy=proxy.lan:3128", "no_proxy=b.org"} << "http://a.org/"
            << "http proxy.lan:3128";
    QTest::newRow("no_proxy of an international name, as written in the page's address")
            << QStringList{"http_proxy=proxy.lan:3128", "no_proxy=xn--bcher-kva.de"} << "http://xn--bcher-kva.de/"
            << "direct";
    QTest::newRow("no_proxy of an international name, in its own letters")
            << QStringList{"http_proxy=proxy.lan:3128", "no_proxy=b\u00fccher.de"} << "http://www.xn--bcher-kva.de/"
            << "direct";
    QTest::newRow("no_proxy of an international name, page in its own letters")
            << QStringList{"http_proxy=proxy.lan:3128", "no_proxy=xn--bcher-kva.de"} << "http://B\u00dcCHER.de/"
            << "direct";
    QTest::newRow("no_proxy of another international name")
            << QStringList{"http_proxy=proxy.lan:3128", "no_proxy=xn--bcher-kva.de"} << "http://b\u00e4cher.de/"
            << "http proxy.lan:3128";
    QTest::newRow("a proxy type we cannot use")
            << QStringList{"http_proxy=socks4://old.lan:1080"} << "http://a.org/"
            << "problem: the proxy socks4://old.lan:1080 of http_proxy cannot be used: proxies of type \"socks4\" are "
               "not supported; use http:// or socks5://";
    QTest::newRow("an https proxy")
            << QStringList{"https_proxy=https://tls.lan"} << "https://a.org/"
            << "problem: the proxy https://tls.lan of https_proxy cannot be used: a proxy reached over https is not "
               "supported; use http:// or socks5://";
    QTest::newRow("an unusable proxy no page asks for") << QStringList{"https_proxy=gopher://x"} << "http://a.org/"
                                                        << "direct";
}

void TestProxySettings::environment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, page);
    QFETCH(QString, expected);
    const ProxySettings settings = ProxySettings::fromEnvironment([&variables](const char *name) {
        const QString prefix = QString::fromLatin1(name) + u'=';
        for (const QString &v : variables) {
            if (v.startsWith(prefix))
                return v.mid(prefix.size());
        }
        return QString();
    });
    QCOMPARE(describe(settings.proxyFor(QUrl(page))), expected);
}

void TestProxySettings::proxyOption_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("expected"); // for http://a.org/, with no_proxy=direct.lan in the environment

    QTest::newRow("host and port") << "proxy.lan:3128"
                                   << "http proxy.lan:3128";
    QTest::newRow("http") << "http://proxy.lan"
                          << "http proxy.lan:1080";
    QTest::newRow("scheme in capitals") << "HTTP://proxy.lan:8080/"
                                        << "http proxy.lan:8080";
    QTest::newRow("socks5") << "socks5://127.0.0.1:9050"
                            << "socks5 127.0.0.1:9050 (names here)";
    QTest::newRow("socks5h") << "socks5h://tor.lan:9050"
                             << "socks5 tor.lan:9050";
    QTest::newRow("empty") << ""
                           << "refused: no proxy address given";
    QTest::newRow("no host") << "http://:3128"
                             << "refused: the proxy address has no host name";
    QTest::newRow("port out of range") << "proxy.lan:99999"
                                       << "refused";
    QTest::newRow("ftp") << "ftp://proxy.lan"
                         << "refused: proxies of type \"ftp\" are not supported; use http:// or socks5://";
}

void TestProxySettings::proxyOption()
{
    QFETCH(QString, proxy);
    QFETCH(QString, expected);
    ProxySettings settings = ProxySettings::fromEnvironment(
            [](const char *name) { return QByteArray(name) == "no_proxy" ? QStringLiteral("direct.lan") : QString(); });
    QString problem;
    if (!settings.setProxy(proxy, &problem)) {
        QVERIFY2(expected.startsWith(QLatin1String("refused")), qPrintable(problem));
        if (expected != QLatin1String("refused"))
            QCOMPARE(QStringLiteral("refused: ") + problem, expected);
        QCOMPARE(describe(settings.proxyFor(QUrl("http://a.org/"))), QStringLiteral("direct"));
        return;
    }
    QCOMPARE(describe(settings.proxyFor(QUrl("http://a.org/"))), expected);
    QCOMPARE(describe(settings.proxyFor(QUrl("https://a.org/"))), expected);
    // The hosts of no_proxy are still reached directly, as curl does.
    QCOMPARE(describe(settings.proxyFor(QUrl("http://www.direct.lan/"))), QStringLiteral("direct"));
    settings.disable();
    QCOMPARE(describe(settings.proxyFor(QUrl("http://a.org/"))), QStringLiteral("direct"));
}

void TestProxySettings::noProxyList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("bypassed");

    QTest::newRow("same name") << "example.org"
                               << "example.org" << true;
    QTest::newRow("subdomain") << "example.org"
                               << "www.example.org" << true;
    QTest::newRow("leading dot") << ".example.org"
                                 << "www.example.org" << true;
    QTest::newRow("leading dot, the domain itself") << ".example.org"
                                                    << "example.org" << true;
    QTest::newRow("not a suffix at a dot") << "example.org"
                                           << "badexample.org" << false;
    QTest::newRow("letter case") << "Example.ORG"
                                 << "www.example.org" << true;
    QTest::newRow("trailing dot of the host") << "example.org"
                                              << "example.org." << true;
    QTest::newRow("star") << "*"
                          << "anything.lan" << true;
    QTest::newRow("list with spaces") << "a.lan, b.lan ,c.lan"
                                      << "www.b.lan" << true;
    QTest::newRow("empty entries") << ",,a.lan,,"
                                   << "b.lan" << false;
    QTest::newRow("address") << "10.1.2.3"
                             << "10.1.2.3" << true;
    QTest::newRow("other address") << "10.1.2.3"
                                   << "10.1.2.4" << false;
    QTest::newRow("network") << "10.0.0.0/8"
                             << "10.200.1.1" << true;
    QTest::newRow("outside the network") << "10.0.0.0/8"
                                         << "11.0.0.1" << false;
    QTest::newRow("an address is no domain") << "0.0.1"
                                             << "10.0.0.1" << false;
    QTest::newRow("IPv6") << "::1"
                          << "[::1]" << true;
    QTest::newRow("IPv6 network") << "fd00::/8"
                                  << "fd12::5" << true;
    QTest::newRow("nothing") << ""
                             << "a.lan" << false;
}

void TestProxySettings::noProxyList()
{
    QFETCH(QString, list);
    QFETCH(QString, host);
    QFETCH(bool, bypassed);
    QCOMPARE(ProxySettings::bypasses(list, host), bypassed);
}

void TestProxySettings::hostKeys_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");

    QTest::newRow("plain") << "http://example.org/a"
                           << "example.org";
    QTest::newRow("letter case") << "HTTPS://WWW.Example.ORG:8443/x"
                                 << "www.example.org";
    QTest::newRow("with credentials") << "http://u:p@host.lan/"
                                      << "host.lan";
    QTest::newRow("international name") << QString::fromUtf8("http://B\u00fccher.example/") << "xn--bcher-kva.example";
    QTest::newRow("international name, encoded") << "http://xn--bcher-kva.example/"
                                                 << "xn--bcher-kva.example";
    QTest::newRow("no host") << "http://"
                             << "";
    QTest::newRow("another scheme") << "ftp://example.org/"
                                    << "";
    QTest::newRow("trailing dot") << "http://Example.ORG./x"
                                  << "example.org";
    QTest::newRow("trailing dot and port") << "https://example.org.:8443/"
                                           << "example.org";
    // One machine's own names and its mapped address are one host; any
    // other name or address stays a host of its own.
    QTest::newRow("localhost") << "http://localhost:8080/"
                               << "127.0.0.1";
    QTest::newRow("localhost in capitals, with a dot") << "http://LocalHost./"
                                                       << "127.0.0.1";
    QTest::newRow("the loopback address") << "http://127.0.0.1/"
                                          << "127.0.0.1";
    QTest::newRow("mapped IPv4 address") << "http://[::ffff:127.0.0.1]:81/"
                                         << "127.0.0.1";
    QTest::newRow("mapped, written in hex") << "http://[::FFFF:7f00:1]/"
                                            << "127.0.0.1";
    QTest::newRow("another loopback address") << "http://127.0.0.2/"
                                              << "127.0.0.2";
    QTest::newRow("IPv6 in two spellings") << "http://[0:0:0:0:0:0:0:1]/"
                                           << "::1";
    QTest::newRow("IPv6 loopback") << "http://[::1]/"
                                   << "::1";
    QTest::newRow("a name of the machine stays a name") << "http://localhost.example.org/"
                                                        << "localhost.example.org";
}

void TestProxySettings::hostKeys()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QCOMPARE(urlrules::hostKey(url), key);
}

void TestProxySettings::passwordsAreNotShown_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("shown"); // how the message names the proxy

    QTest::newRow("a type we cannot use") << "ftp://me:s3cret@old.lan:21"
                                          << "ftp://***@old.lan:21";
    QTest::newRow("over https") << "https://me:s3cret@tls.lan"
                                << "https://***@tls.lan";
    QTest::newRow("a port out of range") << "http://me:s3cret@old.lan:99999"
                                         << "http://***@old.lan:99999";
    QTest::newRow("no scheme, bad port") << "me:s3cret@old.lan:http"
                                         << "***@old.lan:http";
    QTest::newRow("an unclosed bracket") << "http://me:s3cret@[::1"
                                         << "http://***@[::1";
    QTest::newRow("an @ in the password") << "socks4://me:s3@cret@old.lan"
                                          << "socks4://***@old.lan";
    QTest::newRow("a space in the password") << "http://me:s3 cret@old.lan"
                                             << "http://***@old.lan";
    // A user name alone is the usual form of a proxy key.
    QTest::newRow("a key alone") << "http://s3cretKey@old.lan:99999"
                                 << "http://***@old.lan:99999";
    QTest::newRow("a key alone, no scheme") << "s3cretKey@old.lan:http"
                                            << "***@old.lan:http";
    QTest::newRow("a :// in the password") << "me:s3://cret@old.lan:http"
                                           << "***@old.lan:http";
}

void TestProxySettings::passwordsAreNotShown()
{
    QFETCH(QString, proxy);
    QFETCH(QString, shown);
    // A proxy that cannot be used is named in a message on the terminal,
    // and in the failed-URL list: never with its password.
    QString problem;
    QVERIFY(!ProxySettings::parseProxy(proxy, nullptr, &problem));
    QVERIFY2(!problem.contains(QLatin1String("cret")), qPrintable(problem));
    QVERIFY(!ProxySettings().setProxy(proxy, &problem));
    QVERIFY2(!problem.contains(QLatin1String("cret")), qPrintable(problem));
    const ProxySettings settings = ProxySettings::fromEnvironment(
            [&proxy](const char *name) { return QByteArray(name) == "all_proxy" ? proxy : QString(); });
    for (const char *page : {"http://a.org/", "https://a.org/"}) {
        const QString message = settings.proxyFor(QUrl(page)).problem;
        QVERIFY2(message.startsWith(QStringLiteral("the proxy %1 of all_proxy cannot be used: ").arg(shown)),
                 qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("cret")), qPrintable(message));
    }
    QCOMPARE(ProxySettings::withoutPassword(proxy), shown);
}

void TestProxySettings::userPartsOfAnyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("nothing to hide") << "Connection refused"
                                     << "Connection refused";
    QTest::newRow("a page address") << "http://a.org/x@y?m=a@b.org"
                                    << "http://a.org/x@y?m=a@b.org";
    QTest::newRow("an e-mail address") << "write to a@b.org"
                                       << "write to a@b.org";
    QTest::newRow("a key") << "proxy http://s3cretKey@proxy.lan:3128 refused"
                           << "proxy http://***@proxy.lan:3128 refused";
    QTest::newRow("user and password") << "socks5h://me:s3cret@p.lan"
                                       << "socks5h://***@p.lan";
    QTest::newRow("an @ in the password") << "\"http://me:s3@cret@p.lan/\""
                                          << "\"http://***@p.lan/\"";
    QTest::newRow("two addresses") << "http://a:s3cret@p.lan, https://s3cretKey@q.lan/x"
                                   << "http://***@p.lan, https://***@q.lan/x";
    QTest::newRow("scheme in capitals, glued to a word") << "(HTTP://s3cretKey@p.lan)"
                                                         << "(HTTP://***@p.lan)";
    QTest::newRow("no scheme before ://") << "://s3cret@p.lan"
                                          << "://s3cret@p.lan";
}

void TestProxySettings::userPartsOfAnyText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ProxySettings::withoutUserParts(text), shown);
}

QTEST_GUILESS_MAIN(TestProxySettings)
#include "tst_proxysettings.moc"
