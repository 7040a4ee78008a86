/*
 * Checks how addresses are picked out of words and how result rows are rewritten with them. Each
 * test is a table of named rows and a short body that runs once per row and compares the result
 * with the expected one. The word table fixes the rules for where an address starts and ends, then
 * uses very long words to show that the search does not slow down out of proportion. The row table
 * covers what happens to the URL, the status and failed pages.
 */
#include "listtools/addresstidy.h"

#include <QtTest>

using namespace gleanwell;

namespace {

// Builds the long words; reserving the full length first avoids repeated copying as the string
// grows.
QString repeated(const QString &piece, qsizetype times)
{
    QString out;
    out.reserve(piece.size() * times);
    for (qsizetype i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself but fills
// the table for the slot of the same name without the ending.
class TestAddressTidy : public QObject
{
    Q_OBJECT
private slots:
    void addressParts_data();
    void addressParts();
    void tidyRows_data();
    void tidyRows();
};

// The column names and types must match the QFETCH lines in addressParts(). An empty list means
// that the word holds no address. Some literals are split in two, as in "b\xc3\xbc" "cher.de",
// because a \x escape takes in all the hex digits that follow, and the "c" would count as one.
void TestAddressTidy::addressParts_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("plain") << "dtolnay@gmail.com" << QStringList{"dtolnay@gmail.com"};
    QTest::newRow("no at") << "gmail.com" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};

    // Entity fragments: the "&" and "#" stay in front, the digits after.
    QTest::newRow("entity after") << "dtolnay@gmail.com&#62" << QStringList{"dtolnay@gmail.com"};
    QTest::newRow("entities around") << "&#60;dtolnay@gmail.com&#62;" << QStringList{"dtolnay@gmail.com"};
    QTest::newRow("named entities around") << "&lt;a@b.org&gt;" << QStringList{"a@b.org"};
    // "&#64;" is the entity for "@". Entities are not decoded, so there is no at sign to find; the
    // same goes for "%40" below.
    QTest::newRow("written at stays hidden") << "someone&#64;example.org" << QStringList{};
    QTest::newRow("word at stays hidden") << "someone(at)example.org" << QStringList{};
    QTest::newRow("encoded at in a link stays hidden") << "mailto:a%40b.org" << QStringList{};
    QTest::newRow("mailto link") << "href=\"mailto:a@b.org\">write" << QStringList{"a@b.org"};

    // Punctuation.
    QTest::newRow("trailing comma") << "ogham@bsago.me," << QStringList{"ogham@bsago.me"};
    QTest::newRow("parentheses") << "(lukas.lueg@gmail.com)" << QStringList{"lukas.lueg@gmail.com"};
    QTest::newRow("angle brackets") << "<a.b@c.org>" << QStringList{"a.b@c.org"};
    QTest::newRow("quotes") << "\"a@b.org\";" << QStringList{"a@b.org"};
    QTest::newRow("full stop after") << "a@b.org." << QStringList{"a@b.org"};
    QTest::newRow("colon before") << "email:a@b.org" << QStringList{"a@b.org"};
    // The underscore merely ends the domain, unlike a hyphen in the same place, which leaves no
    // address at all (see "hyphen after the top-level label").
    QTest::newRow("underscore after is no letter") << "a@b.org_x" << QStringList{"a@b.org"};
    // Apart from the dot, these are all the ASCII symbols that an unquoted local part may hold
    // under RFC 5322.
    QTest::newRow("local symbols kept") << "o'hara+news/x=y?z^{a}|b~c-d_e`f#g!h$i%j&k*l@b.org"
                                        << QStringList{"o'hara+news/x=y?z^{a}|b~c-d_e`f#g!h$i%j&k*l@b.org"};

    // Two addresses in one word.
    QTest::newRow("two, comma") << "a@b.org,c@d.org" << QStringList{"a@b.org", "c@d.org"};
    QTest::newRow("two, semicolon and entity") << "a@b.org;&#60;c@d.net&#62;" << QStringList{"a@b.org", "c@d.net"};
    QTest::newRow("two sharing an at") << "a@b.org@c.org" << QStringList{"a@b.org"};
    // The one-letter "c" cannot be a top-level label, so the first domain ends at "b.org" and the
    // "c" is free to begin the next address.
    QTest::newRow("second after a dot") << "a@b.org.c@d.org" << QStringList{"a@b.org", "c@d.org"};
    QTest::newRow("second glued to the first") << "a@b.org_x@d.org" << QStringList{"a@b.org"};
    // "b" has no dot and so is no domain for "a"; it is therefore still free to be the local part
    // before the second at sign.
    QTest::newRow("first without a domain") << "a@b@c.org" << QStringList{"b@c.org"};

    // Dots in the local part.
    QTest::newRow("dot at the start") << ".info@x.org" << QStringList{"info@x.org"};
    // A local part has to touch the at sign, and a dot cannot be its last character. At the front
    // a dot is simply left out, as in the row above.
    QTest::newRow("dot at the end") << "info.@x.org" << QStringList{};
    // The double dot cuts the local part, and only the run next to the at sign is kept.
    QTest::newRow("two dots") << "first..last@x.org" << QStringList{"last@x.org"};
    QTest::newRow("dots between runs") << "a.b.c@x.org" << QStringList{"a.b.c@x.org"};

    // Domains.
    QTest::newRow("subdomains") << "a@mail.b-c.co.uk" << QStringList{"a@mail.b-c.co.uk"};
    QTest::newRow("hyphen at a label's end") << "a@b-.org" << QStringList{};
    QTest::newRow("hyphen at a label's start") << "a@-b.org" << QStringList{};
    // The domain is not shortened to "b.org" here: the hyphen makes the last label "org-x", which
    // is no top-level label.
    QTest::newRow("hyphen after the top-level label") << "a@b.org-x" << QStringList{};
    QTest::newRow("two dots in the domain") << "a@b..org" << QStringList{};
    QTest::newRow("dot right after the at") << "a@.b.org" << QStringList{};
    QTest::newRow("no dot in the domain") << "checkout@v4" << QStringList{};
    QTest::newRow("no dot, letters") << "a@localhost" << QStringList{};
    QTest::newRow("one-letter top-level label") << "a@b.c" << QStringList{};
    // Unlike the hyphen case, the domain falls back to its longest good beginning, "b.org".
    QTest::newRow("one-letter label after a good one") << "a@b.org.c" << QStringList{"a@b.org"};
    // Package versions look like addresses, so a top-level label made of digits is refused. Digits
    // in the labels before it are fine, even in front, as "digits in labels" shows.
    QTest::newRow("numeric top-level label") << "regex@1.4.3" << QStringList{};
    QTest::newRow("digit in the top-level label") << "a@b.co1" << QStringList{};
    QTest::newRow("IP address") << "a@192.168.0.1" << QStringList{};
    QTest::newRow("digits in labels") << "a@1x.2y.org" << QStringList{"a@1x.2y.org"};
    QTest::newRow("only symbols") << "$@" << QStringList{};
    QTest::newRow("at alone") << "@" << QStringList{};
    QTest::newRow("no local part") << "@b.org" << QStringList{};
    QTest::newRow("at before a domain") << "x:@b.org" << QStringList{};

    // Any script, and code points beyond the 16-bit range.
    QTest::newRow("umlauts") << QString::fromUtf8("m\xc3\xbcller@b\xc3\xbc"
                                                  "cher.de")
                             << QStringList{QString::fromUtf8("m\xc3\xbcller@b\xc3\xbc"
                                                              "cher.de")};
    QTest::newRow("Chinese") << QString::fromUtf8(
            "\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.\xe5\xb9\xbf\xe5\x91\x8a")
                             << QStringList{QString::fromUtf8(
                                        "\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.\xe5\xb9\xbf\xe5\x91\x8a")};
    // The brackets are the full-width ones, U+FF08 and U+FF09, and must be left out like their
    // ASCII counterparts.
    QTest::newRow("Chinese in brackets") << QString::fromUtf8(
            "\xef\xbc\x88\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.\xe5\xb9\xbf\xe5\x91\x8a\xef\xbc\x89")
                                         << QStringList{QString::fromUtf8(
                                                    "\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90."
                                                    "\xe5\xb9\xbf\xe5\x91\x8a")};
    // U+1D41A U+1D41B: two letters, each a surrogate pair.
    const QString boldAb = QString::fromUtf8("\xf0\x9d\x90\x9a\xf0\x9d\x90\x9b");
    // The label is four UTF-16 units long but two letters. Code that looked at single units would
    // see only surrogates and no letter.
    QTest::newRow("letters beyond 16 bits") << "a@b." + boldAb << QStringList{"a@b." + boldAb};
    QTest::newRow("emoji after") << QString::fromUtf8("a@b.org\xf0\x9f\x98\x80") << QStringList{"a@b.org"};
    // A lone surrogate is no character. Next to the at sign it leaves no local part, after a
    // complete domain it only ends it, and inside "o?rg" it leaves the single letter "o", too
    // short for a top-level label.
    QTest::newRow("half surrogate before the at") << QString::fromUtf16(u"a\xd800@b.org") << QStringList{};
    QTest::newRow("half surrogate after the domain") << QString::fromUtf16(u"a@b.org\xdc00") << QStringList{"a@b.org"};
    QTest::newRow("half surrogate in the top-level label") << QString::fromUtf16(u"a@b.o\xd800rg") << QStringList{};

    // Marks and symbols in the local part (RFC 6531), marks in the domain.
    QTest::newRow("NFD word keeps its accent") << QString::fromUtf8("jose\u0301.garcia@firma.es")
                                               << QStringList{QString::fromUtf8("jose\u0301.garcia@firma.es")};
    QTest::newRow("NFD word in brackets") << QString::fromUtf8("(jose\u0301.garcia@firma.es)")
                                          << QStringList{QString::fromUtf8("jose\u0301.garcia@firma.es")};
    // Between letters a symbol belongs to the local part, but in front of them it counts as
    // decoration and is dropped, as the next two rows show.
    QTest::newRow("symbol inside the local part")
            << QString::fromUtf8("i\u2665u@b.org") << QStringList{QString::fromUtf8("i\u2665u@b.org")};
    QTest::newRow("icon in front of the address")
            << QString::fromUtf8("\u2709info@firma.de") << QStringList{"info@firma.de"};
    QTest::newRow("icon and dot in front") << QString::fromUtf8("\u25BA.info@firma.de") << QStringList{"info@firma.de"};
    // With no letter to start from, the symbols themselves are the local part and are kept.
    QTest::newRow("local part of symbols only")
            << QString::fromUtf8("\u263A@firma.de") << QStringList{QString::fromUtf8("\u263A@firma.de")};
    QTest::newRow("local part of symbols only, in brackets")
            << QString::fromUtf8("(\u263A.\u2665@firma.de)")
            << QStringList{QString::fromUtf8("\u263A.\u2665@firma.de")};
    // U+0301 is a combining accent that sits on the colon before it. The colon is left out, and
    // its accent must go with it instead of opening the local part.
    QTest::newRow("mark in front of symbols only")
            << QString::fromUtf8(":\u0301\u263A@firma.de") << QStringList{QString::fromUtf8("\u263A@firma.de")};
    QTest::newRow("mark in front of the local part")
            << QString::fromUtf8(":\u0301info@firma.de") << QStringList{"info@firma.de"};
    QTest::newRow("punctuation beyond ASCII stays out")
            << QString::fromUtf8("\u00ABa@b.org\u00BB") << QStringList{"a@b.org"};
    // Here "ü" is a "u" followed by U+0308. The mark has to count as part of the label, and the
    // result keeps the decomposed form.
    QTest::newRow("NFD domain") << QString::fromUtf8("x@mu\u0308ller.de")
                                << QStringList{QString::fromUtf8("x@mu\u0308ller.de")};
    // The vowel signs in these Hindi labels are combining marks, so a test for letters alone would
    // refuse the domain.
    QTest::newRow("marks in the top-level label")
            << QString::fromUtf8("x@सरकार.भारत") << QStringList{QString::fromUtf8("x@सरकार.भारत")};
    // A label may contain marks but not begin with one.
    QTest::newRow("mark right after the at") << QString::fromUtf8("x@\u0301abc.de") << QStringList{};

    // Long words: each part found, and no long wait.
    QTest::newRow("10,000 characters, 1,250 parts") << repeated("a@b.org,", 1250) << QStringList(1250, "a@b.org");
    // The local part comes back whole: its length is not limited.
    const QString longLocal = QString(9993, u'x') + "@b.org";
    QTest::newRow("10,000 characters, one part") << longLocal << QStringList{longLocal};
    // Half a million at signs, each with a letter on both sides but no dotted domain. A search
    // that scanned the rest of the word for each of them would take quadratic time.
    QTest::newRow("1 MB of a@") << repeated("a@", 500000) << QStringList{};
    const QString dotted = repeated("a.", 250000) + "a@" + repeated("b.", 250000) + "org";
    QTest::newRow("1 MB of dotted runs, one part") << dotted << QStringList{dotted};
    // All labels have one letter, so there is no place where the domain could end. Trying each
    // label again from the start would be slow here.
    QTest::newRow("1 MB of labels, no top-level label") << "a@" + repeated("b.", 500000) + "c" << QStringList{};
    // Five million characters, at two bytes each, come before the only address. The dot directly
    // in front of it is left out.
    QTest::newRow("10 MB of at and dots") << repeated("@.", 2500000) + "a@b.org" << QStringList{"a@b.org"};
    // Each address is followed by an at sign, the "two sharing an at" case 125,000 times over; no
    // domain may be lost or used twice.
    QTest::newRow("1 MB of a@b.org@") << repeated("a@b.org@", 125000) << QStringList(125000, "a@b.org");
}

void TestAddressTidy::addressParts()
{
    QFETCH(QString, word);
    QFETCH(QStringList, parts);
    // The qualified name is needed: inside the class, addressParts alone would mean the test slot.
    // A failed QCOMPARE leaves the function, so the lists are compared only if their lengths
    // agree.
    const QStringList found = gleanwell::addressParts(word);
    QCOMPARE(found.size(), parts.size()); // first: a long list compared whole says little
    QCOMPARE(found, parts);
}

void TestAddressTidy::tidyRows_data()
{
    QTest::addColumn<QVector<ResultRow>>("rows");
    QTest::addColumn<QVector<ResultRow>>("tidied");
    // This row stands for a page without addresses. Its text holds no at sign, yet tidying has to
    // keep it.
    const ResultRow failed = ResultRow::full("No Email Address Found", "http://none/", "Failed");
    QTest::newRow("empty") << QVector<ResultRow>{} << QVector<ResultRow>{};
    QTest::newRow("parts keep URL and status")
            << QVector<ResultRow>{ResultRow::full("&#60;a@b.org&#62;,c@d.org", "http://p/", "Succeeded")}
            << QVector<ResultRow>{ResultRow::full("a@b.org", "http://p/", "Succeeded"),
                                  ResultRow::full("c@d.org", "http://p/", "Succeeded")};
    // The first row disappears because a version number is no address; the order of the remaining
    // rows is unchanged.
    QTest::newRow("no part, row gone; failed page stays")
            << QVector<ResultRow>{ResultRow::full("regex@1.4.3", "http://p/", "Succeeded"), failed,
                                  ResultRow::full("x@y.org", "http://q/", "Succeeded")}
            << QVector<ResultRow>{failed, ResultRow::full("x@y.org", "http://q/", "Succeeded")};
    // One address-only row loses its comma, and the empty one yields no row at all.
    QTest::newRow("address only rows stay address only")
            << QVector<ResultRow>{ResultRow::addressOnly("a@b.org,"), ResultRow::addressOnly("")}
            << QVector<ResultRow>{ResultRow::addressOnly("a@b.org")};
    // Only the fixed text with the "Failed" status marks a failed page.
    QTest::newRow("failed text with another status")
            << QVector<ResultRow>{ResultRow::full("No Email Address Found", "", "InValid")} << QVector<ResultRow>{};
}

void TestAddressTidy::tidyRows()
{
    QFETCH(QVector<ResultRow>, rows);
    QFETCH(QVector<ResultRow>, tidied);
    QCOMPARE(gleanwell::tidyRows(rows), tidied);
    // The expected rows serve as input here, so they must already be in their final form,
    // including a failed page's row.
    QCOMPARE(gleanwell::tidyRows(tidied), tidied); // tidy twice changes nothing
}

// This main function creates a QCoreApplication, so the test runs without a display. The .moc file
// is included below because the Q_OBJECT class is defined in a source file, and it has to come
// after that class.
QTEST_GUILESS_MAIN(TestAddressTidy)
#include "tst_addresstidy.moc"
