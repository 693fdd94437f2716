#include "localfiles_p.h"

#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QSsh {
namespace Internal {

namespace {

// The mark a download's copy carries while the download runs: the target's name.
const char copyMark[] = "user.download-copy";
constexpr mode_t keptMode = 0600;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const QByteArray& path, const struct stat& st)
{
    struct stat now;
    return ::lstat(path.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

bool markedAs(int fd, const QByteArray& name)
{
    char mark[NAME_MAX + 1];
    const ssize_t n = ::fgetxattr(fd, copyMark, mark, sizeof mark);
    return n >= 0 && QByteArray(mark, int(n)) == name;
}

// Makes sure the file holds the blocks size bytes of new content need before
// any old byte is overwritten: reserved by the file system, else grown by
// writing zeros past its end. Where the file system reserves nothing, a file
// with holes cannot be made sure of: overwriting a hole takes new blocks.
bool makeRoom(int fd, const struct stat& old, quint64 size, QByteArray* buffer, QString* reason)
{
    if (size == 0 || ::fallocate(fd, 0, 0, off_t(size)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        *reason = errorText(errno);
        return false;
    }
    const quint64 oldSize = quint64(old.st_size);
    if (quint64(old.st_blocks) * 512 < qMin(oldSize, size)) {
        *reason = QStringLiteral("it has holes and the file system reserves no room");
        return false;
    }
    buffer->fill('\0');
    for (quint64 at = oldSize; at < size;) {
        const size_t n = size_t(qMin<quint64>(quint64(buffer->size()), size - at));
        if (!writeAll(fd, buffer->constData(), n, off_t(at))) {
            *reason = errorText(errno);
            return false;
        }
        at += n;
    }
    return true;
}

}  // namespace

FreeNames::FreeNames(const QString& dir, const QString& name, Kind kind)
    : m_dir(QFile::encodeName(dir)), m_name(QFile::encodeName(name)), m_kind(kind)
{
    const long limit = ::pathconf(m_dir.constData(), _PC_NAME_MAX);
    m_limit = limit > 0 ? int(limit) : NAME_MAX;
}

QByteArray FreeNames::at(int attempt) const
{
    const QByteArray number = attempt == 0 ? QByteArray() : '.' + QByteArray::number(attempt);
    const QByteArray prefix = m_kind == Copy ? QByteArray(".") : QByteArray();
    const QByteArray suffix = m_kind == Copy ? number + ".part" : number;
    QByteArray stem = m_name;
    int cut = m_limit - prefix.size() - suffix.size();
    if (stem.size() > cut) {
        while (cut > 0 && (uchar(stem.at(cut)) & 0xc0) == 0x80)
            --cut;
        stem.truncate(qMax(cut, 0));
    }
    return m_dir + '/' + prefix + stem + suffix;
}

void removeLeftCopies(const QString& dir, const QString& name)
{
    const FreeNames names(dir, name, FreeNames::Copy);
    for (int attempt = 0; attempt < uniqueNameAttempts; ++attempt) {
        const QByteArray path = names.at(attempt);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A running download holds the lock on its copy; once the lock is
        // taken here, the mark tells a killed download's copy.
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && markedAs(fd, names.name()) && sameFile(path, st))
            ::unlink(path.constData());
        ::close(fd);
    }
}

bool OwnFile::createCopy(const QString& dir, const QString& name)
{
    const FreeNames names(dir, name, FreeNames::Copy);
    if (!createFree(names))
        return false;
    // Marked only once locked: a mark without a lock would let the copy of a
    // running download be taken for a killed one's.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        ::fsetxattr(m_fd, copyMark, names.name().constData(), size_t(names.name().size()), 0);
    return true;
}

bool OwnFile::createNameless(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, keptMode);
    if (fd >= 0) {
        m_fd = fd;
        return true;
    }
    // A file system without nameless files: a named one, its name removed at once.
    if (!createFree(FreeNames(dir, QStringLiteral("download"), FreeNames::Copy)))
        return false;
    removeName();
    return true;
}

bool OwnFile::open(const QByteArray& path, bool existing)
{
    return adopt(path, existing ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL);
}

QByteArray OwnFile::link(const QString& dir, const QString& name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    const FreeNames names(dir, name, FreeNames::Kept);
    for (int attempt = 0; attempt < uniqueNameAttempts; ++attempt) {
        const QByteArray path = names.at(attempt);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
            return path;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void OwnFile::unmark()
{
    ::fremovexattr(m_fd, copyMark);
}

void OwnFile::removeName()
{
    struct stat st;
    if (m_made && ::lstat(m_path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(m_path.constData());
    m_made = false;
}

bool OwnFile::close()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool OwnFile::createFree(const FreeNames& names)
{
    for (int attempt = 0; attempt < uniqueNameAttempts; ++attempt) {
        if (adopt(names.at(attempt), O_RDWR | O_CREAT | O_EXCL))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool OwnFile::adopt(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    struct stat st;
    ::fstat(fd, &st);
    m_fd = fd;
    m_path = path;
    m_made = flags & O_CREAT;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return true;
}

bool writeAll(int fd, const char* data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t w = at < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        data += w;
        size -= size_t(w);
        if (at >= 0)
            at += w;
    }
    return true;
}

InPlace writeInPlace(int to, int from, quint64 size, QByteArray* buffer, QString* reason)
{
    // Where the file system has no locks the write goes on unlocked.
    if (::flock(to, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return InPlace::Busy;
    struct stat old;
    if (::fstat(to, &old) != 0) {
        *reason = errorText(errno);
        return InPlace::Kept;
    }
    if (!makeRoom(to, old, size, buffer, reason)) {
        // What was grown goes again.
        ::ftruncate(to, old.st_size);
        return InPlace::Kept;
    }
    for (quint64 done = 0; done < size;) {
        const ssize_t n = ::pread(from, buffer->data(), size_t(qMin<quint64>(quint64(buffer->size()), size - done)), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = n < 0 ? errorText(errno) : QStringLiteral("its temporary copy is short");
            return InPlace::Damaged;
        }
        if (!writeAll(to, buffer->constData(), size_t(n), off_t(done))) {
            *reason = errorText(errno);
            return InPlace::Damaged;
        }
        done += quint64(n);
    }
    if (::ftruncate(to, off_t(size)) != 0) {
        *reason = errorText(errno);
        return InPlace::Damaged;
    }
    return InPlace::Written;
}

}  // namespace Internal
}  // namespace QSsh
