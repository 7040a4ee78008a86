#include "harvestsettings.h"

#include "harvest/harvestoptions.h"

#include <QSettings>

#include <algorithm>

namespace gleanwell {

namespace {

int intIn(const QSettings &settings, const char *key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key), fallback).toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

HarvestSettings HarvestSettings::load(const QSettings &settings)
{
    HarvestSettings s;
    s.jobs = intIn(settings, "harvest/pagesAtOnce", HarvestOptions::kDefaultJobs, HarvestOptions::kMinJobs,
                   HarvestOptions::kMaxJobs);
    s.stallMs = intIn(settings, "harvest/stallSeconds", s.stallMs / 1000, 1, 86400) * 1000;
    s.maxTimeMs = intIn(settings, "harvest/maxTimeSeconds", s.maxTimeMs / 1000, 1, 86400) * 1000;
    s.maxSize = qint64(intIn(settings, "harvest/maxSizeMB", int(s.maxSize >> 20), 1, 1 << 20)) << 20;
    const QString proxy = settings.value(QStringLiteral("harvest/proxy")).toString();
    if (proxy == QLatin1String("none")) {
        s.proxy = Proxy::None;
    } else if (proxy == QLatin1String("address")) {
        s.proxy = Proxy::Address;
        s.proxyAddress = settings.value(QStringLiteral("harvest/proxyAddress")).toString();
    }
    s.userAgent = settings.value(QStringLiteral("harvest/userAgent")).toString();
    s.contactPages = settings.value(QStringLiteral("harvest/contactPages")).toString() == QLatin1String("true");
    s.hostDelayMs = intIn(settings, "harvest/hostDelayMs", 0, 0, kMaxHostDelayMs);
    s.checkMail = settings.value(QStringLiteral("verify/checkMail")).toString() == QLatin1String("true");
    s.dnsServer = settings.value(QStringLiteral("verify/dnsServer")).toString();
    if (!isSendableUserAgent(s.userAgent))
        s.userAgent.clear();
    return s;
}

void HarvestSettings::save(QSettings &settings) const
{
    settings.setValue(QStringLiteral("harvest/pagesAtOnce"), jobs);
    settings.setValue(QStringLiteral("harvest/stallSeconds"), stallMs / 1000);
    settings.setValue(QStringLiteral("harvest/maxTimeSeconds"), maxTimeMs / 1000);
    settings.setValue(QStringLiteral("harvest/maxSizeMB"), qlonglong(maxSize >> 20));
    const char *kinds[] = {"environment", "none", "address"};
    settings.setValue(QStringLiteral("harvest/proxy"), QLatin1String(kinds[int(proxy)]));
    settings.setValue(QStringLiteral("harvest/proxyAddress"), withoutLogin(proxyAddress));
    settings.setValue(QStringLiteral("harvest/userAgent"), userAgent);
    settings.setValue(QStringLiteral("harvest/contactPages"), contactPages);
    settings.setValue(QStringLiteral("harvest/hostDelayMs"), hostDelayMs);
    settings.setValue(QStringLiteral("verify/checkMail"), checkMail);
    settings.setValue(QStringLiteral("verify/dnsServer"), dnsServer);
}

bool HarvestSettings::options(HarvestOptions *options, QString *problem) const
{
    HarvestOptions o;
    o.jobs = jobs;
    o.stallMs = stallMs;
    o.maxTimeMs = maxTimeMs;
    o.maxSize = maxSize;
    o.userAgent = userAgent;
    o.contactPages = contactPages;
    o.hostDelayMs = hostDelayMs;
    switch (proxy) {
    case Proxy::Environment:
        o.proxy = ProxySettings::fromEnvironment();
        break;
    case Proxy::None:
        break;
    case Proxy::Address: {
        // The hosts the environment lists in no_proxy are still reached directly.
        o.proxy = ProxySettings::fromEnvironment();
        QString why;
        if (!o.proxy.setProxy(proxyAddress, &why)) {
            *problem = QStringLiteral("The proxy %1 cannot be used (%2). Change it in File > Settings.")
                               .arg(ProxySettings::withoutPassword(proxyAddress), why);
            return false;
        }
        break;
    }
    }
    *options = std::move(o);
    return true;
}

bool HarvestSettings::isSendableUserAgent(const QString &userAgent)
{
    return std::none_of(userAgent.cbegin(), userAgent.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() > 0xFF; });
}

QString HarvestSettings::withoutLogin(const QString &proxyAddress)
{
    const qsizetype scheme = proxyAddress.indexOf(QLatin1String("://"));
    const qsizetype hostStart = scheme < 0 ? 0 : scheme + 3;
    qsizetype hostEnd = proxyAddress.indexOf(u'/', hostStart);
    if (hostEnd < 0)
        hostEnd = proxyAddress.size();
    if (hostEnd <= hostStart)
        return proxyAddress;
    const qsizetype at = proxyAddress.lastIndexOf(u'@', hostEnd - 1);
    if (at < hostStart)
        return proxyAddress;
    return proxyAddress.left(hostStart) + proxyAddress.mid(at + 1);
}

} // namespace gleanwell
