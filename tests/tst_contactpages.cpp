// Reading a page's links (entities, comments, scripts, hostile tags), which
// of them name a contact page, and what robots.txt allows, the last checked
// against python3-protego where it is installed.
#include "harvest/contactpages.h"
#include "pages/linkreader.h"
#include "harvest/robotsrules.h"
#include "url/urlrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace gleanwell;

namespace {

// The links of a page as "href|text", fed in pieces of `piece` bytes.
QStringList linksOf(const QByteArray &page, int piece)
{
    // The callback holds this list by reference, so links arrive in the order the reader reports
    // them, during the feed calls or at finish.
    QStringList links;
    LinkReader reader([&links](const PageLink &link) {
        links << link.href + u'|' + link.text;
        return true;
    });
    // The step must be positive, or a page that isn't empty would never be passed. The last piece
    // is shortened to what is left: a 10-byte page in pieces of 4 goes in as 4, 4 and 2. An empty
    // page skips the loop, so a piece of 0 does no harm there.
    for (qsizetype at = 0; at < page.size(); at += piece)
        reader.feed(page.constData() + at, std::size_t(qMin<qsizetype>(piece, page.size() - at)));
    // A link still open when the bytes run out can be completed only here, as in <a href=/end>End,
    // which has no end tag and is still expected as /end|End.
    reader.finish();
    return links;
}

// One row of the table shared by robots() and robotsAsProtegoReadsIt(). Both read the strings as
// UTF-8, so rules and paths may hold raw non-ASCII letters such as the ü in /über-uns.
struct RobotsCase
{
    // Serves as the row's tag in robots_data() and as the failure message in
    // robotsAsProtegoReadsIt(), which has no rows of its own to name the case.
    const char *name;
    const char *robots;
    const char *path;
    // The answer expected for a crawler named Gleanwell. With Disallow: /info and Allow:
    // /info/contact, the path /info/contact.html matches both; the allow rule is longer, 13
    // characters against 5, so this is true.
    bool allowed;
};

// Cases that RFC 9309 settles, each checked here and against protego.
const RobotsCase kRobotsCases[] = {
        {"no rules", "", "/contact", true},
        {"star group", "User-agent: *\nDisallow: /contact\n", "/contact/form", false},
        {"star group, other path", "User-agent: *\nDisallow: /contact\n", "/about", true},
        {"own group over star", "User-agent: *\nDisallow: /\n\nUser-agent: Gleanwell\nDisallow: /private\n", "/contact",
         true},
        {"own group, letter case", "User-agent: *\nAllow: /\n\nUser-agent: gLEANWELL\nDisallow: /contact\n", "/contact",
         false},
        {"other crawler's group", "User-agent: OtherBot\nDisallow: /\n", "/contact", true},
        {"groups merged", "User-agent: Gleanwell\nDisallow: /a\n\nUser-agent: Gleanwell\nDisallow: /contact\n",
         "/contact", false},
        {"agents sharing a group", "User-agent: OtherBot\nUser-agent: Gleanwell\nDisallow: /contact\n", "/contact",
         false},
        {"longest match: allow", "User-agent: *\nDisallow: /info\nAllow: /info/contact\n", "/info/contact.html", true},
        {"longest match: disallow", "User-agent: *\nAllow: /info\nDisallow: /info/contact\n", "/info/contact", false},
        {"tie goes to allow", "User-agent: *\nDisallow: /contact\nAllow: /contact\n", "/contact", true},
        {"star in the middle", "User-agent: *\nDisallow: /*/contact\n", "/de/contact", false},
        {"star matching nothing", "User-agent: *\nDisallow: /de*contact\n", "/decontact", false},
        {"star, no match", "User-agent: *\nDisallow: /*/contact\n", "/contact", true},
        {"dollar anchors", "User-agent: *\nDisallow: /*.php$\n", "/impressum.php", false},
        {"dollar, more after", "User-agent: *\nDisallow: /*.php$\n", "/impressum.php?lang=de", true},
        {"dollar alone", "User-agent: *\nDisallow: /contact$\n", "/contact/", true},
        {"empty disallow", "User-agent: *\nDisallow:\n", "/contact", true},
        {"comments", "User-agent: * # everyone\nDisallow: /contact # not this\n", "/contact", false},
        {"query", "User-agent: *\nDisallow: /page?id=\n", "/page?id=7", false},
        {"encoded unreserved", "User-agent: *\nDisallow: /%63ontact\n", "/contact", false},
        {"encoded path", "User-agent: *\nDisallow: /kontakt\n", "/%6Bontakt", false},
        {"non-ASCII rule", "User-agent: *\nDisallow: /über-uns\n", "/%C3%BCber-uns", false},
        {"rules before any group", "Disallow: /contact\nUser-agent: *\nDisallow: /x\n", "/contact", true},
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after, which then runs once per row. The column names and types added there
// must match the QFETCH lines of the test.
class TestContactPages : public QObject
{
    Q_OBJECT
private slots:
    void links_data();
    void links();
    void decode_data();
    void decode();
    void hostilePagesStayBounded_data();
    void hostilePagesStayBounded();
    void contactWords_data();
    void contactWords();
    void sameSite_data();
    void sameSite();
    void findOnAPage();
    void finderAtEveryBoundary();
    void robots_data();
    void robots();
    void robotsAsProtegoReadsIt();
};

// Each row pairs raw page bytes with the links expected from them, written as linksOf() writes
// them, in page order.
void TestContactPages::links_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("plain") << QByteArray("<p>x <a href=\"/contact\">Contact us</a> y")
                           << QStringList{"/contact|Contact us"};
    // Three ways to write the value: single quotes, no quotes, and double quotes with spaces
    // around the equals sign. Tag and attribute names count in either letter case, and a line
    // break after <a separates like a space.
    QTest::newRow("quotes and none") << QByteArray("<a href='/a'>A</a><A HREF=/b>B</A><a\nhref = \"/c\" >C</a>")
                                     << QStringList{"/a|A", "/b|B", "/c|C"};
    // Tags inside a link leave its text joined, except <br>, which becomes a space: Kon and takt
    // give Kontakt, then a space, then Form.
    QTest::newRow("text of inner tags") << QByteArray("<a href=/k><span>Kon</span><b>takt</b><br>Form</a>")
                                        << QStringList{"/k|Kontakt Form"};
    // An <a> without an href gives no link at all, and of two href attributes the first counts.
    QTest::newRow("no href, first href") << QByteArray("<a name=x>no</a><a href=/one href=/two>T</a>")
                                         << QStringList{"/one|T"};
    QTest::newRow("next <a> ends a link") << QByteArray("<a href=/a>A<a href=/b>B") << QStringList{"/a|A", "/b|B"};
    QTest::newRow("comment") << QByteArray("<!-- <a href=/hidden>x</a> --><a href=/seen>y</a>")
                             << QStringList{"/seen|y"};
    // Both <!--> and <!---> are whole, empty comments. If the first were taken as an opening,
    // everything up to the next --> would be hidden, and /a with it.
    QTest::newRow("short comments") << QByteArray("<!--><a href=/a>A</a><!---><a href=/b>B</a>")
                                    << QStringList{"/a|A", "/b|B"};
    // Markup inside a script is text, even within a quoted string. The end tag counts although a
    // space stands before its >.
    QTest::newRow("script") << QByteArray("<script>var s = '<a href=/hidden>x</a>';</script ><a href=/s>S</a>")
                            << QStringList{"/s|S"};
    // </scripts> goes on with another letter after the name, so the script is still open and /no
    // stays hidden. </SCRIPT> ends it, whatever its letter case.
    QTest::newRow("script end look-alike")
            << QByteArray("<SCRIPT>'</scripts><a href=/no>' </SCRIPT><a href=/yes>Y</a>") << QStringList{"/yes|Y"};
    // Title and style contents are text as well, so the <a> inside the title opens no link that
    // could run on to the next one.
    QTest::newRow("style and title") << QByteArray("<title><a href=/t></title><style>a{}</style><a href=/v>V</a>")
                                     << QStringList{"/v|V"};
    QTest::newRow("doctype and processing")
            << QByteArray("<!DOCTYPE html><?xml x?><a href=/d>D</a>") << QStringList{"/d|D"};
    // A < followed by a space starts no tag and stays in the link text.
    QTest::newRow("lone <") << QByteArray("<a href=/l>1 < 2</a>") << QStringList{"/l|1 < 2"};
    // The same entity name is treated by where it stands: in the href, &copy followed by = stays
    // as written, so the query keeps its parameter. In the text, &#75 is decoded to K even without
    // its semicolon.
    QTest::newRow("entities in both") << QByteArray(
            "<a href=\"/x?a=1&amp;b=2&copy=3\">&Uuml;ber&nbsp;uns &#x4B;ontakt&#75</a>")
                                      << QStringList{QStringLiteral("/x?a=1&b=2&copy=3|Über uns KontaktK")};
    QTest::newRow("link open at the end") << QByteArray("<a href=/end>End") << QStringList{"/end|End"};
    // An href is kept whole up to the limit; a longer one is dropped, never cut.
    const QByteArray atLimit = "/" + QByteArray(LinkReader::kMaxHref - 1, 'a');
    // The slash and kMaxHref - 1 letters make exactly kMaxHref bytes, the longest value that is
    // kept.
    QTest::newRow("href at the limit") << QByteArray("<a href=" + atLimit + ">A</a>")
                                       << QStringList{QString::fromLatin1(atLimit) + "|A"};
    // One byte more than the limit loses the whole link, text included, and reading goes on
    // normally with the next one.
    QTest::newRow("href past the limit") << QByteArray("<a href=\"" + atLimit + "b\">A</a><a href=/next>N</a>")
                                         << QStringList{"/next|N"};
    // The > inside the quotes belongs to the attribute value of the end tag. The link keeps just E
    // as its text, and /f is read as a link of its own.
    QTest::newRow("end tag with attributes")
            << QByteArray("<a href=/e>E</a foo=\">\"><a href=/f>F</a>") << QStringList{"/e|E", "/f|F"};
}

void TestContactPages::links()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, links);
    // Whole, and a byte at a time: the pieces make no difference.
    QCOMPARE(linksOf(page, int(page.size())), links);
    // In one-byte pieces every tag name, entity and comment mark longer than a byte is split
    // between calls, so this passes only if the reader carries its state from one feed to the
    // next.
    QCOMPARE(linksOf(page, 1), links);
}

// The attribute column picks between the two sets of entity rules: false for link text, true for
// an attribute value such as an href.
void TestContactPages::decode_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("attribute");
    QTest::addColumn<QString>("text");
    QTest::newRow("named") << QByteArray("&lt;&gt;&quot;&apos;&amp;") << false << "<>\"'&";
    QTest::newRow("Latin-1 letters") << QByteArray("&uuml;&Uuml;&szlig;&eacute;&Ntilde;&yuml;") << false
                                     << QStringLiteral("üÜßéÑÿ");
    // Some old names count without a semicolon even when letters or digits follow directly:
    // &uumlber is ü and then ber.
    QTest::newRow("legacy without ;") << QByteArray("&uumlber &amp &copy2024") << false
                                      << QStringLiteral("über & ©2024");
    // Names outside that old set need their semicolon, and without it they stay as written.
    QTest::newRow("not legacy without ;") << QByteArray("&apos &hellip") << false << "&apos &hellip";
    // What can't be decoded is kept character for character, including numeric references that
    // have no digits.
    QTest::newRow("unknown") << QByteArray("&bogus; & &; &#; &#x;") << false << "&bogus; & &; &#; &#x;";
    // Decimal 75 is K, hex 6f is o and hex 6E is n, with x or X alike. The last one, 116 for t,
    // ends with the input instead of a semicolon.
    QTest::newRow("decimal and hex") << QByteArray("&#75;&#x6f;&#X6E;&#116") << false << "Kont";
    // This character lies above U+FFFF, so the QString must hold it as a surrogate pair of two
    // units.
    QTest::newRow("astral") << QByteArray("&#x1F600;") << false << QStringLiteral("\U0001F600");
    // Each of the four becomes one U+FFFD. The last number has 20 digits and doesn't fit in 64
    // bits, so a sum left to wrap around could end up at some valid character.
    QTest::newRow("zero, surrogate, too large") << QByteArray("&#0;&#xD800;&#x110000;&#99999999999999999999;") << false
                                                << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    // References from 128 to 159 are read as windows-1252 bytes: 128 is the euro sign and 150 an
    // en dash. 0x81 has no character there and stays U+0081.
    QTest::newRow("windows-1252 range") << QByteArray("&#128;&#150;&#x9F;&#x81;") << false
                                        << QStringLiteral("€–Ÿ\u0081");
    // In an attribute, a name without its semicolon stays as it is if = or a letter follows, as
    // with &copy=2 and &ampx. &amp; with its semicolon is decoded all the same.
    QTest::newRow("attribute keeps runs") << QByteArray("?a=1&copy=2&amp;b&ampx") << true << "?a=1&copy=2&b&ampx";
    // The character after &copy is a hyphen, neither = nor a letter or digit, so the old name is
    // decoded even in an attribute.
    QTest::newRow("attribute, legacy before other") << QByteArray("?q=&copy-1") << true << QStringLiteral("?q=©-1");
    // The literal is split because a hex escape takes every hex digit that follows: b and e would
    // otherwise be read into \xBC.
    QTest::newRow("UTF-8") << QByteArray("\xC3\xBC"
                                         "ber")
                           << false << QStringLiteral("über");
    // 0xFC can't begin a UTF-8 character, so the bytes are read as Latin-1, where it is ü.
    QTest::newRow("Latin-1 bytes") << QByteArray("\xFC"
                                                 "ber")
                                   << false << QStringLiteral("über");
    // A lead byte with nothing after it is dropped. It doesn't turn the whole text over to
    // Latin-1, which would show it as Ã.
    QTest::newRow("UTF-8 cut short") << QByteArray("Kontakt \xC3") << false << QStringLiteral("Kontakt ");
}

void TestContactPages::decode()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, attribute);
    QFETCH(QString, text);
    QCOMPARE(LinkReader::decode(raw, attribute), text);
}

// Each page makes one construct huge or leaves it open. The expected lists show what is given up,
// and that links after a closed construct are still found.
void TestContactPages::hostilePagesStayBounded_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("links");
    // About 2.4 MB of attribute names, 800,000 of them, stand before the href, so it is found only
    // if the reader gets past them all without giving up on the tag.
    const QByteArray attributes = "<a " + QByteArray("x0 x1 x2 x3 ").repeated(200000) + "href=/after>";
    QTest::newRow("a tag of megabytes") << attributes + "T</a>" << QStringList{"/after|T"};
    // The quote never closes in 3 MiB, so the tag is never complete, and finish must not report a
    // partial link.
    QTest::newRow("an href never closed") << "<a href=\"/open " + QByteArray("y").repeated(3 << 20) << QStringList{};
    QTest::newRow("an href of megabytes")
            << "<a href=\"/" + QByteArray(2 << 20, 'h') + "\">H</a><a href=/n>N</a>" << QStringList{"/n|N"};
    // Text is treated unlike an href: it is cut at kMaxText characters and the link is kept.
    QTest::newRow("link text of megabytes") << "<a href=/t>" + QByteArray(2 << 20, 't') + "</a>"
                                            << QStringList{"/t|" + QString(LinkReader::kMaxText, u't')};
    QTest::newRow("a comment never closed") << "<!-- " + QByteArray("<a href=/c>").repeated(100000) << QStringList{};
    // The tag name merely begins with a, so it must not pass for an <a> once its excess is thrown
    // away. Its href is ignored and the link after it is read.
    QTest::newRow("a name of megabytes") << "<" + QByteArray(2 << 20, 'a') + " href=/x>X</a><a href=/y>Y</a>"
                                         << QStringList{"/y|Y"};
}

void TestContactPages::hostilePagesStayBounded()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, links);
    // At 4096 bytes a call, a run of 2 MiB spreads over more than 500 calls, so the limits have to
    // hold across calls and not just within one.
    QCOMPARE(linksOf(page, 4096), links);
}

// Either the path or the link text is enough to name a contact page. Rows with an empty text rest
// on the path alone, and rows with a path such as /p7 rest on the text.
void TestContactPages::contactWords_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("contact");
    QTest::newRow("path, English") << "/contact-us"
                                   << "" << true;
    QTest::newRow("path, German") << "/de/Kontakt.html"
                                  << "" << true;
    QTest::newRow("path, about") << "/about/"
                                 << "" << true;
    QTest::newRow("path, ueber-uns") << "/ueber-uns"
                                     << "" << true;
    QTest::newRow("path, über uns") << QStringLiteral("/über_uns") << "" << true;
    QTest::newRow("text, French") << "/page?id=7"
                                  << "Nous contacter" << true;
    QTest::newRow("text, Italian") << "/p7"
                                   << "Contatti" << true;
    QTest::newRow("text, Spanish") << "/p8" << QStringLiteral("Quiénes somos") << true;
    QTest::newRow("text, Impressum") << "/p9"
                                     << "IMPRESSUM" << true;
    QTest::newRow("text, Über uns") << "/p10" << QStringLiteral("Wir über uns") << true;
    // A word must match from its start: steam holds team and Uncontactable holds contact, but only
    // further in. Contractor shares just its first letters with contact.
    QTest::newRow("start of a word only") << "/steam/contractor"
                                          << "Uncontactable" << false;
    QTest::newRow("nothing") << "/products"
                             << "Our products" << false;
}

void TestContactPages::contactWords()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(bool, contact);
    QCOMPARE(contactpages::namesContactPage(path, text), contact);
}

void TestContactPages::sameSite_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("same");
    // Letter case, a final dot on the host and a change between http and https leave the site the
    // same.
    QTest::newRow("one host") << "http://example.org/"
                              << "https://EXAMPLE.org./contact" << true;
    QTest::newRow("www.") << "http://www.example.org/"
                          << "http://example.org/contact" << true;
    QTest::newRow("www. the other way") << "http://example.org/"
                                        << "http://www.example.org/contact" << true;
    // Another port of a host may be another server.
    QTest::newRow("other port, same host") << "http://127.0.0.1:80/"
                                           << "http://127.0.0.1:8080/contact" << false;
    QTest::newRow("same explicit port") << "http://127.0.0.1:8080/"
                                        << "http://127.0.0.1:8080/contact" << true;
    // Ports 443 and 80 differ as numbers, but each is the default of its own scheme, so the two
    // count as one site.
    QTest::newRow("the scheme's own port written out") << "https://example.org:443/"
                                                       << "http://example.org/contact" << true;
    QTest::newRow("port 25 of the host") << "http://example.org/"
                                         << "http://example.org:25/contact" << false;
    QTest::newRow("subdomain") << "http://example.org/"
                               << "http://shop.example.org/contact" << false;
    QTest::newRow("other site") << "http://example.org/"
                                << "http://example.com/contact" << false;
    QTest::newRow("other scheme") << "http://example.org/"
                                  << "ftp://example.org/contact" << false;
    QTest::newRow("mail") << "http://example.org/"
                          << "mailto:contact@example.org" << false;
}

void TestContactPages::sameSite()
{
    QFETCH(QString, page);
    QFETCH(QString, link);
    QFETCH(bool, same);
    QCOMPARE(urlrules::sameSite(QUrl(page), QUrl(link)), same);
}

void TestContactPages::finderAtEveryBoundary()
{
    // The links found in a page fed in two pieces, cut at every offset, are
    // those of the whole page read from its file.
    const QByteArray page = "<base href=\"/de/\"><a href=\"kontakt.html#f\">Kontakt</a>&nbsp;"
                            "<a href=\"/x/p&amp;7\">Nous contacter</a><!-- <a href=/hidden>Contact</a> -->"
                            "<a href=\"/\xC3\xBC\">\xC3\x9C"
                            "ber uns</a><a href=/impressum>Impressum</a>";
    // The directory and the page in it are removed when this object goes out of scope, so it must
    // outlive the find call.
    QTemporaryDir dir;
    const QString path = dir.filePath("page.html");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(page);
    // Closing writes out what QFile still buffers, so that find reads the whole page.
    file.close();
    const QUrl pageUrl("http://example.org/index.html");
    const QStringList whole = contactpages::find(path, pageUrl, 12);
    // Makes sure the loop compares against real links, since two empty lists would agree at every
    // cut. The limit of 12 is well above these four, so it plays no part.
    QCOMPARE(whole.size(), 4);
    // Cuts at 0 and at the full size are included, which makes one of the two pieces empty. Others
    // fall inside an entity, a comment mark or between the two bytes of Ü.
    for (qsizetype cut = 0; cut <= page.size(); ++cut) {
        // Each cut needs a new finder, as one that has been fed holds the state and links of its
        // page.
        contactpages::LinkFinder finder(pageUrl, 12);
        finder.feed(page.constData(), std::size_t(cut));
        finder.feed(page.constData() + cut, std::size_t(page.size() - cut));
        QCOMPARE(finder.finish(), whole);
    }
}

void TestContactPages::findOnAPage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.html");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html><body>"
               "<a href=\"/products\">Products</a>"
               "<a href=\"kontakt.html#form\">Kontakt</a>" // relative, with a fragment
               "<a href=\"/x/page7\">Nous contacter</a>" // by its text
               "<a href=\"http://elsewhere.example/contact\">Contact</a>" // another site
               "<a href=\"mailto:info@example.org\">Contact</a>"
               "<a href=\"javascript:contact()\">Contact</a>"
               "<a href=\"/de/kontakt.html\">Kontakt again</a>" // one page, twice
               "<a href=\"http://www.example.org/impressum\">Impressum</a>"
               "<a href=\"/about\">About</a>"
               "<a href=\"/team\">Team</a>"
               "</body></html>");
    file.close();
    const QUrl page("http://example.org/de/index.html");
    // The limit keeps the first three matches in page order. The kontakt link is resolved against
    // /de/index.html and loses its fragment, and page7 is taken for its text.
    QCOMPARE(contactpages::find(path, page, 3),
             QStringList({"http://example.org/de/kontakt.html", "http://example.org/x/page7",
                          "http://www.example.org/impressum"}));
    // With room for ten, /about and /team are added, making five. The second link to
    // /de/kontakt.html counts once with the first, because without the fragment both are the same
    // address.
    QCOMPARE(contactpages::find(path, page, 10).size(), 5);

    // A <base> changes where relative links go.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The page address is still under /de/, so the result can lie under /en/ only if the base is
    // applied.
    file.write("<head><base href=\"/en/\"></head><a href=contact>Contact</a>");
    file.close();
    QCOMPARE(contactpages::find(path, page, 3), QStringList{"http://example.org/en/contact"});
}

void TestContactPages::robots_data()
{
    QTest::addColumn<QByteArray>("robots");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");
    // The shared cases become rows here first. The rows added after them are checked only against
    // this program's own rules and aren't sent to protego.
    for (const RobotsCase &c : kRobotsCases)
        QTest::newRow(c.name) << QByteArray(c.robots) << QString::fromUtf8(c.path) << c.allowed;
    // Where protego reads otherwise than the RFC, or has no say.
    // The product token is the name before a version or a comment.
    QTest::newRow("token with a version") << QByteArray("User-agent: *\nAllow: /\nUser-agent: Gleanwell/2.0\n"
                                                        "Disallow: /contact\n")
                                          << "/contact" << false;
    // The name must match as a whole, not just its beginning. With no star group in the file
    // either, no rule applies and the path is allowed.
    QTest::newRow("a longer name is another crawler")
            << QByteArray("User-agent: GleanwellPlus\nDisallow: /\n") << "/contact" << true;
    // The filler is 60,000 lines of 9 bytes, so the rule starts at byte 540,014, past the limit,
    // and has no effect.
    QTest::newRow("past 500 KB is not read")
            << QByteArray("User-agent: *\n" + QByteArray("# filler\n").repeated(60000) + "Disallow: /contact\n")
            << "/contact" << true;
    // With 50,000 filler lines the rule starts at byte 450,014 and still counts.
    QTest::newRow("just under 500 KB is read")
            << QByteArray("User-agent: *\n" + QByteArray("# filler\n").repeated(50000) + "Disallow: /contact\n")
            << "/contact" << false;
    // Lines end at CR, LF or CRLF; a byte-order mark in front is no part of the first line.
    QTest::newRow("CR line ends") << QByteArray("User-agent: *\rDisallow: /contact\r") << "/contact" << false;
    QTest::newRow("CRLF line ends") << QByteArray("User-agent: *\r\nDisallow: /contact\r\n") << "/contact" << false;
    QTest::newRow("mixed line ends, other group")
            << QByteArray("User-agent: OtherBot\r\nDisallow: /\rUser-agent: *\nDisallow: /contact\r") << "/about"
            << true;
    // If the lone CR didn't end its line, the star group would never open and the rule would fall
    // to OtherBot, leaving /contact allowed.
    QTest::newRow("mixed line ends, star group")
            << QByteArray("User-agent: OtherBot\r\nDisallow: /\rUser-agent: *\nDisallow: /contact\r") << "/contact"
            << false;
    // If the mark stayed on the first line, that line would not open a group, and the rule below
    // it would be ignored as standing before any group.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFUser-agent: *\r\nDisallow: /contact\r\n") << "/contact"
                                     << false;
    // An empty path is matched as /, which is just what /$ covers.
    QTest::newRow("empty path is /") << QByteArray("User-agent: *\nDisallow: /$\n") << "" << false;
    // The percent sign in the rule has no two hex digits after it, so it stands for itself and
    // equals %25 in the path.
    QTest::newRow("a lone percent sign") << QByteArray("User-agent: *\nDisallow: /100%-off\n") << "/100%25-off"
                                         << false;
    // Escapes aren't all decoded before matching: %2f stays distinct from the slash that separates
    // path segments, so the rule doesn't apply.
    QTest::newRow("encoded slash is not a slash") << QByteArray("User-agent: *\nDisallow: /a/b\n") << "/a%2fb" << true;
}

void TestContactPages::robots()
{
    QFETCH(QByteArray, robots);
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    QCOMPARE(RobotsRules::parse(robots, QStringLiteral("Gleanwell")).allows(path), allowed);
    // The two fixed sets are tried on every row's path: disallowAll refuses each one, and default
    // rules, which hold nothing, allow each one.
    QVERIFY(!RobotsRules::disallowAll().allows(path));
    QVERIFY(RobotsRules().allows(path));
}

void TestContactPages::robotsAsProtegoReadsIt()
{
    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import protego"});
    // A Python that can't be started, hangs for a minute, crashes or fails the import all lead to
    // a skip, so the comparison is optional where protego is absent.
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("python3-protego is not installed");
    // All cases travel in one array, so Python starts once and returns its answers in the same
    // order.
    QJsonArray cases;
    for (const RobotsCase &c : kRobotsCases)
        cases.append(QJsonObject{{"robots", QString::fromUtf8(c.robots)}, {"path", QString::fromUtf8(c.path)}});
    const char *script = "import json, sys\n"
                         "from protego import Protego\n"
                         "answers = []\n"
                         "for case in json.load(sys.stdin):\n"
                         "    rules = Protego.parse(case['robots'])\n"
                         "    answers.append(rules.can_fetch('http://example.org' + case['path'], 'Gleanwell'))\n"
                         "print(json.dumps(answers))\n";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script});
    QVERIFY(python.waitForStarted());
    python.write(QJsonDocument(cases).toJson());
    // json.load reads up to the end of its input. Without this close the script would wait for
    // more and the call below would time out.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QJsonArray answers = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // Output that isn't valid JSON gives an empty array, which is caught here before answers are
    // paired with cases by index.
    QCOMPARE(answers.size(), cases.size());
    int i = 0;
    for (const RobotsCase &c : kRobotsCases) {
        const bool ours = RobotsRules::parse(c.robots, QStringLiteral("Gleanwell")).allows(QString::fromUtf8(c.path));
        // The two checks tell the causes apart: the first fails when this program and protego
        // disagree, the second when they agree on something other than the table.
        QVERIFY2(answers.at(i).toBool() == ours, c.name);
        QVERIFY2(ours == c.allowed, c.name);
        ++i;
    }
}

// Builds a main with a QCoreApplication, so the tests run without a display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestContactPages)
#include "tst_contactpages.moc"
