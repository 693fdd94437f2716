#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <libssh/sftp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "sftpdefs.h"

namespace QSsh {
namespace Internal {

enum class JobKind {
    List, Stat, Mkdir, Rmdir, RemoveFile, Rename, CreateFile,
    Upload, UploadDir, Download, DownloadDir
};

struct JobRequest
{
    JobKind kind;
    QString path;   // remote path, or the local source of an upload
    QString path2;  // the other side: new name, remote target or local target
    SftpOverwriteMode mode = SftpOverwriteExisting;
};

// One running job on the worker thread. step() does a bounded piece of work
// and returns true when the job is done; error() is then empty on success.
class Job
{
public:
    explicit Job(sftp_session sftp) : m_sftp(sftp) {}
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    virtual bool step() = 0;
    QString error() const { return m_error; }
    // Entries found by the last step, handed out once.
    QList<SftpFileInfo> takeInfo() { QList<SftpFileInfo> out; out.swap(m_info); return out; }
    // What the user should know of work that succeeded, handed out once.
    QStringList takeNotes() { QStringList out; out.swap(m_notes); return out; }
    // The bytes a download has received, handed out once after each change.
    std::optional<quint64> takeReceived() { return std::exchange(m_newReceived, std::nullopt); }
    // Files moved by a folder download, once it is done.
    virtual bool hasFileList() const { return false; }
    virtual QList<SftpFileInfo> fileList() const { return {}; }

protected:
    bool fail(const QString& text);  // sets the error, returns true (done)
    // reading: the failure was the server's, reading a file or folder.
    bool failSftp(const QString& what, const QString& path, bool reading = false);
    sftp_session m_sftp;
    QString m_error;
    QList<SftpFileInfo> m_info;
    QStringList m_notes;
    std::optional<quint64> m_newReceived;
};

std::unique_ptr<Job> makeJob(sftp_session sftp, const JobRequest& request);
std::unique_ptr<Job> makeDownloadJob(sftp_session sftp, const QString& remotePath, const QString& local,
                                     SftpOverwriteMode mode);
// A remote folder's content into a local folder.
std::unique_ptr<Job> makeDownloadDirJob(sftp_session sftp, const QString& remoteDir, const QString& localDir,
                                        SftpOverwriteMode mode);

// How long one step of a transfer keeps sending before it collects what is in
// flight and lets the other jobs run.
constexpr auto transferStep = std::chrono::milliseconds(20);

// A remote path as the server takes it.
QByteArray remote(const QString& path);
QString joinRemote(const QString& dir, const QString& name);

// Where a download gathers its data before it replaces the target, unless a
// file holds that name.
QString partialPath(const QString& localPath);

// See SftpChannel::setInPlaceLockWait.
void setInPlaceLockWait(std::chrono::milliseconds wait);

// The server's (or the connection's) reason for the last failure; reading:
// the request read a file or folder, so a plain failure was the server's.
QString sftpErrorText(sftp_session sftp, bool reading = false);

SftpFileInfo fileInfo(const QString& name, sftp_attributes attributes);

}  // namespace Internal
}  // namespace QSsh
