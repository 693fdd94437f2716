/*
 * Hands connect, disconnect and close requests to a worker and turns its answers into state and
 * signals. The worker is made at the first connect or channel request and kept for later ones; it
 * answers through onConnected, onFailed and onDisconnected, which set the state before they emit.
 */
#include "sshconnection.h"

#include "sftpchannel.h"
#include "sshworker_p.h"

namespace QSsh {

namespace {

void registerTypes()
{
    // Queued signals need these types registered; the static makes it happen once however many
    // connections are made.
    static const bool once = [] {
        qRegisterMetaType<QSsh::SshError>("QSsh::SshError");
        qRegisterMetaType<QSsh::SftpJobId>("QSsh::SftpJobId");
        qRegisterMetaType<QSsh::SftpFileInfo>("QSsh::SftpFileInfo");
        qRegisterMetaType<QList<QSsh::SftpFileInfo>>("QList<QSsh::SftpFileInfo>");
        return true;
    }();
    Q_UNUSED(once);
}

quint32 nextChannelId()
{
    static quint32 next = 0;
    return ++next;
}

}  // namespace

SshConnection::SshConnection(const SshConnectionParameters& parameters, QObject* parent)
    : QObject(parent), m_parameters(parameters)
{
    registerTypes();
}

SshConnection::~SshConnection()
{
    // Stopped and not merely released, since channels may still share the worker.
    if (m_worker)
        m_worker->stop();
}

void SshConnection::connectToHost()
{
    if (m_state != Unconnected)
        return;
    if (!m_worker)
        m_worker = std::make_shared<Internal::SshWorker>(this, m_parameters);
    m_state = Connecting;
    m_error = SshNoError;
    m_errorString.clear();
    m_worker->connectToHost();
}

void SshConnection::disconnectFromHost()
{
    if (m_worker && m_state != Unconnected)
        m_worker->disconnectFromHost();
}

void SshConnection::closeAllChannels()
{
    if (m_worker)
        m_worker->closeAllChannels();
}

QSharedPointer<SftpChannel> SshConnection::createSftpChannel()
{
    if (!m_worker)
        m_worker = std::make_shared<Internal::SshWorker>(this, m_parameters);
    return QSharedPointer<SftpChannel>(new SftpChannel(m_worker, nextChannelId()));
}

void SshConnection::onConnected()
{
    m_state = Connected;
    emit connected();
}

void SshConnection::onFailed(SshError error, const QString& text)
{
    m_state = Unconnected;
    // Stored before the signal, so that a slot can read the error or connect again. The parameter
    // hides the signal's name, hence this->.
    m_error = error;
    m_errorString = text;
    emit this->error(error);
}

void SshConnection::onDisconnected()
{
    m_state = Unconnected;
    emit disconnected();
}

}  // namespace QSsh
