#include "proxysettings.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace gleanwell {

namespace {

QString firstSet(const ProxySettings::Environment &environment, std::initializer_list<const char *> names,
                 QString *which)
{
    for (const char *name : names) {
        const QString value = environment(name).trimmed();
        if (!value.isEmpty()) {
            *which = QString::fromLatin1(name);
            return value;
        }
    }
    return QString();
}

} // namespace

ProxySettings ProxySettings::fromEnvironment()
{
    return fromEnvironment([](const char *name) { return qEnvironmentVariable(name); });
}

ProxySettings ProxySettings::fromEnvironment(const Environment &environment)
{
    ProxySettings settings;
    QString which;
    QString text = firstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"}, &which);
    if (!text.isEmpty())
        settings.m_http = entry(text, which);
    text = firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, &which);
    if (!text.isEmpty())
        settings.m_https = entry(text, which);
    settings.m_noProxy = firstSet(environment, {"no_proxy", "NO_PROXY"}, &which);
    return settings;
}

bool ProxySettings::setProxy(const QString &proxyUrl, QString *problem)
{
    const Entry e = entry(proxyUrl, QStringLiteral("--proxy"));
    if (!e.usable) {
        if (problem)
            *problem = e.problem;
        return false;
    }
    m_http = m_https = e;
    return true;
}

void ProxySettings::disable()
{
    m_http = m_https = Entry();
    m_noProxy.clear();
}

ProxySettings::Entry ProxySettings::entry(const QString &text, const QString &variable)
{
    Entry e;
    e.text = text;
    e.variable = variable;
    e.usable = parseProxy(text, &e.proxy, &e.problem);
    return e;
}

ProxySettings::Choice ProxySettings::proxyFor(const QUrl &page) const
{
    Choice choice;
    const Entry &e = page.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? m_https : m_http;
    // The host as the network sees it: an international name in its ASCII
    // form ("xn--..."), as no_proxy lists usually give it.
    if (e.text.isEmpty() || bypasses(m_noProxy, page.host(QUrl::EncodeUnicode)))
        return choice;
    if (!e.usable) {
        choice.problem = QStringLiteral("the proxy %1 of %2 cannot be used: %3")
                                 .arg(withoutPassword(e.text), e.variable, e.problem);
        return choice;
    }
    choice.proxy = e.proxy;
    return choice;
}

bool ProxySettings::parseProxy(const QString &proxyUrl, Proxy *proxy, QString *problem)
{
    auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    QString text = proxyUrl.trimmed();
    if (text.isEmpty())
        return refuse(QStringLiteral("no proxy address given"));
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        // The reader's own reason quotes the address it was given.
        const QUrl shown(withoutPassword(text), QUrl::StrictMode);
        return refuse(shown.isValid() ? QStringLiteral("not a proxy address")
                                      : QStringLiteral("not a proxy address (%1)").arg(shown.errorString()));
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        // Taken as it is written.
    } else if (scheme == QLatin1String("https")) {
        return refuse(QStringLiteral("a proxy reached over https is not supported; use http:// or socks5://"));
    } else {
        return refuse(QStringLiteral("proxies of type \"%1\" are not supported; use http:// or socks5://").arg(scheme));
    }
    if (url.host().isEmpty())
        return refuse(QStringLiteral("the proxy address has no host name"));
    if (!proxy)
        return true;
    // The host as the network names it: an international name in its ASCII
    // form, an IPv6 address in brackets.
    QByteArray host = url.host().contains(u':') ? '[' + url.host().toLatin1() + ']' : QUrl::toAce(url.host());
    proxy->address = scheme.toLatin1() + "://" + host + ':' + QByteArray::number(url.port(1080));
    proxy->user = url.userName(QUrl::FullyDecoded);
    proxy->password = url.password(QUrl::FullyDecoded);
    return true;
}

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A scheme is a letter, then letters, digits, "+", "-" or ".".
bool isSchemeCharacter(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Whether text[0, end) is a URL scheme.
bool isScheme(const QString &text, qsizetype end)
{
    if (end <= 0 || !isAsciiLetter(text.at(0)))
        return false;
    return std::all_of(text.cbegin(), text.cbegin() + end, isSchemeCharacter);
}

} // namespace

QString ProxySettings::withoutPassword(const QString &proxyUrl)
{
    // A password may hold any character, "@" and ":" too: the user part runs
    // from the scheme to the last "@".
    const qsizetype schemeEnd = proxyUrl.indexOf(QLatin1String("://"));
    const qsizetype start = isScheme(proxyUrl, schemeEnd) ? schemeEnd + 3 : 0;
    const qsizetype at = proxyUrl.lastIndexOf(u'@');
    if (at < start)
        return proxyUrl;
    return proxyUrl.left(start) + QStringLiteral("***") + proxyUrl.mid(at);
}

QString ProxySettings::withoutUserParts(const QString &text)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype mark = text.indexOf(QLatin1String("://")); mark >= 0;
         mark = text.indexOf(QLatin1String("://"), mark + 1)) {
        qsizetype schemeStart = mark;
        while (schemeStart > 0 && isSchemeCharacter(text.at(schemeStart - 1)))
            --schemeStart;
        while (schemeStart < mark && !isAsciiLetter(text.at(schemeStart)))
            ++schemeStart;
        if (schemeStart == mark)
            continue;
        // The host part ends where a path, a query or the address itself ends.
        const qsizetype start = mark + 3;
        qsizetype end = start;
        qsizetype at = -1;
        for (; end < text.size(); ++end) {
            const QChar c = text.at(end);
            if (c.isSpace() || c == u'/' || c == u'?' || c == u'#' || c == u'"' || c == u'\'' || c == u'<' || c == u'>')
                break;
            if (c == u'@')
                at = end;
        }
        if (at < 0)
            continue;
        out += QStringView(text).mid(copied, start - copied);
        out += QLatin1String("***");
        copied = at;
        mark = at;
    }
    if (out.isEmpty())
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

bool ProxySettings::bypasses(const QString &noProxy, const QString &host)
{
    if (noProxy.trimmed().isEmpty())
        return false;
    QString name = host.toLower();
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    while (name.endsWith(u'.'))
        name.chop(1);
    QHostAddress address;
    const bool isAddress = address.setAddress(name);
    if (!isAddress) {
        if (const QByteArray ace = QUrl::toAce(name); !ace.isEmpty())
            name = QString::fromLatin1(ace);
    }
    const QStringList entries = noProxy.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (QString e : entries) {
        if (e == QLatin1String("*"))
            return true;
        e = e.toLower();
        if (e.startsWith(u'[') && e.contains(u']'))
            e = e.mid(1).remove(u']');
        if (isAddress) {
            if (e.contains(u'/')) {
                const auto subnet = QHostAddress::parseSubnet(e);
                if (subnet.second >= 0 && address.isInSubnet(subnet))
                    return true;
            } else if (QHostAddress other; other.setAddress(e) && other.isEqual(address)) {
                return true;
            }
            continue;
        }
        while (e.startsWith(u'.'))
            e.remove(0, 1);
        while (e.endsWith(u'.'))
            e.chop(1);
        if (e.isEmpty())
            continue;
        if (const QByteArray ace = QUrl::toAce(e); !ace.isEmpty())
            e = QString::fromLatin1(ace);
        if (name == e || (name.size() > e.size() && name.endsWith(e) && name.at(name.size() - e.size() - 1) == u'.'))
            return true;
    }
    return false;
}

} // namespace gleanwell
