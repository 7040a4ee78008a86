#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace gleanwell {

// Which proxy a page is fetched through. By default the variables that curl
// and most command-line tools read: http_proxy for http pages, https_proxy
// (or HTTPS_PROXY) for https pages, all_proxy (or ALL_PROXY) for both when
// those are not set, and no_proxy (or NO_PROXY) for the hosts reached
// directly. HTTP_PROXY in capitals is not read: a web server running a
// program sets it from a request header.
class ProxySettings
{
public:
    // A proxy as libcurl takes it.
    struct Proxy
    {
        // "http://proxy.lan:3128", "socks5h://[::1]:1080" (socks5: names are
        // looked up here; socks5h: by the proxy); empty for none.
        QByteArray address;
        QString user;
        QString password;
    };
    // What the proxy for one page is: a proxy, none, or a reason why the
    // proxy that was asked for cannot be used.
    struct Choice
    {
        Proxy proxy;
        QString problem; // not empty: the page cannot be fetched, and why
    };

    using Environment = std::function<QString(const char *name)>;

    // Direct connections only.
    ProxySettings() = default;
    // From the process's environment (or the one given, for tests).
    static ProxySettings fromEnvironment();
    static ProxySettings fromEnvironment(const Environment &environment);
    // Every page through this proxy, except the hosts of no_proxy.
    // False, with the reason, when the address is not a proxy we can use.
    bool setProxy(const QString &proxyUrl, QString *problem);
    // Every page directly, whatever the environment says.
    void disable();

    Choice proxyFor(const QUrl &page) const;

    // "http://user:pw@host:3128", "socks5h://host", "host:8080": the proxy,
    // or false and why not. Without a scheme it is an http proxy; without a
    // port, 1080.
    static bool parseProxy(const QString &proxyUrl, Proxy *proxy, QString *problem);
    // The proxy address as a message may show it: its whole user part as
    // "***" ("http://***@proxy:3128"), a user name alone too, since a proxy
    // key is often written so.
    static QString withoutPassword(const QString &proxyUrl);
    // Any text, such as a message of Qt's own, with the user part of every
    // address in it ("scheme://user:password@host") as "***".
    static QString withoutUserParts(const QString &text);
    // Whether a no_proxy list ("example.org, .lan, 10.0.0.0/8, *") names the host.
    static bool bypasses(const QString &noProxy, const QString &host);

private:
    struct Entry
    {
        QString text; // as given, for messages
        QString variable; // where it came from
        bool usable = false;
        Proxy proxy;
        QString problem;
    };
    static Entry entry(const QString &text, const QString &variable);

    Entry m_http;
    Entry m_https;
    QString m_noProxy;
};

} // namespace gleanwell
