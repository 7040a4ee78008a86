#include "pages/wordscanner.h"

#include "support/referencescan.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>

using gleanwell::WordScanner;

class TestWordScanner : public QObject
{
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void longWordAcrossManyPieces();
    void longWordsAreLetGoAndReadAgain_data();
    void longWordsAreLetGoAndReadAgain();
    void sameWordsAsTheRule_data();
    void sameWordsAsTheRule();
    void sameWordsAsTheRuleOnRandomPages();
};

namespace {

// Scans `page` in pieces of `chunk` bytes, letting go of every unfinished
// word longer than `limit` and reading it back from the page when needed.
// `peak` is the most the scanner held at any time.
QStringList scanRereading(const QByteArray &page, qsizetype chunk, std::uint64_t limit, std::size_t *peak = nullptr)
{
    WordScanner scanner;
    scanner.setLongWordLimit(limit);
    scanner.setRereader([&page](std::uint64_t offset, char *out, std::size_t n) {
        if (offset + n > std::uint64_t(page.size()))
            return false;
        std::memcpy(out, page.constData() + offset, n);
        return true;
    });
    std::size_t most = 0;
    for (qsizetype i = 0; i < page.size(); i += chunk) {
        const qsizetype n = qMin<qsizetype>(chunk, page.size() - i);
        std::memcpy(scanner.reserve(std::size_t(n)), page.constData() + i, std::size_t(n));
        scanner.commit(std::size_t(n));
        most = std::max(most, scanner.heldBytes());
    }
    scanner.finish();
    if (peak)
        *peak = most;
    return scanner.rereadFailed() ? QStringList{"reread failed"} : scanner.addresses();
}

// Scans `page` the way the page file is read: into the scanner's own
// buffer, in pieces whose sizes come from `pieceSize` in turn.
QStringList scanInPieces(const QByteArray &page, const std::function<qsizetype()> &pieceSize)
{
    WordScanner scanner;
    for (qsizetype i = 0; i < page.size();) {
        const qsizetype n = qMin<qsizetype>(pieceSize(), page.size() - i);
        std::memcpy(scanner.reserve(std::size_t(n)), page.constData() + i, std::size_t(n));
        scanner.commit(std::size_t(n));
        i += n;
    }
    scanner.finish();
    return scanner.addresses();
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

void TestWordScanner::addresses_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain") << QByteArray("contact a@b.com now") << QStringList{"a@b.com"};
    QTest::newRow("empty page") << QByteArray() << QStringList{};
    QTest::newRow("address ends the page") << QByteArray("write to a@b.com") << QStringList{};
    QTest::newRow("address ends the last line LF") << QByteArray("x a@b.com\n") << QStringList{};
    QTest::newRow("address ends the last line CRLF") << QByteArray("x a@b.com\r\n") << QStringList{};
    QTest::newRow("address ends the last line CR") << QByteArray("x a@b.com\r") << QStringList{};
    QTest::newRow("empty line after the address") << QByteArray("x a@b.com\n\n") << QStringList{"a@b.com"};
    QTest::newRow("CR then CRLF at the end") << QByteArray("x a@b.com\r\r\n") << QStringList{"a@b.com"};
    QTest::newRow("LF ends a line") << QByteArray("a@b.com\nnext") << QStringList{"a@b.com"};
    QTest::newRow("CR ends a line") << QByteArray("a@b.com\rnext") << QStringList{"a@b.com"};
    QTest::newRow("CRLF ends a line") << QByteArray("a@b.com\r\nnext") << QStringList{"a@b.com"};
    QTest::newRow("mailto link") << QByteArray("<a href=\"mailto:info@example.org\">Mail us</a>\n<p>end</p>")
                                 << QStringList{"info@example.org"};
    QTest::newRow("capital MAILTO stays a word")
            << QByteArray("MAILTO:Info@Example.ORG x") << QStringList{"Info@Example.ORG"};
    QTest::newRow("nbsp entity separates") << QByteArray("a@b.com&nbsp;x y") << QStringList{"a@b.com"};
    QTest::newRow("other entity stays") << QByteArray("a@b.com&amp;x y") << QStringList{"a@b.com&amp"};
    QTest::newRow("quotes at both ends") << QByteArray("\"a@b.com\" y") << QStringList{"a@b.com"};
    QTest::newRow("one quote per end") << QByteArray("\"\"a@b.com\"\" y") << QStringList{"\"a@b.com\""};
    QTest::newRow("two quotes at the end") << QByteArray("a@b.com\"\" y") << QStringList{"a@b.com\""};
    QTest::newRow("trailing comma stays") << QByteArray("a@b.com, y") << QStringList{"a@b.com,"};
    QTest::newRow("brackets stay") << QByteArray("(a@b.com) y") << QStringList{"(a@b.com)"};
    QTest::newRow("at sign first") << QByteArray("@abc x") << QStringList{};
    QTest::newRow("two characters") << QByteArray("a@ x") << QStringList{"a@"};
    QTest::newRow("later at sign counts") << QByteArray("@a@b x") << QStringList{"@a@b"};
    QTest::newRow("quote then at sign") << QByteArray("\"@x y") << QStringList{"@x"};
    QTest::newRow("same address twice") << QByteArray("a@b.c a@b.c x") << QStringList{"a@b.c", "a@b.c"};
    QTest::newRow("http cuts a word") << QByteArray("xhttpa@b.c y") << QStringList{"a@b.c"};
    QTest::newRow("mailto leaves at sign first") << QByteArray("mailto@b y") << QStringList{};
    QTest::newRow("href and percent") << QByteArray("hrefa@b%20c y") << QStringList{"a@b"};
    QTest::newRow("separators") << QByteArray("a@b>c<d@e=f:g@h/i\\j@k^l'm@n;o!p@q?r x")
                                << QStringList{"a@b", "d@e", "g@h", "j@k", "m@n", "p@q"};
    QTest::newRow("last piece of the last word") << QByteArray("z a@bhttpc@d") << QStringList{"a@b"};
    QTest::newRow("tab does not separate") << QByteArray("a@b\tc x") << QStringList{"a@b\tc"};
    QTest::newRow("no-break space does not separate") << QByteArray("a@b\xc2\xa0"
                                                                    "c x")
                                                      << QStringList{QString::fromUtf8("a@b\xc2\xa0"
                                                                                       "c")};
    QTest::newRow("Latin-1 page") << QByteArray("caf\xe9@b.com x")
                                  << QStringList{QString::fromUtf8("caf\xc3\xa9@b.com")};
    QTest::newRow("UTF-8 page") << QByteArray("caf\xc3\xa9@b.com x")
                                << QStringList{QString::fromUtf8("caf\xc3\xa9@b.com")};
    QTest::newRow("a stray byte elsewhere leaves an address UTF-8")
            << QByteArray("caf\xc3\xa9@b.com x \xff") << QStringList{QString::fromUtf8("caf\xc3\xa9@b.com")};
    QTest::newRow("each address decoded on its own") << QByteArray("m\xc3\xbcller@b\xc3\xbc"
                                                                   "cher.de x caf\xe9@b.com y m\xc3\xbcller@b\xc3\xbc"
                                                                   "cher.de z")
                                                     << QStringList{QString::fromUtf8("m\xc3\xbcller@b\xc3\xbc"
                                                                                      "cher.de"),
                                                                    QString::fromLatin1("caf\xe9@b.com"),
                                                                    QString::fromUtf8("m\xc3\xbcller@b\xc3\xbc"
                                                                                      "cher.de")};
    QTest::newRow("a stray byte inside an address makes it Latin-1")
            << QByteArray("m\xc3\xbcller@b\xfc"
                          "cher.de x")
            << QStringList{QString::fromLatin1("m\xc3\xbcller@b\xfc"
                                               "cher.de")};
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "a@b x")
                                     << QStringList{"a@b"};
    QTest::newRow("byte-order mark, quoted first word") << QByteArray("\xEF\xBB\xBF"
                                                                      "\"a@b\" x")
                                                        << QStringList{"a@b"};
    // The mark opens the page, whatever its words are: it is never part of the first word.
    QTest::newRow("mark on a page of Latin-1 words") << QByteArray("\xEF\xBB\xBF"
                                                                   "@b x caf\xe9@y z")
                                                     << QStringList{QString::fromLatin1("caf\xe9@y")};
    QTest::newRow("mark before a Latin-1 address") << QByteArray("\xEF\xBB\xBF"
                                                                 "a\xe9@b x")
                                                   << QStringList{QString::fromLatin1("a\xe9@b")};
}

void TestWordScanner::addresses()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, expected);

    // The same words whatever the pieces the page arrives in.
    for (int chunk : {0, 1, 2, 3, 5, 64}) {
        WordScanner scanner;
        if (chunk == 0) {
            scanner.feed(page.constData(), std::size_t(page.size()));
        } else {
            for (qsizetype i = 0; i < page.size(); i += chunk)
                scanner.feed(page.constData() + i, std::size_t(qMin<qsizetype>(chunk, page.size() - i)));
        }
        scanner.finish();
        QCOMPARE(scanner.addresses(), expected);
    }
    // The same when long words are let go and read again from the page.
    for (int chunk : {1, 2, 7}) {
        for (std::uint64_t limit : {1, 2, 5})
            QCOMPARE(scanRereading(page, chunk, limit), expected);
    }
}

void TestWordScanner::longWordAcrossManyPieces()
{
    // A word far longer than any read must come out whole.
    QByteArray word(3 << 20, 'x');
    word[1] = '@';
    QByteArray page = "start " + word + " end";
    WordScanner scanner;
    for (qsizetype i = 0; i < page.size(); i += 100000)
        scanner.feed(page.constData() + i, std::size_t(qMin<qsizetype>(100000, page.size() - i)));
    scanner.finish();
    QCOMPARE(scanner.addresses(), QStringList{QString::fromLatin1(word)});
}

void TestWordScanner::longWordsAreLetGoAndReadAgain_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("expected");
    constexpr int size = 32 << 20;
    QByteArray noAtSign(size, 'x');
    QTest::newRow("one word without an at sign")
            << QByteArray("a@b " + noAtSign + " c@d e") << QStringList{"a@b", "c@d"};
    QByteArray atSigns(size, 'x');
    for (int i = 3; i < size; i += 4)
        atSigns[i] = '@';
    QTest::newRow("one word, an at sign every 4 bytes")
            << QByteArray(atSigns + " end") << QStringList{QString::fromLatin1(atSigns)};
    QByteArray pieces = noAtSign;
    pieces.replace(size / 2, 15, "httpa@b.orghref");
    QTest::newRow("addresses deep inside a long word")
            << QByteArray(pieces + "http\"c@d.org\" end") << QStringList{"a@b.org", "c@d.org"};
    QTest::newRow("long last word of the page") << QByteArray("a@b " + atSigns) << QStringList{"a@b"};
    const QByteArray mark("\xEF\xBB\xBF");
    QTest::newRow("byte-order mark, long first word") << QByteArray(mark + noAtSign + " c@d e") << QStringList{"c@d"};
    // Read again from the page past the mark, and decoded on its own.
    const QByteArray first = "a@b" + noAtSign + "\xe9";
    QTest::newRow("byte-order mark, long Latin-1 first word")
            << QByteArray(mark + first + " z caf\xc3\xa9@y w")
            << QStringList{QString::fromLatin1(first), QString::fromUtf8("caf\xc3\xa9@y")};
}

void TestWordScanner::longWordsAreLetGoAndReadAgain()
{
    // A hostile page can be one endless word: the scanner must not hold it,
    // only the addresses it yields.
    QFETCH(QByteArray, page);
    QFETCH(QStringList, expected);
    constexpr qsizetype chunk = 1 << 20;
    constexpr std::uint64_t limit = 4 << 20;
    std::size_t peak = 0;
    QCOMPARE(scanRereading(page, chunk, limit, &peak), expected);
    QVERIFY2(peak <= 4 * (limit + chunk), qPrintable(QString("held %1 bytes").arg(peak)));
}

void TestWordScanner::sameWordsAsTheRule_data()
{
    // Pages where the at signs, the separators and the line ends fall on
    // the edges of the pieces they arrive in.
    QTest::addColumn<QByteArray>("page");
    const QByteArray mark("\xEF\xBB\xBF");
    QByteArray longWord(300, 'x');
    longWord[150] = '@';
    QByteArray atSignsOnly(200, '@');
    const QList<QByteArray> pages = {
            "",
            " ",
            "@",
            "a@",
            " a@ ",
            "a@b",
            "\xEF\xBB",
            mark,
            mark + "a@b c",
            mark + mark + "a@b c",
            "\xEF\xBB@b c",
            "mailto:a@b mailt",
            "mmailtoa@b x",
            "htthttpa@b x hhttp@x y",
            "&nbs&nbspa@b x &nbsp&nbsp@@ x",
            "a@bhrefc@dmailtoe@f&nbspg@hhttpi@j x",
            "mailtmailto@a hre@href x",
            "a@b\r",
            "a@b\r\n",
            "a@b\n\r",
            "a@b\r\r",
            "a@b\n\n",
            "\r\n\r\n a@b \r",
            "a@b\rc@d\r\ne@f\ng@h\r\r",
            "\"\" a@\" \"@\" x \"\"@\"\" y",
            "\"a@b\"\r\n\"c@d\"\n",
            "x@\xff\xfe y \xc3 @\xa9 x \xc3@\xa9 z",
            "caf\xc3\xa9@b.com caf\xe9@b.com x",
            "@@@@@@ x a@@@@ y @ @ @ a@ b",
            "a@b@c@d@e x",
            ">a@b<c@d=e@f:g@h/i@j\\k@l^m@n'o@p;q@r!s@t?u@v%w@x y",
            "%40a@b%40 x",
            "a@b\tc x\t@\t y",
            longWord + " y " + longWord + "\r\n" + longWord,
            atSignsOnly + " x " + atSignsOnly,
            "<a href=\"mailto:info@example.org\">info@example.org</a>\n<p>end</p>",
    };
    for (const QByteArray &page : pages)
        QTest::newRow(qPrintable(hex(page.left(40)))) << page;
}

void TestWordScanner::sameWordsAsTheRule()
{
    QFETCH(QByteArray, page);
    const QStringList expected = referenceScan(page);
    for (qsizetype piece : {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 64, 1 << 20}) {
        QCOMPARE(scanInPieces(page, [piece] { return piece; }), expected);
        for (std::uint64_t limit : {1, 3, 8})
            QCOMPARE(scanRereading(page, piece, limit), expected);
    }
}

void TestWordScanner::sameWordsAsTheRuleOnRandomPages()
{
    // Pages made of the pieces the rule cares about, cut into pieces of
    // random sizes: the scanner must find what the rule finds.
    const QList<QByteArray> parts = {
            "a",        "b",    "x",    ".",   "@",      "@",     "@",     "\"",   " ",    " ",   "\r",
            "\n",       "\r\n", "http", "htt", "mailto", "mailt", "&nbsp", "&nbs", "href", "hre", "\xEF\xBB\xBF",
            "\xc3\xa9", "\xe9", "\xff", ">",   "<",      "=",     ":",     "/",    "\\",   "^",   "'",
            ";",        "!",    "?",    "%",   "\t",
    };
    QRandomGenerator random(24);
    for (int round = 0; round < 400; ++round) {
        QByteArray page;
        const int length = int(random.bounded(3000));
        while (page.size() < length) {
            if (random.bounded(200) == 0) {
                // Now and then a run longer than any piece, with or without at signs.
                page += QByteArray(int(random.bounded(50, 600)), random.bounded(2) ? 'x' : '@');
            } else {
                page += parts.at(int(random.bounded(qsizetype(parts.size()))));
            }
        }
        const QStringList expected = referenceScan(page);
        const int largest = 1 + int(random.bounded(64));
        const auto pieceSize = [&random, largest] { return qsizetype(1 + random.bounded(largest)); };
        QVERIFY2(scanInPieces(page, pieceSize) == expected, qPrintable(hex(page)));
        const qsizetype piece = pieceSize();
        const std::uint64_t limit = 1 + random.bounded(20);
        QVERIFY2(scanRereading(page, piece, limit) == expected,
                 qPrintable(QString("pieces of %1, limit %2: %3").arg(piece).arg(limit).arg(hex(page))));
    }
}

QTEST_GUILESS_MAIN(TestWordScanner)
#include "tst_wordscanner.moc"
