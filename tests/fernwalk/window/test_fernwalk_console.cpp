// The console's SFTP page: it shows the explorer and connects it to the
// controller the console is connected to, as user "root" on port 22 with the
// login password setting. The test's sshd refuses root, so the attempt ends
// in the log with the server's refusal, offline, and the next showing of the
// page tries again.
#include <QAction>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QtTest>

#include "../../console/mainwindow/consolerig.h"
#include "loginpassword.h"
#include "privatenet.h"
#include "sftpexpolorwindow.h"
#include "sshdfixture.h"

class TestFernwalkConsole : public QObject
{
    Q_OBJECT
private slots:
    void sftpPageConnectsToTheConsolesController();
};

void TestFernwalkConsole::sftpPageConnectsToTheConsolesController()
{
    const QString controller = testenv::controllerAddress();
    consolerig::prepareFolders("console");
    // The console's connection keeps host keys beside the program; this
    // fixture's key is new on every run.
    QFile::remove(QCoreApplication::applicationDirPath() + "/sshKnownHosts");
    SshdFixture sshd(controller, 22);
    QVERIFY(sshd.start());
    CncSim sim(controller);
    QVERIFY(sim.start());

    Relaydesk window;
    window.resize(1280, 900);
    window.show();
    consolerig::answerConnect(controller);
    window.on_actionConnect_triggered();
    QCOMPARE(window.address(), controller);

    auto* explorer = window.findChild<SftpExpolorWindow*>();
    QVERIFY(explorer);
    QVERIFY(!explorer->isVisible());
    window.onVarTypeChannged(Relaydesk::SftpPage, VarDisplayTable::VarType(0));
    QVERIFY(explorer->isVisible());
    QVERIFY(explorer->isOnline());
    QCOMPARE(explorer->findChild<QTabWidget*>("remotoDevTab")->tabText(0), "控制器:" + controller);
    auto* log = explorer->findChild<QPlainTextEdit*>("plainTextEdit");
    QVERIFY(log->toPlainText().contains("Connecting to host " + controller));
    QTRY_VERIFY_WITH_TIMEOUT(!explorer->isOnline(), 20000);
    QVERIFY2(log->toPlainText().contains("Authentication failed"), qPrintable(log->toPlainText()));
    QVERIFY(!log->toPlainText().contains(cnc::loginPassword()));
    testenv::screenshot(&window, "fernwalk_console_sftp_page");

    // Away and back: the page tries again.
    window.onVarTypeChannged(Relaydesk::VarTablePage, VarDisplayTable::VarType(0));
    QVERIFY(!explorer->isVisible());
    log->setPlainText("old");
    window.onVarTypeChannged(Relaydesk::SftpPage, VarDisplayTable::VarType(0));
    QVERIFY(explorer->isOnline());
    QVERIFY(log->toPlainText().startsWith("Connecting to host " + controller));
    QTRY_VERIFY_WITH_TIMEOUT(!explorer->isOnline(), 20000);
}

int main(int argc, char** argv)
{
    if (!testenv::enterPrivateNetwork(testenv::controllerAddress()))
        return 1;
    QApplication app(argc, argv);
    TestFernwalkConsole test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fernwalk_console.moc"
