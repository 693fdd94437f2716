// A screenshot of the whole console connected to the simulator, taken on a
// real X server (Xvfb), so fonts, docks and tool bars render as a user sees
// them. Under ctest the executable restarts itself under xvfb-run.

#include "consolerig.h"
#include "coordinatedisplayitemgroup.h"
#include "nerrordisplay.h"
#include "vardisplaytable.h"

#include <QApplication>
#include <QScreen>


class TestConsoleScreen : public QObject
{
    Q_OBJECT
private slots:
    void wholeConsoleConnected();
};

void TestConsoleScreen::wholeConsoleConnected()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    consolerig::prepareFolders("screen");
    CncSim sim;
    QVERIFY(sim.start({"--demo"}));
    Relaydesk window;
    window.resize(1400, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    QTRY_VERIFY_WITH_TIMEOUT(window.statusLabel(7)->text().size() > QString("Scan Time:").size(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.coordinates()->errorDisplay()->isHidden(), 10000);
    // The table page is laid out at the first status tick, after the first replies.
    QTRY_VERIFY_WITH_TIMEOUT(!window.table()->pageAddresses().isEmpty(), 10000);
    const QList<int> page = window.table()->pageAddresses();
    for (int i = 0; i < page.size(); ++i)
        QVERIFY(sim.setVar(consolerig::kChannel + page.at(i), (i + 1) * 1111 * (i % 2 ? -1 : 1)));
    QTRY_COMPARE_WITH_TIMEOUT(window.table()->rowValue(0), 1111, 10000);
    QTest::qWait(5000);  // the banner scrolls in, the FPS label fills
    QVERIFY(window.statusLabel(1)->text() == "Online");
    QVERIFY(QFile::exists(testenv::screenshot(&window, "console_connected_xvfb")));
}

int main(int argc, char* argv[])
{
    testenv::rerunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    TestConsoleScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_console_screen.moc"
