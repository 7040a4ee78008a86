// What one harvested page puts into the output, for the window and the
// command line alike: its rows, whether they are the failed-page row, and
// the failure reason.
#include "run/pagerows.h"
#include "pages/pagescanner.h"

#include <QtTest>

using namespace gleanwell;

class TestPageRows : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
};

namespace {

const QString kListed = QStringLiteral("http://site.org/");
const QString kContact = QStringLiteral("http://site.org/kontakt");

PageScan scanOf(const QStringList &addresses, qsizetype found, const QString &failure = QString(), bool stopped = false)
{
    PageScan scan;
    scan.addresses = addresses;
    scan.found = found;
    scan.failure = failure;
    scan.stopped = stopped;
    return scan;
}

} // namespace

void TestPageRows::rows_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<PageScan>("scan");
    QTest::addColumn<QString>("followedFrom");
    QTest::addColumn<QVector<ResultRow>>("rows");
    QTest::addColumn<bool>("failedPage");
    QTest::addColumn<QString>("failure");

    const QVector<ResultRow> none;
    const QVector<ResultRow> failedRow{ResultRow::failedPage(kListed)};
    QTest::newRow("listed, addresses") << kListed << scanOf({"a@site.org", "b@site.org"}, 2) << QString()
                                       << QVector<ResultRow>{ResultRow::full("a@site.org", kListed, "Succeeded"),
                                                             ResultRow::full("b@site.org", kListed, "Succeeded")}
                                       << false << QString();
    QTest::newRow("listed, addresses already handed over")
            << kListed << scanOf({}, 3) << QString() << none << false << QString();
    QTest::newRow("listed, nothing found") << kListed << scanOf({}, 0) << QString() << failedRow << true << QString();
    QTest::newRow("listed, failed") << kListed << scanOf({}, 0, "HTTP 404 Not Found") << QString() << failedRow << true
                                    << "HTTP 404 Not Found";
    QTest::newRow("listed, failed after addresses")
            << kListed << scanOf({"a@site.org"}, 1, "no data for 30 s") << QString()
            << QVector<ResultRow>{ResultRow::full("a@site.org", kListed, "Succeeded")} << false << "no data for 30 s";
    QTest::newRow("listed, stopped") << kListed << scanOf({}, 0, QString(), true) << QString() << none << false
                                     << QString();
    QTest::newRow("contact, addresses") << kContact << scanOf({"office@site.org"}, 1) << kListed
                                        << QVector<ResultRow>{ResultRow::full("office@site.org", kContact, "Succeeded")}
                                        << false << QString();
    QTest::newRow("contact, nothing found") << kContact << scanOf({}, 0) << kListed << none << false << QString();
    QTest::newRow("contact, failed") << kContact << scanOf({}, 0, "HTTP 404 Not Found") << kListed << none << false
                                     << "HTTP 404 Not Found, followed from " + kListed;
    // The reason and the address are put in as they are, whatever they hold.
    QTest::newRow("contact, % in reason and address")
            << "http://site.org/%2" << scanOf({}, 0, "HTTP 404 %1 gone") << "http://site.org/?q=%1" << none << false
            << "HTTP 404 %1 gone, followed from http://site.org/?q=%1";
}

void TestPageRows::rows()
{
    QFETCH(QString, url);
    QFETCH(PageScan, scan);
    QFETCH(QString, followedFrom);
    QFETCH(QVector<ResultRow>, rows);
    QFETCH(bool, failedPage);
    QFETCH(QString, failure);

    const PageRows page = PageRows::of(url, scan, followedFrom);
    QCOMPARE(page.rows, rows);
    QCOMPARE(page.failedPage, failedPage);
    QCOMPARE(page.failure, failure);
}

QTEST_GUILESS_MAIN(TestPageRows)
#include "tst_pagerows.moc"
