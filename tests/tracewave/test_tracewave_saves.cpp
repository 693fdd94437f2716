// Saving a recording onto each kind of file a user meets, on a disk with
// room, a full one and one whose folder fails to sync: the file ends old or
// new whole with all but its bytes kept, and the window says so naming the
// file, success only once it is written. A loaded recording saves the rows
// it shows; a point file in each form a user's copy takes, those of the
// plain file.

#include "cncsim.h"
#include "modalanswer.h"
#include "programdir.h"
#include "readfails.h"
#include "testenv.h"
#include "textforms.h"
#include "touchinformationform.h"
#include "tracewave.h"
#include "wavefile.h"
#include "writerrig.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <qcustomplot.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int Clear = 2;
constexpr int Save = 7;
constexpr int Load = 8;
// More rows than fit in the old file's page: a full disk cannot take them.
constexpr int Rows = 400;
const char Saved[] = "\t存储文件成功\n\r";
const char Read[] = "\t文件读取成功\n\r";
// A point file of PB1 and PB2, three rows.
const char PointSample[] = "20210906\n3\n0.1, 5, 0.1, 7\n0.2, 6, 0.2, 8\n0.3, 7, 0.3, 9 # last\n";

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

// A recording of PB1 and PB3 as the controller gives it at a period of
// periodMs, keys added up step by step, described as recorded; the previous
// version wrote one row fewer in the count than it wrote.
QString writeRecordingAt(const QString& path, int periodMs, int rows, bool countShort)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    std::array<wavefile::ProbeRecord, 4> records;
    records[0] = {"位置", "X", "1"};
    records[2] = {"电压", "C1", "3"};
    wavefile::writeHeader(&file, 5, records);
    QDataStream out(&file);
    out << int32_t(countShort ? rows - 1 : rows);
    double t = 0;
    for (int n = 0; n < rows; ++n, t += periodMs * 0.001)
        out << t << double(n * n) << t << double(7 - n);
    return path;
}

// A recording of PB1 (通道1), PB2 on 通道12, which the window does not
// sample, and PB3 (通道3), 100 rows at 1 ms.
QString writeThreeProbes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    std::array<wavefile::ProbeRecord, 4> records;
    records[0] = {"命令", "X", "通道1"};
    records[1] = {"回授", "Y", "通道12"};
    records[2] = {"电压", "C1", "通道3"};
    wavefile::writeHeader(&file, 7, records);
    QDataStream out(&file);
    out << int32_t(100);
    for (int n = 0; n < 100; ++n)
        out << n / 1000.0 << double(n) << n / 1000.0 << double(-n) << n / 1000.0 << double(n % 7);
    return path;
}

// The points a probe's curve shows, a point given twice once.
QVector<QPair<double, double>> curveOf(const Tracewave& window, int k)
{
    QVector<QPair<double, double>> points;
    for (const QCPGraphData& p : *window.graphOf(k)->data())
        if (points.isEmpty() || points.last() != qMakePair(p.key, p.value))
            points.append({p.key, p.value});
    return points;
}

wavefile::Wave waveOf(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    wavefile::Wave wave;
    wavefile::readWave(&file, &wave);
    return wave;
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
    void loadedRecordingSavesAsLoaded_data();
    void loadedRecordingSavesAsLoaded();
    void editedRecordingSavesAsShown_data();
    void editedRecordingSavesAsShown();
    void saveNotReadBackIsNotSaid();
    void savesOnlyWhole_data();
    void savesOnlyWhole();
    void failedReadIsSaid_data();
    void failedReadIsSaid();
    void failedLoadIsNotSavedOver_data();
    void failedLoadIsNotSavedOver();
    void pointFileFormsSaveAsThePlainFile_data();
    void pointFileFormsSaveAsThePlainFile();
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

void TestTracewaveSaves::loadedRecordingSavesAsLoaded_data()
{
    QTest::addColumn<int>("recordedMs");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("countShort");
    for (const int recorded : {1, 2})
        for (const int period : {1, 2})
            QTest::addRow("recorded at %d ms, saved at %d ms", recorded, period)
                << recorded << period << (recorded == 1 ? 1009 : 500) << false;
    QTest::newRow("the previous version's count, saved at 2 ms") << 1 << 2 << 1008 << true;
    QTest::newRow("the previous version's count, saved at 1 ms") << 1 << 1 << 1007 << true;
}

// A loaded recording is saved with its own rows, keys and probe
// descriptions, whatever period the connected controller samples at; one
// whose count the previous version wrote one short keeps its last row.
void TestTracewaveSaves::loadedRecordingSavesAsLoaded()
{
    QFETCH(int, recordedMs);
    QFETCH(int, periodMs);
    QFETCH(int, rows);
    QFETCH(bool, countShort);
    CncSim sim;
    QVERIFY(sim.start());
    QVERIFY(sim.setVar(Tracewave::kPeriodVar, periodMs * 1000));
    Tracewave window;
    QVERIFY(window.connectToCnc(sim.host().toLatin1(), 0));
    QCOMPARE(window.samplingPeriodMs(), periodMs);
    const QString source =
        writeRecordingAt(testenv::scratchDir() + "/recorded.nscp", recordedMs, rows, countShort);
    QCOMPARE(onFile(window, Load, source), QString("\t文件读取成功\n\r"));
    const QString saved = testenv::scratchDir() + "/resaved.nscp";
    QFile::remove(saved);
    QCOMPARE(onFile(window, Save, saved), QString(Saved));
    window.disConnectCnc();

    const wavefile::Wave before = waveOf(source);
    const wavefile::Wave after = waveOf(saved);
    QCOMPARE(after.mask, 5);
    for (const int k : {0, 2}) {
        QCOMPARE(after.records[k].type, before.records[k].type);
        QCOMPARE(after.records[k].axis, before.records[k].axis);
        QCOMPARE(after.records[k].channel, before.records[k].channel);
        QCOMPARE(before.points[k].size(), rows);
        QCOMPARE(after.points[k].size(), rows);
        for (int r = 0; r < rows; ++r) {
            QCOMPARE(after.points[k][r].key, before.points[k][r].key);
            QCOMPARE(after.points[k][r].value, before.points[k][r].value);
        }
    }
    // A count that was right is written again byte for byte.
    if (!countShort)
        QCOMPARE(testenv::toHex(testenv::readFile(saved)), testenv::toHex(testenv::readFile(source)));
}

void TestTracewaveSaves::editedRecordingSavesAsShown_data()
{
    // The edits in turn: a probe's shift by the step (in periods of 1 ms)
    // to the left or right, or "c", the clear, which takes the points
    // above -1 s.
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("refused");
    QTest::newRow("not edited") << "" << "10" << "";
    QTest::newRow("PB1 shifted left") << "1<" << "10" << "";
    QTest::newRow("PB3 shifted right") << "3>" << "10" << "";
    QTest::newRow("PB1 shifted left, PB3 twice right") << "1<3>3>" << "10" << "";
    // A step within half a period of the points' own keys.
    QTest::newRow("PB1 shifted left by half a period") << "1<" << "0.5" << "";
    QTest::newRow("PB1 shifted right by half a period") << "1>" << "0.5" << "";
    QTest::newRow("PB3 shifted left by a period") << "3<" << "1" << "";
    QTest::newRow("PB3 shifted right by a period") << "3>" << "1" << "";
    QTest::newRow("both shifted left past -1 s, then cut by a clear") << "1<3<c" << "1050" << "";
    QTest::newRow("PB1 shifted left past -1 s, then PB3 cleared away")
        << "1<c" << "1050" << "\t探针3没有曲线数据，不能存储\n\r";
}

// A loaded recording is saved as the window shows it after the user's
// shifts and clears: loaded again, it shows the same curves, and the probe
// the window does not sample is kept as it was loaded; not edited, it is
// saved as loaded, byte for byte. Or the save is refused, saying why.
void TestTracewaveSaves::editedRecordingSavesAsShown()
{
    QFETCH(QString, edits);
    QFETCH(QString, step);
    QFETCH(QString, refused);
    const QString source = writeThreeProbes(testenv::scratchDir() + "/three.nscp");
    Tracewave window;
    QCOMPARE(onFile(window, Load, source), QString("\t文件读取成功\n\r"));
    QVERIFY(window.graphOf(0) && !window.graphOf(1) && window.graphOf(2));
    // Each shift moves every point of its probe by the step, none lost.
    QVector<QPair<double, double>> shifted[3] = {curveOf(window, 0), {}, curveOf(window, 2)};
    const double by = step.toDouble() * 0.001 * window.samplingPeriodMs();
    for (int i = 0; i < edits.size(); ++i) {
        if (edits[i] == 'c') {
            window.toolAction(Clear)->trigger();
            continue;
        }
        const int k = edits[i].digitValue() - 1;
        touchInformationForm* panel = window.probePanelAt(k);
        panel->findChild<QLineEdit*>("valueMove")->setText(step);
        const bool left = edits[++i] == '<';
        QTest::mouseClick(panel->findChild<QPushButton*>(left ? "leftMove" : "rightMove"), Qt::LeftButton);
        for (QPair<double, double>& point : shifted[k])
            point.first += left ? -by : by;
    }
    if (!edits.contains('c')) {
        for (const int k : {0, 2}) {
            QCOMPARE(shifted[k].size(), 100);
            QCOMPARE(curveOf(window, k).size(), shifted[k].size());
            QCOMPARE(curveOf(window, k), shifted[k]);
        }
        window.resize(1024, 768);
        testenv::screenshot(&window, "tracewave_" + QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "_"));
    }
    const QString saved = testenv::scratchDir() + "/edited.nscp";
    QFile::remove(saved);
    const QString said = onFile(window, Save, saved);
    if (!refused.isEmpty()) {
        QCOMPARE(said, refused);
        QVERIFY(!QFile::exists(saved));
        return;
    }
    QCOMPARE(said, QString(Saved));
    if (edits.isEmpty()) {
        QCOMPARE(testenv::toHex(testenv::readFile(saved)), testenv::toHex(testenv::readFile(source)));
        return;
    }
    const wavefile::Wave before = waveOf(source);
    const wavefile::Wave after = waveOf(saved);
    QCOMPARE(after.mask, 7);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(after.records[k].channel, before.records[k].channel);
    QCOMPARE(after.points[1].size(), 100);
    QVERIFY(std::equal(before.points[1].begin(), before.points[1].end(), after.points[1].begin(),
                       [](const wavefile::Point& a, const wavefile::Point& b) {
                           return a.key == b.key && a.value == b.value;
                       }));
    Tracewave again;
    QCOMPARE(onFile(again, Load, saved), QString("\t文件读取成功\n\r"));
    for (const int k : {0, 2})
        QCOMPARE(curveOf(again, k), curveOf(window, k));
    // The shift itself was saved.
    QVERIFY(curveOf(again, edits[0].digitValue() - 1).first().first != 0.0);
}

// A save whose file cannot be read back is not said to be saved: what it
// holds is not known.
void TestTracewaveSaves::saveNotReadBackIsNotSaid()
{
    const QString source = writeRecording(testenv::scratchDir() + "/source.nscp");
    const QString folder = testenv::scratchDir() + "/readback";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    Tracewave window;
    QCOMPARE(onFile(window, Load, source), QString("\t文件读取成功\n\r"));
    const QString saved = folder + "/saved.nscp";
    QString words;
    QVERIFY(writerrig::failingCall(
        folder, "read", writerrig::Which::First, EIO, [&] { words = onFile(window, Save, saved); },
        [&] { QFile::remove(saved); }));
    QVERIFY2(words.startsWith("\t存储文件失败\n\r" + saved + ": ")
                 && words.contains(QString::fromLocal8Bit(strerror(EIO))),
             qPrintable(words));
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

void TestTracewaveSaves::failedLoadIsNotSavedOver_data()
{
    readfails::addRows();
}

void TestTracewaveSaves::failedLoadIsNotSavedOver()
{
    QFETCH(int, fault);
    const QString folder = testenv::scratchDir() + "/loadfails";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString path = writeRecording(folder + "/recorded.nscp");
    std::unique_ptr<Tracewave> window;
    const QString wrong = readfails::run(
        fault, path, testenv::readFile(path),
        [&] {
            window.reset(new Tracewave);
            onFile(*window, Load, path);
        },
        [&] {
            // Nothing shown: the save refuses before it asks for a name.
            if (window->isFileView())
                onFile(*window, Save, path);
            else
                writerrig::boxTextsDuring([&] { window->toolAction(Save)->trigger(); });
        });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestTracewaveSaves::pointFileFormsSaveAsThePlainFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const textforms::Form& form : textforms::formsOf(PointSample))
        QTest::newRow(qPrintable(form.name)) << form.bytes;
}

// Loaded, then saved as it is and with PB1 shifted, each form gives the
// plain file's recordings, and the point file stays as it was.
void TestTracewaveSaves::pointFileFormsSaveAsThePlainFile()
{
    QFETCH(QByteArray, bytes);
    const auto recordings = [](const QByteArray& points) {
        const QString source = testenv::scratchDir() + "/points.CNC";
        const QString saved = testenv::scratchDir() + "/points.nscp";
        QStringList said;
        if (!testenv::writeFile(source, points))
            return said;
        Tracewave window;
        said << onFile(window, Load, source);
        for (int shifted = 0; shifted < 2; ++shifted) {
            if (shifted) {
                window.probePanelAt(0)->findChild<QLineEdit*>("valueMove")->setText("1");
                QTest::mouseClick(window.probePanelAt(0)->findChild<QPushButton*>("leftMove"), Qt::LeftButton);
            }
            QFile::remove(saved);
            said << onFile(window, Save, saved) << testenv::toHex(testenv::readFile(saved));
        }
        if (testenv::readFile(source) != points)
            said << "the point file changed";
        return said;
    };
    const QStringList expected = recordings(PointSample);
    QCOMPARE(expected.value(0), QString(Read));
    QCOMPARE(expected.value(1), QString(Saved));
    QCOMPARE(recordings(bytes), expected);
}

WRITERRIG_MAIN(TestTracewaveSaves)

#include "test_tracewave_saves.moc"
