#include "nativefolder.h"

#include <QFile>
#include <QTextCodec>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace NativeFolder {

namespace {

// What one call moves at most; the kernel copies without a buffer of ours.
constexpr size_t kCopyChunk = 1 << 20;
// The longest run of bytes that can make one character.
constexpr int kLongestCharacter = 4;
// The part of a file's name kept in the name of its copy in the making, so
// that the whole stays within a name's limit.
constexpr int kTempStem = 200;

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

// The content and permissions of in, written to the new file out. A file
// system that keeps modes of its own (FAT) refuses the change to its owner.
bool fill(int in, int out, const struct stat& st)
{
    return (::fchmod(out, st.st_mode & 0777) == 0 || errno == EPERM) && copyContent(in, out);
}

QString decode(const QByteArray& bytes, QTextCodec* codec)
{
    return codec ? codec->toUnicode(bytes) : QFile::decodeName(bytes);
}

// Fills `out`, made as `made` for this copy, from the open source and closes
// both; `made` goes again when anything fails. With a name to publish, the
// copy is synced and renamed to it once whole, so that a crash leaves the
// old file or the whole new one.
bool finishCopy(int in, const struct stat& st, int out, const QByteArray& made, const QByteArray& publish)
{
    bool ok = out >= 0 && fill(in, out, st) && (publish.isEmpty() || ::fsync(out) == 0);
    int error = errno;
    ::close(in);
    if (out >= 0) {
        if (::close(out) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok && !publish.isEmpty() && ::rename(made.constData(), publish.constData()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok)
            ::unlink(made.constData());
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
    struct stat st;
    const int in = openRegular(from, &st);
    if (in < 0)
        return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    return finishCopy(in, st, out, to, QByteArray());
}

bool replaceFile(const QByteArray& from, const QByteArray& to)
{
    struct stat st;
    const int in = openRegular(from, &st);
    if (in < 0)
        return false;
    const QByteArray name = to.mid(to.lastIndexOf('/') + 1);
    QByteArray temp = join(parentOf(to), '.' + name.left(kTempStem) + ".XXXXXX");
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    return finishCopy(in, st, out, temp, to);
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
