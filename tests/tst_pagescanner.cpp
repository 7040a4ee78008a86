#include "pages/pagescanner.h"
#include "run/runcontroller.h"
#include "run/runstate.h"

#include "support/referencescan.h"
#include "support/testfiles.h"
#include "support/trickypage.h"
#include "pages/wordscanner.h"

#include <QtTest>

#include <csignal>
#include <thread>

#include <unistd.h>

using namespace gleanwell;

namespace {
const QString kUrl = QStringLiteral("http://example.org/page");

// A few megabytes of pieces of HTML with addresses, cut at changing places,
// and now and then a word of an address longer than a piece of the read.
QByteArray largePage()
{
    const QByteArray block = "<p><a href=\"mailto:ann@example.org\">ann@example.org</a>\r\n"
                             "\"bob@example.org\" m\xc3\xbcller@b\xfc.de&nbsp;x@y httpz@w.org, ";
    QByteArray page;
    for (int i = 0; page.size() < (3 << 20); ++i) {
        page += block.left(7 + i % block.size()) + ' ';
        if (i % 5000 == 2500) {
            QByteArray longWord(600000, 'x');
            longWord[int(i % 1000) + 1] = '@';
            page += longWord + (i % 2 ? "\n" : " ");
        }
    }
    return page + "last@example.org end";
}

} // namespace

class TestPageScanner : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void addressRowsInBothLists();
    void pageWithoutAddress_data();
    void pageWithoutAddress();
    void missingOrUnusablePage_data();
    void missingOrUnusablePage();
    void stopBeforeScan();
    void stopWithEmptyPageStillAddsFailedRow();
    void stopAskedBeforeTheScan();
    void largePageFindsTheWordsOfTheRule();
    void pageFromAPipe();
    void piecesAtEveryBoundary();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RunState> m_state;
    QString m_page;
};

void TestPageScanner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_state = std::make_unique<RunState>();
    m_page = m_dir->filePath("down.txt");
}

void TestPageScanner::addressRowsInBothLists()
{
    // Rows from an earlier page stay; the new ones follow in page order.
    m_state->resultRows().appendRows({ResultRow::full("old@x.org", "http://old/", "Succeeded")});
    m_state->addressRows().appendRows({ResultRow::full("old@x.org", "http://old/", "Succeeded")});
    QVERIFY(writeFile(m_page, "<p>Mail <a href=\"mailto:one@x.org\">one@x.org</a>, or two@y.org, or one@x.org.</p>\n"));

    const PageScan page = PageScanner::scan(m_page);
    RunController::addPage(*m_state, kUrl, page);

    const QVector<ResultRow> expected = {
            ResultRow::full("old@x.org", "http://old/", "Succeeded"), ResultRow::full("one@x.org", kUrl, "Succeeded"),
            ResultRow::full("one@x.org", kUrl, "Succeeded"),          ResultRow::full("two@y.org,", kUrl, "Succeeded"),
            ResultRow::full("one@x.org.", kUrl, "Succeeded"),
    };
    QCOMPARE(m_state->resultRows().rows(), expected);
    QCOMPARE(m_state->addressRows().rows(), expected);
    QCOMPARE(m_state->failedUrls().stringList(), QStringList{});
    QVERIFY(!page.stopped);
}

void TestPageScanner::pageWithoutAddress_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no at sign") << QByteArray("<html><body>nothing here</body></html>\n");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("address ends the page") << QByteArray("last a@b.org\r\n");
}

void TestPageScanner::pageWithoutAddress()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(m_page, content));
    const PageScan page = PageScanner::scan(m_page);
    RunController::addPage(*m_state, kUrl, page);
    QCOMPARE(m_state->resultRows().rows(),
             QVector<ResultRow>{ResultRow::full("No Email Address Found", kUrl, "Failed")});
    QCOMPARE(m_state->addressRows().count(), 0);
    QCOMPARE(m_state->failedUrls().stringList(), QStringList{});
    QVERIFY(!page.stopped);
}

void TestPageScanner::missingOrUnusablePage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a folder of that name") << "folder";
    QTest::newRow("left over from an earlier page") << "stale";
}

void TestPageScanner::missingOrUnusablePage()
{
    QFETCH(QString, kind);
    bool usable = true;
    if (kind == "folder")
        QVERIFY(QDir().mkpath(m_page));
    if (kind == "stale") {
        QVERIFY(writeFile(m_page, "old page with old@x.org in it\n"));
        usable = false;
    }
    const PageScan page = PageScanner::scan(m_page, usable);
    RunController::addPage(*m_state, kUrl, page);
    QCOMPARE(m_state->failedUrls().stringList(), QStringList{kUrl});
    QCOMPARE(m_state->resultRows().rows(),
             QVector<ResultRow>{ResultRow::full("No Email Address Found", kUrl, "Failed")});
    QCOMPARE(m_state->addressRows().count(), 0);
    QVERIFY(!page.stopped);
}

void TestPageScanner::stopBeforeScan()
{
    QVERIFY(writeFile(m_page, "a@b.org x\n"));
    const PageScan page = PageScanner::scan(m_page, true, QString(), [] { return true; });
    RunController::addPage(*m_state, kUrl, page);
    QCOMPARE(m_state->resultRows().count(), 0);
    QCOMPARE(m_state->addressRows().count(), 0);
    QVERIFY(page.stopped);
}

void TestPageScanner::stopWithEmptyPageStillAddsFailedRow()
{
    // An empty page has no character at which the stop could be seen.
    QVERIFY(writeFile(m_page, QByteArray()));
    const PageScan page = PageScanner::scan(m_page, true, QString(), [] { return true; });
    RunController::addPage(*m_state, kUrl, page);
    QCOMPARE(m_state->resultRows().count(), 1);
    QVERIFY(!page.stopped);
}

void TestPageScanner::stopAskedBeforeTheScan()
{
    // Once before the page is read, so that a Cancel pressed meanwhile counts.
    QVERIFY(writeFile(m_page, "a@b.org x\n"));
    int asked = 0;
    const PageScan page = PageScanner::scan(m_page, true, QString(), [&asked] { return ++asked > 1; });
    QCOMPARE(page.addresses, QStringList{"a@b.org"});
    QCOMPARE(asked, 1);
}

void TestPageScanner::largePageFindsTheWordsOfTheRule()
{
    // Read in many pieces: words, line ends and separators cut by the edge
    // of a piece, and words longer than a piece, come out as the rule says.
    const QByteArray page = largePage();
    QVERIFY(writeFile(m_page, page));
    const QStringList expected = referenceScan(page);
    QVERIFY(expected.size() > 10000);
    const PageScan scanned = PageScanner::scan(m_page);
    QCOMPARE(scanned.found, expected.size());
    QCOMPARE(scanned.addresses, expected);
}

void TestPageScanner::piecesAtEveryBoundary()
{
    // A page handed over in three pieces, cut at every pair of offsets, the
    // addresses taken after each piece as a harvest does: the words are
    // those of the whole page read from its file.
    const QByteArray page = trickyPage();
    QVERIFY(writeFile(m_page, page));
    const QStringList whole = PageScanner::scan(m_page).addresses;
    QCOMPARE(whole, referenceScan(page));
    QVERIFY(whole.size() >= 8);
    for (qsizetype first = 0; first <= page.size(); ++first) {
        for (qsizetype second = first; second <= page.size(); ++second) {
            WordScanner scanner;
            QStringList found;
            scanner.feed(page.constData(), std::size_t(first));
            found += scanner.takeAddresses();
            scanner.feed(page.constData() + first, std::size_t(second - first));
            found += scanner.takeAddresses();
            scanner.feed(page.constData() + second, std::size_t(page.size() - second));
            found += scanner.takeAddresses();
            scanner.finish();
            found += scanner.takeAddresses();
            if (found != whole)
                QFAIL(qPrintable(QStringLiteral("cut at %1 and %2: %3").arg(first).arg(second).arg(found.join(u' '))));
        }
    }
}

void TestPageScanner::pageFromAPipe()
{
    // A pipe has no size and cannot be read again: the same words all the same.
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    // A scan that stopped reading early fails the test instead of ending it.
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray page = largePage();
    bool written = true;
    std::thread writer([&] {
        for (qsizetype at = 0; at < page.size() && written;) {
            const ssize_t n = ::write(ends[1], page.constData() + at, std::size_t(page.size() - at));
            written = n > 0;
            at += n;
        }
        ::close(ends[1]);
    });
    const PageScan scanned = PageScanner::scan(QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
    ::close(ends[0]);
    writer.join();
    QVERIFY(written);
    QVERIFY(scanned.failure.isEmpty());
    QCOMPARE(scanned.addresses, referenceScan(page));
}

QTEST_GUILESS_MAIN(TestPageScanner)
#include "tst_pagescanner.moc"
