// Saving a recording onto each kind of file a user meets, on a disk with
// room, a full one and one whose folder fails to sync: the file ends old or
// new whole with all but its bytes kept, and the window says so naming the
// file, success only once it is written. A loaded recording saves the rows
// it shows.

#include "programdir.h"
#include "testenv.h"
#include "tracewave.h"
#include "wavefile.h"
#include "writerrig.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QtTest>

namespace {

constexpr int Save = 7;
constexpr int Load = 8;
// More rows than fit in the old file's page: a full disk cannot take them.
constexpr int Rows = 400;
const char Saved[] = "\t存储文件成功\n\r";

// A wave file of PB1 and PB2, keys 0 .. (rows - 1) ms as a recording at
// 1 ms steps has them.
QString writeRecording(const QString& path, int rows = Rows)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    std::array<wavefile::ProbeRecord, 4> records;
    records[0] = {"命令", "X", "通道1"};
    records[1] = {"回授", "Y", "通道2"};
    wavefile::writeHeader(&file, 3, records);
    QDataStream out(&file);
    out << int32_t(rows);
    double t = 0;
    for (int n = 0; n < rows; ++n, t += 0.001)
        out << t << double(n) << t << double(-n);
    return path;
}

// Runs the tool bar's action on a file, answering its dialog; the boxes'
// texts.
QString onFile(Tracewave& window, int action, const QString& path)
{
    writerrig::answerFileDialog(path);
    return writerrig::boxTextsDuring([&] { window.toolAction(action)->trigger(); });
}

}  // namespace

class TestTracewaveSaves : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loadedRecordingSavesItsRows_data();
    void loadedRecordingSavesItsRows();
    void savesOnlyWhole_data();
    void savesOnlyWhole();
    void failedReadIsSaid_data();
    void failedReadIsSaid();
};

void TestTracewaveSaves::init()
{
    const QString program = testenv::scratchDir() + "/program";
    QDir().mkpath(program);
    cnc::setProgramDir(program);
    QDir::setCurrent(testenv::scratchDir());
}

void TestTracewaveSaves::loadedRecordingSavesItsRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("400 rows") << Rows;
    // Its last key over the step is a hair under the row count.
    QTest::newRow("1008 rows") << 1008;
}

void TestTracewaveSaves::loadedRecordingSavesItsRows()
{
    QFETCH(int, rows);
    const QString source = writeRecording(testenv::scratchDir() + "/source.nscp", rows);
    Tracewave window;
    QCOMPARE(onFile(window, Load, source), QString("\t文件读取成功\n\r"));
    const QString saved = testenv::scratchDir() + "/saved.nscp";
    QFile::remove(saved);
    QCOMPARE(onFile(window, Save, saved), QString(Saved));
    // Saved again as it was recorded: byte for byte.
    QCOMPARE(testenv::toHex(testenv::readFile(saved)), testenv::toHex(testenv::readFile(source)));
}

void TestTracewaveSaves::savesOnlyWhole_data()
{
    writerrig::addRows();
}

void TestTracewaveSaves::savesOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    const QString source = writeRecording(testenv::scratchDir() + "/source.nscp");
    Tracewave window;
    QCOMPARE(onFile(window, Load, source), QString("\t文件读取成功\n\r"));
    writerrig::Rig rig(QStringLiteral("recording.nscp"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), "an old recording", &why))
        QSKIP(qPrintable(why));
    const QString wrong = rig.run(
        [&] {
            const QString words = onFile(window, Save, rig.path());
            return writerrig::Said{words.startsWith(QString::fromUtf8(Saved)), words};
        },
        testenv::readFile(source));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestTracewaveSaves::failedReadIsSaid_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("recording") << "source.nscp";
    QTest::newRow("point file") << "points.CNC";
}

// A load whose read fails says so, naming the file and the reason: the
// file is not called something it is not, and no rows are shown.
void TestTracewaveSaves::failedReadIsSaid()
{
    QFETCH(QString, name);
    const QString folder = testenv::scratchDir() + "/unread";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + '/' + name;
    if (name.endsWith(".CNC"))
        QVERIFY(testenv::writeFile(source, "20210906\n3\n0.1,5,0.1,7\n0.2,6,0.2,8\n"));
    else
        writeRecording(source);
    QString words;
    bool shown = true;
    QVERIFY(writerrig::failingCall(folder, "read", writerrig::Which::First, EIO, [&] {
        Tracewave window;
        words = onFile(window, Load, source);
        shown = window.isFileView();
    }));
    QVERIFY2(words.contains(source) && words.contains(QString::fromLocal8Bit(strerror(EIO))), qPrintable(words));
    QVERIFY(!shown);
}

WRITERRIG_MAIN(TestTracewaveSaves)

#include "test_tracewave_saves.moc"
