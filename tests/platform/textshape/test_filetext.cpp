// A file's text read, edited and written back: every line the user did not
// touch keeps its own line end, in a file of several kinds of line end too;
// a line that takes another's place keeps that line's end, an added one
// takes the file's most common end. A file reads in the encoding its bytes
// and the user's language point to, and is written back in it. The
// editor's document gives its text back as the user sees it.

#include "filetext.h"
#include "testenv.h"

#include <QTextDocument>
#include <QtTest>

namespace {

// The text as UTF-16 of either end, without a byte-order mark.
QByteArray utf16(const QString& text, bool bigEnd)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        bytes.append(bigEnd ? high : low).append(bigEnd ? low : high);
    }
    return bytes;
}

const QByteArray LeMark("\xFF\xFE");
const QByteArray BeMark("\xFE\xFF");

}  // namespace

class TestFileText : public QObject
{
    Q_OBJECT
private slots:
    void editKeepsLineEnds_data();
    void editKeepsLineEnds();
    void readsAs_data();
    void readsAs();
    void savedTextIsTheNextBase();
    void documentTextAsShown();
    void changeOnSaveNamesTheLine();
    void cutUtf16IsNotGivenBack_data();
    void cutUtf16IsNotGivenBack();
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
    // A Windows editor's "Unicode": each character two bytes, a typed one too.
    QTest::newRow("UTF-16 LE mark, CR LF")
        << LeMark + utf16(QString::fromUtf8("N10 (粗)\r\nG01\r\n"), false) << "G01" << QString::fromUtf8("G01 (进给)")
        << LeMark + utf16(QString::fromUtf8("N10 (粗)\r\nG01 (进给)\r\n"), false);
    QTest::newRow("UTF-16 BE, no mark, mixed") << utf16("A\nB\r\nC\n", true) << "B" << "B2"
                                               << utf16("A\nB2\r\nC\n", true);
    QTest::newRow("UTF-16 BE mark, CR alone") << BeMark + utf16("A\rB\r", true) << "A" << "A1"
                                              << BeMark + utf16("A1\rB\r", true);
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

void TestFileText::readsAs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("western");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("text");

    const QByteArray gb("GB18030");
    const QByteArray latin1("ISO-8859-1");
    const QString program = QString::fromUtf8("N10 (粗加工 X軸)\nG01 X1.5\n");
    // 刀 and 开 (U+5200, U+5F00) give NULs at the other parity.
    const QString chinese = QString::fromUtf8("（粗加工外圆和端面，检查刀具与工件的夹紧，主轴冷却液打开后再进给）\n"
                                              "（精加工外圆：进给速度减半，注意尺寸公差与表面粗糙度的要求）\n");
    for (const bool western : {false, true}) {
        const char* const language = western ? "Western" : "Chinese";
        QTest::addRow("UTF-16 LE mark, %s", language)
            << LeMark + utf16(program, false) << western << QByteArray("UTF-16LE") << program;
        QTest::addRow("UTF-16 LE, %s", language)
            << utf16(program, false) << western << QByteArray("UTF-16LE") << program;
        QTest::addRow("UTF-16 BE mark, %s", language)
            << BeMark + utf16(program, true) << western << QByteArray("UTF-16BE") << program;
        QTest::addRow("UTF-16 BE, %s", language)
            << utf16(program, true) << western << QByteArray("UTF-16BE") << program;
        // Few NULs: only the line ends' among Chinese characters.
        QTest::addRow("UTF-16 LE, mostly Chinese, CR LF, %s", language)
            << utf16(QString(chinese).replace("\n", "\r\n"), false) << western << QByteArray("UTF-16LE") << chinese;
        QTest::addRow("UTF-16 BE, mostly Chinese, %s", language)
            << utf16(chinese, true) << western << QByteArray("UTF-16BE") << chinese;
        // A UTF-8 program with one NUL is no UTF-16.
        QTest::addRow("NUL, %s", language)
            << QByteArray("N10 G00\0\nN20 X1\n", 16) << western << QByteArray("UTF-8")
            << QString::fromUtf8("N10 G00\0\nN20 X1\n", 16);
        // Nor is one with a NUL after two of its line ends, as in UTF-16.
        const QByteArray nuls = QByteArray("N10 G00 X1.50 (\xe4\xb8\xbb\xe8\xbd\xb4)\n") + '\0'
                                + "N20 G01 X2.5 Y1 F200\n" + '\0';
        QTest::addRow("NULs after line ends, %s", language)
            << nuls << western << QByteArray("UTF-8") << QString::fromUtf8(nuls.constData(), nuls.size());
        // A Latin-1 letter inside a word is Western in either language.
        QTest::addRow("Latin-1 ü, %s", language)
            << QByteArray("N10 (K\xfchlung ein)\n") << western << latin1 << QString::fromUtf8("N10 (Kühlung ein)\n");
        QTest::addRow("Windows-1252, %s", language)
            << QByteArray("N10 (K\xfchlmittel \x96 5\xb0" "C)\n") << western << latin1
            << QString::fromLatin1("N10 (K\xfchlmittel \x96 5\xb0" "C)\n");
    }
    // One sign reads as well in either: the language decides.
    QTest::newRow("Latin-1 °C, Chinese") << QByteArray("N10 (Temp 5\xb0" "C)\n") << false << gb
                                          << QString::fromUtf8("N10 (Temp 5癈)\n");
    QTest::newRow("Latin-1 °C, Western") << QByteArray("N10 (Temp 5\xb0" "C)\n") << true << latin1
                                          << QString::fromUtf8("N10 (Temp 5°C)\n");
    QTest::newRow("Latin-1 µm, Chinese") << QByteArray("N10 (Rz 4\xb5m)\n") << false << gb
                                          << QString::fromUtf8("N10 (Rz 4祄)\n");
    QTest::newRow("Latin-1 µm, Western") << QByteArray("N10 (Rz 4\xb5m)\n") << true << latin1
                                          << QString::fromUtf8("N10 (Rz 4µm)\n");
    // Traditional characters whose second byte is ASCII.
    const QByteArray axes("N10 (X\xdd" "S Y\xdd" "S Z\xdd" "S)\n");
    QTest::newRow("GBK 軸, Chinese") << axes << false << gb << QString::fromUtf8("N10 (X軸 Y軸 Z軸)\n");
    QTest::newRow("GBK 軸, Western") << axes << true << latin1 << QString::fromLatin1(axes);
    // A character whose second byte is a lowercase letter, after another.
    QTest::newRow("GBK 點 before a Latin word, Chinese") << QByteArray("N10 (\x93Q\xb5\xb6\xfc" "c" "offset)\n")
                                                       << false << gb << QString::fromUtf8("N10 (換刀點offset)\n");
    QTest::newRow("GBK 開機, Chinese") << QByteArray("N20 (\xe9_\x99" "C)\nN30 T1 M06 (\x93Q\xb5\xb6)\n")
                                                << false << gb << QString::fromUtf8("N20 (開機)\nN30 T1 M06 (換刀)\n");
    // UTF-8 Chinese with one stray Latin-1 byte reads whole as GB18030 too.
    const QByteArray stray("N10 (\xe8\xbf\x9b\xe7\xbb\x99 \xe5\xa4\x96\xe5\x9c\x86)\nN20 (5\xb0" "C)\n");
    QTest::newRow("UTF-8 with a stray byte, Western") << stray << true << latin1 << QString::fromLatin1(stray);
    QTest::newRow("UTF-8 with a stray byte, Chinese") << stray << false << gb
                                                      << QString::fromUtf8("N10 (杩涚粰 澶栧渾)\nN20 (5癈)\n");
}

// The bytes read in the encoding they and the language point to, and are
// given back whole.
void TestFileText::readsAs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, western);
    QFETCH(QByteArray, codec);
    QFETCH(QString, text);
    FileText::setEightBitText(western ? FileText::EightBitText::Western : FileText::EightBitText::Chinese);
    FileText file;
    const QString read = file.decode(bytes);
    FileText::setEightBitText(FileText::EightBitText::Chinese);
    QCOMPARE(file.codec(), codec);
    QCOMPARE(read, text);
    QCOMPARE(testenv::toHex(file.encode(read)), testenv::toHex(bytes));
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

void TestFileText::cutUtf16IsNotGivenBack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codec");
    QTest::newRow("LE mark") << (LeMark + utf16("A\r\nB\r\nCD", false)).chopped(1) << QByteArray("UTF-16LE");
    QTest::newRow("LE, no mark") << utf16("A\r\nB\r\nCD", false).chopped(1) << QByteArray("UTF-16LE");
    QTest::newRow("BE, no mark, a byte more") << utf16("A\r\nB\r\nC", true) + 'D' << QByteArray("UTF-16BE");
}

// A UTF-16 file cut inside a character reads as far as it reads; a save
// would not give it back, from the line of the cut.
void TestFileText::cutUtf16IsNotGivenBack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codec);
    for (const bool western : {false, true}) {
        FileText::setEightBitText(western ? FileText::EightBitText::Western : FileText::EightBitText::Chinese);
        FileText file;
        const QString text = file.decode(bytes);
        FileText::setEightBitText(FileText::EightBitText::Chinese);
        QCOMPARE(file.codec(), codec);
        QCOMPARE(text, QString("A\nB\nC"));
        const QString why = file.changeOnSave(text, bytes);
        QVERIFY2(why.contains("line 3"), qPrintable(why));
    }
}

QTEST_MAIN(TestFileText)
#include "test_filetext.moc"
