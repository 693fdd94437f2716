// The controller's command server ("sync" after changes) and progress
// service (the installation poll after an upload into the update folder).
// Both connect asynchronously: the GUI thread never waits for them.
#include "nsftp.h"

#include "controllerreplies.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

constexpr quint16 commandPort = 60006;
constexpr quint16 progressPort = 60009;
// A command server that takes the request and never answers would hold
// later requests back for good.
constexpr int commandReplyTimeoutMs = 3000;
// How long each service may take to accept a connection.
constexpr int connectWaitMs = 1000;

QString failureText(const QString& reason)
{
    return NSftp::tr("连接命令服务器失败,原因:%1").arg(reason);
}

}  // namespace

void NSftp::syncFile()
{
    emit sftpInfAvaliable(QStringLiteral("wait sync..."));
    qCDebug(nsftpLog) << "void NSftp::syncFile()" << m_parameters.host;
    if (!isControllerHost(m_parameters.host)) {
        emit sftpInfAvaliable(QStringLiteral("skip sync...") + m_parameters.host);
        return;
    }
    // One request per connection: a change while a request is out gets a
    // request of its own once that one has ended.
    if (m_cmdSocket && m_cmdSocket->state() != QAbstractSocket::UnconnectedState) {
        m_syncAgain = true;
        return;
    }
    startSync();
}

void NSftp::startSync()
{
    m_syncAgain = false;
    if (!m_cmdSocket) {
        m_cmdSocket = new QTcpSocket(this);
        connect(m_cmdSocket, &QTcpSocket::readyRead, this, &NSftp::tcpRdData);
        connect(m_cmdSocket, &QAbstractSocket::errorOccurred, this, &NSftp::tcpError);
        connect(m_cmdSocket, &QTcpSocket::connected, this, [this] {
            m_cmdSocket->write("sync", 4);
            m_cmdReplyTimer.start(commandReplyTimeoutMs);
        });
    }
    m_cmdSocket->connectToHost(m_parameters.host, commandPort);
    boundConnect(m_cmdSocket);
}

// A host that never answers the connect is given up after the wait; the
// abort reports it through the socket's error slot.
void NSftp::boundConnect(QTcpSocket* socket)
{
    const quint64 attempt = ++m_connectAttempt;
    socket->setProperty("connectAttempt", attempt);
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(connectWaitMs, this, [this, guard, attempt] {
        if (!guard || guard->property("connectAttempt").toULongLong() != attempt
            || guard->state() == QAbstractSocket::ConnectedState || guard->state() == QAbstractSocket::UnconnectedState)
            return;
        guard->abort();
        const QString reason = QStringLiteral("no connection within %1 ms").arg(connectWaitMs);
        emit sftpInfAvaliable(failureText(reason));
        if (guard == m_cmdSocket && m_syncAgain)
            startSync();
    });
}

void NSftp::tcpRdData()
{
    QTcpSocket* socket = m_cmdSocket;
    if (!socket)
        return;
    m_cmdReplyTimer.stop();
    emit sftpInfAvaliable(ControllerReplies::commandText(socket->readAll()));
    // Only the first piece counts; the rest goes with the socket.
    m_cmdSocket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->close();
    socket->deleteLater();
    if (m_syncAgain)
        startSync();
}

void NSftp::tcpError()
{
    if (!m_cmdSocket)
        return;
    m_cmdReplyTimer.stop();
    const QString reason = m_cmdSocket->errorString();
    m_cmdSocket->abort();
    emit sftpInfAvaliable(failureText(reason));
    if (m_syncAgain)
        startSync();
}

void NSftp::commandReplyTimeout()
{
    if (!m_cmdSocket)
        return;
    m_cmdSocket->abort();
    emit sftpInfAvaliable(failureText(QStringLiteral("no reply within %1 s").arg(commandReplyTimeoutMs / 1000)));
    if (m_syncAgain)
        startSync();
}

void NSftp::updatePack()
{
    emit sftpInfAvaliable(QStringLiteral("wait updatepack..."));
    m_packageUpload = false;
    qCDebug(nsftpLog) << "void NSftp::updatePack()" << m_parameters.host;
    if (!isControllerHost(m_parameters.host)) {
        emit sftpInfAvaliable(QStringLiteral("skip updatepack...") + m_parameters.host);
        return;
    }
    if (!m_progressSocket) {
        m_progressSocket = new QTcpSocket(this);
        connect(m_progressSocket, &QTcpSocket::readyRead, this, &NSftp::uplatePackRdData);
        connect(m_progressSocket, &QAbstractSocket::errorOccurred, this, &NSftp::uplatePackError);
        connect(m_progressSocket, &QTcpSocket::connected, this, [this] {
            m_pendingRequest = "x";
            m_pollTimer.start();
        });
    }
    m_progressSocket->abort();
    m_progressSocket->connectToHost(m_parameters.host, progressPort);
    boundConnect(m_progressSocket);
}

void NSftp::onuplatePackTmrout()
{
    if (m_progressSocket && m_progressSocket->state() == QAbstractSocket::ConnectedState
        && !m_pendingRequest.isEmpty()) {
        m_progressSocket->write(m_pendingRequest);
        m_progressSocket->flush();
    }
    m_pendingRequest.clear();
}

void NSftp::uplatePackRdData()
{
    if (!m_progressSocket)
        return;
    const ControllerReplies::Progress reply = ControllerReplies::parseProgress(m_progressSocket->readAll());
    QByteArray next = "x";
    if (reply.kind == ControllerReplies::Progress::Percent) {
        if (reply.percentValid && reply.percent == 100)
            m_installDone = true;
        next = "y";
    } else if (reply.kind == ControllerReplies::Progress::Message) {
        emit sftpInfAvaliable(reply.text);
        if (m_installDone) {
            m_pollTimer.stop();
            QTcpSocket* socket = m_progressSocket;
            m_progressSocket = nullptr;
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->close();
            socket->deleteLater();
            m_installDone = false;
        }
    }
    m_pendingRequest = next;
}

void NSftp::uplatePackError()
{
    if (!m_progressSocket)
        return;
    const QString reason = m_progressSocket->errorString();
    m_progressSocket->abort();
    emit sftpInfAvaliable(failureText(reason));
}
