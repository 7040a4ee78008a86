#pragma once

#include "harvest/harvestoptions.h"

#include "network/pagedownloader.h"

#include <QString>

class QSettings;

namespace gleanwell {

// How the window harvests: pages at once, the limits on one page, the
// proxy and the User-Agent; and whether its verify asks DNS. Kept between starts; a run takes the settings
// as they are when it starts.
struct HarvestSettings
{
    enum class Proxy { Environment, None, Address };

    int jobs = HarvestOptions::kDefaultJobs;
    int stallMs = PageDownloader::kDefaultStallTimeoutMs;
    int maxTimeMs = PageDownloader::kDefaultMaxTimeMs;
    qint64 maxSize = PageDownloader::kDefaultMaxSize;
    Proxy proxy = Proxy::Environment;
    QString proxyAddress; // for Proxy::Address; its user part is never kept
    QString userAgent; // empty: the program's own
    // Also visit each site's contact pages; a pause between two requests to
    // one site.
    bool contactPages = false;
    int hostDelayMs = 0;
    static constexpr int kMaxHostDelayMs = 3600 * 1000;
    // Verify Email and Verify from existing source also ask DNS whether
    // each domain receives mail, of this server ("" for the system's).
    bool checkMail = false;
    QString dnsServer;

    // Settings that are out of range or unreadable read as their defaults.
    static HarvestSettings load(const QSettings &settings);
    // A proxy's user name and password are not written: they last as long
    // as the program.
    void save(QSettings &settings) const;

    // What a run started now takes from these settings, its proxy read from
    // the environment as it is now; false, with the reason, when the proxy
    // address cannot be used.
    bool options(HarvestOptions *options, QString *problem) const;

    // A User-Agent goes into a request header: printable Latin-1, no line break.
    static bool isSendableUserAgent(const QString &userAgent);
    // "http://user:secret@proxy:3128" as "http://proxy:3128".
    static QString withoutLogin(const QString &proxyAddress);
};

} // namespace gleanwell
