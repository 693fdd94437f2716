#include "filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace filereplace {

namespace {

// Links followed at most, as the kernel does.
constexpr int MaxLinkDepth = 40;
// What an in-place write moves at a time.
constexpr int BufferSize = 64 * 1024;
// A draft holds the user's bytes: the user's alone until it takes the
// place of a file that lets others read it. A new file gets the mode of any
// new file of the user's.
constexpr mode_t PrivateMode = 0600;
constexpr mode_t NewMode = 0666;
// Where a file's ACL entries beyond its mode lie.
const char AclKey[] = "system.posix_acl_access";

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether a failed draft means the folder takes no new entry while the
// target itself may still be writable.
bool folderClosed(int error)
{
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// Whether a file renamed over the target keeps what the target has: its
// owner (a new file is the user's), its other links and its ACL entries.
bool renameKeeps(const QByteArray& target, const struct stat& st)
{
    if (st.st_uid != ::geteuid() || st.st_nlink != 1)
        return false;
    return ::getxattr(target.constData(), AclKey, nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP);
}

bool readFd(int fd, QByteArray* bytes)
{
    bytes->clear();
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes->append(block, int(n));
    }
}

}  // namespace

QString targetOf(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < MaxLinkDepth && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

Replacement::Replacement(const QString& path, bool followLinks)
    : m_target(followLinks ? targetOf(path) : path), m_buffer(BufferSize, Qt::Uninitialized)
{
}

bool Replacement::begin(QString* error)
{
    const QByteArray target = QFile::encodeName(m_target);
    const bool found = ::lstat(target.constData(), &m_old) == 0;
    if (!found && errno != ENOENT) {
        *error = reason(errno);
        return false;
    }
    // A link there (one not followed) is replaced as a new file is made.
    m_exists = found && !S_ISLNK(m_old.st_mode);
    if (m_exists && !S_ISREG(m_old.st_mode)) {
        *error = S_ISDIR(m_old.st_mode) ? reason(EISDIR) : QStringLiteral("it is not a plain file");
        return false;
    }
    // A file the user may not write is not the user's to replace.
    if (m_exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        *error = reason(errno);
        return false;
    }
    if (m_exists && !renameKeeps(target, m_old))
        return beginInPlace(0, error);
    const QFileInfo info(m_target);
    removeLeftCopies(info.absolutePath(), info.fileName());
    if (!m_draft.createCopy(info.absolutePath(), info.fileName(), m_exists ? PrivateMode : NewMode)) {
        const int refused = errno;
        if (m_exists && folderClosed(refused))
            return beginInPlace(refused, error);
        *error = reason(refused);
        return false;
    }
    // The draft takes the target's group, where the user may give it that.
    struct stat draft;
    if (m_exists
        && (::fstat(m_draft.fd(), &draft) != 0
            || (draft.st_gid != m_old.st_gid && ::fchown(m_draft.fd(), uid_t(-1), m_old.st_gid) != 0))) {
        m_draft.removeName();
        m_draft.close();
        return beginInPlace(0, error);
    }
    return true;
}

bool Replacement::beginInPlace(int refused, QString* error)
{
    if (!m_file.open(QFile::encodeName(m_target), true)) {
        // A file that does not exist needs the folder that refused.
        const int failure = errno == ENOENT && refused ? refused : errno;
        *error = failure == EACCES
            ? QStringLiteral("its old bytes cannot be read to be kept aside (%1)").arg(reason(failure))
            : reason(failure);
        return false;
    }
    const QString temp = QDir::tempPath();
    if (!m_draft.createNameless(temp)) {
        *error = QStringLiteral("no draft can be made in \"%1\": %2").arg(temp, reason(errno));
        m_file.close();
        return false;
    }
    m_inPlace = true;
    return true;
}

Outcome Replacement::commit(quint64 size, QString* error, bool noReplace)
{
    if (!m_inPlace)
        return commitByRename(error, noReplace);
    QString why;
    switch (writeInPlace(m_file.fd(), m_draft.fd(), size, &m_aside, QDir::tempPath(), QFileInfo(m_target).fileName(),
                         &m_buffer, &why)) {
    case InPlace::Written:
        m_file.close();
        *error = why;
        return Outcome::Replaced;
    case InPlace::Busy:
        *error = QStringLiteral("it is in use (locked by another program or download)");
        return Outcome::Busy;
    case InPlace::Kept:
        *error = why;
        return Outcome::Unchanged;
    case InPlace::Damaged:
        break;
    }
    m_aside.keep();
    *error = QStringLiteral("%1. Its old content is kept in \"%2\"").arg(why, QFile::decodeName(m_aside.path()));
    return Outcome::Damaged;
}

Outcome Replacement::commitByRename(QString* error, bool noReplace)
{
    const QByteArray to = QFile::encodeName(m_target);
    // The target's mode only now that the draft has its group; renamed while
    // still locked and marked, so that a kill before leaves a draft the next
    // replacement removes.
    const bool renamed = (!m_exists || ::fchmod(m_draft.fd(), m_old.st_mode & 07777) == 0) && ::fsync(m_draft.fd()) == 0
                         && (noReplace ? ::renameat2(AT_FDCWD, m_draft.path().constData(), AT_FDCWD, to.constData(),
                                                     RENAME_NOREPLACE)
                                       : ::rename(m_draft.path().constData(), to.constData()))
                                == 0;
    if (!renamed) {
        *error = reason(errno);
        m_draft.removeName();
        return Outcome::Unchanged;
    }
    m_draft.keep();
    m_draft.unmark();
    // Synced: what the close might report no longer matters.
    m_draft.close();
    return Outcome::Replaced;
}

QByteArray Replacement::keepDraft()
{
    return m_draft.link(QDir::tempPath(), QFileInfo(m_target).fileName());
}

Outcome replace(const QString& path, const QByteArray& bytes, QString* error)
{
    Replacement replacement(path);
    if (!replacement.begin(error))
        return Outcome::Unchanged;
    if (!writeAll(replacement.fd(), bytes.constData(), size_t(bytes.size()))) {
        *error = reason(errno);
        return Outcome::Unchanged;
    }
    return replacement.commit(quint64(bytes.size()), error);
}

bool readAll(const QString& path, QByteArray* bytes, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = reason(errno);
        return false;
    }
    const bool read = readFd(fd, bytes);
    const int failure = errno;
    ::close(fd);
    if (!read)
        *error = reason(failure);
    return read;
}

}  // namespace filereplace
