#include "harvestoptions.h"

namespace gleanwell {

void HarvestOptions::applyTo(PageDownloader &downloader) const
{
    downloader.setStallTimeout(stallMs);
    downloader.setMaxTime(maxTimeMs);
    downloader.setMaxSize(maxSize);
    downloader.setProxySettings(proxy);
    downloader.setUserAgent(userAgent.isEmpty() ? PageDownloader::userAgent() : userAgent);
}

} // namespace gleanwell
