#include "pagerows.h"

#include "harvest/harvestengine.h"
#include "pages/pagescanner.h"

namespace gleanwell {

PageRows PageRows::of(const QString &url, const PageScan &scan, const QString &followedFrom)
{
    PageRows page;
    if (!scan.addresses.isEmpty()) {
        page.rows = addressRows(scan.addresses, url);
    } else if (scan.found == 0 && !scan.stopped && followedFrom.isEmpty()) {
        page.rows = {ResultRow::failedPage(url)};
        page.failedPage = true;
    }
    if (!scan.failure.isEmpty())
        page.failure = followedFrom.isEmpty() ? scan.failure
                                              : QStringLiteral("%1, followed from %2").arg(scan.failure, followedFrom);
    return page;
}

PageRows PageRows::of(const HarvestedPage &page)
{
    return of(page.url, page.scan, page.followedFrom);
}

QVector<ResultRow> PageRows::addressRows(const QStringList &addresses, const QString &url)
{
    QVector<ResultRow> rows;
    rows.reserve(addresses.size());
    const QString succeeded = QStringLiteral("Succeeded");
    for (const QString &address : addresses)
        rows.append(ResultRow::full(address, url, succeeded));
    return rows;
}

} // namespace gleanwell
