// The main window's "Package Files" page: made once on first choice, shown
// in place of the other pages, and hidden again when another is chosen.
#include "../mainwindow/consolerig.h"
#include "filemanagerhmi.h"

class TestConsolePackagePage : public QObject
{
    Q_OBJECT
private slots:
    void pageSwitch()
    {
        consolerig::prepareFolders("packagepage");
        Relaydesk window;
        window.show();
        QVERIFY(!window.findChild<FileManagerHMI*>());
        window.onVarTypeChannged(Relaydesk::PackagePage, VarDisplayTable::VarType(0));
        auto* page = window.findChild<FileManagerHMI*>();
        QVERIFY(page);
        QCOMPARE(window.page(), static_cast<QWidget*>(page));
        QVERIFY(page->isVisible());
        QVERIFY(!page->isWindow());
        QVERIFY(window.table()->isHidden());
        testenv::screenshot(&window, "console_package_page");

        window.onVarTypeChannged(Relaydesk::VarTablePage, VarDisplayTable::VarType(0));
        QVERIFY(page->isHidden());
        QVERIFY(window.table()->isVisible());
        window.onVarTypeChannged(Relaydesk::PackagePage, VarDisplayTable::VarType(0));
        QCOMPARE(window.findChildren<FileManagerHMI*>().size(), 1);
        QVERIFY(page->isVisible());
    }
};

QTEST_MAIN(TestConsolePackagePage)

#include "test_console_package_page.moc"
