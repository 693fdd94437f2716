#include "localfiles.h"

#include "copymark.h"
#include "nativefolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace filereplace {

namespace {

// The name a file stands under where the file system makes no nameless files.
const QString namelessStand = QStringLiteral("download");
constexpr mode_t keptMode = 0600;
// A folder's default ACL (DefaultAclKey): a version, then entries of a
// tag, the permissions and an id.
constexpr int AclHeaderSize = 4;
constexpr int AclEntrySize = 8;
constexpr quint16 AclUserObj = 0x01;
constexpr quint16 AclGroupObj = 0x04;
constexpr quint16 AclMask = 0x10;
constexpr quint16 AclOther = 0x20;
// The dates an empty file that takes a name for a draft gets
// (placeholderTime): a time on the 15th of January of one of 30 years, a
// day without a change of daylight saving time anywhere (FAT keeps local
// times), in steps of 2 s, as FAT keeps them.
constexpr int kPlaceholderFirstYear = 1990;
constexpr int kPlaceholderYears = 30;
constexpr int kPlaceholderDay = 15;
constexpr time_t kPlaceholderStep = 2;
constexpr quint64 kPlaceholderSteps = 24 * 3600 / kPlaceholderStep;
// The process's umask, read without changing it (umask(2) would, for every
// thread at once); false where the system does not tell it (no /proc).
bool currentUmask(mode_t* mask)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool read = false;
                *mask = mode_t(line.mid(6).trimmed().toUInt(&read, 8));
                return read;
            }
        }
    }
    return false;
}

// The permission bits a new file made in dir with mode gets, where the file
// system cannot show them on a nameless file: as the folder's default ACL
// has it, else mode less the umask; false where neither can be told.
bool newFileMode(const QByteArray& dir, mode_t mode, mode_t* bits)
{
    const ssize_t size = ::getxattr(dir.constData(), DefaultAclKey, nullptr, 0);
    QByteArray acl(int(qMax<ssize_t>(size, 0)), '\0');
    if (size < AclHeaderSize || ::getxattr(dir.constData(), DefaultAclKey, acl.data(), size_t(acl.size())) != size) {
        mode_t umask = 0;
        if (!currentUmask(&umask))
            return false;
        *bits = mode & ~umask & 0777;
        return true;
    }
    mode_t owner = 07;
    mode_t group = 07;
    mode_t other = 07;
    mode_t aclMask = 0;
    bool masked = false;
    for (int at = AclHeaderSize; at + AclEntrySize <= acl.size(); at += AclEntrySize) {
        quint16 tag = 0;
        quint16 permissions = 0;
        std::memcpy(&tag, acl.constData() + at, sizeof tag);
        std::memcpy(&permissions, acl.constData() + at + sizeof tag, sizeof permissions);
        permissions &= 07;
        if (tag == AclUserObj)
            owner = permissions;
        else if (tag == AclGroupObj)
            group = permissions;
        else if (tag == AclOther)
            other = permissions;
        else if (tag == AclMask) {
            aclMask = permissions;
            masked = true;
        }
    }
    const mode_t groupClass = masked ? aclMask : group;
    *bits = ((owner & (mode >> 6)) << 6) | ((groupClass & (mode >> 3)) << 3) | (other & mode & 07);
    return true;
}

// name cut short, at a character's end, to at most size bytes.
QByteArray cutName(const QByteArray& name, int size)
{
    if (name.size() <= size)
        return name;
    int cut = qMax(size, 0);
    while (cut > 0 && (uchar(name.at(cut)) & 0xc0) == 0x80)
        --cut;
    return name.left(cut);
}

bool isRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// The reason for a failed copyRange: errno 0 is a short read.
QString copyErrorText(int error)
{
    return error ? errorText(error) : QStringLiteral("a file ended before its expected size");
}

// False with errno set when not all of [at, at + size) could be read.
bool readAll(int fd, char* data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            return false;
        }
        data += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

// Copies [begin, end) of `from` to the same place in `to`; *reached is where
// the bytes written end, also on a failure. False with errno set, 0 when
// `from` ends early.
bool copyRange(int from, int to, off_t begin, off_t end, QByteArray* buffer, off_t* reached)
{
    *reached = begin;
    while (*reached < end) {
        const size_t n = size_t(qMin<off_t>(buffer->size(), end - *reached));
        if (!readAll(from, buffer->data(), n, *reached) || !writeAll(to, buffer->constData(), n, *reached, reached))
            return false;
    }
    return true;
}

bool writeZeros(int fd, off_t begin, off_t end, QByteArray* buffer)
{
    buffer->fill('\0');
    for (off_t at = begin; at < end;) {
        const size_t n = size_t(qMin<off_t>(buffer->size(), end - at));
        if (!writeAll(fd, buffer->constData(), n, at))
            return false;
        at += off_t(n);
    }
    return true;
}

// Fills the holes before `end` with zeros, which read as the holes did.
bool fillHoles(int fd, off_t end, QByteArray* buffer)
{
    for (off_t at = 0; at < end;) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        if (hole < 0)
            return errno == ENXIO;
        if (hole >= end)
            return true;
        const off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return false;
        const off_t stop = data < 0 ? end : qMin(data, end);
        if (!writeZeros(fd, hole, stop, buffer))
            return false;
        at = stop;
    }
    return true;
}

// Makes sure the file holds the blocks size bytes of new content need before
// any old byte is overwritten: reserved by the file system, else its holes
// filled and the file grown by writing zeros past its end.
bool makeRoom(int fd, off_t oldSize, quint64 size, QByteArray* buffer, QString* reason)
{
    if (size == 0 || ::fallocate(fd, 0, 0, off_t(size)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        *reason = errorText(errno);
        return false;
    }
    if (!fillHoles(fd, qMin(oldSize, off_t(size)), buffer) || !writeZeros(fd, oldSize, off_t(size), buffer)) {
        *reason = errorText(errno);
        return false;
    }
    return true;
}

// Copies the file's content into a nameless file in dir (none: empty), else
// in the folder spareDir gives, and names it there.
bool keepAside(int fd, off_t size, OwnFile* old, const QString& dir, const std::function<QString(QString*)>& spareDir,
               const QString& name, QByteArray* buffer, QString* reason)
{
    QStringList refused;
    const auto keptIn = [&](const QString& at) {
        off_t reached = 0;
        if (old->createNameless(at) && copyRange(fd, old->fd(), 0, size, buffer, &reached)
            && ::fdatasync(old->fd()) == 0 && !old->link(at, name, FreeNames::Old).isEmpty())
            return true;
        refused << QStringLiteral("in \"%1\": %2").arg(at, copyErrorText(errno));
        old->removeName();
        old->close();
        return false;
    };
    if (!dir.isEmpty() && keptIn(dir))
        return true;
    // Made only now: most folders take the copy.
    QString why;
    const QString spare = spareDir(&why);
    if (!spare.isEmpty() && keptIn(spare))
        return true;
    if (spare.isEmpty())
        refused << why;
    *reason = QStringLiteral("its old content could not be kept aside (%1)").arg(refused.join(QStringLiteral("; ")));
    return false;
}

// Whether `file` holds exactly the first size bytes of `model`.
bool sameContent(int file, int model, off_t size, QByteArray* buffer)
{
    struct stat st;
    if (::fstat(file, &st) != 0 || st.st_size != size)
        return false;
    QByteArray theirs(buffer->size(), Qt::Uninitialized);
    for (off_t at = 0; at < size;) {
        const size_t n = size_t(qMin<off_t>(buffer->size(), size - at));
        if (!readAll(file, buffer->data(), n, at) || !readAll(model, theirs.data(), n, at)
            || std::memcmp(buffer->constData(), theirs.constData(), n) != 0)
            return false;
        at += off_t(n);
    }
    return true;
}

// Gives the file its length, where it has another.
bool setSize(int fd, off_t size)
{
    struct stat st;
    return (::fstat(fd, &st) == 0 && st.st_size == size) || ::ftruncate(fd, size) == 0;
}

// Syncs the file written in place. Linux reports a failed write-back once:
// a later sync that succeeds says nothing of the bytes the failed one lost,
// so a failure stays in *failed for the rest of the write.
bool syncTarget(int fd, bool* failed)
{
    if (::fsync(fd) == 0)
        return true;
    *failed = true;
    return false;
}

// Puts the old content back over [0, dirty) and the old length back. Where
// that finds no room, as on a file system that writes each block anew, the
// file is emptied first, so that its blocks come free, and written whole.
// changed: the file's bytes or length were changed before. True only once
// the file reads as the old content byte for byte and, where it was changed,
// its sync succeeded; else *why tells what failed. A failed sync is noted
// in *syncFailed.
bool putBack(int to, int old, off_t oldSize, off_t dirty, bool changed, bool* syncFailed, QByteArray* buffer,
             QString* why)
{
    off_t at = 0;
    bool done = copyRange(old, to, 0, dirty, buffer, &at) && setSize(to, oldSize)
                && (!changed || syncTarget(to, syncFailed));
    if (!done && isRoomError(errno) && ::ftruncate(to, 0) == 0) {
        changed = true;
        ::syncfs(to);
        done = copyRange(old, to, 0, oldSize, buffer, &at) && ::ftruncate(to, oldSize) == 0
               && syncTarget(to, syncFailed);
    }
    const int error = errno;
    // Judged by what the file holds: a failed step may have changed nothing.
    if ((done || !changed) && sameContent(to, old, oldSize, buffer))
        return true;
    *why = done ? QStringLiteral("it does not read back as it was") : copyErrorText(error);
    return false;
}

// The end of a write that reads back whole: the old content's copy goes.
InPlace written(OwnFile* old, QString* reason)
{
    const QByteArray path = old->path();
    if (!old->removeName())
        *reason = QStringLiteral("its old content stays in \"%1\": %2").arg(QFile::decodeName(path), errorText(errno));
    return InPlace::Written;
}

// The name a path ends in.
QByteArray baseName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Puts `from` at `to` where the name can be taken only by an empty file made
// there first, then renamed over while it still holds the name (FAT and
// exFAT through FUSE). That empty file is first dated as `from`'s
// (placeholderTime), so that a kill before the rename leaves what a
// clean-up that finds the draft's maker gone finishes
// (NativeFolder::removeLeftCopies), and no other file is taken for it.
bool placeOverEmpty(const QByteArray& from, const QByteArray& to)
{
    struct stat now;
    if (::lstat(to.constData(), &now) == 0)
        errno = EEXIST;
    if (errno != ENOENT)
        return false;
    const int placeholder = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return false;
    // Both times: a FUSE file system may take neither alone. Where it keeps
    // no such date, a clean-up takes the empty file for another's.
    const time_t date = placeholderTime(baseName(from), baseName(to));
    const struct timespec dated[2] = {{date, 0}, {date, 0}};
    ::futimens(placeholder, dated);
    struct stat held;
    const bool known = ::fstat(placeholder, &held) == 0;
    // Closed before the rename: a FUSE file system keeps a replaced file
    // that is still open under a hidden name.
    ::close(placeholder);
    if (!known || ::lstat(to.constData(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
        errno = EEXIST;
        return false;
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    const int error = errno;
    if (::lstat(to.constData(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        ::unlink(to.constData());
    errno = error;
    return false;
}

}  // namespace

QString errorText(int error)
{
    // Where a free name is looked for, it means every name was taken.
    if (error == EEXIST)
        return QStringLiteral("the %1 names it may take there are all taken by other files").arg(uniqueNameAttempts);
    return QString::fromLocal8Bit(std::strerror(error));
}

FreeNames::FreeNames(const QString& dir, const QString& name, Kind kind)
    : m_dir(QFile::encodeName(dir)), m_name(QFile::encodeName(name)), m_kind(kind)
{
    const long limit = ::pathconf(m_dir.constData(), _PC_NAME_MAX);
    m_limit = limit > 0 ? int(limit) : NAME_MAX;
}

QByteArray FreeNames::at(int attempt) const
{
    if (m_kind == Copy) {
        const QByteArray maker = CopyMark::tag();
        const QByteArray tag = '.' + (maker.isEmpty() ? QByteArray::number(::getpid()) : maker);
        return m_dir + '/' + copyName(attempt == 0 ? tag : tag + '-' + QByteArray::number(attempt));
    }
    const QByteArray number = attempt == 0 ? QByteArray() : '.' + QByteArray::number(attempt);
    const QByteArray suffix = m_kind == Old ? number + ".old" : number;
    return m_dir + '/' + cutName(m_name, m_limit - suffix.size()) + suffix;
}

QByteArray FreeNames::copyName(const QByteArray& tag) const
{
    const QByteArray suffix = tag + CopyMark::DraftEnd;
    return '.' + cutName(m_name, m_limit - 1 - suffix.size()) + suffix;
}

bool FreeNames::isCopy(const QByteArray& name) const
{
    const QByteArray body = CopyMark::bodyOf(name);
    if (body.isEmpty())
        return false;
    // A placing draft's name is its draft's, its end aside.
    const QByteArray draft = body + CopyMark::DraftEnd;
    const int tag = CopyMark::tagStart(body);
    return draft == copyName({}) || (tag >= 0 && tag < body.size() && draft == copyName(body.mid(tag)));
}

time_t placeholderTime(const QByteArray& draft, const QByteArray& target)
{
    const QByteArray hash = QCryptographicHash::hash(draft + '/' + target, QCryptographicHash::Sha256);
    quint64 pick = 0;
    std::memcpy(&pick, hash.constData(), sizeof pick);
    const int year = kPlaceholderFirstYear + int(pick % kPlaceholderYears);
    pick /= kPlaceholderYears;
    const QDateTime day(QDate(year, 1, kPlaceholderDay), QTime(0, 0), Qt::UTC);
    return time_t(day.toSecsSinceEpoch()) + time_t(pick % kPlaceholderSteps) * kPlaceholderStep;
}

bool isDraftName(const QByteArray& dir, const QByteArray& name, const QByteArray& mark)
{
    return FreeNames(QFile::decodeName(dir), QFile::decodeName(mark), FreeNames::Copy).isCopy(name);
}

bool OwnFile::createCopy(const QString& dir, const QString& name, mode_t mode, Privacy privacy, mode_t* given)
{
    const FreeNames names(dir, name, FreeNames::Copy);
    m_private = false;
    mode_t made = 0;
    if (createUnnamed(dir, mode, &made)) {
        // The user's alone while it has no name, where the file system lets
        // the mode be given back at the commit.
        const mode_t own = made & ~mode_t(077);
        struct stat st;
        m_private = privacy == Privacy::UntilCommit && own != made && ::fchmod(m_fd, own) == 0
                    && ::fstat(m_fd, &st) == 0 && (st.st_mode & 07777) == own;
        if (given)
            *given = made;
        // Named only once locked and marked.
        CopyMark::set(m_fd, names.name());
        if (!link(dir, name, FreeNames::Copy).isEmpty())
            return true;
        const int error = errno;
        close();
        errno = error;
        return false;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return false;
    if (!(privacy == Privacy::UntilCommit ? makeNamedPrivate(names, dir, mode, given) : createFree(names, mode)))
        return false;
    struct stat st;
    if (privacy == Privacy::AsMade && given)
        *given = ::fstat(m_fd, &st) == 0 ? st.st_mode & 07777 : mode;
    CopyMark::set(m_fd, names.name());
    return true;
}

bool OwnFile::makeNamedPrivate(const FreeNames& names, const QString& dir, mode_t mode, mode_t* given)
{
    // Made the user's alone, then its mode changed and back: where that
    // holds, the commit gives the mode a new file gets there.
    if (!createFree(names, mode & 0700))
        return false;
    struct stat st;
    const auto modeIs = [this, &st](mode_t bits) { return ::fstat(m_fd, &st) == 0 && (st.st_mode & 07777) == bits; };
    if (::fstat(m_fd, &st) != 0)
        return false;
    const mode_t own = st.st_mode & 07777;
    const mode_t narrower = own ^ S_IRUSR;
    mode_t bits = 0;
    if (!(own & 077) && ::fchmod(m_fd, narrower) == 0 && modeIs(narrower) && ::fchmod(m_fd, own) == 0 && modeIs(own)
        && newFileMode(QFile::encodeName(dir), mode, &bits)) {
        m_private = own != bits;
        if (given)
            *given = bits;
        return true;
    }
    // A file system that gives its own modes or keeps them, or a mode a new
    // file gets there that cannot be told (no /proc to read the umask from):
    // the draft is made, still empty, as the file is to be.
    if (own & 077) {
        if (given)
            *given = own;
        return true;
    }
    removeName();
    close();
    if (!createFree(names, mode))
        return false;
    if (given)
        *given = ::fstat(m_fd, &st) == 0 ? st.st_mode & 07777 : mode;
    return true;
}

QString unnamedNamingFailure()
{
    // Tried on a file of this process's that has a name.
    const int fd = ::open("/", O_PATH | O_CLOEXEC);
    struct stat own;
    struct stat through;
    const bool seen = fd >= 0 && ::fstat(fd, &own) == 0
                      && ::stat(("/proc/self/fd/" + QByteArray::number(fd)).constData(), &through) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (seen && own.st_dev == through.st_dev && own.st_ino == through.st_ino)
        return {};
    struct stat proc;
    if (::stat("/proc/self", &proc) != 0 && errno == ENOENT)
        return QStringLiteral("/proc is not mounted");
    return QStringLiteral("/proc/self/fd cannot be used (%1)")
        .arg(seen ? QStringLiteral("it names other files") : errorText(error));
}

int openUnnamed(const QByteArray& dir, int flags, mode_t mode)
{
    if (!unnamedNamingFailure().isEmpty()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(dir.constData(), O_TMPFILE | flags, mode);
}

bool OwnFile::createUnnamed(const QString& dir, mode_t mode, mode_t* given)
{
    const int fd = openUnnamed(QFile::encodeName(dir), O_RDWR | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (given)
        *given = st.st_mode & 07777;
    m_fd = fd;
    return true;
}

bool OwnFile::createNameless(const QString& dir)
{
    if (createUnnamed(dir, keptMode, nullptr))
        return true;
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return false;
    // A file system without nameless files: a draft under a hidden name
    // until it is linked, which a later clean-up removes should this process
    // die.
    NativeFolder::removeLeftCopies(QFile::encodeName(dir));
    return createCopy(dir, namelessStand, keptMode);
}

bool OwnFile::open(const QByteArray& path, bool existing)
{
    return adopt(path, existing ? O_RDWR : O_WRONLY | O_CREAT | O_EXCL, 0666);
}

QByteArray OwnFile::link(const QString& dir, const QString& name, FreeNames::Kind kind)
{
    const FreeNames names(dir, name, kind);
    for (int attempt = 0; attempt < uniqueNameAttempts; ++attempt) {
        const QByteArray path = names.at(attempt);
        if (linkAs(path)) {
            // A file that stood in for a nameless one keeps the new name only,
            // marked until the stand-in's name is gone: a kill or a failed
            // removal leaves a stand-in the next clean-up removes.
            if (m_made && removeName())
                unmark();
            struct stat st;
            if (kind != FreeNames::Kept && ::fstat(m_fd, &st) == 0) {
                m_path = path;
                m_made = true;
                m_dev = st.st_dev;
                m_ino = st.st_ino;
            }
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool OwnFile::linkAs(const QByteArray& path)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST || !named() || unnamedNamingFailure().isEmpty()) {
        errno = error;
        return false;
    }
    // Where /proc/self/fd cannot be used, by its own name, which others may
    // take away meanwhile: the new name is kept only where it names this file.
    if (::link(m_path.constData(), path.constData()) != 0)
        return false;
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        return true;
    ::unlink(path.constData());
    errno = ENOENT;
    return false;
}

void OwnFile::unmark()
{
    CopyMark::clear(m_fd);
}

bool OwnFile::named() const
{
    struct stat st;
    return m_made && ::lstat(m_path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
}

bool OwnFile::removeName()
{
    bool removed = true;
    if (named())
        removed = ::unlink(m_path.constData()) == 0;
    m_made = false;
    return removed;
}

bool OwnFile::close()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool OwnFile::createFree(const FreeNames& names, mode_t mode)
{
    for (int attempt = 0; attempt < uniqueNameAttempts; ++attempt) {
        if (adopt(names.at(attempt), O_RDWR | O_CREAT | O_EXCL, mode))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool OwnFile::adopt(const QByteArray& path, int flags, mode_t mode)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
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

bool placeNew(const QByteArray& from, const QByteArray& to, bool* fromStays)
{
    *fromStays = false;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    if (::link(from.constData(), to.constData()) == 0) {
        *fromStays = ::unlink(from.constData()) != 0;
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return placeOverEmpty(from, to);
}

bool writeAll(int fd, const char* data, size_t size, off_t at, off_t* advanced)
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
        if (advanced)
            *advanced += w;
    }
    return true;
}

InPlace writeInPlace(int to, int from, quint64 size, OwnFile* old, const QString& oldDir,
                     const std::function<QString(QString*)>& spareDir, const QString& name, QByteArray* buffer, QString* reason)
{
    // Where the file system has no locks the write goes on unlocked.
    if (::flock(to, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return InPlace::Busy;
    struct stat st;
    if (::fstat(to, &st) != 0) {
        *reason = errorText(errno);
        return InPlace::Kept;
    }
    const off_t oldSize = st.st_size;
    if (!keepAside(to, oldSize, old, oldDir, spareDir, name, buffer, reason))
        return InPlace::Kept;
    const off_t newSize = off_t(size);
    QString failure;
    bool syncFailed = false;
    off_t reached = 0;
    // The old bytes that may be gone: those written over (a failed write
    // wrote nothing); once all is written and the file cut, all of them.
    off_t dirty = 0;
    // Where no room could be made, filled holes read as before and what was
    // grown goes again with the put-back.
    if (makeRoom(to, oldSize, size, buffer, &failure)) {
        if (!copyRange(from, to, 0, newSize, buffer, &reached)) {
            failure = copyErrorText(errno);
            dirty = qMin(reached, oldSize);
        } else {
            dirty = oldSize;
            if (::ftruncate(to, newSize) != 0 || !syncTarget(to, &syncFailed))
                failure = errorText(errno);
            else if (!sameContent(to, from, newSize, buffer))
                failure = QStringLiteral("it does not read back as written");
            else
                return written(old, reason);
        }
    }
    struct stat now;
    const bool changed = dirty > 0 || ::fstat(to, &now) != 0 || now.st_size != oldSize;
    QString why;
    const bool restored = putBack(to, old->fd(), oldSize, dirty, changed, &syncFailed, buffer, &why);
    if (syncFailed) {
        *reason = QStringLiteral("%1; the file may be damaged, as writing it to disk failed: what it holds there is "
                                 "not known, whatever it reads as now")
                      .arg(failure);
        return InPlace::Damaged;
    }
    if (restored) {
        *reason = failure;
        old->removeName();
        return InPlace::Kept;
    }
    // Judged by what the file holds: a put-back that met the fault again may
    // have left the new content whole.
    if (dirty == oldSize && sameContent(to, from, newSize, buffer))
        return written(old, reason);
    *reason = QStringLiteral("%1; the file is damaged, as its old content could not be put back: %2").arg(failure, why);
    return InPlace::Damaged;
}

}  // namespace filereplace
