// The backup job and the update upload: FTP transfers of the list, the
// backup and the package, the controller variables that start and
// acknowledge a backup, and the watch on the progress service.

#include "vaultkeep.h"

#include "linkpumpcalls.h"
#include "progresstext.h"
#include "ui_vaultkeep.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTcpSocket>

namespace {

const char* const remoteListPath = "/orva/usr/sys0000/config/backUp.config";
const char* const remoteBackupFolder = "/backup/";
const char* const remotePackageFolder = "/updata/";
constexpr int32_t channelCountVar = 144202;
constexpr int32_t backupCommandVar = 120130;
constexpr int32_t backupStart = 1003;
constexpr int32_t backupFetched = 1004;
constexpr quint16 progressPort = 60009;
// Also the window in which the pieces of one reply are gathered, since a tick takes whatever
// arrived since the last one as a single reply.
constexpr int requestIntervalMs = 500;
// The progress service is on the controller's own network: a connection that
// takes longer is not coming.
constexpr int progressConnectTimeoutMs = 5000;
// A controller that stops answering ends the watch instead of leaving it
// ticking for good.
constexpr int progressReplyTimeoutMs = 10000;
// A transfer that shows no status and no progress for this long is stopped.
constexpr int transferStallTimeoutMs = 15000;
constexpr int transferTickMs = 500;
// Selects the FTP login in runTransfer. It is unrelated to the kind of setUpdateProcessVisiable,
// where 1 means an installation.
constexpr int uploadKindFtpUser = 1;

}  // namespace

// Keeps the tool bar's actions off while a job waits in a nested event
// loop, so that no second job can drop the first one's transfer.
class Vaultkeep::BusyScope
{
public:
    // The scope that finds busy unset owns the flag. One built while busy is set changes nothing,
    // neither here nor in its destructor, so an inner scope that ends early cannot turn the
    // actions back on under the outer job.
    explicit BusyScope(Vaultkeep* window) : m_window(window), m_owner(!window->busy)
    {
        if (!m_owner)
            return;
        m_window->busy = true;
        for (QAction* action : qAsConst(m_window->actions))
            action->setEnabled(false);
    }
    ~BusyScope()
    {
        if (!m_owner)
            return;
        m_window->busy = false;
        for (QAction* action : qAsConst(m_window->actions))
            action->setEnabled(true);
    }
    // A slot that gets false here must back out: another job is still waiting in its nested loop.
    bool owner() const { return m_owner; }

private:
    Vaultkeep* m_window;
    bool m_owner;
};

void Vaultkeep::downAndReadIni()
{
    const BusyScope scope(this);
    if (scope.owner())
        refresh();
}

// The result speaks for the list alone. A failed connection or channel count is shown to the user,
// but leaves the old channelCount in place and does not fail the refresh.
bool Vaultkeep::refresh()
{
    ui->plainTextEdit->clear();
    // Cleared before the download, so that a failure leaves startBackup refusing to run until a
    // later refresh succeeds.
    listFresh = false;
    const bool fetched = downloadFile(QString::fromLatin1(remoteListPath), listFilePath, 0);

    if (linkpumpcalls::connectTarget(ui->deviceip->text().toLatin1())) {
        int32_t value = 0;
        if (linkpumpcalls::readVar(channelCountVar, &value) == 0)
            channelCount = value;
        else
            updateState(tr("读取通道数失败"));
    } else {
        updateState(tr("连接控制器失败"));
    }

    if (!fetched) {
        // The local copy is an earlier controller's list: showing it would
        // let a backup start from stale check states.
        ui->treeWidget->clear();
        updateState(tr("备份列表下载失败，列表未更新"));
        return false;
    }
    readIni(listFilePath);
    listFresh = true;
    return true;
}

void Vaultkeep::startVaultkeep()
{
    const BusyScope scope(this);
    if (scope.owner())
        startBackup();
}

// One scope spans the refresh and the backup, so no other job can slip in between them and replace
// the list that is about to be checked and sent.
void Vaultkeep::startAllVaultkeep()
{
    const BusyScope scope(this);
    if (!scope.owner() || !refresh())
        return;
    selectAllTopTree(true);
    startBackup();
}

// The order matters: the check states are saved to the local file, the file replaces the
// controller's list, and only then is the start command written. Each failure returns before that
// command, so the controller is not told to start from a list that lacks the user's choice.
void Vaultkeep::startBackup()
{
    ui->progressBar->setValue(0);
    if (!listFresh) {
        updateState(tr("备份列表尚未刷新，备份未启动"));
        return;
    }
    if (!saveIni(listFilePath)) {
        updateState(tr("备份列表保存失败，备份未启动"));
        return;
    }
    if (!uploadFile(listFilePath, QString::fromLatin1(remoteListPath), 0)) {
        updateState(tr("备份列表上传失败，备份未启动"));
        return;
    }
    // As with readVar in refresh, 0 means success. The watch starts only after the command was
    // accepted.
    if (linkpumpcalls::writeVar(backupCommandVar, backupStart) != 0) {
        updateState(tr("备份失败，启动mendWell备份失败！"));
        QMessageBox::information(nullptr, tr("提示"), tr("备份失败，启动mendWell备份失败！"), QMessageBox::Ok);
        return;
    }
    setUpdateProcessVisiable(true, 0);
}

void Vaultkeep::cncUpdataFunction()
{
    const QString file =
        QFileDialog::getOpenFileName(this, tr("文件对话框！"), ui->kxbinPath->text(), tr("更新文件(*kxBin)"));
    if (!file.isEmpty())
        updataCncPackage(file);
}

void Vaultkeep::updataCncPackage(QString file)
{
    const BusyScope scope(this);
    if (!scope.owner())
        return;
    // The local folder is dropped: a package picked as /tmp/a.kxBin goes to /updata/a.kxBin.
    const QString remote = QString::fromLatin1(remotePackageFolder) + QFileInfo(file).fileName();
    if (!uploadFile(file, remote, uploadKindFtpUser)) {
        updateState(tr("更新文件上传失败，未开始安装"));
        return;
    }
    setUpdateProcessVisiable(true, 1);
}

bool Vaultkeep::uploadFile(QString local, QString remote, int kind)
{
    return runTransfer(NTeleFileOpreator::makeUploadCMD(local, remote), kind, false);
}

bool Vaultkeep::downloadFile(QString remote, QString local, int kind)
{
    const bool done = runTransfer(NTeleFileOpreator::makeDownloadCMD(remote, local), kind, true);
    ui->progressBar->setValue(done ? 100 : transferPercent);
    return done;
}

// Connect, login and transfer go out as one command list, and a nested event loop makes the call
// wait for it. The loop ends when the list ends or when the stall check gives up; true needs
// cmdListFinished to have arrived as well. The caller should hold a BusyScope, because slots keep
// running during the wait.
bool Vaultkeep::runTransfer(const NTeleFileOpreator::NFtpCMD& transfer, int kind, bool showProgress)
{
    transferPercent = 0;
    const QList<NTeleFileOpreator::NFtpCMD> list{
        NTeleFileOpreator::makeConnectCMD(ui->deviceip->text()),
        kind == uploadKindFtpUser ? NTeleFileOpreator::makeLoginCMDFtp() : NTeleFileOpreator::makeLoginCMD(),
        transfer};

    bool finished = false;
    QEventLoop loop;
    QTimer tick;
    // The stall clock starts before the first command, so a connection that gives no sign of life
    // is caught too. Each status or progress signal restarts it.
    transferActivity.start();
    const auto alive = [this] { transferActivity.restart(); };
    const QMetaObject::Connection connections[] = {
        connect(&fileOperator, &NTeleFileOpreator::cmdListFinished, &loop, [&finished] { finished = true; }),
        connect(&fileOperator, &NTeleFileOpreator::listEnded, &loop, &QEventLoop::quit),
        connect(&fileOperator, &NTeleFileOpreator::stateInf, &loop, alive),
        connect(&fileOperator, &NTeleFileOpreator::opreatProgrss, &loop, alive),
        connect(&tick, &QTimer::timeout, &loop,
                [&] {
                    if (showProgress)
                        ui->progressBar->setValue(transferPercent);
                    // Checked once per tick, so a silence of 15000 ms is noticed up to about half
                    // a second late. A slow transfer that keeps reporting progress is not stopped.
                    if (transferActivity.elapsed() > transferStallTimeoutMs)
                        loop.quit();
                }),
    };
    tick.start(transferTickMs);
    fileOperator.doCmd(list);
    // If the list already ended inside doCmd, its quit came before exec and had no effect.
    // Entering the loop then would wait for a signal that has already passed.
    if (fileOperator.isRunning())
        loop.exec();
    tick.stop();
    // Done before the stalled list is dropped below, so that signals from dropping it can no
    // longer change the outcome.
    for (const QMetaObject::Connection& connection : connections)
        disconnect(connection);

    // Still running here means that the tick left the loop, not the end of the list.
    if (fileOperator.isRunning()) {
        // Drops the stalled list and its FTP connection.
        fileOperator.doCmd({});
        updateState(tr("传输无响应，已中止"));
        return false;
    }
    return finished;
}

void Vaultkeep::setUpdateProcessVisiable(bool on, int kind)
{
    if (!on) {
        // The timer stops before the socket closes: onProgressDisconnected takes an active timer
        // as a sign that the connection was lost, and would report an end that was intended.
        requestTimer.stop();
        progressSocket->disconnectFromHost();
        servicePercent = 0;
        return;
    }
    // A connection that is already up or being made is kept for the new watch.
    if (progressSocket->state() == QAbstractSocket::UnconnectedState)
        progressSocket->connectToHost(ui->deviceip->text(), progressPort, QIODevice::ReadWrite);
    replyBuffer.clear();
    awaitingReply = false;
    // The first question is for the percentage, and the next tick on a live connection sends it. A
    // kind other than 0 or 1 leaves nothing to send.
    pendingRequest.clear();
    if (kind == 0)
        pendingRequest = QByteArray(1, progresstext::backupPercent);
    else if (kind == 1)
        pendingRequest = QByteArray(1, progresstext::installPercent);
    watchClock.start();
    requestTimer.start(requestIntervalMs);
}

bool Vaultkeep::isWatching() const
{
    return requestTimer.isActive();
}

// An empty reason ends the watch without a message, as the regular ends do.
void Vaultkeep::endWatch(const QString& reason)
{
    setUpdateProcessVisiable(false, 0);
    if (!reason.isEmpty())
        updateState(reason);
}

void Vaultkeep::onProgressDisconnected()
{
    if (requestTimer.isActive())
        endWatch(tr("进度服务连接已断开，已停止跟踪"));
}

void Vaultkeep::onRecBackupInf()
{
    replyBuffer += progressSocket->readAll();
}

// One tick of the conversation with the service: take the reply, then send the request that the
// reply led to. One request is open at a time, because sending clears pendingRequest and a
// recognised reply fills it again. With a prompt service, the percentage asked for at one tick is
// handled at the next, 500 ms later, and the message request goes out in that same tick.
void Vaultkeep::onRequireTmrout()
{
    // A transfer waits in a nested loop: the replies wait for it.
    if (busy)
        return;
    if (progressSocket->state() != QAbstractSocket::ConnectedState) {
        if (watchClock.elapsed() > progressConnectTimeoutMs)
            endWatch(tr("连接进度服务失败：%1").arg(progressSocket->errorString()));
        return;
    }
    if (!replyBuffer.isEmpty()) {
        const QByteArray reply = replyBuffer;
        replyBuffer.clear();
        handleReply(reply);
        // handleReply may have ended the watch, and with it the connection; the request it left
        // behind must not be sent.
        if (!requestTimer.isActive())
            return;
    } else if (awaitingReply && requestClock.elapsed() > progressReplyTimeoutMs) {
        endWatch(tr("进度服务无应答，已停止跟踪"));
        return;
    }
    if (pendingRequest.isEmpty())
        return;
    progressSocket->write(pendingRequest);
    progressSocket->flush();
    pendingRequest.clear();
    awaitingReply = true;
    requestClock.start();
}

// The first byte names the request being answered and the rest is its payload. Percentage and
// message take turns, each reply choosing the other as the next request. The reply must not be
// empty, which the caller checks. An unknown code leaves awaitingReply set and requestClock
// running, so stray bytes do not put off the time-out.
void Vaultkeep::handleReply(const QByteArray& reply)
{
    const char code = reply.at(0);
    const QByteArray payload = reply.mid(1);
    switch (code) {
    case progresstext::backupPercent:
    case progresstext::installPercent:
        // Kept for the message reply that follows, whose completion test needs both the text and
        // the last percentage.
        servicePercent = progresstext::percent(payload);
        ui->progressBar->setValue(servicePercent);
        pendingRequest = QByteArray(1, code == progresstext::backupPercent ? progresstext::backupMessage
                                                                           : progresstext::installMessage);
        break;
    case progresstext::backupMessage: {
        const QString text = progresstext::message(payload);
        ui->plainTextEdit->clear();
        ui->plainTextEdit->appendPlainText(text);
        pendingRequest = QByteArray(1, progresstext::backupPercent);
        if (progresstext::backupDone(text, servicePercent))
            fetchBackup(text);
        break;
    }
    case progresstext::installMessage: {
        const QString text = progresstext::message(payload);
        if (progresstext::installDone(text, servicePercent))
            endWatch(QString());
        emit updataInf(servicePercent, text);
        ui->plainTextEdit->clear();
        ui->plainTextEdit->appendPlainText(text);
        // Not sent once the watch has ended: the caller sees the stopped timer, and the next watch
        // sets its own first request.
        pendingRequest = QByteArray(1, progresstext::installPercent);
        break;
    }
    default:
        // Not a reply to the request: the request stays unanswered.
        return;
    }
    awaitingReply = false;
}

void Vaultkeep::fetchBackup(const QString& message)
{
    const BusyScope scope(this);
    // The watch ends before the download, which runs a nested event loop and uses the same
    // progress bar.
    endWatch(QString());
    linkpumpcalls::writeVar(backupCommandVar, backupFetched);
    const QString name = progresstext::backupName(message);
    // The name is taken from the service's message and becomes part of a local and a remote path,
    // so it is checked before either is built. With folder /data and name b1, /backup/b1 is saved
    // as /data/b1.
    if (!progresstext::isPlainFileName(name)) {
        updateState(tr("备份名称无效，未下载：%1").arg(name));
        return;
    }
    const QString folder = ui->kxbinPath->text();
    if (folder.isEmpty()) {
        updateState(tr("未设置本地路径，备份未下载"));
        return;
    }
    const QString local = folder + QLatin1Char('/') + name;
    if (downloadFile(QString::fromLatin1(remoteBackupFolder) + name, local, 0))
        updateState(tr("备份已保存到：%1").arg(QDir::toNativeSeparators(local)));
    else
        updateState(tr("备份下载失败"));
}
