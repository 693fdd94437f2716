#include "copymark.h"

#include <QByteArrayList>
#include <QHash>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace CopyMark {

namespace {

// The attribute's name comes from the downloads, the first to mark their
// drafts; kept so that what a killed older download left is still told.
constexpr char kMark[] = "user.download-copy";
// Who made the draft: "SYSTEM PID START NUMBER". SYSTEM names the boot and
// the space of process numbers, START the process's start in clock ticks
// since the boot (a number taken again later is another process's), NUMBER
// the draft among those of the process.
constexpr char kMaker[] = "user.download-copy.maker";
// The longest maker text read back; longer ones are no maker of ours.
constexpr int kMakerMax = 256;

// A draft this process marked: the descriptor it holds it through, and the
// file that was.
struct Held {
    int fd;
    dev_t dev;
    ino_t ino;
};

std::mutex heldLock;
QHash<quint64, Held> held;
std::atomic<quint64> lastNumber{0};

QByteArray readSmall(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? QByteArray(text, int(n)) : QByteArray();
}

// The state letter and the start of a process; false when the system does
// not tell them.
bool processOf(qint64 pid, char* state, QByteArray* start)
{
    const QByteArray stat = readSmall("/proc/" + QByteArray::number(pid) + "/stat");
    // The fields after the command's name, which may hold blanks: the state
    // first, the start the 20th.
    const QByteArrayList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    *start = fields.at(19);
    return true;
}

// The boot and the space of process numbers this process runs in; empty
// when the system does not tell them.
QByteArray systemName()
{
    const QByteArray boot = readSmall("/proc/sys/kernel/random/boot_id").trimmed();
    struct stat space;
    if (boot.isEmpty() || ::stat("/proc/self/ns/pid", &space) != 0)
        return {};
    return boot + ':' + QByteArray::number(quint64(space.st_ino));
}

// This process as a maker: "SYSTEM PID START"; empty when it cannot be told.
QByteArray self()
{
    static std::mutex lock;
    static qint64 forPid = 0;
    static QByteArray text;
    const std::lock_guard<std::mutex> guard(lock);
    const qint64 pid = ::getpid();
    if (pid != forPid) {
        forPid = pid;
        char state = 0;
        QByteArray start;
        const QByteArray system = systemName();
        text = !system.isEmpty() && processOf(pid, &state, &start)
            ? system + ' ' + QByteArray::number(pid) + ' ' + start
            : QByteArray();
    }
    return text;
}

// Notes the draft fd as held by this process under number, and forgets
// those it no longer holds.
void noteHeld(quint64 number, int fd, const struct stat& st)
{
    const std::lock_guard<std::mutex> guard(heldLock);
    for (auto it = held.begin(); it != held.end();) {
        struct stat now;
        if (::fstat(it->fd, &now) != 0 || now.st_dev != it->dev || now.st_ino != it->ino)
            it = held.erase(it);
        else
            ++it;
    }
    held.insert(number, {fd, st.st_dev, st.st_ino});
}

// Whether this process still holds its draft of that number open where it
// marked it. `looking` is the descriptor the draft is looked at through:
// the maker's, had it still been open, could not have been given out again.
bool stillHeld(quint64 number, int looking)
{
    const std::lock_guard<std::mutex> guard(heldLock);
    const auto it = held.constFind(number);
    struct stat now;
    return it != held.cend() && it->fd != looking && ::fstat(it->fd, &now) == 0 && now.st_dev == it->dev
           && now.st_ino == it->ino;
}

// Whether the maker the open draft names is known to be gone.
bool makerGone(int fd)
{
    char text[kMakerMax];
    const ssize_t n = ::fgetxattr(fd, kMaker, text, sizeof text);
    const QByteArrayList maker = n > 0 ? QByteArray(text, int(n)).split(' ') : QByteArrayList();
    const QByteArrayList me = self().split(' ');
    if (maker.size() != 4 || me.size() != 3 || maker.at(0) != me.at(0))
        return false;
    bool numbered = false;
    const qint64 pid = maker.at(1).toLongLong(&numbered);
    if (!numbered || pid <= 0)
        return false;
    if (maker.at(1) == me.at(1) && maker.at(2) == me.at(2))
        return !stillHeld(maker.at(3).toULongLong(), fd);
    char state = 0;
    QByteArray start;
    // Where the system does not tell the process (another user's, hidden),
    // only a number no process has is a gone maker.
    if (!processOf(pid, &state, &start))
        return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    return state == 'Z' || state == 'X' || start != maker.at(2);
}

}  // namespace

bool set(int fd, const QByteArray& target)
{
    // Marked only once locked: a mark without a lock would let a running
    // maker's draft be taken for a dead one's. The lock is not waited for:
    // whoever holds it on a new file, the draft goes on without a mark.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // The maker first: a mark without one is never taken for a dead maker's.
    const QByteArray me = self();
    struct stat st;
    if (!me.isEmpty() && ::fstat(fd, &st) == 0) {
        const quint64 number = ++lastNumber;
        const QByteArray maker = me + ' ' + QByteArray::number(number);
        if (::fsetxattr(fd, kMaker, maker.constData(), size_t(maker.size()), 0) == 0)
            noteHeld(number, fd, st);
    }
    return ::fsetxattr(fd, kMark, target.constData(), size_t(target.size()), 0) == 0;
}

void clear(int fd)
{
    ::fremovexattr(fd, kMark);
    ::fremovexattr(fd, kMaker);
}

bool isMark(const QByteArray& attribute)
{
    return attribute == kMark || attribute == kMaker;
}

QByteArray of(int fd)
{
    char mark[NAME_MAX + 1];
    const ssize_t n = ::fgetxattr(fd, kMark, mark, sizeof mark);
    return n > 0 ? QByteArray(mark, int(n)) : QByteArray();
}

QByteArray ofLeft(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && makerGone(fd) ? of(fd) : QByteArray();
}

}  // namespace CopyMark
