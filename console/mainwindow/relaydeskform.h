/*
 * Holds raw pointers to the main window's Qt objects, which setupUi() creates and fills in and
 * retranslateUi() labels.
 */
#pragma once

// The main window's form: actions, menus, tool bars, the central grid and
// the status bar, with the object names the rest of the console uses.

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>

// The pointers have no initial value, so none may be read before setupUi(). The objects belong to
// the window, and destroying the form deletes none of them.
class Ui_Relaydesk
{
public:
    QAction* actionConnect;
    QAction* actionSetting;
    QAction* actionPageUp;
    QAction* actionPageDown;
    QAction* actionHome;
    QAction* actionEnd;
    QAction* actionGoTo;
    QAction* actionSetChannel;
    QAction* actionReset;
    QAction* actionCoordinate_view;
    QAction* actionSideBar_View;
    QAction* actionTcp_Server;
    QAction* actionTcp_Client;
    QAction* actionRs232;
    QAction* actionEditor;
    QAction* actionChinese;
    QAction* actionEnglish;
    QAction* actionIOTConfig;
    QAction* actionTcpLog;
    QAction* actionMerrow;
    QAction* actionTcpLog_2;
    QAction* actionRegbridge;
    QAction* actionVersion;
    QAction* actionFileEncryption;
    QAction* actionNewModbusConfig;
    QAction* actionDefault;
    QAction* actionExtensional;
    QAction* actionIniSelect_2;
    QAction* actionCncOperationRecord;

    // QMainWindow::centralWidget() returns this scroll area, not the member centralWidget, which
    // is the page inside it.
    QScrollArea* centralScroll;
    QWidget* centralWidget;
    QGridLayout* centralLayout;
    QMenuBar* menuBar;
    QMenu* menuFile;
    QMenu* menuOpreat;
    QMenu* menuTool;
    QMenu* menuLanguage;
    QMenu* menuHELP;
    QToolBar* toolBar;
    QToolBar* toolBar_2;
    QStatusBar* statusBar;

    void setupUi(QMainWindow* window);
    // Needs setupUi() to have filled the members; setupUi() calls it once itself.
    void retranslateUi(QMainWindow* window);
};

namespace Ui {
// Adds nothing; the namespace lets it share its name with the window class Relaydesk.
class Relaydesk : public Ui_Relaydesk
{
};
}  // namespace Ui
