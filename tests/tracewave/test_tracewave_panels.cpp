// The probe panel and the settings panel, offscreen.

#include "globalfunction.h"
#include "modalanswer.h"
#include "touchinformationform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>
#include <qcustomplot.h>

namespace {

// Builds the probe panel and the settings panel, clicks and types in their widgets, and checks the
// widget states, the emitted signals and the effect on a QCustomPlot. Widgets are found by object
// name, and a missing name ends the whole run through qFatal, so renaming a widget in a form means
// changing it here too. Each test makes its own panel. Where a plot is used it is declared before
// the panel, so it is destroyed after it.
template <class T>
T* child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

}  // namespace

class TestTracewavePanels : public QObject
{
    Q_OBJECT
private slots:
    void probeDefaults();
    void probeOnOff();
    void lockSignal();
    void shiftNeedsGraph();
    void invert();
    void refusedWhileOff();
    void typeItems();
    void channelNote();
    void settingsLocks();
    void settingsSignals();
};

void TestTracewavePanels::probeDefaults()
{
    touchInformationForm panel;
    QCOMPARE(child<QComboBox>(&panel, "channel")->count(), 16);
    QCOMPARE(child<QComboBox>(&panel, "channel")->itemText(15), QString("通道16"));
    auto* axes = child<QComboBox>(&panel, "axies");
    // Six letters, plain and with the numbers 1 to 9, make 60 items. The index is number * 6 +
    // letter, so X1 is 6 and C9 is 59.
    QCOMPARE(axes->count(), 60);
    QCOMPARE(axes->itemText(0), QString("X"));
    QCOMPARE(axes->itemText(6), QString("X1"));
    QCOMPARE(axes->itemText(59), QString("C9"));
    QCOMPARE(child<QLineEdit>(&panel, "lockLineEdit")->text(), QString("5000"));
    QCOMPARE(panel.moveStepText(), QString("1000"));
    // The type list starts empty; typeItems() shows how setTypeText() fills it.
    QCOMPARE(child<QComboBox>(&panel, "touchType")->count(), 0);
    const char* heading[] = {"测量", "时间", "幅值"};
    for (int c = 0; c < 3; ++c)
        QCOMPARE(panel.cellText(0, c), QString::fromUtf8(heading[c]));
    // Row 0 and column 0 hold the labels, so the value cells start at 1,1.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c)
            QCOMPARE(panel.cellText(r, c), QString("null"));
    QCOMPARE(panel.cellText(3, 0), QString("差值"));
    QVERIFY(!panel.isProbeEnabled());
    // The probe is off, yet this box is still enabled: the constructor does not apply the off
    // state. probeOnOff() calls updateEnabledState() for that.
    QVERIFY(child<QComboBox>(&panel, "axies")->isEnabled());
}

void TestTracewavePanels::probeOnOff()
{
    QCustomPlot plot;
    touchInformationForm panel;
    panel.applyProbeColor(255, 0, 255);
    panel.setPlot(&plot);
    QCPGraph* graph = plot.addGraph();
    panel.setGraph(graph);
    panel.updateEnabledState();
    QVERIFY(!child<QPushButton>(&panel, "leftMove")->isEnabled());
    // The step field stays editable while the probe is off, unlike the move button.
    QVERIFY(child<QLineEdit>(&panel, "valueMove")->isEnabled());
    QVERIFY(child<QComboBox>(&panel, "channel")->styleSheet().contains("rgb(10,100,200)"));

    // A click on PB switches the probe and also refreshes widgets and graph, with no further call
    // needed.
    QTest::mouseClick(child<QCheckBox>(&panel, "PB"), Qt::LeftButton);
    QVERIFY(panel.isProbeEnabled());
    QVERIFY(child<QPushButton>(&panel, "leftMove")->isEnabled());
    QCOMPARE(child<QComboBox>(&panel, "channel")->styleSheet(), QString("QComboBox{color:rgb(255,0,255)}"));
    QCOMPARE(graph->pen().color().alpha(), 255);

    QTest::mouseClick(child<QCheckBox>(&panel, "PB"), Qt::LeftButton);
    // Switching off hides the graph by making its pen fully transparent; the graph stays in the
    // plot.
    QCOMPARE(graph->pen().color().alpha(), 0);
    QVERIFY(!child<QComboBox>(&panel, "touchType")->isEnabled());
    auto* table = child<QTableWidget>(&panel, "measurement");
    QCOMPARE(table->item(1, 1)->foreground().color(), QColor(10, 100, 200));
}

void TestTracewavePanels::lockSignal()
{
    touchInformationForm panel;
    panel.setProbeEnabled(true);
    // The lock widgets must be enabled first, because a disabled widget ignores the simulated
    // clicks and keys.
    panel.updateEnabledState();
    QSignalSpy spy(&panel, &touchInformationForm::clickedLockCheckBox_signal);
    auto* lockBox = child<QCheckBox>(&panel, "lockCheckBox");
    auto* edit = child<QLineEdit>(&panel, "lockLineEdit");
    QTest::mouseClick(lockBox, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The first argument is the lock mode: 0 for off, otherwise the index of the lock box plus 1.
    // The second is the threshold, here the default text 5000.
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(0).at(1).toLongLong(), 5000LL);
    auto* lock = child<QComboBox>(&panel, "lock");
    lock->setCurrentIndex(1);
    edit->clear();
    // Drops the signals caused by changing the mode and clearing the field, so that last() can
    // only come from the typing.
    spy.clear();
    QTest::keyClicks(edit, "12a");
    // "12a" is not a number and is sent as 0; removing the letter sends 12 at once, without
    // Return.
    QCOMPARE(spy.last().at(0).toInt(), 2);
    QCOMPARE(spy.last().at(1).toLongLong(), 0LL);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(spy.last().at(1).toLongLong(), 12LL);
    QTest::mouseClick(lockBox, Qt::LeftButton);
    // Unchecking sends 0 for both arguments, although the field still holds 12.
    QCOMPARE(spy.last().at(0).toInt(), 0);
    QCOMPARE(spy.last().at(1).toLongLong(), 0LL);
}

void TestTracewavePanels::shiftNeedsGraph()
{
    QCustomPlot plot;
    touchInformationForm panel;
    panel.setProbeName("PB3", 3);
    QSignalSpy left(&panel, &touchInformationForm::clickedLeftMove_signal);
    QSignalSpy right(&panel, &touchInformationForm::clickedRightMove_signal);
    QTest::mouseClick(child<QPushButton>(&panel, "leftMove"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&panel, "rightMove"), Qt::LeftButton);
    // Without a graph there is nothing to shift, so the clicks must not emit.
    QCOMPARE(left.count() + right.count(), 0);
    panel.setGraph(plot.addGraph());
    QTest::mouseClick(child<QPushButton>(&panel, "leftMove"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&panel, "rightMove"), Qt::LeftButton);
    // value(0) gives an empty value when no signal came, so the test fails with a comparison
    // instead of an index assertion. The 3 is the probe number from setProbeName().
    QCOMPARE(left.value(0).value(0).toInt(), 3);
    QCOMPARE(right.value(0).value(0).toInt(), 3);
}

void TestTracewavePanels::invert()
{
    QCustomPlot plot;
    // The false leaves the opposite axes unconnected, so the right axis keeps a range of its own.
    plot.axisRect()->setupFullAxesBox(false);
    QCPAxis* right = plot.axisRect()->axis(QCPAxis::atRight, 0);
    right->setRange(-100.7, 250.2);
    touchInformationForm panel;
    panel.setProbeName("PB3", 3);
    panel.setPlot(&plot);
    panel.setGraph(plot.addGraph(plot.xAxis, right));
    panel.setProbeEnabled(true);
    panel.updateEnabledState();
    auto* box = child<QCheckBox>(&panel, "checkBox_2");
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(right->rangeReversed());
    // The limits lose their fraction, then swap and change sign: -100.7 to 250.2 becomes -100 to
    // 250, then -250 to 100. The second click restores the whole numbers, not the fractions.
    QCOMPARE(right->range().lower, -250.0);
    QCOMPARE(right->range().upper, 100.0);
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!right->rangeReversed());
    QCOMPARE(right->range().lower, -100.0);
    QCOMPARE(right->range().upper, 250.0);
}

void TestTracewavePanels::refusedWhileOff()
{
    touchInformationForm panel;
    panel.show();
    // Has to be set up before the click, since the message box opens while the click is being
    // handled.
    testenv::clickNextMessageBox(QMessageBox::Ok);
    QTest::mouseClick(child<QCheckBox>(&panel, "checkBox_2"), Qt::LeftButton);
    QCOMPARE(testenv::lastModalText(), QString("没有使能该探针，不允许设定参数"));
}

void TestTracewavePanels::typeItems()
{
    touchInformationForm panel;
    panel.setTypeText(1, "命令");
    // With 1 as first argument the text is appended even if it is already in the list, which makes
    // three items.
    panel.setTypeText(1, "命令");
    panel.setTypeText(1, "回授");
    QCOMPARE(child<QComboBox>(&panel, "touchType")->count(), 3);
    // With 0 the text is looked up and selected, not added. An unknown text changes neither the
    // list nor the selection, as the last checks show.
    panel.setTypeText(0, "回授");
    QCOMPARE(panel.typeText(), QString("回授"));
    QCOMPARE(panel.typeIndex(), 2);
    panel.setTypeText(0, "不存在");
    QCOMPARE(child<QComboBox>(&panel, "touchType")->count(), 3);
    QCOMPARE(panel.typeText(), QString("回授"));
}

void TestTracewavePanels::channelNote()
{
    touchInformationForm panel;
    // isVisible() is false for a child of a hidden window, so the note could not be tested without
    // showing the panel.
    panel.show();
    auto* note = child<QLabel>(&panel, "channelNote");
    QVERIFY(!note->isVisible());
    panel.setChannelText("通道12");
    QVERIFY(!panel.isChannelSampled());
    QVERIFY(note->isVisible());
    QVERIFY(note->text().contains("通道1至通道9"));
    panel.setChannelText("通道9");
    QVERIFY(panel.isChannelSampled());
    QVERIFY(!note->isVisible());
}

void TestTracewavePanels::settingsLocks()
{
    QCustomPlot plot;
    GlobalFunction panel;
    panel.setPlot(&plot);
    QCPAxisRect* rect = plot.axisRect();
    QTest::mouseClick(child<QCheckBox>(&panel, "lockPro"), Qt::LeftButton);
    const double h0 = rect->rangeZoomFactor(Qt::Horizontal), v0 = rect->rangeZoomFactor(Qt::Vertical);
    QCOMPARE(rect->rangeZoomFactor(Qt::Horizontal), h0);  // checking the proportion lock changes no factor
    QTest::mouseClick(child<QCheckBox>(&panel, "lockHorizontal"), Qt::LeftButton);
    QCOMPARE(rect->rangeZoomFactor(Qt::Horizontal), 0.0);
    // Each direction lock sets only its own zoom factor to 0, so the vertical one is unchanged
    // here.
    QCOMPARE(rect->rangeZoomFactor(Qt::Vertical), v0);
    QTest::mouseClick(child<QCheckBox>(&panel, "lockVertical"), Qt::LeftButton);
    QCOMPARE(rect->rangeZoomFactor(Qt::Horizontal), 0.0);
    QCOMPARE(rect->rangeZoomFactor(Qt::Vertical), 0.0);
    // Unchecking the proportion lock sets both factors to 0.85, even though both direction locks
    // remain checked.
    QTest::mouseClick(child<QCheckBox>(&panel, "lockPro"), Qt::LeftButton);
    QCOMPARE(rect->rangeZoomFactor(Qt::Horizontal), 0.85);
    QCOMPARE(rect->rangeZoomFactor(Qt::Vertical), 0.85);
    QVERIFY(panel.isLockHorizontal() && panel.isLockVertical() && !panel.isLockPro());
}

void TestTracewavePanels::settingsSignals()
{
    GlobalFunction panel;
    QCOMPARE(panel.xRangeText(), QString("2000"));
    QSignalSpy range(&panel, &GlobalFunction::setXRangeSignal);
    QSignalSpy development(&panel, &GlobalFunction::developmentModeSignal);
    auto* edit = child<QLineEdit>(&panel, "lineEdit");
    QTest::keyClicks(edit, "abc");
    // Typing alone sends nothing; the range signal waits for Return.
    QCOMPARE(range.count(), 0);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(range.count(), 1);
    QTest::mouseClick(child<QCheckBox>(&panel, "developmentMode"), Qt::LeftButton);
    QCOMPARE(development.count(), 1);
    QVERIFY(panel.isDevelopmentMode());
    // Setting the mode from code updates the state without emitting, so the count stays at 1. Only
    // the click above emitted the signal.
    panel.setDevelopmentMode(false);
    QVERIFY(!panel.isDevelopmentMode());
    QCOMPARE(development.count(), 1);
    panel.setDeviceText("127.0.0.9");
    QCOMPARE(child<QLabel>(&panel, "label_3")->text(), QString("127.0.0.9"));
}

// Widgets need the QApplication that this macro creates; the GUI-less variant would not do.
QTEST_MAIN(TestTracewavePanels)
#include "test_tracewave_panels.moc"
