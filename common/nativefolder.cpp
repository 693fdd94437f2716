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

QByteArray canonical(const QByteArray& path)
{
    char* resolved = ::realpath(path.constData(), nullptr);
    const QByteArray out(resolved);
    ::free(resolved);
    return out;
}

bool isSameOrBelow(const QByteArray& dir, const QByteArray& folder)
{
    return !folder.isEmpty() && (dir == folder || dir.startsWith(folder.endsWith('/') ? folder : folder + '/'));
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

bool copyFile(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    const int out = ::fstat(in, &st) == 0
        ? ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777)
        : -1;
    bool ok = out >= 0 && ::fchmod(out, st.st_mode & 0777) == 0 && copyContent(in, out);
    const int error = errno;
    ::close(in);
    if (out >= 0) {
        ok = ::close(out) == 0 && ok;
        if (!ok)
            ::unlink(to.constData());
    }
    errno = ok ? 0 : error;
    return ok;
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
