/*
 * Builds the main window's widgets: setupUi() creates the actions, then the scrolling centre page,
 * the menus and the bars, and places the actions in them. retranslateUi() follows, as it writes
 * texts and shortcuts through the pointers just set, and connectSlotsByName() runs last, as it
 * looks finished objects up by name. An action shown in both a menu and a tool bar is one QAction,
 * so its text, enabled and checked state are shared. The window owns, directly or through a
 * parent, the objects made here.
 */
#include "relaydeskform.h"

#include <QIcon>

namespace {

// Set on the window, the sheet cascades to its children. The blank in "QStatusBar QLabel" matches
// at any depth, so a status label inside a LabelHolder gets the border too. Gradient coordinates
// run from 0 to 1 over the button: x stays 0 and y goes 0 to 1, so the shading runs top to bottom.
const char* const kStyle =
    "QMainWindow { background-color: #F5F5F5; }"
    "QToolBar, QMenuBar, QStatusBar QLabel { border: 1px solid #B2B6B9; border-radius: 5px; }"
    "QPushButton, QToolButton { border: 1px solid #B2B6B9; border-radius: 5px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E1E4E6, stop:1 #CCD3D9); }"
    "QPushButton:hover, QToolButton:hover {"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F0F2F3, stop:1 #DDE3E8); }";

// The window is the action's parent and deletes it, but that alone shows it nowhere: it still has
// to be added to a menu or bar. The icon path is read as UTF-8 because one of them holds Chinese
// characters; the object name is read as Latin-1 and must stay ASCII.
QAction* makeAction(QMainWindow* w, const char* name, const char* icon = nullptr)
{
    auto* a = new QAction(w);
    a->setObjectName(QLatin1String(name));
    if (icon)
        a->setIcon(QIcon(QString::fromUtf8(icon)));
    return a;
}

}  // namespace

void Ui_Relaydesk::setupUi(QMainWindow* w)
{
    // A name the caller has already given the window is kept.
    if (w->objectName().isEmpty())
        w->setObjectName(QStringLiteral("Relaydesk"));
    w->resize(1175, 912);
    QFont font = w->font();
    // Child widgets inherit this size unless they set their own.
    font.setPointSize(8);
    w->setFont(font);
    w->setStyleSheet(QLatin1String(kStyle));
    // This replaces the whole option set. Nested docks, which Qt leaves off by default, let a dock
    // area be split in both directions.
    w->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

    actionConnect = makeAction(w, "actionConnect", ":/new/prefix1/CONNECT4.png");
    actionSetting = makeAction(w, "actionSetting", ":/new/prefix1/设置0.png");
    actionPageUp = makeAction(w, "actionPageUp", ":/new/prefix1/UP3.png");
    actionPageDown = makeAction(w, "actionPageDown", ":/new/prefix1/DW3.png");
    actionHome = makeAction(w, "actionHome", ":/new/prefix1/home3.png");
    actionEnd = makeAction(w, "actionEnd", ":/new/prefix1/END3.png");
    actionGoTo = makeAction(w, "actionGoTo", ":/new/prefix1/GOTO2.png");
    actionSetChannel = makeAction(w, "actionSetChannel", ":/new/prefix1/SETCH2.png");
    actionReset = makeAction(w, "actionReset", ":/new/prefix1/REST3.png");
    actionCoordinate_view = makeAction(w, "actionCoordinate_view", ":/new/prefix1/COOR3.png");
    actionCoordinate_view->setCheckable(true);
    // Checked before anything is connected, so the toggled signal reaches no slot: whatever this
    // action shows or hides must start out visible by itself.
    actionCoordinate_view->setChecked(true);
    actionSideBar_View = makeAction(w, "actionSideBar_View", ":/new/prefix1/SIDE3.png");
    actionSideBar_View->setCheckable(true);
    actionSideBar_View->setChecked(true);
    actionTcp_Server = makeAction(w, "actionTcp_Server");
    actionTcp_Client = makeAction(w, "actionTcp_Client");
    actionRs232 = makeAction(w, "actionRs232");
    actionEditor = makeAction(w, "actionEditor", ":/new/prefix1/edit.ico");
    actionChinese = makeAction(w, "actionChinese");
    // No QActionGroup ties the two languages together, so checking one does not clear the other;
    // that is left to the code that handles them.
    actionChinese->setCheckable(true);
    actionChinese->setChecked(true);
    actionEnglish = makeAction(w, "actionEnglish");
    actionEnglish->setCheckable(true);
    actionIOTConfig = makeAction(w, "actionIOTConfig", ":/new/prefix1/IOT.png");
    actionTcpLog = makeAction(w, "actionTcpLog");
    actionMerrow = makeAction(w, "actionMerrow");
    actionTcpLog_2 = makeAction(w, "actionTcpLog_2");
    actionRegbridge = makeAction(w, "actionRegbridge");
    actionVersion = makeAction(w, "actionVersion");
    actionFileEncryption = makeAction(w, "actionFileEncryption", ":/new/prefix1/FileEncry.ico");
    actionNewModbusConfig = makeAction(w, "actionNewModbusConfig");
    actionDefault = makeAction(w, "actionDefault");
    actionExtensional = makeAction(w, "actionExtensional");
    actionIniSelect_2 = makeAction(w, "actionIniSelect_2");
    actionCncOperationRecord = makeAction(w, "actionCncOperationRecord", ":/new/prefix1/Logo.ico");
    // Both values are QAction's defaults. Auto repeat concerns a shortcut held down, and
    // retranslateUi() gives this action none.
    actionCncOperationRecord->setCheckable(false);
    actionCncOperationRecord->setAutoRepeat(true);

    centralWidget = new QWidget(w);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    centralLayout = new QGridLayout(centralWidget);
    centralLayout->setObjectName(QStringLiteral("centralLayout"));
    centralLayout->setSpacing(6);
    centralLayout->setContentsMargins(11, 11, 11, 11);
    // A page that needs more room than the docks leave scrolls instead of
    // widening the user's window.
    centralScroll = new QScrollArea(w);
    centralScroll->setObjectName(QStringLiteral("centralScroll"));
    centralScroll->setFrameShape(QFrame::NoFrame);
    // The page is stretched to fill the view, and scroll bars appear only once the view is smaller
    // than the page's minimum size.
    centralScroll->setWidgetResizable(true);
    // The page has its layout by now, which QScrollArea requires before this call. The scroll area
    // takes over the page's ownership from the window.
    centralScroll->setWidget(centralWidget);
    // The window's background shows through, as without the scroll area.
    centralScroll->viewport()->setAutoFillBackground(false);
    // Must stay after setWidget(), which turns the page's background filling on.
    centralWidget->setAutoFillBackground(false);
    w->setCentralWidget(centralScroll);

    menuBar = new QMenuBar(w);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuFile = new QMenu(menuBar);
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuOpreat = new QMenu(menuBar);
    menuOpreat->setObjectName(QStringLiteral("menuOpreat"));
    menuTool = new QMenu(menuBar);
    menuTool->setObjectName(QStringLiteral("menuTool"));
    menuLanguage = new QMenu(menuTool);
    menuLanguage->setObjectName(QStringLiteral("menuLanguage"));
    menuHELP = new QMenu(menuBar);
    menuHELP->setObjectName(QStringLiteral("menuHELP"));
    w->setMenuBar(menuBar);

    toolBar = new QToolBar(w);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    QFont toolFont(QStringLiteral("宋体"));
    // 50 is QFont::Normal on the 0 to 99 scale. No size is given, so this bar still takes the
    // window's 8 points.
    toolFont.setWeight(50);
    toolBar->setFont(toolFont);
    toolBar_2 = new QToolBar(w);
    toolBar_2->setObjectName(QStringLiteral("toolBar_2"));
    for (QToolBar* bar : {toolBar, toolBar_2}) {
        bar->setIconSize(QSize(32, 32));
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        w->addToolBar(Qt::TopToolBarArea, bar);
    }
    statusBar = new QStatusBar(w);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    w->setStatusBar(statusBar);

    // The order of these calls is the order on the bar; loadPlugins() later appends its menu after
    // Help.
    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuOpreat->menuAction());
    menuBar->addAction(menuTool->menuAction());
    menuBar->addAction(menuHELP->menuAction());
    menuOpreat->addActions({actionPageUp, actionPageDown, actionHome, actionEnd});
    menuOpreat->addSeparator();
    menuOpreat->addActions({actionGoTo, actionSetChannel});
    menuOpreat->addSeparator();
    menuOpreat->addAction(actionReset);
    menuOpreat->addSeparator();
    menuOpreat->addActions({actionConnect, actionSetting});
    menuOpreat->addSeparator();
    menuOpreat->addActions({actionCoordinate_view, actionSideBar_View});
    // A menu hides a separator at its end, so this one shows only if an action is added after it.
    menuOpreat->addSeparator();
    menuTool->addActions({actionTcp_Server, actionTcp_Client, actionRs232});
    menuTool->addSeparator();
    menuTool->addAction(actionEditor);
    // The submenu appears through this action; having menuTool as parent only settles who deletes
    // it.
    menuTool->addAction(menuLanguage->menuAction());
    menuTool->addActions({actionIniSelect_2, actionTcpLog_2, actionRegbridge, actionNewModbusConfig});
    menuLanguage->addActions({actionChinese, actionEnglish});
    menuHELP->addAction(actionVersion);

    toolBar->addSeparator();
    toolBar->addActions({actionHome, actionEnd, actionPageUp, actionPageDown});
    toolBar->addSeparator();
    // Unlike a menu, a tool bar does not fold neighbouring separators into one, so both are drawn.
    toolBar->addSeparator();
    toolBar->addAction(actionConnect);
    toolBar->addSeparator();
    toolBar->addSeparator();
    toolBar->addAction(actionReset);
    toolBar->addSeparator();
    toolBar_2->addActions({actionCoordinate_view, actionSideBar_View});
    toolBar_2->addSeparator();
    toolBar_2->addActions({actionEditor, actionIOTConfig, actionFileEncryption, actionCncOperationRecord});

    retranslateUi(w);
    // Pairs slots named on_<object name>_<signal> with the window's children, so renaming an
    // object breaks its slot silently. For example, on_actionVersion_toggled looks for the toggled
    // signal of actionVersion; that action is not checkable and never emits it, which is why
    // setUpTools() connects triggered itself. Objects added after this call, such as toolMessage,
    // are not paired.
    QMetaObject::connectSlotsByName(w);
}

// Creates nothing, so it can run again after a translator is installed or removed. It does not
// reach texts set elsewhere, such as the title of the plug-in menu.
void Ui_Relaydesk::retranslateUi(QMainWindow* w)
{
    // Texts are looked up under the context "Relaydesk", and the source text comes back where no
    // translation is found.
    auto tr = [](const char* text) { return QApplication::translate("Relaydesk", text); };
    w->setWindowTitle(tr("Relaydesk"));
    actionConnect->setText(tr("Connect"));
    actionSetting->setText(tr("Option"));
    actionSetting->setToolTip(tr("Option"));
    actionPageUp->setText(tr("PageUp"));
    // Shortcuts are not passed through tr(), so the keys stay the same in each language. They act
    // window-wide, unless the focused widget claims the key for itself, as a text field does with
    // Home.
    actionPageUp->setShortcut(QKeySequence(QStringLiteral("PgUp")));
    actionPageDown->setText(tr("PageDown"));
    actionPageDown->setShortcut(QKeySequence(QStringLiteral("PgDown")));
    actionHome->setText(tr("Home"));
    actionHome->setIconText(tr("Home"));
    actionHome->setToolTip(tr("Home"));
    actionHome->setShortcut(QKeySequence(QStringLiteral("Home")));
    actionEnd->setText(tr("End"));
    actionEnd->setShortcut(QKeySequence(QStringLiteral("End")));
    actionGoTo->setText(tr("GOTO"));
    actionGoTo->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    actionSetChannel->setText(tr("Set Channel"));
    actionSetChannel->setToolTip(tr("Set Channel"));
    actionReset->setText(tr("Reset"));
    actionReset->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    actionCoordinate_view->setText(tr("Coordinate view"));
    actionSideBar_View->setText(tr("SideBar View"));
    actionTcp_Server->setText(tr("Tcp Server"));
    actionTcp_Client->setText(tr("Tcp Client"));
    actionRs232->setText(tr("Rs232"));
    actionEditor->setText(tr("Editor"));
    actionChinese->setText(tr("Chinese"));
    actionEnglish->setText(tr("English"));
    actionIOTConfig->setText(tr("IOTConfig"));
    actionTcpLog->setText(tr("TcpLog"));
    actionMerrow->setText(tr("aa"));
    // Has the same text as actionTcpLog, but this is the one in the Tool menu and the one
    // setUpTools() connects.
    actionTcpLog_2->setText(tr("TcpLog"));
    actionRegbridge->setText(tr("Regbridge"));
    actionVersion->setText(tr("Version"));
    actionFileEncryption->setText(tr("fileEncryption"));
    actionFileEncryption->setToolTip(tr("fileEncryption"));
    actionNewModbusConfig->setText(tr("NewModbusConfig"));
    actionDefault->setText(tr("default"));
    actionExtensional->setText(tr("extensional"));
    actionIniSelect_2->setText(tr("IniSelect"));
    actionCncOperationRecord->setText(tr("OperationRecord"));
    actionCncOperationRecord->setToolTip(tr("cncOperationRecord"));
    menuFile->setTitle(tr("File"));
    menuOpreat->setTitle(tr("Opreat"));
    menuTool->setTitle(tr("Tool"));
    menuLanguage->setTitle(tr("language"));
    menuHELP->setTitle(tr("Help"));
    toolBar->setWindowTitle(tr("toolBar"));
    toolBar_2->setWindowTitle(tr("toolBar_2"));
}
