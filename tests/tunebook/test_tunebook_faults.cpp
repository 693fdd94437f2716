// The parameter window against a controller that stops answering or
// refuses: the window stays usable while the controller is silent and
// resumes when it answers again, and a write that fails is said and never
// shown as the controller's value.

#include "cncsim.h"
#include "silentport.h"
#include "testnet.h"
#include "splitform.h"
#include "tunebook.h"
#include "tunebookfixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStatusBar>
#include <QtTest>

#include <memory>

using namespace tunebookfixture;

namespace {

constexpr int kValueColumn = 1;
// Long enough for a poll that gives up, the pause and one more try.
constexpr int kRecoverMs = 3 * splitForm::NotAnsweringPauseMs + 10000;
constexpr int kProbeMs = 100;
// Watched while the controller is silent: the first give-up, the pause and
// the retry after it.
constexpr int kSilentWatchMs = 2 * splitForm::NotAnsweringPauseMs + 2000;
constexpr int32_t kVars[] = {1000012, 1000013, 1010003};

// Counts the ticks of a probe timer while the event loop runs for `ms`;
// returns the share of the ticks that a free event loop would have run.
double probeShare(int ms)
{
    int ticks = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    loop.exec();
    const double due = double(clock.elapsed()) / kProbeMs;
    qInfo("probe: %d of %.0f ticks", ticks, due);
    return ticks / due;
}

}  // namespace

class TestTunebookFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void liveControllerIsPolledAtItsRate();
    void silentControllerLeavesTheWindowUsable();
    void silentHostLeavesTheWindowUsable();
    void otherControllersPanelsGoOn();
    void failedWriteIsSaidAndNotShown_data();
    void failedWriteIsSaidAndNotShown();

private:
    std::unique_ptr<Tunebook> makeWindow(int panels);

    CncSim sim;
    CncSim other{testenv::hostInNet(1)};
};

void TestTunebookFaults::initTestCase()
{
    QVERIFY(sim.start());
    QVERIFY(other.start());
}

void TestTunebookFaults::init()
{
    installDefinition();
    QFile::remove("dialogProtocol.ini");
    if (!sim.isRunning())
        QVERIFY(sim.start());
    QVERIFY(sim.clearFaults());
    for (int32_t var : kVars)
        QVERIFY(sim.setVar(var, 0));
}

void TestTunebookFaults::cleanup()
{
    if (sim.isRunning())
        QVERIFY(sim.clearFaults());
}

std::unique_ptr<Tunebook> TestTunebookFaults::makeWindow(int panels)
{
    auto window = std::make_unique<Tunebook>(nullptr, sim.host());
    window->resize(660, 420);
    window->show();
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("window not active");
    for (int i = 0; i < panels; ++i)
        action(window.get(), "增加显示窗口")->trigger();
    return window;
}

void TestTunebookFaults::liveControllerIsPolledAtItsRate()
{
    auto window = makeWindow(1);
    splitForm* panel = window->panels().at(0);
    QVERIFY(sim.setVar(1000012, 41));
    QTRY_COMPARE(cell(panel->currentTable(), 0, kValueColumn), QString("41"));
    // Every tick of the poll reads the page: as many reads as ticks of a
    // probe timer of the same interval, give or take a coarse timer's slack.
    QVERIFY(sim.clearReceived());
    int ticks = 0;
    QTimer probe;
    probe.setInterval(splitForm::PollIntervalMs);
    connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20, 60000);
    const int reads = sim.received("protocol").size();
    QVERIFY2(reads >= ticks * 4 / 5 && reads <= ticks * 6 / 5 + 1,
             qPrintable(QString("%1 reads in %2 ticks").arg(reads).arg(ticks)));
    QVERIFY(panel->isAnswering());
    QCOMPARE(deviceLabel(panel), QString("当前设备:") + sim.host());
}

void TestTunebookFaults::silentControllerLeavesTheWindowUsable()
{
    QVERIFY(sim.setVar(1000013, 7));
    auto window = makeWindow(3);
    QCOMPARE(window->panels().size(), 3);
    for (splitForm* panel : window->panels())
        QTRY_COMPARE(cell(panel->currentTable(), 1, kValueColumn), QString("7"));

    // Served, never answered.
    QVERIFY(sim.setFault("drop", 0, {{"service", "protocol"}}));
    QVERIFY(sim.clearReceived());
    const double share = probeShare(kSilentWatchMs);
    QVERIFY2(share >= 0.5, qPrintable(QString("the probe ran %1 of its ticks").arg(share)));
    // It was asked again after the pause, not given up for good.
    const int reads = sim.received("protocol").size();
    QVERIFY2(reads >= 2, qPrintable(QString::number(reads)));
    for (splitForm* panel : window->panels()) {
        QVERIFY(!panel->isAnswering());
        QVERIFY(panel->isPolling());
        QCOMPARE(deviceLabel(panel), QString("设备无应答:") + sim.host());
        QCOMPARE(cell(panel->currentTable(), 1, kValueColumn), QString("7"));
    }
    testenv::screenshot(window.get(), "tunebook_controller_not_answering");

    // An edit meanwhile waits once and is said as unanswered.
    splitForm* first = window->panels().at(0);
    answerValueEditor("70", true);
    QMetaObject::invokeMethod(first, "onVarTableCellClicked", Q_ARG(int, 1), Q_ARG(int, kValueColumn));
    QCOMPARE(window->statusBar()->currentMessage(), QString("写入usr13=70失败：设备无应答"));
    QCOMPARE(cell(first->currentTable(), 1, kValueColumn), QString("7"));
    QCOMPARE(first->currentTable()->item(1, kValueColumn)->toolTip(), QString("写入70失败：设备无应答"));

    // Answering again: every panel resumes; the edit's mark stays until a
    // write of it is taken.
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.setVar(1000013, 8));
    for (splitForm* panel : window->panels()) {
        QTRY_COMPARE_WITH_TIMEOUT(cell(panel->currentTable(), 1, kValueColumn), QString("8"), kRecoverMs);
        QTRY_VERIFY(panel->isAnswering());
        QCOMPARE(deviceLabel(panel), QString("当前设备:") + sim.host());
        QCOMPARE(panel->currentTable()->item(1, kValueColumn)->toolTip(),
                 panel == first ? QString("写入70失败：设备无应答") : QString());
    }
    QVERIFY(sim.setVar(1000013, 9));
    QTRY_COMPARE(cell(window->panels().at(2)->currentTable(), 1, kValueColumn), QString("9"));
}

// The controller switched off after a poll gave up: each new try waits for
// a connect that never completes.
void TestTunebookFaults::silentHostLeavesTheWindowUsable()
{
    auto window = makeWindow(2);
    splitForm* panel = window->panels().at(0);
    QTRY_VERIFY(panel->isAnswering() && deviceLabel(panel).startsWith("当前设备:"));
    QVERIFY(sim.setFault("drop", 0, {{"service", "protocol"}}));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isAnswering(), kRecoverMs);
    sim.stop();
    testenv::SilentPort silent;
    QVERIFY(silent.open(sim.host(), CncSim::protocolPort));
    const double share = probeShare(kSilentWatchMs);
    QVERIFY2(share >= 0.5, qPrintable(QString("the probe ran %1 of its ticks").arg(share)));
    for (splitForm* p : window->panels())
        QCOMPARE(deviceLabel(p), QString("设备无应答:") + sim.host());
}

// Panels on another controller neither pause nor say it does not answer.
void TestTunebookFaults::otherControllersPanelsGoOn()
{
    auto window = makeWindow(2);
    splitForm* silent = window->panels().at(0);
    splitForm* live = window->panels().at(1);
    QVERIFY(live->connectDevice(other.host().toLatin1()));
    QVERIFY(other.setVar(1000013, 1));
    QTRY_COMPARE(cell(live->currentTable(), 1, kValueColumn), QString("1"));
    QVERIFY(sim.setFault("drop", 0, {{"service", "protocol"}}));
    QTRY_VERIFY_WITH_TIMEOUT(!silent->isAnswering(), kRecoverMs);
    for (int value : {2, 3}) {
        QVERIFY(other.setVar(1000013, value));
        QTRY_COMPARE_WITH_TIMEOUT(cell(live->currentTable(), 1, kValueColumn), QString::number(value), kRecoverMs);
        QVERIFY(live->isAnswering());
        QCOMPARE(deviceLabel(live), QString("当前设备:") + other.host());
        QVERIFY(!silent->isAnswering());
    }
    testenv::screenshot(window.get(), "tunebook_one_controller_not_answering");
}

void TestTunebookFaults::failedWriteIsSaidAndNotShown_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<bool>("gone");
    QTest::newRow("edit, controller refuses") << false << false;
    QTest::newRow("edit, controller gone") << false << true;
    QTest::newRow("paste, controller refuses") << true << false;
    QTest::newRow("paste, controller gone") << true << true;
}

void TestTunebookFaults::failedWriteIsSaidAndNotShown()
{
    QFETCH(bool, paste);
    QFETCH(bool, gone);
    QVERIFY(sim.setVar(1000012, 5));
    QVERIFY(sim.setVar(1000013, 11));
    QVERIFY(sim.setVar(1010003, 11));
    auto window = makeWindow(1);
    splitForm* panel = window->panels().at(0);
    QTableWidget* table = panel->currentTable();
    QTRY_COMPARE(cell(table, 2, kValueColumn), QString("11"));
    QTRY_COMPARE(cell(table, 0, kValueColumn), QString("5"));

    if (gone)
        sim.stop();
    else
        QVERIFY(sim.setFault("error", 0, {{"service", "protocol"}}));
    const QStringList held{"5", "11", "11"};
    QStringList wanted{"5", "777", "11"};
    if (paste) {
        QMetaObject::invokeMethod(window.get(), "splitFormCopyFunction", Q_ARG(QStringList, (QStringList{"21", "22", "23"})));
        focusTable(panel);
        table->setCurrentCell(0, kValueColumn);
        QMetaObject::invokeMethod(panel, "pasteColumData");
        wanted = QStringList{"21", "22", "23"};
    } else {
        answerValueEditor("777", true);
        QMetaObject::invokeMethod(panel, "onVarTableCellClicked", Q_ARG(int, 1), Q_ARG(int, kValueColumn));
    }
    // Polls that fail change nothing: the cells never show the refused values.
    QTest::qWait(3 * splitForm::PollIntervalMs);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(table, row, kValueColumn), held.at(row));
        const bool tried = wanted.at(row) != held.at(row) || paste;
        QCOMPARE(table->item(row, kValueColumn)->toolTip().contains("写入" + wanted.at(row) + "失败"), tried);
    }
    const QString said = window->statusBar()->currentMessage();
    QVERIFY2(said.startsWith("写入") && said.contains("失败"), qPrintable(said));
    QVERIFY2(said.endsWith(gone ? "设备未连接" : "设备拒绝"), qPrintable(said));
    if (!gone) {
        QCOMPARE(sim.var(1000013), 11);
        QCOMPARE(sim.var(1000012), 5);
    }
    if (!paste && !gone)
        testenv::screenshot(window.get(), "tunebook_write_refused");

    // Answering and taking writes again: the same write goes and shows,
    // and the failure is no longer said.
    if (gone) {
        QVERIFY(sim.start());
        QVERIFY(sim.setVar(1000012, 5));
        QVERIFY(sim.setVar(1000013, 11));
        QVERIFY(sim.setVar(1010003, 11));
        QVERIFY(panel->connectDevice(sim.host().toLatin1()));
    } else {
        QVERIFY(sim.clearFaults());
    }
    if (paste) {
        focusTable(panel);
        table->setCurrentCell(0, kValueColumn);
        QMetaObject::invokeMethod(panel, "pasteColumData");
    } else {
        answerValueEditor("777", true);
        QMetaObject::invokeMethod(panel, "onVarTableCellClicked", Q_ARG(int, 1), Q_ARG(int, kValueColumn));
    }
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(table, row, kValueColumn), wanted.at(row));
        QCOMPARE(table->item(row, kValueColumn)->toolTip(), QString());
        QCOMPARE(sim.var(kVars[row]), wanted.at(row).toInt());
    }
}

QTEST_MAIN(TestTunebookFaults)
#include "test_tunebook_faults.moc"
