// The parameter table panel against the simulator: poll, edit, paste,
// channel, copy, and a definition file that cannot be read.

#include "cncsim.h"
#include "splitform.h"
#include "tunebookfixture.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace tunebookfixture;

namespace {

constexpr int kWaitMs = 10000;
constexpr int kValueColumn = 1;

}  // namespace

class TestTunebookPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pollShowsTheControllersValues();
    void editWritesAndReadsBack();
    void cancelAndUnchangedWriteNothing();
    void editOnlyInTheValueColumn();
    void pasteOnTheLastRowIsOneWrite();
    void pasteNeedsOneCellOfTheColumn();
    void pastedTextsThatAreNoNumbersWriteNothing();
    void channelChangesTheVariables();
    void copyDeliversTheSelectedValues();
    void modulesAndPages();
    void unreadableDefinitionFile_data();
    void unreadableDefinitionFile();

private:
    void edit(int row, int column);
    QList<QByteArray> framesOf(const std::function<void()>& action);

    CncSim sim;
    std::unique_ptr<splitForm> panel;
};

void TestTunebookPanel::initTestCase()
{
    QVERIFY(sim.start());
}

void TestTunebookPanel::init()
{
    installDefinition();
    panel = std::make_unique<splitForm>(nullptr);
    panel->resize(420, 360);
    QVERIFY(panel->loadError().isEmpty());
    QVERIFY(panel->connectDevice(sim.host().toLatin1()));
    QVERIFY(panel->isOnline());
    for (int32_t var : {1000012, 1000013, 1010003, 3000012})
        QVERIFY(sim.setVar(var, 0));
}

void TestTunebookPanel::cleanup()
{
    panel.reset();
}

void TestTunebookPanel::edit(int row, int column)
{
    QMetaObject::invokeMethod(panel.get(), "onVarTableCellClicked", Q_ARG(int, row), Q_ARG(int, column));
}

// The frames the simulator received while `action` ran, the poll stopped.
QList<QByteArray> TestTunebookPanel::framesOf(const std::function<void()>& action)
{
    panel->setUpdataStart(false);
    sim.clearReceived();
    action();
    return sim.received("protocol");
}

void TestTunebookPanel::pollShowsTheControllersValues()
{
    QVERIFY(sim.setVar(1000012, 4711));
    QVERIFY(sim.setVar(1000013, -3));
    QVERIFY(sim.setVar(1010003, 2147483647));
    QVERIFY(!panel->isPolling());
    panel->setUpdataStart(true);
    QVERIFY(panel->isPolling());
    QTableWidget* table = panel->currentTable();
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 0, kValueColumn), QString("4711"), kWaitMs);
    QCOMPARE(cell(table, 1, kValueColumn), QString("-3"));
    QCOMPARE(cell(table, 2, kValueColumn), QString("2147483647"));
    QCOMPARE(cell(table, 0, 0), QString("X max"));
    QCOMPARE(table->verticalHeaderItem(2)->text(), QString("sys3"));
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // The value column holds the widest 32-bit value whole, never "21474...".
    // (The view draws a text with 3 pixels on each side.)
    const QFontMetrics metrics(table->font());
    const int valueWidth = table->visualItemRect(table->item(2, kValueColumn)).width();
    QVERIFY2(metrics.horizontalAdvance("-2147483648") + 8 <= valueWidth, qPrintable(QString::number(valueWidth)));
    testenv::screenshot(panel.get(), "tunebook_panel_polling");

    // A value changed on the controller shows at a later tick.
    QVERIFY(sim.setVar(1000013, 99));
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 1, kValueColumn), QString("99"), kWaitMs);
}

void TestTunebookPanel::editWritesAndReadsBack()
{
    QVERIFY(sim.setVar(1000013, 5));
    panel->setUpdataStart(true);
    QTableWidget* table = panel->currentTable();
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 1, kValueColumn), QString("5"), kWaitMs);
    panel->setUpdataStart(false);

    QString shown;
    answerValueEditor("-77", true, &shown);
    edit(1, kValueColumn);
    QCOMPARE(shown, QString("5"));
    QCOMPARE(cell(table, 1, kValueColumn), QString("-77"));
    QCOMPARE(sim.var(1000013), -77);

    // Changed behind the panel's back, then read back by the poll.
    QVERIFY(sim.setVar(1000013, 1234));
    panel->setUpdataStart(true);
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 1, kValueColumn), QString("1234"), kWaitMs);
}

void TestTunebookPanel::cancelAndUnchangedWriteNothing()
{
    QTableWidget* table = panel->currentTable();
    QVERIFY(sim.setVar(1000012, 8));
    panel->setUpdataStart(true);
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 0, kValueColumn), QString("8"), kWaitMs);

    // Cancel after typing a new value, and OK on the same value: no write.
    QCOMPARE(framesOf([&] {
                 answerValueEditor("9", false);
                 edit(0, kValueColumn);
                 answerValueEditor("", true);
                 edit(0, kValueColumn);
             }).size(),
             0);
    QCOMPARE(cell(table, 0, kValueColumn), QString("8"));
    QCOMPARE(sim.var(1000012), 8);

    // A cell that is no number opens the editor on 0.
    QString shown;
    answerValueEditor("", false, &shown);
    edit(2, kValueColumn);
    QCOMPARE(shown, QString("0"));
}

void TestTunebookPanel::editOnlyInTheValueColumn()
{
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    edit(0, 0);  // the Name column
    QCoreApplication::processEvents();
    QVERIFY(!opened);
}

void TestTunebookPanel::pasteOnTheLastRowIsOneWrite()
{
    QTableWidget* table = panel->currentTable();
    table->setCurrentCell(2, kValueColumn);
    const QList<QByteArray> frames = framesOf([&] { panel->pasteValues("Value", {"31", "32", "33"}); });
    QCOMPARE(frames.size(), 1);
    QCOMPARE(sim.var(1010003), 31);
    QCOMPARE(sim.var(1000012), 0);
    QCOMPARE(cell(table, 2, kValueColumn), QString("31"));

    // From the first row the three values go out together as well.
    table->setCurrentCell(0, kValueColumn);
    QCOMPARE(framesOf([&] { panel->pasteValues("Value", {"1", "2", "3"}); }).size(), 1);
    QCOMPARE(sim.var(1000012), 1);
    QCOMPARE(sim.var(1000013), 2);
    QCOMPARE(sim.var(1010003), 3);
}

void TestTunebookPanel::pasteNeedsOneCellOfTheColumn()
{
    QTableWidget* table = panel->currentTable();
    table->setRangeSelected(QTableWidgetSelectionRange(0, kValueColumn, 1, kValueColumn), true);
    QCOMPARE(framesOf([&] { panel->pasteValues("Value", {"5"}); }).size(), 0);
    table->clearSelection();
    table->setCurrentCell(0, 0);
    QCOMPARE(framesOf([&] { panel->pasteValues("Value", {"5"}); }).size(), 0);
    QCOMPARE(cell(table, 0, 0), QString("X max"));
}

void TestTunebookPanel::pastedTextsThatAreNoNumbersWriteNothing()
{
    QVERIFY(sim.setVar(1000012, 11));
    QVERIFY(sim.setVar(1010003, 33));
    QTableWidget* table = panel->currentTable();
    table->setCurrentCell(0, kValueColumn);
    int skipped = -1;
    const QList<QByteArray> frames = framesOf([&] { skipped = panel->pasteValues("Value", {"NULL", " -7 ", "Z max"}); });
    QCOMPARE(skipped, 2);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(sim.var(1000012), 11);
    QCOMPARE(sim.var(1000013), -7);
    QCOMPARE(sim.var(1010003), 33);
    QCOMPARE(cell(table, 1, kValueColumn), QString("-7"));

    // Nothing but "NULL": no write at all.
    QCOMPARE(framesOf([&] { skipped = panel->pasteValues("Value", {"NULL"}); }).size(), 0);
    QCOMPARE(skipped, 1);
    QCOMPARE(sim.var(1000012), 11);
}

void TestTunebookPanel::channelChangesTheVariables()
{
    QVERIFY(sim.setVar(3000012, 333));
    auto* channel = panel->findChild<QComboBox*>("channel");
    QCOMPARE(channel->count(), 8);
    QCOMPARE(channel->itemText(2), QString("通道3"));
    QMetaObject::invokeMethod(panel.get(), "on_channel_activated", Q_ARG(int, 2));
    QCOMPARE(panel->channelNumber(), 3);
    panel->setUpdataStart(true);
    QTRY_COMPARE_WITH_TIMEOUT(cell(panel->currentTable(), 0, kValueColumn), QString("333"), kWaitMs);
}

void TestTunebookPanel::copyDeliversTheSelectedValues()
{
    QSignalSpy copied(panel.get(), &splitForm::copySignal);
    QTableWidget* table = panel->currentTable();
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, kValueColumn), true);
    QMetaObject::invokeMethod(panel.get(), "copyColumData");
    QCOMPARE(copied.size(), 1);
    QCOMPARE(copied.takeFirst().at(0).toStringList(), (QStringList{"0", "0"}));

    // A page without a Value column copies nothing and is never polled.
    panel->setModuleIndex(0, 1);
    QCOMPARE(panel->currentIndexes(), (QList<int>{0, 1}));
    panel->currentTable()->selectAll();
    QMetaObject::invokeMethod(panel.get(), "copyColumData");
    QCOMPARE(copied.takeFirst().at(0).toStringList(), QStringList());
}

void TestTunebookPanel::modulesAndPages()
{
    auto* modules = panel->findChild<QComboBox*>("functionModule");
    QCOMPARE(modules->count(), 2);
    QCOMPARE(panel->currentIndexes(), (QList<int>{0, 0}));
    panel->setModuleIndex(1, 1);
    QCOMPARE(panel->currentIndexes(), (QList<int>{1, 1}));
    panel->setModuleIndex(7, 9);  // indexes the file no longer has
    QCOMPARE(panel->currentIndexes(), (QList<int>{1, 1}));

    // Rebuilt from a changed file: the old tables go.
    installDefinition(QByteArray(definition()).replace("Spindle", "Spindel"));
    panel->clearModules();
    panel->loadParameterFile();
    QCOMPARE(modules->count(), 2);
    QCOMPARE(modules->itemText(1), QString("Spindel"));
    QCOMPARE(panel->currentIndexes(), (QList<int>{0, 0}));
    QCOMPARE(panel->findChildren<QTableWidget*>().size(), 4);
}

void TestTunebookPanel::unreadableDefinitionFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("truncated") << definition().left(300);
    QTest::newRow("corrupt") << QByteArray("<TunebookInf><Module Size=\"0x2\"><Function></Module>");
    QTest::newRow("more modules counted than there are")
        << QByteArray(definition()).replace("<Module Size=\"0x2\">", "<Module Size=\"0x40\">");
}

void TestTunebookPanel::unreadableDefinitionFile()
{
    QFETCH(QByteArray, bytes);
    installDefinition(bytes);
    splitForm broken(nullptr);
    QVERIFY(broken.connectDevice(sim.host().toLatin1()));
    auto* modules = broken.findChild<QComboBox*>("functionModule");
    if (QByteArray(QTest::currentDataTag()) == "more modules counted than there are") {
        QVERIFY(broken.loadError().isEmpty());
        QCOMPARE(modules->count(), 2);
        return;
    }
    QVERIFY(broken.loadError().contains("Tunebook.xml"));
    QCOMPARE(modules->count(), 0);
    QCOMPARE(broken.currentIndexes(), (QList<int>{-1, -1}));
    QSignalSpy copied(&broken, &splitForm::copySignal);
    QMetaObject::invokeMethod(&broken, "copyColumData");
    QCOMPARE(copied.takeFirst().at(0).toStringList(), QStringList());
    broken.pasteValues("Value", {"1"});
    QMetaObject::invokeMethod(&broken, "updataTimeOutFunction");
}

QTEST_MAIN(TestTunebookPanel)
#include "test_tunebook_panel.moc"
