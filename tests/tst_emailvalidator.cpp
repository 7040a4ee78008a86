/*
 * Checks address validation, domain conversion and top-level domain lookup against tables of
 * inputs and expected answers. QtTest pairs a slot with the one whose name adds _data: the latter
 * fills the rows, and the former runs once per row, fetching the columns by name. One further test
 * has no table and walks the system's public suffix list instead. The tests share no state, so a
 * row can be added or moved freely.
 */
#include "mail/emailvalidator.h"

#include <QtTest>

using namespace gleanwell::EmailValidator;

namespace {

// Read by everyListedTopLevelDomain(), which skips itself when the file cannot be opened.
const char *const kSuffixListFile = "/usr/share/publicsuffix/public_suffix_list.dat";

// Decodes a narrow literal as UTF-8. The parentheses at the calls matter: u8("x") calls this
// function, while u8"x" without them would be a prefixed literal.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

class TestEmailValidator : public QObject
{
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void domain_data();
    void domain();
    void topLevelDomain_data();
    void topLevelDomain();
    void everyListedTopLevelDomain();
};

// Each row holds a text and whether it passes as an address. Limits come in pairs, a row on the
// bound and one just past it, so moving a limit by one makes a row fail.
void TestEmailValidator::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    // Real addresses that a table of old top-level domains turned down.
    QTest::newRow(".dev") << "peter@huene.dev" << true;
    QTest::newRow(".rs") << "team@tokio.rs" << true;
    QTest::newRow(".online") << "dev@sunfishcode.online" << true;
    QTest::newRow(".xyz") << "hello@tinyapps.xyz" << true;
    QTest::newRow(".tech") << "info@startup.tech" << true;
    QTest::newRow(".zone") << "ops@dns.zone" << true;
    // Also a file extension, but a listed top-level domain, so it passes where .png and .css below
    // do not.
    QTest::newRow(".zip") << "a@b.zip" << true;
    QTest::newRow("xn-- form") << "x@b.xn--p1ai" << true;
    QTest::newRow("Unicode form") << u8("x@b.рф") << true;
    QTest::newRow("Unicode in capitals") << u8("X@B.РФ") << true;
    QTest::newRow("xn-- in capitals") << "x@B.XN--P1AI" << true;
    // The vowel signs in these labels are combining marks, not letters, so a check for letters and
    // digits alone would refuse them.
    QTest::newRow("combining marks") << u8("x@सरकार.भारत") << true;
    QTest::newRow("Chinese throughout") << u8("用户@例子.广东") << true;
    QTest::newRow("letter case") << "Peter@Huene.DEV" << true;
    // Blanks around the address are ignored; the tab further down is not.
    QTest::newRow("spaces at either end") << "  peter@huene.dev  " << true;
    QTest::newRow("every special character") << "!#$%&'*+/=?^_`{|}~-@x.org" << true;
    QTest::newRow("dots between runs") << "first.middle.last@x.org" << true;
    QTest::newRow("digits and hyphens inside labels") << "a@mail-2.x-1.org" << true;
    QTest::newRow("listed only below it (za)") << "info@shop.co.za" << true;
    // 239 is the highest first number accepted and 255 the highest for the others; the rows with
    // 240 and 256 are just past these bounds.
    QTest::newRow("dotted quad at the bounds") << "a@239.255.255.255" << true;
    QTest::newRow("dotted quad of zeros") << "a@0.0.0.0" << true;
    QTest::newRow("64-byte local part") << QString(64, u'a') + "@x.org" << true;
    // U+00E9 takes two bytes in UTF-8, so 32 of them fill the 64 bytes a local part may have.
    QTest::newRow("64 bytes of two-byte letters") << QString(32, QChar(0xE9)) + "@x.org" << true;
    QTest::newRow("63-character label") << "a@" + QString(63, u'b') + ".org" << true;
    // With the "a@" in front, 255 octets: the domain's own limit is tested below.
    QTest::newRow("253-character domain, 255 octets in all") << "a@" + QString(63, u'a') + "." + QString(63, u'b') + "."
                    + QString(63, u'c') + "." + QString(57, u'd')
                    + ".org" << false;
    // 63 + 1 + 63 + 1 + 63 + 1 + 56 + 4 is 252, and "a@" brings it to 254, the longest address
    // accepted.
    QTest::newRow("252-character domain, 254 octets in all") << "a@" + QString(63, u'a') + "." + QString(63, u'b') + "."
                    + QString(63, u'c') + "." + QString(56, u'd')
                    + ".org" << true;

    // What the old rule let through.
    QTest::newRow("one-letter top level") << "a@b.c" << false;
    // A label must equal a whole entry: "nam" is merely the start of "name".
    QTest::newRow("piece of an entry") << "a@b.nam" << false;
    QTest::newRow("trailing dot") << "a@b." << false;
    QTest::newRow("empty local part") << "@example.org" << false;
    QTest::newRow("empty local part, real domain") << "@huene.dev" << false;
    QTest::newRow("two dots in the local part") << "a..b@x.org" << false;
    QTest::newRow("dot first in the local part") << ".a@x.org" << false;
    QTest::newRow("dot last in the local part") << "a.@x.org" << false;
    QTest::newRow("hyphens at the ends of a label") << "a@-bad-.org" << false;
    // Number parsers commonly accept a sign, and -1 is below the upper bound too, so the parts
    // have to be checked for digits before they are converted.
    QTest::newRow("signed dotted quad") << "x@-1.-2.-3.-4" << false;
    QTest::newRow("plus sign in a dotted quad") << "a@+1.2.3.4" << false;
    QTest::newRow("blank in a dotted quad") << "a@1 .2.3.4" << false;
    // What it rightly turned down, and still does.
    QTest::newRow("image name") << "logo@2x.png" << false;
    QTest::newRow("style sheet name") << "x@y.css" << false;
    QTest::newRow("no at sign") << "huene.dev" << false;
    QTest::newRow("two at signs") << "a@b@huene.dev" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only spaces") << "   " << false;
    QTest::newRow("single label") << "a@com" << false;
    QTest::newRow("not a top-level domain") << "x@y.zzz" << false;
    QTest::newRow("not a top-level domain in Chinese") << u8("用户@例子.广告") << false;
    // The counterpart of shop.co.za above: the list has entries below za, such as co.za, and
    // shop.za matches none of them.
    QTest::newRow("not listed below za") << "info@shop.za" << false;
    QTest::newRow("empty label") << "a@x..org" << false;
    QTest::newRow("dot at the end of the domain") << "a@huene.dev." << false;
    QTest::newRow("underscore in a label") << "a@b_c.org" << false;
    QTest::newRow("space in the local part") << "a b@x.org" << false;
    QTest::newRow("tab at the end") << "a@huene.dev\t" << false;
    QTest::newRow("first number 240") << "a@240.1.1.1" << false;
    QTest::newRow("later number 256") << "a@1.1.256.1" << false;
    // Without exactly four numbers the text is no dotted quad, and then "3" or "5" would have to
    // be a top-level domain.
    QTest::newRow("three numbers") << "a@1.2.3" << false;
    QTest::newRow("five numbers") << "a@1.2.3.4.5" << false;
    QTest::newRow("65-byte local part") << QString(65, u'a') + "@x.org" << false;
    // 33 letters are far below 64 characters but make 66 bytes, so the limit has to be counted in
    // UTF-8.
    QTest::newRow("66 bytes of two-byte letters") << QString(33, QChar(0xE9)) + "@x.org" << false;
    QTest::newRow("64-character label") << "a@" + QString(64, u'b') + ".org" << false;
    QTest::newRow("254-character domain") << "a@" + QString(63, u'a') + "." + QString(63, u'b') + "."
                    + QString(63, u'c') + "." + QString(58, u'd')
                    + ".org" << false;
    // A high surrogate without its low half is no character and has no UTF-8 form to send.
    QTest::newRow("half a surrogate pair") << QString("a") + QChar(0xD800) + "@x.org" << false;

    // Octets as sent: the local part in UTF-8, the domain in xn-- form.
    const QString ascii189 = QString(63, u'b') + "." + QString(63, u'c') + "." + QString(57, u'd') + ".org";
    // ascii189 is 63 + 1 + 63 + 1 + 57 + 4 octets; with 64 for the local part and one for the at
    // sign the address has 254.
    QTest::newRow("254-octet address") << QString(64, u'a') + "@" + ascii189 << true;
    QTest::newRow("255-octet address") << QString(64, u'a') + "@" + ascii189 + "x" << false;
    QTest::newRow("254 octets with two-octet letters") << QString(32, QChar(0xE9)) + "@" + ascii189 << true;
    QTest::newRow("255 octets with two-octet letters") << QString(32, QChar(0xE9)) + "@" + ascii189 + "x" << false;
    // "ü." is "xn--tda.", 8 octets: the address is 249 characters.
    const QString idn189 = u8("ü.") + QString(63, u'b') + "." + QString(63, u'c') + "." + QString(49, u'd') + ".org";
    // In encoded form the domain is 8 + 63 + 1 + 63 + 1 + 49 + 4 = 189 octets, so the whole is
    // again 64 + 1 + 189 = 254.
    QTest::newRow("254 octets, domain in xn-- form") << QString(64, u'a') + "@" + idn189 << true;
    QTest::newRow("255 octets, domain in xn-- form") << QString(64, u'a') + "@" + idn189 + "x" << false;

    // 55 letters and "ü": "xn--" 55 letters "-8yf", 63 octets.
    QTest::newRow("63-octet label in xn-- form") << "a@" + QString(55, u'a') + u8("ü.de") << true;
    // One letter more than the row above: the label has 57 characters, but its encoded form passes
    // the 63 octets a label may have.
    QTest::newRow("64-octet label in xn-- form") << "a@" + QString(56, u'a') + u8("ü.de") << false;
    QTest::newRow("63 characters, 69 octets in xn-- form") << "info@" + QString(63, QChar(0xFC)) + ".de" << false;
    // "e" and U+0301 take 1 + 2 octets, so 21 pairs make 63 and the last letter makes 64.
    QTest::newRow("64 octets of letters and marks") << u8("e\u0301").repeated(21) + "a@x.org" << true;
    // Composed into single letters the pairs would need 42 octets and the text would fit. It is
    // refused, so octets are counted on the text as given.
    QTest::newRow("65 octets of letters and marks") << u8("e\u0301").repeated(21) + "aa@x.org" << false;
    QTest::newRow("64 octets ending in a three-octet symbol") << QString(61, u'a') + u8("€@x.org") << true;
    QTest::newRow("66 octets ending in a three-octet symbol") << QString(63, u'a') + u8("€@x.org") << false;

    // Labels by IDNA2008.
    QTest::newRow("xn-- label in capitals") << "a@XN--BCHER-KVA.de" << true;
    QTest::newRow("xn-- label that is no punycode") << "a@xn--zz.de" << false;
    // The part after the last hyphen holds the encoded characters. Here it is empty, so the label
    // would decode to plain "abc", which has no need of an xn-- form.
    QTest::newRow("xn-- label with nothing encoded") << "a@xn--abc-.de" << false;
    QTest::newRow("xn-- label of unassigned code points") << "a@xn--abc.de" << false;
    QTest::newRow("xn-- label of a disallowed symbol") << "a@xn--ls8h.de" << false;
    QTest::newRow("U-label in capitals") << u8("a@BÜCHER.de") << true;
    QTest::newRow("U-label in full-width letters") << u8("a@ｂüｃｈｅｒ.de") << true;
    QTest::newRow("sharp s") << u8("a@straße.de") << true;
    QTest::newRow("combining mark inside a label") << u8("a@cafe\u0301.fr") << true;
    // The same mark is accepted after a letter in the row above; a label may not begin with one.
    QTest::newRow("combining mark first in a label") << u8("a@\u0301abc.de") << false;
    // Marks a resolver drops unseen: the name asked is not the name shown.
    QTest::newRow("variation selector in a label") << u8("a@gmai\uFE0Fl.com") << false;
    QTest::newRow("grapheme joiner in a label") << u8("a@ca\u034Ffe.de") << false;
    QTest::newRow("variation selector after a letter beyond ASCII") << u8("a@bu\u0308\uFE00cher.de") << false;
    // Hyphens in both the third and fourth place are reserved for prefixes such as xn--, whatever
    // letters stand before them. One place earlier, as in "a--b", they are ordinary.
    QTest::newRow("hyphens third and fourth") << "a@ab--cd.de" << false;
    QTest::newRow("hyphens third and fourth, not xn") << "a@zz--abc.de" << false;
    QTest::newRow("hyphens second and third") << "a@a--b.de" << true;
    QTest::newRow("symbol in a label") << u8("a@☺.de") << false;
    QTest::newRow("right-to-left label") << u8("a@אב.ישראל") << true;
    QTest::newRow("right-to-left label ending in a digit") << u8("a@א1.de") << true;
    QTest::newRow("right-to-left and left-to-right letters") << u8("a@aא.de") << false;
    QTest::newRow("left-to-right letters, then right-to-left") << u8("a@אa.de") << false;
    QTest::newRow("digit first in a right-to-left label") << u8("a@1א.de") << false;
    // One right-to-left label puts the whole domain under the bidirectional rules, which forbid a
    // label to start with a digit. The "1x" refused here passes in the next row, where no such
    // label is present.
    QTest::newRow("digit-first label beside a right-to-left one") << u8("a@1x.אב.de") << false;
    QTest::newRow("digit-first label, no right-to-left one") << "a@1x.de" << true;
    QTest::newRow("European and Arabic digits in one label") << u8("a@\u05D01\u0661.de") << false;
    QTest::newRow("zero-width non-joiner between Latin letters") << u8("a@a\u200Cb.de") << false;
    // This and the next five rows test characters that depend on their neighbours: the middle dot
    // needs an l on both sides, the keraia a Greek letter after it, and the katakana middle dot
    // some kana or Han character in the label.
    QTest::newRow("middle dot between two l") << u8("a@l·l.cat") << true;
    QTest::newRow("middle dot elsewhere") << u8("a@a·b.cat") << false;
    QTest::newRow("keraia before a Greek letter") << u8("a@\u0375αβ.gr") << true;
    QTest::newRow("keraia before a Latin letter") << u8("a@\u0375ab.gr") << false;
    QTest::newRow("katakana middle dot among kana") << u8("a@あ・あ.jp") << true;
    QTest::newRow("katakana middle dot among Latin letters") << u8("a@a・b.jp") << false;

    // Local parts by RFC 6531.
    QTest::newRow("letter and combining mark (NFD rené)") << u8("rene\u0301@x.org") << true;
    // The symbol refused above as a domain label is accepted here: local parts follow looser rules
    // than labels.
    QTest::newRow("symbol") << u8("☺@x.org") << true;
    // The character takes two UTF-16 units, which must be classified as one code point; either
    // half alone would be refused like the lone surrogate above.
    QTest::newRow("symbol beyond 16 bits") << u8("\U0001F600.team@x.org") << true;
    QTest::newRow("currency sign") << u8("€uro@x.org") << true;
    QTest::newRow("no-break space") << u8("a\u00A0b@x.org") << false;
    QTest::newRow("punctuation beyond ASCII") << u8("«a»@x.org") << false;
    QTest::newRow("typographic apostrophe") << u8("o\u2019hara@x.org") << false;
    QTest::newRow("zero-width space") << u8("a\u200Bb@x.org") << false;
    QTest::newRow("private use") << u8("\uE000@x.org") << false;
    QTest::newRow("quoted local part") << "\"a b\"@x.org" << false;
    QTest::newRow("quoted local part without a blank") << "\"ab\"@x.org" << false;

    // Domains reserved for examples: no mail reaches them.
    QTest::newRow("example.com") << "a@example.com" << false;
    QTest::newRow("example.org") << "you@example.org" << false;
    QTest::newRow("example.net") << "a@example.net" << false;
    QTest::newRow("under example.com") << "a@mail.example.com" << false;
    QTest::newRow("example.org in capitals") << "A@EXAMPLE.ORG" << false;
    // The reserved names must be compared after mapping, since wide letters turn into plain ones
    // on the way to the resolver.
    QTest::newRow("example.org in wide letters") << u8("a@ｅｘａｍｐｌｅ.org") << false;
    QTest::newRow("example.com with an invisible mark") << u8("a@exa\uFE00mple.com") << false;
    // Reserved names match at a label boundary; a plain test of how the text ends would refuse
    // this one.
    QTest::newRow("only named like it") << "a@myexample.com" << true;
    QTest::newRow(".test") << "a@b.test" << false;
    QTest::newRow(".example") << "a@b.example" << false;
    QTest::newRow(".invalid") << "a@b.invalid" << false;
    QTest::newRow(".localhost") << "a@b.localhost" << false;
}

void TestEmailValidator::address()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidAddress(text), valid);
}

// The second column serves twice: it is the encoded domain expected, and being empty it marks the
// row as not valid.
void TestEmailValidator::domain_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("sent"); // empty: not valid

    // 3 × (63 + 1) + 57 + 4 = 253 octets, the longest domain accepted.
    const QString ascii253
            = QString(63, u'a') + "." + QString(63, u'b') + "." + QString(63, u'c') + "." + QString(57, u'd') + ".org";
    QTest::newRow("253 octets") << ascii253 << ascii253;
    QTest::newRow("254 octets") << ascii253 + "x"
                                << "";
    // "ü." is "xn--tda.", 8 octets: 247 characters.
    const QString idn253 = u8("ü.") + QString(63, u'a') + "." + QString(63, u'b') + "." + QString(63, u'c') + "."
            + QString(49, u'd') + ".org";
    // mid(1) drops the "ü" and keeps the dot after it, so only the first label differs from the
    // input. Encoded, the length is 8 + 3 × 64 + 49 + 4 = 253.
    QTest::newRow("253 octets in xn-- form") << idn253 << "xn--tda" + idn253.mid(1);
    QTest::newRow("254 octets in xn-- form") << idn253 + "x"
                                             << "";
    // 15 characters of four scripts, 47 octets in xn-- form.
    const QString mixed = u8("é中α가ж龍β한з龜γ힣и一δ");
    const QString mixedAce = "xn--9ca83ldaef19eiaj6011oxma7505ehfa526nk96i7eh";
    QTest::newRow("83 characters, 242 octets in xn-- form")
            << QStringList(5, mixed).join(u'.') + ".de" << QStringList(5, mixedAce).join(u'.') + ".de";
    // Six labels of 47 octets, five dots and ".de" make 290, past 253; the five labels above make
    // 5 × 47 + 4 + 3 = 242. Counted in characters, both would fit.
    QTest::newRow("99 characters, 290 octets in xn-- form") << QStringList(6, mixed).join(u'.') + ".de"
                                                            << "";
    QTest::newRow("capitals and full width mapped") << u8("ＢÜCHER.De") << "xn--bcher-kva.de";
    // A dotted quad counts as a domain and comes back unchanged.
    QTest::newRow("dotted quad") << "192.0.2.1"
                                 << "192.0.2.1";
}

// Holds the two functions to one answer: domainAsSent() has to return an empty string exactly
// where isValidDomain() says no.
void TestEmailValidator::domain()
{
    QFETCH(QString, domain);
    QFETCH(QString, sent);
    QCOMPARE(isValidDomain(domain), !sent.isEmpty());
    QCOMPARE(domainAsSent(domain), sent);
}

void TestEmailValidator::topLevelDomain_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("listed");
    QTest::newRow("com") << "com" << true;
    QTest::newRow("COM") << "COM" << true;
    QTest::newRow("dev") << "dev" << true;
    // The list names ck through "*.ck", so the label below the asterisk has to be taken from the
    // wildcard entry.
    QTest::newRow("wildcard entry only (ck)") << "ck" << true;
    QTest::newRow("xn--p1ai") << "xn--p1ai" << true;
    QTest::newRow("Cyrillic") << u8("рф") << true;
    QTest::newRow("Devanagari") << u8("भारत") << true;
    // The list's implicit "*" rule must not make every label one.
    QTest::newRow("png") << "png" << false;
    QTest::newRow("css") << "css" << false;
    QTest::newRow("test") << "test" << false;
    QTest::newRow("localhost") << "localhost" << false;
    QTest::newRow("private section only (blogspot.com)") << "blogspot" << false;
    // A public suffix, but two labels; the function takes a single label.
    QTest::newRow("two labels") << "co.uk" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("hyphen first") << "-com" << false;
    // The bare prefix has nothing after it to decode.
    QTest::newRow("broken xn-- form") << "xn--" << false;
}

void TestEmailValidator::topLevelDomain()
{
    QFETCH(QString, label);
    QFETCH(bool, listed);
    QCOMPARE(isTopLevelDomain(label), listed);
}

void TestEmailValidator::everyListedTopLevelDomain()
{
    // Every top-level entry of the list's ICANN section, as the system has
    // it, in Unicode, in its xn-- form and in capitals.
    QFile file(QString::fromLatin1(kSuffixListFile));
    // Opening fails where the list is absent, and the test is then skipped rather than failed.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        QSKIP("the public suffix list is not installed");
    bool icann = false;
    int checked = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith("// ===BEGIN ICANN DOMAINS==="))
            icann = true;
        else if (line.startsWith("// ===END ICANN DOMAINS==="))
            icann = false;
        if (!icann || line.isEmpty() || line.startsWith("//") || line.contains(u'.') || line.contains(u'*')
            || line.startsWith(u'!'))
            continue;
        QVERIFY2(isTopLevelDomain(line), qPrintable(line));
        QVERIFY2(isTopLevelDomain(line.toUpper()), qPrintable(line));
        // Plain ASCII entries stay as they are, while "рф" becomes "xn--p1ai".
        const QString ace = QString::fromLatin1(QUrl::toAce(line));
        QVERIFY2(isTopLevelDomain(ace), qPrintable(ace));
        // Repeats the check through a whole address, so the two functions cannot drift apart over
        // an entry.
        QVERIFY2(isValidAddress("x@y." + line), qPrintable(line));
        ++checked;
    }
    // Without a floor, a list with no recognised section markers would leave the loop with nothing
    // checked and the test would pass.
    QVERIFY(checked > 1000);
}

// Starts the tests on a QCoreApplication, so no display is needed. The .moc file included next is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEmailValidator)
#include "tst_emailvalidator.moc"
