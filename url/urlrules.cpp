#include "urlrules.h"

#include <QHostAddress>

namespace gleanwell::urlrules {

namespace {

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// The host of a web address in one spelling of its name: "Example.ORG.",
// "example.org" and an international name in either of its forms are one.
// Empty when the address is not http or https.
QString hostName(const QUrl &parsed)
{
    if (!parsed.isValid() || !isWebScheme(parsed.scheme().toLower()))
        return QString();
    QString host = parsed.host(QUrl::EncodeUnicode).toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

} // namespace

QString hostKey(const QString &url)
{
    const QString host = hostName(QUrl(url, QUrl::TolerantMode));
    if (host.isEmpty())
        return QString();
    // An address in one spelling: "[::ffff:127.0.0.1]" is 127.0.0.1, and
    // "localhost" is that machine too.
    if (host == QLatin1String("localhost"))
        return QStringLiteral("127.0.0.1");
    QHostAddress address;
    if (address.setAddress(host)) {
        bool mapped = false;
        const quint32 ipv4 = address.toIPv4Address(&mapped);
        return mapped ? QHostAddress(ipv4).toString() : address.toString();
    }
    return host;
}

QString origin(const QUrl &url)
{
    // The name as written: a login given for "localhost" is not sent to
    // 127.0.0.1, though both are one host to take turns on.
    const QString host = hostName(url);
    if (host.isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    return QStringLiteral("%1://%2:%3").arg(scheme, host, QString::number(url.port(defaultPort(scheme))));
}

QString site(const QUrl &url)
{
    QString host = hostKey(url.toString(QUrl::FullyEncoded));
    if (host.isEmpty())
        return QString();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    const int port = url.port(-1);
    if (port >= 0 && port != defaultPort(url.scheme().toLower()))
        host += u':' + QString::number(port);
    return host;
}

bool sameSite(const QUrl &page, const QUrl &link)
{
    const QString a = site(page);
    return !a.isEmpty() && a == site(link);
}

QString visitKey(const QString &url)
{
    QUrl parsed(url, QUrl::TolerantMode);
    parsed.setUserInfo(QString());
    parsed.setFragment(QString());
    const QString host = hostKey(url);
    if (!host.isEmpty() && !host.contains(u':')) // an IPv6 address keeps its brackets as it was
        parsed.setHost(host);
    if (parsed.path().isEmpty())
        parsed.setPath(QStringLiteral("/"));
    return parsed.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
}

QString robotsUrl(const QUrl &url)
{
    QUrl robots = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    robots.setPath(QStringLiteral("/robots.txt"));
    // Asked under the name in its one spelling, whichever comes first:
    // "site.org." is "site.org", and one robots.txt rules both.
    if (const QString host = hostName(url); !host.isEmpty())
        robots.setHost(host);
    return robots.toString(QUrl::FullyEncoded);
}

QString robotsPath(const QString &url)
{
    return QUrl(url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded);
}

QString redirectRefusal(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme == QLatin1String("http"))
        return QStringLiteral("redirect from https to http refused");
    if (!isWebScheme(scheme)) {
        return QStringLiteral("Redirected to %1: unsupported scheme \"%2\"").arg(shown(to.toString()), scheme);
    }
    if (const qsizetype length = to.toEncoded().size(); length > kMaxUrlBytes)
        return QStringLiteral("Redirected to a URL too long (%1 bytes; at most 256 KB)").arg(length);
    return QString();
}

QString schemeOf(const QString &text)
{
    if (text.isEmpty() || !isAsciiLetter(text.at(0)))
        return QString();
    qsizetype i = 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            break;
        ++i;
    }
    if (i >= text.size() || text.at(i) != u':')
        return QString();
    const QString scheme = text.left(i).toLower();
    if (QStringView(text).sliced(i).startsWith(QLatin1String("://")))
        return scheme;
    // Schemes written without "//"; anything else before a colon is a host.
    for (const char *bare : {"mailto", "file", "data", "javascript"}) {
        if (scheme == QLatin1String(bare))
            return scheme;
    }
    return QString();
}

QString withoutPassword(const QString &url)
{
    // The text is kept as written, but for the password: the user part runs
    // from the scheme to the last "@" before the path, and its password from
    // its first ":" (a password may hold "@" and ":" too).
    const qsizetype mark = url.indexOf(QLatin1String("://"));
    if (mark < 0)
        return url;
    // Slashes more than the two are no host, but a login may follow them
    // all the same ("http:////user:password@host").
    qsizetype start = mark + 3;
    while (start < url.size() && url.at(start) == u'/')
        ++start;
    qsizetype end = start;
    while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#')
        ++end;
    qsizetype at = end - 1;
    while (at >= start && url.at(at) != u'@')
        --at;
    if (at < start) {
        // A password holding "/", "?" or "#" makes the address invalid, but
        // it is written out all the same: what follows a ":" that starts no
        // port, up to the "@"s after it, is a password too.
        const qsizetype colon = url.indexOf(u':', start);
        if (colon < 0 || colon >= end || url.at(start) == u'[')
            return url;
        bool port = true;
        for (qsizetype i = colon + 1; i < end; ++i)
            port = port && url.at(i).isDigit();
        const qsizetype firstAt = url.indexOf(u'@', end);
        if (port || firstAt < 0)
            return url;
        qsizetype after = firstAt;
        while (after < url.size() && url.at(after) != u'/' && url.at(after) != u'?' && url.at(after) != u'#')
            ++after;
        return url.left(colon) + url.mid(url.lastIndexOf(u'@', after - 1));
    }
    const qsizetype colon = url.indexOf(u':', start);
    if (colon < 0 || colon > at)
        return url;
    return url.left(colon) + url.mid(at);
}

QString shown(const QString &url)
{
    QString out = withoutPassword(url);
    if (out.contains(QChar(0)))
        out.replace(QChar(0), QLatin1String("%00"));
    return out;
}

} // namespace gleanwell::urlrules
