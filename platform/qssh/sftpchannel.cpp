/*
 * Turns each public call into a JobRequest and passes it, with the channel's id and a job id, to
 * the SshWorker. The worker is held weakly, so each use locks it first and a channel may outlive
 * it. Results come back as signals, and the on... methods move the state before they emit. When
 * the worker is gone, the answer is queued instead, so the caller still hears an end.
 */
#include "sftpchannel.h"

#include <QMetaObject>

#include "sftpjobs_p.h"
#include "sshworker_p.h"

namespace QSsh {

using Internal::JobKind;
using Internal::JobRequest;

SftpChannel::SftpChannel(std::weak_ptr<Internal::SshWorker> worker, quint32 id)
    : m_worker(std::move(worker)), m_id(id)
{
    // The worker is given a plain pointer to this object; the destructor withdraws it by the same
    // id.
    if (auto w = m_worker.lock())
        w->addChannel(m_id, this);
    // Connected first, so the count is forgotten before any slot hears of the end.
    connect(this, &SftpChannel::finished, this, [this](SftpJobId job) { m_downloadsReceived.remove(job); });
}

SftpChannel::~SftpChannel()
{
    if (auto w = m_worker.lock())
        w->removeChannel(m_id);
}

void SftpChannel::initialize()
{
    // A failed start puts the state back to Inactive, so initialize() may be called again after
    // it; a closed channel cannot be started again.
    if (m_state != Inactive)
        return;
    m_state = Initializing;
    if (auto w = m_worker.lock()) {
        w->initChannel(m_id);
        return;
    }
    // Queued, so the failure arrives from the event loop after initialize() has returned, not
    // inside the call.
    QMetaObject::invokeMethod(this, [this] { onFailed(QStringLiteral("The connection is gone"), true); },
                              Qt::QueuedConnection);
}

void SftpChannel::closeChannel()
{
    // Closing is allowed while initialization still runs. A second call finds Closing or Closed
    // and does nothing, so no second close is requested.
    if (m_state != Initialized && m_state != Initializing)
        return;
    m_state = Closing;
    if (auto w = m_worker.lock())
        w->closeChannel(m_id);
    else
        QMetaObject::invokeMethod(this, [this] { onClosed(); }, Qt::QueuedConnection);
}

void SftpChannel::setInPlaceLockWait(std::chrono::milliseconds wait)
{
    Internal::setInPlaceLockWait(wait);
}

QString SftpChannel::partialPath(const QString& localFilePath)
{
    return Internal::partialPath(localFilePath);
}

SftpJobId SftpChannel::start(const JobRequest& request)
{
    const SftpJobId id = m_nextJob++;
    // When the counter reaches SftpInvalidJob it restarts at 1, so that value is not handed out as
    // a job's id.
    if (m_nextJob == SftpInvalidJob)
        m_nextJob = 1;
    if (auto w = m_worker.lock()) {
        w->startJob(m_id, id, request);
    } else {
        // Emitting directly would announce the end before the caller had the id to match it with.
        QMetaObject::invokeMethod(this, [this, id] { emit finished(id, QStringLiteral("The connection is gone")); },
                                  Qt::QueuedConnection);
    }
    return id;
}

// Jobs with a single path leave the request's second path empty. For two paths the source comes
// first: the local one for uploads, the remote one for downloads.
SftpJobId SftpChannel::listDirectory(const QString& path) { return start({JobKind::List, path, {}}); }
SftpJobId SftpChannel::statFile(const QString& path) { return start({JobKind::Stat, path, {}}); }
SftpJobId SftpChannel::createDirectory(const QString& path) { return start({JobKind::Mkdir, path, {}}); }
SftpJobId SftpChannel::removeDirectory(const QString& path) { return start({JobKind::Rmdir, path, {}}); }
SftpJobId SftpChannel::removeFile(const QString& path) { return start({JobKind::RemoveFile, path, {}}); }

SftpJobId SftpChannel::renameFileOrDirectory(const QString& oldPath, const QString& newPath)
{
    return start({JobKind::Rename, oldPath, newPath});
}

SftpJobId SftpChannel::createFile(const QString& path, SftpOverwriteMode mode)
{
    return start({JobKind::CreateFile, path, {}, mode});
}

SftpJobId SftpChannel::uploadFile(const QString& localFilePath, const QString& remoteFilePath, SftpOverwriteMode mode)
{
    return start({JobKind::Upload, localFilePath, remoteFilePath, mode});
}

SftpJobId SftpChannel::uploadDir(const QString& localDirPath, const QString& remoteParentDirPath)
{
    return start({JobKind::UploadDir, localDirPath, remoteParentDirPath});
}

SftpJobId SftpChannel::downloadFile(const QString& remoteFilePath, const QString& localFilePath, SftpOverwriteMode mode)
{
    return start({JobKind::Download, remoteFilePath, localFilePath, mode});
}

SftpJobId SftpChannel::downloadDir(const QString& remoteDirPath, const QString& localDirPath, SftpOverwriteMode mode)
{
    return start({JobKind::DownloadDir, remoteDirPath, localDirPath, mode});
}

void SftpChannel::onInitialized()
{
    m_state = Initialized;
    emit initialized();
}

void SftpChannel::onFailed(const QString& reason, bool duringInit)
{
    if (duringInit) {
        // Set before the signal, so a slot may call initialize() at once. A failure during
        // initialization emits both signals; a later one emits channelError alone and leaves the
        // state as it is.
        m_state = Inactive;
        emit initializationFailed(reason);
    }
    emit channelError(reason);
}

void SftpChannel::onClosed()
{
    m_state = Closed;
    emit closed();
}

}  // namespace QSsh
