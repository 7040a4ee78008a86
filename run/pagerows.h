#pragma once

#include "resultlistmodel.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace gleanwell {

struct HarvestedPage;
struct PageScan;

// What one harvested page puts into a harvest's output, the same for the
// window and the command line: a row for each address, or the failed-page
// row for a page of the list that gave none, and why the page could not be
// had. A contact page leaves no failed-page row (its page of the list has
// one), and its failure names the page of the list that led to it.
struct PageRows
{
    // One row for each address, in page order; or the failed-page row of a
    // page of the list that yielded nothing and was not stopped.
    QVector<ResultRow> rows;
    bool failedPage = false; // rows is the failed-page row, which no address list shows
    // Not empty: the page could not be had, and why; a contact page's says
    // ", followed from" the page of the list.
    QString failure;

    // followedFrom: the page of the list that led to a contact page; empty
    // for a page of the list.
    static PageRows of(const QString &url, const PageScan &scan, const QString &followedFrom = QString());
    static PageRows of(const HarvestedPage &page);
    // The rows of a page's addresses, in page order.
    static QVector<ResultRow> addressRows(const QStringList &addresses, const QString &url);
};

} // namespace gleanwell
