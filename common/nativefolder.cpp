#include "nativefolder.h"

#include <QFile>
#include <QRandomGenerator>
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

namespace NativeFolder {

namespace {

// What one call moves at most; the kernel copies without a buffer of ours.
constexpr size_t kCopyChunk = 1 << 20;
// The longest run of bytes that can make one character.
constexpr int kLongestCharacter = 4;
// The part of a file's name kept in the name of its copy in the making, so
// that the whole stays within a name's limit.
constexpr int kTempStem = 200;
// A copy in the making is named "." + the file's name + the mark + random
// letters and digits.
constexpr char kMakingMark[] = "~copy-";
constexpr int kMarkSize = int(sizeof kMakingMark) - 1;
constexpr char kRandomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomChars = 6;
// How many random names a copy tries before it gives up.
constexpr int kNameTries = 100;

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

bool isRandomLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The part of the file's name that a name of a copy in the making of it
// keeps; empty for any other name.
QByteArray stemOf(const QByteArray& name)
{
    const int mark = name.size() - kRandomChars - kMarkSize;
    if (!name.startsWith('.') || mark < 2 || name.mid(mark, kMarkSize) != kMakingMark
        || !std::all_of(name.cend() - kRandomChars, name.cend(), isRandomLetter))
        return {};
    return name.mid(1, mark - 1);
}

// Whether mark, read from the file named name, is that of a copy in the
// making of the file that name is made from.
bool isMarkOf(const QByteArray& mark, const QByteArray& name)
{
    const QByteArray stem = stemOf(name);
    return !stem.isEmpty() && mark.left(kTempStem) == stem;
}

// The file folder/name opened for reading where its name is that of a copy
// in the making and it is a regular file; -1 else. No link is followed.
int openDraft(const QByteArray& folder, const QByteArray& name)
{
    if (stemOf(name).isEmpty())
        return -1;
    const int fd = ::open(join(folder, name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A name for a copy in the making beside "to"; it may be taken.
QByteArray makingName(const QByteArray& to)
{
    QByteArray name = join(parentOf(to), '.' + nameOf(to).left(kTempStem) + kMakingMark);
    for (int i = 0; i < kRandomChars; ++i)
        name += kRandomLetters[QRandomGenerator::global()->bounded(int(sizeof kRandomLetters) - 1)];
    return name;
}

// A file a copy is making, and the name it has so far (none while it is
// nameless). draftLeft: its draft name outlived its publishing.
struct Making {
    int fd = -1;
    QByteArray name;
    bool draftLeft = false;
};

// Fails the making: what it named goes again, errno stays.
void drop(Making& m)
{
    const int error = errno;
    if (m.fd >= 0)
        ::close(m.fd);
    if (!m.name.isEmpty())
        ::unlink(m.name.constData());
    m = Making();
    errno = error;
}

// The new file for a copy to "to", with the permission bits mode less the
// umask: nameless where the file system allows, else under a free name of a
// copy in the making. Where it will have that name (always for a
// replacement) it is locked and marked as a copy of "to" where the file
// system allows, so that a later copy removes it should this one stop;
// without a mark it stays.
Making startMaking(const QByteArray& to, mode_t mode, bool replace)
{
    Making m;
    m.fd = ::open(parentOf(to).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (m.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        for (int i = 0; i < kNameTries; ++i) {
            m.name = makingName(to);
            m.fd = ::open(m.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (m.fd >= 0 || errno != EEXIST)
                break;
        }
        if (m.fd < 0)
            m.name.clear();
    }
    if (m.fd >= 0 && (replace || !m.name.isEmpty()))
        CopyMark::set(m.fd, nameOf(to));
    return m;
}

// Names the nameless file: a new file "to" itself (failing when an entry
// is there), a replacement a free name of a copy in the making.
bool nameMaking(Making& m, const QByteArray& to, bool replace)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m.fd);
    for (int i = 0; i < kNameTries; ++i) {
        const QByteArray name = replace ? makingName(to) : to;
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m.name = name;
            return true;
        }
        if (errno != EEXIST || !replace)
            return false;
    }
    return false;
}

// Puts the named file at "to": over the entry there for a replacement, else
// only while none is there (by a link where the file system cannot rename
// so).
bool publish(Making& m, const QByteArray& to, bool replace)
{
    if (m.name == to)
        return true;
    if (replace) {
        if (::rename(m.name.constData(), to.constData()) != 0)
            return false;
        m.name.clear();
        return true;
    }
    if (::renameat2(AT_FDCWD, m.name.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL || ::link(m.name.constData(), to.constData()) != 0)
            return false;
        m.draftLeft = ::unlink(m.name.constData()) != 0;
    }
    m.name = to;
    return true;
}

// A copy of "from" made whole, then put at "to": over the entry there for
// a replacement (synced first, so that a crash leaves the old file or the
// whole new one), else as a new entry.
bool makeCopy(const QByteArray& from, const QByteArray& to, bool replace)
{
    struct stat st;
    const int in = openRegular(from, &st);
    if (in < 0)
        return false;
    // The permission bits, and no set-ID bits, as any new file of the user's.
    Making m = startMaking(to, st.st_mode & 0777, replace);
    bool ok = m.fd >= 0 && copyContent(in, m.fd) && (!replace || ::fsync(m.fd) == 0)
              && (!m.name.isEmpty() || nameMaking(m, to, replace)) && publish(m, to, replace);
    int error = errno;
    ::close(in);
    // A draft name left beside the new file keeps the mark, so that the
    // next copy removes that name.
    if (ok && !m.draftLeft)
        CopyMark::clear(m.fd);
    // A replacement was synced, and its lock holds until it is in place; a
    // new file may yet report a failed write when it is closed.
    if (m.fd >= 0 && ::close(m.fd) != 0 && ok && !replace) {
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

}  // namespace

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

bool copyFile(const QByteArray& from, const QByteArray& to)
{
    return makeCopy(from, to, false);
}

bool replaceFile(const QByteArray& from, const QByteArray& to)
{
    return makeCopy(from, to, true);
}

bool isCopyInMaking(const QByteArray& folder, const QByteArray& name)
{
    const int fd = openDraft(folder, name);
    const bool marked = fd >= 0 && isMarkOf(CopyMark::of(fd), name);
    if (fd >= 0)
        ::close(fd);
    return marked;
}

void removeLeftCopies(const QByteArray& folder)
{
    QByteArrayList names;
    entries(folder, &names);
    for (const QByteArray& name : names) {
        const int fd = openDraft(folder, name);
        if (fd < 0)
            continue;
        // A copy at work holds the lock on its file.
        if (isMarkOf(CopyMark::ofLeft(fd), name))
            ::unlink(join(folder, name).constData());
        ::close(fd);
    }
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
