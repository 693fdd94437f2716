// The editor's save (Ctrl+S) onto each kind of file a user meets, on a disk
// with room, a full one and one whose folder fails to sync: the file ends
// old or new whole with all but its bytes kept, and the editor says so
// naming the file. A file that cannot be read is not shown as an empty one
// that a save would write back.

#include "testenv.h"
#include "textshaper.h"
#include "writerrig.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

namespace {

const QByteArray OldProgram = "G01 X10\n(old)\nM30\n";
// More pages than the old program: a full disk cannot take it.
const QByteArray Added = QByteArray("G00 Z5\n").repeated(1200);

}  // namespace

class TestTextshapeSaves : public QObject
{
    Q_OBJECT

private slots:
    void savesOnlyWhole_data();
    void savesOnlyWhole();
    void unreadableFileIsNotShownEmpty();
};

void TestTextshapeSaves::savesOnlyWhole_data()
{
    writerrig::addRows();
}

void TestTextshapeSaves::savesOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    writerrig::Rig rig(QStringLiteral("prog.cnc"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), OldProgram, &why))
        QSKIP(qPrintable(why));
    Textshaper editor;
    QSignalSpy reported(&editor, &Textshaper::onSaveCncFile);
    QVERIFY(editor.openFile(rig.path()));
    editor.show();
    editor.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, "G00 Z5");
    editor.insertPlainText(QString::fromLatin1(Added.mid(6)));
    const QString wrong = rig.run(
        [&] {
            const int before = reported.count();
            const QString words = writerrig::boxTextsDuring(
                [&editor] { QTest::keyClick(&editor, Qt::Key_S, Qt::ControlModifier); });
            // Taken as saved: reported, and the text no longer edited.
            return writerrig::Said{reported.count() > before && !editor.isEdited(), words};
        },
        OldProgram + Added);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestTextshapeSaves::unreadableFileIsNotShownEmpty()
{
    const QString dir = testenv::scratchDir() + "/unreadable";
    QDir().mkpath(dir);
    const QString path = dir + "/prog.cnc";
    QVERIFY(testenv::writeFile(path, OldProgram));
    Textshaper editor;
    bool opened = true;
    QVERIFY(writerrig::failingCall(dir, "read", writerrig::Which::First, EIO,
                                   [&] { opened = editor.openFile(path); }));
    QVERIFY(!opened);
    QVERIFY2(editor.errorString().contains(QString::fromLocal8Bit(strerror(EIO))), qPrintable(editor.errorString()));
    QVERIFY(editor.isReadOnly());
    QVERIFY(!editor.saveFile());
    QCOMPARE(testenv::readFile(path), OldProgram);
}

WRITERRIG_MAIN(TestTextshapeSaves)

#include "test_textshape_saves.moc"
