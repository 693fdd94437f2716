#include "sftpjobs_p.h"

#include "stallwatch_p.h"
#include "uploadsource.h"
#include "uploadtree_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace QSsh {
namespace Internal {

namespace {

// Uploads keep several writes in flight: enough to keep a local network busy,
// few enough that a stat behind them on a slow link is answered soon.
constexpr int uploadChunk = 64 * 1024;
constexpr int uploadsInFlight = 8;
// The longest status reply taken (a code and a short message).
constexpr quint32 maxReply = 64 * 1024;
constexpr int listBatch = 64;
constexpr mode_t newDirMode = 0755;
constexpr mode_t newFileMode = 0644;

int openFlags(SftpOverwriteMode mode)
{
    switch (mode) {
    case SftpAppendToExisting: return O_WRONLY | O_CREAT | O_APPEND;
    case SftpSkipExisting: return O_WRONLY | O_CREAT | O_EXCL;
    case SftpOverwriteExisting: break;
    }
    return O_WRONLY | O_CREAT | O_TRUNC;
}

QFile::Permissions permissionsOf(uint32_t mode)
{
    QFile::Permissions p;
    if (mode & 0400) p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200) p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0100) p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 0040) p |= QFile::ReadGroup;
    if (mode & 0020) p |= QFile::WriteGroup;
    if (mode & 0010) p |= QFile::ExeGroup;
    if (mode & 0004) p |= QFile::ReadOther;
    if (mode & 0002) p |= QFile::WriteOther;
    if (mode & 0001) p |= QFile::ExeOther;
    return p;
}

// The simple requests: one round trip each.
class OneShotJob : public Job
{
public:
    OneShotJob(sftp_session sftp, const JobRequest& request) : Job(sftp), m_request(request) {}

    bool step() override
    {
        const QByteArray path = remote(m_request.path);
        switch (m_request.kind) {
        case JobKind::Stat: {
            sftp_attributes a = sftp_lstat(m_sftp, path.constData());
            if (!a)
                return failSftp("Cannot stat", m_request.path);
            m_info << fileInfo(QFileInfo(m_request.path).fileName(), a);
            sftp_attributes_free(a);
            return true;
        }
        case JobKind::Mkdir:
            if (sftp_mkdir(m_sftp, path.constData(), newDirMode) != 0)
                return failSftp("Cannot create folder", m_request.path);
            return true;
        case JobKind::Rmdir:
            if (sftp_rmdir(m_sftp, path.constData()) != 0)
                return failSftp("Cannot remove folder", m_request.path);
            return true;
        case JobKind::RemoveFile:
            if (sftp_unlink(m_sftp, path.constData()) != 0)
                return failSftp("Cannot remove file", m_request.path);
            return true;
        case JobKind::Rename:
            if (sftp_rename(m_sftp, path.constData(), remote(m_request.path2).constData()) != 0)
                return failSftp("Cannot rename", m_request.path);
            return true;
        case JobKind::CreateFile: {
            sftp_file f = sftp_open(m_sftp, path.constData(), openFlags(m_request.mode), newFileMode);
            if (!f)
                return failSftp("Cannot create file", m_request.path);
            sftp_close(f);
            return true;
        }
        default:
            return fail(QStringLiteral("Unknown job"));
        }
    }

private:
    JobRequest m_request;
};

class ListJob : public Job
{
public:
    ListJob(sftp_session sftp, const QString& path) : Job(sftp), m_path(path) {}
    ~ListJob() override
    {
        if (m_dir)
            sftp_closedir(m_dir);
    }

    bool step() override
    {
        if (!m_dir) {
            m_dir = sftp_opendir(m_sftp, remote(m_path).constData());
            return m_dir ? false : failSftp("Cannot list folder", m_path, true);
        }
        for (int i = 0; i < listBatch; ++i) {
            sftp_attributes a = sftp_readdir(m_sftp, m_dir);
            if (!a) {
                if (!sftp_dir_eof(m_dir))
                    return failSftp("Cannot list folder", m_path, true);
                return true;
            }
            m_info << fileInfo(QString::fromUtf8(a->name), a);
            sftp_attributes_free(a);
        }
        return false;
    }

private:
    QString m_path;
    sftp_dir m_dir = nullptr;
};

class UploadJob : public Job
{
public:
    UploadJob(sftp_session sftp, const QString& local, const QString& remotePath, SftpOverwriteMode mode)
        : Job(sftp), m_local(local), m_remote(remotePath), m_mode(mode)
    {
    }
    ~UploadJob() override
    {
        if (m_file)
            sftp_close(m_file);
    }

    bool step() override
    {
        if (!m_file) {
            const QString error = openSource();
            if (!error.isEmpty())
                return fail(error);
            m_file = sftp_open(m_sftp, remote(m_remote).constData(), openFlags(m_mode), newFileMode);
            return m_file ? false : failSftp("Cannot open remote file", m_remote);
        }
        // Writes are kept in flight up to the window, each reply letting the
        // next one go, until the step's share is sent; every write of a step
        // is answered within it, as a download's reads are. libssh has no
        // asynchronous write: the requests go out on the channel directly
        // and their replies are read from it.
        const auto stepEnd = std::chrono::steady_clock::now() + transferStep;
        std::deque<uint32_t> ids;
        QString error;
        QString dropped;
        for (;;) {
            while (error.isEmpty() && !m_eof && int(ids.size()) < uploadsInFlight && std::chrono::steady_clock::now() < stepEnd)
                error = sendOne(&ids);
            if (ids.empty() || !takeReply(&ids, error.isEmpty() ? &error : &dropped))
                break;
        }
        if (!error.isEmpty())
            return fail(error);
        if (!m_eof)
            return false;
        const int rc = sftp_close(m_file);
        m_file = nullptr;
        if (changedSinceStart())
            return fail(changedText());
        if (rc == 0)
            return true;
        // Every write was answered: without an answer to the close the file
        // may be whole there.
        if (!ssh_is_connected(m_sftp->session) || ssh_channel_is_eof(m_sftp->channel))
            return fail(QStringLiteral("Remote file \"%1\" may be incomplete: all of it was written, but the server "
                                       "did not answer its close (%2)")
                            .arg(m_remote, sftpErrorText(m_sftp)));
        return failSftp("Cannot close remote file", m_remote);
    }

private:
    // Opens the local file and notes what it is at the start; the reason
    // when it cannot.
    QString openSource()
    {
        const LocalWork local;
        m_source.setFileName(m_local);
        if (!m_source.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot read local file \"%1\": %2").arg(m_local, m_source.errorString());
        if (::fstat(m_source.handle(), &m_start) != 0)
            return QStringLiteral("Cannot read local file \"%1\": %2").arg(m_local, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }

    // Reads the next piece of the local file and sends it as one write:
    // length, type, id, handle, offset, data.
    QString sendOne(std::deque<uint32_t>* ids)
    {
        const QByteArray handle(static_cast<const char*>(ssh_string_data(m_file->handle)), int(ssh_string_len(m_file->handle)));
        const int header = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
        m_packet.resize(header + uploadChunk);
        const qint64 n = [&] {
            const LocalWork local;
            return m_source.read(m_packet.data() + header, uploadChunk);
        }();
        if (n < 0)
            return QStringLiteral("Cannot read local file \"%1\": %2").arg(m_local, m_source.errorString());
        if (n == 0) {
            m_eof = true;
            return {};
        }
        // More than the file held at the start: it grows while it is read.
        if (S_ISREG(m_start.st_mode) && m_sent + quint64(n) > quint64(m_start.st_size))
            return changedText();
        const uint32_t id = ++m_sftp->id_counter;
        uchar* p = reinterpret_cast<uchar*>(m_packet.data());
        qToBigEndian<quint32>(quint32(header - 4 + n), p);
        p[4] = SSH_FXP_WRITE;
        qToBigEndian<quint32>(id, p + 5);
        qToBigEndian<quint32>(quint32(handle.size()), p + 9);
        std::memcpy(p + 13, handle.constData(), size_t(handle.size()));
        qToBigEndian<quint64>(m_sent, p + 13 + handle.size());
        qToBigEndian<quint32>(quint32(n), p + 21 + handle.size());
        const int size = header + int(n);
        if (ssh_channel_write(m_sftp->channel, m_packet.constData(), uint32_t(size)) != size)
            return failure();
        ids->push_back(id);
        m_sent += quint64(n);
        return {};
    }

    // Reads one reply and sets *error when it refuses its write; false when
    // nothing more can be read.
    bool takeReply(std::deque<uint32_t>* ids, QString* error)
    {
        uchar length[4];
        if (!readExactly(length, sizeof length)) {
            *error = failure();
            return false;
        }
        const quint32 size = qFromBigEndian<quint32>(length);
        if (size < 9 || size > maxReply) {
            *error = QStringLiteral("Bad reply to a write of \"%1\"").arg(m_remote);
            return false;
        }
        QByteArray reply(int(size), Qt::Uninitialized);
        if (!readExactly(reply.data(), size)) {
            *error = failure();
            return false;
        }
        const uchar* p = reinterpret_cast<const uchar*>(reply.constData());
        const auto it = std::find(ids->begin(), ids->end(), qFromBigEndian<quint32>(p + 1));
        if (p[0] != SSH_FXP_STATUS || it == ids->end()) {
            *error = QStringLiteral("Bad reply to a write of \"%1\"").arg(m_remote);
            return false;
        }
        ids->erase(it);
        const quint32 status = qFromBigEndian<quint32>(p + 5);
        if (status != SSH_FX_OK && error->isEmpty()) {
            m_sftp->errnum = int(status);
            *error = failure();
        }
        return true;
    }

    // Waits as long as the server sends: libssh gives up a read after the
    // connection's time-out even while the reply is still coming (a 64 KiB
    // write on a slow link), so nothing read is no failure; a server that
    // sends nothing at all is cut by the worker's stall watch.
    bool readExactly(void* to, quint32 size)
    {
        ssh_channel channel = m_sftp->channel;
        char* p = static_cast<char*>(to);
        for (quint32 done = 0; done < size;) {
            const int n = ssh_channel_read(channel, p + done, size - done, 0);
            if (n < 0 || (n == 0 && (ssh_channel_is_eof(channel) || !ssh_is_connected(m_sftp->session))))
                return false;
            done += quint32(n);
        }
        return true;
    }

    QString failure() const
    {
        return QStringLiteral("Cannot write remote file \"%1\": %2").arg(m_remote, sftpErrorText(m_sftp));
    }

    // A plain file read to its end is what it was at the start when all of
    // its bytes were read and its size and change times are the same.
    bool changedSinceStart() const
    {
        struct stat now;
        if (!S_ISREG(m_start.st_mode))
            return false;
        return m_sent != quint64(m_start.st_size) || ::fstat(m_source.handle(), &now) != 0
            || !cnc::sameVersion(now, m_start);
    }

    QString changedText() const
    {
        return QStringLiteral("Local file \"%1\" changed while it was read").arg(m_local);
    }

    QString m_local;
    QString m_remote;
    SftpOverwriteMode m_mode;
    QFile m_source;
    struct stat m_start = {};  // the local file when the upload began
    QByteArray m_packet;
    sftp_file m_file = nullptr;
    quint64 m_sent = 0;
    bool m_eof = false;
};

// A local folder into remoteParent/<name>: folders first, then links, then
// one file at a time.
class UploadDirJob : public Job
{
public:
    UploadDirJob(sftp_session sftp, const QString& localDir, const QString& remoteParent)
        : Job(sftp), m_localDir(QDir::cleanPath(localDir)), m_remoteParent(remoteParent)
    {
    }

    bool step() override
    {
        if (!m_planned)
            return plan();
        if (m_current) {
            if (!m_current->step())
                return false;
            const QString error = m_current->error();
            m_current.reset();
            if (!error.isEmpty())
                return fail(error);
            return m_files.empty();
        }
        if (!m_dirs.empty()) {
            const QString dir = m_dirs.front();
            m_dirs.pop_front();
            if (sftp_mkdir(m_sftp, remote(dir).constData(), newDirMode) != 0) {
                sftp_attributes a = sftp_lstat(m_sftp, remote(dir).constData());
                const bool exists = a && a->type == SSH_FILEXFER_TYPE_DIRECTORY;
                if (a)
                    sftp_attributes_free(a);
                if (!exists)
                    return failSftp("Cannot create folder", dir);
            }
            return m_dirs.empty() && m_links.empty() && m_files.empty();
        }
        if (!m_links.empty())
            return link();
        const auto file = m_files.front();
        m_files.pop_front();
        m_current.reset(new UploadJob(m_sftp, file.first, file.second, SftpOverwriteExisting));
        return false;
    }

private:
    bool plan()
    {
        const LocalWork local;
        m_planned = true;
        const QFileInfo root(m_localDir);
        if (!root.isDir())
            return fail(QStringLiteral("Local folder \"%1\" does not exist").arg(m_localDir));
        UploadTree tree = planUpload(m_localDir, joinRemote(m_remoteParent, root.fileName()));
        if (!tree.error.isEmpty())
            return fail(tree.error);
        m_dirs.assign(tree.dirs.begin(), tree.dirs.end());
        m_files.assign(tree.files.begin(), tree.files.end());
        m_links.assign(tree.links.begin(), tree.links.end());
        return false;
    }

    // A further route to a folder uploaded already: a link to that upload.
    // One left by an earlier upload is made anew; a folder there stays.
    bool link()
    {
        const auto link = m_links.front();
        m_links.pop_front();
        const QByteArray path = remote(link.first);
        sftp_attributes a = sftp_lstat(m_sftp, path.constData());
        const int type = a ? a->type : -1;
        if (a)
            sftp_attributes_free(a);
        if (type == SSH_FILEXFER_TYPE_SYMLINK && sftp_unlink(m_sftp, path.constData()) != 0)
            return failSftp("Cannot replace the link", link.first);
        if (type != SSH_FILEXFER_TYPE_DIRECTORY && sftp_symlink(m_sftp, remote(link.second).constData(), path.constData()) != 0)
            return failSftp("Cannot create link", link.first);
        return m_links.empty() && m_files.empty();
    }

    QString m_localDir;
    QString m_remoteParent;
    bool m_planned = false;
    std::deque<QString> m_dirs;
    std::deque<std::pair<QString, QString>> m_files;
    std::deque<std::pair<QString, QString>> m_links;
    std::unique_ptr<Job> m_current;
};

}  // namespace

bool Job::fail(const QString& text)
{
    m_error = text;
    return true;
}

bool Job::failSftp(const QString& what, const QString& path, bool reading)
{
    return fail(QStringLiteral("%1 \"%2\": %3").arg(what, path, sftpErrorText(m_sftp, reading)));
}

QByteArray remote(const QString& path)
{
    return path.toUtf8();
}

QString joinRemote(const QString& dir, const QString& name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

QString sftpErrorText(sftp_session sftp, bool reading)
{
    // Failed because the connection was cut: the server had stopped answering.
    if (const StallWatch* watch = StallWatch::current()) {
        const QString cut = watch->reason();
        if (!cut.isEmpty())
            return cut;
    }
    switch (sftp_get_error(sftp)) {
    case SSH_FX_EOF: return QStringLiteral("End of file");
    case SSH_FX_NO_SUCH_FILE: return QStringLiteral("No such file or folder");
    case SSH_FX_PERMISSION_DENIED: return QStringLiteral("Permission denied");
    case SSH_FX_BAD_MESSAGE: return QStringLiteral("Bad message");
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST: return QStringLiteral("Connection lost");
    case SSH_FX_OP_UNSUPPORTED: return QStringLiteral("Operation not supported");
    case SSH_FX_FILE_ALREADY_EXISTS: return QStringLiteral("File exists");
    case SSH_FX_FAILURE:
        return reading ? QStringLiteral("Reading from the controller failed")
                       : QStringLiteral("Failure (the target may exist or a folder may not be empty)");
    default: break;
    }
    const char* text = ssh_get_error(sftp->session);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("Failure");
}

SftpFileInfo fileInfo(const QString& name, sftp_attributes a)
{
    SftpFileInfo info;
    info.name = name;
    switch (a->type) {
    case SSH_FILEXFER_TYPE_REGULAR: info.type = FileTypeRegular; break;
    case SSH_FILEXFER_TYPE_DIRECTORY: info.type = FileTypeDirectory; break;
    case SSH_FILEXFER_TYPE_SYMLINK:
    case SSH_FILEXFER_TYPE_SPECIAL: info.type = FileTypeOther; break;
    default: info.type = FileTypeUnknown; break;
    }
    info.sizeValid = a->flags & SSH_FILEXFER_ATTR_SIZE;
    info.size = info.sizeValid ? a->size : 0;
    info.permissionsValid = a->flags & SSH_FILEXFER_ATTR_PERMISSIONS;
    if (info.permissionsValid)
        info.permissions = permissionsOf(a->permissions);
    return info;
}

std::unique_ptr<Job> makeJob(sftp_session sftp, const JobRequest& request)
{
    switch (request.kind) {
    case JobKind::List: return std::make_unique<ListJob>(sftp, request.path);
    case JobKind::Upload: return std::make_unique<UploadJob>(sftp, request.path, request.path2, request.mode);
    case JobKind::UploadDir: return std::make_unique<UploadDirJob>(sftp, request.path, request.path2);
    case JobKind::Download: return makeDownloadJob(sftp, request.path, request.path2, request.mode);
    case JobKind::DownloadDir: return makeDownloadDirJob(sftp, request.path, request.path2, request.mode);
    default: return std::make_unique<OneShotJob>(sftp, request);
    }
}

}  // namespace Internal
}  // namespace QSsh
