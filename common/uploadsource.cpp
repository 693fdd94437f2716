/*
 * Feeds a local file to Qt through a raw descriptor and refuses to finish if the file altered on
 * the way. Opening keeps the file's stat as a baseline; reads and seeks move m_at along with the
 * descriptor, and the read that arrives at the baseline size compares a fresh stat with it.
 */
#include "uploadsource.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

#include "nativefolder.h"

namespace cnc {

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool sameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

UploadSource::~UploadSource()
{
    close();
}

bool UploadSource::openFile(const QString& path)
{
    close();
    struct stat opened;
    const int fd = NativeFolder::openRegular(QFile::encodeName(path), &opened);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_at = 0;
    m_opened = opened;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void UploadSource::close()
{
    // The base class closes first, while the descriptor is still open for slots on aboutToClose().
    QIODevice::close();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

qint64 UploadSource::size() const
{
    return m_fd >= 0 ? qint64(m_opened.st_size) : 0;
}

bool UploadSource::seek(qint64 pos)
{
    if (m_fd < 0 || pos < 0 || ::lseek(m_fd, off_t(pos), SEEK_SET) != off_t(pos))
        return false;
    m_at = pos;
    return QIODevice::seek(pos);
}

qint64 UploadSource::readData(char* data, qint64 maxSize)
{
    qint64 got = 0;
    // One read() may return less than asked; looping until zero makes a short count mean end of
    // file.
    while (got < maxSize) {
        const ssize_t n = ::read(m_fd, data + got, size_t(maxSize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setErrorString(qt_error_string(errno));
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    m_at += got;
    // The read that reaches the end: the file must end where it ended when
    // opened and be unchanged, else what was read is no one version of it.
    const qint64 end = qint64(m_opened.st_size);
    // With a size of 10, two reads of 5 put m_at at 10, so the check runs although the second read
    // was full; a file cut to 8 gives got 3 and m_at 8, which fails.
    if ((got < maxSize || m_at >= end) && (m_at != end || !unchanged())) {
        setErrorString(QStringLiteral("The file changed while it was read"));
        return -1;
    }
    return got;
}

qint64 UploadSource::writeData(const char*, qint64)
{
    return -1;
}

bool UploadSource::unchanged() const
{
    struct stat now;
    return ::fstat(m_fd, &now) == 0 && sameVersion(now, m_opened);
}

}  // namespace cnc
