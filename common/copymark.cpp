#include "copymark.h"

#include <limits.h>
#include <sys/file.h>
#include <sys/xattr.h>

namespace CopyMark {

namespace {

// The attribute's name comes from the downloads, the first to mark their
// drafts; kept so that what a killed older download left is still told.
constexpr char kMark[] = "user.download-copy";

}  // namespace

bool set(int fd, const QByteArray& target)
{
    // Marked only once locked: a mark without a lock would let a running
    // maker's draft be taken for a dead one's. The lock is not waited for:
    // whoever holds it on a new file, the draft goes on without a mark.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0
           && ::fsetxattr(fd, kMark, target.constData(), size_t(target.size()), 0) == 0;
}

void clear(int fd)
{
    ::fremovexattr(fd, kMark);
}

bool isMark(const QByteArray& attribute)
{
    return attribute == kMark;
}

QByteArray of(int fd)
{
    char mark[NAME_MAX + 1];
    const ssize_t n = ::fgetxattr(fd, kMark, mark, sizeof mark);
    return n > 0 ? QByteArray(mark, int(n)) : QByteArray();
}

QByteArray ofLeft(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? of(fd) : QByteArray();
}

}  // namespace CopyMark
