#include "listtools/emailvalidator.h"

#include <QtTest>

using namespace gleanwell::EmailValidator;

class TestEmailValidator : public QObject
{
    Q_OBJECT
private slots:
    void table();
    void address_data();
    void address();
};

void TestEmailValidator::table()
{
    const QString t = QString::fromLatin1(TopLevelDomains);
    QCOMPARE(t.size(), 791);
    QCOMPARE(t.split(' ').size(), 257);
    QVERIFY(t.startsWith("AERO BIZ COM COOP EDU GOV INFO INT MIL MUSEUM NAME NET ORG PRO AC AD "));
    QVERIFY(t.endsWith(" YU ZA ZM ZW"));
}

void TestEmailValidator::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "john@example.com" << true;
    QTest::newRow("no at sign") << "example.com" << false;
    QTest::newRow("two at signs") << "a@b@example.com" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("at sign first") << "@example.com" << true;
    QTest::newRow("empty domain") << "a@" << false;
    QTest::newRow("domain of spaces") << "a@   " << false;
    QTest::newRow("spaces around, lower case") << "a@  example.com  " << true;
    QTest::newRow("local part not examined") << " x y z @example.org" << true;
    QTest::newRow("single label COM") << "a@com" << false;
    QTest::newRow("piece EU of MUSEUM") << "a@example.eu" << true;
    QTest::newRow("piece RG of ORG") << "a@example.rg" << true;
    QTest::newRow("single letter") << "a@example.q" << true;
    QTest::newRow("across a space") << "a@example.name net" << true;
    QTest::newRow("not in the table") << "a@example.xyz" << false;
    QTest::newRow("whole entry only twice") << "a@example.comcom" << false;
    QTest::newRow("trailing dot") << "a@example.com." << true;
    QTest::newRow("only a dot") << "a@." << true;
    QTest::newRow("two dots in a row") << "a@example..com" << true;
    QTest::newRow("digit in the label") << "a@example.c0m" << false;
    QTest::newRow("hyphen in the label") << "a@example.co-m" << false;
    QTest::newRow("three numbers") << "a@1.2.3" << false;
    QTest::newRow("IP at the bounds") << "a@239.255.255.255" << true;
    QTest::newRow("IP first 240") << "a@240.1.1.1" << false;
    QTest::newRow("IP later 256") << "a@1.1.256.1" << false;
    QTest::newRow("IP negative parts") << "a@-1.-2.-3.-4" << true;
    QTest::newRow("IP plus sign") << "a@+1.2.3.4" << true;
    QTest::newRow("IP with blanks") << "a@1 .2.\t3.4" << true;
    QTest::newRow("IP empty part") << "a@1..3.4" << false;
    QTest::newRow("IP five parts") << "a@1.2.3.4.5" << false;
    QTest::newRow("IP huge part") << "a@99999999999999999999.1.1.1" << false;
    QTest::newRow("numbers then a letter") << "a@1.2.3.a" << true;
    QTest::newRow("hex is not numeric") << "a@0x1.2.3.4" << false;
    QTest::newRow("exponent is not numeric") << "a@1e2.2.3.4" << false;
    QTest::newRow("tab after the label") << "a@example.com\t" << false;
    QTest::newRow("non-ASCII label") << QString::fromUtf8("a@example.\xc3\xa9") << false;
    QTest::newRow("sharp s never becomes SS") << QString::fromUtf8("a@example.\xc3\x9f") << false;
}

void TestEmailValidator::address()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidAddress(text), valid);
}

QTEST_GUILESS_MAIN(TestEmailValidator)
#include "tst_emailvalidator.moc"
