#include "engine/runstate.h"
#include "listtools/listtools.h"
#include "listtools/addresstidy.h"
#include "listtools/removedups.h"
#include "support/scriptedtoolkit.h"

#include "support/testfiles.h"

#include <QtTest>

#include "support/collidingaddresses.h"

#include <algorithm>

using namespace gleanwell;

namespace {

QStringList addresses(const ResultListModel &list)
{
    QStringList out;
    for (const ResultRow &r : list.rows())
        out << r.address;
    return out;
}

void fill(RunState &state, const QStringList &found)
{
    QVector<ResultRow> rows;
    for (const QString &a : found)
        rows << ResultRow::full(a, "http://src/", "Succeeded");
    state.resultRows().appendRows(rows);
    state.resultRows().appendRows({ResultRow::full("No Email Address Found", "http://none/", "Failed")});
    state.addressRows().appendRows(rows);
}

} // namespace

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
    void externalUnreadableChangesNothing();
    void verifyEmail();
    void verifyTwice();
    void verifyExisting();
    void verifyExistingCancelledOrUnreadable();

private:
    QString file(const QByteArray &content);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RunState> m_state;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
};

void TestListTools::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = std::make_unique<RunState>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
}

QString TestListTools::file(const QByteArray &content)
{
    static int n = 0;
    const QString path = m_dir->filePath(QString("f%1.txt").arg(++n));
    return writeFile(path, content) ? path : QString();
}

void TestListTools::tidyAddresses_data()
{
    using Rows = QVector<ResultRow>;
    QTest::addColumn<Rows>("shown");
    QTest::addColumn<Rows>("addresses"); // the shown rows themselves, shared, when empty and "shared" is set
    QTest::addColumn<bool>("shared");
    QTest::addColumn<Rows>("tidiedShown");
    QTest::addColumn<Rows>("tidiedAddresses");
    QTest::addColumn<QString>("message");

    const ResultRow failed = ResultRow::full("No Email Address Found", "http://none/", "Failed");
    auto found = [](const char *word, const char *url) { return ResultRow::full(word, url, "Succeeded"); };
    // As a harvest leaves them: the address list is the result list without its failed pages.
    const Rows harvested = {found("&#60;a@x.org&#62;", "http://p/"), failed, found("regex@1.4.3", "http://p/"),
                            found("b@x.org,c@y.org", "http://q/"),   failed, found("$@", "http://q/")};
    Rows harvestedAddresses;
    for (const ResultRow &r : harvested)
        if (!r.isFailedPage())
            harvestedAddresses << r;
    QTest::newRow("after a harvest: failed pages stay in place")
            << harvested << harvestedAddresses << false
            << Rows{found("a@x.org", "http://p/"), failed, found("b@x.org", "http://q/"), found("c@y.org", "http://q/"),
                    failed}
            << Rows{found("a@x.org", "http://p/"), found("b@x.org", "http://q/"), found("c@y.org", "http://q/")}
            << "Tidy Addresses kept 3 addresses and removed 2 entries.";

    // After "Verify Email": the shown rows are judged, the address list holds the valid ones.
    const Rows judged = {ResultRow::full("a@x.com,", "", "Valid"), ResultRow::full("<b@y.org>", "", "InValid"),
                         ResultRow::full("c@x.com", "", "Valid")};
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

    QTest::newRow("address rows the result list lacks come last")
            << Rows{failed} << Rows{found("a@x.org;b@x.org", "http://p/")} << false
            << Rows{failed, found("a@x.org", "http://p/"), found("b@x.org", "http://p/")}
            << Rows{found("a@x.org", "http://p/"), found("b@x.org", "http://p/")}
            << "Tidy Addresses kept 2 addresses and removed 0 entries.";
    QTest::newRow("only failed pages") << Rows{failed, failed} << Rows{} << false << Rows{failed, failed} << Rows{}
                                       << "Tidy Addresses kept 0 addresses and removed 0 entries.";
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
    m_state->addressRows().setRows(shared ? shown : addresses);
    ListTools tools(*m_state, *m_toolkit);
    tools.tidyAddresses();
    QCOMPARE(m_state->resultRows().rows(), tidiedShown);
    QCOMPARE(m_state->addressRows().rows(), tidiedAddresses);
    QCOMPARE(m_toolkit->messages, QStringList{message});
    QCOMPARE(m_toolkit->waitCursorCount, 1);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);

    // Tidy lists stay as they are.
    tools.tidyAddresses();
    QCOMPARE(m_state->resultRows().rows(), tidiedShown);
    QCOMPARE(m_state->addressRows().rows(), tidiedAddresses);
    QVERIFY(m_toolkit->messages.at(1).endsWith(" and removed 0 entries."));
}

void TestListTools::tidiedMessage_data()
{
    QTest::addColumn<qsizetype>("kept");
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<QString>("message");
    QTest::newRow("one each") << qsizetype(1) << qsizetype(1) << "Tidy Addresses kept 1 address and removed 1 entry.";
    QTest::newRow("thousands") << qsizetype(345) << qsizetype(1693)
                               << "Tidy Addresses kept 345 addresses and removed 1,693 entries.";
    QTest::newRow("millions") << qsizetype(2500000) << qsizetype(0)
                              << "Tidy Addresses kept 2,500,000 addresses and removed 0 entries.";
}

void TestListTools::tidiedMessage()
{
    QFETCH(qsizetype, kept);
    QFETCH(qsizetype, removed);
    QFETCH(QString, message);
    QCOMPARE(ListTools::tidiedMessage(kept, removed), message);
}

void TestListTools::removeDups_data()
{
    QTest::addColumn<QStringList>("in");
    QTest::addColumn<QStringList>("out");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    QTest::newRow("letter case, first survives")
            << QStringList{"A@x.org", "b@x.org", "a@X.ORG"} << QStringList{"A@x.org", "b@x.org"};
    QTest::newRow("trailing space differs") << QStringList{"a@x", "a@x "} << QStringList{"a@x", "a@x "};
    QTest::newRow("empty entries all stay") << QStringList{"", "a", "", "A", ""} << QStringList{"", "a", "", ""};
    QTest::newRow("first copy stays first") << QStringList{"a", "b", "c", "a", "b"} << QStringList{"a", "b", "c"};
    QTest::newRow("non-ASCII case") << QStringList{QString::fromUtf8("\xc3\x89mile@x"),
                                                   QString::fromUtf8("\xc3\xa9mile@x")}
                                    << QStringList{QString::fromUtf8("\xc3\x89mile@x")};
    const QString longA = QString(300, 'a') + "1";
    const QString longB = QString(300, 'a') + "2";
    QTest::newRow("long entries compared whole") << QStringList{longA, longB} << QStringList{longA, longB};
}

void TestListTools::removeDups()
{
    QFETCH(QStringList, in);
    QFETCH(QStringList, out);
    removeDuplicatesIgnoringCase(in);
    QCOMPARE(in, out);
    removeDuplicatesIgnoringCase(in); // twice changes nothing
    QCOMPARE(in, out);
}

void TestListTools::craftedCollisionsStayCheap()
{
    // Addresses that all share one value of a fixed hash; a page of 5 MB can
    // carry 200,000 of them. Each must be told apart from the others by its
    // hash, not by comparing its text with every entry before it.
    const QStringList crafted = colliding::addresses(20000);
    QCOMPARE(crafted.size(), 20000);
    QCOMPARE(QSet<QString>(crafted.cbegin(), crafted.cend()).size(), 20000);
    const std::uint64_t shared = colliding::unseededHash(crafted.first());
    QVERIFY(std::all_of(crafted.cbegin(), crafted.cend(),
                        [shared](const QString &a) { return colliding::unseededHash(a) == shared; }));

    QStringList list = crafted + crafted.mid(0, 100); // and 100 true duplicates
    DuplicateRemovalStats stats;
    removeDuplicatesIgnoringCase(list, &stats);
    QCOMPARE(list, crafted);
    QVERIFY2(stats.textComparisons <= 1000, qPrintable(QString::number(stats.textComparisons)));
}

void TestListTools::removeDuplicatesRebuildsBothLists()
{
    fill(*m_state, {"a@x.org", "b@x.org", "A@X.org"});
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicates();
    const QVector<ResultRow> expected = {ResultRow::addressOnly("a@x.org"), ResultRow::addressOnly("b@x.org")};
    QCOMPARE(m_state->resultRows().rows(), expected); // failed-page row gone, columns 2 and 3 empty
    QCOMPARE(m_state->addressRows().rows(), expected);
    QCOMPARE(m_state->addressTexts(), (QStringList{"a@x.org", "b@x.org"}));
    QVERIFY(m_toolkit->messages.isEmpty());
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
    QCOMPARE(m_toolkit->waitCursorCount, 1);
}

void TestListTools::external_data()
{
    QTest::addColumn<QStringList>("harvested");
    QTest::addColumn<QByteArray>("content"); // "<cancel>" for a cancelled dialog
    QTest::addColumn<QStringList>("result");
    QTest::newRow("file first, its case wins")
            << QStringList{"new@x.org", "Old@X.org"} << QByteArray("old@x.org\r\nkeep@y.org\r\n")
            << QStringList{"old@x.org", "keep@y.org", "new@x.org"};
    QTest::newRow("repeated line once, empty lines stay")
            << QStringList{} << QByteArray("a@x\n\nb@x\na@x\n\n") << QStringList{"a@x", "", "b@x", ""};
    QTest::newRow("spaces are part of the line")
            << QStringList{"a@x"} << QByteArray(" a@x\n") << QStringList{" a@x", "a@x"};
    QTest::newRow("empty file") << QStringList{"a@x", "A@x"} << QByteArray() << QStringList{"a@x"};
    QTest::newRow("cancelled dialog") << QStringList{"a@x", "A@x"} << QByteArray("<cancel>") << QStringList{"a@x"};
    QTest::newRow("three lines, no harvest") << QStringList{} << QByteArray("1\r2\r3") << QStringList{"1", "2", "3"};
}

void TestListTools::external()
{
    QFETCH(QStringList, harvested);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, result);
    fill(*m_state, harvested);
    if (content != "<cancel>")
        m_toolkit->openAnswers << file(content);
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicatesExternal();
    QCOMPARE(m_toolkit->openFilters, QStringList{"Text Files (*.txt) | *.txt"});
    QCOMPARE(addresses(m_state->resultRows()), result);
    QCOMPARE(addresses(m_state->addressRows()), result);
    for (const ResultRow &r : m_state->resultRows().rows())
        QVERIFY(!r.hasUrl && !r.hasStatus);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
}

void TestListTools::externalUnreadableChangesNothing()
{
    fill(*m_state, {"a@x", "a@x"});
    const QVector<ResultRow> before = m_state->resultRows().rows();
    m_toolkit->openAnswers << m_dir->filePath("missing.txt");
    ListTools tools(*m_state, *m_toolkit);
    tools.removeDuplicatesExternal();
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open " + m_dir->filePath("missing.txt") + " ("));
    QCOMPARE(m_state->resultRows().rows(), before);
    QCOMPARE(m_state->addressRows().count(), 2);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
}

void TestListTools::verifyEmail()
{
    fill(*m_state, {"a@x.com", "bad", "a@x.com", " c@y.org "});
    ListTools tools(*m_state, *m_toolkit);
    tools.verifyEmail();
    QCOMPARE(m_state->resultRows().rows(),
             (QVector<ResultRow>{ResultRow::full("a@x.com", "", "Valid"), ResultRow::full("bad", "", "InValid"),
                                 ResultRow::full("a@x.com", "", "Valid"), ResultRow::full(" c@y.org ", "", "Valid")}));
    QCOMPARE(addresses(m_state->addressRows()), (QStringList{"a@x.com", "a@x.com", " c@y.org "}));
    for (const ResultRow &r : m_state->addressRows().rows())
        QCOMPARE(r.status, QString("Valid"));
    QCOMPARE(m_toolkit->messages, QStringList{"Here is the list of all valid email address."});
}

void TestListTools::verifyTwice()
{
    fill(*m_state, {"a@x.com", "bad"});
    ListTools tools(*m_state, *m_toolkit);
    tools.verifyEmail();
    const QVector<ResultRow> kept = m_state->addressRows().rows();
    tools.verifyEmail();
    QCOMPARE(m_state->addressRows().rows(), kept);
    QCOMPARE(m_state->resultRows().rows(), kept);
    // An empty list still gets the closing message.
    RunState empty;
    ListTools emptyTools(empty, *m_toolkit);
    emptyTools.verifyEmail();
    QCOMPARE(m_toolkit->messages.size(), 3);
    QCOMPARE(empty.resultRows().count(), 0);
}

void TestListTools::verifyExisting()
{
    fill(*m_state, {"old@x.com"});
    m_toolkit->openAnswers << file("a@x.com\r\n\r\n   \r\nnope\r\nb@y.org");
    ListTools tools(*m_state, *m_toolkit);
    tools.verifyExisting();
    QCOMPARE(addresses(m_state->resultRows()), (QStringList{"a@x.com", "   ", "nope", "b@y.org"}));
    QCOMPARE(m_state->resultRows().row(2).status, QString("InValid"));
    QCOMPARE(addresses(m_state->addressRows()), (QStringList{"a@x.com", "b@y.org"}));
    QCOMPARE(m_toolkit->messages, QStringList{"Here is the list of all valid email address."});
}

void TestListTools::verifyExistingCancelledOrUnreadable()
{
    fill(*m_state, {"old@x.com"});
    const QVector<ResultRow> before1 = m_state->resultRows().rows();
    m_toolkit->openAnswers << QString() << m_dir->path();
    ListTools tools(*m_state, *m_toolkit);
    tools.verifyExisting();
    tools.verifyExisting();
    QCOMPARE(m_toolkit->messages.size(), 1);
    QVERIFY(m_toolkit->messages.at(0).startsWith("Could not open "));
    QCOMPARE(m_state->resultRows().rows(), before1);
    QCOMPARE(m_state->addressRows().count(), 1);
}

QTEST_GUILESS_MAIN(TestListTools)
#include "tst_listtools.moc"
