// The editor opens a file, saves it back where it came from, and survives
// missing or unwritable files; a save, by call or Ctrl+S, reports the saved
// file with the far-side path it was given. A file changes its encoding only
// when the caller asks for it; one that is not UTF-8 is read in the eight-bit
// encoding its bytes point to, or that the program's language (Chinese or
// Western) settles. A read-only editor saves a copy under another name.

#include "modalanswer.h"
#include "testenv.h"
#include "textshaper.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

class TestTextshape : public QObject
{
    Q_OBJECT
private slots:
    void openEditSaveBack();
    void missingFileOpensEmptyAndIsCreatedOnSave();
    void unwritableTargetReportsAndKeepsText();
    void saveReportsFileAndRemotePath();
    void otherEncodingOnlyWhenAsked();
    void eightBitTextAsSet_data();
    void eightBitTextAsSet();
    void failedKeySaveSaysWhy();
    void readOnlySavesACopy();
};

namespace {
QString scratch(const QString& name)
{
    const QString dir = testenv::scratchDir() + "/textshape";
    QDir().mkpath(dir);
    return dir + '/' + name;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
}  // namespace

void TestTextshape::openEditSaveBack()
{
    const QString path = scratch("prog.cnc");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("G01 X10\n(快速)\n");
    f.close();
    Textshaper editor;
    QVERIFY(editor.openFile(path));
    QCOMPARE(editor.toPlainText(), QString::fromUtf8("G01 X10\n(快速)\n"));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, "M30");
    QVERIFY(editor.saveFile(QString()));
    QCOMPARE(contents(path), QByteArray("G01 X10\n(快速)\nM30"));
}

void TestTextshape::missingFileOpensEmptyAndIsCreatedOnSave()
{
    const QString path = scratch("new.mdi");
    QFile::remove(path);
    Textshaper editor;
    editor.setPlainText("old");
    QVERIFY(!editor.openFile(path));
    QVERIFY(editor.toPlainText().isEmpty());
    editor.setPlainText("G00 Z5");
    QVERIFY(editor.saveFile());
    QCOMPARE(contents(path), QByteArray("G00 Z5"));
}

void TestTextshape::unwritableTargetReportsAndKeepsText()
{
    Textshaper editor;
    editor.setPlainText("keep");
    QVERIFY(!editor.saveFile());  // nothing opened
    QVERIFY(!editor.errorString().isEmpty());
    QVERIFY(!editor.saveFile(scratch("no/such/folder/x.cnc")));
    QCOMPARE(editor.toPlainText(), QString("keep"));
}

void TestTextshape::saveReportsFileAndRemotePath()
{
    const QString path = scratch("tele.cnc");
    QVERIFY(testenv::writeFile(path, "G00"));
    Textshaper editor;
    QSignalSpy saved(&editor, &Textshaper::onSaveCncFile);
    QVERIFY(editor.openFile(path));
    QVERIFY(editor.saveFile());
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0), (QList<QVariant>{path, QString()}));

    editor.teleFilePath = "/home/root/orva/tele.cnc";
    editor.show();
    editor.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, " X1");
    QTest::keyClick(&editor, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(saved.count(), 2);
    QCOMPARE(saved.at(1), (QList<QVariant>{path, QString("/home/root/orva/tele.cnc")}));
    QCOMPARE(contents(path), QByteArray("G00 X1"));

    // A failed save reports nothing.
    QVERIFY(!editor.saveFile(scratch("no/such/folder/y.cnc")));
    QCOMPARE(saved.count(), 2);
}

// A text the file's encoding cannot hold is not saved; asked to, the editor
// saves it in UTF-8 with the file's line ends and keeps UTF-8 from then on.
// A save in UTF-8 that fails keeps the file's encoding.
void TestTextshape::otherEncodingOnlyWhenAsked()
{
    const QString dir = scratch("encoding");
    QDir().mkpath(dir);
    const QString path = dir + "/latin1.cnc";
    const QByteArray latin1("(\xe9tape \xd8 2)\r\nG00\r\n");
    QVERIFY(testenv::writeFile(path, latin1));
    Textshaper editor;
    QVERIFY(editor.openFile(path));
    QCOMPARE(editor.codecName(), QByteArray("ISO-8859-1"));
    editor.moveCursor(QTextCursor::End);
    editor.insertPlainText(QString::fromUtf8("(完)\n"));
    QVERIFY(!editor.encodingHoldsText());
    QVERIFY(!editor.saveFile());
    QCOMPARE(contents(path), latin1);

    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(!editor.saveFileIn("UTF-8"));
    QCOMPARE(editor.codecName(), QByteArray("ISO-8859-1"));

    QVERIFY(QDir().mkpath(dir));
    QVERIFY(editor.saveFileIn("UTF-8"));
    QCOMPARE(contents(path), QString::fromUtf8("(étape Ø 2)\r\nG00\r\n(完)\r\n").toUtf8());
    QCOMPARE(editor.codecName(), QByteArray("UTF-8"));
    QVERIFY(editor.encodingHoldsText());
    QVERIFY(!editor.isEdited());
}

void TestTextshape::eightBitTextAsSet_data()
{
    QTest::addColumn<bool>("western");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codec");
    // Valid GB18030 too, each pair a Western letter before an ASCII one.
    const QByteArray latin1("(St\xfc" "ck)\r\n(L\xe4nge)\r\n");
    const QByteArray latin1Only("(\xe9tape \xd8 2)\n");   // not GB18030
    const QByteArray gbk("(\xb4\xd6\xbc\xd3\xb9\xa4)\n");     // GBK "(粗加工)"
    // One pair of letters, read as well as one Chinese character.
    const QByteArray either("(Gr\xf6\xdf" "e)\n");
    // More pairs with a high second byte than ASCII ones: Chinese.
    const QByteArray gbkAscii("(\xb4\xd6\xbc\xd3\x81\x41)\n");
    const QByteArray utf8("(L\xc3\xa4nge \xe5\xae\x8c)\n");
    QTest::newRow("Latin-1, Chinese") << false << latin1 << QByteArray("ISO-8859-1");
    QTest::newRow("Latin-1, Western") << true << latin1 << QByteArray("ISO-8859-1");
    QTest::newRow("Latin-1 only, Chinese") << false << latin1Only << QByteArray("ISO-8859-1");
    QTest::newRow("GBK, Chinese") << false << gbk << QByteArray("GB18030");
    QTest::newRow("GBK, Western") << true << gbk << QByteArray("GB18030");
    QTest::newRow("GBK with an ASCII second byte, Western") << true << gbkAscii << QByteArray("GB18030");
    QTest::newRow("either, Chinese") << false << either << QByteArray("GB18030");
    QTest::newRow("either, Western") << true << either << QByteArray("ISO-8859-1");
    QTest::newRow("UTF-8, Chinese") << false << utf8 << QByteArray("UTF-8");
    QTest::newRow("UTF-8, Western") << true << utf8 << QByteArray("UTF-8");
}

// A file that is not UTF-8 is read as its bytes and the program's language
// point; read either way, it is saved back byte for byte.
void TestTextshape::eightBitTextAsSet()
{
    QFETCH(bool, western);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codec);
    const QString path = scratch("eightbit.cnc");
    QVERIFY(testenv::writeFile(path, bytes));
    Textshaper::setEightBitText(western ? Textshaper::EightBitText::Western : Textshaper::EightBitText::Chinese);
    Textshaper editor;
    const bool opened = editor.openFile(path);
    Textshaper::setEightBitText(Textshaper::EightBitText::Chinese);
    QVERIFY(opened);
    QCOMPARE(editor.codecName(), codec);
    QCOMPARE(editor.toPlainText(), QTextCodec::codecForName(codec)->toUnicode(bytes).replace("\r\n", "\n"));
    QVERIFY(!editor.isReadOnly());
    QVERIFY(editor.saveFile());
    QCOMPARE(contents(path), bytes);
}

// Ctrl+S that cannot save says which file and why; the file keeps its
// bytes, the editor its text, and no save is reported.
void TestTextshape::failedKeySaveSaysWhy()
{
    const QString path = scratch("keysave.cnc");
    const QByteArray latin1("(\xe9tape \xd8 2)\n");
    QVERIFY(testenv::writeFile(path, latin1));
    Textshaper editor;
    QSignalSpy saved(&editor, &Textshaper::onSaveCncFile);
    QVERIFY(editor.openFile(path));
    editor.show();
    editor.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.moveCursor(QTextCursor::End);
    editor.insertPlainText(QString::fromUtf8("(完)"));
    const QString text = editor.toPlainText();
    testenv::clickNextMessageBox(QMessageBox::Ok, "textshape_save_failed");
    QTest::keyClick(&editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(testenv::lastModalText().contains(path) && testenv::lastModalText().contains("ISO-8859-1"),
             qPrintable(testenv::lastModalText()));
    QCOMPARE(contents(path), latin1);
    QCOMPARE(editor.toPlainText(), text);
    QCOMPARE(saved.count(), 0);
}

// A read-only editor (as one whose file a save would not give back opens)
// writes its text under another name and stays on its file, which keeps
// its bytes; one whose file could not be read writes nothing.
void TestTextshape::readOnlySavesACopy()
{
    const QString dir = scratch("readonly");
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir + "/folder.cnc"));
    const QByteArray bytes("(\xe9tape)\r\nG00\n");
    QVERIFY(testenv::writeFile(dir + "/prog.cnc", bytes));
    Textshaper editor;
    QVERIFY(editor.openFile(dir + "/prog.cnc"));
    editor.setReadOnly(true);
    QVERIFY(!editor.saveFile());
    QVERIFY2(editor.errorString().startsWith("The file is open read-only"), qPrintable(editor.errorString()));
    QVERIFY(!editor.saveFile(dir + "/../readonly/prog.cnc"));
    QVERIFY(editor.saveFile(dir + "/copy.cnc"));
    QCOMPARE(contents(dir + "/copy.cnc"), bytes);
    QCOMPARE(contents(dir + "/prog.cnc"), bytes);
    QCOMPARE(editor.filePath(), dir + "/prog.cnc");

    QVERIFY(!editor.openFile(dir + "/folder.cnc"));
    QVERIFY(editor.isReadOnly());
    const QString unread = editor.errorString();
    QVERIFY(!editor.saveFile(dir + "/empty.cnc"));
    QVERIFY2(editor.errorString().contains(unread), qPrintable(editor.errorString()));
    QVERIFY(!QFile::exists(dir + "/empty.cnc"));
}

QTEST_MAIN(TestTextshape)
#include "test_textshape.moc"
