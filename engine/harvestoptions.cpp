/*
 * Writes a run's options onto a downloader or the engine, defaults included, so that one used
 * again keeps none of these values from an earlier run.
 */
#include "harvestoptions.h"

#include "harvestengine.h"

namespace gleanwell {

void HarvestOptions::applyTo(PageDownloader &downloader) const
{
    downloader.setStallTimeout(stallMs);
    downloader.setMaxTime(maxTimeMs);
    downloader.setMaxSize(maxSize);
    downloader.setProxySettings(proxy);
    downloader.setUserAgent(userAgent.isEmpty() ? PageDownloader::userAgent() : userAgent);
}

void HarvestOptions::applyTo(HarvestEngine &engine) const
{
    engine.setContactPages(contactPages);
    engine.setHostDelay(hostDelayMs);
}

} // namespace gleanwell
