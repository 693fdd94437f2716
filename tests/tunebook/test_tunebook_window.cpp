// The parameter window: panels added and removed by width and focus, the
// layout kept in the settings, a panel switched to another simulator, copy
// and paste between panels, and the configuration mode.

#include "cncsim.h"
#include "setpar.h"
#include "splitform.h"
#include "tunebook.h"
#include "tunebookfixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QLabel>
#include <QtTest>

#include <memory>

using namespace tunebookfixture;

namespace {

// Upper bound in milliseconds for the comparisons that wait on a polled cell. The retrying macros
// go on as soon as the text matches, so a large value costs time only when a test fails.
constexpr int kWaitMs = 10000;
// Index of "Value" in the display list of the "Limits" page, where "Name" is 0. Tests using it
// leave their panels on that page, which a new panel shows first.
constexpr int kValueColumn = 1;

// A second simulator's address: this test's block, host 254.
QString secondHost()
{
    // The + 1 keeps the last dot, so just the text behind it is replaced by 254. Both hosts thus
    // share the leading parts.
    QString host = testenv::host();
    return host.left(host.lastIndexOf('.') + 1) + "254";
}

// Triggers a tool-bar action whose message box is answered with OK, and
// returns the box's text.
QString warningOf(QAction* a)
{
    // The answer has to be armed first: trigger() runs the action's slot directly and does not
    // return while the modal box is open.
    testenv::clickNextMessageBox(QMessageBox::Ok);
    a->trigger();
    return testenv::lastModalText();
}

}  // namespace

// Drives real Tunebook windows against two simulated controllers. init() restores the files before
// each test, and each test builds its own window, but the simulators live as long as the class, so
// their variables carry over from test to test. Tests that compare controller values therefore set
// them first. Panels are addressed by their position in panels(), which shifts when one is
// removed.
class TestTunebookWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void addingStopsAtTheWindowsWidth();
    void layoutIsKeptInTheSettings();
    void removeTakesTheFocusedPanel();
    void switchMovesOnePanelToAnotherController();
    void copyAndPasteBetweenPanels();
    void configurationModeRefusesPanelChanges();
    void configurationSaveReloadsThePanels();
    void leavingUnsavedAsksFirst();
    void unreadableDefinitionFileIsReported();

private:
    std::unique_ptr<Tunebook> makeWindow(int width = 660);

    CncSim sim;
    CncSim other{secondHost()};
};

void TestTunebookWindow::initTestCase()
{
    QVERIFY(sim.start());
    QVERIFY(other.start());
}

void TestTunebookWindow::init()
{
    // Rewritten for each test because one test installs a truncated definition and another saves
    // an extra module.
    installDefinition();
    // Without this, the panels saved by an earlier test would be restored and the counts below
    // would be off. The relative name resolves against the working directory, as does the one
    // layoutIsKeptInTheSettings reads. A missing file just makes remove() return false.
    QFile::remove("dialogProtocol.ini");
}

// Returns a shown window owned by the caller, so it is destroyed at the end of the caller's scope.
// The default width of 660 lies above the 654 at which a third panel is accepted, which the switch
// test relies on.
std::unique_ptr<Tunebook> TestTunebookWindow::makeWindow(int width)
{
    // Panels restored from the settings connect within the constructor.
    auto window = std::make_unique<Tunebook>(nullptr, sim.host());
    window->resize(width, 420);
    window->show();
    QApplication::setActiveWindow(window.get());
    // A window that fails to become active is just logged here; focusTable() activates it again
    // and checks the focus itself.
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("window not active");
    return window;
}

void TestTunebookWindow::addingStopsAtTheWindowsWidth()
{
    auto window = makeWindow(650);
    QCOMPARE(window->panels().size(), 0);
    QAction* add = action(window.get(), "增加显示窗口");
    QVERIFY(add);
    // The width must have settled before panels are added, since it decides how many are accepted.
    QTRY_COMPARE(window->width(), 650);
    add->trigger();
    add->trigger();
    QCOMPARE(window->panels().size(), 2);
    QVERIFY(window->panels().at(1)->isPolling());
    QCOMPARE(warningOf(add), QString("达到最大显示个数\n\r"));
    QCOMPARE(window->panels().size(), 2);

    // Four pixels more are enough for the third panel: 650 refuses it and 654 takes it, so the
    // limit lies between the two.
    window->resize(654, 420);
    QTRY_COMPARE(window->width(), 654);
    add->trigger();
    QCOMPARE(window->panels().size(), 3);
}

void TestTunebookWindow::layoutIsKeptInTheSettings()
{
    {
        // The block destroys this window before the next one is built, so the second can learn the
        // layout only from the settings.
        auto window = makeWindow();
        action(window.get(), "增加显示窗口")->trigger();
        action(window.get(), "增加显示窗口")->trigger();
        // Differs from the {0, 0} a new panel starts with, so a restored selection can be told
        // from a default one.
        window->panels().at(1)->setModuleIndex(1, 1);
    }
    {
        auto window = makeWindow();
        QCOMPARE(window->panels().size(), 2);
        // The parentheses around the list keep its comma from splitting the macro's arguments.
        QCOMPARE(window->panels().at(0)->currentIndexes(), (QList<int>{0, 0}));
        QCOMPARE(window->panels().at(1)->currentIndexes(), (QList<int>{1, 1}));
        // The only panel removed: the layout saved before stays.
        focusTable(window->panels().at(0));
        action(window.get(), "删除显示窗口")->trigger();
        // With the first panel gone, the former second one has moved to position 0.
        focusTable(window->panels().at(0));
        action(window.get(), "删除显示窗口")->trigger();
        QCOMPARE(window->panels().size(), 0);
    }
    // Emptying the window must not overwrite the saved count with 0. The groups are numbered from
    // 0, so TunebookInformation1 belongs to the second panel, and a missing key would read as 0,
    // not 1.
    QSettings settings("dialogProtocol.ini", QSettings::IniFormat);
    QCOMPARE(settings.value("TunebookInformationSize/displaySize").toInt(), 2);
    QCOMPARE(settings.value("TunebookInformation1/moduleIndex").toInt(), 1);
    QCOMPARE(settings.value("TunebookInformation1/subModuleIndex").toInt(), 1);
}

void TestTunebookWindow::removeTakesTheFocusedPanel()
{
    auto window = makeWindow();
    QAction* add = action(window.get(), "增加显示窗口");
    add->trigger();
    add->trigger();
    // Marks the second panel, so the check at the end shows which of the two survived.
    window->panels().at(1)->setModuleIndex(1, 0);
    QAction* remove = action(window.get(), "删除显示窗口");
    // Takes the focus away from the tables, so no panel counts as chosen and the action warns
    // instead of removing.
    window->setFocus();
    QCOMPARE(warningOf(remove), QString("选择需要删除窗口\n\r"));
    focusTable(window->panels().at(0));
    remove->trigger();
    QCOMPARE(window->panels().size(), 1);
    QCOMPARE(window->panels().at(0)->currentIndexes(), (QList<int>{1, 0}));
}

void TestTunebookWindow::switchMovesOnePanelToAnotherController()
{
    // Variable 1000012 is the address usr12 of the first "Limits" row. Different values on the two
    // controllers let the cell text show which one a panel reads.
    QVERIFY(sim.setVar(1000012, 100));
    QVERIFY(other.setVar(1000012, 200));
    auto window = makeWindow();
    QAction* add = action(window.get(), "增加显示窗口");
    add->trigger();
    add->trigger();
    QAction* change = action(window.get(), "切换设备");
    window->setFocus();
    QCOMPARE(warningOf(change), QString("\t请选中需要切换的设备模块表格\n\r"));

    focusTable(window->panels().at(1));
    QString title;
    // The handler runs while trigger() is held in the modal dialog; title is captured by reference
    // and read once trigger() has returned.
    testenv::answerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        title = dialog->windowTitle();
        dialog->setTextValue(other.host());
        dialog->accept();
    });
    change->trigger();
    QCOMPARE(title, QString(" 切换设备"));
    QTRY_COMPARE_WITH_TIMEOUT(cell(window->panels().at(1)->currentTable(), 0, kValueColumn), QString("200"), kWaitMs);
    // The panel without focus must stay on the first controller.
    QTRY_COMPARE_WITH_TIMEOUT(cell(window->panels().at(0)->currentTable(), 0, kValueColumn), QString("100"), kWaitMs);
    testenv::screenshot(window.get(), "tunebook_window_two_controllers");

    // Panels added later still go to the window's address.
    add->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(cell(window->panels().at(2)->currentTable(), 0, kValueColumn), QString("100"), kWaitMs);
}

void TestTunebookWindow::copyAndPasteBetweenPanels()
{
    QVERIFY(sim.setVar(1000012, 11));
    QVERIFY(sim.setVar(1000013, 12));
    // Clears leftovers such as the 200 from the switch test, so the values found later can only
    // come from the paste.
    QVERIFY(other.setVar(1000012, 0));
    QVERIFY(other.setVar(1000013, 0));
    auto window = makeWindow();
    QAction* add = action(window.get(), "增加显示窗口");
    add->trigger();
    add->trigger();
    splitForm* source = window->panels().at(0);
    splitForm* target = window->panels().at(1);
    QVERIFY(target->connectDevice(other.host().toLatin1()));
    // Waits until a poll has filled the source cells; copying earlier would pick up their initial
    // texts.
    QTRY_COMPARE_WITH_TIMEOUT(cell(source->currentTable(), 1, kValueColumn), QString("12"), kWaitMs);
    // The first two value cells of the source pasted onto the target's.
    const auto copyTwoValues = [&] {
        source->currentTable()->setRangeSelected(QTableWidgetSelectionRange(0, kValueColumn, 1, kValueColumn), true);
        // Called by name through the meta-object, which runs the slot directly on this thread, so
        // the copy is done before the paste begins.
        QMetaObject::invokeMethod(source, "copyColumData");
        focusTable(target);
        // The paste starts at the current cell and goes down: the first copied value lands in row
        // 0, the second in row 1.
        target->currentTable()->setCurrentCell(0, kValueColumn);
        QMetaObject::invokeMethod(target, "pasteColumData");
    };

    copyTwoValues();
    // Compared without retrying, so the values must have reached the controller when the paste
    // returns.
    QCOMPARE(other.var(1000012), 11);
    QCOMPARE(other.var(1000013), 12);
    QCOMPARE(window->statusBar()->currentMessage(), QString());

    // A text that is no number ("NULL" of a cell never polled) writes
    // nothing; the status bar counts what was skipped.
    source->setUpdataStart(false);
    source->currentTable()->item(0, kValueColumn)->setText("NULL");
    source->currentTable()->item(1, kValueColumn)->setText("13");
    copyTwoValues();
    // Row 0 is skipped and keeps the 11 of the first paste, while row 1 still takes 13: a bad cell
    // does not end the paste.
    QCOMPARE(other.var(1000012), 11);
    QCOMPARE(other.var(1000013), 13);
    QCOMPARE(window->statusBar()->currentMessage(), QString("粘贴时跳过了1个不是数字的单元格"));
}

void TestTunebookWindow::configurationModeRefusesPanelChanges()
{
    auto window = makeWindow();
    action(window.get(), "增加显示窗口")->trigger();
    splitForm* panel = window->panels().at(0);
    QAction* config = action(window.get(), "配置参数");
    config->trigger();
    QVERIFY(window->isConfigMode());
    QVERIFY(window->configEditor()->isVisible());
    QVERIFY(!panel->isVisible());
    QVERIFY(!panel->isPolling());
    QCOMPARE(config->text(), QString("退出配置模式"));
    for (const char* text : {"增加显示窗口", "删除显示窗口", "切换设备"})
        QCOMPARE(warningOf(action(window.get(), text)), QString("还配置模式中，切换失败\n\r"));
    QCOMPARE(window->panels().size(), 1);

    // The console's start still reaches the hidden panels.
    window->setUpdataStart(true);
    QVERIFY(panel->isPolling());
    window->setUpdataStart(false);
    QVERIFY(!panel->isPolling());
}

void TestTunebookWindow::configurationSaveReloadsThePanels()
{
    auto window = makeWindow();
    action(window.get(), "增加显示窗口")->trigger();
    QAction* config = action(window.get(), "配置参数");
    config->trigger();
    setPar* editor = window->configEditor();
    QMetaObject::invokeMethod(editor, "on_addModule_clicked");
    QCoreApplication::processEvents();
    testenv::screenshot(window.get(), "tunebook_configuration_mode");
    QMetaObject::invokeMethod(editor, "on_save_clicked");

    config->trigger();  // saved: leaves at once and reloads
    QVERIFY(!window->isConfigMode());
    QCOMPARE(config->text(), QString("配置模式"));
    // Fetched after the reload, so the test does not depend on a panel object surviving it.
    splitForm* panel = window->panels().at(0);
    QVERIFY(panel->isVisible());
    QVERIFY(panel->isPolling());
    auto* modules = panel->findChild<QComboBox*>("functionModule");
    // Two modules come from the definition and one from the editor; the new one is appended at
    // index 2.
    QCOMPARE(modules->count(), 3);
    QCOMPARE(modules->itemText(2), QString("新增模块_2"));
}

void TestTunebookWindow::leavingUnsavedAsksFirst()
{
    auto window = makeWindow();
    QAction* config = action(window.get(), "配置参数");
    config->trigger();
    QString question;
    // Each call arms one answer, so it is needed again before each trigger. The button is found by
    // its visible text.
    auto answer = [&question](const char* button) {
        testenv::answerNextModal([&question, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            question = box->text();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QString::fromUtf8(button))
                    b->click();
            }
        });
    };
    answer("否");
    // Nothing was edited: entering the mode without saving is enough to bring up the question.
    config->trigger();
    QCOMPARE(question, QString("尚未配置，是否继续退出"));
    QVERIFY(window->isConfigMode());
    answer("是");
    config->trigger();
    QVERIFY(!window->isConfigMode());
    QCOMPARE(config->text(), QString("配置模式"));
}

void TestTunebookWindow::unreadableDefinitionFileIsReported()
{
    // The first 200 bytes end just after the opening tag of "Limits", leaving its elements
    // unclosed, so the XML is not well formed.
    installDefinition(definition().left(200));
    auto window = makeWindow();
    action(window.get(), "增加显示窗口")->trigger();
    QCOMPARE(window->panels().size(), 1);
    auto* message = window->statusBar()->findChild<QLabel*>("loadErrorLabel");
    QVERIFY(message);
    QVERIFY(message->text().contains("Tunebook.xml"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The whole message shows: wrapped over lines within the window, none cut.
    QTRY_VERIFY(message->isVisible() && message->height() >= message->heightForWidth(message->width()));
    // Maps the label's right edge into window coordinates, to catch text running past the border.
    QVERIFY(message->mapTo(window.get(), QPoint(message->width(), 0)).x() <= window->width());
    QVERIFY(message->height() <= window->height() / 3);
    testenv::screenshot(window.get(), "tunebook_unreadable_definition");
}

QTEST_MAIN(TestTunebookWindow)
#include "test_tunebook_window.moc"
