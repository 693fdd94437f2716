#pragma once

// The editor's one window: menus, tool bar, the documents in a
// multi-document area, and a status bar for the cursor position and the
// results of opening and saving. Its position and size are kept in the
// user's native settings store.

#include <QMainWindow>

class MdiChild;
class QAction;
class QMdiSubWindow;
class QSignalMapper;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Settings store: organization and application.
    static constexpr const char* Organization = "tallowick";
    static constexpr const char* Application = "roZer";

    MdiChild* activeMdiChild() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_actionNew_triggered();
    void updateMenus();
    MdiChild* createMdiChild();
    void setActiveSubWindow(QWidget* window);
    void on_actionOpen_triggered();
    void updateWindowMenu();
    void on_actionSave_triggered();
    void on_actionSaveAs_triggered();
    void on_actionUndo_triggered();
    void on_actionRedo_triggered();
    void on_actionCut_triggered();
    void on_actionCopy_triggered();
    void on_actionPaste_triggered();
    void on_actionClose_triggered();
    void on_actionCloseAll_triggered();
    void on_actionTile_triggered();
    void on_actionCascade_triggered();
    void on_actionNext_triggered();
    void on_actionPrevious_triggered();
    void on_actionAbout_triggered();
    void on_actionAboutQt_triggered();
    void on_actionExit_triggered();
    void showTextRowAndCol();

private:
    QMdiSubWindow* findMdiChild(const QString& fileName) const;
    void readSettings();
    void writeSettings();
    void initWindow();

    Ui::MainWindow* ui;
    QAction* actionSeparator;
    QSignalMapper* windowMapper;
};
