// Cursors, zoom and the view actions on a window whose curves come from a
// wave file; saving and loading wave and point files through the dialogs;
// the settings file written at first start and read back.

#include "globalfunction.h"
#include "modalanswer.h"
#include "programdir.h"
#include "testenv.h"
#include "touchinformationform.h"
#include "tracewave.h"
#include "wavefile.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRubberBand>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>
#include <qcustomplot.h>

#include <QDataStream>

#include <cmath>

namespace {

// Each value is the number the tests hand to toolAction(), so it has to match the window's own
// numbering. The gaps at 1 and 9 are numbers no test here asks for.
enum Action { Start = 0, Clear = 2, ZeroUnified = 3, EqualProportion = 4, ViewFit = 5, FullDisplay = 6, Save = 7,
              Load = 8, ShowSettings = 10 };

// The window's settings file, in the program folder the test gives it.
QString iniPath()
{
    return Tracewave::iniPath();
}

// A wave file: PB1 a ramp 0..99 and PB2 ten times it, keys 0 .. 0.099.
QString writeRampFile(const QString& name)
{
    QFile file(testenv::scratchDir() + "/" + name);
    file.open(QIODevice::WriteOnly);
    // Only the first two records are filled, in step with the mask 3 (binary 11) in the header.
    // After such a file is loaded, probes 0 and 1 are enabled and probe 2 is not.
    std::array<wavefile::ProbeRecord, 4> records;
    records[0] = {"命令", "X", "通道1"};
    records[1] = {"回授", "Y", "通道2"};
    wavefile::writeHeader(&file, 3, records);
    // The stream starts where the header ended, so the header has to be written first. A count of
    // 100 follows, then rows of four doubles: key and value for PB1, key and value for PB2. Row 99
    // is 0.099, 99, 0.099, 990. At 8 bytes a double, a row takes 32 bytes.
    QDataStream out(&file);
    out << int32_t(100);
    for (int n = 0; n < 100; ++n)
        out << n / 1000.0 << double(n) << n / 1000.0 << double(10 * n);
    return file.fileName();
}

// Has to be called before the action that opens the dialog: a modal dialog runs its own event
// loop, so the triggering call does not return until something has answered it.
void answerFileDialog(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // In a lambda a failed QVERIFY leaves only the lambda. The test is marked as failed, but
        // the code that opened the dialog goes on.
        QVERIFY(dialog);
        dialog->selectFile(path);
        // QFileDialog::accept() is protected while QDialog::accept() is public. The cast makes the
        // call compile, and since the method is virtual the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Delivers the event synchronously, so its effects can be checked as soon as the call returns.
// Moves report no held button, even between the press and the release of a drag in
// rubberBandZoom().
void send(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPointF pos)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos.toPoint()), button,
                      type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

// Each test builds its own Tracewave and drives it through toolbar actions, child widgets found by
// object name, and mouse events sent to the plot. What could carry over from one test to the next
// is on disk: init() removes the settings file, while wave files stay in the scratch folder, so
// the tests give theirs different names.
class TestTracewaveView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void firstStartSettingsFile();
    void settingsRoundTrip();
    void loadWaveAndReadCursors();
    void rubberBandZoom();
    void fitAndProportion();
    void shifts();
    void stepsThatMoveNothing_data();
    void stepsThatMoveNothing();
    void saveRoundTrip();
    void pointFileLoad();
    void emptyGraphSaysSo();
    void panelsToggle();

private:
    void load(Tracewave& w, const QString& path);
    QPointF pixel(Tracewave& w, double key, double value);
};

// QtTest runs this before each test function and again before each data row, so even the rows of
// stepsThatMoveNothing() start without a settings file.
void TestTracewaveView::init()
{
    const QString program = testenv::scratchDir() + "/program";
    QDir().mkpath(program);
    // Comes before iniPath() is asked for, because the settings file lies in the program folder
    // set here.
    cnc::setProgramDir(program);
    QFile::remove(iniPath());
    QDir::setCurrent(testenv::scratchDir());
}

// Sets up two answers in the order the window asks: the file dialog, then the message box with the
// result. Both must be in place before trigger(), which returns only when the modal windows are
// closed. A failed comparison here leaves only this helper, so the calling test runs on.
void TestTracewaveView::load(Tracewave& w, const QString& path)
{
    answerFileDialog(path);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Load)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\t文件读取成功\n\r"));
}

// The result holds only for the axis ranges and plot size at the moment of the call. After a zoom,
// positions have to be computed again, as rubberBandZoom() does before each drag. Values are
// measured on yAxis, the axis that shows PB1.
QPointF Tracewave_pixel(Tracewave& w, double key, double value)
{
    return QPointF(w.plot()->xAxis->coordToPixel(key), w.plot()->yAxis->coordToPixel(value));
}

QPointF TestTracewaveView::pixel(Tracewave& w, double key, double value)
{
    return Tracewave_pixel(w, key, value);
}

void TestTracewaveView::firstStartSettingsFile()
{
    {
        // The inner block destroys the window before the file is opened below, so the checks see
        // what one complete run of the window leaves behind.
        Tracewave w;
        QCOMPARE(w.probePanelAt(0)->typeText(), QString("命令"));
        QCOMPARE(w.probePanelAt(2)->findChild<QComboBox*>("touchType")->count(), 8);
    }
    QSettings ini(iniPath(), QSettings::IniFormat);
    // In Qt 5 an INI file is read as Latin-1 unless a codec is set, and the Chinese texts would
    // then not compare equal. The codec has to be set before the first value is read.
    ini.setIniCodec("UTF-8");
    QCOMPARE(ini.value("PB1/pb1").toString(), QString("false"));
    QCOMPARE(ini.value("PB4/channel4").toString(), QString("通道1"));
    QCOMPARE(ini.value("PB4/axial4").toString(), QString("X"));
    QCOMPARE(ini.value("TotalProperty/KeepTracing").toString(), QString("false"));
    QCOMPARE(ini.value("TotalProperty/KeepData").toString(), QString("false"));
    QCOMPARE(ini.value("TotalDisplayType/displayType4").toString(), QString("加加速度"));
    // The types are numbered from 0, so displayValue7 belongs to the last of the eight entries
    // counted in the combo box above.
    QCOMPARE(ini.value("TotalDisplayType/displayValue7").toString(), QString("7"));
    // Compares the complete list of groups, so a group added to the defaults has to be added here
    // as well.
    QCOMPARE(ini.childGroups(), (QStringList{"PB1", "PB2", "PB3", "PB4", "TotalDisplayType", "TotalProperty"}));
}

void TestTracewaveView::settingsRoundTrip()
{
    {
        // An odd type group: five keys offer two types; "True" is not "true".
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        ini.setValue("TotalDisplayType/displayType0", "甲");
        ini.setValue("TotalDisplayType/displayValue0", "40");
        ini.setValue("TotalDisplayType/displayType1", "乙");
        ini.setValue("TotalDisplayType/displayValue1", "41");
        // The third type has no displayValue2. Five keys make two complete pairs, and the combo
        // box below is expected to hold 2 entries, not 3.
        ini.setValue("TotalDisplayType/displayType2", "丙");
        ini.setValue("PB2/pb2", "True");
        ini.setValue("PB3/pb3", "true");
        ini.setValue("PB3/channel3", "通道5");
        ini.setValue("PB3/axial3", "B2");
        ini.setValue("PB3/type3", "乙");
        ini.setValue("TotalProperty/KeepData", "true");
    }
    {
        Tracewave w;
        QCOMPARE(w.probePanelAt(0)->findChild<QComboBox*>("touchType")->count(), 2);
        QVERIFY(!w.probePanelAt(1)->isProbeEnabled());
        QVERIFY(w.probePanelAt(2)->isProbeEnabled());
        QVERIFY(w.probePanelAt(2)->findChild<QComboBox*>("channel")->isEnabled());
        QVERIFY(!w.probePanelAt(1)->findChild<QComboBox*>("channel")->isEnabled());
        QCOMPARE(w.probePanelAt(2)->channelText(), QString("通道5"));
        QCOMPARE(w.probePanelAt(2)->axisText(), QString("B2"));
        QCOMPARE(w.probePanelAt(2)->typeText(), QString("乙"));
        QVERIFY(w.settings()->isResDataPro());
        QVERIFY(!w.settings()->isKeepTracing());
        // These changes reach the second window only through the settings file: the first window
        // is gone by the time the second one is built.
        w.settings()->setKeepTracing(true);
        w.probePanelAt(3)->setProbeEnabled(true);
        w.probePanelAt(3)->setAxisText("C6");
    }
    Tracewave again;
    QVERIFY(again.getContinueTracing());
    QVERIFY(again.probePanelAt(3)->isProbeEnabled());
    QCOMPARE(again.probePanelAt(3)->axisText(), QString("C6"));
    // PB3's axis was set only in the prepared file and not touched since, so this shows that the
    // first window did not lose it when it stored the changes to the other panels.
    QCOMPARE(again.probePanelAt(2)->axisText(), QString("B2"));
}

void TestTracewaveView::loadWaveAndReadCursors()
{
    Tracewave w;
    // A fixed window size keeps the number of pixels per key, and with it the rounding of mouse
    // positions, about the same from run to run.
    w.resize(1302, 905);
    w.show();
    load(w, writeRampFile("ramp.nscp"));
    QVERIFY(w.isFileView());
    QCOMPARE(w.graphOf(0)->data()->size(), 100);
    QCOMPARE(w.probePanelAt(1)->typeText(), QString("回授"));
    QVERIFY(w.probePanelAt(1)->isProbeEnabled());
    QVERIFY(!w.probePanelAt(2)->isProbeEnabled());
    QCOMPARE(w.fileStartKey(), 0.0);
    QVERIFY(std::fabs(w.fileEndKey() - 0.099) < 1e-9);
    QVERIFY(w.findChild<QLabel*>("label")->isVisible());

    // Measuring on PB1 and PB2: a reference by double click near key 0.020,
    // then the mouse over key 0.050.
    w.probePanelAt(0)->findChild<QCheckBox*>("checkBox")->click();
    w.probePanelAt(1)->findChild<QCheckBox*>("checkBox")->click();
    QCustomPlot* plot = w.plot();
    send(plot, QEvent::MouseButtonDblClick, Qt::LeftButton, pixel(w, 0.0202, 0));
    // Repeats the path of the click: round to a whole pixel, turn it back into a key, then floor
    // to the 1 ms spacing of the samples. Aiming at 0.0202 rather than 0.020 leaves 0.2 ms of
    // room, so a slight pixel rounding still gives 20 ms and not 19.
    const double refKey = std::floor(plot->xAxis->pixelToCoord(std::floor(pixel(w, 0.0202, 0).x() + 0.5)) * 1000) / 1000;
    // In the panel's table, row 1 is the reference, row 2 the mouse position and row 3 their
    // difference; column 1 holds times and column 2 values. PB1's value is 1000 times the key, so
    // key 0.020 shows 20, and PB2 shows 200.
    QCOMPARE(w.probePanelAt(0)->cellText(1, 2), QString::number(refKey * 1000, 'g', 6));
    QCOMPARE(w.probePanelAt(1)->cellText(1, 2), QString::number(refKey * 10000, 'g', 6));
    send(plot, QEvent::MouseMove, Qt::NoButton, pixel(w, 0.0504, 0));
    const double endKey = std::floor(plot->xAxis->pixelToCoord(std::floor(pixel(w, 0.0504, 0).x() + 0.5)) * 1000) / 1000;
    QCOMPARE(w.probePanelAt(0)->cellText(2, 2), QString::number(std::round(endKey * 1000)));
    // With keys 0.050 and 0.020 the difference is 30 for PB1 and 300 for PB2. Rounding removes the
    // small error left by subtracting two binary fractions.
    QCOMPARE(w.probePanelAt(0)->cellText(3, 2), QString::number(std::round((endKey - refKey) * 1000)));
    QCOMPARE(w.probePanelAt(1)->cellText(3, 2), QString::number(std::round((endKey - refKey) * 10000)));
    QVERIFY(w.probePanelAt(0)->cellText(3, 1).toDouble() > 0.029);
    // PB3 has no curve in the file, so its row keeps the text "null" while the other panels are
    // filled.
    QVERIFY(w.probePanelAt(2)->cellText(2, 2) == "null");
    testenv::screenshot(&w, "tracewave_cursor_readout");

    // A right double click removes the reference: later moves change no row.
    send(plot, QEvent::MouseButtonDblClick, Qt::RightButton, pixel(w, 0.03, 0));
    send(plot, QEvent::MouseMove, Qt::NoButton, pixel(w, 0.07, 0));
    QCOMPARE(w.probePanelAt(0)->cellText(2, 2), QString::number(std::round(endKey * 1000)));
}

void TestTracewaveView::rubberBandZoom()
{
    Tracewave w;
    w.resize(1302, 905);
    w.show();
    load(w, writeRampFile("zoom.nscp"));
    QCustomPlot* plot = w.plot();
    auto* band = plot->findChild<QRubberBand*>();
    QVERIFY(band);
    // Brings the axes to known ranges, keys 0 to 0.099 and values 0 to 99, so that the positions
    // used below lie inside the plot.
    w.toolAction(FullDisplay)->trigger();
    QCOMPARE(plot->yAxis->range().upper, 99.0);

    // Keys 0.015 apart: no range changes, the band goes away.
    const QCPRange before = plot->xAxis->range();
    // The span of 0.015 is ignored here, while spans of 0.040 and 0.025 zoom further down. The
    // smallest accepted span therefore lies between 0.015 and 0.025.
    send(plot, QEvent::MouseButtonPress, Qt::RightButton, pixel(w, 0.030, 50));
    QVERIFY(band->isVisible());
    send(plot, QEvent::MouseMove, Qt::NoButton, pixel(w, 0.045, 20));
    send(plot, QEvent::MouseButtonRelease, Qt::RightButton, pixel(w, 0.045, 20));
    QVERIFY(!band->isVisible());
    QCOMPARE(plot->xAxis->range(), before);

    // A band from 0.020 to 0.060 zooms the time axis and each value axis.
    send(plot, QEvent::MouseButtonPress, Qt::RightButton, pixel(w, 0.020, 80));
    send(plot, QEvent::MouseMove, Qt::NoButton, pixel(w, 0.060, 30));
    send(plot, QEvent::MouseButtonRelease, Qt::RightButton, pixel(w, 0.060, 30));
    QVERIFY(std::fabs(plot->xAxis->range().lower - 0.020) < 0.001);
    QVERIFY(std::fabs(plot->xAxis->range().upper - 0.060) < 0.001);
    QVERIFY(std::fabs(plot->yAxis->range().lower - 30) < 1);
    QVERIFY(std::fabs(plot->yAxis->range().upper - 80) < 1);

    // With the amplitude lock on only the time axis follows.
    w.settings()->setLockVertical(true);
    const QCPRange values = plot->yAxis->range();
    // The pixels are now computed under the zoomed ranges, about 0.020 to 0.060 and 30 to 80, so
    // both corners have to lie within those.
    send(plot, QEvent::MouseButtonPress, Qt::RightButton, pixel(w, 0.030, 70));
    send(plot, QEvent::MouseMove, Qt::NoButton, pixel(w, 0.055, 40));
    send(plot, QEvent::MouseButtonRelease, Qt::RightButton, pixel(w, 0.055, 40));
    QVERIFY(std::fabs(plot->xAxis->range().lower - 0.030) < 0.001);
    QCOMPARE(plot->yAxis->range(), values);
}

void TestTracewaveView::fitAndProportion()
{
    Tracewave w;
    w.resize(1302, 905);
    w.show();
    load(w, writeRampFile("fit.nscp"));
    QCustomPlot* plot = w.plot();
    // Moves the view off the data first, so that full display has to restore the range and cannot
    // pass by leaving it alone.
    plot->xAxis->setRange(0.04, 0.05);
    w.toolAction(FullDisplay)->trigger();
    QCOMPARE(plot->xAxis->range().lower, 0.0);
    QVERIFY(std::fabs(plot->xAxis->range().upper - 0.099) < 1e-9);
    QCOMPARE(plot->yAxis->range().lower, 0.0);   // PB1 fitted to its data 0 .. 99
    QCOMPARE(plot->yAxis->range().upper, 99.0);

    // Equal proportion: a = 0, b = 990 (PB2), c = 198; an inverted probe gets the mirror.
    w.probePanelAt(1)->findChild<QCheckBox*>("checkBox_2")->setChecked(true);
    w.toolAction(EqualProportion)->trigger();
    // c = 198 is a fifth of 990, added as a margin at both ends: 0 - 198 = -198 and 990 + 198 =
    // 1188. PB2 is inverted, so its range is negated and swapped, -1188 to 198.
    QCOMPARE(plot->yAxis->range().lower, -198.0);
    QCOMPARE(plot->yAxis->range().upper, 1188.0);
    // The left side carries one value axis per probe here: index 0 is yAxis for PB1, index 1 is
    // PB2's.
    QCPAxis* pb2 = plot->axisRect()->axis(QCPAxis::atLeft, 1);
    QCOMPARE(pb2->range().lower, -1188.0);
    QCOMPARE(pb2->range().upper, 198.0);

    // Zero line in the middle, width kept.
    w.toolAction(ZeroUnified)->trigger();
    // The width is 1188 + 198 = 1386, and half of it on either side of zero gives 693.
    QCOMPARE(plot->yAxis->range().lower, -693.0);
    QCOMPARE(plot->yAxis->range().upper, 693.0);

    // Interval "2000" with KeyCount 0 changes nothing.
    const QCPRange time = plot->xAxis->range();
    w.settings()->findChild<QLineEdit*>("lineEdit")->setText("2000");
    // setText() emits no returnPressed signal, so the Return key is needed to enter the interval
    // the way a user would.
    QTest::keyClick(w.settings()->findChild<QLineEdit*>("lineEdit"), Qt::Key_Return);
    QCOMPARE(plot->xAxis->range(), time);

    w.toolAction(Clear)->trigger();
    // Clearing empties the curve but keeps the graph object, since graphOf(0) is still
    // dereferenced here.
    QCOMPARE(w.graphOf(0)->data()->size(), 0);
}

void TestTracewaveView::shifts()
{
    Tracewave w;
    w.show();
    load(w, writeRampFile("shift.nscp"));
    QCOMPARE(w.samplingPeriodMs(), 1);
    // The step is entered in milliseconds while keys and shiftOf() are in seconds, so 1000 makes a
    // shift of 1.0.
    w.probePanelAt(0)->findChild<QLineEdit*>("valueMove")->setText("1000");
    w.probePanelAt(0)->setProbeEnabled(true);
    // Brings the panel's widgets in line with the enabled flag just set. A disabled QPushButton
    // would ignore the simulated click.
    w.probePanelAt(0)->updateEnabledState();
    QTest::mouseClick(w.probePanelAt(0)->findChild<QPushButton*>("leftMove"), Qt::LeftButton);
    QCOMPARE(w.shiftOf(0), 1.0);
    // Every point of the span moved 1 s to the left with its value; none is
    // left in the old span but the walk's end.
    auto data = w.graphOf(0)->data();
    int moved = 0;
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        if (it->key < 0) {
            ++moved;
            // Undoes the shift to find the value the point had before. The point at 0.005 is now
            // at -0.995, and floor((-0.995 + 1) * 1000 + 0.5) = 5. Adding 0.5 before the floor
            // absorbs the rounding error of the shifted key.
            QCOMPARE(it->value, std::floor((it->key + 1) * 1000 + 0.5));
        } else {
            QVERIFY(it->key > 0.0985);
        }
    }
    // The last of the 100 points may stay behind near 0.099, so 99 moved points are enough.
    QVERIFY2(moved >= 99, qPrintable(QString::number(moved)));
    QCOMPARE(w.graphOf(1)->data()->size(), 100);  // the other probe stays

    // The right shift walks the probe's own (shifted) span back.
    QTest::mouseClick(w.probePanelAt(0)->findChild<QPushButton*>("rightMove"), Qt::LeftButton);
    QCOMPARE(w.shiftOf(0), 0.0);
    // With false, findBegin() returns the first point whose key is not below 0.0046. That lies
    // between the samples at 0.004 and 0.005, so a key slightly off after moving there and back is
    // still found.
    auto back = w.graphOf(0)->data()->findBegin(0.0046, false);
    QVERIFY(std::fabs(back->key - 0.005) < 1e-6);
    QCOMPARE(back->value, 5.0);
}

void TestTracewaveView::stepsThatMoveNothing_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("said");
    QTest::newRow("none") << "" << "";
    QTest::newRow("nan") << "nan" << "";
    // Beyond the range of a double, which ends near 1.8e308.
    QTest::newRow("1e400") << "1e400" << "";
    // Times 1e17 s away would no longer stay apart.
    QTest::newRow("1e20") << "1e20" << "移动步长过大，曲线未移动";
}

// A step that is no number, or one so large that the points' times would
// fold into one, moves no point, either way, and counts in no shift.
void TestTracewaveView::stepsThatMoveNothing()
{
    QFETCH(QString, step);
    QFETCH(QString, said);
    Tracewave w;
    w.show();
    load(w, writeRampFile("step.nscp"));
    w.probePanelAt(0)->setProbeEnabled(true);
    w.probePanelAt(0)->updateEnabledState();
    w.probePanelAt(0)->findChild<QLineEdit*>("valueMove")->setText(step);
    // Copies the keys before any click, so that both directions are compared with the loaded curve
    // and not with the result of the previous click.
    QVector<double> keys;
    for (const QCPGraphData& p : *w.graphOf(0)->data())
        keys << p.key;
    QCOMPARE(keys.size(), 100);
    for (const char* button : {"leftMove", "rightMove"}) {
        // Otherwise the message from the left button could pass for the one expected from the
        // right button.
        w.statusBar()->clearMessage();
        QTest::mouseClick(w.probePanelAt(0)->findChild<QPushButton*>(button), Qt::LeftButton);
        QVector<double> now;
        for (const QCPGraphData& p : *w.graphOf(0)->data())
            now << p.key;
        QCOMPARE(now, keys);
        QCOMPARE(w.shiftOf(0), 0.0);
        QCOMPARE(w.statusBar()->currentMessage(), said);
    }
}

void TestTracewaveView::saveRoundTrip()
{
    Tracewave w;
    w.show();
    load(w, writeRampFile("source.nscp"));
    // Loaded curves sit in the file span; saving writes the rows shown.
    const QString saved = testenv::scratchDir() + "/saved.nscp";
    // If the target existed, the file dialog could ask whether to overwrite it, and no answer is
    // prepared for that question.
    QFile::remove(saved);
    answerFileDialog(saved);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Save)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\t存储文件成功\n\r"));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    wavefile::Wave wave;
    // Reading the file with the same reader the wave format uses checks its contents without going
    // through the window. The casts let QCOMPARE print the two results as numbers.
    QCOMPARE(int(wavefile::readWave(&file, &wave)), int(wavefile::ReadResult::Ok));
    QCOMPARE(wave.mask, 3);
    QCOMPARE(wave.records[1].axis, QString("Y"));
    QCOMPARE(wave.points[0].size(), 100);
    QCOMPARE(wave.points[1].last().value, 990.0);
    QVERIFY(std::fabs(wave.points[0].last().key - 0.099) < 1e-9);

    // The window still exists at this point, so the folders must have been stored by the load and
    // the save themselves, not at closing. Only the folder is kept, without the file name.
    QSettings ini(iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value("saveIniPath/inipath").toString(), testenv::scratchDir());
    QCOMPARE(ini.value("readIniPath/inipath").toString(), testenv::scratchDir());
}

void TestTracewaveView::pointFileLoad()
{
    Tracewave w;
    w.show();
    const QString path = testenv::scratchDir() + "/points.cnc";
    // The eight numbers after 19 are the corners (0, 0), (0.3, 0), (0.3, 9) and (0, 9) of the
    // outline, which accounts for its four points below. Each later row holds key and value for
    // PB1, then key and value for PB2.
    QVERIFY(testenv::writeFile(path, "20210906\n19,0,0,0.3,0,0.3,9,0,9\n0.1,5,0.1,7\n0.2,6,0.2,8\n"));
    load(w, path);
    QVERIFY(w.isFileView());
    QCOMPARE(w.graphOf(0)->data()->size(), 2);
    QCOMPARE(w.graphOf(1)->data()->at(1)->value, 8.0);
    QVERIFY(w.outlineGraphOf(0) && w.outlineGraphOf(1));
    QCOMPARE(w.outlineGraphOf(0)->data()->size(), 4);
    QCOMPARE(w.outlineGraphOf(0)->pen().color(), QColor(200, 100, 10));
    QCOMPARE(w.probePanelAt(1)->channelText(), QString("通道2"));
    QCOMPARE(w.fileStartKey(), 0.0);
    // The end comes from the last data row and not from the outline, which reaches 0.3.
    QCOMPARE(w.fileEndKey(), 0.2);

    // A short last row is refused and plots nothing further.
    QVERIFY(testenv::writeFile(path, "20210906\n3\n0.1,5,0.1,7\n0.2\n"));
    // load() cannot be used for the failing files because it expects the success message.
    answerFileDialog(path);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Load)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\tCNC点文件最后一行的点不完整\n\r"));
    // The outline of the file loaded before is gone even though the new file was refused.
    QVERIFY(w.outlineGraphOf(0) == nullptr);

    // A wave file whose count exceeds its bytes.
    const QString wave = writeRampFile("cut.nscp");
    // Cuts off one double, the last PB2 value, while the count in the file still says 100.
    QFile::resize(wave, QFileInfo(wave).size() - 8);
    answerFileDialog(wave);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Load)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\t曲线文件不完整\n\r"));
}

void TestTracewaveView::emptyGraphSaysSo()
{
    Tracewave w;
    w.show();
    // Only a message box is answered: with nothing to store, Save has to refuse before it opens a
    // file dialog.
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Save)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\t没有曲线数据，不能存储\n\r"));

    w.probePanelAt(0)->setProbeEnabled(true);
    w.probePanelAt(0)->updateEnabledState();
    // Needed so that graph 0 exists without points. The clicks below then meet an empty curve and
    // not an absent one.
    w.uploadGraph_Form_BinFile();
    QVERIFY(w.graphOf(0));
    QTest::mouseClick(w.probePanelAt(0)->findChild<QPushButton*>("leftMove"), Qt::LeftButton);
    QCOMPARE(w.statusBar()->currentMessage(), QString("没有曲线数据"));
    QCOMPARE(w.shiftOf(0), 0.0);
    w.statusBar()->clearMessage();
    // click() emits clicked() as a user's click would; setChecked() would only emit toggled().
    w.probePanelAt(0)->findChild<QCheckBox*>("checkBox")->click();
    QVERIFY(w.probePanelAt(0)->isMeasureChecked());
    // Any spot inside the plot would do, since there is no point near which a reference could be
    // set.
    send(w.plot(), QEvent::MouseButtonDblClick, Qt::LeftButton, QPointF(300, 200));
    QCOMPARE(w.statusBar()->currentMessage(), QString("没有曲线数据"));
    QCOMPARE(w.probePanelAt(0)->cellText(1, 1), QString("null"));
}

void TestTracewaveView::panelsToggle()
{
    Tracewave w;
    // A child counts as visible only when its window is shown, so without this call the first
    // checks would pass for the wrong reason and the last one would fail.
    w.show();
    w.toolAction(ShowSettings)->trigger();
    QVERIFY(!w.panelsVisible());
    QVERIFY(!w.probePanelAt(2)->isVisible());
    QVERIFY(!w.settings()->isVisible());
    w.toolAction(ShowSettings)->trigger();
    QVERIFY(w.panelsVisible());
    QVERIFY(w.probePanelAt(2)->isVisible());
}

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestTracewaveView)
#include "test_tracewave_view.moc"
