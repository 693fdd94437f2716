#include "filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "copymark.h"
#include "filecaps.h"
#include "nativefolder.h"

namespace filereplace {

namespace {

// Links followed at most, as the kernel does.
constexpr int MaxLinkDepth = 40;
// What an in-place write moves at a time.
constexpr int BufferSize = 64 * 1024;
// The inode flags a user sets (chattr): a new file gets them only from its
// folder, and a rename loses those the target has beyond.
constexpr int UserFlags = FS_FL_USER_MODIFIABLE | FS_NOCOW_FL | FS_PROJINHERIT_FL;
// Where the old bytes of a file written in place are kept when its own
// folder takes no new entry: in the user's cache folder, which a reboot
// leaves, unlike the temporary folder.
const char KeptFolder[] = "cnc-saves";
constexpr mode_t KeptFolderMode = 0700;

// Whether a failed draft means the folder takes no new entry while the
// target itself may still be writable.
bool folderClosed(int error)
{
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// The names of the extended attributes that list (flistxattr or llistxattr
// bound to a file) gives; false when it fails, but on a file system without
// them.
template <typename List>
bool attributeNames(List list, QByteArrayList* names)
{
    const ssize_t size = list(nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    QByteArray all(int(size), '\0');
    const ssize_t listed = list(all.data(), size_t(all.size()));
    if (listed < 0)
        return false;
    for (const QByteArray& name : all.left(int(listed)).split('\0')) {
        if (!name.isEmpty())
            *names << name;
    }
    return true;
}

// Whether a file renamed over the target may keep what the target has: its
// owner (a new file is the user's), its other links, and no extended
// attributes beyond the labels every file gets (security.*), as the folder
// gives a new file no ACL entries. The draft is then compared whole.
bool renameMayKeep(const QByteArray& target, const struct stat& st, const QByteArray& folder)
{
    if (st.st_uid != ::geteuid() || st.st_nlink != 1)
        return false;
    if (::lgetxattr(folder.constData(), DefaultAclKey, nullptr, 0) >= 0 || (errno != ENODATA && errno != ENOTSUP))
        return false;
    QByteArrayList names;
    const auto list = [&target](char* to, size_t size) { return ::llistxattr(target.constData(), to, size); };
    return attributeNames(list, &names)
           && std::all_of(names.cbegin(), names.cend(), [](const QByteArray& name) { return name.startsWith("security."); });
}

// The open file's extended attributes but the drafts' mark and its
// capabilities (its ACL entries among them), sorted, and the flags a user
// sets; false when not all can be read.
bool extrasOf(int fd, QByteArrayList* attributes, int* flags)
{
    if (::ioctl(fd, FS_IOC_GETFLAGS, flags) != 0)
        *flags = 0;
    *flags &= UserFlags;
    QByteArrayList names;
    if (!attributeNames([fd](char* to, size_t size) { return ::flistxattr(fd, to, size); }, &names))
        return false;
    for (const QByteArray& name : names) {
        // Capabilities are given after the last write, which takes them off.
        if (CopyMark::isMark(name) || name == "security.capability")
            continue;
        const ssize_t n = ::fgetxattr(fd, name.constData(), nullptr, 0);
        QByteArray value(int(qMax<ssize_t>(n, 0)), '\0');
        if (n < 0 || ::fgetxattr(fd, name.constData(), value.data(), size_t(value.size())) != n)
            return false;
        *attributes << name + '\0' + value;
    }
    std::sort(attributes->begin(), attributes->end());
    return true;
}

// Whether the draft, renamed over the target, keeps the target's extended
// attributes and flags: both have the same.
bool sameExtras(int draft, const QByteArray& target)
{
    const int fd = ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArrayList ours;
    QByteArrayList theirs;
    int ourFlags = 0;
    int theirFlags = 0;
    const bool same = extrasOf(draft, &ours, &ourFlags) && extrasOf(fd, &theirs, &theirFlags) && ours == theirs
                      && ourFlags == theirFlags;
    ::close(fd);
    return same;
}

// Gives the draft the mode, set-ID bits included, which a rename keeps;
// false where the file system gives or keeps another (it changes no mode,
// or ignores the change), or the system takes the set-group-ID bit off a
// file of a group the user is not in (as a set-group-ID folder gives it).
// errno is 0 where the change was taken but not made.
bool takesMode(int draft, mode_t mode)
{
    struct stat st;
    if (::fstat(draft, &st) == 0 && (st.st_mode & 07777) == mode)
        return true;
    if (::fchmod(draft, mode) != 0 || ::fstat(draft, &st) != 0)
        return false;
    errno = 0;
    return (st.st_mode & 07777) == mode;
}

// The group a new file in the folder gets: the folder's where it passes
// its group on, else the user's.
gid_t newFileGroup(const QByteArray& folder)
{
    struct stat st;
    return ::stat(folder.constData(), &st) == 0 && (st.st_mode & S_ISGID) ? st.st_gid : ::getegid();
}

// Whether the file is a mount point of its own (a file bound over another,
// as a container's configuration): no rename can replace it.
bool mountedOn(const QByteArray& file, const QByteArray& folder)
{
    struct statx a;
    struct statx b;
    if (::statx(AT_FDCWD, file.constData(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &a) == 0
        && ::statx(AT_FDCWD, folder.constData(), 0, STATX_MNT_ID, &b) == 0 && (a.stx_mask & STATX_MNT_ID)
        && (b.stx_mask & STATX_MNT_ID))
        return a.stx_mnt_id != b.stx_mnt_id;
    struct stat fs;
    struct stat ds;
    return ::lstat(file.constData(), &fs) == 0 && ::stat(folder.constData(), &ds) == 0 && fs.st_dev != ds.st_dev;
}

// Whether two looks saw the same file, neither written nor cut between, nor
// its mode, owner, links or attributes changed (which a rename would undo).
bool sameState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Makes the folder and those missing above it, as any folder of the user's;
// false with errno set.
bool makePath(const QByteArray& dir)
{
    if (::mkdir(dir.constData(), 0777) == 0 || errno == EEXIST)
        return true;
    const int slash = dir.lastIndexOf('/');
    return errno == ENOENT && slash > 0 && makePath(dir.left(slash))
           && (::mkdir(dir.constData(), 0777) == 0 || errno == EEXIST);
}

// The user's folder for kept old bytes, made the user's alone when missing;
// empty, with the reason in *why, when it cannot be made or is not the
// user's own.
QString keptFolder(QString* why)
{
    // Where Qt looks, but for the root folder it takes when HOME is unset.
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    const QByteArray home = qgetenv("HOME");
    if (!xdg.startsWith('/') && home.isEmpty()) {
        *why = xdg.isEmpty()
            ? QStringLiteral("there is no cache folder to keep it in, as neither XDG_CACHE_HOME nor HOME is set")
            : QStringLiteral("there is no cache folder to keep it in, as XDG_CACHE_HOME \"%1\" is relative, which is "
                             "not used, and HOME is not set")
                  .arg(QFile::decodeName(xdg));
        return {};
    }
    const QByteArray cache = xdg.startsWith('/') ? xdg : home + "/.cache";
    if (!makePath(cache)) {
        *why = QStringLiteral("the cache folder \"%1\" cannot be made: %2").arg(QFile::decodeName(cache), errorText(errno));
        return {};
    }
    const QByteArray path = cache + '/' + KeptFolder;
    const QString dir = QFile::decodeName(path);
    const int made = ::mkdir(path.constData(), KeptFolderMode) == 0 ? 0 : errno;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        *why = QStringLiteral("\"%1\" cannot be made: %2").arg(dir, errorText(made ? made : errno));
    else if (S_ISLNK(st.st_mode))
        *why = QStringLiteral("\"%1\" is a link, not a folder of the user's own").arg(dir);
    else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        *why = QStringLiteral("\"%1\" is not a folder of the user's own").arg(dir);
    else
        return dir;
    return {};
}

// Whether the folder keeps every entry it is given (chattr +a): no draft
// made there could be renamed or removed again.
bool keepsAll(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool read = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return read && (flags & FS_APPEND_FL);
}

QString busyText()
{
    return QStringLiteral("it is in use (locked by another program or download)");
}

QString changedText()
{
    return QStringLiteral("it was changed or replaced meanwhile, by another program or save");
}

// The set-ID bits of mode named ("set-user-ID bit" and the like); empty for
// none.
QString setIdText(mode_t mode)
{
    const bool user = mode & S_ISUID;
    const bool group = mode & S_ISGID;
    return user && group ? QStringLiteral("set-user-ID and set-group-ID bits")
           : user        ? QStringLiteral("set-user-ID bit")
           : group       ? QStringLiteral("set-group-ID bit")
                         : QString();
}

// The notes that are not empty, one after another.
QString joined(const QStringList& notes)
{
    QStringList said = notes;
    said.removeAll(QString());
    return said.join(QStringLiteral("; "));
}

bool readFd(int fd, QByteArray* bytes)
{
    bytes->clear();
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes->append(block, int(n));
    }
}

}  // namespace

QString targetOf(const QString& path)
{
    QByteArray at = QFile::encodeName(path);
    if (at.isEmpty())
        return path;
    if (!at.startsWith('/'))
        at = QFile::encodeName(QDir::currentPath()) + '/' + at;
    // As the kernel goes: the folder's own links first, then the link's
    // text from the folder the link really lies in.
    for (int depth = 0; depth <= MaxLinkDepth; ++depth) {
        const int slash = at.lastIndexOf('/');
        const QByteArray name = at.mid(slash + 1);
        char folder[PATH_MAX];
        if (name.isEmpty() || name == "." || name == ".."
            || !::realpath(slash > 0 ? at.left(slash).constData() : "/", folder))
            return path;
        const QByteArray real = (qstrcmp(folder, "/") == 0 ? QByteArray() : QByteArray(folder)) + '/' + name;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(real.constData(), link, sizeof link);
        if (n < 0)
            return QFile::decodeName(real);
        if (size_t(n) == sizeof link)
            return path;
        const QByteArray to(link, int(n));
        at = to.startsWith('/') ? to : real.left(real.lastIndexOf('/')) + '/' + to;
    }
    return path;
}

QString tempFolder()
{
    const QString temp = QDir::tempPath();
    if (!temp.isEmpty())
        return temp;
    const QString set = qEnvironmentVariable("TMPDIR");
    return QDir::cleanPath(set.isEmpty() ? QStringLiteral("/tmp") : set);
}

QString nameNotTextText()
{
    return QStringLiteral("its name, or that of a link on the way to it, is not valid text here");
}

Replacement::Replacement(const QString& path, bool followLinks, mode_t newMode)
    : m_path(path),
      m_target(followLinks ? targetOf(path) : path),
      m_followLinks(followLinks),
      m_newMode(newMode),
      m_buffer(BufferSize, Qt::Uninitialized)
{
    // What killed saves and copies left there goes, however this one is
    // made, and before the target is looked at: a new file one was putting
    // in place is then whole.
    const QByteArray dir = QFile::encodeName(QFileInfo(m_target).absolutePath());
    m_appendOnly = keepsAll(dir);
    if (!m_appendOnly)
        NativeFolder::removeLeftCopies(dir);
}

bool Replacement::begin(QString* error)
{
    const QByteArray target = QFile::encodeName(m_target);
    m_found = ::lstat(target.constData(), &m_old) == 0;
    if (!m_found && errno != ENOENT) {
        *error = errorText(errno);
        return false;
    }
    // A link still there after every link was followed: a loop, a chain
    // longer than the kernel follows, a way through a folder that is not
    // there, or a link to a folder ("sub/."); the kernel's word for it.
    struct stat reached;
    if (m_found && m_followLinks && S_ISLNK(m_old.st_mode)) {
        const bool there = ::stat(QFile::encodeName(m_path).constData(), &reached) == 0;
        *error = !there                     ? errorText(errno)
                 : S_ISDIR(reached.st_mode) ? errorText(EISDIR)
                 : S_ISREG(reached.st_mode) ? errorText(ELOOP)
                                            : QStringLiteral("it is not a plain file");
        return false;
    }
    // The links followed as text must end where the kernel's way does.
    if (m_followLinks && m_path != m_target && ::stat(QFile::encodeName(m_path).constData(), &reached) == 0
        && (!m_found || reached.st_dev != m_old.st_dev || reached.st_ino != m_old.st_ino)) {
        *error = nameNotTextText();
        return false;
    }
    // A link there (one not followed) is replaced as a new file is made.
    m_exists = m_found && !S_ISLNK(m_old.st_mode);
    if (m_exists)
        m_capabilities = capabilitiesOf(target);
    if (m_exists && !S_ISREG(m_old.st_mode)) {
        *error = S_ISDIR(m_old.st_mode) ? errorText(EISDIR) : QStringLiteral("it is not a plain file");
        return false;
    }
    // A file the user may not write is not the user's to replace.
    if (m_exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        *error = errorText(errno);
        return false;
    }
    const QFileInfo info(m_target);
    const QString folder = info.absolutePath();
    const QByteArray dir = QFile::encodeName(folder);
    if (m_exists
        && (m_appendOnly || mountedOn(target, dir) || !renameMayKeep(target, m_old, dir)))
        return beginInPlace(0, error);
    // A new file there: its draft without a name until the commit names it.
    if (m_appendOnly) {
        if (m_draft.createUnnamed(folder, m_newMode, &m_mode))
            return true;
        const int refused = errno;
        const QString unnamed = unnamedNamingFailure();
        *error = refused != EOPNOTSUPP && refused != EISDIR ? errorText(refused)
                 : unnamed.isEmpty()
                     ? QStringLiteral("its folder keeps every file made in it (append-only) and makes no file without "
                                      "a name, so a draft there would stay")
                     : QStringLiteral("its folder keeps every file made in it (append-only), so a draft there would "
                                      "stay, and a draft without a name cannot be named here: %1")
                           .arg(unnamed);
        return false;
    }
    // A replacement's draft has the target's mode from the start, its group
    // bits only where it is made in the target's group; a new file's the
    // mode a new file gets there, the user's alone until the commit where
    // the mode can be given then.
    m_mode = m_old.st_mode & 07777;
    const mode_t made = m_exists ? m_mode & (newFileGroup(dir) == m_old.st_gid ? 0777 : 0707) : m_newMode;
    NativeFolder::FolderState before;
    const bool looked = NativeFolder::folderState(dir, &before);
    const auto privacy = m_exists ? OwnFile::Privacy::AsMade : OwnFile::Privacy::UntilCommit;
    if (!m_draft.createCopy(folder, info.fileName(), made, privacy, m_exists ? nullptr : &m_mode)) {
        const int refused = errno;
        if (m_exists && folderClosed(refused))
            return beginInPlace(refused, error);
        *error = errorText(refused);
        return false;
    }
    if (looked)
        NativeFolder::changedHere(dir, before);
    if (!m_exists)
        return true;
    struct stat draft;
    if (::fstat(m_draft.fd(), &draft) != 0) {
        *error = errorText(errno);
        return false;
    }
    // The draft takes the target's group, where the user may give it that,
    // and must have what the target has beyond its bytes; group bits for
    // another group than the one it was made for are never given.
    const bool group = draft.st_gid == m_old.st_gid
                       || (!(draft.st_mode & 070) && ::fchown(m_draft.fd(), uid_t(-1), m_old.st_gid) == 0);
    if (group && takesMode(m_draft.fd(), m_mode) && sameExtras(m_draft.fd(), target))
        return true;
    m_draft.removeName();
    m_draft.close();
    return beginInPlace(0, error);
}

bool Replacement::beginInPlace(int refused, QString* error)
{
    if (!m_file.open(QFile::encodeName(m_target), true)) {
        // A file that does not exist needs the folder that refused.
        const int failure = errno == ENOENT && refused ? refused : errno;
        *error = failure == EACCES
            ? QStringLiteral("its old bytes cannot be read to be kept aside (%1)").arg(errorText(failure))
            : errorText(failure);
        return false;
    }
    const QString temp = tempFolder();
    if (!m_draft.createNameless(temp)) {
        *error = QStringLiteral("no draft can be made in \"%1\": %2").arg(temp, errorText(errno));
        m_file.close();
        return false;
    }
    m_inPlace = true;
    return true;
}

bool Replacement::unchanged() const
{
    struct stat now;
    if (::lstat(QFile::encodeName(m_target).constData(), &now) != 0)
        return errno == ENOENT && !m_found;
    return m_found && sameState(now, m_old);
}

Outcome Replacement::commit(quint64 size, QString* error, bool noReplace)
{
    if (!m_inPlace)
        return commitByRename(error, noReplace);
    // Locked first, then looked at: a save by rename holds the same lock.
    struct stat opened;
    if (::flock(m_file.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        *error = busyText();
        return Outcome::Busy;
    }
    if (::fstat(m_file.fd(), &opened) != 0 || !sameState(opened, m_old) || !unchanged()) {
        *error = changedText();
        return Outcome::Unchanged;
    }
    const QFileInfo info(m_target);
    // A folder that keeps every file made in it would keep the old bytes too.
    const QString oldDir = m_appendOnly ? QString() : info.absolutePath();
    QString why;
    const InPlace written =
        writeInPlace(m_file.fd(), m_draft.fd(), size, &m_aside, oldDir, keptFolder, info.fileName(), &m_buffer, &why);
    if (written == InPlace::Busy) {
        *error = busyText();
        return Outcome::Busy;
    }
    const QString note = joined({why, keepSetIdBits(), giveCapabilitiesBack(m_file.fd(), m_capabilities)});
    switch (written) {
    case InPlace::Written:
        m_file.close();
        *error = note;
        return Outcome::Replaced;
    case InPlace::Kept:
        *error = note;
        return Outcome::Unchanged;
    case InPlace::Busy:
    case InPlace::Damaged:
        break;
    }
    m_aside.keep();
    *error = QStringLiteral("%1. Its old content is kept in \"%2\"").arg(note, QFile::decodeName(m_aside.path()));
    return Outcome::Damaged;
}

QString Replacement::keepSetIdBits()
{
    // The kernel takes them off a file written by one who may not set them;
    // a rename keeps them.
    const mode_t mode = m_old.st_mode & 07777;
    struct stat now;
    if (!(mode & (S_ISUID | S_ISGID)) || (::fstat(m_file.fd(), &now) == 0 && (now.st_mode & 07777) == mode))
        return {};
    const bool set = ::fchmod(m_file.fd(), mode) == 0;
    const int failure = errno;
    const bool seen = ::fstat(m_file.fd(), &now) == 0;
    if (set && seen && (now.st_mode & 07777) == mode)
        return {};
    const mode_t lost = seen ? mode & ~now.st_mode & (S_ISUID | S_ISGID) : mode & (S_ISUID | S_ISGID);
    return QStringLiteral("the write took off its %1, which could not be put back (%2)")
        .arg(setIdText(lost), set ? QStringLiteral("the system does not let this user set it") : errorText(failure));
}

Outcome Replacement::commitByRename(QString* error, bool noReplace)
{
    const QByteArray to = QFile::encodeName(m_target);
    // Held while the target is looked at and replaced, as an in-place write
    // holds it; where it cannot be opened or locked, the look alone.
    const int held = m_exists ? ::open(to.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    const auto release = qScopeGuard([held] {
        if (held >= 0)
            ::close(held);
    });
    if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        *error = busyText();
        return Outcome::Busy;
    }
    if (!unchanged()) {
        *error = changedText();
        m_draft.removeName();
        return Outcome::Unchanged;
    }
    // The mode once the bytes are written: a new file's draft kept private
    // gets it only now, and a write takes the set-ID bits off a file of one
    // who may not set them. Given while still locked and marked, so that a
    // kill before leaves a draft a later clean-up removes. A mode that
    // cannot be given is said.
    if ((m_exists || m_draft.isPrivate()) && !takesMode(m_draft.fd(), m_mode)) {
        const int failure = errno;
        const QString why = failure ? errorText(failure) : QStringLiteral("the file system keeps another");
        const QString bits = setIdText(m_mode);
        *error = m_exists ? QStringLiteral("its mode %1 could not be given back to it after the write%2 (%3)")
                                .arg(m_mode, 4, 8, QLatin1Char('0'))
                                .arg(bits.isEmpty() ? QString() : QStringLiteral(", which took off its ") + bits, why)
                          : QStringLiteral("its mode %1, which a new file gets there, could not be given to it (%2)")
                                .arg(m_mode, 4, 8, QLatin1Char('0'))
                                .arg(why);
        m_draft.removeName();
        return Outcome::Unchanged;
    }
    // Where they cannot be given, the file is saved as a write by hand
    // would save it, and the word names them.
    const QString capabilities = giveCapabilitiesBack(m_draft.fd(), m_capabilities);
    if (::fsync(m_draft.fd()) != 0) {
        *error = errorText(errno);
        m_draft.removeName();
        return Outcome::Unchanged;
    }
    // Renamed by its name only while that still names this draft: the name
    // is this process's, but another program may have taken it away.
    const bool unnamed = m_draft.path().isEmpty();
    if (!unnamed && !m_draft.named()) {
        *error = QStringLiteral("its draft \"%1\" was removed or replaced meanwhile, by another program")
                     .arg(QFile::decodeName(m_draft.path()));
        return Outcome::Unchanged;
    }
    const QString folder = QFileInfo(m_target).absolutePath();
    const QByteArray dir = QFile::encodeName(folder);
    NativeFolder::FolderState before;
    const bool looked = NativeFolder::folderState(dir, &before);
    bool draftStays = false;
    const bool placed = unnamed     ? m_draft.linkAs(to)
                        : noReplace ? placeNew(m_draft.path(), to, &draftStays)
                                    : ::rename(m_draft.path().constData(), to.constData()) == 0;
    if (!placed) {
        // Taken: by another file meanwhile, or by one there from the start.
        *error = errno != EEXIST ? errorText(errno)
                 : m_found       ? QStringLiteral("a file of that name is there")
                                 : changedText();
        m_draft.removeName();
        return Outcome::Unchanged;
    }
    if (draftStays)
        m_draft.removeName();
    m_draft.keep();
    m_draft.unmark();
    // Synced: what the close might report no longer matters.
    m_draft.close();
    // The rename itself on disk: else a crash may bring back the old file.
    const int synced = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString unsynced;
    if (synced < 0 || ::fsync(synced) != 0)
        unsynced = QStringLiteral("its folder could not be synced (%1): after a crash it may hold its old content")
                       .arg(errorText(errno));
    *error = joined({capabilities, unsynced});
    if (synced >= 0)
        ::close(synced);
    if (looked)
        NativeFolder::changedHere(dir, before);
    return Outcome::Replaced;
}

QString Replacement::writeFailure(int error) const
{
    return writeFailure(errorText(error));
}

QString Replacement::writeFailure(const QString& reason) const
{
    // Written in place, the draft lies in the temporary folder, which may be
    // full where the target's disk is not.
    if (m_inPlace)
        return QStringLiteral("its draft in the temporary folder \"%1\" could not be written: %2")
            .arg(tempFolder(), reason);
    return reason;
}

QByteArray Replacement::keepDraft()
{
    return m_draft.link(tempFolder(), QFileInfo(m_target).fileName());
}

Outcome replace(const QString& path, const QByteArray& bytes, QString* error)
{
    Replacement replacement(path);
    if (!replacement.begin(error))
        return Outcome::Unchanged;
    if (!writeAll(replacement.fd(), bytes.constData(), size_t(bytes.size()))) {
        *error = replacement.writeFailure(errno);
        return Outcome::Unchanged;
    }
    return replacement.commit(quint64(bytes.size()), error);
}

bool readAll(const QString& path, QByteArray* bytes, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errorText(errno);
        return false;
    }
    const bool read = readFd(fd, bytes);
    const int failure = errno;
    ::close(fd);
    if (!read)
        *error = errorText(failure);
    return read;
}

}  // namespace filereplace
