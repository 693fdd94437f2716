#include "copymark.h"

#include <QByteArrayList>
#include <QCryptographicHash>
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
// Who made the draft: "SYSTEM PID START NUMBER MACHINE", SYSTEM naming the
// boot and the space of process numbers, START the process's start in clock
// ticks since the boot, NUMBER the draft among those of the process,
// MACHINE the computer (as in the tag). The version before this one wrote
// the first four.
constexpr char kMaker[] = "user.download-copy.maker";
// The longest maker text read back; longer ones are no maker of ours.
constexpr int kMakerMax = 256;
// A tag's hexadecimal part: 8 digits each for the computer, the boot and the
// space of process numbers, then the process's start (clock ticks since the
// boot).
constexpr int kField = 8;
constexpr int kFixedHex = 3 * kField;
constexpr int kLongestHex = kFixedHex + 16;
// The longest a file's times may lie before its change: FAT keeps them in
// steps of 2 s.
constexpr time_t kCoarsestTick = 2;

using BootThere = std::function<qint64()>;
// What the computer's identity is hashed with: the tag shows no part of it.
const char kMachineSalt[] = "cnc draft maker\n";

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

QByteArray readSmall(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? QByteArray(text, int(n)) : QByteArray();
}

// The state letter and the start of a process; false when the system does
// not tell them.
bool processOf(qint64 pid, char* state, QByteArray* start)
{
    const QByteArray stat = readSmall(("/proc/" + QByteArray::number(pid) + "/stat").constData());
    // The fields after the command's name, which may hold blanks: the state
    // first, the start the 20th.
    const QByteArrayList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    *start = fields.at(19);
    return true;
}

QByteArray hex8(quint64 value)
{
    return QByteArray::number(value & 0xffffffffu, 16).rightJustified(kField, '0');
}

// This process as a maker, read once per process. Where the system does not
// tell its boot, space of process numbers or start (no /proc), it still
// makes drafts, named by its number alone and marked without a maker, but
// judges no draft's maker gone: it cannot tell a maker of this boot from
// one of an earlier boot, nor a running one from an ended one, and a draft
// whose maker may still run never goes. Its drafts go with the saves that
// made them; one that a kill left goes once a later process finds it
// unchanged since the computer last started.
struct Self {
    qint64 pid = 0;
    QByteArray machine;  // empty where the computer has no identity
    QByteArray boot;
    QByteArray space;
    QByteArray start;    // hexadecimal
    QByteArray startTicks;
    QByteArray system;   // "BOOT:SPACE" as the version before recorded it
    QByteArray tag;
};

Self readSelf()
{
    Self me;
    me.pid = ::getpid();
    QByteArray id = readSmall("/etc/machine-id").trimmed();
    if (id.isEmpty())
        id = readSmall("/var/lib/dbus/machine-id").trimmed();
    if (!id.isEmpty())
        me.machine = QCryptographicHash::hash(kMachineSalt + id, QCryptographicHash::Sha256).toHex().left(kField);
    const QByteArray boot = readSmall("/proc/sys/kernel/random/boot_id").trimmed();
    struct stat space;
    char state = 0;
    QByteArray start;
    if (boot.isEmpty() || ::stat("/proc/self/ns/pid", &space) != 0 || !processOf(me.pid, &state, &start))
        return me;
    me.system = boot + ':' + QByteArray::number(quint64(space.st_ino));
    me.boot = QCryptographicHash::hash(boot, QCryptographicHash::Sha256).toHex().left(kField);
    me.space = hex8(quint64(space.st_ino));
    me.start = QByteArray::number(start.toULongLong(), 16);
    me.startTicks = start;
    me.tag = QByteArray::number(me.pid) + '.' + (me.machine.isEmpty() ? QByteArray(kField, '0') : me.machine) + me.boot
             + me.space + me.start;
    return me;
}

// This process as a maker; read again in a forked child.
Self self()
{
    static std::mutex lock;
    static Self me;
    const std::lock_guard<std::mutex> guard(lock);
    if (me.pid != ::getpid())
        me = readSelf();
    return me;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// The start of the run of characters before `end` that pass `is`.
template <typename Is>
int runStart(const QByteArray& text, int end, Is is)
{
    while (end > 0 && is(text.at(end - 1)))
        --end;
    return end;
}

// The maker a tag names: its number and its hexadecimal part; false for a
// tag without one.
bool splitTag(const QByteArray& name, qint64* pid, QByteArray* hex)
{
    const QByteArray body = bodyOf(name);
    const int start = tagStart(body);
    if (start < 0 || start >= body.size())
        return false;
    const QByteArrayList parts = body.mid(start + 1).split('.');
    if (parts.size() != 2)
        return false;
    bool numbered = false;
    *pid = parts.at(0).toLongLong(&numbered);
    *hex = parts.at(1).left(parts.at(1).indexOf('-') < 0 ? parts.at(1).size() : parts.at(1).indexOf('-'));
    return numbered && *pid > 0;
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

// The maker recorded on the open draft, split; empty where none is.
QByteArrayList makerOf(int fd)
{
    char text[kMakerMax];
    const ssize_t n = ::fgetxattr(fd, kMaker, text, sizeof text);
    const QByteArrayList maker = n > 0 ? QByteArray(text, int(n)).split(' ') : QByteArrayList();
    return maker.size() == 4 || maker.size() == 5 ? maker : QByteArrayList();
}

// Whether the recorded maker is this process, which no longer holds the
// draft open where it marked it.
bool letGo(const QByteArrayList& maker, int fd)
{
    const Self me = self();
    return maker.size() == 5 && maker.at(0) == me.system && maker.at(1).toLongLong() == me.pid
           && maker.at(2) == me.startTicks && !stillHeld(maker.at(3).toULongLong(), fd);
}

// Whether a process of this boot and space of process numbers is gone: it
// has ended, or its number is another's now.
bool processGone(qint64 pid, const QByteArray& start)
{
    char state = 0;
    QByteArray now;
    // Where the system does not tell the process (another user's, hidden),
    // only a number no process has is a gone maker.
    if (!processOf(pid, &state, &now))
        return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    return state == 'Z' || state == 'X' || now != start;
}

// Whether the open draft has not changed since this computer last started,
// both told by the clock of its file system: no maker of this computer
// holds it, and one elsewhere would have changed it since. Its times may
// lie up to a tick before the change (FAT's).
bool unchangedSinceBoot(int fd, const BootThere& bootedThere)
{
    const Self me = self();
    struct stat st;
    if (me.boot.isEmpty() || ::fstat(fd, &st) != 0)
        return false;
    const qint64 booted = bootedThere();
    return booted > 0 && st.st_ctim.tv_sec + kCoarsestTick <= booted;
}

// The maker a tagged name tells, judged; maker: the one recorded on it.
bool taggedGone(int fd, qint64 pid, const QByteArray& hex, const QByteArrayList& maker, const BootThere& bootedThere)
{
    const Self me = self();
    struct stat st;
    // Made by this user: another's file of such a name is not taken for one.
    if (me.tag.isEmpty() || hex.size() <= kFixedHex || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())
        return false;
    // Another boot of this computer, or a clone of it that runs now (the
    // same machine id): of an earlier boot only once unchanged since this
    // one began.
    if (hex.mid(kField, kField) != me.boot)
        return !me.machine.isEmpty() && hex.left(kField) == me.machine && unchangedSinceBoot(fd, bootedThere);
    if (hex.mid(2 * kField, kField) != me.space)
        return false;
    const QByteArray start = hex.mid(kFixedHex);
    // This process: only a draft it marked there and let go.
    if (pid == me.pid && start == me.start)
        return letGo(maker, fd);
    bool read = false;
    const QByteArray ticks = QByteArray::number(start.toULongLong(&read, 16));
    return read && processGone(pid, ticks);
}

// A draft told by its mark alone: its recorded maker judged, else its age.
bool markedGone(int fd, const QByteArrayList& maker, const BootThere& bootedThere)
{
    const Self me = self();
    bool numbered = false;
    const qint64 pid = maker.isEmpty() ? 0 : maker.at(1).toLongLong(&numbered);
    if (numbered && pid > 0 && !me.system.isEmpty() && maker.at(0) == me.system)
        return pid == me.pid && maker.at(2) == me.startTicks ? letGo(maker, fd) : processGone(pid, maker.at(2));
    // Of another boot, of this computer's or of a clone's, or of a maker not
    // told: only once unchanged since this computer last started.
    return unchangedSinceBoot(fd, bootedThere);
}

}  // namespace

QByteArray bodyOf(const QByteArray& name)
{
    return name.endsWith(DraftEnd) || name.endsWith(PlacingEnd) ? name.chopped(EndSize) : QByteArray();
}

QByteArray tag()
{
    return self().tag;
}

int tagStart(const QByteArray& body)
{
    int at = body.size();
    // "-N" after a number: a further draft of that process.
    const int attempt = runStart(body, at, isDigit);
    const bool further = attempt < at && attempt > 1 && body.at(attempt - 1) == '-';
    if (further)
        at = attempt - 1;
    // The maker's hexadecimal part, then its number.
    const int hex = runStart(body, at, isHex);
    const bool tagged = at - hex > kFixedHex && at - hex <= kLongestHex && hex > 1 && body.at(hex - 1) == '.';
    if (tagged)
        at = hex - 1;
    const int number = runStart(body, at, isDigit);
    if (number < at && number > 0 && body.at(number - 1) == '.')
        return number - 1;
    return further || tagged ? -1 : body.size();
}

bool set(int fd, const QByteArray& target)
{
    // Marked only once locked: a mark without a lock would let a running
    // maker's draft be taken for a dead one's. The lock is not waited for:
    // whoever holds it on a new file, the draft goes on without a mark.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // The maker first: a mark without one is never taken for a dead maker's
    // of this boot.
    const Self me = self();
    struct stat st;
    if (!me.system.isEmpty() && ::fstat(fd, &st) == 0) {
        const quint64 number = ++lastNumber;
        const QByteArray maker = me.system + ' ' + QByteArray::number(me.pid) + ' ' + me.startTicks + ' '
                                 + QByteArray::number(number) + ' ' + (me.machine.isEmpty() ? QByteArray("-") : me.machine);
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

bool isOwnTag(const QByteArray& name)
{
    qint64 pid = 0;
    QByteArray hex;
    if (!splitTag(name.mid(name.lastIndexOf('/') + 1), &pid, &hex))
        return false;
    const Self me = self();
    return !me.tag.isEmpty()
           && (hex.mid(kField, kField) == me.boot || (!me.machine.isEmpty() && hex.left(kField) == me.machine));
}

bool makerGone(int fd, const QByteArray& path, const BootThere& bootedThere)
{
    // A lock another holds here: its maker runs. Where the file system takes
    // no lock, the maker is told by the rest.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QByteArrayList maker = makerOf(fd);
    qint64 pid = 0;
    QByteArray hex;
    if (splitTag(name, &pid, &hex))
        return isOwnTag(name) && taggedGone(fd, pid, hex, maker, bootedThere);
    return !of(fd).isEmpty() && markedGone(fd, maker, bootedThere);
}

}  // namespace CopyMark
