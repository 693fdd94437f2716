/*
 * Ties the menus, tool bar and status bar to whichever document is active in the MDI area.
 * Document commands look the active one up afresh through activeMdiChild, so no pointer is kept
 * that could outlive a closed window. New and opened documents both come from createMdiChild,
 * which wires their signals to the shared actions; updateMenus sets those actions again when
 * another sub-window is activated. Closing asks the documents first and stores the window's place
 * only once they have all gone.
 */
#include "mainwindow.h"

#include "mdichild.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QSettings>
#include <QSignalMapper>
#include <QTextBlock>

namespace {
constexpr int StatusTimeoutMs = 2000;
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // Registers the compiled-in resources before setupUi, which may load icons from them.
    Q_INIT_RESOURCE(rungsmith);
    ui->setupUi(this);
    actionSeparator = new QAction(this);
    actionSeparator->setSeparator(true);
    updateMenus();
    connect(ui->mdiArea, &QMdiArea::subWindowActivated, this, &MainWindow::updateMenus);
    windowMapper = new QSignalMapper(this);
    connect(windowMapper, &QSignalMapper::mappedWidget, this, &MainWindow::setActiveSubWindow);
    updateWindowMenu();
    // Rebuilt each time the menu opens, so names, numbering and the check mark match the windows
    // of that moment.
    connect(ui->menuW, &QMenu::aboutToShow, this, &MainWindow::updateWindowMenu);
    readSettings();
    initWindow();
}

MainWindow::~MainWindow()
{
    // The area still reports activations while the widgets go; the form
    // must not be reached from then on.
    disconnect(ui->mdiArea, nullptr, this, nullptr);
    // Frees the form's struct of pointers; the widgets themselves are children of this window and
    // go later, in the base destructor.
    delete ui;
}

void MainWindow::initWindow()
{
    setWindowTitle(tr("ORVA文件编辑器"));
    ui->mainToolBar->setWindowTitle(tr("工具栏"));
    ui->mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui->mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui->statusBar->showMessage(tr("欢迎使用ORVA文件编辑器"));
}

void MainWindow::readSettings()
{
    const QSettings settings{QString::fromLatin1(Organization), QString::fromLatin1(Application)};
    const QVariant pos = settings.value(QStringLiteral("pos"));
    const QVariant size = settings.value(QStringLiteral("size"));
    // A value of another type (an edited or damaged store) counts as missing.
    move(pos.type() == QVariant::Point ? pos.toPoint() : QPoint(200, 200));
    resize(size.type() == QVariant::Size ? size.toSize() : QSize(400, 400));
}

void MainWindow::writeSettings()
{
    QSettings settings{QString::fromLatin1(Organization), QString::fromLatin1(Application)};
    settings.setValue(QStringLiteral("pos"), pos());
    settings.setValue(QStringLiteral("size"), size());
}

// Accepted only when every document agreed to close. One cancelled prompt leaves its sub-window in
// the area, which keeps this window open and the stored geometry unchanged.
void MainWindow::closeEvent(QCloseEvent* event)
{
    ui->mdiArea->closeAllSubWindows();
    // currentSubWindow is asked rather than activeSubWindow, which can be null while the main
    // window itself isn't active.
    if (ui->mdiArea->currentSubWindow()) {
        event->ignore();
        return;
    }
    writeSettings();
    event->accept();
}

// Null when no sub-window is active, so callers must test the result.
MdiChild* MainWindow::activeMdiChild() const
{
    if (QMdiSubWindow* window = ui->mdiArea->activeSubWindow())
        return qobject_cast<MdiChild*>(window->widget());
    return nullptr;
}

QMdiSubWindow* MainWindow::findMdiChild(const QString& fileName) const
{
    // curFile holds a canonical path once a document is loaded or saved, so a relative name or a
    // symbolic link still finds the window already showing that file.
    const QString canonical = QFileInfo(fileName).canonicalFilePath();
    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    for (QMdiSubWindow* window : windows) {
        auto* child = qobject_cast<MdiChild*>(window->widget());
        if (child && child->curFile() == canonical)
            return window;
    }
    return nullptr;
}

// The area wraps the document in a sub-window that owns it. Nothing is shown yet: the caller fills
// the document and shows it, or closes the sub-window when loading fails.
MdiChild* MainWindow::createMdiChild()
{
    auto* child = new MdiChild;
    ui->mdiArea->addSubWindow(child);
    connect(child, &QPlainTextEdit::copyAvailable, ui->actionCut, &QAction::setEnabled);
    connect(child, &QPlainTextEdit::copyAvailable, ui->actionCopy, &QAction::setEnabled);
    connect(child->document(), &QTextDocument::undoAvailable, ui->actionUndo, &QAction::setEnabled);
    connect(child->document(), &QTextDocument::redoAvailable, ui->actionRedo, &QAction::setEnabled);
    connect(child, &QPlainTextEdit::cursorPositionChanged, this, &MainWindow::showTextRowAndCol);
    return child;
}

void MainWindow::on_actionNew_triggered()
{
    MdiChild* child = createMdiChild();
    child->newFile();
    child->show();
}

void MainWindow::on_actionOpen_triggered()
{
    const QString fileName = QFileDialog::getOpenFileName(this);
    if (fileName.isEmpty())
        return;
    if (QMdiSubWindow* existing = findMdiChild(fileName)) {
        ui->mdiArea->setActiveSubWindow(existing);
        return;
    }
    MdiChild* child = createMdiChild();
    if (child->loadFile(fileName)) {
        ui->statusBar->showMessage(tr("打开文件成功"), StatusTimeoutMs);
        child->show();
    } else {
        // Its sub-window goes with it; closing the document alone would
        // leave an empty sub-window in the area.
        child->parentWidget()->close();
    }
}

void MainWindow::on_actionSave_triggered()
{
    // save returns false on a cancelled dialog or a failed write; MdiChild reports failures
    // itself, so no message is added here.
    if (MdiChild* child = activeMdiChild(); child && child->save())
        ui->statusBar->showMessage(tr("文件保存成功"), StatusTimeoutMs);
}

void MainWindow::on_actionSaveAs_triggered()
{
    if (MdiChild* child = activeMdiChild(); child && child->saveAs())
        ui->statusBar->showMessage(tr("文件保存成功"), StatusTimeoutMs);
}

void MainWindow::on_actionUndo_triggered()
{
    if (MdiChild* child = activeMdiChild())
        child->undo();
}

void MainWindow::on_actionRedo_triggered()
{
    if (MdiChild* child = activeMdiChild())
        child->redo();
}

void MainWindow::on_actionCut_triggered()
{
    if (MdiChild* child = activeMdiChild())
        child->cut();
}

void MainWindow::on_actionCopy_triggered()
{
    if (MdiChild* child = activeMdiChild())
        child->copy();
}

void MainWindow::on_actionPaste_triggered()
{
    if (MdiChild* child = activeMdiChild())
        child->paste();
}

void MainWindow::on_actionClose_triggered()
{
    ui->mdiArea->closeActiveSubWindow();
}

void MainWindow::on_actionCloseAll_triggered()
{
    ui->mdiArea->closeAllSubWindows();
}

void MainWindow::on_actionTile_triggered()
{
    ui->mdiArea->tileSubWindows();
}

void MainWindow::on_actionCascade_triggered()
{
    ui->mdiArea->cascadeSubWindows();
}

void MainWindow::on_actionNext_triggered()
{
    ui->mdiArea->activateNextSubWindow();
}

void MainWindow::on_actionPrevious_triggered()
{
    ui->mdiArea->activatePreviousSubWindow();
}

void MainWindow::on_actionAbout_triggered()
{
}

void MainWindow::on_actionAboutQt_triggered()
{
    QApplication::aboutQt();
}

void MainWindow::on_actionExit_triggered()
{
    // Sends this window a close event, so exit passes through closeEvent and can still be refused.
    QApplication::closeAllWindows();
}

void MainWindow::updateMenus()
{
    MdiChild* child = activeMdiChild();
    const bool hasChild = child != nullptr;
    for (QAction* action : {ui->actionSave, ui->actionSaveAs, ui->actionPaste, ui->actionClose, ui->actionCloseAll,
                            ui->actionTile, ui->actionCascade, ui->actionNext, ui->actionPrevious})
        action->setEnabled(hasChild);
    actionSeparator->setVisible(hasChild);
    // These states are read from the document, because copyAvailable and undoAvailable fire on
    // changes only, not when another window becomes active.
    const bool selection = hasChild && child->textCursor().hasSelection();
    ui->actionCut->setEnabled(selection);
    ui->actionCopy->setEnabled(selection);
    ui->actionUndo->setEnabled(hasChild && child->document()->isUndoAvailable());
    ui->actionRedo->setEnabled(hasChild && child->document()->isRedoAvailable());
}

void MainWindow::updateWindowMenu()
{
    QMenu* menu = ui->menuW;
    // clear deletes the window entries made last time, since the menu owns them, and the mapper
    // drops their mappings. The form's actions and the separator belong to the main window,
    // survive, and are added again.
    menu->clear();
    menu->addAction(ui->actionClose);
    menu->addAction(ui->actionCloseAll);
    menu->addSeparator();
    menu->addAction(ui->actionTile);
    menu->addAction(ui->actionCascade);
    menu->addSeparator();
    menu->addAction(ui->actionNext);
    menu->addAction(ui->actionPrevious);
    menu->addAction(actionSeparator);

    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    actionSeparator->setVisible(!windows.isEmpty());
    MdiChild* active = activeMdiChild();
    for (int i = 0; i < windows.size(); ++i) {
        auto* child = qobject_cast<MdiChild*>(windows.at(i)->widget());
        if (!child)
            continue;
        // The first nine entries get their digit as a mnemonic: index 0 gives "&1 name", index 9
        // gives "10 name". The file name is filled in last, so a percent sign in it isn't taken
        // for a placeholder.
        const QString text = (i < 9 ? tr("&%1 %2") : tr("%1 %2")).arg(i + 1).arg(child->userFriendlyCurrentFile());
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(child == active);
        connect(action, &QAction::triggered, windowMapper, qOverload<>(&QSignalMapper::map));
        windowMapper->setMapping(action, windows.at(i));
    }
}

void MainWindow::setActiveSubWindow(QWidget* window)
{
    if (!window)
        return;
    ui->mdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(window));
}

void MainWindow::showTextRowAndCol()
{
    if (MdiChild* child = activeMdiChild()) {
        // Both counts start at zero, so the start of the text shows as 1 and 1. The column is
        // counted within the displayed line and starts again on a wrapped one.
        const QTextCursor cursor = child->textCursor();
        ui->statusBar->showMessage(
            tr("%1行 %2列").arg(cursor.blockNumber() + 1).arg(cursor.columnNumber() + 1), StatusTimeoutMs);
    }
}
