// The console's backup page: the backup window, made once on first choice,
// shown in place of the other pages, and fetching the connected
// controller's backup list each time it is shown.
#include "../mainwindow/consolerig.h"
#include "ftpfixture.h"
#include "vaultkeep.h"

#include <QTreeWidget>

// Checks how the main window switches to its backup page, using a simulated controller and an FTP
// server that holds the backup list. The one test runs as a sequence: connect, show the page,
// leave it, change the list on the server, show it again. Page changes go in through
// onVarTypeChannged, and results are read back from the widget tree. The page and tree pointers
// found at the first showing are used to the end, so the steps cannot be reordered.
class TestConsoleBackupPage : public QObject
{
    Q_OBJECT
private slots:
    void pageShowsTheConnectedControllersList()
    {
        qputenv("CNC_LOGIN_PASSWORD", "Console-28");
        consolerig::prepareFolders("backuppage");
        CncSim sim;
        QVERIFY(sim.start());
        QVERIFY(consolerig::setSimValues(sim));
        QVERIFY(sim.setVar(144202, 1));
        FtpFixture ftp;
        QVERIFY(ftp.start(FtpFixture::Sync::Absent));
        QVERIFY(ftp.putFile("/orva/usr/sys0000/config/backUp.config",
                            "[0]\n.checked=true\n.name=config\n.path=/orva/usr/sys0000/config\n"
                            "[1]\n.checked=false\n.name=prog\n.path=/orva/usr/sys0001/prog\n"));

        Relaydesk window;
        window.resize(900, 600);
        window.show();
        consolerig::answerConnect(sim.host());
        window.on_actionConnect_triggered();
        // Connecting alone must not create the window, so the one found after the page change was
        // made by that change.
        QVERIFY(!window.findChild<Vaultkeep*>());

        window.onVarTypeChannged(Relaydesk::BackupPage, VarDisplayTable::VarType(0));
        auto* page = window.findChild<Vaultkeep*>();
        QVERIFY(page);
        QCOMPARE(window.page(), static_cast<QWidget*>(page));
        QVERIFY(page->isVisible());
        // A visible widget could still be a separate top-level window; this shows it is embedded
        // in the main window.
        QVERIFY(!page->isWindow());
        QVERIFY(window.table()->isHidden());
        QCOMPARE(page->findChild<QLineEdit*>("deviceip")->text(), sim.host());
        auto* tree = page->findChild<QTreeWidget*>("treeWidget");
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("prog"));
        testenv::screenshot(&window, "console_backup_page");

        window.onVarTypeChannged(Relaydesk::VarTablePage, VarDisplayTable::VarType(0));
        QVERIFY(page->isHidden());
        QVERIFY(window.table()->isVisible());

        // Shown again: the same window, with the list as the controller has it now.
        QVERIFY(ftp.putFile("/orva/usr/sys0000/config/backUp.config", "[0]\n.checked=true\n.name=only\n"));
        window.onVarTypeChannged(Relaydesk::BackupPage, VarDisplayTable::VarType(0));
        // Counted before page and tree are used again, as a second Vaultkeep would mean they point
        // into an outdated one.
        QCOMPARE(window.findChildren<Vaultkeep*>().size(), 1);
        QVERIFY(page->isVisible());
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("only"));
    }
};

QTEST_MAIN(TestConsoleBackupPage)

#include "test_console_backup_page.moc"
