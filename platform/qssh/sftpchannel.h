#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "sftpdefs.h"

namespace QSsh {

namespace Internal { class SshWorker; struct JobRequest; }

// The SFTP subsystem on one channel of an SshConnection, made by
// SshConnection::createSftpChannel(). Each job returns its id at once (never
// inside the call a signal) and ends with finished(id, error), the error
// empty on success. Jobs run side by side, a chunk at a time, so a stat is
// answered while a long transfer runs.
class SftpChannel : public QObject
{
    Q_OBJECT
public:
    enum State { Inactive, Initializing, Initialized, Closing, Closed };

    ~SftpChannel() override;

    State state() const { return m_state; }
    void initialize();
    void closeChannel();

    SftpJobId listDirectory(const QString& path);
    SftpJobId statFile(const QString& path);  // does not follow a final link
    SftpJobId createDirectory(const QString& path);
    SftpJobId removeDirectory(const QString& path);  // the folder must be empty
    SftpJobId removeFile(const QString& path);
    SftpJobId renameFileOrDirectory(const QString& oldPath, const QString& newPath);
    SftpJobId createFile(const QString& path, SftpOverwriteMode mode);
    SftpJobId uploadFile(const QString& localFilePath, const QString& remoteFilePath, SftpOverwriteMode mode);
    // The folder arrives as remoteParentDirPath + "/" + its own name.
    SftpJobId uploadDir(const QString& localDirPath, const QString& remoteParentDirPath);
    // A link at localFilePath is followed to its end as the kernel follows
    // it, and what it names gets the download; the link stays. Replacing and
    // skipping downloads arrive in partialPath() of that file, or under
    // another free name beside it when a file holds that one, and are
    // renamed over it once whole. Such copies that downloads killed before
    // their end left are removed by the next download of the target. Where the folder takes no
    // new entry, the data arrives without a name in the temporary folder and
    // a plain file there is written in place once the whole file is in, one
    // such download at a time (a lock held by another program is waited for
    // a bounded time), its old content kept aside in the temporary folder
    // first and put back if the write fails, and only where the room for the
    // new content can be made first; else the download is kept in the
    // temporary folder and the error names it, and names the old content
    // where it could not be put back. A download that fails or is cancelled
    // leaves the target as it was and removes only files it made. A copy
    // renamed over the target is on disk first: it is synced as it grows,
    // and a sync that fails fails the download. What the user should know
    // of a download that replaced its target (its folder not synced, the
    // old content's copy left) comes by notice().
    SftpJobId downloadFile(const QString& remoteFilePath, const QString& localFilePath, SftpOverwriteMode mode);
    static QString partialPath(const QString& localFilePath);
    // How long a download waits for a lock that another program holds on a
    // target it writes in place before it fails (inPlaceLockWait unless set).
    static void setInPlaceLockWait(std::chrono::milliseconds wait);
    // The bytes a running download has received so far; 0 before its first
    // data and once the job has finished.
    quint64 downloadReceived(SftpJobId job) const { return m_downloadsReceived.value(job); }
    // The folder's content arrives in localDirPath, made as mkdir -p makes it
    // (a link to a folder there, or below it, is gone through and kept);
    // downDirAllFileSig lists the downloaded files (full remote paths) before
    // finished.
    SftpJobId downloadDir(const QString& remoteDirPath, const QString& localDirPath, SftpOverwriteMode mode);

signals:
    void initialized();
    void initializationFailed(const QString& reason);
    void channelError(const QString& reason);
    void closed();
    void finished(QSsh::SftpJobId job, const QString& error = QString());
    // Something the user should know of a job that did what it was asked
    // (a download that replaced its target but could not sync its folder,
    // say); comes before the job's finished.
    void notice(QSsh::SftpJobId job, const QString& text);
    void fileInfoAvailable(QSsh::SftpJobId job, const QList<QSsh::SftpFileInfo>& fileInfoList);
    void downDirAllFileSig(QList<QSsh::SftpFileInfo> files);

private:
    friend class SshConnection;
    friend class Internal::SshWorker;
    SftpChannel(std::weak_ptr<Internal::SshWorker> worker, quint32 id);

    SftpJobId start(const Internal::JobRequest& request);
    void onInitialized();
    void onFailed(const QString& reason, bool duringInit);
    void onClosed();

    std::weak_ptr<Internal::SshWorker> m_worker;
    quint32 m_id;
    SftpJobId m_nextJob = 1;
    QHash<SftpJobId, quint64> m_downloadsReceived;
    State m_state = Inactive;
};

}  // namespace QSsh
