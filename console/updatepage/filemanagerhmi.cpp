/*
 * Runs the page's folder choice, settings, upload and progress display. sendPackage asks for
 * consent and starts the SFTP upload, whose signals come back through setSftpInf and
 * setSftpProgress. At 100 percent setSending opens a socket to the controller's progress service,
 * and from then on requestTimer and the socket take turns: a tick writes pendingRequest, and the
 * reply updates the display and sets the next request. A running requestTimer is what marks the
 * page as following, so code that ends the following must stop it.
 */
#include "filemanagerhmi.h"

#include "ui_filemanagerhmi.h"

#include "controllerreplies.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QJsonObject>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTextCursor>

#include "loginpassword.h"
#include "packagetool.h"
#include "programdir.h"
#include "sftpfileopreator.h"
#include "updatepagesettings.h"

namespace {

const char* const kRemoteFolder = "/home/ftp/updata/";

}  // namespace

FileManagerHMI::FileManagerHMI(QWidget* parent) : QDialog(parent), ui(new Ui::FileManagerHMI)
{
    ui->setupUi(this);
    ui->treeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    packageTool = new PackageTool;
    packageTool->setPath(cnc::programDir() + QStringLiteral("/noteIni/fileUpdata.ini"));

    sftpOpreator = new SFtpFileOpreator;
    connect(sftpOpreator, &SFtpFileOpreator::opreatorInf, this, &FileManagerHMI::setSftpInf);
    connect(sftpOpreator, &SFtpFileOpreator::opreatorProgress, this, &FileManagerHMI::setSftpProgress);

    const updatepagesettings::Values settings = updatepagesettings::read();
    {
        // Reading the address back must not write it again.
        const QSignalBlocker block(ui->IPAddress);
        ui->IPAddress->setText(settings.ip);
    }
    ui->pathComboBox->addItems(settings.recentPaths);
    // setChecked emits toggled only when the state changes, so a stored value equal to the form's
    // initial one would not reach on_autoSend_toggled. The flag, the tool and the two widgets are
    // therefore set here directly.
    autoSendOn = settings.autoSend;
    ui->tabWidget->setCurrentIndex(settings.packageType);
    ui->sendType->setCurrentIndex(settings.sendType);
    ui->autoSend->setChecked(autoSendOn);
    packageTool->autoSend = autoSendOn;
    ui->sendLabel->setVisible(!autoSendOn);
    ui->ftpSendBtn->setVisible(!autoSendOn);

    packageSuffix = QStringLiteral(".kxBin");

    progressSocket = new QTcpSocket;
    connect(progressSocket, &QTcpSocket::readyRead, this, &FileManagerHMI::onRecCNCUpdateInf);
    connect(progressSocket, &QAbstractSocket::errorOccurred, this,
            [this] { progressServiceFailed(progressSocket->errorString()); });
    // A connection made in time cancels the one-shot timeout; otherwise the timeout would end a
    // following that works.
    connect(progressSocket, &QAbstractSocket::connected, &progressConnectTimer, &QTimer::stop);
    progressConnectTimer.setSingleShot(true);
    connect(&progressConnectTimer, &QTimer::timeout, this,
            [this] { progressServiceFailed(QStringLiteral("Socket operation timed out")); });
    // Has to come after the socket is created, because switching off aborts it.
    setSending(false);
    connect(&requestTimer, &QTimer::timeout, this, &FileManagerHMI::onRequireTmrout);

    fileModel = new QFileSystemModel;
    ui->treeView->setModel(fileModel);
    fileModel->setRootPath(ui->pathComboBox->currentText());

    // on_packageCncPath_clicked spells these three names out again when it collects files. They
    // must stay equal there, or a folder generated for the user would not be packed.
    stagingFolders << QStringLiteral("人机界面资料(hmi)") << QStringLiteral("通道公用(sys0000)")
                   << QStringLiteral("系统资料更新包(sys)");
}

FileManagerHMI::~FileManagerHMI()
{
    requestTimer.stop();
    delete progressSocket;
    delete sftpOpreator;
    delete packageTool;
    // The view lets go of the model before the model is deleted. The model, the socket and the two
    // helpers have no parent, so they are deleted by hand here.
    ui->treeView->setModel(nullptr);
    delete fileModel;
    delete ui;
}

QString FileManagerHMI::sourceFolder() const
{
    return ui->pathComboBox->currentText();
}

void FileManagerHMI::showFolder(const QString& path)
{
    ui->updateProcess->hide();
    ui->updateState->hide();
    ui->treeView->show();
    ui->treeView->setRootIndex(fileModel->index(path));
    // Column 3 of QFileSystemModel is the modification date; the direction the user last chose is
    // kept.
    ui->treeView->sortByColumn(3, ui->treeView->header()->sortIndicatorOrder());
}

void FileManagerHMI::on_getSourcePathBtn_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Open Directory"), sourceFolder(),
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    rememberPath(folder);
    fileModel->setRootPath(folder);
    showFolder(folder);
}

void FileManagerHMI::on_pathComboBox_activated(const QString& path)
{
    rememberPath(path);
    fileModel->setRootPath(path);
    showFolder(path);
}

// Moves path to the front of the recent list and stores the list. With A, B, C, D, E shown,
// picking C gives C, A, B, D, E, while a new F gives F, A, B, C, D and drops E. A shorter list is
// padded with empty strings up to kRecentPaths.
void FileManagerHMI::rememberPath(const QString& path)
{
    auto entry = [this](int i) { return i < ui->pathComboBox->count() ? ui->pathComboBox->itemText(i) : QString(); };
    const int found = ui->pathComboBox->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QStringList paths;
    if (found < 0) {
        paths << path;
        for (int i = 0; i < kRecentPaths - 1; ++i)
            paths << entry(i);
    } else {
        paths << entry(found);
        for (int i = 0; i < kRecentPaths; ++i)
            if (i != found)
                paths << entry(i);
    }
    // The new order must be complete before this, since entry reads the combo box that is emptied
    // here.
    ui->pathComboBox->clear();
    ui->pathComboBox->addItems(paths);
    ui->pathComboBox->setCurrentIndex(0);
    updatepagesettings::writeRecent(ui->IPAddress->text(), paths);
}

void FileManagerHMI::on_IPAddress_textChanged(const QString& text)
{
    // Runs on every change of the text, so a partly typed address is stored too.
    updatepagesettings::writeIp(text);
}

void FileManagerHMI::on_autoSend_toggled(bool checked)
{
    autoSendOn = checked;
    packageTool->autoSend = checked;
    ui->sendLabel->setVisible(!checked);
    ui->ftpSendBtn->setVisible(!checked);
    updatepagesettings::writeAutoSend(checked);
}

void FileManagerHMI::on_zipIni_clicked()
{
    if (QMessageBox::warning(this, QStringLiteral("Waring"), QStringLiteral("Do you wan't rebuild ini?"),
                             QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Cancel)
        return;
    ui->zipIni->setEnabled(false);
    ui->treeView->show();
    // The empty settings path selects the map set by setPath in the constructor. rebuildLearnedMap
    // reports its own failures, so its result is not needed here.
    packageTool->rebuildLearnedMap(sourceFolder(), QString());
    ui->zipIni->setEnabled(true);
}

// Sending and following.

void FileManagerHMI::on_ftpSendBtn_clicked()
{
    sendPackage(packageFile());
}

void FileManagerHMI::on_sendToCNC_clicked()
{
    sendPackage(packageFile());
}

void FileManagerHMI::on_sendExistPackage_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Open File"), sourceFolder(), tr("(*.kxBin)"));
    if (!file.isEmpty())
        sendPackage(file);
}

void FileManagerHMI::sendPackage(QString path)
{
    ui->treeView->hide();
    // Ends the following of an earlier package first. This also hides the log and the bar, which
    // is why they are shown again further down.
    setSending(false);
    const QString name = QFileInfo(path).fileName();
    const QString remote = QString::fromLatin1(kRemoteFolder) + name;
    sftpOpreator->setParameters(ui->IPAddress->text(), QStringLiteral("root"), cnc::loginPassword());

    ui->updateState->show();
    ui->updateProcess->show();
    ui->updateProcess->setValue(0);
    ui->updateState->clear();
    ui->updateState->appendPlainText(path);
    ui->updateState->appendPlainText(remote);

    // The description is read from the package file itself, so an existing package shows its own
    // publisher and notes. A key that is absent gives an empty string.
    const QJsonObject info = PackageTool::readPackageInfo(path);
    const QString text = tr("确定发送更新包") + name + tr("到控制器?") + QLatin1Char('\n') + QString(25, QLatin1Char('=')) +
                         QLatin1Char('\n') + tr("发布人: ") + info.value("publisher").toString() + QLatin1Char('\n') +
                         tr("公司: ") + info.value("Co").toString() + QLatin1Char('\n') + tr("日期: ") +
                         info.value("datetime").toString() + QLatin1Char('\n') + tr("备注: ") +
                         info.value("notes").toString();
    if (QMessageBox::warning(nullptr, tr("警告"), text, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    sftpOpreator->upload(path, remote);
}

void FileManagerHMI::setSftpInf(QString text)
{
    ui->updateState->appendPlainText(text);
}

void FileManagerHMI::setSftpProgress(int percent)
{
    // The whole file has been uploaded, so the page changes from upload progress to the
    // controller's installation progress.
    if (percent == 100)
        setSending(true);
    ui->updateProcess->setValue(percent);
}

// Off stops both timers, hides the log and drops the connection. On starts afresh: it clears the
// log, begins connecting and queues the first request. It can be called off repeatedly, as
// sendPackage does before each upload.
void FileManagerHMI::setSending(bool on)
{
    if (!on) {
        requestTimer.stop();
        progressConnectTimer.stop();
        ui->updateState->hide();
        ui->updateProcess->hide();
        progressSocket->abort();
        return;
    }
    ui->updateState->show();
    ui->updateProcess->show();
    ui->updateProcess->setValue(0);
    ui->updateState->clear();
    logHeader = tr("***************[ 发送到控制器: ") + QDateTime::currentDateTime().toString("yy/MM/d hh:mm:s") +
                QStringLiteral(" ]***************");
    // The connection is made in the background; ticks send nothing until it
    // is up, so an unreachable controller never freezes the window.
    progressSocket->abort();
    progressSocket->connectToHost(ui->IPAddress->text(), kProgressPort, QIODevice::ReadWrite);
    progressConnectTimer.start(kProgressConnectMs);
    // The first request waits here until a tick finds the socket connected.
    pendingRequest = QByteArray(1, 'x');
    requestTimer.start(kRequestMs);
}

void FileManagerHMI::progressServiceFailed(const QString& reason)
{
    // Only while following: abort() on a new send or a stop is no failure.
    if (!requestTimer.isActive())
        return;
    // Both the socket's error and the connect timeout lead here. Stopping requestTimer before
    // abort makes the guard above turn away anything that arrives afterwards, so one failure is
    // logged once.
    requestTimer.stop();
    progressConnectTimer.stop();
    progressSocket->abort();
    ui->updateState->appendPlainText(tr("连接进度服务失败,原因:%1").arg(reason));
}

void FileManagerHMI::onRequireTmrout()
{
    if (pendingRequest.isEmpty() || progressSocket->state() != QAbstractSocket::ConnectedState)
        return;
    progressSocket->write(pendingRequest);
    progressSocket->flush();
    // An empty request means a reply is awaited. Later ticks send nothing until onRecCNCUpdateInf
    // sets the next one, so no two requests are under way together.
    pendingRequest.clear();
}

void FileManagerHMI::onRecCNCUpdateInf()
{
    const QByteArray reply = progressSocket->readAll();
    const ControllerReplies::Progress progress = ControllerReplies::parseProgress(reply);
    // "x" is asked again unless the reply was a percentage, which is followed by "y". A reply of
    // neither kind leaves the display alone but still queues a request, without which the exchange
    // would stop.
    QByteArray next("x");
    if (progress.kind == ControllerReplies::Progress::Percent) {
        ui->updateProcess->setValue(progress.percent);
        next = "y";
    } else if (progress.kind == ControllerReplies::Progress::Message) {
        // A message replaces the log instead of adding to it: the header comes back and the new
        // text follows.
        ui->updateState->setPlainText(logHeader);
        ui->updateState->appendPlainText(progress.text);
        ui->updateState->moveCursor(QTextCursor::End);
    }
    pendingRequest = next;
}
