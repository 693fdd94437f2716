/*
 * Builds the explorer window around one SFTP client that both file panes share, and turns the
 * client's signals into window state. A connect request gives the remote pane its start folder and
 * limit at once; the online signal then clears the old transfer rows, and the offline signal drops
 * the measurements but keeps the rows. The connect and disconnect actions double as the connection
 * state. A file opened in the remote pane goes to the editor together with its remote path, and a
 * save sends it back through the local pane as an upload.
 */
#include "sftpexpolorwindow.h"
#include "ui_sftpexpolorwindow.h"

#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "nfilewidget.h"
#include "nfilewidgettitle.h"
#include "textshaper.h"

namespace {

const QString kControllerStart = QStringLiteral("/home/root/orva/");
const QString kCloudFolder = QStringLiteral("/home/orva/资料发布/");

}  // namespace

// Resources of a static library are registered by hand, outside any namespace.
static void initFernwalkResources()
{
    Q_INIT_RESOURCE(fernwalk);
    Q_INIT_RESOURCE(fernwalk_qss);
}

SftpExpolorWindow::SftpExpolorWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::SftpExpolorWindow)
{
    // Has to come before loadStyle, which reads its sheet from the resource path :/qss/.
    initFernwalkResources();
    ui->setupUi(this);
    loadStyle(QStringLiteral("silvery.css"));

    // Created without a parent, so the destructor has to delete it; both panes are handed this
    // same pointer.
    sftp = new NSftp;

    auto* remoteLayout = new QVBoxLayout(ui->remotoDevTab->widget(0));
    remoteWidget = new NFileWidget(sftp, false, this);
    remoteLayout->addWidget(remoteWidget->title);
    remoteLayout->addWidget(remoteWidget);

    auto* localLayout = new QVBoxLayout(ui->localDevTab->widget(0));
    localWidget = new NFileWidget(sftp, true, this);
    localLayout->addWidget(localWidget->title);
    localLayout->addWidget(localWidget);

    editor = new Textshaper;
    ui->localDevTab->addTab(editor, tr("文本编辑器"));

    connect(editor, &Textshaper::onSaveCncFile, this, &SftpExpolorWindow::onSave2Tele);
    connect(remoteWidget, &NFileWidget::openFileRequest, this, &SftpExpolorWindow::onOpenFileRequest);
    connect(sftp, &NSftp::creatJobs, this, &SftpExpolorWindow::onCreatJobs);
    connect(sftp, &NSftp::singleJobFinished, this, &SftpExpolorWindow::onSingleJobFinished);
    connect(sftp, &NSftp::onLine, this, &SftpExpolorWindow::onSftpOnLine);
    connect(sftp, &NSftp::offLine, this, &SftpExpolorWindow::onSftpOffLine);
    connect(sftp, &NSftp::sftpInfAvaliable, this, &SftpExpolorWindow::onSftpInfAvaliable);
    // The timer is started by onCreatJobs and stops when the last batch is done or the
    // measurements are cleared.
    connect(&progressTimer, &QTimer::timeout, this, &SftpExpolorWindow::onCheckProgressTmrout);

    ui->treeWidget->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->actionConnect->setEnabled(true);
    ui->actionDisconnect->setEnabled(false);
    ui->menuBar->hide();
    resize(100, 100);
}

SftpExpolorWindow::~SftpExpolorWindow()
{
    // The client goes first, so its worker has stopped before the panes and
    // the program go away.
    progressTimer.stop();
    delete sftp;
    sftp = nullptr;
    qDeleteAll(startTimes);
    delete ui;
}

// Reads the enabled state of the disconnect action, so the answer turns true in connect2Host
// already, without waiting for onSftpOnLine.
bool SftpExpolorWindow::isOnline()
{
    return ui->actionDisconnect->isEnabled();
}

void SftpExpolorWindow::connect2Host(ConnectionParDlg::Parameters parameters)
{
    // A cancelled dialog leaves the log, the tab text and the actions as they were.
    if (parameters.cancelled)
        return;
    ui->plainTextEdit->clear();
    sftp->connect2Host(parameters);
    // Mode 0 starts in the controller's folder, has the root as its limit and may change files.
    // Other modes get the cloud folder as both start and limit, and there only mode 2 may modify:
    // mode 1 gets enModify(false).
    if (parameters.mode == 0) {
        ui->remotoDevTab->setTabText(0, tr("控制器:") + parameters.host);
        remoteWidget->onlinePath = kControllerStart;
        remoteWidget->setLimitPath(QStringLiteral("/"));
        remoteWidget->enModify(true);
    } else {
        ui->remotoDevTab->setTabText(0, tr("云服务器:"));
        remoteWidget->onlinePath = kCloudFolder;
        remoteWidget->setLimitPath(kCloudFolder);
        remoteWidget->enModify(parameters.mode == 2);
    }
    // Switched here as well as in onSftpOnLine, so the connect action is off while the attempt is
    // still pending.
    ui->actionConnect->setEnabled(false);
    ui->actionDisconnect->setEnabled(true);
    ui->infTabWidget->setCurrentIndex(1);
}

void SftpExpolorWindow::on_actionConnect_triggered()
{
    // The dialog gets a pointer to this struct, so the struct must outlive it. The result of exec
    // is not needed, because connect2Host looks at the cancelled flag.
    ConnectionParDlg::Parameters parameters;
    auto* dialog = new ConnectionParDlg(&parameters, this);
    dialog->exec();
    connect2Host(parameters);
    delete dialog;  // writes the dialog's settings
}

void SftpExpolorWindow::on_actionDisconnect_triggered()
{
    // A row stays in this map until its job finishes or the next session clears it, so whatever is
    // left counts as unfinished.
    if (!jobId2Item.isEmpty()) {
        const auto answer = QMessageBox::warning(this, tr("警告"), tr("有尚未完成的任务，确定要断开连接吗？"),
                                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
    }
    // Below Connected the actions are put back right here; otherwise that is left to
    // onSftpOffLine, when the client reports the end.
    if (sftp->getConnectFlag() < NSftp::Connected) {
        ui->actionConnect->setEnabled(true);
        ui->actionDisconnect->setEnabled(false);
        return;
    }
    sftp->disconnectFromHost();
}

void SftpExpolorWindow::onSftpOnLine()
{
    // The channel is taken from the client when it comes online, so this connection cannot be made
    // in the constructor. UniqueConnection keeps a channel that is reported twice from delivering
    // each stat result twice.
    connect(sftp->m_channel.data(), &QSsh::SftpChannel::fileInfoAvailable, this,
            &SftpExpolorWindow::onHandleFileInfo, Qt::UniqueConnection);
    // Deleting a row also takes it out of the tree. The maps are cleared right after, as they
    // still hold the dead pointers.
    qDeleteAll(jobId2Item);  // a row's bar goes with it
    jobId2Item.clear();
    item2Bar.clear();
    clearMeasurements();
    ui->actionConnect->setEnabled(false);
    ui->actionDisconnect->setEnabled(true);
    ui->infTabWidget->setCurrentIndex(0);
}

// The rows stay visible until the next session. With jobId2Inf emptied, a late updateProgress
// finds no job and returns.
void SftpExpolorWindow::onSftpOffLine()
{
    clearMeasurements();
    ui->actionConnect->setEnabled(true);
    ui->actionDisconnect->setEnabled(false);
}

void SftpExpolorWindow::clearMeasurements()
{
    // The jobs of a batch share one timer, so the timers are freed through this set, which holds
    // each once. Going through jobId2StartTime would delete the same timer several times.
    qDeleteAll(startTimes);
    startTimes.clear();
    jobId2StartTime.clear();
    jobId2Inf.clear();
    statingTargets.clear();
    statejobId2UploadJobId.clear();
    progressTimer.stop();
}

void SftpExpolorWindow::onOpenFileRequest(QString localPath, QString remotePath)
{
    ui->plainTextEdit->appendPlainText(QStringLiteral("open:") + remotePath + QStringLiteral(" -> ") + localPath);
    editor->openFile(localPath);
    // Kept with the text of the local copy, since onSave2Tele needs the remote path to know where
    // to upload.
    editor->teleFilePath = remotePath;
    ui->localDevTab->setCurrentWidget(editor);
    editor->setFocus(Qt::OtherFocusReason);
}

void SftpExpolorWindow::onSave2Tele(QString localPath, QString remotePath)
{
    // Without a remote path there is no place on the server to send the file to.
    if (remotePath.isEmpty())
        return;
    QUrl source;
    source.setScheme(QStringLiteral("file"));
    // DecodedMode takes the path as plain text, so a percent sign in a file name is not read as an
    // escape.
    source.setPath(localPath, QUrl::DecodedMode);
    QUrl target;
    target.setScheme(QStringLiteral("ftp"));
    // The target is the folder, not the file: "/home/root/orva/a.nc" gives "/home/root/orva".
    target.setPath(remotePath.left(remotePath.lastIndexOf(QLatin1Char('/'))), QUrl::DecodedMode);
    localWidget->copyFiles({source}, target);
}

void SftpExpolorWindow::onSftpInfAvaliable(QString text)
{
    ui->plainTextEdit->appendPlainText(text);
}

// A sheet that cannot be opened leaves the current style in place.
void SftpExpolorWindow::loadStyle(QString fileName)
{
    QFile file(QStringLiteral(":/qss/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.readAll();
    // The sheet ends at the first zero byte; nothing behind it reaches the style parser.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QString sheet = QString::fromUtf8(bytes);
    // The window background is the palette's, named by the sheet's first rule.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("QPalette\\{background:(#[0-9A-Fa-f]{6});\\}")).match(sheet);
    // The pattern allows no blanks: QPalette{background:#E0E0E0;} sets that colour, while a sheet
    // without such a rule keeps the palette of the style before it.
    if (m.hasMatch()) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(m.captured(1)));
        setPalette(palette);
    }
    setStyleSheet(sheet);
}

// These slots are joined to their actions by name when setupUi runs, so an action renamed in the
// form needs its slot renamed too.
void SftpExpolorWindow::on_actionBlack_triggered() { loadStyle(QStringLiteral("black.css")); }
void SftpExpolorWindow::on_actionBlue_triggered() { loadStyle(QStringLiteral("blue.css")); }
void SftpExpolorWindow::on_actionBrown_triggered() { loadStyle(QStringLiteral("brown.css")); }
void SftpExpolorWindow::on_actionDarkgray_triggered() { loadStyle(QStringLiteral("darkgray.css")); }
void SftpExpolorWindow::on_actionDev_triggered() { loadStyle(QStringLiteral("dev.css")); }
void SftpExpolorWindow::on_actionGray_triggered() { loadStyle(QStringLiteral("gray.css")); }
void SftpExpolorWindow::on_actionLightgray_triggered() { loadStyle(QStringLiteral("lightgray.css")); }
void SftpExpolorWindow::on_actionSilvery_triggered() { loadStyle(QStringLiteral("silvery.css")); }
