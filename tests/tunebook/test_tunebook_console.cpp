// The console's parameter page is the real Tunebook window: made once on
// first choice, polling while shown and only then. The library finds the
// delivered definition file in the program folder, as beside the console.

#include "../console/mainwindow/consolerig.h"
#include "tunebook.h"
#include "tunebookfixture.h"

#include <QFile>
#include <QInputDialog>
#include <QTableWidget>

namespace {

constexpr int kWaitMs = 10000;
// The first row of the delivered file: usr100 on channel 1.
constexpr int kXCoordinate = 1000100;

QTableWidget* visibleTable(Tunebook* window)
{
    for (QTableWidget* table : window->findChildren<QTableWidget*>()) {
        if (table->isVisible())
            return table;
    }
    return nullptr;
}

// The value cell of the first row of the panel's visible table.
QString firstValue(Tunebook* window)
{
    return tunebookfixture::cell(visibleTable(window), 0, 1);
}

}  // namespace

class TestTunebookConsole : public QObject
{
    Q_OBJECT

private slots:
    void parameterPage()
    {
        CncSim sim;
        QVERIFY(sim.start());
        QVERIFY(sim.setVar(kXCoordinate, 4242));
        consolerig::prepareFolders("parameterpage");

        Relaydesk window;
        window.resize(1000, 700);
        window.show();
        QVERIFY(!window.findChild<Tunebook*>());
        // The delivered definition file, in this program's own folder (the
        // library keeps a program folder of its own: the executable's).
        const QString definition = QCoreApplication::applicationDirPath() + "/Tunebook.xml";
        QFile::remove(definition);
        QVERIFY(QFile::copy(qEnvironmentVariable("CNC_SOURCE_DIR") + "/tunebook/data/Tunebook.xml", definition));
        window.onVarTypeChannged(Relaydesk::ParameterPage, VarDisplayTable::VarType(0));
        auto* page = window.findChild<Tunebook*>();
        QVERIFY(page);
        QCOMPARE(window.page(), static_cast<QWidget*>(page));
        QVERIFY(page->isVisible());
        QVERIFY(!page->isWindow());
        QVERIFY(window.table()->isHidden());

        // A panel added at the simulator's address, then switched to it
        // again with the window's own tool bar.
        page->setCncIp(sim.host());
        tunebookfixture::action(page, "增加显示窗口")->trigger();
        QTRY_VERIFY(visibleTable(page));
        QTableWidget* table = visibleTable(page);
        QApplication::setActiveWindow(&window);
        table->setFocus();
        QTRY_VERIFY(table->hasFocus());
        testenv::answerNextModal([&sim](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            dialog->setTextValue(sim.host());
            dialog->accept();
        });
        tunebookfixture::action(page, "切换设备")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(firstValue(page), QString("4242"), kWaitMs);
        testenv::screenshot(&window, "console_parameter_page");

        // Hidden: no more polling; shown again: polling again.
        window.onVarTypeChannged(Relaydesk::VarTablePage, VarDisplayTable::VarType(0));
        QVERIFY(page->isHidden());
        QVERIFY(window.table()->isVisible());
        QTest::qWait(2 * 200);  // a poll tick already under way ends
        sim.clearReceived();
        QTest::qWait(3 * 200);
        QCOMPARE(sim.received("protocol").size(), 0);
        QVERIFY(sim.setVar(kXCoordinate, 17));
        window.onVarTypeChannged(Relaydesk::ParameterPage, VarDisplayTable::VarType(0));
        QCOMPARE(window.findChildren<Tunebook*>().size(), 1);
        QVERIFY(page->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(firstValue(page), QString("17"), kWaitMs);
    }
};

QTEST_MAIN(TestTunebookConsole)
#include "test_tunebook_console.moc"
