#include "pages/textfile.h"

#include <QtTest>

using namespace gleanwell;

class TestTextFile : public QObject
{
    Q_OBJECT
private slots:
    void splitLines_data();
    void splitLines();
    void decode_data();
    void decode();
    void decodeLinesMatchesSplit_data();
    void decodeLinesMatchesSplit();
    void unreadableFiles();
};

void TestTextFile::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("one line, no end") << "a" << QStringList{"a"};
    QTest::newRow("LF") << "a\nb\n" << QStringList{"a", "b"};
    QTest::newRow("CRLF") << "a\r\nb\r\n" << QStringList{"a", "b"};
    QTest::newRow("CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("mixed") << "a\r\rb\n\r\nc" << QStringList{"a", "", "b", "", "c"};
    QTest::newRow("only an end") << "\n" << QStringList{""};
    QTest::newRow("spaces kept") << " a \n  " << QStringList{" a ", "  "};
}

void TestTextFile::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(gleanwell::splitLines(text), lines);
}

void TestTextFile::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("abc") << "abc";
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("truncated utf-8 is latin-1") << QByteArray("ab\xc3") << QString::fromLatin1("ab\xc3");
    QTest::newRow("overlong is latin-1") << QByteArray("\xc0\xafx") << QString::fromLatin1("\xc0\xafx");
    QTest::newRow("surrogate is latin-1") << QByteArray("\xed\xa0\x80") << QString::fromLatin1("\xed\xa0\x80");
    QTest::newRow("four-byte utf-8") << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("bom dropped") << QByteArray("\xEF\xBB\xBFhi") << "hi";
    QTest::newRow("bom dropped before a Latin-1 line") << QByteArray("\xEF\xBB\xBF"
                                                                     "caf\xe9")
                                                       << QString::fromUtf8("caf\xc3\xa9");
    // Each line on its own: one stray byte changes only its own line.
    QTest::newRow("one Latin-1 line among UTF-8 lines")
            << QByteArray("m\xc3\xbcller@b\xc3\xbc"
                          "cher.de\ncaf\xe9\r\nm\xc3\xbcller@b\xc3\xbc"
                          "cher.de\r")
            << QString::fromUtf8("m\xc3\xbcller@b\xc3\xbc"
                                 "cher.de\ncaf\xc3\xa9\r\nm\xc3\xbcller@b\xc3\xbc"
                                 "cher.de\r");
    QTest::newRow("a UTF-8 sequence cut by a line end")
            << QByteArray("a\xc3\n\xa9z\n\xc3\xa9") << QString::fromUtf8("a\xc3\x83\n\xc2\xa9z\n\xc3\xa9");
    QTest::newRow("a U+FEFF that begins a later line stays") << QByteArray("a\n\xEF\xBB\xBF"
                                                                           "b")
                                                             << QString::fromUtf8("a\n\xEF\xBB\xBF"
                                                                                  "b");
}

void TestTextFile::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeText(bytes), text);
}

void TestTextFile::decodeLinesMatchesSplit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one end") << QByteArray("\n");
    QTest::newRow("mixed ends") << QByteArray("a\r\n\r\nb\rc\nd");
    QTest::newRow("low bytes that end no line") << QByteArray("a\tb\x0b\x0c\x01z\rq");
    QTest::newRow("long lines") << QByteArray(100, 'x') + "\t" + QByteArray(50, 'y') + "\r\n" + QByteArray(9, 'z');
    QTest::newRow("latin-1") << QByteArray("caf\xe9\nna\xefve\n");
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF"
                                                  "caf\xc3\xa9\r\nx");
    QTest::newRow("bom but latin-1") << QByteArray("\xEF\xBB\xBF"
                                                   "a\xff\nb");
}

void TestTextFile::decodeLinesMatchesSplit()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(decodeLines(bytes), gleanwell::splitLines(decodeText(bytes)));
}

void TestTextFile::unreadableFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TextLinesResult folder = readTextLines(dir.path());
    QVERIFY(!folder.ok);
    QVERIFY(!folder.error.isEmpty());
    const TextLinesResult missing = readTextLines(dir.filePath("nothing.txt"));
    QVERIFY(!missing.ok);
    QVERIFY(!missing.error.isEmpty());
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
