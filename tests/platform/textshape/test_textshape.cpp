// The editor opens a file, saves it back where it came from, and survives
// missing or unwritable files; a save, by call or Ctrl+S, reports the saved
// file with the far-side path it was given. A file changes its encoding only
// when the caller asks for it.

#include "testenv.h"
#include "textshaper.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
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

QTEST_MAIN(TestTextshape)
#include "test_textshape.moc"
