#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>

#include "nteleFileopreator.h"

class NUsrCommParSetting;
class QAction;
class QLineEdit;

namespace Ui {
class MainWindow;
}

// Taskloom's window: opens, creates and saves task files and moves the
// controller's task file over FTP. Feedback goes to the status bar only.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void openLocalFile(const QString& name);

private slots:
    void cmdListFinished(int type);
    void ftpState(const QString& state);
    void updateProgress(int value);
    void onLineEditEnterPress();
    void on_actionImportLocalFile_triggered();
    void on_actionImportTeleFile_triggered();
    void on_actionSaveToLocal_triggered();
    void on_actionUploadToCNC_triggered();
    void on_actionNewLocalFile_triggered();
    void on_actionSetCNCIP_triggered();
    void on_actionSaveAs_triggered();

private:
    bool saveAs();
    void showReadState();
    void showSaved(bool ok, const QString& name);
    // What a save that succeeded still has to say, naming the file; empty
    // when nothing.
    QString saveNote(const QString& name) const;
    static QString fileNamePart(const QString& path);

    Ui::MainWindow* ui;
    NUsrCommParSetting* page = nullptr;
    QString lastOpenPath;
    QString teleFileName;
    QString newFileName;
    QString cncIp;
    NTeleFileOpreator ftpOperator;
    QLineEdit* ipLineEdit = nullptr;
    QAction* ipLineEditAction = nullptr;
    QLabel fileLabel;
    QLabel ftpStateLabel;
    QLabel versionLabel;
    bool isNewFile = false;
    QString remoteFilePath;
    // The note of the save an upload began with, kept beside the transfer's
    // states while it runs.
    QString uploadNote;
};
