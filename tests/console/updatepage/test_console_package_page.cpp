// The main window's "Package Files" page: made once on first choice, shown
// in place of the other pages, and hidden again when another is chosen.
#include "../mainwindow/consolerig.h"
#include "filemanagerhmi.h"

#include <QTabWidget>
#include <QTreeView>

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
        // The page fills the central area and its file tree takes the height
        // the fields above it leave; no blank band anywhere.
        QWidget* centre = page->parentWidget();
        QTRY_VERIFY(page->geometry().top() < 20 && page->geometry().bottom() > centre->height() - 20);
        auto* tabs = page->findChild<QTabWidget*>("tabWidget");
        auto* tree = page->findChild<QTreeView*>("treeView");
        QVERIFY(tabs && tree && tree->isVisible());
        QVERIFY2(tabs->height() <= tabs->sizeHint().height() + 4, qPrintable(QString::number(tabs->height())));
        QVERIFY(tree->mapTo(page, QPoint(0, tree->height())).y() > page->height() - 20);
        QVERIFY(tree->height() > page->height() / 2);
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
