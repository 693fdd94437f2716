#include "sftpjobs_p.h"
#include "stallwatch_p.h"
#include "writebehind_p.h"

#include "filereplace.h"
#include "nativefolder.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

namespace QSsh {
namespace Internal {

namespace {

// Downloads keep several reads in flight; servers answer at most 64 KiB each.
constexpr uint32_t downloadChunk = 64 * 1024;
constexpr int downloadsInFlight = 16;
// How long a download waits before it tries again at a target that another
// program or download holds locked, and how long it tries in all.
constexpr auto inPlaceRetry = std::chrono::milliseconds(10);
std::atomic<std::chrono::milliseconds::rep> lockWait{inPlaceLockWait.count()};

// A name a server hands out in a listing must stay inside the folder it was
// listed in.
bool isSafeEntryName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
}

bool isFolder(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a local folder and those above it as mkdir -p does: through a link
// on the way or in its place, as the kernel follows it. The system's reason
// in *error when it cannot.
bool makeFolder(const QByteArray& path, int* error)
{
    if (isFolder(path))
        return true;
    const int slash = path.lastIndexOf('/');
    if (slash > 0 && !makeFolder(path.left(slash), error))
        return false;
    if (::mkdir(path.constData(), 0777) == 0)
        return true;
    *error = errno;
    return *error == EEXIST && isFolder(path);
}

class DownloadJob : public Job
{
public:
    DownloadJob(sftp_session sftp, const QString& remotePath, const QString& local, SftpOverwriteMode mode)
        : Job(sftp), m_remote(remotePath), m_local(local), m_mode(mode), m_buffer(downloadChunk, Qt::Uninitialized)
    {
    }
    ~DownloadJob() override
    {
        if (m_file)
            sftp_close(m_file);
        const LocalWork local;
        if (m_appendFd >= 0)
            ::close(m_appendFd);
        m_writeBehind.reset();
        m_replacement.reset();
    }

    bool step() override
    {
        if (m_whole)
            return commit();
        if (!m_file)
            return open();
        // Reads are kept in flight up to the window and answered in order,
        // each answer sending the next read, until the step's share is asked
        // for; every read sent in a step is collected in it. A reply left in
        // flight would be read and queued by another job's call on this
        // session, and sftp_async_read waits for a new packet before it
        // looks in that queue: the job would never end.
        const auto stepEnd = std::chrono::steady_clock::now() + transferStep;
        std::deque<int> ids;
        QString error;
        for (;;) {
            while (int(ids.size()) < downloadsInFlight && m_requested < m_size && std::chrono::steady_clock::now() < stepEnd) {
                const int id = sftp_async_read_begin(m_file, downloadChunk);
                if (id < 0) {
                    error = sftpFailure("Cannot read remote file");
                    break;
                }
                ids.push_back(id);
                m_requested += downloadChunk;
            }
            if (!error.isEmpty() || ids.empty())
                break;
            error = readOne(ids.front());
            ids.pop_front();
        }
        // The replies of reads after a failed one, dropped.
        for (const int id : ids)
            sftp_async_read(m_file, m_buffer.data(), downloadChunk, uint32_t(id));
        m_newReceived = m_received;
        if (!error.isEmpty())
            return fail(error);
        return m_received >= m_size ? finish() : false;
    }

private:
    QString sftpFailure(const char* what) const
    {
        return QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(what), m_remote, sftpErrorText(m_sftp, true));
    }

    QString localFailure(int error) const
    {
        return QStringLiteral("Cannot write local file \"%1\": %2").arg(m_local, QString::fromLocal8Bit(std::strerror(error)));
    }

    QString readOne(int id)
    {
        const int n = sftp_async_read(m_file, m_buffer.data(), downloadChunk, uint32_t(id));
        if (n < 0)
            return sftpFailure("Cannot read remote file");
        const quint64 expected = qMin<quint64>(downloadChunk, m_size - m_received);
        if (quint64(n) != expected)
            return QStringLiteral("Remote file \"%1\" changed while it was read").arg(m_remote);
        const LocalWork local;
        if (!filereplace::writeAll(m_appendFd >= 0 ? m_appendFd : m_replacement->fd(), m_buffer.constData(), size_t(n))) {
            // The draft of a file written in place lies in the temporary
            // folder, which the reason then names.
            return m_appendFd >= 0 ? localFailure(errno)
                                   : QStringLiteral("Cannot write local file \"%1\": %2").arg(m_local, m_replacement->writeFailure(errno));
        }
        m_received += quint64(n);
        if (m_writeBehind)
            m_writeBehind->wrote(m_received);
        return {};
    }

    bool open()
    {
        m_file = sftp_open(m_sftp, remote(m_remote).constData(), O_RDONLY, 0);
        if (!m_file)
            return failSftp("Cannot open remote file", m_remote, true);
        sftp_attributes a = sftp_fstat(m_file);
        if (!a)
            return failSftp("Cannot stat", m_remote, true);
        m_size = a->size;
        const bool isDir = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(a);
        if (isDir)
            return fail(QStringLiteral("\"%1\" is a folder").arg(m_remote));
        const LocalWork work;
        // Cleans the folder of what killed saves and copies left, whatever
        // the mode, before the target is looked at.
        m_replacement.emplace(m_local);
        const QByteArray local = QFile::encodeName(m_local);
        if (m_mode == SftpAppendToExisting) {
            const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            if (fd < 0)
                return fail(localFailure(errno));
            m_appendFd = fd;
            return false;
        }
        struct stat old;
        const bool exists = ::lstat(local.constData(), &old) == 0;
        if (exists && m_mode == SftpSkipExisting)
            return fail(QStringLiteral("Local file \"%1\" exists").arg(m_local));
        if (exists && S_ISDIR(old.st_mode))
            return fail(QStringLiteral("Local \"%1\" is a folder").arg(m_local));
        QString error;
        if (!m_replacement->begin(&error))
            return fail(QStringLiteral("Cannot write local file \"%1\": %2").arg(m_local, error));
        // A draft to be renamed over the target is synced before the rename:
        // synced as it grows, it leaves that sync little to wait for. One
        // written in place is only read from.
        if (!m_replacement->inPlace())
            m_writeBehind.emplace(m_replacement->fd());
        return false;
    }

    bool finish()
    {
        sftp_close(m_file);
        m_file = nullptr;
        const LocalWork local;
        if (m_appendFd >= 0) {
            const int fd = m_appendFd;
            m_appendFd = -1;
            return ::close(fd) == 0 ? true : fail(localFailure(errno));
        }
        if (m_writeBehind) {
            const int error = m_writeBehind->finish();
            m_writeBehind.reset();
            if (error)
                return fail(localFailure(error));
        }
        m_whole = true;
        return commit();
    }

    bool commit()
    {
        const LocalWork local;
        QString reason;
        switch (m_replacement->commit(m_size, &reason, m_mode == SftpSkipExisting)) {
        case filereplace::Outcome::Replaced:
            if (!reason.isEmpty())
                m_notes << QStringLiteral("Local file \"%1\" now holds the download, but %2").arg(m_local, reason);
            return true;
        case filereplace::Outcome::Busy: {
            const auto now = std::chrono::steady_clock::now();
            if (!m_lockedSince)
                m_lockedSince = now;
            if (now - *m_lockedSince < std::chrono::milliseconds(lockWait.load())) {
                std::this_thread::sleep_for(inPlaceRetry);
                return false;
            }
            break;
        }
        case filereplace::Outcome::Unchanged:
            if (!m_replacement->inPlace())
                return fail(QStringLiteral("Cannot write local file \"%1\": %2").arg(m_local, reason));
            break;
        case filereplace::Outcome::Damaged:
            return fail(QStringLiteral("Cannot write local file \"%1\" in place: %2. %3").arg(m_local, reason, keepDownload()));
        }
        // A save by rename, too, waits while another holds the file's lock.
        return fail(QStringLiteral("Cannot write local file \"%1\"%2: %3; it is as it was. %4")
                        .arg(m_local, m_replacement->inPlace() ? QStringLiteral(" in place") : QString(), reason,
                             keepDownload()));
    }

    // The whole download gets a name in the temporary folder, for the user.
    QString keepDownload()
    {
        const QByteArray kept = m_replacement->keepDraft();
        if (kept.isEmpty())
            return QStringLiteral("The download could not be kept in \"%1\": %2")
                .arg(filereplace::tempFolder(), QString::fromLocal8Bit(std::strerror(errno)));
        return QStringLiteral("The download is kept in \"%1\"").arg(QFile::decodeName(kept));
    }

    QString m_remote;
    QString m_local;
    SftpOverwriteMode m_mode;
    QByteArray m_buffer;
    int m_appendFd = -1;
    // Where the data gathers, and how it takes the target's place; made
    // once the remote file is open.
    std::optional<filereplace::Replacement> m_replacement;
    std::optional<WriteBehind> m_writeBehind;  // its draft's syncs, gone before the draft
    std::optional<std::chrono::steady_clock::time_point> m_lockedSince;  // first found locked by another
    sftp_file m_file = nullptr;
    quint64 m_size = 0;
    quint64 m_requested = 0;
    quint64 m_received = 0;
    bool m_whole = false;  // all data is in; the in-place write is left
};

// A remote folder's content into a local folder: one remote folder listed or
// one file chunk per step.
class DownloadDirJob : public Job
{
public:
    DownloadDirJob(sftp_session sftp, const QString& remoteDir, const QString& localDir, SftpOverwriteMode mode)
        : Job(sftp), m_mode(mode)
    {
        m_dirs.emplace_back(remoteDir, localDir);
    }

    bool hasFileList() const override { return true; }
    QList<SftpFileInfo> fileList() const override { return m_done; }

    bool step() override
    {
        if (m_current) {
            const bool done = m_current->step();
            m_notes << m_current->takeNotes();
            if (!done)
                return false;
            const QString error = m_current->error();
            m_current.reset();
            if (!error.isEmpty())
                return fail(error);
            m_done << m_currentInfo;
            return m_dirs.empty() && m_files.empty();
        }
        if (!m_dirs.empty())
            return listOne();
        const auto file = m_files.front();
        m_files.pop_front();
        m_currentInfo = file.info;
        m_current.reset(new DownloadJob(m_sftp, file.info.name, file.local, m_mode));
        return false;
    }

private:
    struct File { SftpFileInfo info; QString local; };

    bool listOne()
    {
        const auto dir = m_dirs.front();
        m_dirs.pop_front();
        int refused = 0;
        const bool made = [&] {
            const LocalWork local;
            return makeFolder(QFile::encodeName(dir.second), &refused);
        }();
        if (!made)
            return fail(QStringLiteral("Cannot create local folder \"%1\": %2")
                            .arg(dir.second, QString::fromLocal8Bit(std::strerror(refused))));
        sftp_dir handle = sftp_opendir(m_sftp, remote(dir.first).constData());
        if (!handle)
            return failSftp("Cannot list folder", dir.first, true);
        QString error;
        while (sftp_attributes a = sftp_readdir(m_sftp, handle)) {
            const QByteArray raw(a->name);
            const QString name = QString::fromUtf8(raw);
            SftpFileInfo info = fileInfo(joinRemote(dir.first, name), a);
            sftp_attributes_free(a);
            if (name == "." || name == "..")
                continue;
            // Paths go to the server as UTF-8: such a name could not be asked for.
            QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
            if (!NativeFolder::isText(raw, utf8)) {
                error = QStringLiteral("Cannot download \"%1\": the name is not UTF-8")
                            .arg(NativeFolder::display(remote(joinRemote(dir.first, QString())) + raw, utf8));
                break;
            }
            if (!isSafeEntryName(name)) {
                error = QStringLiteral("Refused the entry name \"%1\" in \"%2\"").arg(name, dir.first);
                break;
            }
            const QString local = dir.second + '/' + name;
            if (info.type == FileTypeDirectory)
                m_dirs.emplace_back(info.name, local);
            else if (info.type == FileTypeRegular)
                m_files.push_back({info, local});
        }
        const bool listed = error.isEmpty() && sftp_dir_eof(handle);
        if (error.isEmpty() && !listed)
            error = QStringLiteral("Cannot list folder \"%1\": %2").arg(dir.first, sftpErrorText(m_sftp, true));
        sftp_closedir(handle);
        if (!error.isEmpty())
            return fail(error);
        return m_dirs.empty() && m_files.empty();
    }

    SftpOverwriteMode m_mode;
    std::deque<std::pair<QString, QString>> m_dirs;
    std::deque<File> m_files;
    std::unique_ptr<Job> m_current;
    SftpFileInfo m_currentInfo;
    QList<SftpFileInfo> m_done;
};

}  // namespace

void setInPlaceLockWait(std::chrono::milliseconds wait)
{
    lockWait = wait.count();
}

QString partialPath(const QString& localPath)
{
    const QFileInfo info(localPath);
    return QFile::decodeName(filereplace::FreeNames(info.path(), info.fileName(), filereplace::FreeNames::Copy).at(0));
}

std::unique_ptr<Job> makeDownloadJob(sftp_session sftp, const QString& remotePath, const QString& local,
                                     SftpOverwriteMode mode)
{
    return std::make_unique<DownloadJob>(sftp, remotePath, local, mode);
}

std::unique_ptr<Job> makeDownloadDirJob(sftp_session sftp, const QString& remoteDir, const QString& localDir,
                                        SftpOverwriteMode mode)
{
    return std::make_unique<DownloadDirJob>(sftp, remoteDir, localDir, mode);
}

}  // namespace Internal
}  // namespace QSsh
