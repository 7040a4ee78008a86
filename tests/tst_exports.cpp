/*
 * Runs the text, CSV and workbook exports end to end and examines the files they leave. A typical
 * test fills the run state with rows, queues the path the save dialog is to answer with, calls an
 * export, then checks the recorded messages and reads the file back. Workbooks are read by a
 * Python script, so the writers are judged by independent readers. State, toolkit and folder are
 * replaced before every test, and the answer has to be queued before the export is called.
 */
#include "run/runstate.h"
#include "export/exports.h"
#include "export/xlswriter.h"
#include "support/outputtargets.h"
#include "support/scriptedtoolkit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "support/testfiles.h"

#include <QtTest>

using namespace gleanwell;

namespace {

// Reads a workbook back with python3-xlrd or python3-openpyxl.
QJsonObject readWorkbook(const QString &path)
{
    // The script gets the path as its argument and prints JSON. When it fails, its error output is
    // logged and an empty object returned, so the caller's comparisons fail next to the reason.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QFINDTESTDATA("xlsread.py"), path});
    // Also false when python3 could not be started. Two minutes leave room for the workbooks of
    // tens of thousands of rows.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Builds a cell as the script reports it, with row and column counted from zero. The type is part
// of the comparison, so a text stored as a number or formula fails even if it looks the same.
QJsonArray cell(int row, int column, const QString &value)
{
    return QJsonArray{row, column, QStringLiteral("text"), value};
}

} // namespace

// The slots are the tests, apart from initTestCase(), cleanupTestCase() and init(), which QtTest
// calls around them. The fixture is held in pointers so that init() can replace it whole.
class TestExports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void textFile();
    void textFileReplacesLongerFile();
    void emptyListOrCancelledDialog();
    void namesGetTheChosenExtension_data();
    void namesGetTheChosenExtension();
    void csvAsTheCommandLineWritesIt();
    void failuresAreReported_data();
    void failuresAreReported();
    void xlsContent();
    void xlsxContent();
    void workbookColumnsFitTheirTexts_data();
    void workbookColumnsFitTheirTexts();
    void xlsLargeList();
    void xlsRefusesTooManyRows();
    void workbooksKeepEveryCharacter_data();
    void workbooksKeepEveryCharacter();
    void xlsPairsAcrossRecordBoundaries();
    void longTextsCutBetweenCharacters_data();
    void longTextsCutBetweenCharacters();
    void outputTargets_data();
    void outputTargets();

private:
    void fill(const QVector<ResultRow> &rows);
    std::unique_ptr<QTemporaryDir> m_dir;
    // The rows to export and the flag that tells whether results were saved.
    std::unique_ptr<RunState> m_state;
    // Plays the user: it answers save dialogs from queued values and records messages, dialog
    // titles, filters and cursor changes.
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    // The mask found at the start, put back by cleanupTestCase() because it belongs to the whole
    // process.
    mode_t m_umask = 0;
};

// umask() sets the new mask and returns the old one in one call. Files created with 0666 then get
// 0666 & ~027 = 0640.
void TestExports::initTestCase()
{
    // New files must get the mode this leaves (0640), not a fixed one.
    m_umask = ::umask(027);
}

void TestExports::cleanupTestCase()
{
    ::umask(m_umask);
}

// Runs before each test and each data row. Assigning a new QTemporaryDir destroys the previous
// one, which removes its folder, so files and queued answers never carry over.
void TestExports::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = std::make_unique<RunState>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
}

// Gives both lists the same rows. Tests that later call setRows() on addressRows() alone still
// change what is exported, so the CSV and workbook exports read that list.
void TestExports::fill(const QVector<ResultRow> &rows)
{
    m_state->addressRows().appendRows(rows);
    m_state->resultRows().appendRows(rows);
}

// A repeated address is written twice, lines end in CR LF including the last, and the text is
// UTF-8 without a byte order mark.
void TestExports::textFile()
{
    fill({ResultRow::full("a@x.org", "http://x/", "Succeeded"), ResultRow::full("a@x.org", "http://x/", "Succeeded"),
          ResultRow::addressOnly(QString::fromUtf8("caf\xc3\xa9@x.org"))});
    const QString path = m_dir->filePath("out.txt");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveTextFile();
    QCOMPARE(m_toolkit->saveFilters, QStringList{"Text files (*.txt) | *.txt"});
    QCOMPARE(readAll(path), QByteArray("a@x.org\r\na@x.org\r\ncaf\xc3\xa9@x.org\r\n"));
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    // Saving must leave the list as it was.
    QCOMPARE(m_state->addressRows().count(), 3);
}

// The new text is 9 bytes long. Were the old file written over without being cut, 9,991 bytes of
// "z" would follow it.
void TestExports::textFileReplacesLongerFile()
{
    const QString path = m_dir->filePath("out.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, 'z'));
    old.close();
    fill({ResultRow::addressOnly("a@x.org")});
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveTextFile();
    QCOMPARE(readAll(path), QByteArray("a@x.org\r\n"));
}

// Covers two ways to save nothing. With no rows there is a message and no dialog; with rows but no
// queued answer the dialog counts as cancelled, and nothing is said or written.
void TestExports::emptyListOrCancelledDialog()
{
    Exports exports(*m_state, *m_toolkit);
    exports.saveTextFile();
    exports.saveExcel();
    QCOMPARE(m_toolkit->messages,
             (QStringList{"There is no email address available to save.",
                          "There is no email address available to save."}));
    // No filter was recorded, so no dialog was opened for the empty list.
    QVERIFY(m_toolkit->saveFilters.isEmpty());

    fill({ResultRow::addressOnly("a@x.org")});
    // Drops the two messages of the first half, so that the emptiness check below speaks for the
    // cancelled dialogs alone.
    m_toolkit->messages.clear();
    exports.saveTextFile();
    exports.saveExcel();
    exports.saveCsv();
    QCOMPARE(m_toolkit->saveFilters,
             (QStringList{"Text files (*.txt) | *.txt",
                          "Excel workbook (*.xlsx) | *.xlsx\nExcel 97-2003 workbook (*.xls) | *.xls",
                          "CSV files (*.csv) | *.csv"}));
    QCOMPARE(m_toolkit->saveTitles,
             (QStringList{"Save Addresses as Text File", "Save Addresses as Workbook", "Save Addresses as CSV"}));
    QVERIFY(m_toolkit->messages.isEmpty());
    // A cancelled save must not mark the results as saved.
    QVERIFY(!m_state->resultsSaved());
    QVERIFY(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A row gives the command, the name typed, the index of the chosen filter, the name expected on
// disk and the first bytes of the file. Those bytes show which format was written, whatever the
// name says.
void TestExports::namesGetTheChosenExtension_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QByteArray>("starts");
    // An .xlsx file is a ZIP archive, and an .xls file an OLE compound file; these are their
    // opening bytes.
    const QByteArray zip("PK\x03\x04");
    const QByteArray ole("\xD0\xCF\x11\xE0");
    QTest::newRow("workbook, first filter") << "excel"
                                            << "found" << 0 << "found.xlsx" << zip;
    QTest::newRow("workbook, 97-2003 filter") << "excel"
                                              << "found" << 1 << "found.xls" << ole;
    // A typed .xlsx or .xls outweighs the filter: here filter 1 stands for .xls, yet the file is a
    // ZIP archive with the name unchanged.
    QTest::newRow("workbook named .xlsx") << "excel"
                                          << "found.xlsx" << 1 << "found.xlsx" << zip;
    QTest::newRow("workbook named .xls") << "excel"
                                         << "found.xls" << 0 << "found.xls" << ole;
    // A name of its own is kept; the workbook is still the kind chosen.
    QTest::newRow("workbook with a dotted name") << "excel"
                                                 << "found.2024" << 0 << "found.2024" << zip;
    // ".2024" counts as an extension, so none is added; as it names no workbook format, the filter
    // decides.
    QTest::newRow("workbook with a dotted name, 97-2003 filter") << "excel"
                                                                 << "found.2024" << 1 << "found.2024" << ole;
    QTest::newRow("text") << "text"
                          << "found" << 0 << "found.txt" << QByteArray("a@x.org\r\n");
    QTest::newRow("text with a name of its own") << "text"
                                                 << "found.list" << 0 << "found.list" << QByteArray("a@x.org\r\n");
    QTest::newRow("csv") << "csv"
                         << "found" << 0 << "found.csv" << QByteArray("address,url,status\n");
}

void TestExports::namesGetTheChosenExtension()
{
    QFETCH(QString, command);
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, saved);
    QFETCH(QByteArray, starts);
    fill({ResultRow::full("a@x.org", "http://x/", "Succeeded")});
    // Starts out false, so the true at the end of the test must come from the export.
    QVERIFY(!m_state->resultsSaved());
    m_toolkit->saveAnswers << m_dir->filePath(typed);
    m_toolkit->saveFilterChoices << filter;
    Exports exports(*m_state, *m_toolkit);
    if (command == "excel")
        exports.saveExcel();
    else if (command == "text")
        exports.saveTextFile();
    else
        exports.saveCsv();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + m_dir->filePath(saved)});
    // The folder lists exactly this file, so nothing was also written under the name as typed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{saved});
    QVERIFY(readAll(m_dir->filePath(saved)).startsWith(starts));
    QVERIFY(m_state->resultsSaved());
}

// Fields holding a comma or a quote are quoted and inner quotes doubled, so b="2" becomes b=""2"".
// Unlike the text export, lines end in a bare LF.
void TestExports::csvAsTheCommandLineWritesIt()
{
    // Every column, quoted where it must be, a row that has no page left empty.
    fill({ResultRow::full("a@x.org", "http://x/?a=1,b=\"2\"", "Succeeded"), ResultRow::addressOnly("b@y.org"),
          ResultRow::full(QString::fromUtf8("caf\xc3\xa9@x.org"), "http://x/", "Valid")});
    const QString path = m_dir->filePath("rows.csv");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveCsv();
    QCOMPARE(readAll(path),
             QByteArray("address,url,status\n"
                        "a@x.org,\"http://x/?a=1,b=\"\"2\"\"\",Succeeded\n"
                        "b@y.org,,\n"
                        "caf\xc3\xa9@x.org,http://x/,Valid\n"));
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});

    // A list longer than one piece of rows is written whole, the header once.
    QVector<ResultRow> many;
    for (int i = 0; i < 20000; ++i)
        many << ResultRow::full(QString("u%1@x.org").arg(i), "http://x/", "Succeeded");
    // Replaces the three rows above; the second save then goes to the same path and has to replace
    // the file as well.
    m_state->addressRows().setRows(many);
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveCsv();
    // The header and 20,000 rows each end in a line feed, so splitting gives 20,001 lines and an
    // empty last piece. Row i is at index i + 1.
    const QList<QByteArray> lines = readAll(path).split('\n');
    QCOMPARE(lines.size(), 20002); // the header, the rows, and nothing after the last line end
    QCOMPARE(lines.at(1), QByteArray("u0@x.org,http://x/,Succeeded"));
    QCOMPARE(lines.at(20000), QByteArray("u19999@x.org,http://x/,Succeeded"));
    // A header repeated with each piece of rows would be counted here.
    QCOMPARE(lines.count("address,url,status"), 1);
}

// Two obstacles for each of three file names, which makes six rows.
void TestExports::failuresAreReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    for (const char *name : {"out.txt", "out.xls", "out.xlsx"}) {
        QTest::newRow(qPrintable(QString("no such folder %1").arg(name))) << "folder" << name;
        QTest::newRow(qPrintable(QString("a folder in the way %1").arg(name))) << "dir" << name;
    }
}

// Either the parent folder is missing or a folder already has the file's name. In both cases there
// must be exactly one message, with the path and then a reason in brackets.
void TestExports::failuresAreReported()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    fill({ResultRow::full("a@x.org", "http://x/", "Succeeded")});
    QString path;
    if (kind == "folder") {
        path = m_dir->filePath("missing/" + name);
    } else {
        path = m_dir->filePath(name);
        // mkpath() creates the folder and "keep" inside it. Being non-empty, the folder cannot
        // simply be removed or replaced by a rename.
        QVERIFY(QDir().mkpath(path + "/keep"));
    }
    m_toolkit->saveAnswers << path;
    Exports exports(*m_state, *m_toolkit);
    if (name.endsWith(".txt"))
        exports.saveTextFile();
    else
        exports.saveExcel();
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY2(m_toolkit->messages.at(0).startsWith("Could not save " + path + " ("),
             qPrintable(m_toolkit->messages.at(0)));
    // The cursor has to be restored when saving fails, not just when it succeeds.
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    if (kind == "dir")
        QVERIFY(QFileInfo::exists(path + "/keep"));
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// The texts look like a formula, a number and a date, and all must come back as text. Headings are
// in row 0, row 1 stays blank and the data begins in row 2.
void TestExports::xlsContent()
{
    fill({ResultRow::full("=1+1", "007", "Succeeded"), ResultRow::full("1/2", "", "Valid"),
          ResultRow::addressOnly(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac@x.org"))});
    const QString path = m_dir->filePath("book.xls");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    QCOMPARE(m_toolkit->waitCursorCount, 1);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);

    const QJsonObject book = readWorkbook(path);
    QCOMPARE(book.value("sheets").toInt(), 1);
    const QJsonArray cells = book.value("cells").toArray();
    // The empty URL of the second entry yields no cell, so row 3 has columns 0 and 2; the
    // address-only entry has column 0 alone.
    QCOMPARE(cells,
             (QJsonArray{cell(0, 0, "Email Address (s)"), cell(0, 1, "Source URL (s)"), cell(0, 2, "Status"),
                         cell(2, 0, "=1+1"), cell(2, 1, "007"), cell(2, 2, "Succeeded"), cell(3, 0, "1/2"),
                         cell(3, 2, "Valid"), cell(4, 0, QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac@x.org"))}));
    const QJsonObject fonts = book.value("fonts").toObject();
    for (const char *ref : {"A1", "B1", "C1"}) {
        const QJsonObject f = fonts.value(ref).toObject();
        QCOMPARE(f.value("name").toString(), QString("Arial"));
        QCOMPARE(f.value("bold").toBool(), true);
        // Heights are in twentieths of a point: 240 is 12 points for headings, 200 is 10 points
        // for ordinary cells.
        QCOMPARE(f.value("height").toInt(), 240);
        QCOMPARE(f.value("colour").toArray(), (QJsonArray{0, 0, 255}));
    }
    QCOMPARE(fonts.value("A3").toObject().value("bold").toBool(), false);
    QCOMPARE(fonts.value("A3").toObject().value("height").toInt(), 200);
    // Widths are in 1/256 of a character: 45 × 256 = 11520, 55 × 256 = 14080 and 15 × 256 = 3840.
    QCOMPARE(book.value("widths").toObject(), (QJsonObject{{"0", 11520}, {"1", 14080}, {"2", 3840}}));
    // The heading stays in view; the filter takes the heading and every row
    // under it, the empty second row included.
    QCOMPARE(book.value("frozen").toString(), QString("A2"));
    // Three entries below the heading and the blank row end in row 5.
    QCOMPARE(book.value("autofilter").toString(), QString("A1:C5"));
}

// Expects the same layout as the .xls test; with two entries the filter ends in row 4.
void TestExports::xlsxContent()
{
    fill({ResultRow::full("=1+1", "007", "Succeeded"), ResultRow::addressOnly("b@x.org")});
    const QString path = m_dir->filePath("book.xlsx");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    const QJsonObject book = readWorkbook(path);
    QCOMPARE(book.value("cells").toArray(),
             (QJsonArray{cell(0, 0, "Email Address (s)"), cell(0, 1, "Source URL (s)"), cell(0, 2, "Status"),
                         cell(2, 0, "=1+1"), cell(2, 1, "007"), cell(2, 2, "Succeeded"), cell(3, 0, "b@x.org")}));
    for (const char *ref : {"A1", "C1"}) {
        const QJsonObject heading = book.value("fonts").toObject().value(ref).toObject();
        QCOMPARE(heading.value("name").toString(), QString("Arial"));
        QCOMPARE(heading.value("bold").toBool(), true);
        QCOMPARE(heading.value("height").toInt(), 240);
        // The colour is reported as hex text here, which may have an alpha part in front, so its
        // end is compared.
        QVERIFY(heading.value("colour").toString().endsWith("0000FF"));
    }
    const QJsonObject widths = book.value("widths").toObject();
    // Widths are keyed by letter and given in characters in this format. The tolerance allows for
    // the padding that .xlsx files add to stored widths.
    QVERIFY(qAbs(widths.value("A").toDouble() - 45) < 1);
    QVERIFY(qAbs(widths.value("B").toDouble() - 55) < 1);
    QVERIFY(qAbs(widths.value("C").toDouble() - 15) < 1);
    // The heading stays in view; the filter takes the heading and every row
    // under it, the empty second row included.
    QCOMPARE(book.value("frozen").toString(), QString("A2"));
    QCOMPARE(book.value("autofilter").toString(), QString("A1:C4"));
}

void TestExports::workbookColumnsFitTheirTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xls") << "wide.xls";
    QTest::newRow("xlsx") << "wide.xlsx";
}

void TestExports::workbookColumnsFitTheirTexts()
{
    QFETCH(QString, name);
    // An address of 70 characters, a page of 300: the first column grows to
    // its text, the second only up to the cap.
    const QString address = QString(60, u'a') + "@example.org";
    // 13 + 287 characters make 300, far over the cap of 100.
    const QString page = "http://x.org/" + QString(287, u'p');
    fill({ResultRow::full(address, page, "Succeeded"), ResultRow::full("b@x.org", "http://y/", "Succeeded")});
    const QString path = m_dir->filePath(name);
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    const QJsonObject book = readWorkbook(path);
    const QJsonObject widths = book.value("widths").toObject();
    const bool xls = name.endsWith(".xls");
    // Brings both formats to characters: .xls widths are keyed by column number in 1/256 of a
    // character, .xlsx widths by letter and already in characters.
    const auto width = [&](int column) {
        return xls ? widths.value(QString::number(column)).toDouble() / 256
                   : widths.value(QString(QChar(u'A' + column))).toDouble();
    };
    // The address has 60 + 12 = 72 characters, and the column is two wider. The status column
    // keeps its 15 because its texts are shorter.
    QVERIFY2(qAbs(width(0) - 74) < 1, qPrintable(QString::number(width(0))));
    QVERIFY2(qAbs(width(1) - 100) < 1, qPrintable(QString::number(width(1))));
    QVERIFY2(qAbs(width(2) - 15) < 1, qPrintable(QString::number(width(2))));
    QCOMPARE(book.value("frozen").toString(), QString("A2"));
    if (!xls)
        QCOMPARE(book.value("autofilter").toString(), QString("A1:C4"));
}

void TestExports::xlsLargeList()
{
    // Long, distinct texts, some outside Latin-1: the string table runs over
    // many CONTINUE records, and the file needs more allocation-table sectors
    // than its header can list.
    QVector<ResultRow> rows;
    const int count = 40000;
    for (int i = 0; i < count; ++i) {
        // Every third address gets Greek letters, so texts that fit in Latin-1 and texts that do
        // not are mixed throughout the string table.
        const QString tail = i % 3 == 0 ? QString::fromUtf8("\xce\xb1\xce\xb2") : QString("ab");
        rows << ResultRow::full(QString("user%1.%2@example-with-a-long-domain-name.org").arg(i).arg(tail),
                                QString("http://pages.example.org/a/rather/long/path/to/page/%1.html").arg(i),
                                "Succeeded");
    }
    fill(rows);
    const QString path = m_dir->filePath("big.xls");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    // An allocation sector of 512 bytes holds 128 entries of four bytes, and each entry stands for
    // one sector: 109 × 128 × 512 = 7,143,424 bytes.
    QVERIFY(QFileInfo(path).size() > 512 * 128 * 109); // past the header's 109 FAT sectors
    const QJsonObject book = readWorkbook(path);
    const QJsonArray cells = book.value("cells").toArray();
    QCOMPARE(cells.size(), 3 + 3 * count);
    // Compares a sample of 41 rows. The step is not a multiple of three, so rows with and without
    // Greek letters are both met.
    for (int i = 0; i < count; i += 997) {
        // Three heading cells come first, then three for each row, so row i starts at 3 + 3 * i.
        // at() gives a QJsonValue, and QCOMPARE wants the same type on both sides.
        QCOMPARE(cells.at(3 + 3 * i), QJsonValue(cell(i + 2, 0, rows.at(i).address)));
        QCOMPARE(cells.at(4 + 3 * i), QJsonValue(cell(i + 2, 1, rows.at(i).url)));
        QCOMPARE(cells.at(5 + 3 * i), QJsonValue(cell(i + 2, 2, "Succeeded")));
    }
    // The last row lies outside the sample and would show a list cut short at its end.
    QCOMPARE(cells.last(), QJsonValue(cell(count + 1, 2, "Succeeded")));
}

// A sheet has 65,536 rows, two of them taken by the heading and the blank row. 65,535 entries need
// 65,537, and the message names .xlsx as the format to use.
void TestExports::xlsRefusesTooManyRows()
{
    QVector<ResultRow> rows(65535, ResultRow::addressOnly("a@x.org"));
    fill(rows);
    const QString path = m_dir->filePath("big.xls");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY(m_toolkit->messages.at(0).contains(".xlsx"));
    QVERIFY(!QFile::exists(path));
    // The refusal comes before any work starts, so the wait cursor is never shown.
    QCOMPARE(m_toolkit->waitCursorCount, 0);

    // One row fewer fits exactly: rows 1 to 65,536.
    m_state->addressRows().setRows(QVector<ResultRow>(65534, ResultRow::addressOnly("a@x.org")));
    m_toolkit->saveAnswers << path;
    m_toolkit->messages.clear();
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    // 65,534 entries and the two rows above them fill the sheet to its last row.
    QCOMPARE(readWorkbook(path).value("nrows").toInt(), 65536);
}

void TestExports::workbooksKeepEveryCharacter_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xls") << "book.xls";
    QTest::newRow("xlsx") << "book.xlsx";
}

// Sends control characters, noncharacters, leading apostrophes and texts that look like escapes
// through both formats. The .xlsx format writes what XML cannot hold as _xHHHH_, so a text that
// really reads "_x0041_" needs its own underscore escaped, or it would come back as "A".
void TestExports::workbooksKeepEveryCharacter()
{
    QFETCH(QString, name);
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QString controls = QStringLiteral("c0:");
    // Adds all 32 control characters, NUL included; a QString carries its length, so NUL does not
    // end it.
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    controls += QStringLiteral("@x.org");
    const QStringList texts = {
            controls,
            QString(QChar(0)) + QStringLiteral("lead"),
            QStringLiteral("tail") + QChar(0),
            QStringLiteral("cr\r lf\n crlf\r\n tab\t"),
            QStringLiteral("'quoted@x.org"),
            QStringLiteral("''"),
            QStringLiteral("nc") + QChar(0xFFFE) + QChar(0xFFFF) + QStringLiteral("@x.org") + QChar(0xFFFF),
            QStringLiteral("_x0041_"),
            QStringLiteral("_x005F_"),
            QStringLiteral("__x0041_x_x00e9_"),
            QStringLiteral("_x0041") + QChar(1),
            QStringLiteral("_x0041") + QChar(0xFFFF),
            QStringLiteral("_X0041_ _x00G1_ _x004_ _x"),
            emoji + QStringLiteral("@x.org") + emoji,
            QString(QChar(0xFFFD)),
    };
    QVector<ResultRow> rows;
    for (const QString &text : texts)
        rows << ResultRow::full(text, QStringLiteral("http://x/") + text, "Succeeded");
    // Half a surrogate pair is no character: it arrives as U+FFFD.
    const QString high(QChar(0xD83D)), low(QChar(0xDE00));
    // The lone halves stand at the start, at the end and in reversed order. low + high is two
    // broken halves, not a pair, and gives two replacement characters.
    rows << ResultRow::full(high + "a", "b" + low, "Succeeded") << ResultRow::full(low + high, "c" + high, "Succeeded");
    fill(rows);
    const QString path = m_dir->filePath(name);
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});

    const QJsonArray cells = readWorkbook(path).value("cells").toArray();
    QCOMPARE(cells.size(), 3 + 3 * rows.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QCOMPARE(cells.at(3 + 3 * i), QJsonValue(cell(int(i) + 2, 0, texts.at(i))));
        QCOMPARE(cells.at(4 + 3 * i), QJsonValue(cell(int(i) + 2, 1, "http://x/" + texts.at(i))));
    }
    const QString replacement(QChar(0xFFFD));
    const int row = int(texts.size()) + 2;
    // The two extra rows are the last six cells: address, URL and status of the first, then of the
    // second. Offsets 4 and 1 from the end are the status cells.
    QCOMPARE(cells.at(cells.size() - 6), QJsonValue(cell(row, 0, replacement + "a")));
    QCOMPARE(cells.at(cells.size() - 5), QJsonValue(cell(row, 1, "b" + replacement)));
    QCOMPARE(cells.at(cells.size() - 3), QJsonValue(cell(row + 1, 0, replacement + replacement)));
    QCOMPARE(cells.at(cells.size() - 2), QJsonValue(cell(row + 1, 1, "c" + replacement)));
}

void TestExports::xlsPairsAcrossRecordBoundaries()
{
    // Runs of characters outside the basic plane, of varied lengths after
    // varied offsets: the string table's record boundaries fall at every
    // place in them, and a pair is never parted.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QString other = QString::fromUtf8("\xf0\x9d\x84\x9e");
    QVector<ResultRow> rows;
    const int count = 3001;
    for (int i = 0; i < count; ++i) {
        // Zero to six letters, then one to thirteen pairs; the URL adds zero to four pairs and a
        // last one. As 7, 13 and 5 share no factor, the combination repeats only after 455 rows.
        rows << ResultRow::full(QString(i % 7, u'a') + emoji.repeated(1 + i % 13) + QString("@x%1.org").arg(i),
                                QString("http://x/%1/").arg(i) + other.repeated(i % 5) + emoji, "Succeeded");
    }
    fill(rows);
    const QString path = m_dir->filePath("pairs.xls");
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + path});
    const QJsonArray cells = readWorkbook(path).value("cells").toArray();
    QCOMPARE(cells.size(), 3 + 3 * count);
    // Every row is compared rather than a sample, since a parted pair could turn up in any one of
    // them.
    for (int i = 0; i < count; ++i) {
        QCOMPARE(cells.at(3 + 3 * i), QJsonValue(cell(i + 2, 0, rows.at(i).address)));
        QCOMPARE(cells.at(4 + 3 * i), QJsonValue(cell(i + 2, 1, rows.at(i).url)));
    }
}

// A cell holds 32,767 UTF-16 units. The rows give the text, the format and the part that must
// survive, with a surrogate pair lying across the limit and one ending exactly on it.
void TestExports::longTextsCutBetweenCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QString over(40000, u'a');
    // The pair would take units 32,767 and 32,768. Half of it may not stay, so the cut falls one
    // unit early, at 32,766.
    const QString pairAtLimit = QString(32766, u'b') + emoji + "tail";
    // 32,765 letters and a pair make exactly 32,767 units, so nothing is cut.
    const QString pairFits = QString(32765, u'c') + emoji;
    for (const char *name : {"book.xls", "book.xlsx"}) {
        QTest::addRow("%s over the limit", name) << name << over << over.left(32767);
        QTest::addRow("%s pair across the limit", name) << name << pairAtLimit << pairAtLimit.left(32766);
        QTest::addRow("%s pair just fits", name) << name << pairFits << pairFits;
    }
    // libxlsxwriter holds a cell to 32,767 characters of the text it is
    // given, escapes included (seven for a NUL): the text is cut before them.
    const QString nuls = QString(32000, u'e') + QString(200, QChar(0));
    // The .xls format needs no escapes for NUL, so all 32,200 units fit.
    QTest::addRow("book.xls escapes") << "book.xls" << nuls << nuls;
    // After 32,000 letters 767 places are left, enough for 767 / 7 = 109 whole escapes: 32,109
    // characters stay.
    QTest::addRow("book.xlsx escapes") << "book.xlsx" << nuls << nuls.left(32000 + 767 / 7);
}

void TestExports::longTextsCutBetweenCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, kept);
    // The long text is used as address and URL, which is why the message counts two cut entries.
    // The short second row shows that the cells after a cut text are still in place.
    fill({ResultRow::full(text, text, "Succeeded"), ResultRow::full("b@x.org", "http://x/", "Succeeded")});
    const QString path = m_dir->filePath(name);
    m_toolkit->saveAnswers << path;
    Exports(*m_state, *m_toolkit).saveExcel();
    const QString saved = "Saved as " + path;
    QCOMPARE(m_toolkit->messages,
             QStringList{kept == text ? saved : saved + "\n2 entries were cut to fit in a workbook cell."});
    const QJsonArray cells = readWorkbook(path).value("cells").toArray();
    QCOMPARE(cells.size(), 9);
    QCOMPARE(cells.at(3), QJsonValue(cell(2, 0, kept)));
    QCOMPARE(cells.at(4), QJsonValue(cell(2, 1, kept)));
    QCOMPARE(cells.at(5), QJsonValue(cell(2, 2, "Succeeded")));
    QCOMPARE(cells.at(6), QJsonValue(cell(3, 0, "b@x.org")));
}

// Crosses the output kinds that the support code offers with the three file formats.
void TestExports::outputTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    for (const QString &kind : OutputTarget::kinds()) {
        for (const char *name : {"out.txt", "out.xls", "out.xlsx"})
            QTest::addRow("%s %s", qPrintable(kind), name) << kind << QString(name);
    }
}

void TestExports::outputTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    OutputTarget target;
    // make() returns a text when the kind cannot be set up on this system, and the row is then
    // skipped with that text as the reason.
    const QString problem = target.make(kind, m_dir->path(), name);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    fill({ResultRow::full("a@x.org", "http://x/", "Succeeded"), ResultRow::addressOnly("b@x.org")});
    m_toolkit->saveAnswers << target.path;
    Exports exports(*m_state, *m_toolkit);
    if (name.endsWith(".txt"))
        exports.saveTextFile();
    else
        exports.saveExcel();

    // A refused target must give one message with the path and the expected reason inside the
    // closing brackets; otherwise saving has to report success.
    if (target.outcome == OutputTarget::Outcome::Refused) {
        QCOMPARE(m_toolkit->messages.size(), 1);
        const QString message = m_toolkit->messages.at(0);
        QVERIFY2(message.startsWith("Could not save " + target.path + " (") && message.contains(target.reason)
                         && message.endsWith(")"),
                 qPrintable(message));
    } else {
        QCOMPARE(m_toolkit->messages, QStringList{"Saved as " + target.path});
    }
    if (target.hasData()) {
        const QByteArray bytes = target.arrived();
        if (name.endsWith(".txt")) {
            QCOMPARE(bytes, QByteArray("a@x.org\r\nb@x.org\r\n"));
        } else {
            // The bytes are put into an ordinary file first, because the reader script takes a
            // path. The name is kept so that the copy has its proper extension.
            QTemporaryDir elsewhere;
            const QString copy = elsewhere.filePath(name);
            QVERIFY(writeFile(copy, bytes));
            const QJsonArray cells = readWorkbook(copy).value("cells").toArray();
            // Three headings, three cells for the full row and one for the address-only row.
            QCOMPARE(cells.size(), 7);
            QCOMPARE(cells.at(3), QJsonValue(cell(2, 0, "a@x.org")));
            QCOMPARE(cells.at(5), QJsonValue(cell(2, 2, "Succeeded")));
            QCOMPARE(cells.at(6), QJsonValue(cell(3, 0, "b@x.org")));
        }
    }
    // Runs for refused targets as well as for written ones, after the received bytes have been
    // read.
    target.verifyAfter();
}

// Dialogs and cursors go through the scripted toolkit, so the tests run on a QCoreApplication
// without a display.
QTEST_GUILESS_MAIN(TestExports)
#include "tst_exports.moc"
