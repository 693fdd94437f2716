// Telling the drafts that stopped copies and saves left in a folder, and
// removing them without reading a large folder again at every save.
#include "nativefolder.h"

#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "copymark.h"
#include "filereplace.h"

namespace NativeFolder {

namespace {

// Copies of versions before this one in the making were named "." + the
// file's name (at most kTempStem bytes of it) + the mark + random letters
// and digits.
constexpr int kTempStem = 200;
constexpr char kMakingMark[] = "~copy-";
constexpr int kMarkSize = int(sizeof kMakingMark) - 1;
constexpr int kRandomChars = 6;
// The folders whose look is remembered, the latest first.
constexpr int kFoldersKept = 64;
// A folder whose times did not move with a change this process made, and
// that lie this far in the past, does not show changes by its times (as
// FAT folders through FUSE): it is read each time.
constexpr time_t kStillTimes = 2;
// A folder's times miss a change by another within the same tick (FAT's
// 2 s) or while this process changed it too: a folder is read whole again,
// whatever its times say, once its last whole read ended this long ago,
// and kReadShare times as long as that read took, so that a folder that
// reads slowly (a share, a slow FUSE mirror) takes no more than a tenth of
// the time reading it again.
constexpr std::chrono::seconds kReadAgainAfter{2};
constexpr int kReadShare = 10;
// The signal a broken lease sends (noneWriting): one a process ignores
// unless it asks for it.
constexpr int kLeaseSignal = SIGURG;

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

// Whether name may be a draft's: a copy's in the making, or a replaced
// file's (".NAME.part", ".NAME.TAG.part" and on, ".NAME.TAG.done" as the
// version before named one it was placing).
bool mayBeDraft(const QByteArray& name)
{
    return !stemOf(name).isEmpty() || (name.startsWith('.') && !CopyMark::bodyOf(name).isEmpty());
}

// Whether mark, read from the file folder/name, is that of a draft of the
// file that name is made from.
bool isMarkOf(const QByteArray& mark, const QByteArray& folder, const QByteArray& name)
{
    const QByteArray stem = stemOf(name);
    return !mark.isEmpty()
           && ((!stem.isEmpty() && mark.left(kTempStem) == stem) || filereplace::isDraftName(folder, name, mark));
}

// Whether the open file folder/name is told a draft: by its maker's tag in
// its name, or by its mark.
bool isDraft(int fd, const QByteArray& folder, const QByteArray& name)
{
    return CopyMark::isOwnTag(name) || isMarkOf(CopyMark::of(fd), folder, name);
}

// The file folder/name opened for reading where its name is that of a
// draft and it is a regular file; -1 else. No link is followed.
int openDraft(const QByteArray& folder, const QByteArray& name, struct stat* st)
{
    if (!mayBeDraft(name))
        return -1;
    const int fd = ::open(join(folder, name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What became of a name a clean-up looked at.
enum class Left { Other, Removed, Stays };

// Whether no program has the file at path, seen as st, open for writing:
// the kernel grants a read lease only then, on a file of the user's (or to
// root). A lease another process breaks meanwhile, opening the file, sends
// a signal: one this process ignores, else none is taken. False where it
// cannot be told.
bool noneWriting(const QByteArray& path, const struct stat& st)
{
    struct sigaction was;
    if (::sigaction(kLeaseSignal, nullptr, &was) != 0 || (was.sa_flags & SA_SIGINFO)
        || (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN))
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat now;
    const bool none = fd >= 0 && ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino
                      && ::fcntl(fd, F_SETSIG, kLeaseSignal) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (none)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0)
        ::close(fd);
    return none;
}

// Whether st is the empty file placeNew made to take the name `name` for
// the draft `draft` (its name as made, ending in CopyMark::DraftEnd).
bool isPlaceholder(const struct stat& st, const QByteArray& draft, const QByteArray& name)
{
    return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_mtim.tv_sec == filereplace::placeholderTime(draft, name);
}

// The empty file in folder that the maker of the draft `draft` made to take
// its file's name, whose start `shown` its name shows (cut short where the
// name is long): empty where there is none. False where the folder cannot
// be read.
bool placeholderOf(const QByteArray& folder, const QByteArray& draft, const QByteArray& shown, QByteArray* name,
                   struct stat* st)
{
    // A name is cut at a character's end, up to 3 bytes short of the
    // longest the folder takes.
    const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
    QByteArrayList names{shown};
    if (draft.size() + 3 >= (limit > 0 ? limit : NAME_MAX)) {
        names.clear();
        if (!entries(folder, &names))
            return false;
    }
    name->clear();
    for (const QByteArray& candidate : names) {
        if (candidate.startsWith(shown) && filereplace::isDraftName(folder, draft, candidate)
            && ::lstat(join(folder, candidate).constData(), st) == 0 && isPlaceholder(*st, draft, candidate)) {
            *name = candidate;
            return true;
        }
    }
    return true;
}

// Ends the draft folder/name, open as fd, whose maker is gone: a whole one
// its maker was killed while putting in place (filereplace::placeNew) goes
// over the empty file its maker made for it, once no program has that open
// for writing; any other is removed, and so is one whose empty file has
// gone, been replaced or written: what has the name then stays as it is.
// True once the draft's name is gone; it stays while that cannot be told.
bool settleLeft(int fd, const QByteArray& folder, const QByteArray& name)
{
    const QByteArray path = join(folder, name);
    const QByteArray body = CopyMark::bodyOf(name);
    const int tag = CopyMark::tagStart(body);
    QByteArray target;
    struct stat held = {};
    const QByteArray draft = body + CopyMark::DraftEnd;
    if (tag >= 1 && !placeholderOf(folder, draft, body.mid(1, tag - 1), &target, &held))
        return false;
    if (target.isEmpty())
        return ::unlink(path.constData()) == 0;
    const QByteArray to = join(folder, target);
    if (!noneWriting(to, held))
        return false;
    // Only while that name still holds the empty file.
    struct stat now;
    if (::lstat(to.constData(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino
        || !isPlaceholder(now, draft, target))
        return false;
    CopyMark::clear(fd);
    return ::rename(path.constData(), to.constData()) == 0;
}

// The start of this computer's boot by the clock of a folder's file system
// (a share's server's): the time it dates a file made there now, less the
// time since the boot; known from an earlier clean-up, else asked once,
// where a draft's age is judged. The file is nameless, or a draft of this
// process's that goes at once (one a kill leaves goes with the next
// clean-up). Where no file can be made there (a disk full to its last
// entry), by this computer's own clock: a draft a kill left then frees its
// room, while a clone whose clock runs ahead may take a running save's
// draft on such a disk for an old one (that save then fails, and says so).
// 0 where neither can be told.
class FolderClock
{
public:
    FolderClock(const QByteArray& folder, qint64 known) : m_folder(folder), m_booted(known) {}
    qint64 booted()
    {
        if (m_asked || m_booted > 0)
            return m_booted;
        m_asked = true;
        struct stat st;
        bool dated = false;
        const int unnamed = filereplace::openUnnamed(m_folder, O_RDWR | O_CLOEXEC, 0600);
        if (unnamed >= 0) {
            dated = ::fstat(unnamed, &st) == 0;
            ::close(unnamed);
        } else if (errno == EOPNOTSUPP || errno == EISDIR) {
            filereplace::OwnFile probe;
            m_named = probe.createCopy(QFile::decodeName(m_folder), QStringLiteral("clock"), 0600);
            dated = m_named && ::fstat(probe.fd(), &st) == 0;
        }
        if (!dated) {
            struct timespec here;
            dated = ::clock_gettime(CLOCK_REALTIME, &here) == 0;
            st.st_ctim = here;
        }
        // The time since the boot taken last, and rounded up: the start
        // lies rather too early than too late, which keeps a draft.
        struct timespec up;
        if (dated && ::clock_gettime(CLOCK_BOOTTIME, &up) == 0)
            m_booted = st.st_ctim.tv_sec - up.tv_sec - (up.tv_nsec > 0 ? 1 : 0);
        return m_booted;
    }
    // The start, where it was known or asked; 0 else.
    qint64 known() const { return m_booted; }
    // Whether the file it made had a name: the folder changed.
    bool named() const { return m_named; }

private:
    QByteArray m_folder;
    bool m_asked = false;
    bool m_named = false;
    qint64 m_booted = 0;
};

// Settles folder/name where it is a draft whose maker is gone (settleLeft);
// it stays where its maker runs or is not told gone.
Left removeIfLeft(const QByteArray& folder, const QByteArray& name, FolderClock* clock)
{
    struct stat st;
    const int fd = openDraft(folder, name, &st);
    if (fd < 0)
        return Left::Other;
    Left left = Left::Other;
    if (isDraft(fd, folder, name)) {
        left = Left::Stays;
        const QByteArray path = join(folder, name);
        struct stat now;
        // Only while the name still holds the file judged.
        if (CopyMark::makerGone(fd, path, [clock] { return clock->booted(); }) && ::lstat(path.constData(), &now) == 0
            && now.st_dev == st.st_dev && now.st_ino == st.st_ino && settleLeft(fd, folder, name))
            left = Left::Removed;
    }
    ::close(fd);
    return left;
}

// A folder as a clean-up last read it: its state then, whether its times
// tell a change, the drafts that stayed, when it is to be read whole
// again, and the start of this boot by its clock (FolderClock; 0 where not
// asked), found again with each whole read.
struct Seen {
    FolderState state;
    bool telling = true;
    QByteArrayList staying;
    std::chrono::steady_clock::time_point readAgain;
    qint64 booted = 0;
};

std::mutex seenLock;
QList<Seen> seen;

int seenAt(const FolderState& state)
{
    for (int i = 0; i < seen.size(); ++i) {
        if (seen.at(i).state.dev == state.dev && seen.at(i).state.ino == state.ino)
            return i;
    }
    return -1;
}

void remember(const Seen& look)
{
    const std::lock_guard<std::mutex> guard(seenLock);
    const int at = seenAt(look.state);
    if (at >= 0)
        seen.removeAt(at);
    seen.prepend(look);
    while (seen.size() > kFoldersKept)
        seen.removeLast();
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FolderState::operator==(const FolderState& o) const
{
    return dev == o.dev && ino == o.ino && sameTime(modified, o.modified) && sameTime(changed, o.changed);
}

bool folderState(const QByteArray& folder, FolderState* state)
{
    struct stat st;
    if (::stat(folder.constData(), &st) != 0)
        return false;
    state->dev = st.st_dev;
    state->ino = st.st_ino;
    state->modified = st.st_mtim;
    state->changed = st.st_ctim;
    return true;
}

void changedHere(const QByteArray& folder, const FolderState& before)
{
    FolderState now;
    if (!folderState(folder, &now))
        return;
    const std::lock_guard<std::mutex> guard(seenLock);
    const int at = seenAt(now);
    if (at < 0 || !(seen.at(at).state == before))
        return;
    Seen& look = seen[at];
    look.state = now;
    if (now == before && ::time(nullptr) - now.modified.tv_sec > kStillTimes)
        look.telling = false;
}

bool isCopyInMaking(const QByteArray& folder, const QByteArray& name)
{
    struct stat st;
    const int fd = openDraft(folder, name, &st);
    const bool draft = fd >= 0 && isDraft(fd, folder, name);
    if (fd >= 0)
        ::close(fd);
    return draft;
}

void removeLeftCopies(const QByteArray& folder)
{
    Seen look;
    if (!folderState(folder, &look.state))
        return;
    QByteArrayList names;
    bool unchanged = false;
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> guard(seenLock);
        const int at = seenAt(look.state);
        look.telling = at < 0 || seen.at(at).telling;
        unchanged = at >= 0 && look.telling && seen.at(at).state == look.state && now < seen.at(at).readAgain;
        if (unchanged) {
            names = seen.at(at).staying;
            look.readAgain = seen.at(at).readAgain;
            look.booted = seen.at(at).booted;
        }
    }
    FolderClock clock(folder, look.booted);
    if (unchanged) {
        // Changed by this process alone since it was read: only the drafts
        // that stayed are looked at again.
        bool removed = false;
        for (const QByteArray& name : names) {
            const Left left = removeIfLeft(folder, name, &clock);
            removed = removed || left == Left::Removed;
            if (left == Left::Stays)
                look.staying << name;
        }
        look.booted = clock.known();
        remember(look);
        if (removed || clock.named())
            changedHere(folder, look.state);
        return;
    }
    // Read whole; the state taken before, so that a change meanwhile makes
    // the next clean-up read it again.
    if (!entries(folder, &names))
        return;
    for (const QByteArray& name : names) {
        if (removeIfLeft(folder, name, &clock) == Left::Stays)
            look.staying << name;
    }
    const auto read = std::chrono::steady_clock::now();
    look.readAgain = read + std::max<std::chrono::steady_clock::duration>(kReadAgainAfter, kReadShare * (read - now));
    look.booted = clock.known();
    remember(look);
    // The file the clock made is this process's change alone; one by
    // another meanwhile shows by the next whole read at the latest.
    if (clock.named())
        changedHere(folder, look.state);
}

}  // namespace NativeFolder
