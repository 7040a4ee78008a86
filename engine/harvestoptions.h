#pragma once

#include "download/pagedownloader.h"
#include "download/proxysettings.h"
#include "harvestsettings.h"

#include <QString>

namespace gleanwell {

class HarvestEngine;

// What a harvest runs with, whichever front end started it: the window
// builds it from its settings (HarvestSettings::options()), the command line
// from its options. applyTo() hands it to the engine and to each downloader,
// the one place both front ends set a run up.
struct HarvestOptions
{
    int jobs = HarvestSettings::kDefaultJobs;
    int stallMs = PageDownloader::kDefaultStallTimeoutMs;
    int maxTimeMs = PageDownloader::kDefaultMaxTimeMs;
    qint64 maxSize = PageDownloader::kDefaultMaxSize;
    ProxySettings proxy; // direct connections unless set
    QString userAgent; // empty: the program's own
    bool contactPages = false;
    int hostDelayMs = 0;

    // The limits, the proxy and the User-Agent of one downloader.
    void applyTo(PageDownloader &downloader) const;
    // Contact pages and the pause between two requests to one host, for the
    // engine's next run.
    void applyTo(HarvestEngine &engine) const;
};

} // namespace gleanwell
