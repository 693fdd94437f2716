#include "nativefolder.h"

#include <QFile>
#include <QTextCodec>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "copymark.h"
#include "filereplace.h"

namespace NativeFolder {

namespace {

// What one call moves at most; the kernel copies without a buffer of ours.
constexpr size_t kCopyChunk = 1 << 20;
// The longest run of bytes that can make one character.
constexpr int kLongestCharacter = 4;
// The bits of the source a new copy takes: its permission bits, no set-ID
// bits, as any new file of the user's.
constexpr mode_t kCopiedBits = 0777;

bool copyContent(int from, int to)
{
    for (;;) {
        const ssize_t n = ::sendfile(to, from, nullptr, kCopyChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
    }
}

QString decode(const QByteArray& bytes, QTextCodec* codec)
{
    return codec ? codec->toUnicode(bytes) : QFile::decodeName(bytes);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// A file a copy is making, and the name it has so far (none while it is
// nameless). draftLeft: its draft name outlived its publishing.
struct Making {
    int fd = -1;
    QByteArray name;
    bool draftLeft = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Whether the making's name still names its file: another program may have
// taken it away, and another file the name.
bool stillNamed(const Making& m)
{
    struct stat named;
    return ::lstat(m.name.constData(), &named) == 0 && named.st_dev == m.dev && named.st_ino == m.ino;
}

// Fails the making: what it named goes again, errno stays.
void drop(Making& m)
{
    const int error = errno;
    if (!m.name.isEmpty() && stillNamed(m))
        ::unlink(m.name.constData());
    if (m.fd >= 0)
        ::close(m.fd);
    m = Making();
    errno = error;
}

// The new file for a copy to "to", with the permission bits mode less the
// umask: nameless where the file system allows and it can be named (no
// /proc: it cannot), else under a free draft
// name, locked and marked as a copy of "to" where the file system allows,
// so that a later clean-up removes it should this copy stop.
Making startMaking(const QByteArray& to, mode_t mode)
{
    Making m;
    m.fd = filereplace::openUnnamed(parentOf(to), O_WRONLY | O_CLOEXEC, mode);
    if (m.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        const filereplace::FreeNames names(QFile::decodeName(parentOf(to)), QFile::decodeName(nameOf(to)),
                                           filereplace::FreeNames::Copy);
        for (int i = 0; i < filereplace::uniqueNameAttempts; ++i) {
            m.name = names.at(i);
            m.fd = ::open(m.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (m.fd >= 0 || errno != EEXIST)
                break;
        }
        if (m.fd < 0)
            m.name.clear();
    }
    struct stat st;
    if (m.fd >= 0 && ::fstat(m.fd, &st) == 0) {
        m.dev = st.st_dev;
        m.ino = st.st_ino;
    }
    if (m.fd >= 0 && !m.name.isEmpty())
        CopyMark::set(m.fd, nameOf(to));
    return m;
}

// Names the nameless file "to" itself, failing when an entry is there.
bool nameMaking(Making& m, const QByteArray& to)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m.fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    m.name = to;
    return true;
}

// Puts the named file at "to" while no entry is there.
bool publish(Making& m, const QByteArray& to)
{
    if (m.name == to)
        return true;
    if (!stillNamed(m)) {
        errno = ENOENT;
        return false;
    }
    if (!filereplace::placeNew(m.name, to, &m.draftLeft))
        return false;
    m.name = to;
    return true;
}

}  // namespace

bool copyFile(const QByteArray& from, const QByteArray& to)
{
    struct stat st;
    const int in = openRegular(from, &st);
    if (in < 0)
        return false;
    // The permission bits, and no set-ID bits, as any new file of the user's.
    Making m = startMaking(to, st.st_mode & kCopiedBits);
    bool ok = m.fd >= 0 && copyContent(in, m.fd) && (!m.name.isEmpty() || nameMaking(m, to)) && publish(m, to);
    int error = errno;
    ::close(in);
    // A draft name left beside the new file keeps the mark, so that the
    // next copy removes that name.
    if (ok && !m.draftLeft)
        CopyMark::clear(m.fd);
    // A new file may yet report a failed write when it is closed.
    if (m.fd >= 0 && ::close(m.fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    m.fd = -1;
    if (!ok) {
        errno = error;
        drop(m);
    }
    errno = ok ? 0 : error;
    return ok;
}

filereplace::Outcome replaceFile(const QByteArray& from, const QByteArray& to, QString* reason)
{
    // The replacement names files by text.
    if (!isText(to)) {
        *reason = filereplace::nameNotTextText();
        return filereplace::Outcome::Unchanged;
    }
    struct stat st;
    const int in = openRegular(from, &st);
    if (in < 0) {
        *reason = filereplace::errorText(errno);
        return filereplace::Outcome::Unchanged;
    }
    // A link at "to" is replaced, not written through, by a file made as a
    // new copy is.
    filereplace::Replacement replacement(QFile::decodeName(to), false, st.st_mode & kCopiedBits);
    const bool begun = replacement.begin(reason);
    struct stat copied;
    const bool made = begun && copyContent(in, replacement.fd()) && ::fstat(replacement.fd(), &copied) == 0;
    const int error = errno;
    ::close(in);
    if (made)
        return replacement.commit(quint64(copied.st_size), reason);
    // Room is short where the draft lies; other failures may be the source's.
    if (begun)
        *reason = error == ENOSPC || error == EDQUOT || error == EFBIG ? replacement.writeFailure(error)
                                                                         : filereplace::errorText(error);
    return filereplace::Outcome::Unchanged;
}

bool isText(const QByteArray& bytes, QTextCodec* codec)
{
    return codec ? codec->fromUnicode(codec->toUnicode(bytes)) == bytes : QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

bool entries(const QByteArray& folder, QByteArrayList* names)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            *names << name;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

QByteArray join(const QByteArray& dir, const QByteArray& name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

QByteArray relativePath(const QByteArray& folder, const QByteArray& target)
{
    const QByteArrayList from = folder.split('/');
    const QByteArrayList to = target.split('/');
    int common = 0;
    while (common < from.size() && common < to.size() && from.at(common) == to.at(common))
        ++common;
    QByteArrayList steps;
    for (int i = common; i < from.size(); ++i)
        steps << "..";
    steps += to.mid(common);
    return steps.isEmpty() ? QByteArray(".") : steps.join('/');
}

int openRegular(const QByteArray& path, struct stat* st)
{
    // Looked at before it is opened, and again once open: it may have been
    // replaced in between.
    if (::stat(path.constData(), st) != 0)
        return -1;
    if (!S_ISREG(st->st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        return fd;
    const int error = S_ISREG(st->st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
}

QString display(const QByteArray& path, QTextCodec* codec)
{
    if (isText(path, codec))
        return decode(path, codec);
    QString out;
    for (int i = 0; i < path.size();) {
        int length = qMin(kLongestCharacter, path.size() - i);
        while (length > 0 && !isText(path.mid(i, length), codec))
            --length;
        if (length == 0) {
            out += QStringLiteral("\\x") + QString::number(uchar(path.at(i)), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++i;
        } else {
            out += decode(path.mid(i, length), codec);
            i += length;
        }
    }
    return out;
}

}  // namespace NativeFolder
