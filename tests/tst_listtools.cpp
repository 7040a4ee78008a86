/*
 * Runs the ListTools commands on a RunState and checks what they leave in its two lists: the
 * result rows, which also show failed pages, and the address rows. A ScriptedToolkit stands in for
 * the windows: a test queues the dialog answers before it calls a command, then reads back the
 * messages, titles and cursor the command produced. Most list tests compare whole rows, so a lost
 * page or status shows up as well as a lost address. Duplicate removal and the summary text are
 * also tested directly, without any state.
 */
#include "run/runstate.h"
#include "listtools/listtools.h"
#include "network/maildomainchecker.h"
#include "listtools/addresstidy.h"
#include "listtools/removedups.h"
#include "support/scriptedtoolkit.h"

#include "support/testfiles.h"

#include <QtTest>

#include "support/collidingaddresses.h"

#include <algorithm>

using namespace gleanwell;

namespace {

// Reduces a list to its address texts in row order. Page and status are dropped, so a test that
// cares about those has to compare the rows themselves.
QStringList addresses(const ResultListModel &list)
{
    QStringList out;
    for (const ResultRow &r : list.rows())
        out << r.address;
    return out;
}

// Leaves the state as a harvest would: the result list gets the found rows and then one failed
// page, the address list gets the found rows alone. Two addresses thus give three result rows and
// two address rows.
void fill(RunState &state, const QStringList &found)
{
    QVector<ResultRow> rows;
    for (const QString &a : found)
        rows << ResultRow::full(a, "http://src/", "Succeeded");
    state.resultRows().appendRows(rows);
    // Goes into the result list only, so a later comparison of both lists also shows whether the
    // command dropped the failed page.
    state.resultRows().appendRows({ResultRow::full("No Email Address Found", "http://none/", "Failed")});
    state.addressRows().appendRows(rows);
}

} // namespace

// Qt Test calls the private slots in the order declared here; a slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestListTools : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void tidyAddresses_data();
    void tidyAddresses();
    void tidiedMessage_data();
    void tidiedMessage();
    void removeDups_data();
    void removeDups();
    void removeDuplicatesRebuildsBothLists();
    void craftedCollisionsStayCheap();
    void external_data();
    void external();
    void externalKeepsHarvestedPages();
    void externalRefusesBinary();
    void externalUnreadableChangesNothing();
    void verifyEmail();
    void verifyTwice();
    void verifyExisting();
    void verifyExistingCancelledOrUnreadable();
    void savedListStaysSavedWhenACommandChangesNothing();
    void verifyWithMailServers();

private:
    // Writes the content to a new file in the test's directory and returns its path, or a null
    // string if writing failed.
    QString file(const QByteArray &content);
    std::unique_ptr<QTemporaryDir> m_dir;
    // The ListTools objects in the tests work on this state and toolkit, so they are locals that
    // end before init() replaces both.
    std::unique_ptr<RunState> m_state;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
};

// Qt Test calls this before each test function and before each data row, so no rows, queued
// answers or messages carry over. Replacing m_dir also deletes the previous directory with its
// files.
void TestListTools::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = std::make_unique<RunState>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
}

QString TestListTools::file(const QByteArray &content)
{
    // Being static, the counter runs on over all tests, so two files written within one test get
    // different names.
    static int n = 0;
    const QString path = m_dir->filePath(QString("f%1.txt").arg(++n));
    return writeFile(path, content) ? path : QString();
}

void TestListTools::tidyAddresses_data()
{
    using Rows = QVector<ResultRow>;
    // The first two columns are the lists before the command, the two tidied ones the lists after
    // it.
    QTest::addColumn<Rows>("shown");
    QTest::addColumn<Rows>("addresses"); // the shown rows themselves, shared, when empty and "shared" is set
    QTest::addColumn<bool>("shared");
    QTest::addColumn<Rows>("tidiedShown");
    QTest::addColumn<Rows>("tidiedAddresses");
    QTest::addColumn<QString>("message");

    const ResultRow failed = ResultRow::full("No Email Address Found", "http://none/", "Failed");
    // Builds a row as a successful page gives it, so the tables below differ only in address and
    // page.
    auto found = [](const char *word, const char *url) { return ResultRow::full(word, url, "Succeeded"); };
    // As a harvest leaves them: the address list is the result list without its failed pages.
    const Rows harvested = {found("&#60;a@x.org&#62;", "http://p/"), failed, found("regex@1.4.3", "http://p/"),
                            found("b@x.org,c@y.org", "http://q/"),   failed, found("$@", "http://q/")};
    // Derived from the result list rather than written out, so the two cannot drift apart when a
    // row is added above.
    Rows harvestedAddresses;
    for (const ResultRow &r : harvested)
        if (!r.isFailedPage())
            harvestedAddresses << r;
    // Four entries are not failed pages. The first loses its escaped brackets, the second and the
    // last hold no address and go, and the comma pair becomes two rows with the same page: 3 kept,
    // 2 removed. The failed pages are not counted.
    QTest::newRow("after a harvest: failed pages stay in place")
            << harvested << harvestedAddresses << false
            << Rows{found("a@x.org", "http://p/"), failed, found("b@x.org", "http://q/"), found("c@y.org", "http://q/"),
                    failed}
            << Rows{found("a@x.org", "http://p/"), found("b@x.org", "http://q/"), found("c@y.org", "http://q/")}
            << "Tidy Addresses kept 3 addresses and removed 2 entries.";

    // After "Verify Email": the shown rows are judged, the address list holds the valid ones.
    const Rows judged = {ResultRow::full("a@x.com,", "", "Valid"), ResultRow::full("<b@y.org>", "", "InValid"),
                         ResultRow::full("c@x.com", "", "Valid")};
    // The row judged invalid leaves the result list, yet the message says 0 removed: the count is
    // taken over the address list, which had two entries and keeps two.
    QTest::newRow("after verify: rows not in the address list go")
            << judged << Rows{judged.at(0), judged.at(2)} << false
            << Rows{ResultRow::full("a@x.com", "", "Valid"), ResultRow::full("c@x.com", "", "Valid")}
            << Rows{ResultRow::full("a@x.com", "", "Valid"), ResultRow::full("c@x.com", "", "Valid")}
            << "Tidy Addresses kept 2 addresses and removed 0 entries.";

    // After "Remove Duplicates": one list behind both.
    QTest::newRow("one list behind both")
            << Rows{ResultRow::addressOnly("(a@x.org)"), ResultRow::addressOnly(""), ResultRow::addressOnly("x@y.z")}
            << Rows{} << true << Rows{ResultRow::addressOnly("a@x.org")} << Rows{ResultRow::addressOnly("a@x.org")}
            << "Tidy Addresses kept 1 address and removed 2 entries.";

    // One entry holding two addresses becomes two rows, both with its page. The removed number
    // counts entries that gave no address, so it is 0 here and not a difference of list sizes.
    QTest::newRow("address rows the result list lacks come last")
            << Rows{failed} << Rows{found("a@x.org;b@x.org", "http://p/")} << false
            << Rows{failed, found("a@x.org", "http://p/"), found("b@x.org", "http://p/")}
            << Rows{found("a@x.org", "http://p/"), found("b@x.org", "http://p/")}
            << "Tidy Addresses kept 2 addresses and removed 0 entries.";
    // Failed pages count neither as kept nor as removed, and they stay although no address is
    // left.
    QTest::newRow("only failed pages") << Rows{failed, failed} << Rows{} << false << Rows{failed, failed} << Rows{}
                                       << "Tidy Addresses kept 0 addresses and removed 0 entries.";
    // Empty lists still get the status line, with the plural for zero.
    QTest::newRow("empty") << Rows{} << Rows{} << true << Rows{} << Rows{}
                           << "Tidy Addresses kept 0 addresses and removed 0 entries.";
}

void TestListTools::tidyAddresses()
{
    QFETCH(QVector<ResultRow>, shown);
    QFETCH(QVector<ResultRow>, addresses);
    QFETCH(bool, shared);
    QFETCH(QVector<ResultRow>, tidiedShown);
    QFETCH(QVector<ResultRow>, tidiedAddresses);
    QFETCH(QString, message);
    m_state->resultRows().setRows(shown);
    // With shared set, both lists are given the very same rows, and the addresses column is left
    // empty.
    m_state->addressRows().setRows(shared ? shown : addresses);
    ListTools tools(*m_state, *m_toolkit);
    tools.tidyAddresses();
    QCOMPARE(m_state->resultRows().rows(), tidiedShown);
    QCOMPARE(m_state->addressRows().rows(), tidiedAddresses);
    QCOMPARE(m_toolkit->messages, QStringList{}); // said on the status line, without a box
    QCOMPARE(m_state->statusText(), message);
    // The wait cursor came on once, and the next check shows that it was taken back.
    QCOMPARE(m_toolkit->waitCursorCount, 1);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);

    // Tidy lists stay as they are.
    tools.tidyAddresses();
    // Tidying its own result must change nothing, so a split or trimmed address has to pass the
    // rule a second time unaltered.
    QCOMPARE(m_state->resultRows().rows(), tidiedShown);
    QCOMPARE(m_state->addressRows().rows(), tidiedAddresses);
    // Only the end is compared, because the kept number differs from row to row.
    QVERIFY(m_state->statusText().endsWith(" and removed 0 entries."));
}

void TestListTools::tidiedMessage_data()
{
    // A value streamed into a row must have exactly the column's type, so the numbers below are
    // written as qsizetype(1); a bare 1 would be an int and stop the test.
    QTest::addColumn<qsizetype>("kept");
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<QString>("message");
    // The one case in which both nouns are singular.
    QTest::newRow("one each") << qsizetype(1) << qsizetype(1) << "Tidy Addresses kept 1 address and removed 1 entry.";
    // Digits are grouped from four places on: 345 stays as it is, 1693 gets a comma.
    QTest::newRow("thousands") << qsizetype(345) << qsizetype(1693)
                               << "Tidy Addresses kept 345 addresses and removed 1,693 entries.";
    // Seven digits need two commas.
    QTest::newRow("millions") << qsizetype(2500000) << qsizetype(0)
                              << "Tidy Addresses kept 2,500,000 addresses and removed 0 entries.";
}

void TestListTools::tidiedMessage()
{
    QFETCH(qsizetype, kept);
    QFETCH(qsizetype, removed);
    QFETCH(QString, message);
    // A static function, so the wording is tested without a state or toolkit.
    QCOMPARE(ListTools::tidiedMessage(kept, removed), message);
}

void TestListTools::removeDups_data()
{
    QTest::addColumn<QStringList>("in");
    QTest::addColumn<QStringList>("out");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    // The third entry equals the first apart from case and goes; the spelling that came first is
    // the one kept.
    QTest::newRow("letter case, first survives")
            << QStringList{"A@x.org", "b@x.org", "a@X.ORG"} << QStringList{"A@x.org", "b@x.org"};
    // Entries are not trimmed before they are compared.
    QTest::newRow("trailing space differs") << QStringList{"a@x", "a@x "} << QStringList{"a@x", "a@x "};
    // An empty entry is never a duplicate of another. The three empty ones stay, only the capital
    // A goes as a copy of the small one, and five entries become four.
    QTest::newRow("empty entries all stay") << QStringList{"", "a", "", "A", ""} << QStringList{"", "a", "", ""};
    // Removal must not reorder: the survivors keep the order of their first appearance.
    QTest::newRow("first copy stays first") << QStringList{"a", "b", "c", "a", "b"} << QStringList{"a", "b", "c"};
    // The two entries begin with the capital and the small form of one accented letter, so
    // ignoring case has to reach beyond ASCII.
    QTest::newRow("non-ASCII case") << QStringList{QString::fromUtf8("\xc3\x89mile@x"),
                                                   QString::fromUtf8("\xc3\xa9mile@x")}
                                    << QStringList{QString::fromUtf8("\xc3\x89mile@x")};
    // These two differ only in character 301, so a comparison that stopped at a shorter prefix
    // would merge them.
    const QString longA = QString(300, 'a') + "1";
    const QString longB = QString(300, 'a') + "2";
    QTest::newRow("long entries compared whole") << QStringList{longA, longB} << QStringList{longA, longB};
}

void TestListTools::removeDups()
{
    QFETCH(QStringList, in);
    QFETCH(QStringList, out);
    // The list is changed in place, so the copy is needed to look up the old positions afterwards.
    const QStringList before = in;
    QVector<qsizetype> kept;
    // The second argument takes statistics and may be null; the third receives the old index of
    // each survivor. For a, b, c, a, b that is 0, 1, 2.
    removeDuplicatesIgnoringCase(in, nullptr, &kept);
    QCOMPARE(in, out);
    // Where each survivor stood: the first of its group, in order.
    QCOMPARE(kept.size(), out.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // The survivor's text must be the one that stood at the reported index, not another
        // spelling from its group.
        QCOMPARE(before.at(kept.at(i)), out.at(i));
        // Strictly rising indexes mean that the order was kept and no entry was reported twice.
        QVERIFY(i == 0 || kept.at(i) > kept.at(i - 1));
        // Looks for the first entry that equals the survivor with case ignored; its index must be
        // the reported one. Empty entries are exempt, since each of them stays while the search
        // would find only the first.
        QVERIFY(out.at(i).isEmpty()
                || before.indexOf(QRegularExpression("^" + QRegularExpression::escape(out.at(i)) + "\\z",
                                                     QRegularExpression::CaseInsensitiveOption))
                        == kept.at(i));
    }
    removeDuplicatesIgnoringCase(in); // twice changes nothing
    QCOMPARE(in, out);
}

void TestListTools::craftedCollisionsStayCheap()
{
    // Addresses that all share one value of a fixed hash; a page of 5 MB can
    // carry 200,000 of them. Each must be told apart from the others by its
    // hash, not by comparing its text with every entry before it.
    const QStringList crafted = colliding::addresses(20000);
    // Checks the test data first: the entries must be 20,000 different texts, or removing some of
    // them would be right.
    QCOMPARE(crafted.size(), 20000);
    QCOMPARE(QSet<QString>(crafted.cbegin(), crafted.cend()).size(), 20000);
    // Confirms that the entries really collide under the unseeded hash; without that the limit
    // below would prove nothing.
    const std::uint64_t shared = colliding::unseededHash(crafted.first());
    QVERIFY(std::all_of(crafted.cbegin(), crafted.cend(),
                        [shared](const QString &a) { return colliding::unseededHash(a) == shared; }));

    QStringList list = crafted + crafted.mid(0, 100); // and 100 true duplicates
    // Counting comparisons instead of measuring time gives the same outcome on a slow machine as
    // on a fast one.
    DuplicateRemovalStats stats;
    removeDuplicatesIgnoringCase(list, &stats);
    QCOMPARE(list, crafted);
    // The 100 real duplicates need their text compared, so the limit leaves room for them.
    // Comparing each entry with all before it would take about 200 million comparisons for 20,000
    // entries.
    QVERIFY2(stats.textComparisons <= 1000, qPrintable(QString::number(stats.textComparisons)));
}

void TestListTools::removeDuplicatesRebuildsBothLists()
{
    // The third row repeats the first in other letter case but comes from another page, so the
    // test can tell whose page survives.
    const QVector<ResultRow> found = {ResultRow::full("a@x.org", "http://p/", "Succeeded"),
                                      ResultRow::full("b@x.org", "http://q/", "Succeeded"),
                                      ResultRow::full("A@X.org", "http://r/", "Succeeded")};
    // The failed page stands between the found rows, so dropping it must not disturb the order of
    // the rest.
    m_state->resultRows().setRows({found.at(0), ResultRow::failedPage("http://none/"), found.at(1), found.at(2)});
    m_state->addressRows().setRows(found);
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicates();
    // Each address's first row stays, page and status with it; the failed-page row goes.
    const QVector<ResultRow> expected = {found.at(0), found.at(1)};
    QCOMPARE(m_state->resultRows().rows(), expected);
    QCOMPARE(m_state->addressRows().rows(), expected);
    QCOMPARE(m_state->addressTexts(), (QStringList{"a@x.org", "b@x.org"}));
    QVERIFY(m_toolkit->messages.isEmpty());
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    QCOMPARE(m_toolkit->waitCursorCount, 1);
}

void TestListTools::external_data()
{
    // The harvested column goes through fill(), so the result list starts with a failed page as
    // well.
    QTest::addColumn<QStringList>("harvested");
    QTest::addColumn<QByteArray>("content"); // "<cancel>" for a cancelled dialog
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<int>("fileRows"); // the first rows of the result, from the file
    // The second harvested address matches the first line of the file apart from case, so the
    // file's spelling stays. The other one follows the two lines, which makes three rows, two of
    // them from the file.
    QTest::newRow("file first, its case wins")
            << QStringList{"new@x.org", "Old@X.org"} << QByteArray("old@x.org\r\nkeep@y.org\r\n")
            << QStringList{"old@x.org", "keep@y.org", "new@x.org"} << 2;
    // The line break at the end adds no further entry: the content is five lines, of which only
    // the repeated address goes.
    QTest::newRow("repeated line once, empty lines stay")
            << QStringList{} << QByteArray("a@x\n\nb@x\na@x\n\n") << QStringList{"a@x", "", "b@x", ""} << 4;
    // The leading space makes the line a different entry from the harvested address, so both stay.
    QTest::newRow("spaces are part of the line")
            << QStringList{"a@x"} << QByteArray(" a@x\n") << QStringList{" a@x", "a@x"} << 1;
    // A file without lines still leads to the harvest losing its own duplicates.
    QTest::newRow("empty file") << QStringList{"a@x", "A@x"} << QByteArray() << QStringList{"a@x"} << 0;
    // Cancelling has the same outcome as an empty file: the harvest is still freed of duplicates.
    QTest::newRow("cancelled dialog") << QStringList{"a@x", "A@x"} << QByteArray("<cancel>") << QStringList{"a@x"} << 0;
    // A lone carriage return ends a line too, and the last line needs no line end.
    QTest::newRow("three lines, no harvest")
            << QStringList{} << QByteArray("1\r2\r3") << QStringList{"1", "2", "3"} << 3;
    // The file's entry takes the first place and removes the harvested one that matches it; the
    // other two keep their order behind it.
    QTest::newRow("harvested rows after the lines")
            << QStringList{"a@x", "b@x", "c@x"} << QByteArray("B@X\n") << QStringList{"B@X", "a@x", "c@x"} << 1;
    // Only the third column is taken, without its heading. The row with an empty address cell
    // gives no entry, unlike an empty line in a plain list.
    QTest::newRow("a spreadsheet's CSV, its address column")
            << QStringList{"a@x", "b@x"} << QByteArray("Name;Firma;E-Mail\r\nAnn;F;B@X\r\nBo;G;\r\nCy;H;c@y\r\n")
            << QStringList{"B@X", "c@y", "a@x"} << 2;
}

void TestListTools::external()
{
    QFETCH(QStringList, harvested);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, result);
    QFETCH(int, fileRows);
    fill(*m_state, harvested);
    // With no answer queued, the toolkit behaves as if the dialog had been cancelled.
    if (content != "<cancel>")
        m_toolkit->openAnswers << file(content);
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicatesExternal();
    // One entry in the list means that the dialog was opened exactly once, for the cancelled case
    // too.
    QCOMPARE(m_toolkit->openFilters,
             QStringList{"Address lists (*.txt *.csv *.tsv *.xlsx) | *.txt;*.csv;*.tsv;*.xlsx"});
    QCOMPARE(addresses(m_state->resultRows()), result);
    // Both lists must now be equal, so the failed page that fill() added is gone from the result
    // list.
    QCOMPARE(m_state->addressRows().rows(), m_state->resultRows().rows());
    // A harvested survivor keeps its page and status, so does a line of the
    // file that was harvested too; any other line of the file has neither.
    const auto harvestedHas = [&harvested](const QString &a) { return harvested.contains(a, Qt::CaseInsensitive); };
    // In the first table row, index 0 comes from the file but was harvested as well and has a
    // page, index 1 comes from the file alone and has none, and index 2 is a harvested survivor
    // with its page.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const ResultRow &r = m_state->resultRows().rows().at(i);
        if (i < fileRows && !harvestedHas(result.at(i)))
            QCOMPARE(r, ResultRow::addressOnly(result.at(i)));
        else
            QCOMPARE(r, ResultRow::full(result.at(i), "http://src/", "Succeeded"));
    }
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
}

void TestListTools::externalKeepsHarvestedPages()
{
    // The same address was found on two pages, so the test shows which page a matching line of the
    // file takes over.
    const QVector<ResultRow> harvested = {ResultRow::full("a@x.de", "http://one/", "Succeeded"),
                                          ResultRow::full("A@X.DE", "http://two/", "Succeeded"),
                                          ResultRow::full("b@x.de", "http://three/", "Succeeded")};
    m_state->resultRows().appendRows(harvested);
    m_state->addressRows().appendRows(harvested);
    const QString path = m_dir->filePath("firm.csv");
    // The middle row has a name but an empty address cell; it is the one that the status line
    // reports.
    QVERIFY(writeFile(path, "Name;Mail\nX;A@x.de\nY;\nZ;c@x.de\n"));
    m_toolkit->openAnswers << path;
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicatesExternal();
    // The list's place and text, the first harvested row's page and status.
    QCOMPARE(
            m_state->resultRows().rows(),
            (QVector<ResultRow>{ResultRow::full("A@x.de", "http://one/", "Succeeded"), ResultRow::addressOnly("c@x.de"),
                                ResultRow::full("b@x.de", "http://three/", "Succeeded")}));
    // Only the last sentence of the status line is checked here; whatever precedes it is left
    // open.
    QVERIFY2(m_state->statusText().endsWith(" 1 row of firm.csv holds no address."), qPrintable(m_state->statusText()));
}

void TestListTools::externalRefusesBinary()
{
    // Two equal addresses, so that a command which went on to remove duplicates would be noticed.
    fill(*m_state, {"a@x", "a@x"});
    const QVector<ResultRow> before = m_state->resultRows().rows();
    const QString path = m_dir->filePath("firm.xls");
    // The length is given because the content holds zero bytes; without it the array would end at
    // the first of them.
    QVERIFY(writeFile(path, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12)));
    m_toolkit->openAnswers << path;
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicatesExternal();
    QCOMPARE(m_toolkit->messages,
             QStringList{"Could not open " + path + " (it is an Excel 97-2003 workbook: save it as .xlsx or CSV)"});
    // The duplicates are still there: a refused file stops the command, whereas a cancelled dialog
    // lets it carry on with the harvest.
    QCOMPARE(m_state->resultRows().rows(), before);
}

void TestListTools::externalUnreadableChangesNothing()
{
    fill(*m_state, {"a@x", "a@x"});
    const QVector<ResultRow> before = m_state->resultRows().rows();
    // No such file was written into the directory, so opening it has to fail.
    m_toolkit->openAnswers << m_dir->filePath("missing.txt");
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicatesExternal();
    QCOMPARE(m_toolkit->messages.size(), 1);
    // The reason in the brackets can differ between platforms, so the comparison stops at the
    // opening bracket.
    QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open " + m_dir->filePath("missing.txt") + " ("));
    QCOMPARE(m_state->resultRows().rows(), before);
    // The repeated address is still in the list twice, so nothing was removed after the failure.
    QCOMPARE(m_state->addressRows().count(), 2);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
}

void TestListTools::verifyEmail()
{
    // A mix of plain valid addresses, a word that is no address, one at a domain reserved for
    // examples, and one with spaces around it.
    fill(*m_state, {"a@x.com", "bad", "peter@huene.dev", "you@example.org", " c@y.org "});
    ListTools tools(*m_state, *m_toolkit);
    // No table of mail domains is passed, so the verdicts rest on the written form alone.
    tools.verifyEmail();
    // Every row keeps its page; the verdict is its status. The failed-page row goes.
    auto judged
            = [](const char *address, const char *status) { return ResultRow::full(address, "http://src/", status); };
    // The result list keeps all five rows in order, the invalid ones included, so the user sees
    // what was rejected.
    QCOMPARE(m_state->resultRows().rows(),
             (QVector<ResultRow>{judged("a@x.com", "Valid"), judged("bad", "InValid"),
                                 judged("peter@huene.dev", "Valid"), judged("you@example.org", "InValid"),
                                 judged(" c@y.org ", "Valid")}));
    // The address list keeps the valid rows only. The spaces around the last one are ignored in
    // judging but stay in its text.
    QCOMPARE(m_state->addressRows().rows(),
             (QVector<ResultRow>{judged("a@x.com", "Valid"), judged("peter@huene.dev", "Valid"),
                                 judged(" c@y.org ", "Valid")}));
    QCOMPARE(m_toolkit->messages, QStringList{"Here is the list of all valid email address."});
}

void TestListTools::verifyTwice()
{
    fill(*m_state, {"a@x.com", "bad"});
    ListTools tools(*m_state, *m_toolkit);
    tools.verifyEmail();
    const QVector<ResultRow> kept = m_state->addressRows().rows();
    // The second run starts from the address list, which holds only the valid row by now.
    tools.verifyEmail();
    QCOMPARE(m_state->addressRows().rows(), kept);
    // The invalid row is gone from the result list as well, because the second run no longer had
    // it to judge.
    QCOMPARE(m_state->resultRows().rows(), kept);
    // An empty list still gets the closing message.
    RunState empty;
    // Shares the toolkit with the first object, so its message is the third after the two from
    // above.
    ListTools emptyTools(empty, *m_toolkit);
    emptyTools.verifyEmail();
    QCOMPARE(m_toolkit->messages.size(), 3);
    QCOMPARE(empty.resultRows().count(), 0);
}

void TestListTools::verifyExisting()
{
    // The list there was never saved: asked first; No keeps it.
    fill(*m_state, {"old@x.com"});
    ListTools tools(*m_state, *m_toolkit);
    // The answers are used in the order queued: the first call gets No, the second Yes.
    m_toolkit->questionAnswers << Toolkit::Answer::No << Toolkit::Answer::Yes;
    tools.verifyExisting();
    QCOMPARE(m_toolkit->messages, QStringList{kDiscardQuestion});
    // The question comes before the file dialog, so No means that no dialog was opened.
    QVERIFY(m_toolkit->openTitles.isEmpty());
    QCOMPARE(m_state->addressRows().count(), 1);
    // Cleared so that the last comparison sees only what the second call said.
    m_toolkit->messages.clear();

    // Five lines: the empty one is skipped, while the one with three spaces is kept and judged
    // invalid. That leaves the four rows counted in the status line.
    m_toolkit->openAnswers << file("a@x.com\r\n\r\n   \r\nnope\r\nb@y.org");
    tools.verifyExisting();
    QCOMPARE(m_toolkit->openTitles, QStringList{"Open Address List to Verify"});
    // A line of the file has no page; the verdict is its status.
    auto judged = [](const char *address, const char *status) {
        // A row without a page but with a status has to be put together here, as addressOnly()
        // sets neither.
        ResultRow row = ResultRow::addressOnly(address);
        row.status = status;
        row.hasStatus = true;
        return row;
    };
    QCOMPARE(m_state->resultRows().rows(),
             (QVector<ResultRow>{judged("a@x.com", "Valid"), judged("   ", "InValid"), judged("nope", "InValid"),
                                 judged("b@y.org", "Valid")}));
    QCOMPARE(m_state->addressRows().rows(),
             (QVector<ResultRow>{judged("a@x.com", "Valid"), judged("b@y.org", "Valid")}));
    QCOMPARE(m_toolkit->messages, (QStringList{kDiscardQuestion, "Here is the list of all valid email address."}));
    QCOMPARE(m_state->statusText(), QString("Verify Email found 2 of 4 addresses valid."));
}

void TestListTools::verifyExistingCancelledOrUnreadable()
{
    fill(*m_state, {"old@x.com"});
    // Marked as saved, so neither call below asks about discarding the list and the message count
    // stays at one.
    m_state->setResultsSaved();
    const QVector<ResultRow> before1 = m_state->resultRows().rows();
    // The empty answer is a cancelled dialog; the second is a directory, which cannot be read as a
    // list.
    m_toolkit->openAnswers << QString() << m_dir->path();
    ListTools tools(*m_state, *m_toolkit);
    tools.verifyExisting();
    tools.verifyExisting();
    // One message for two calls: cancelling says nothing, only the failed reading does.
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open "));
    QCOMPARE(m_state->resultRows().rows(), before1);
    QCOMPARE(m_state->addressRows().count(), 1);
}

void TestListTools::verifyWithMailServers()
{
    // What the window does with the check on: the file's lines become the
    // address list, their domains are asked, then the rows are judged.
    m_toolkit->openAnswers << file("a@mx.org\nb@gone.org\nc@MX.org\nd@slow.org\nbad@\ne@192.0.2.1\nf@Gone.Org\n");
    ListTools tools(*m_state, *m_toolkit);
    // The state is still empty at this point, so the file is loaded without a question about
    // unsaved results.
    QVERIFY(tools.loadExistingSource());
    QVERIFY(m_toolkit->messages.isEmpty());
    MailDomainTable mail = tools.mailDomains();
    // Seven lines give three domains: two repeat an earlier one in other letter case, and neither
    // the line without a domain nor the one with an IP address adds any.
    QCOMPARE(mail.domains(), QStringList({"mx.org", "gone.org", "slow.org"}));
    // The verdicts are entered by hand in place of a lookup, so the test needs no network.
    mail.record({"mx.org", MailVerdict::ReceivesMail, {}});
    mail.record({"gone.org", MailVerdict::DoesNotExist, {}});
    mail.record({"slow.org", MailVerdict::Unchecked, "no answer in 5 s"});
    // Combines both checks: an address must be well written, and its domain must not be known to
    // take no mail.
    tools.verifyEmail(&mail);
    QStringList statuses;
    for (const ResultRow &row : m_state->resultRows().rows())
        statuses << row.status;
    // Only the domain that does not exist turns well-written addresses invalid, on lines two and
    // seven. The domain without an answer and the IP address leave theirs valid.
    QCOMPARE(statuses, QStringList({"Valid", "InValid", "Valid", "Valid", "InValid", "Valid", "InValid"}));
    QCOMPARE(addresses(m_state->addressRows()), QStringList({"a@mx.org", "c@MX.org", "d@slow.org", "e@192.0.2.1"}));
    // The reasons a tooltip and the status line show.
    QCOMPARE(mail.resultFor(u"f@Gone.Org")->reason(), QStringLiteral("domain does not exist"));
    // An unchecked domain has a reason to show although its address counts as valid.
    QCOMPARE(mail.resultFor(u"d@slow.org")->reason(), QStringLiteral("unchecked (no answer in 5 s)"));
    QVERIFY(mail.resultFor(u"a@mx.org")->reason().isEmpty());
    QCOMPARE(m_toolkit->messages, QStringList{"Here is the list of all valid email address."});
}

// Creates main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestListTools)
void TestListTools::savedListStaysSavedWhenACommandChangesNothing()
{
    // Commands that leave the address list as it was lose nothing saved:
    // the next run does not ask about it.
    fill(*m_state, {"a@x.com", "b@y.org"});
    // Set after fill(), so the flag describes the list just put in.
    m_state->setResultsSaved();
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicates();
    // The command did drop the failed page from the result list, but the address list is
    // unchanged, and that list decides whether anything is unsaved.
    QVERIFY(m_state->resultsSaved());
    tools.tidyAddresses();
    QVERIFY(m_state->resultsSaved());
    // With the results saved, the answer is yes without a question, as the empty message list
    // confirms.
    QVERIFY(mayDiscardResults(*m_state, *m_toolkit));
    QVERIFY(m_toolkit->messages.isEmpty());

    // A command that changes it makes it unsaved again.
    m_state->addressRows().appendRows({ResultRow::full("A@x.com", "http://src/", "Succeeded")});
    // Marked as saved once more after the row was added, so only the command below can clear the
    // flag.
    m_state->setResultsSaved();
    tools.removeDuplicates();
    QCOMPARE(m_state->addressRows().count(), 2);
    // The added row was a copy in other letter case; removing it brought three rows down to two,
    // which counts as a change.
    QVERIFY(!m_state->resultsSaved());
}

#include "tst_listtools.moc"
