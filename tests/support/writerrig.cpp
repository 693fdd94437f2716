/*
 * Tests how a file writer behaves on awkward files and disks. Rig::lay mounts a disk, puts the old
 * file there and records its attributes and the folder's entries; Rig::run then performs the save,
 * as another user or with a failing system call where the case asks for it, and Rig::check
 * compares the outcome with the record and with what the writer said. An empty string means that
 * the case passed. ownMounts() has to succeed before any lay(), because the mounts are made in a
 * private namespace. OwnDisk holds the disks that need an image, a loop device or a FUSE program.
 */
#include "writerrig.h"

#include "faultshim.h"
#include "modalanswer.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace writerrig {

namespace {

// Room enough for any file a writer's test saves.
const char DiskOptions[] = "size=4m,mode=0755";
// What the small disk gives a file at a time.
constexpr int PageSize = 4096;
// Another user, by number: no account is needed to own a file.
constexpr uid_t Other = 4242;
// The extended attribute in which Linux keeps a file's access ACL. Comparing its raw bytes
// compares the whole ACL.
const char AclKey[] = "system.posix_acl_access";
// The size of a disk's image: btrfs takes no less than some 110 MiB (the
// image is sparse).
constexpr qint64 ImageSize = 16 * 1024 * 1024;
constexpr qint64 BtrfsImageSize = 128 * 1024 * 1024;
// The ordinary user of the writers' tests, and its umask.
const char UserName[] = "cncsv-user";
// A file created anew under this umask cannot get 6750 by chance: 0666 becomes 0644 and 0777
// becomes 0755.
constexpr mode_t UsersUmask = 022;
// How long a FUSE tool, or FUSE's letting go of a hidden file, is waited for.
constexpr int FuseWaitMs = 30000;
// What FUSE names a file removed or replaced while still open.
const char FuseHidden[] = ".fuse_hidden";
const char UserAttribute[] = "user.origin";

// Set by ownMounts(). Rig::lay refuses to go on while it is false, so that its mounts stay out of
// the machine's own mount table.
bool g_ownMounts = false;
// Counts the images made by this process; with the process id it keeps their file names apart.
int g_images = 0;

// The tool's path, also where PATH has no sbin folder; empty when missing.
QString tool(const char* name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    return found.isEmpty() ? QStandardPaths::findExecutable(QString::fromLatin1(name), {"/usr/sbin", "/sbin"}) : found;
}

// Gives the exit code, or -1 when the tool did not start, crashed or ran out of time. The output
// is trimmed, so "/dev/loop0\n" can be used as a path at once; after a timeout `out` is left as it
// was.
int runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(FuseWaitMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput().trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// These disks are served by a program in user space. They need /dev/fuse, are unmounted through
// fusermount, and do not take a file's mode through the mount itself.
bool isFuse(Disk disk)
{
    return disk == Disk::ChmodDenied || disk == Disk::ChmodIgnored || disk == Disk::Fat || disk == Disk::ExFat;
}

// A disk an OwnDisk mounts for the rig.
bool isOwnDisk(Disk disk)
{
    return isFuse(disk) || disk == Disk::Ext4 || disk == Disk::Ext4NoSuid || disk == Disk::Btrfs;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Hex text keeps binary values comparable and printable. An attribute that is absent, unreadable
// or longer than the buffer gives "none", which no hex text can equal; an empty value gives an
// empty text.
QByteArray attribute(const QByteArray& path, const char* name)
{
    char value[1024];
    const ssize_t n = ::lgetxattr(path.constData(), name, value, sizeof value);
    return n < 0 ? QByteArray("none") : QByteArray(value, int(n)).toHex();
}

// What a save keeps of a file besides its bytes.
QByteArray attributesOf(const QString& path)
{
    // One line of text, compared as a whole before and after a save. A plain file of root's reads
    // "owner 0:0 mode 0640 links 1 acl none attribute none". lstat and lgetxattr do not follow a
    // symbolic link, so a file replaced by a link shows up as a change.
    const QByteArray p = native(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return "missing";
    return QStringLiteral("owner %1:%2 mode %3 links %4 acl %5 attribute %6")
        .arg(st.st_uid)
        .arg(st.st_gid)
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
        .arg(st.st_nlink)
        .arg(QString::fromLatin1(attribute(p, AclKey)), QString::fromLatin1(attribute(p, UserAttribute)))
        .toUtf8();
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Leaves a file "filler" behind that takes up the free space. Rig::lay lists the folder's entries
// after this, so the filler does not count as something the save left.
bool fillToTheLastBlock(const QString& dir)
{
    QFile filler(dir + QStringLiteral("/filler"));
    // Unbuffered, so that a write reports the full disk itself rather than a later flush.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // Large pieces fill the disk quickly, and the smaller ones then use what is left, down to
    // single bytes. Each size is written until a write falls short.
    for (const int piece : {65536, 4096, 1}) {
        const QByteArray block(piece, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    return true;
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Own:
        return QStringLiteral("own file");
    case Kind::HardLinked:
        return QStringLiteral("hard-linked");
    case Kind::WithAcl:
        return QStringLiteral("with an ACL entry and an attribute");
    case Kind::AnotherOwners:
        return QStringLiteral("another owner's 0664");
    case Kind::UsersSetId:
        return QStringLiteral("an ordinary user's own 6750");
    }
    return {};
}

}  // namespace

QString diskText(Disk disk)
{
    switch (disk) {
    case Disk::ChmodDenied:
        return QStringLiteral("a FUSE disk refusing mode changes");
    case Disk::ChmodIgnored:
        return QStringLiteral("a FUSE disk ignoring mode changes");
    case Disk::Fat:
        return QStringLiteral("a FAT disk through FUSE");
    case Disk::ExFat:
        return QStringLiteral("an exFAT disk through FUSE");
    case Disk::Ext4:
        return QStringLiteral("an ext4 disk");
    case Disk::Ext4NoSuid:
        return QStringLiteral("an ext4 disk mounted nosuid and noexec");
    case Disk::Btrfs:
        return QStringLiteral("a btrfs disk");
    case Disk::Room:
        return QStringLiteral("a tmpfs disk");
    default:
        return {};
    }
}

// Ends with the disk mounted, or with a reason in m_why that the caller has to look at. Nothing is
// thrown, and the destructor takes down whatever part was reached.
OwnDisk::OwnDisk(Disk disk, const QString& at, const QString& work, const User* owner) : m_at(at), m_fuse(isFuse(disk))
{
    // Passed to the FAT and exFAT mounts only: those file systems store no owners, so the mount
    // has to name one. A user with the ids 1001 gives ",uid=1001,gid=1001".
    const QString owned = owner ? QStringLiteral(",uid=%1,gid=%2").arg(owner->uid).arg(owner->gid) : QString();
    QDir().mkpath(at);
    QDir().mkpath(work);
    // A tmpfs needs no image and no tool, so it is done before the checks for them.
    if (disk == Disk::Room) {
        m_mounted = ::mount("tmpfs", native(at).constData(), "tmpfs", 0, "size=16m,mode=0755") == 0;
        if (!m_mounted)
            m_why = QStringLiteral("cannot mount a tmpfs at %1: %2").arg(at, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const bool btrfs = disk == Disk::Btrfs;
    // The tool that is looked for first. FAT and exFAT need a mkfs besides the program that mounts
    // them, which the next check covers.
    const char* needs = disk == Disk::Fat         ? "fusefat"
                        : disk == Disk::ExFat     ? "mount.exfat-fuse"
                        : btrfs                   ? "mkfs.btrfs"
                        : m_fuse                  ? "bindfs"
                                                  : "mkfs.ext4";
    if (m_fuse && !QFile::exists(QStringLiteral("/dev/fuse"))) {
        m_why = QStringLiteral("no /dev/fuse here");
        return;
    }
    if (tool(needs).isEmpty() || (disk == Disk::Fat && tool("mkfs.vfat").isEmpty())
        || (disk == Disk::ExFat && tool("mkfs.exfat").isEmpty())) {
        m_why = QStringLiteral("%1 or its mkfs is missing (scripts/setup.sh installs them)").arg(needs);
        return;
    }
    const QString image = work + QStringLiteral("/disk%1-%2.img").arg(::getpid()).arg(++g_images);
    // Resizing gives the image its length without writing its blocks; mkfs then lays the file
    // system into it.
    const auto makeImage = [&image, btrfs](const char* mkfs, const QStringList& options) {
        QFile file(image);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(btrfs ? BtrfsImageSize : ImageSize)
               && runTool(tool(mkfs), options + QStringList{image}) == 0;
    };
    // A loop device of the image's; mount(2) takes none itself.
    const auto attach = [&image, this] {
        // losetup picks a free device and prints its name. The name is kept even if the mount
        // fails afterwards, so that the destructor still detaches the device.
        QByteArray loop;
        if (runTool(tool("losetup"), {"-f", "--show", image}, &loop) == 0)
            m_loop = QString::fromLocal8Bit(loop);
        return !m_loop.isEmpty();
    };
    const auto mountLoop = [&](const char* type, unsigned long flags) {
        return attach() && ::mount(native(m_loop).constData(), native(at).constData(), type, flags, nullptr) == 0;
    };
    switch (disk) {
    case Disk::ChmodDenied:
    case Disk::ChmodIgnored:
        m_backing = work + QStringLiteral("/backing");
        // The mirror shows what its backing folder holds, so files of an earlier run would appear
        // on the new disk.
        QDir(m_backing).removeRecursively();
        QDir().mkpath(m_backing);
        // allow_other lets users besides the one who mounted the disk reach it, root or not; FUSE
        // refuses them otherwise.
        m_mounted = runTool(tool("bindfs"), {disk == Disk::ChmodDenied ? "--chmod-deny" : "--chmod-ignore", "-o",
                                              "allow_other", m_backing, at})
                    == 0;
        break;
    case Disk::Fat:
        m_mounted = makeImage("mkfs.vfat", {}) && runTool(tool("fusefat"), {"-o", "rw+,allow_other" + owned, image, at}) == 0;
        break;
    case Disk::ExFat:
        // exfat-fuse run by root takes a block device only.
        m_mounted = makeImage("mkfs.exfat", {}) && attach()
                    && runTool(tool("mount.exfat-fuse"), {"-o", "allow_other" + owned, m_loop, at}) == 0;
        break;
    case Disk::Ext4:
    case Disk::Ext4NoSuid:
        // makeImage has to come first: the loop device is attached to the finished image. The &&
        // chain stops at the first step that fails.
        m_mounted = makeImage("mkfs.ext4", {"-q"})
                    && mountLoop("ext4", disk == Disk::Ext4NoSuid ? MS_NOSUID | MS_NOEXEC : 0);
        break;
    case Disk::Btrfs:
        m_mounted = makeImage("mkfs.btrfs", {"-q"}) && mountLoop("btrfs", 0);
        break;
    default:
        break;
    }
    // The image stays while the disk is mounted; its name goes now.
    QFile::remove(image);
    // One text for each failed step from mkfs to mount; the disk and the folder tell the cases
    // apart.
    if (!m_mounted)
        m_why = QStringLiteral("cannot mount %1 at %2").arg(diskText(disk), at);
}

OwnDisk::~OwnDisk()
{
    // A FUSE disk is first unmounted by its own tool. When that fails, and for the kernel's file
    // systems at once, the mount is detached lazily, which also works while a file there is still
    // open.
    if (m_mounted && (!m_fuse || runTool(tool("fusermount"), {"-u", m_at}) != 0))
        ::umount2(native(m_at).constData(), MNT_DETACH);
    // Let go once the file system (or its program) has closed it.
    if (!m_loop.isEmpty())
        runTool(tool("losetup"), {"-d", m_loop});
}

// Lists the folder once FUSE has dropped its hidden files, looking every 10 ms. When the wait runs
// out the hidden names stay in the list, so a file that is never closed still shows up as left
// behind.
QStringList OwnDisk::settledEntries(const QString& dir)
{
    const QDeadlineTimer deadline(FuseWaitMs);
    for (;;) {
        const QStringList names = entries(dir);
        const bool hidden = std::any_of(names.cbegin(), names.cend(),
                                        [](const QString& name) { return name.startsWith(QLatin1String(FuseHidden)); });
        if (!hidden || deadline.hasExpired())
            return names;
        QTest::qWait(10);
    }
}

// Makes the account on the first call and hands out the kept copy afterwards. On failure `user` is
// untouched and `why` is filled.
bool ordinaryUser(User* user, QString* why)
{
    static User made;
    // Uid 0 stands for "not made yet", as an ordinary user never has it. A failed call leaves it
    // so, and the next call tries again.
    if (made.uid == 0) {
        const passwd* pw = nullptr;
        if (::geteuid() != 0)
            *why = QStringLiteral("needs root to make an ordinary user");
        else if (!testenv::makeAccount(QStringLiteral("useradd"), {"-M", "-U", "-s", "/usr/sbin/nologin", UserName})
                 || !(pw = ::getpwnam(UserName)))
            *why = QStringLiteral("cannot make the user %1 here").arg(UserName);
        // pw is still null in each branch that failed, the one without root included.
        if (!pw)
            return false;
        made = {QString::fromLatin1(UserName), pw->pw_uid, pw->pw_gid};
    }
    *user = made;
    return true;
}

// Changes the effective ids only. The real user id stays root's, which is what lets the destructor
// go back.
AsUser::AsUser(const User& user, mode_t umask) : m_gid(::getegid())
{
    // The first call asks only for the number of groups, the second one fills the list that the
    // destructor restores.
    const int count = ::getgroups(0, nullptr);
    m_groups.resize(size_t(qMax(count, 0)));
    // Groups first: only root may set them.
    const gid_t groups[] = {user.gid};
    // The user id goes last: after it the process may no longer change its groups. The chain stops
    // at the first failure and ok() tells of it; the destructor undoes the steps that were taken.
    m_ok = count >= 0 && ::getgroups(count, m_groups.data()) == count && ::setgroups(1, groups) == 0
           && ::setegid(user.gid) == 0 && ::seteuid(user.uid) == 0;
    m_umask = ::umask(umask);
}

AsUser::~AsUser()
{
    ::umask(m_umask);
    // The reverse order: root first, since setting the group and the group list needs it. The test
    // stops when this fails, because later cases would run with the wrong rights.
    if (::seteuid(0) != 0 || ::setegid(m_gid) != 0 || ::setgroups(m_groups.size(), m_groups.data()) != 0)
        qFatal("cannot be root again");
}

bool ownMounts()
{
    // A new namespace starts as a copy whose mounts may still be shared with the old one. Making
    // the whole tree private keeps later mounts from spreading back.
    g_ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_ownMounts;
}

void answerFileDialog(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        // The chosen file usually exists already, and the question about overwriting it would be a
        // second dialog that this answer does not cover.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(path);
        // Called by name, because QFileDialog declares accept() protected.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Returns the texts of the message boxes in the order they came up, one after another with line
// breaks between them; empty when none did.
QString boxTextsDuring(const std::function<void()>& action)
{
    QStringList texts;
    testenv::answerModalsDuring(
        [&texts](QWidget* w) {
            // Other dialogs (a file dialog) are the test's to answer.
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return;
            // The texts are taken before the click that closes the box.
            texts << box->text() + box->informativeText();
            testenv::clickMessageBoxButton(box, QMessageBox::Ok);
        },
        action);
    return texts.join(QLatin1Char('\n'));
}

// Runs the action twice: once to find which step the wanted call is, and once with that step
// failing. This holds only if both runs make the same calls, so `between` has to bring back the
// starting state. False means that no such call was made and that no second run took place.
bool failingCall(const QString& folder, const char* call, Which which, int error, const std::function<void()>& action,
                 const std::function<void()>& between)
{
    faultshim_watch(native(folder).constData());
    action();
    int step = 0;
    // Steps count from 1, so 0 means none found. For the calls open, fsync, rename, fsync and the
    // call "fsync", First stops at step 2 and Last goes on to step 4.
    for (int i = 0; i < faultshim_calls() && !(step && which == Which::First); ++i) {
        if (std::strcmp(faultshim_call(i), call) == 0)
            step = i + 1;
    }
    faultshim_watch(nullptr);
    if (!step)
        return false;
    // Runs while the watch is set to null, as laying out the files again makes calls in the same
    // folder.
    if (between)
        between();
    faultshim_watch(native(folder).constData());
    faultshim_fail(step, error);
    action();
    faultshim_watch(nullptr);
    return true;
}

void addRows()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("disk");
    // Each of these kinds is saved once with room on the disk and once without. The single rows
    // below add faults and disks that concern one kind.
    for (const Kind kind : {Kind::Own, Kind::HardLinked, Kind::WithAcl, Kind::AnotherOwners}) {
        QTest::newRow(qPrintable(kindText(kind))) << int(kind) << int(Disk::Room);
        QTest::newRow(qPrintable(kindText(kind) + QStringLiteral(", full disk"))) << int(kind) << int(Disk::Full);
    }
    QTest::newRow("own file, its folder fails to sync") << int(Kind::Own) << int(Disk::FolderSyncFails);
    QTest::newRow("hard-linked, the copy of its old content stays")
        << int(Kind::HardLinked) << int(Disk::OldCopyStays);
    // The hard-linked file is used where the old content is first copied elsewhere; the other
    // faults of this group need only a file of its own.
    QTest::newRow("hard-linked, the temporary folder full") << int(Kind::HardLinked) << int(Disk::TempFull);
    for (const Disk disk : {Disk::ChmodDenied, Disk::ChmodIgnored, Disk::Fat, Disk::Ext4NoSuid, Disk::Btrfs})
        QTest::newRow(qPrintable(QStringLiteral("own file, ") + diskText(disk))) << int(Kind::Own) << int(disk);
    QTest::newRow(qPrintable(kindText(Kind::UsersSetId))) << int(Kind::UsersSetId) << int(Disk::Room);
}

Rig::Rig(const QString& name) : m_name(name)
{
    const QString base = testenv::scratchDir() + QStringLiteral("/writerrig");
    m_folder = base + QStringLiteral("/disk");
    // Beside the disk's folder and not in it, so that filling or replacing the disk leaves the
    // cache alone.
    m_cache = base + QStringLiteral("/cache");
    m_temp = base + QStringLiteral("/tmp");
    // Old bytes kept aside go to the user's cache folder: off the small disk.
    qputenv("XDG_CACHE_HOME", native(m_cache));
}

Rig::~Rig()
{
    unmount();
}

void Rig::unmount()
{
    // Destroying the OwnDisk unmounts it. The tmpfs mounts are the Rig's own, and the temporary
    // folder's is there only for TempFull; umount2 on a folder without a mount just fails.
    m_own.reset();
    if (m_mounted) {
        ::umount2(native(m_folder).constData(), MNT_DETACH);
        ::umount2(native(m_temp).constData(), MNT_DETACH);
    }
    m_mounted = false;
}

// May be called again and again: it takes down the previous disk first, and run() relies on that
// to start over between two saves. False comes with a reason in `why`.
bool Rig::lay(Kind kind, Disk disk, const QByteArray& old, QString* why)
{
    m_kind = kind;
    m_disk = disk;
    m_old = old;
    unmount();
    // check() takes any file in the cache folder as left over by the save, so it has to start
    // empty.
    QDir(m_cache).removeRecursively();
    QDir().mkpath(m_folder);
    QDir().mkpath(m_cache);
    if (!g_ownMounts || ::geteuid() != 0) {
        *why = QStringLiteral("needs root and a mount namespace of its own");
        return false;
    }
    if (kind == Kind::UsersSetId && !ordinaryUser(&m_user, why))
        return false;
    if (isOwnDisk(disk)) {
        // The images and backing folders go beside the mount point, since the mounted disk would
        // cover anything within it.
        m_own = std::make_unique<OwnDisk>(disk, m_folder, QFileInfo(m_folder).path() + QStringLiteral("/disks"));
        if (!m_own->why().isEmpty()) {
            *why = m_own->why();
            return false;
        }
    } else {
        m_mounted = ::mount("tmpfs", native(m_folder).constData(), "tmpfs", 0, DiskOptions) == 0;
    }
    const QByteArray file = native(path());
    // The mode is set where the disk takes one: beside a mirror that refuses
    // or ignores it; a FAT disk gives its own.
    const bool fuse = isFuse(disk);
    // A mirror's file gets its mode in the backing folder, past the refusal. For FAT and exFAT the
    // path is empty and the chmod is skipped; elsewhere it is the file itself.
    const QString moded = fuse ? (m_own->backing().isEmpty() ? QString() : m_own->backing() + '/' + m_name) : path();
    if (!(m_own || m_mounted) || !testenv::writeFile(path(), old)
        || (!moded.isEmpty() && ::chmod(native(moded).constData(), 0640) != 0)) {
        *why = QStringLiteral("cannot lay out %1: %2").arg(path(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    bool laid = true;
    switch (kind) {
    case Kind::Own:
        break;
    case Kind::HardLinked:
        // The second name lies in the same folder. check() reads it to see that both names still
        // lead to the same bytes.
        laid = ::link(file.constData(), native(path() + QStringLiteral(".link")).constData()) == 0;
        break;
    case Kind::WithAcl:
        // The user is given by number, so no account has to exist. The attribute is a second thing
        // that a save by replacing the file could lose.
        laid = QProcess::execute(QStringLiteral("setfacl"), {"-m", QStringLiteral("u:%1:rw-").arg(Other), path()}) == 0
               && ::setxattr(file.constData(), UserAttribute, "plant", 5, 0) == 0;
        break;
    case Kind::AnotherOwners:
        laid = ::chown(file.constData(), Other, Other) == 0 && ::chmod(file.constData(), 0664) == 0;
        break;
    // The save runs as this user and may create files in the folder and in the cache, so both are
    // handed over along with the file.
    case Kind::UsersSetId:
        // The mode after the owner: a change of owner takes set-ID bits off.
        laid = ::chown(file.constData(), m_user.uid, m_user.gid) == 0 && ::chmod(file.constData(), 06750) == 0
               && ::chown(native(m_folder).constData(), m_user.uid, m_user.gid) == 0
               && ::chown(native(m_cache).constData(), m_user.uid, m_user.gid) == 0;
        break;
    }
    if (!laid) {
        *why = QStringLiteral("cannot make %1 %2 (setfacl from the package acl, user attributes on tmpfs)")
                   .arg(path(), kindText(kind));
        return false;
    }
    // Filled only now, because the link, the ACL and the attribute above may need room themselves.
    if (disk == Disk::Full && !fillToTheLastBlock(m_folder)) {
        *why = QStringLiteral("cannot fill %1").arg(m_folder);
        return false;
    }
    // A disk of its own with 64 kB, open to all like an ordinary temporary folder. The file's own
    // disk keeps its room.
    if (disk == Disk::TempFull
        && !(QDir().mkpath(m_temp) && ::mount("tmpfs", native(m_temp).constData(), "tmpfs", 0, "size=64k,mode=1777") == 0
             && fillToTheLastBlock(m_temp))) {
        *why = QStringLiteral("cannot fill a temporary folder at %1").arg(m_temp);
        return false;
    }
    // Recorded after the last change to the layout, so that any difference later comes from the
    // save.
    m_before = attributesOf(path());
    m_entries = entries(m_folder);
    return true;
}

// Returns what is wrong, or an empty string. The page check guards the test itself: an old file of
// 5000 bytes holds two pages, so the new content needs at least 8193 bytes to ask a full disk for
// a third.
QString Rig::run(const std::function<Said()>& save, const QByteArray& newBytes)
{
    // A full disk takes new bytes that fit in the old file's pages.
    if (m_disk == Disk::Full && (newBytes.size() + PageSize - 1) / PageSize <= (m_old.size() + PageSize - 1) / PageSize)
        return QStringLiteral("the test's new bytes fit in the old file's pages: a full disk would take them");
    if (m_kind == Kind::UsersSetId) {
        Said said;
        {
            // The inner scope ends before check(), which therefore reads the files as root again.
            // A return from within it restores root too.
            const AsUser user(m_user, UsersUmask);
            if (!user.ok())
                return QStringLiteral("cannot run the save as %1").arg(m_user.name);
            said = save();
        }
        return check(said, newBytes);
    }
    if (m_disk == Disk::Room || m_disk == Disk::Full || isOwnDisk(m_disk))
        return check(save(), newBytes);
    if (m_disk == Disk::TempFull) {
        // A null value means that the variable was unset, which differs from set but empty, so it
        // is removed again rather than set to nothing.
        const QByteArray was = qgetenv("TMPDIR");
        qputenv("TMPDIR", native(m_temp));
        const Said said = save();
        if (was.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", was);
        return check(said, newBytes);
    }
    // The folder's sync is the last one a save by rename makes, the removal
    // of the old content's copy the last removal of a write in place; the
    // file is laid out again before the save that meets the fault.
    const bool sync = m_disk == Disk::FolderSyncFails;
    // Both saves write to this, so the words of the second one, which met the fault, remain. If
    // lay() fails between them, the second save is skipped and its reason is returned instead.
    Said said;
    QString why;
    const bool failed = failingCall(
        m_folder, sync ? "fsync" : "unlink", Which::Last, sync ? EIO : EPERM,
        [&] { said = why.isEmpty() ? save() : Said(); }, [&] { lay(m_kind, m_disk, m_old, &why); });
    // Without the call there was no fault to meet, so the case would have shown nothing and counts
    // as failed.
    if (!failed)
        return QStringLiteral("the save made no %1 in %2").arg(sync ? "sync" : "removal", m_folder);
    return why.isEmpty() ? check(said, newBytes) : why;
}

// Looks at the attributes, the other link and the leftovers first, as these must hold whether or
// not the save succeeded. Then the content decides which words are expected: new bytes, old bytes
// or, always wrong, anything else.
QString Rig::check(const Said& said, const QByteArray& newBytes) const
{
    const QByteArray now = testenv::readFile(path());
    const QString word = QStringLiteral("; said %1 \"%2\"").arg(said.saved ? "saved" : "not saved", said.words);
    const QByteArray after = attributesOf(path());
    // A file that is gone reads as "missing" and is reported here too.
    if (after != m_before)
        return QStringLiteral("the file was %1, is %2").arg(QString::fromUtf8(m_before), QString::fromUtf8(after)) + word;
    if (m_kind == Kind::HardLinked && testenv::readFile(path() + QStringLiteral(".link")) != now)
        return QStringLiteral("its other link holds other bytes") + word;
    // Only a copy of the old content that the words name may stay.
    QStringList made = OwnDisk::settledEntries(m_folder);
    // Takes out the names that were there before, such as the filler and the link; what remains
    // was made by the save.
    for (const QString& name : m_entries)
        made.removeOne(name);
    // Just one new file can count as the kept copy. It has to hold the old bytes, and its full
    // path must be in the message.
    const QString kept = made.size() == 1 ? m_folder + QLatin1Char('/') + made.first() : QString();
    const bool keptSaid = !kept.isEmpty() && said.words.contains(kept) && testenv::readFile(kept) == m_old;
    if (!made.isEmpty() && !(m_disk == Disk::OldCopyStays && keptSaid))
        return QStringLiteral("left in the folder: %1").arg(made.join(' ')) + word;
    if (m_disk == Disk::OldCopyStays && !keptSaid)
        return QStringLiteral("no copy of the old content stays, or it is not said") + word;
    QDirIterator cached(m_cache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    if (cached.hasNext())
        return QStringLiteral("left in the cache folder: ") + cached.next() + word;
    if (now == newBytes) {
        if (!said.saved)
            return QStringLiteral("the file holds the new bytes") + word;
        // In these two cases the new bytes are in place before the fault comes. The save counts as
        // done, but its words have to name the file and the error.
        const int error = m_disk == Disk::FolderSyncFails ? EIO : m_disk == Disk::OldCopyStays ? EPERM : 0;
        if (error && !(said.words.contains(path()) && said.words.contains(QString::fromLocal8Bit(std::strerror(error)))))
            return QStringLiteral("the fault is not said with the file's name") + word;
        return {};
    }
    if (now != m_old)
        return QStringLiteral("the file holds %1 bytes, neither old nor new").arg(now.size()) + word;
    // A file the user could write by hand there is saved.
    if (isOwnDisk(m_disk) || m_kind == Kind::UsersSetId)
        return QStringLiteral("the file holds its old bytes on %1").arg(diskText(m_disk)) + word;
    // Old bytes are right only for a save that admits it failed; the checks below ask for the
    // reason.
    if (said.saved)
        return QStringLiteral("the file holds its old bytes") + word;
    if (!said.words.contains(path()))
        return QStringLiteral("the refusal does not name the file") + word;
    if (m_disk == Disk::Full && !said.words.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        return QStringLiteral("the refusal does not say the disk is full") + word;
    // The message has to name the temporary folder as well, since the disk that is full is not the
    // one with the file.
    if (m_disk == Disk::TempFull
        && !(said.words.contains(m_temp) && said.words.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))))
        return QStringLiteral("the refusal does not say the temporary folder %1 is full").arg(m_temp) + word;
    return {};
}

}  // namespace writerrig
