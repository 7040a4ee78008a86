#pragma once

#include "network/pagedownloader.h"
#include "network/proxysettings.h"

#include <QString>

namespace gleanwell {

// What a harvest runs with, whichever front end started it: the window
// builds it from its settings (HarvestSettings::options()), the command line
// from its options. HarvestEngine::setOptions() and applyTo() hand it to the
// engine and to each downloader: the one place both front ends set a run up.
struct HarvestOptions
{
    // The one home of the pages-at-once figures, for the window, the
    // command line and the engine.
    static constexpr int kMinJobs = 1;
    static constexpr int kMaxJobs = 64;
    static constexpr int kDefaultJobs = 4;

    int jobs = kDefaultJobs;
    int stallMs = PageDownloader::kDefaultStallTimeoutMs;
    int maxTimeMs = PageDownloader::kDefaultMaxTimeMs;
    qint64 maxSize = PageDownloader::kDefaultMaxSize;
    ProxySettings proxy; // direct connections unless set
    QString userAgent; // empty: the program's own
    bool contactPages = false;
    int hostDelayMs = 0;

    // The limits, the proxy and the User-Agent of one downloader.
    void applyTo(PageDownloader &downloader) const;
};

} // namespace gleanwell
