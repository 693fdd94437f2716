// Taskloom's save of a task file onto each kind of file a user meets, on a
// disk with room, a full one, one whose folder fails to sync and one that
// keeps the copy of the old content: the file ends old or new whole with all
// but its bytes kept, and the status bar says what happened, naming the file.

#include "mainwindow.h"
#include "modalanswer.h"
#include "readfails.h"
#include "testenv.h"
#include "writerrig.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// A note long enough that the new file takes more pages than the old one.
constexpr int LongNote = 8000;

QByteArray goldenTasks()
{
    return testenv::readFile(qEnvironmentVariable("CNC_SOURCE_DIR") + "/tests/taskloom/golden/tasks.config");
}

// Opens the file in a window, writes a long note into the task shown and
// saves: what the status bar then says.
writerrig::Said saveLongNote(const QString& path)
{
    MainWindow window;
    window.openLocalFile(path);
    window.findChild<QPlainTextEdit*>("taskNote")->setPlainText(QString(LongNote, QLatin1Char('n')));
    window.findChild<QAction*>("actionSaveToLocal")->trigger();
    const QString words = window.findChild<QLabel*>("ftpStateLabel")->text();
    return {words.startsWith(QLatin1String("Saved")), words};
}

}  // namespace

class TestTaskloomSaves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void savesOnlyWhole_data();
    void savesOnlyWhole();
    void uploadKeepsTheSaveNoteInSight();
    void failedLoadIsNotSavedOver_data();
    void failedLoadIsNotSavedOver();
};

void TestTaskloomSaves::initTestCase()
{
    // The window keeps its own settings in the working folder.
    QVERIFY(QDir::setCurrent(testenv::scratchDir()));
    QVERIFY(!goldenTasks().isEmpty());
}

void TestTaskloomSaves::savesOnlyWhole_data()
{
    writerrig::addRows();
}

void TestTaskloomSaves::savesOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    // What the save writes: the same edit, saved where nothing goes wrong.
    const QString room = testenv::scratchDir() + "/room.config";
    QVERIFY(testenv::writeFile(room, goldenTasks()));
    QVERIFY(saveLongNote(room).saved);
    const QByteArray saved = testenv::readFile(room);

    writerrig::Rig rig(QStringLiteral("CustomComm.config"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), goldenTasks(), &why))
        QSKIP(qPrintable(why));
    const QString wrong = rig.run([&rig] { return saveLongNote(rig.path()); }, saved);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Upload To CNC saves first: a note of that save stays beside the
// transfer's states, which would otherwise hide it at once.
void TestTaskloomSaves::uploadKeepsTheSaveNoteInSight()
{
    const QString folder = testenv::scratchDir() + "/upload";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/CustomComm.config";
    QVERIFY(testenv::writeFile(path, goldenTasks()));
    // No server answers there: the transfer fails at once, on loopback.
    QSettings("dialogProtocol.ini", QSettings::IniFormat).setValue("Protocol/IPAddress", testenv::host());
    MainWindow window;
    window.show();
    auto* label = window.findChild<QLabel*>("ftpStateLabel");
    int round = 0;
    // Opened in each run, so that both read the file changed before them.
    QVERIFY(writerrig::failingCall(folder, "fsync", writerrig::Which::Last, EIO, [&] {
        window.openLocalFile(path);
        window.findChild<QPlainTextEdit*>("taskNote")->setPlainText(QString::number(++round));
        window.findChild<QAction*>("actionUploadToCNC")->trigger();
    }));
    const QString note = QStringLiteral("Saved %1: ").arg(path);
    QTRY_VERIFY2(label->text().contains(note) && !label->text().startsWith(note), qPrintable(label->text()));
    QVERIFY2(label->text().contains(QString::fromLocal8Bit(std::strerror(EIO))), qPrintable(label->text()));
    QTRY_VERIFY(label->contentsRect().height() >= label->heightForWidth(label->contentsRect().width()));
    testenv::screenshot(&window, "taskloom_upload_note");
}

void TestTaskloomSaves::failedLoadIsNotSavedOver_data()
{
    readfails::addRows();
}

// A file the window could not read shows defaults: its save and upload do
// not write them over the file's tasks.
void TestTaskloomSaves::failedLoadIsNotSavedOver()
{
    QFETCH(int, fault);
    const QString folder = testenv::scratchDir() + "/readfails";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/CustomComm.config";
    std::unique_ptr<MainWindow> window;
    QString said;
    const QString wrong = readfails::run(
        fault, path, goldenTasks() + "\n[zz]\nmarker=kept\n",
        [&] {
            window.reset(new MainWindow);
            window->openLocalFile(path);
        },
        [&] {
            window->findChild<QAction*>("actionSaveToLocal")->trigger();
            said = window->findChild<QLabel*>("ftpStateLabel")->text();
        });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(said.startsWith("Saving " + path + " failed: it could not be read"), qPrintable(said));
}

WRITERRIG_MAIN(TestTaskloomSaves)

#include "test_taskloom_saves.moc"
