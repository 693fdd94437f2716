// The option action of the console: what the dialog applies reaches the
// coordinate dock and the variable table at once and after a restart,
// "取消" rebuilds nothing, and while connected the dock's new items are
// polled at once.

#include "cncsim.h"
#include "consolerig.h"
#include "coordinatedisplayitemgroup.h"
#include "mdidockwidget.h"
#include "vardisplaytable.h"

#include <QCheckBox>
#include <QPointer>
#include <QRadioButton>

#include <functional>
#include <memory>

namespace {

// Reads one key from the settings file below the current program folder. A missing key gives an
// invalid QVariant whose toInt is 0, so a comparison with 0 cannot tell the two apart; the tests
// mostly compare with other values.
QVariant stored(const QString& key)
{
    return QSettings(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat).value(key);
}

// Runs the option action with the dialog answered by `edit`, then "确定" when
// apply is set, then "取消".
void runOptions(Relaydesk& window, std::function<void(QWidget*)> edit, bool apply)
{
    bool answered = false;
    // The answer is armed before the action is triggered, because the dialog opens inside that
    // trigger. The lambda may capture by reference since this frame stays alive until trigger
    // returns.
    testenv::answerNextModal([&](QWidget* w) {
        // Another dialog is left unedited and answered stays false, so the check at the end
        // reports it.
        if (w->objectName() != "OptionDialog") {
            qWarning("not the option dialog");
            return;
        }
        edit(w);
        // "Applay" stores but leaves the dialog open, so "cancel" has to follow in both cases to
        // close it.
        if (apply)
            testenv::widget<QPushButton>(w, "Applay")->click();
        testenv::widget<QPushButton>(w, "cancel")->click();
        answered = true;
    });
    window.form()->actionSetting->trigger();
    // Fails when no dialog came up or the wrong one did. It returns from this helper only; the
    // calling test goes on, marked as failed.
    QVERIFY(answered);
}

// Collects the column titles from left to right. Each column must have a header item, because
// horizontalHeaderItem returns null for one without.
QStringList headerLabels(const QTableWidget* table)
{
    QStringList labels;
    for (int c = 0; c < table->columnCount(); ++c)
        labels << table->horizontalHeaderItem(c)->text();
    return labels;
}

// What the options of the first test leave in the dock and the table.
void checkApplied(Relaydesk& window)
{
    // Called once on the running window and once on a new one, so the same expectations cover both
    // the immediate effect and the restart.
    CoordinateDispalyModule* dock = window.coordinates();
    QCOMPARE(dock->groupCount(), 3);
    CoordinateDisplayItemGroup* first = dock->groups().at(0);
    // Item 0 of a group is its header, so index 1 is the first axis row. Positions in coorID and
    // pointNum count from 1 here.
    CoordinateDisplayItem* x = first->items().at(1);
    QCOMPARE(x->axisText().trimmed(), QString("X1"));
    QCOMPARE(x->coorID(2), 0);
    QCOMPARE(x->pointNum(1), 2);
    // Item 5 was never selected in the editor: a change of decimals has to reach the whole group,
    // while the second group keeps its 3.
    QCOMPARE(first->items().at(5)->pointNum(3), 1);
    QCOMPARE(dock->groups().at(1)->items().at(5)->pointNum(3), 3);
    // Polls ask for X1 at position 2 with the first coordinate type.
    QTRY_VERIFY(dock->addressList().mid(7, 3) == (QList<int>{106, 106, 306}));
    VarDisplayTable* table = window.table();
    // Split mode with two columns follows from the switches: hexadecimal was turned off and ASCII
    // on, which leaves decimal and ASCII, in that order.
    QVERIFY(table->splitColumns());
    QCOMPARE(table->valueColumnCount(), 2);
    QCOMPARE(headerLabels(table).mid(0, 2), (QStringList{"Dec Value", "ASCII Value"}));
}

}  // namespace

// Each test prepares its own folder, makes a window on it and waits until the dock has its groups.
// Changes then go through runOptions, as a user would make them.
class TestConsoleOptions : public QObject
{
    Q_OBJECT
private slots:
    // Runs once after the last test and clears the program folder set for the tests.
    void cleanupTestCase() { cnc::setProgramDir(QString()); }
    void appliedOptionsReachDockAndTableAndSurviveARestart();
    void cancelRebuildsNothingButStoresTheDockArea();
    void applyWhileConnectedPollsTheNewItems();
};

void TestConsoleOptions::appliedOptionsReachDockAndTableAndSurviveARestart()
{
    consolerig::prepareFolders("applied");
    // Held by pointer so that the window can be destroyed and made again within the test, which
    // stands for a restart.
    auto window = std::make_unique<Relaydesk>();
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(window->coordinates()->groupCount(), 2, 5000);
    // Split mode is not required at the start, but if it is on, two value columns are expected.
    QVERIFY(!window->table()->splitColumns() || window->table()->valueColumnCount() == 2);
    // Read before the dialog changes it. The later comparison with 1 shows that the 0 found by
    // checkApplied is a real change and not the starting value.
    const int typeBefore = window->coordinates()->groups().at(0)->items().at(1)->coorID(2);

    runOptions(*window, [](QWidget* w) {
        testenv::widget<QComboBox>(w, "axisName")->setCurrentIndex(6);
        testenv::widget<QComboBox>(w, "pos2_coorType")->setCurrentIndex(0);
        // Set before the group count changes, so checkApplied also proves that an edit survives
        // the rebuild of the preview.
        testenv::widget<QSpinBox>(w, "pos1_pointNum")->setValue(2);
        // The count rebuilds the preview; the editor goes on with its new
        // default item, the first group's X1 row.
        testenv::widget<QSpinBox>(w, "groupCount")->setValue(3);
        // Set after the rebuild, so it has to reach the new items through the editor's reloaded
        // selection.
        testenv::widget<QSpinBox>(w, "pos3_pointNum")->setValue(1);
        testenv::widget<QRadioButton>(w, "selectType1")->setChecked(true);
        testenv::widget<QCheckBox>(w, "hexEnable")->setChecked(false);
        testenv::widget<QCheckBox>(w, "asciiEnable")->setChecked(true);
        testenv::widget<QComboBox>(w, "defautPos")->setCurrentIndex(1);
    }, true);
    QCOMPARE(typeBefore, 1);
    checkApplied(*window);
    // The dock area follows at the next start.
    QCOMPARE(window->dockWidgetArea(window->coordinates()), Qt::RightDockWidgetArea);
    QCOMPARE(stored("Defaut Pos").toInt(), 1);

    // Destroys the old window first. Assigning the new one directly would construct it while the
    // old one still existed, which is no restart.
    window.reset();
    window = std::make_unique<Relaydesk>();
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(window->coordinates()->groupCount(), 3, 5000);
    checkApplied(*window);
    // The stored index 1 now takes effect: the dock that stayed on the right after applying starts
    // at the top, and the mdi dock with it.
    QCOMPARE(window->dockWidgetArea(window->coordinates()), Qt::TopDockWidgetArea);
    QCOMPARE(window->dockWidgetArea(window->mdi()), Qt::TopDockWidgetArea);
}

void TestConsoleOptions::cancelRebuildsNothingButStoresTheDockArea()
{
    consolerig::prepareFolders("cancel");
    // Fixes the starting mode before the window reads it, so the type switch made in the dialog
    // would show if cancelling let it through.
    QSettings(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat)
        .setValue("VarDisplay/splitHex", false);
    Relaydesk window;
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.coordinates()->groupCount(), 2, 5000);
    // A QPointer turns null when its object is deleted. Both still being set after the dialog
    // proves that neither the dock nor the table was rebuilt.
    QPointer<CoordinateDisplayItemGroup> group = window.coordinates()->groups().at(0);
    QPointer<QWidget> cell = window.table()->cellWidget(0, 0);
    QVERIFY(cell);
    runOptions(window, [](QWidget* w) {
        testenv::widget<QSpinBox>(w, "pos1_pointNum")->setValue(0);
        testenv::widget<QRadioButton>(w, "selectType1")->setChecked(true);
        testenv::widget<QComboBox>(w, "defautPos")->setCurrentIndex(1);
    }, false);
    QVERIFY(group);
    QVERIFY(cell);
    QCOMPARE(group->items().at(1)->pointNum(1), 3);
    QVERIFY(!window.table()->splitColumns());
    // Stored positions count from 0, so pointNum0 is position 1; it keeps 3 although the dialog
    // had 0 when it was cancelled.
    QCOMPARE(stored("Group0-item1/pointNum0").toInt(), 3);
    // The dock area is the exception to cancelling: it is stored, yet the running window keeps its
    // dock on the right.
    QCOMPARE(stored("Defaut Pos").toInt(), 1);
    QCOMPARE(window.dockWidgetArea(window.coordinates()), Qt::RightDockWidgetArea);
}

void TestConsoleOptions::applyWhileConnectedPollsTheNewItems()
{
    consolerig::prepareFolders("connected");
    // Declared before the window, so the simulator is destroyed after it and outlives the
    // connection.
    CncSim sim;
    QVERIFY(sim.start());
    QVERIFY(consolerig::setSimValues(sim));
    Relaydesk window;
    window.show();
    // Arms the answer to the connect dialog, so it must come before the action that opens it.
    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    CoordinateDispalyModule* dock = window.coordinates();
    QTRY_COMPARE_WITH_TIMEOUT(dock->groupCount(), 2, 5000);
    // Waiting for a polled value, and not only for the groups, makes sure that polling runs before
    // the options change.
    QTRY_COMPARE_WITH_TIMEOUT(dock->groups().at(0)->items().at(2)->positionText(1), QString("101.005"), 10000);

    // Position 1 of the first group: relative coordinates, two decimals.
    runOptions(window, [](QWidget* w) {
        testenv::widget<QComboBox>(w, "pos1_coorType")->setCurrentIndex(2);
        testenv::widget<QSpinBox>(w, "pos1_pointNum")->setValue(2);
    }, true);
    // Looked up anew after the dialog, so the checks do not rest on an item from before the apply.
    CoordinateDisplayItem* y = dock->groups().at(0)->items().at(2);
    // With two decimals the digits 301005 read 3010.05; the second group, whose settings were not
    // touched, shows the same digits as 301.005.
    QTRY_COMPARE_WITH_TIMEOUT(y->positionText(1), QString("3010.05"), 10000);
    QCOMPARE(y->positionText(2), QString("201.005"));
    QCOMPARE(dock->groups().at(1)->items().at(2)->positionText(1), QString("301.005"));
    QCOMPARE(window.statusLabel(1)->text(), QString("Online"));
}

QTEST_MAIN(TestConsoleOptions)
#include "test_console_options.moc"
