/*
 * Replaces a file's content so that a failure leaves the old one wherever that can be done.
 * replace follows links to the real file, writes and syncs the bytes to a new sibling in the same
 * folder, and install renames that over the target. When the folder takes no new file,
 * writeInPlace overwrites the target and puts the old bytes back on failure. Causes travel as
 * errno until reason makes text of them, so errno must be read before a further system call can
 * change it.
 */
#include "filereplace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filereplace {

namespace {

// Links followed at most, as the kernel does.
constexpr int MaxLinkDepth = 40;
constexpr int SiblingAttempts = 16;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes` at `offset` (-1: at the file position). A write that
// takes nothing counts as a full disk.
bool writeAll(int fd, const QByteArray& bytes, off_t offset)
{
    for (qint64 done = 0; done < bytes.size();) {
        // A write may take only part: of 10 bytes, 6 taken leaves 4 to go from byte 6.
        const size_t left = size_t(bytes.size() - done);
        const ssize_t n = offset < 0 ? ::write(fd, bytes.constData() + done, left)
                                     : ::pwrite(fd, bytes.constData() + done, left, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Reads from the present position to the end of the file; on failure errno still holds the cause
// and `bytes` may hold a part.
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

// The target written over where it is; the old bytes go back when that
// fails. `refused` is why no sibling could be made.
Outcome writeInPlace(const QString& target, const QByteArray& bytes, int refused, QString* error)
{
    // No O_TRUNC: the old bytes must still be there to be read.
    const int fd = ::open(native(target).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // A file that does not exist needs the folder that refused.
        *error = reason(errno == ENOENT ? refused : errno);
        return Outcome::Unchanged;
    }
    QByteArray old;
    if (!readFd(fd, &old)) {
        *error = reason(errno);
        ::close(fd);
        return Outcome::Unchanged;
    }
    // Old blocks are kept until the new bytes are down: putting the old
    // bytes back then needs no room the disk may lack.
    if (!writeAll(fd, bytes, 0) || (bytes.size() < old.size() && ::ftruncate(fd, off_t(bytes.size())) != 0)
        || ::fsync(fd) != 0) {
        *error = reason(errno);
        // The cut undoes growth: with 10 old bytes, 25 new ones and a failure at 18, the 10 are
        // written back and the length is set to 10 again.
        const bool restored =
            writeAll(fd, old, 0) && ::ftruncate(fd, off_t(old.size())) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        return restored ? Outcome::Unchanged : Outcome::Damaged;
    }
    if (::close(fd) != 0) {
        // The bytes were synced; what the file holds now tells.
        *error = reason(errno);
        // A Replaced from here comes with *error set, which a caller can show as a note.
        QByteArray now;
        QString unused;
        if (readAll(target, &now, &unused) && now == bytes)
            return Outcome::Replaced;
        return now == old ? Outcome::Unchanged : Outcome::Damaged;
    }
    return Outcome::Replaced;
}

}  // namespace

QString targetOf(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < MaxLinkDepth && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    // A chain still unfinished after 40 steps, such as a loop, gives the path as it came.
    return info.isSymLink() ? path : info.filePath();
}

Sibling createSibling(const QString& target)
{
    const QFileInfo info(target);
    const QString stem = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.');
    Sibling sibling;
    for (int attempt = 0; attempt < SiblingAttempts; ++attempt) {
        const QString path = stem + QString::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            sibling.path = path;
            sibling.fd = fd;
            return sibling;
        }
        sibling.error = errno;
        // Only a taken name is worth another random one; a different error ends the attempts.
        if (errno != EEXIST)
            break;
    }
    return sibling;
}

bool folderClosed(int error)
{
    // No right to add a file, or no room for one, may still allow writing to an existing file;
    // other errors, such as a missing folder, end the replace.
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

Outcome install(const QString& sibling, const QString& target, QString* error)
{
    const QByteArray from = native(sibling);
    const QByteArray to = native(target);
    struct stat old;
    // A target that exists passes on its permission bits, say 0640, before the rename; a new one
    // keeps those the sibling was created with. The rename swaps the content in one step, so
    // whoever opens the target gets the old file or the new, not a mixture.
    if ((::stat(to.constData(), &old) != 0 || ::chmod(from.constData(), old.st_mode & 07777) == 0)
        && ::rename(from.constData(), to.constData()) == 0)
        return Outcome::Replaced;
    *error = reason(errno);
    if (::unlink(from.constData()) != 0)
        *error += QStringLiteral("; %1 left behind: %2").arg(sibling, reason(errno));
    return Outcome::Unchanged;
}

Outcome replace(const QString& path, const QByteArray& bytes, QString* error)
{
    const QString target = targetOf(path);
    const Sibling sibling = createSibling(target);
    if (sibling.path.isEmpty()) {
        if (folderClosed(sibling.error))
            return writeInPlace(target, bytes, sibling.error, error);
        *error = reason(sibling.error);
        return Outcome::Unchanged;
    }
    bool written = writeAll(sibling.fd, bytes, -1) && ::fsync(sibling.fd) == 0;
    int failure = errno;
    // close can report a late write error; an earlier failure keeps its own reason, saved above
    // before close could change errno.
    if (::close(sibling.fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written)
        return install(sibling.path, target, error);
    *error = reason(failure);
    if (::unlink(native(sibling.path).constData()) != 0)
        *error += QStringLiteral("; %1 left behind: %2").arg(sibling.path, reason(errno));
    return Outcome::Unchanged;
}

bool readAll(const QString& path, QByteArray* bytes, QString* error)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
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
