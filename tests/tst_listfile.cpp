/*
 * Checks how lists of addresses and websites are read from text, CSV, tab-separated and .xlsx
 * bytes. Most cases are data rows: bytes and a file name go through listfile::fromBytes(), and the
 * entries, the count of skipped rows or the error text are compared with the row's expectation.
 * Website entries also pass through urllist::entries() before they are compared. Workbooks come
 * either from the program's own export or from a small zip builder, which can also make damaged
 * ones. The last test writes each case to a temporary file and requires urllist::Reader to agree
 * with urllist::read().
 */
#include "lists/listfile.h"
#include "lists/urllist.h"
#include "lists/xlsxreader.h"
#include "export/workbook.h"
#include "export/xlsxfile.h"
#include "support/scriptedtoolkit.h"

#include <QtTest>

using namespace gleanwell;
using listfile::Kind;

namespace {

// Low byte first, as zip records store their numbers: 0x1234 becomes 34 12. The records below rely
// on this exact width, for a field of the wrong size would shift all that follow it.
void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

// The low half goes first, so 0x7F0000FF is stored as FF 00 00 7F.
void put32(QByteArray &b, quint32 v)
{
    put16(b, quint16(v & 0xFFFF));
    put16(b, quint16(v >> 16));
}

// A zip archive of stored (unpacked) parts, as small workbooks by hand.
QByteArray storedZip(const QVector<QPair<QByteArray, QByteArray>> &parts)
{
    QByteArray out;
    // Gathered beside the parts and appended after them, since the central directory follows the
    // last part while each of its entries is made along with its part.
    QByteArray directory;
    for (const auto &[name, data] : parts) {
        // Taken before the part's header is written, because the directory must point at the
        // header's first byte and not at the data. The first part therefore has offset 0.
        const auto offset = quint32(out.size());
        out += "PK\3\4";
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put32(out, 0); // time, date
        put32(out, 0); // CRC: not checked on reading
        // Packed and unpacked size are the same number, as nothing is compressed.
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        // A directory entry has 46 fixed bytes before the name, and its last four, from byte 42
        // on, hold the part's offset. The test of a part outside the file patches those bytes, so
        // the field order here must stay as it is.
        directory += "PK\1\2";
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, 0);
        put32(directory, quint32(data.size()));
        put32(directory, quint32(data.size()));
        put16(directory, quint16(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += name;
    }
    // Must be read before the directory is appended: it is the position at which the directory
    // begins.
    const auto dirOffset = quint32(out.size());
    out += directory;
    // The end record, by which a reader finds the directory. The part count is written twice, for
    // this disk and for the whole archive, and the closing zero is the length of an archive
    // comment.
    out += "PK\5\6";
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(parts.size()));
    put16(out, quint16(parts.size()));
    put32(out, quint32(directory.size()));
    put32(out, dirOffset);
    put16(out, 0);
    return out;
}

// A workbook whose first sheet holds sheetXml, with inline strings.
QByteArray handMadeWorkbook(const QByteArray &sheetXml)
{
    // The sheet is reached through the relationship rId7, whose target is relative to xl/. Its
    // part is called first.xml, so a reader that merely guessed a usual sheet name would not find
    // it. The order matters too: xl/workbook.xml comes first, and the test that damages the first
    // directory entry expects an error naming that part.
    return storedZip({
            {"xl/workbook.xml",
             "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<sheets><sheet name=\"Firm\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
             "worksheet\" Target=\"worksheets/first.xml\"/></Relationships>"},
            {"xl/worksheets/first.xml",
             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + sheetXml
                     + "</sheetData></worksheet>"},
    });
}

// An .xlsx made by the workbook export (shared strings), cells row by row.
QByteArray exportedWorkbook(const QVector<QStringList> &rows)
{
    // Rows may differ in length. Empty strings are handed to addCell() like the others, so leaving
    // out blank cells is not decided here.
    Workbook book;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < rows.at(r).size(); ++c)
            book.addCell(quint32(r), quint16(c), rows.at(r).at(c));
    }
    // Removed with its contents when the function returns. The file is declared later and so is
    // destroyed, and closed, before the folder goes.
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    // A failed save gives an empty array, which the caller has to tell from a workbook.
    if (!XlsxFile::save(book, path).ok)
        return QByteArray();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus _data fills that
// one's table beforehand, so the two names must change together. Since the class with Q_OBJECT is
// defined in a .cpp, its moc output is included at the end.
class TestListFile : public QObject
{
    Q_OBJECT
private slots:
    void addressLists_data();
    void addressLists();
    void websiteLists_data();
    void websiteLists();
    void workbooks();
    void hostileWorkbooks_data();
    void hostileWorkbooks();
    void notices();
    void readerGivesTheEntriesOfRead_data();
    void readerGivesTheEntriesOfRead();
};

void TestListFile::addressLists_data()
{
    // Rows are filled by position: the values streamed into newRow() must follow the order and
    // types of these columns, and the QFETCH names and types in the test must match them.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("table");

    // The blank line stays as an empty entry and is not counted as skipped, and the final line end
    // adds no entry. Without a table, "x" is kept as well, though it has no "@".
    QTest::newRow("plain text, line by line") << QByteArray("a@b.de\r\nC@d.de\n\nx\n") << "list.txt"
                                              << QStringList{"a@b.de", "C@d.de", "", "x"} << 0 << false;
    // As a spreadsheet saves it for Germany: semicolons, cp1252, a header.
    QTest::newRow("semicolons, cp1252 header")
            << QByteArray("Name;Firma;E-Mail\r\nM\xfcller;Gr\xfc"
                          "n GmbH;m\xfcller@gruen.de\r\nKeller;X;\r\nOtt;Y;ott@y.de\r\n")
            << "firm.csv" << QStringList{QString::fromUtf8("m\xc3\xbcller@gruen.de"), "ott@y.de"} << 1 << true;
    // One quoted field holds the separator, one a doubled quote and one a line end. Splitting by
    // lines or by bare commas would shift the mail column or make a third row.
    QTest::newRow("commas with quotes, no .csv name")
            << QByteArray("\"Name\",\"Mail\",\"Note\"\n\"Doe, Jane\",jane@x.org,\"said \"\"hi\"\"\"\n"
                          "\"Roe\",\"roe@x.org\",\"two\nlines\"\n")
            << "export.txt" << QStringList{"jane@x.org", "roe@x.org"} << 0 << true;
    // The first field is UTF-8 and the second Latin-1, so decoding the row as a whole by either
    // would spoil one of them.
    QTest::newRow("tabs, UTF-8 and Latin-1 fields in one row")
            << QByteArray("Adresse\tOrt\nk\xc3\xb6nig@a.de\tK\xf6ln\n") << "list.tsv"
            << QStringList{QString::fromUtf8("k\xc3\xb6nig@a.de")} << 0 << true;
    // No header names it: the column where most cells hold "@".
    QTest::newRow("no header, column by its cells") << QByteArray("Ann;ann@x.de;1\nBob;bob@x.de;2\nCy;;3\n") << "a.csv"
                                                    << QStringList{"ann@x.de", "bob@x.de"} << 1 << true;
    // The header row is not counted as skipped although "Contact" holds no "@". In the case above,
    // by contrast, the first row is data and gives an entry.
    QTest::newRow("unknown header, column by its cells") << QByteArray("Who,Contact\nAnn,ann@x.de\nBob,bob@x.de\n")
                                                         << "a.csv" << QStringList{"ann@x.de", "bob@x.de"} << 0 << true;
    // A postal address beside the e-mail column does not win.
    QTest::newRow("postal address column beside e-mail") << QByteArray("Name;Address;Email\nAnn;Hauptstr. 1;ann@x.de\n")
                                                         << "a.csv" << QStringList{"ann@x.de"} << 0 << true;
    // The blank line is not counted, while "none" is a filled row without an address, hence one
    // skipped row.
    QTest::newRow("one column under its header, any name")
            << QByteArray("E-Mail\r\na@x.de\r\n\r\nnone\r\nb@x.de\r\n") << "list.txt" << QStringList{"a@x.de", "b@x.de"}
            << 1 << true;
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the E of "E-Mail" is one.
    QTest::newRow("byte-order mark before the header") << QByteArray("\xEF\xBB\xBF"
                                                                     "E-Mail;Name\na@x.de;A\n")
                                                       << "a.csv" << QStringList{"a@x.de"} << 0 << true;
}

void TestListFile::addressLists()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QStringList, entries);
    QFETCH(int, skipped);
    QFETCH(bool, table);
    // The name is passed along with the bytes since it can decide how they are read; no file of
    // that name exists.
    const listfile::ListFile list = listfile::fromBytes(bytes, name, Kind::Addresses);
    QVERIFY2(list.ok, qPrintable(list.error));
    QCOMPARE(list.entries, entries);
    // QCOMPARE wants both sides to be of one type, so the int from the table is converted.
    QCOMPARE(list.skippedRows, qsizetype(skipped));
    QCOMPARE(list.table, table);
}

void TestListFile::websiteLists_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<int>("skipped");

    // The semicolon in the second address must not turn the list into a table. The note line is
    // absent from the expected URLs, yet the skipped count stays 0.
    QTest::newRow("plain list stays line by line") << QByteArray("www.a.de\nhttps://b.de/x;y\n# note\n") << "sites.txt"
                                                   << QStringList{"http://www.a.de", "https://b.de/x;y"} << 0;
    QTest::newRow("Firma;Website by its header line, any name")
            << QByteArray("Firma;Website\r\nA GmbH;www.a.de\r\nB AG;\r\nC;https://c.de/\r\n") << "sites.txt"
            << QStringList{"http://www.a.de", "https://c.de/"} << 1;
    QTest::newRow("csv by name, column by its cells")
            << QByteArray("Name,Where\nA,a.example.org\nB,http://b.example.org/k\n") << "sites.csv"
            << QStringList{"http://a.example.org", "http://b.example.org/k"} << 0;
    QTest::newRow("tsv by name, Homepage header") << QByteArray("Name\tHomepage\tMail\nA\twww.a.de\tx@a.de\n")
                                                  << "sites.tsv" << QStringList{"http://www.a.de"} << 0;
    // A list whose first line merely has a comma in its address stays a list.
    QTest::newRow("comma in a plain list's first URL") << QByteArray("http://a.de/?q=1,2\nb.de\n") << "sites.txt"
                                                       << QStringList{"http://a.de/?q=1,2", "http://b.de"} << 0;
}

void TestListFile::websiteLists()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QStringList, urls);
    QFETCH(int, skipped);
    const listfile::ListFile list = listfile::fromBytes(bytes, name, Kind::Websites);
    QVERIFY2(list.ok, qPrintable(list.error));
    QCOMPARE(urllist::entries(list.entries), urls);
    QCOMPARE(list.skippedRows, qsizetype(skipped));
}

void TestListFile::workbooks()
{
    // Shared strings, as the workbook export (and spreadsheets) write them.
    const QByteArray exported = exportedWorkbook(
            {{"Name", "Firma", "E-Mail"}, {"Ann", "A", "ann@x.de"}, {"Bob", "B", ""}, {"Cy", "C", "cy@x.de"}});
    QVERIFY(!exported.isEmpty());
    listfile::ListFile list = listfile::fromBytes(exported, "firm.xlsx", Kind::Addresses);
    QVERIFY2(list.ok, qPrintable(list.error));
    QCOMPARE(list.entries, (QStringList{"ann@x.de", "cy@x.de"}));
    // Bob's row has an empty mail cell. The header is not counted, so of three data rows two give
    // entries and one is skipped.
    QCOMPARE(list.skippedRows, qsizetype(1));
    QCOMPARE(list.notice(Kind::Addresses), QStringLiteral("1 row of firm.xlsx holds no address"));

    const QByteArray sites = exportedWorkbook({{"Firma", "Website"}, {"A", "www.a.de"}, {"B", "https://b.de/"}});
    list = listfile::fromBytes(sites, "sites.xlsx", Kind::Websites);
    QVERIFY2(list.ok, qPrintable(list.error));
    QCOMPARE(urllist::entries(list.entries), (QStringList{"http://www.a.de", "https://b.de/"}));

    // Inline strings, rich text runs, cells by their references, numbers.
    const QByteArray made = handMadeWorkbook(
            "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>Mail</t></is></c></row>"
            "<row r=\"3\"><c r=\"A3\"><v>42</v></c><c r=\"B3\" t=\"inlineStr\"><is><r><t>a@</t></r><r><t>b.de</t></r>"
            "<rPh><t>x</t></rPh></is></c></row>");
    // Read directly, without listfile, to see the grid itself before a column is chosen.
    const xlsxreader::Sheet sheet = xlsxreader::readFirstSheet(made);
    QVERIFY2(sheet.ok, qPrintable(sheet.error));
    // Row 2 is not in the XML, but the reference r="3" places the second row element at index 2,
    // so there are three rows.
    QCOMPARE(sheet.rows.size(), 3);
    // The row starts at B1, and the missing A1 is filled with an empty string to keep the column
    // positions.
    QCOMPARE(sheet.rows.at(0), (QStringList{"", "Mail"}));
    QCOMPARE(sheet.rows.at(1), QStringList{});
    // The two text runs are joined to one address, and the "x" in the phonetic run (rPh) is left
    // out.
    QCOMPARE(sheet.rows.at(2), (QStringList{"42", "a@b.de"}));

    // A cell's text is cut where no cell's ends, a number's as a string's.
    const QByteArray huge(1000000, '7');
    // Neither row nor cells carry a reference, so the cells take columns 0 and 1 in turn.
    const xlsxreader::Sheet big = xlsxreader::readFirstSheet(handMadeWorkbook(
            "<row><c><v>" + huge + "</v></c><c t=\"inlineStr\"><is><t>" + huge + "</t></is></c></row>"));
    QVERIFY2(big.ok, qPrintable(big.error));
    // Of the 1000000 digits 131068 remain. The cell is shortened and the sheet still counts as
    // read.
    QCOMPARE(big.rows.at(0).at(0).size(), 32767 * 4);
    QCOMPARE(big.rows.at(0).at(1).size(), 32767 * 4);
}

void TestListFile::hostileWorkbooks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    // The length is given because the bytes contain zeros, at the first of which a plain literal
    // would end. The break after \x7f keeps the E from being read as part of the escape.
    QTest::newRow("binary junk") << QByteArray("\x7f"
                                               "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0",
                                               18)
                                 << "list.txt"
                                 << "it is neither text, CSV nor an .xlsx workbook";
    QTest::newRow("xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12) << "firm.xls"
                         << "it is an Excel 97-2003 workbook: save it as .xlsx or CSV";
    // Begins like a zip archive but has no end record, so the directory cannot be found.
    QTest::newRow("zip without its end") << QByteArray("PK\3\4 broken") << "firm.xlsx"
                                         << "not a workbook this program can read: it is no zip archive: the end "
                                            "of its table of contents is missing";
    QTest::newRow("zip that is no workbook")
            << storedZip({{"a.txt", "hello"}}) << "firm.xlsx"
            << "not a workbook this program can read: it is no workbook (the part xl/workbook.xml is missing)";
    QByteArray outside = handMadeWorkbook("<row><c t=\"inlineStr\"><is><t>a@b.de</t></is></c></row>");
    // The directory's offset of the first part pointed past the end.
    const qsizetype firstEntry = outside.indexOf("PK\1\2");
    // Bytes 42 to 45 of the entry are the offset, lowest byte first. It was 0 for the first part
    // and becomes 0x7F0000FF, far past the end of these few bytes, while the directory itself
    // stays readable.
    outside[firstEntry + 42] = char(0xFF);
    outside[firstEntry + 45] = char(0x7F);
    QTest::newRow("part outside the file") << outside << "firm.xlsx"
                                           << "not a workbook this program can read: it is no workbook (the part "
                                              "xl/workbook.xml is broken)";
    // The first row is whole and holds a valid address, yet the test demands that no entries come
    // back: a sheet that breaks later on gives nothing rather than a part of its rows.
    QTest::newRow("broken sheet XML")
            << handMadeWorkbook("<row><c t=\"inlineStr\"><is><t>a@b.de</t></is></c></row><row") << "firm.xlsx"
            << "not a workbook this program can read: its first sheet is broken (Expected '>' or '/', but got '<'.)";
    QTest::newRow("CSV with a quote never closed")
            << QByteArray("Name;E-Mail\n\"Smith;bob@firm.de\nJones;dave@firm.de\n") << "firm.csv"
            << "line 2: the quote that begins a field here is never closed";
    // XFD is column 24 * 676 + 6 * 26 + 4 = 16384, the last one allowed. The cell after it has no
    // reference and would be the 16385th; ZZZZ lies far beyond as well.
    QTest::newRow("columns past the sheet")
            << handMadeWorkbook("<row><c r=\"ZZZZ1\" t=\"inlineStr\"><is><t>x</t></is></c>"
                                "<c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>")
            << "firm.xlsx"
            << "not a workbook this program can read: its first sheet has more than 16384 columns";
}

void TestListFile::hostileWorkbooks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const listfile::ListFile list = listfile::fromBytes(bytes, name, Kind::Addresses);
    QVERIFY(!list.ok);
    QCOMPARE(list.error, reason);
    // A caller must not get some of the entries along with an error.
    QVERIFY(list.entries.isEmpty());
}

void TestListFile::notices()
{
    // The blank line is left out of the count, and x, y and z make the three rows. The plural
    // wording is checked here, the singular in workbooks().
    const listfile::ListFile list = listfile::fromBytes("E-Mail\n\nx\ny\nz\na@b.de\n", "firm.csv", Kind::Addresses);
    QVERIFY(list.ok);
    QCOMPARE(list.entries, QStringList{"a@b.de"});
    QCOMPARE(list.notice(Kind::Addresses), QStringLiteral("3 rows of firm.csv hold no address"));
    const listfile::ListFile sites = listfile::fromBytes("Firma;URL\nA;\nB;\n", "s.csv", Kind::Websites);
    QCOMPARE(sites.notice(Kind::Websites), QStringLiteral("2 rows of s.csv hold no website"));
}

// Starts the tests with a QCoreApplication, so no display is needed. It needs the class
// declaration but not the bodies of the methods that follow.
QTEST_GUILESS_MAIN(TestListFile)
void TestListFile::readerGivesTheEntriesOfRead_data()
{
    // There is no column for the entries expected: the test gets them from urllist::read() on the
    // same file, so a new case needs just bytes and a name.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    // Lines as urllist::read() cuts them, read a piece at a time: line ends
    // of every kind, one at the end of a piece, a byte-order mark, a Latin-1
    // line, no end after the last line.
    QByteArray across;
    // The run of x grows from 0 to 36 and starts again, so line lengths vary and the line ends
    // fall at shifting places within the pieces.
    for (int i = 0; across.size() < 200 * 1024; ++i)
        across += "site" + QByteArray::number(i) + ".example.org/" + QByteArray(i % 37, 'x') + "\r\n";
    QTest::newRow("long list, CR LF across pieces") << across << "sites.txt";
    // The carriage return is byte number 65535, 65536 or 65537, counted from 1. With pieces of 64
    // KiB, the pair lies within the first piece, is split between two, or opens the second. A
    // split pair taken for two line ends would show as a difference from read().
    for (const qsizetype at : {qsizetype(64 * 1024 - 1), qsizetype(64 * 1024), qsizetype(64 * 1024 + 1)}) {
        // A carriage return as the last byte of a piece, its line feed the first of the next.
        QByteArray bytes = QByteArray(at - 1, 'a') + "\r\nb.org\rc.org\n\nd.org";
        QTest::addRow("line end at byte %lld", qlonglong(at)) << bytes << "sites.txt";
    }
    QTest::newRow("byte-order mark, Latin-1 and UTF-8 lines")
            << QByteArray("\xEF\xBB\xBFwww.a.de\r\nm\xfcller.de\nk\xc3\xb6ln.de\n  # note\n\t\n  b.de  ")
            << "sites.txt";
    QTest::newRow("a byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << "sites.txt";
    // An empty file must open without failure in both ways of reading.
    QTest::newRow("empty") << QByteArray() << "sites.txt";
    // Lone carriage returns end these lines, and the name has no suffix to go by.
    QTest::newRow("other schemes and hosts with ports")
            << QByteArray("ftp://a/\rmailto:x@y.org\r127.0.0.2:9\rhttps://B.org/\r") << "list";
    // Tables are read whole, as before.
    QTest::newRow("header names the website column")
            << QByteArray("Firma;Website\r\nA GmbH;www.a.de\r\nB AG;\r\nC;https://c.de/\r\n") << "sites.txt";
    QTest::newRow("csv by name") << QByteArray("Name,Where\nA,a.example.org\nB,http://b.example.org/k\n")
                                 << "sites.csv";
}

void TestListFile::readerGivesTheEntriesOfRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing writes out what QFile still buffers, so both readers below see the whole content.
    file.close();

    ScriptedToolkit toolkit;
    QStringList expected;
    QString expectedNotice;
    // The result of read() is the reference, both for the entries and for the notice.
    QVERIFY(urllist::read(path, toolkit, expected, &expectedNotice));
    urllist::Reader reader;
    QString notice;
    QVERIFY(reader.open(path, toolkit, &notice));
    QCOMPARE(notice, expectedNotice);
    // The second pass shows that rewind() brings back the same entries and leaves nothing over
    // from the first.
    for (int pass = 0; pass < 2; ++pass) {
        QStringList entries;
        // The loop ends on an empty optional, not on an empty string, so a blank entry would be
        // collected and compared.
        while (const std::optional<QString> entry = reader.next())
            entries << *entry;
        // Checked after the loop, so that a pass ended by an error does not count as a complete
        // one.
        QCOMPARE(reader.error(), QString());
        QCOMPARE(entries, expected);
        QVERIFY(reader.rewind()); // and once more from the start
    }
    // One toolkit served both readers, so neither may have reported anything.
    QCOMPARE(toolkit.messages, QStringList());

    // A file that cannot be read says so as read() does.
    ScriptedToolkit told;
    // The same Reader is opened again after use, now on the temporary folder itself. A fresh
    // toolkit makes sure that the message found comes from this call.
    QVERIFY(!reader.open(dir.path(), told));
    QCOMPARE(told.messages,
             QStringList{QStringLiteral("Could not open %1 (it is a folder, not a file)").arg(dir.path())});
}

#include "tst_listfile.moc"
