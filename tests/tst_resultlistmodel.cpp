#include "run/resultlistmodel.h"
#include "run/runstate.h"

#include <QtTest>

using namespace gleanwell;

class TestResultListModel : public QObject
{
    Q_OBJECT

private slots:
    void sortRows_data();
    void sortRows();
    void sortKeepsTheOrderOfEqualRows();
    void undoListsComeBackUnsaved();
};

void TestResultListModel::sortRows_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("sorted");
    const QStringList firms = {"zoe@b.org", "Adam@B.org", "x@a.com", "No Email Address Found", "a@c.net"};
    QTest::newRow("by domain, then name")
            << 0 << false << firms
            << QStringList{"x@a.com", "Adam@B.org", "zoe@b.org", "a@c.net", "No Email Address Found"};
    QTest::newRow("reversed, the page without an address still last")
            << 0 << true << firms
            << QStringList{"a@c.net", "zoe@b.org", "Adam@B.org", "x@a.com", "No Email Address Found"};
    // The domain is what follows the last "@".
    QTest::newRow("quoted local part") << 0 << false << QStringList{"\"a@a\"@z.org", "c@b.org"}
                                       << QStringList{"c@b.org", "\"a@a\"@z.org"};
    QTest::newRow("domain before name") << 0 << false << QStringList{"a@zz.org", "z@aa.org"}
                                        << QStringList{"z@aa.org", "a@zz.org"};
}

void TestResultListModel::sortRows()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, sorted);
    QVector<ResultRow> rows;
    for (const QString &address : addresses)
        rows << ResultRow::full(address, "http://p/", "Succeeded");
    ResultListModel::sortRows(rows, column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QStringList got;
    for (const ResultRow &row : rows)
        got << row.address;
    QCOMPARE(got, sorted);
}

void TestResultListModel::sortKeepsTheOrderOfEqualRows()
{
    // Sorted by page, the rows of one page keep their order either way.
    QVector<ResultRow> rows = {
            ResultRow::full("1@x.org", "http://b/", "Succeeded"), ResultRow::full("2@x.org", "http://a/", "Succeeded"),
            ResultRow::full("3@x.org", "http://B/", "Succeeded"), ResultRow::full("4@x.org", "http://a/", "Succeeded")};
    ResultListModel::sortRows(rows, 1, Qt::AscendingOrder);
    QStringList got;
    for (const ResultRow &row : rows)
        got << row.address;
    QCOMPARE(got, (QStringList{"2@x.org", "4@x.org", "3@x.org", "1@x.org"}));
    ResultListModel::sortRows(rows, 1, Qt::DescendingOrder);
    got.clear();
    for (const ResultRow &row : rows)
        got << row.address;
    QCOMPARE(got, (QStringList{"1@x.org", "3@x.org", "2@x.org", "4@x.org"}));
}

void TestResultListModel::undoListsComeBackUnsaved()
{
    RunState state;
    const QVector<ResultRow> rows = {ResultRow::full("a@x.org", "http://p/", "Succeeded")};
    state.resultRows().setRows(rows);
    state.addressRows().setRows(rows);
    state.mailDomainNotes().insert("x.org", "no mail server");
    const RunState::Lists before = state.lists();
    state.resultRows().clear();
    state.addressRows().clear();
    state.mailDomainNotes().clear();
    state.setResultsSaved();
    state.restoreLists(before);
    QCOMPARE(state.resultRows().rows(), rows);
    QCOMPARE(state.addressRows().rows(), rows);
    QCOMPARE(state.mailDomainNotes().value("x.org"), QString("no mail server"));
    QVERIFY(!state.resultsSaved());
}

QTEST_GUILESS_MAIN(TestResultListModel)
#include "tst_resultlistmodel.moc"
