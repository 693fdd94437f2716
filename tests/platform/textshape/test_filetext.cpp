// A file's text read, edited and written back: every line the user did not
// touch keeps its own line end, in a file of several kinds of line end too;
// a line that takes another's place keeps that line's end, an added one
// takes the file's most common end. The editor's document gives its text
// back as the user sees it.

#include "filetext.h"
#include "testenv.h"

#include <QTextDocument>
#include <QtTest>

class TestFileText : public QObject
{
    Q_OBJECT
private slots:
    void editKeepsLineEnds_data();
    void editKeepsLineEnds();
    void savedTextIsTheNextBase();
    void documentTextAsShown();
    void changeOnSaveNamesTheLine();
};

void TestFileText::editKeepsLineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("CR LF, a line added") << QByteArray("A\r\nB\r\n") << "B\n" << "B\nC\n" << QByteArray("A\r\nB\r\nC\r\n");
    QTest::newRow("CR alone, a line changed") << QByteArray("A\rB\rC") << "B" << "B2" << QByteArray("A\rB2\rC");
    QTest::newRow("mixed, a line changed") << QByteArray("A\nB\r\nC\n") << "B" << "B2" << QByteArray("A\nB2\r\nC\n");
    QTest::newRow("mixed, a line split") << QByteArray("A\nB1B2\r\nC\n") << "B1B2" << "B1\nB2"
                                         << QByteArray("A\nB1\nB2\r\nC\n");
    QTest::newRow("mixed, two lines joined") << QByteArray("A\r\nB\nC\r\nD\r\n") << "B\nC" << "BC"
                                             << QByteArray("A\r\nBC\r\nD\r\n");
    QTest::newRow("mixed, a line removed") << QByteArray("A\r\nB\nC\r\n") << "B\n" << ""
                                           << QByteArray("A\r\nC\r\n");
    QTest::newRow("mixed, a line added at the end") << QByteArray("A\r\nB\nC\r\n") << "C\n" << "C\nD\n"
                                                    << QByteArray("A\r\nB\nC\r\nD\r\n");
    QTest::newRow("mixed, no line end at the end") << QByteArray("A\r\nB\r\nX\nC") << "C" << "C\nD"
                                                   << QByteArray("A\r\nB\r\nX\nC\r\nD");
    // Lines between two edits keep their ends though the second edit adds
    // lines and the first changes one.
    QTest::newRow("mixed, two edits apart")
        << QByteArray("N1\r\nN2\nN3\r\nN4\nN5\r\nN6\n") << "N1\nN2\nN3\nN4\nN5\n" << "N1 X\nN2\nN3\nN4\nN5\nN5a\nN5b\n"
        << QByteArray("N1 X\r\nN2\nN3\r\nN4\nN5\r\nN5a\nN5b\nN6\n");
    // The document breaks lines at these too: they are line ends to keep.
    QTest::newRow("paragraph separators") << QString::fromUtf8("A\u2029B\nC\u2029").toUtf8() << "B" << "B2"
                                          << QString::fromUtf8("A\u2029B2\nC\u2029").toUtf8();
    QTest::newRow("GB18030, mixed") << QByteArray("(\xb4\xd6\xbc\xd3)\r\nG01\n") << "G01" << "G01 X1"
                                    << QByteArray("(\xb4\xd6\xbc\xd3)\r\nG01 X1\n");
    QTest::newRow("UTF-8 mark, CR alone") << QByteArray("\xef\xbb\xbf" "A\rB\r") << "A" << "A1"
                                          << QByteArray("\xef\xbb\xbf" "A1\rB\r");
}

void TestFileText::editKeepsLineEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QByteArray, saved);
    FileText file;
    const QString text = file.decode(bytes);
    QVERIFY2(!text.contains('\r') && !text.contains(QChar(0x2029)), qPrintable(text));
    QCOMPARE(testenv::toHex(file.encode(text)), testenv::toHex(bytes));
    QVERIFY2(text.contains(from), qPrintable(text));
    QString edited = text;
    edited.replace(from, to);
    QCOMPARE(testenv::toHex(file.encode(edited)), testenv::toHex(saved));
}

// After a save the saved text is the file: the next save pairs its lines
// with the lines as saved, not as first read.
void TestFileText::savedTextIsTheNextBase()
{
    FileText file;
    QString text = file.decode("A\r\nB\nC\r\n");
    text.replace("B", "A");
    QCOMPARE(file.encode(text), QByteArray("A\r\nA\nC\r\n"));
    file.saved(text);
    text.replace(0, 1, "Z");
    QCOMPARE(file.encode(text), QByteArray("Z\r\nA\nC\r\n"));
}

// The document keeps no-break spaces, line separators and NULs; its plain
// text would make them spaces and LFs.
void TestFileText::documentTextAsShown()
{
    const QString text = QString::fromUtf8("N10 (5\u00a0mm)\u2028X\0Y\nN20\n", 23);
    QTextDocument document;
    document.setPlainText(text);
    QCOMPARE(FileText::textOf(&document), text);
}

void TestFileText::changeOnSaveNamesTheLine()
{
    FileText file;
    const QByteArray bytes("A\r\nB\rC\nD\n");
    const QString text = file.decode(bytes);
    QVERIFY(file.changeOnSave(text, bytes).isEmpty());
    QString changed = text;
    changed.replace("C", "X");
    const QString why = file.changeOnSave(changed, bytes);
    QVERIFY2(why.contains("line 3"), qPrintable(why));
}

QTEST_MAIN(TestFileText)
#include "test_filetext.moc"
