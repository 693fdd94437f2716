// The editor opens a file, saves it back where it came from, and survives
// missing or unwritable files; a save, by call or Ctrl+S, reports the saved
// file with the far-side path it was given.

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

QTEST_MAIN(TestTextshape)
#include "test_textshape.moc"
