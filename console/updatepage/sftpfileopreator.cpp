/*
 * Runs one file transfer at a time over a fresh SSH connection, driven by signals: the connected
 * host leads to an SFTP channel, the ready channel starts the job that the stored mode asks for,
 * and the job's finished signal ends it. Mode, paths and job ids are the state the handlers share
 * to tell what a signal belongs to. Upload progress comes from polling the remote size, download
 * progress from the channel's received count. setParameters() has to run before a transfer or
 * sync(), as both take the host from it. sync() uses a separate plain TCP socket with its own time
 * limit.
 */
#include "sftpfileopreator.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>

#include "controllerreplies.h"
#include "programdir.h"

SFtpFileOpreator::SFtpFileOpreator(QObject* parent) : QObject(parent)
{
    // Queued signals can carry these types only once they are registered with the meta-object
    // system.
    qRegisterMetaType<QSsh::SftpJobId>("QSsh::SftpJobId");
    qRegisterMetaType<QList<QSsh::SftpFileInfo>>("QList<QSsh::SftpFileInfo>");
    qRegisterMetaType<QSsh::SshError>("QSsh::SshError");
    syncConnectTimer.setSingleShot(true);
    connect(&syncConnectTimer, &QTimer::timeout, this, [this] {
        // The socket is null once an answer has been taken, and a connected one is past the wait
        // this timer limits.
        if (!commandSocket || commandSocket->state() == QAbstractSocket::ConnectedState)
            return;
        // abort() raises no error signal, so ReadError() stays silent and the failure is reported
        // here.
        commandSocket->abort();
        report(tr("连接命令服务器失败,原因:%1").arg(QStringLiteral("Socket operation timed out")));
    });
}

SFtpFileOpreator::~SFtpFileOpreator()
{
    // The channel was created by the connection, so it is released before the connection goes.
    channel.reset();
    delete m_connection;
}

void SFtpFileOpreator::setParameters(const QString& host, const QString& userName, const QString& password)
{
    parameters.host = host;
    parameters.userName = userName;
    parameters.password = password;
    // The standard SSH port, for the transfer only; sync() takes the host from here but connects
    // to kCommandPort.
    parameters.port = 22;
    parameters.timeout = 10;
    parameters.authenticationType = QSsh::AuthenticationTypePassword;
    // Host keys are kept beside the console's other files.
    parameters.knownHostsFile = cnc::programDir() + QStringLiteral("/sshKnownHosts");
}

// Only notes the request and starts connecting; the file is opened later, in
// handleChannelInitialized(). A transfer still running is dropped by connect2Host().
void SFtpFileOpreator::upload(const QString& local, const QString& remote)
{
    localPath = local;
    remotePath = remote;
    mode = 1;
    connect2Host();
}

void SFtpFileOpreator::download(const QString& local, const QString& remote)
{
    localPath = local;
    remotePath = remote;
    mode = 2;
    connect2Host();
}

void SFtpFileOpreator::resetConnect()
{
    report(QStringLiteral("resetConnect"));
    if (m_connection) {
        report(QStringLiteral("m_connection != NULL"));
        m_connection->closeAllChannels();
        m_connection->disconnectFromHost();
    }
}

// Replaces any earlier connection, so every transfer starts on a new one. The paths and mode must
// be set before, because the handlers read them when the signals arrive.
void SFtpFileOpreator::connect2Host()
{
    resetConnect();
    stopTimer();
    // With both ids invalid, handleFileInfo() and handleJobFinished() have no old job left to
    // match.
    transferJob = statJob = QSsh::SftpInvalidJob;
    // The old connection's late signals must not reach the new transfer.
    if (m_connection) {
        m_connection->disconnect(this);
        if (channel)
            channel->disconnect(this);
        channel.reset();
        // Deleted later, because a receiver of opreatorInf may start a new transfer while a signal
        // of this connection is still being delivered.
        m_connection->deleteLater();
    }
    m_connection = new QSsh::SshConnection(parameters);
    connect(m_connection, &QSsh::SshConnection::connected, this, &SFtpFileOpreator::handleConnected);
    connect(m_connection, &QSsh::SshConnection::error, this, &SFtpFileOpreator::handleError);
    connect(m_connection, &QSsh::SshConnection::disconnected, this, &SFtpFileOpreator::handleDisconnected);
    report(QStringLiteral("m_connection->connectToHost()"));
    m_connection->connectToHost();
    report(QStringLiteral("out"));
}

void SFtpFileOpreator::handleConnected()
{
    report(QStringLiteral("Connected!"));
    channel = m_connection->createSftpChannel();
    // All handlers are attached before initialize(), so that no early result is missed.
    connect(channel.data(), &QSsh::SftpChannel::initialized, this, &SFtpFileOpreator::handleChannelInitialized);
    connect(channel.data(), &QSsh::SftpChannel::initializationFailed, this,
            &SFtpFileOpreator::handleChannelInitializationFailure);
    connect(channel.data(), &QSsh::SftpChannel::finished, this, &SFtpFileOpreator::handleJobFinished);
    connect(channel.data(), &QSsh::SftpChannel::notice, this,
            [this](QSsh::SftpJobId, const QString& text) { report(QStringLiteral("Warning: ") + text); });
    connect(channel.data(), &QSsh::SftpChannel::fileInfoAvailable, this, &SFtpFileOpreator::handleFileInfo);
    connect(channel.data(), &QSsh::SftpChannel::closed, this, &SFtpFileOpreator::handleChannelClosed);
    channel->initialize();
}

void SFtpFileOpreator::handleChannelInitialized()
{
    report(QStringLiteral("handleChannelInitialized()"));
    if (mode == 1) {
        // The job id is kept to tell this job's end from that of the stat jobs which share the
        // finished signal.
        transferJob = channel->uploadFile(localPath, remotePath, QSsh::SftpOverwriteExisting);
        timerId = startTimer(kProgressMs);
        fileSize = QFileInfo(localPath).size();
    } else if (mode == 2) {
        // A download cannot show a percentage before it knows the remote size, so it asks for that
        // first; handleFileInfo() then starts the transfer and the timer.
        statJob = channel->statFile(remotePath);
    }
}

// Whole percent, rounded down: 512 of 2048 bytes gives 51200 / 2048 = 25, and 2047 of 2048 gives
// 99.
int SFtpFileOpreator::percentOf(qint64 done) const
{
    // An empty file would otherwise divide by zero.
    if (fileSize == 0)
        return 100;
    // A file that grew after its size was taken shows no more than 100.
    return int(qMin<qint64>((done * 100) / fileSize, 100));
}

void SFtpFileOpreator::stopTimer()
{
    // Zero means that no timer runs, which makes repeated calls harmless.
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
}

void SFtpFileOpreator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return QObject::timerEvent(event);
    // The answer arrives in handleFileInfo(). Each tick replaces statJob, so a late answer to an
    // earlier tick is ignored there.
    if (mode == 1 && channel)
        statJob = channel->statFile(remotePath);
    else if (mode == 2 && channel) // the bytes received: the target holds the old file until the new one is whole
        emit opreatorProgress(percentOf(qint64(channel->downloadReceived(transferJob))));
}

// Serves two purposes: in an upload the size is the progress so far, in a download it is the total
// that has to be known before the transfer starts.
void SFtpFileOpreator::handleFileInfo(QSsh::SftpJobId job, const QList<QSsh::SftpFileInfo>& entries)
{
    if (entries.isEmpty() || job != statJob)
        return;
    if (mode == 1) {
        emit opreatorProgress(percentOf(qint64(entries.first().size)));
    } else if (mode == 2) {
        fileSize = qint64(entries.first().size);
        transferJob = channel->downloadFile(remotePath, localPath, QSsh::SftpOverwriteExisting);
        timerId = startTimer(kProgressMs);
    }
}

void SFtpFileOpreator::handleJobFinished(QSsh::SftpJobId job, const QString& error)
{
    // transferJob keeps its value after the end, so the mode check keeps a finished job from being
    // handled twice.
    const bool transfer = job == transferJob && mode != 0;
    // Errors of stat jobs are shown too, but they do not end the transfer.
    if (!error.isEmpty())
        report(error);
    if (!transfer)
        return;
    stopTimer();
    // Cleared before the signals below, so that a receiver starting the next transfer from them
    // does not have its new mode wiped out.
    mode = 0;
    // Only a finished transfer reaches 100: the page follows an installation
    // on 100, and a failed upload starts none.
    if (error.isEmpty()) {
        report(QStringLiteral("Opreator Sucess!"));
        emit opreatorProgress(100);
    }
}

void SFtpFileOpreator::handleError()
{
    report(QStringLiteral("Connect error:") + (m_connection ? m_connection->errorString() : QString()));
}

void SFtpFileOpreator::handleDisconnected()
{
    report(QStringLiteral("handleDisconnected()"));
}

void SFtpFileOpreator::handleChannelInitializationFailure(const QString& reason)
{
    report(QStringLiteral("Channel initialization failed: ") + reason);
}

void SFtpFileOpreator::handleChannelClosed()
{
    report(QStringLiteral("handleChannelClosed()"));
}

void SFtpFileOpreator::sync()
{
    // The socket is reused after a failed attempt; after an answer tcpRdData() has dropped it and
    // a new one is made.
    if (!commandSocket) {
        commandSocket = new QTcpSocket(this);
        connect(commandSocket, &QTcpSocket::readyRead, this, &SFtpFileOpreator::tcpRdData);
        connect(commandSocket, &QAbstractSocket::errorOccurred, this, &SFtpFileOpreator::ReadError);
        connect(commandSocket, &QTcpSocket::connected, this, [this] {
            syncConnectTimer.stop();
            // Four bytes, without the terminating null.
            commandSocket->write("sync", 4);
            commandSocket->flush();
        });
    }
    report(QStringLiteral("wait sync..."));
    // A socket that is still connecting or connected refuses a new connectToHost(), so a repeated
    // sync() first drops the earlier attempt.
    commandSocket->abort();
    commandSocket->connectToHost(parameters.host, kCommandPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // A silent controller gets a bounded wait, and the GUI keeps running.
    syncConnectTimer.start(kSyncConnectMs);
}

void SFtpFileOpreator::tcpRdData()
{
    if (!commandSocket)
        return;
    report(ControllerReplies::commandText(commandSocket->readAll()));
    QTcpSocket* socket = commandSocket;
    // Forgotten before it is closed, so ReadError() and the timer find no socket and do not report
    // the close after an answer as a failure.
    commandSocket = nullptr;
    socket->disconnect(this);
    socket->disconnectFromHost();
    // This runs inside the socket's own readyRead signal, so it must not be deleted directly.
    socket->deleteLater();
}

void SFtpFileOpreator::ReadError(QAbstractSocket::SocketError error)
{
    // An answer forgets the socket, so a close here came without one.
    if (!commandSocket)
        return;
    // Otherwise the time limit could report the same failure a second time.
    syncConnectTimer.stop();
    const QString reason = commandSocket->errorString();
    commandSocket->disconnectFromHost();
    report(tr("连接命令服务器失败,原因:%1").arg(reason));
}
