/*
 * Edits one task configuration through page, kept on local disk or exchanged with the CNC.
 * Transfers are handed to ftpOperator as a list of connect, log in and transfer commands, and the
 * results come back through its signals. A download is loaded from teleFileName when its list
 * finishes; an upload saves the page to disk first and sends that file. isNewFile makes a local
 * save ask for a name, and ftpStateLabel carries the read, save and transfer messages.
 */
#include "mainwindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

#include "nusrcommparsetting.h"
#include "ui_mainwindow.h"

namespace {

// Relative names, so both files are looked up in the process's working directory.
const char* const toolSettingsFile = "CustomerCommTask.config";
const char* const sharedSettingsFile = "dialogProtocol.ini";
const char* const defaultCncIp = "192.168.0.150";

}  // namespace

static void initResources()
{
    // The images live in this static library: pull them into every program.
    Q_INIT_RESOURCE(taskloom);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    initResources();
    ui->setupUi(this);
    page = new NUsrCommParSetting;
    ui->gridLayout->addWidget(page);

    lastOpenPath = QSettings(toolSettingsFile, QSettings::IniFormat).value("/lastOpenPath/", QString()).toString();
    cncIp = QSettings(sharedSettingsFile, QSettings::IniFormat)
                .value("/Protocol/IPAddress", QLatin1String(defaultCncIp))
                .toString();

    ipLineEdit = new QLineEdit(cncIp);
    ipLineEdit->setObjectName(QStringLiteral("ipLineEdit"));
    teleFileName = QStringLiteral("CustomComm.config");
    newFileName = QStringLiteral("new.config");
    ipLineEditAction = ui->mainToolBar->addWidget(ipLineEdit);
    // Visibility is switched on the action, because the tool bar shows and hides an added widget
    // through its action and not through the widget itself.
    ipLineEditAction->setVisible(false);
    connect(ipLineEdit, &QLineEdit::returnPressed, this, &MainWindow::onLineEditEnterPress);
    connect(&ftpOperator, &NTeleFileOpreator::stateInf, this, &MainWindow::ftpState);
    connect(&ftpOperator, &NTeleFileOpreator::cmdListFinished, this, &MainWindow::cmdListFinished);
    connect(&ftpOperator, &NTeleFileOpreator::opreatProgrss, this, &MainWindow::updateProgress);

    fileLabel.setObjectName(QStringLiteral("fileLabel"));
    ftpStateLabel.setObjectName(QStringLiteral("ftpStateLabel"));
    // A save's reason names a path and may be long: wrapped, not cut.
    ftpStateLabel.setWordWrap(true);
    versionLabel.setObjectName(QStringLiteral("versionLabel"));
    ui->statusBar->addWidget(&fileLabel, 10);
    ui->statusBar->addWidget(&ftpStateLabel, 10);
    ui->statusBar->addWidget(&versionLabel, 10);
    versionLabel.setText(QStringLiteral("Ver:0.0.1.20160405.Ahpha"));
    ui->progressBar->hide();
    remoteFilePath = QStringLiteral("/orva/usr/sys0000/config/CustomComm.config");
}

MainWindow::~MainWindow()
{
    // Each temporary QSettings writes its value out as it is destroyed. An address typed without
    // pressing Enter isn't in cncIp and isn't stored.
    QSettings(toolSettingsFile, QSettings::IniFormat).setValue("/lastOpenPath/", lastOpenPath);
    QSettings(sharedSettingsFile, QSettings::IniFormat).setValue("/Protocol/IPAddress", cncIp);
    // The labels are members: take them out of the status bar before it goes.
    fileLabel.setParent(nullptr);
    ftpStateLabel.setParent(nullptr);
    versionLabel.setParent(nullptr);
    delete ui;
}

QString MainWindow::fileNamePart(const QString& path)
{
    return QFileInfo(path).fileName();
}

void MainWindow::openLocalFile(const QString& name)
{
    // A cancelled file dialog arrives here as an empty name and changes nothing.
    if (name.isEmpty())
        return;
    lastOpenPath = name;
    fileLabel.setText(tr(" Local File : ") + fileNamePart(name));
    page->loadFromFile(name);
    isNewFile = false;
    showReadState();
}

void MainWindow::showReadState()
{
    switch (page->lastReadState()) {
    case UsrCommTaskFile::ReadState::Ok:
        ftpStateLabel.clear();
        break;
    case UsrCommTaskFile::ReadState::Missing:
        ftpStateLabel.setText(tr("File not found: defaults shown"));
        break;
    case UsrCommTaskFile::ReadState::Unreadable:
        if (page->lastReadError().isEmpty())
            ftpStateLabel.setText(tr("File unreadable: defaults shown"));
        else
            ftpStateLabel.setText(tr("File unreadable (%1): defaults shown").arg(page->lastReadError()));
        break;
    case UsrCommTaskFile::ReadState::NoTasks:
        ftpStateLabel.setText(tr("No task in the file: defaults shown"));
        break;
    }
}

void MainWindow::showSaved(bool ok, const QString& name)
{
    // The page's saveErrorString has two uses: after a failure it is the reason, after a success a
    // remark that saveNote turns into a message.
    if (!ok)
        ftpStateLabel.setText(tr("Saving %1 failed: %2").arg(name, page->saveErrorString()));
    else if (!saveNote(name).isEmpty())
        ftpStateLabel.setText(saveNote(name));
    else
        ftpStateLabel.setText(tr("Saved %1").arg(fileNamePart(name)));
}

QString MainWindow::saveNote(const QString& name) const
{
    const QString note = page->saveErrorString();
    return note.isEmpty() ? QString() : tr("Saved %1: %2").arg(name, note);
}

void MainWindow::cmdListFinished(int type)
{
    // Only a finished download brings a file to load; other types leave the page alone.
    if (type != NTeleFileOpreator::GetCmd)
        return;
    page->loadFromFile(teleFileName);
    isNewFile = false;
    fileLabel.setText(tr(" Telefile : ") + teleFileName);
}

void MainWindow::ftpState(const QString& state)
{
    // Each state text replaces the label, so the remark from the save before an upload is joined
    // to every one; otherwise the first would wipe it.
    ftpStateLabel.setText(uploadNote.isEmpty() ? state : state + QStringLiteral(" | ") + uploadNote);
}

void MainWindow::updateProgress(int value)
{
    ui->progressBar->setValue(value);
    // Shown for values up to 99, hidden again at 100.
    ui->progressBar->setVisible(value <= 99);
}

void MainWindow::onLineEditEnterPress()
{
    // Enter alone takes the address over; it applies from the next transfer, as cncIp is read when
    // a command list is built.
    cncIp = ipLineEdit->text();
    ipLineEditAction->setVisible(false);
    ui->actionSetCNCIP->setVisible(true);
}

void MainWindow::on_actionImportLocalFile_triggered()
{
    openLocalFile(QFileDialog::getOpenFileName(this, tr("Open File"), lastOpenPath, tr("(*.config)")));
}

void MainWindow::on_actionImportTeleFile_triggered()
{
    // A remark left from an earlier upload doesn't belong to this download.
    uploadNote.clear();
    ftpOperator.doCmd({NTeleFileOpreator::makeConnectCMD(cncIp), NTeleFileOpreator::makeLoginCMD(),
                       NTeleFileOpreator::makeDownloadCMD(remoteFilePath, teleFileName)});
}

void MainWindow::on_actionSaveToLocal_triggered()
{
    // A new file, or none yet, is saved under a name the user picks.
    if (isNewFile || page->currentFileName().isEmpty()) {
        saveAs();
        return;
    }
    showSaved(page->saveToFile(), page->currentFileName());
}

void MainWindow::on_actionSaveAs_triggered()
{
    saveAs();
}

// False covers both a cancelled dialog, which changes nothing, and a failed save, which showSaved
// has already reported. Either way an upload that called this must not start.
bool MainWindow::saveAs()
{
    const QString name = QFileDialog::getSaveFileName(this, tr("Save File"), lastOpenPath, tr("(*.config)"));
    if (name.isEmpty())
        return false;
    const bool ok = page->saveToFile(name);
    isNewFile = false;
    lastOpenPath = name;
    fileLabel.setText(tr(" Local File : ") + fileNamePart(name));
    showSaved(ok, name);
    return ok;
}

void MainWindow::on_actionUploadToCNC_triggered()
{
    // The transfer sends the file on disk, so the page is saved first, and when that fails nothing
    // is sent.
    if (page->currentFileName().isEmpty()) {
        if (!saveAs())
            return;
    } else if (!page->saveToFile()) {
        showSaved(false, page->currentFileName());
        return;
    }
    // Set before the commands start, since ftpState adds it to the messages they cause.
    uploadNote = saveNote(page->currentFileName());
    ftpOperator.doCmd({NTeleFileOpreator::makeConnectCMD(cncIp), NTeleFileOpreator::makeLoginCMD(),
                       NTeleFileOpreator::makeUploadCMD(page->currentFileName(), remoteFilePath)});
}

void MainWindow::on_actionNewLocalFile_triggered()
{
    // Defaults only: an existing new.config stays as it is until the user saves.
    page->loadDefaults(newFileName);
    // Makes the next local save ask for a name instead of writing new.config directly.
    isNewFile = true;
    fileLabel.setText(tr(" Local File : ") + newFileName);
    ftpStateLabel.clear();
}

void MainWindow::on_actionSetCNCIP_triggered()
{
    // The action and the address field take turns; onLineEditEnterPress swaps them back.
    ui->actionSetCNCIP->setVisible(false);
    ipLineEditAction->setVisible(true);
    ipLineEdit->setFocus();
}
