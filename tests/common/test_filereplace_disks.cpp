// The replacement and the explorer's copy on the disks users carry and the
// mounts they meet: tmpfs, ext4 (also nosuid and noexec), btrfs, FUSE disks
// that refuse or ignore mode changes, FAT and exFAT through FUSE, a file
// mounted over another, no /proc; saved by root and by an ordinary user,
// set-ID bits kept; and the words of a save that another file beats to its
// name. What killed saves left on such disks: test_leftdrafts_disks.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "copymark.h"
#include "diskruns.h"
#include "filereplace.h"
#include "nativefolder.h"
#include "testenv.h"
#include "writerrig.h"

namespace {

using namespace diskruns;
using writerrig::Disk;

const QByteArray OldText = "G0 X0\nM30\n";
const QByteArray NewText = "G0 X1 Y2\nG1 Z-1 F100\nM30\n";
// Another user, by number.
constexpr uid_t Other = 4242;
// The ordinary users' umask in the tables; -1 for root.
constexpr int Root = -1;

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode `echo > new` gives a new file there (made with mode, as the
// shell makes one with 0666).
mode_t newFileModeIn(const QString& dir, mode_t mode)
{
    const QByteArray probe = QFile::encodeName(dir + "/echo.probe");
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    struct stat st = {};
    if (fd >= 0) {
        ::fstat(fd, &st);
        ::close(fd);
        ::unlink(probe.constData());
    }
    return st.st_mode & 07777;
}

// The file's capabilities as stored (security.capability); empty for none.
QByteArray capabilitiesOf(const QByteArray& path)
{
    char value[64];
    const ssize_t n = ::getxattr(path.constData(), "security.capability", value, sizeof value);
    return n > 0 ? QByteArray(value, int(n)) : QByteArray();
}

// Whether this process has mounts of its own (writerrig::ownMounts), which
// no other process sees.
bool ownMountNamespace()
{
    struct stat mine;
    struct stat parent;
    return ::stat("/proc/self/ns/mnt", &mine) == 0
           && ::stat(qPrintable(QStringLiteral("/proc/%1/ns/mnt").arg(::getppid())), &parent) == 0
           && mine.st_ino != parent.st_ino;
}

// An empty file system over this process's /proc for as long as this lives,
// where the process has mounts of its own.
class HiddenProc
{
public:
    HiddenProc() : m_hidden(ownMountNamespace() && ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0) {}
    ~HiddenProc()
    {
        if (m_hidden)
            ::umount2("/proc", MNT_DETACH);
    }
    HiddenProc(const HiddenProc&) = delete;
    HiddenProc& operator=(const HiddenProc&) = delete;
    bool hidden() const { return m_hidden; }

private:
    bool m_hidden;
};

}  // namespace

class TestFileReplaceDisks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void savesOnFuseDisks_data();
    void savesOnFuseDisks();
    void writesMountedFileInPlace();
    void linkToFolderIsAFolder_data();
    void linkToFolderIsAFolder();
    void savesWithoutProc_data();
    void savesWithoutProc();
    void keepsModes_data();
    void keepsModes();
    void saysWhoTookTheName();

private:
    QString m_base;
};

void TestFileReplaceDisks::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: it mounts disks");
    m_base = testenv::scratchDir() + "/filereplace-disks";
    QDir(m_base).removeRecursively();
    QVERIFY(QDir().mkpath(m_base));
    ::umask(022);
    QVERIFY2(!CopyMark::tag().isEmpty(), "the system tells no maker's tag");
}

void TestFileReplaceDisks::savesOnFuseDisks_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<QString>("caller");
    // The old file's mode, set beside a mirror; 0: as the disk gives it;
    // -1: no old file.
    QTest::addColumn<int>("oldMode");
    for (const Disk disk : {Disk::ChmodDenied, Disk::ChmodIgnored, Disk::Fat, Disk::ExFat}) {
        const bool mirror = disk == Disk::ChmodDenied || disk == Disk::ChmodIgnored;
        for (const int mode : mirror ? QList<int>{0640, 0666} : QList<int>{0}) {
            for (const char* caller : {"save", "explorer replace"})
                QTest::addRow("%s, %s of a %04o file", qPrintable(writerrig::diskText(disk)), caller, mode)
                    << int(disk) << QString(caller) << mode;
        }
        for (const char* caller : {"save", "explorer copy", "download that skips"})
            QTest::addRow("%s, %s of a new file", qPrintable(writerrig::diskText(disk)), caller) << int(disk) << QString(caller) << -1;
    }
}

// Each writer onto a FUSE disk: the file holds the new bytes, with the mode
// the old file had or the one a new file gets there, replaced is said with
// nothing else, and nothing is left beside it.
void TestFileReplaceDisks::savesOnFuseDisks()
{
    QFETCH(int, disk);
    QFETCH(QString, caller);
    QFETCH(int, oldMode);
    const QString dir = m_base + "/disk";
    const writerrig::OwnDisk fuse(Disk(disk), dir, m_base + "/work");
    if (!fuse.why().isEmpty())
        QSKIP(qPrintable(fuse.why()));
    const QString target = dir + "/prog.nc";
    const QString source = m_base + "/source.nc";
    QVERIFY(testenv::writeFile(source, NewText));
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    if (oldMode >= 0) {
        QVERIFY(testenv::writeFile(target, OldText));
        if (oldMode > 0)
            QCOMPARE(::chmod(QFile::encodeName(fuse.backing() + "/prog.nc").constData(), mode_t(oldMode)), 0);
    }
    const mode_t expected = oldMode >= 0 ? modeOf(target) : newFileModeIn(dir, caller == "save" || caller.startsWith("download") ? 0666 : 0644);
    QString reason;
    bool replaced = false;
    if (caller == "save") {
        replaced = filereplace::replace(target, NewText, &reason) == filereplace::Outcome::Replaced;
    } else if (caller == "explorer replace") {
        replaced = NativeFolder::replaceFile(QFile::encodeName(source), QFile::encodeName(target), &reason)
                   == filereplace::Outcome::Replaced;
    } else if (caller == "explorer copy") {
        replaced = NativeFolder::copyFile(QFile::encodeName(source), QFile::encodeName(target));
        reason = replaced ? QString() : filereplace::errorText(errno);
    } else {
        filereplace::Replacement download(target);
        QVERIFY2(download.begin(&reason), qPrintable(reason));
        QVERIFY(filereplace::writeAll(download.fd(), NewText.constData(), size_t(NewText.size())));
        replaced = download.commit(quint64(NewText.size()), &reason, true) == filereplace::Outcome::Replaced;
    }
    QVERIFY2(replaced, qPrintable(reason));
    QVERIFY2(reason.isEmpty(), qPrintable(reason));
    QCOMPARE(testenv::readFile(target), NewText);
    QCOMPARE(modeOf(target), expected);
    QCOMPARE(writerrig::OwnDisk::settledEntries(dir), QStringList{"prog.nc"});
}

// A file mounted over another (a container's configuration) cannot be
// renamed over: it is written in place, as `echo > file` would.
void TestFileReplaceDisks::writesMountedFileInPlace()
{
    const QString dir = m_base + "/bound";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir + "/conf"));
    const QString source = dir + "/source.cfg";
    const QString target = dir + "/conf/app.cfg";
    QVERIFY(testenv::writeFile(source, OldText));
    QVERIFY(testenv::writeFile(target, "under the mount"));
    QCOMPARE(::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND, nullptr), 0);
    const auto unmount = qScopeGuard([&target] { ::umount2(QFile::encodeName(target).constData(), MNT_DETACH); });
    const QStringList before = entries(dir + "/conf");
    QString error;
    const auto got = filereplace::replace(target, NewText, &error);
    QVERIFY2(got == filereplace::Outcome::Replaced, qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(testenv::readFile(source), NewText);
    QCOMPARE(entries(dir + "/conf"), before);
}

void TestFileReplaceDisks::linkToFolderIsAFolder_data()
{
    QTest::addColumn<QString>("to");
    QTest::newRow("sub/.") << "sub/.";
    QTest::newRow("sub/..") << "sub/..";
}

// A link to a folder by "." or ".." is refused with the kernel's word.
void TestFileReplaceDisks::linkToFolderIsAFolder()
{
    QFETCH(QString, to);
    const QString dir = m_base + "/dots";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir + "/sub"));
    QVERIFY(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(dir + "/l").constData()) == 0);
    QString error;
    QCOMPARE(filereplace::replace(dir + "/l", NewText, &error), filereplace::Outcome::Unchanged);
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EISDIR))), qPrintable(error));
    QVERIFY(QFileInfo(dir + "/l").isSymLink());
}

void TestFileReplaceDisks::savesWithoutProc_data()
{
    QTest::addColumn<QString>("caller");
    // The old file's mode; -1: no old file.
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<int>("umask");
    // What a refusal says; empty where the file is to be replaced.
    QTest::addColumn<QString>("word");
    QTest::newRow("a save of a 0640 file") << "save" << 0640 << 022 << "";
    QTest::newRow("a save of a new file") << "save" << -1 << 022 << "";
    QTest::newRow("a save of a new file, umask 077") << "save" << -1 << 077 << "";
    QTest::newRow("a save of a hard-linked 0640 file, written in place") << "save in place" << 0640 << 022 << "";
    QTest::newRow("the explorer's replace of a 0640 file") << "explorer replace" << 0640 << 022 << "";
    QTest::newRow("the explorer's copy of a new file") << "explorer copy" << -1 << 022 << "";
    // A draft there could be neither named without /proc nor removed.
    QTest::newRow("a save of a new file in an append-only folder")
        << "save append-only" << -1 << 022 << "/proc is not mounted";
}

// Where /proc is not mounted, a save works as the user's own write would:
// the file holds the new bytes with the mode it had, or a new file's, and
// nothing is left beside it or in the temporary folder; what cannot be done
// without /proc is refused with a word that says so.
void TestFileReplaceDisks::savesWithoutProc()
{
    QFETCH(QString, caller);
    QFETCH(int, oldMode);
    QFETCH(int, umask);
    QFETCH(QString, word);
    const QString dir = m_base + "/noproc";
    const QString temp = m_base + "/noproc-temp";
    if (QFileInfo::exists(dir))
        QProcess::execute("chattr", {"-a", dir});
    for (const QString& d : {dir, temp}) {
        QDir(d).removeRecursively();
        QVERIFY(QDir().mkpath(d));
    }
    const QString target = dir + "/prog.nc";
    const QString second = dir + "/second.nc";
    const QString source = m_base + "/noproc-source.nc";
    QVERIFY(testenv::writeFile(source, NewText));
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    const mode_t umaskBefore = ::umask(mode_t(umask));
    const auto restore = qScopeGuard([&] {
        ::umask(umaskBefore);
        QProcess::execute("chattr", {"-a", dir});
    });
    if (oldMode >= 0) {
        QVERIFY(testenv::writeFile(target, OldText));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(oldMode)), 0);
    }
    if (caller == "save in place")
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()), 0);
    const mode_t expected = oldMode >= 0 ? mode_t(oldMode) : newFileModeIn(dir, caller == "explorer copy" ? 0644 : 0666);
    if (caller == "save append-only")
        QCOMPARE(QProcess::execute("chattr", {"+a", dir}), 0);
    const QStringList laid = entries(dir);
    QString said;
    if (caller.startsWith("save")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp);
        said = runSave(target, NewText, env, -1, withoutProc(mode_t(umask)));
    } else {
        const HiddenProc hidden;
        if (!hidden.hidden())
            QSKIP("this test has no mounts of its own to hide /proc in");
        QString reason;
        if (caller == "explorer replace") {
            const auto got = NativeFolder::replaceFile(QFile::encodeName(source), QFile::encodeName(target), &reason);
            said = got == filereplace::Outcome::Replaced ? QStringLiteral("Replaced") : QStringLiteral("Unchanged");
        } else {
            said = NativeFolder::copyFile(QFile::encodeName(source), QFile::encodeName(target)) ? QStringLiteral("Replaced")
                                                                                              : QStringLiteral("Unchanged");
            reason = said == "Replaced" ? QString() : filereplace::errorText(errno);
        }
        if (!reason.isEmpty())
            said += ": " + reason;
    }
    QCOMPARE(entries(temp), QStringList());
    if (!word.isEmpty()) {
        QVERIFY2(said.startsWith("Unchanged: ") && said.contains(word), qPrintable(said));
        QCOMPARE(entries(dir), laid);
        return;
    }
    QCOMPARE(said, QString("Replaced"));
    QCOMPARE(testenv::readFile(target), NewText);
    QCOMPARE(modeOf(target), expected);
    if (caller == "save in place")
        QCOMPARE(testenv::readFile(second), NewText);
    QStringList made = laid;
    if (oldMode < 0)
        made << "prog.nc";
    made.sort();
    QCOMPARE(entries(dir), made);
}

void TestFileReplaceDisks::keepsModes_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("umask");
    const auto row = [](Disk disk, const char* layout, int mode, int umask) {
        const QString saver =
            umask == Root ? QStringLiteral("root") : QStringLiteral("a user, umask %1").arg(umask, 3, 8, QLatin1Char('0'));
        QTest::addRow("%s, %s, %04o, %s", qPrintable(writerrig::diskText(Disk(disk))), layout, mode, qPrintable(saver))
            << int(disk) << QString(layout) << mode << umask;
    };
    const char* own = "a folder of the user's";
    for (const Disk disk : {Disk::Room, Disk::Ext4, Disk::Ext4NoSuid, Disk::Btrfs, Disk::ChmodDenied, Disk::ChmodIgnored})
        row(disk, own, 04755, 022);
    row(Disk::Room, own, 02755, 002);
    row(Disk::Room, own, 06750, 077);
    row(Disk::Room, own, 06750, Root);
    row(Disk::Btrfs, own, 06750, Root);
    row(Disk::Room, "a set-group-ID folder", 02775, 002);
    row(Disk::Room, "a folder with a default ACL", 04755, 022);
    row(Disk::Room, "two links", 06750, 022);
    row(Disk::Room, "an extended attribute", 04755, 022);
    // Given by root (setcap); a write takes them off.
    const char* capable = "a file capability";
    const char* capableLinked = "a file capability, two links";
    for (const int umask : {Root, 022}) {
        row(Disk::Room, capable, 0755, umask);
        row(Disk::Room, capableLinked, 0755, umask);
    }
    row(Disk::Room, capable, 04755, Root);
    row(Disk::Ext4, capable, 0755, Root);
    row(Disk::Ext4, "a file bound over another", 04755, 022);
    row(Disk::Room, "no /proc", 04755, 077);
}

// A save by the file's owner, an ordinary user or root, keeps the file's
// whole mode, set-ID bits included (which a write by one who may not set
// them takes off), and its capabilities (which any write takes off), on
// each disk and in each folder a user has; where they cannot be kept, the
// save says which. Where the user could not write the file by hand either
// (a disk that refuses to take the bits off), it is refused with the
// reason. Nothing is left beside the file.
void TestFileReplaceDisks::keepsModes()
{
    QFETCH(int, disk);
    QFETCH(QString, layout);
    QFETCH(int, mode);
    QFETCH(int, umask);
    writerrig::User user;
    QString why;
    if (umask != Root && !writerrig::ordinaryUser(&user, &why))
        QSKIP(qPrintable(why));
    const uid_t uid = umask == Root ? 0 : user.uid;
    const gid_t gid = umask == Root ? 0 : user.gid;
    const QString dir = m_base + "/modes";
    const QString cache = m_base + "/modes-cache";
    QDir(cache).removeRecursively();
    QVERIFY(QDir().mkpath(cache));
    QCOMPARE(::chown(QFile::encodeName(cache).constData(), uid, gid), 0);
    const writerrig::OwnDisk own(Disk(disk), dir, m_base + "/work");
    if (!own.why().isEmpty())
        QSKIP(qPrintable(own.why()));
    // Owners and modes are set beside a mirror, which refuses or ignores them.
    const QString real = own.backing().isEmpty() ? dir : own.backing();
    const auto give = [](const QString& path, uid_t u, gid_t g, int m) {
        const QByteArray p = QFile::encodeName(path);
        return ::chown(p.constData(), u, g) == 0 && ::chmod(p.constData(), mode_t(m)) == 0;
    };
    const bool setIdFolder = layout == "a set-group-ID folder";
    QVERIFY(give(real, setIdFolder ? 0 : uid, gid, setIdFolder ? 02775 : 0755));
    const QString target = dir + "/prog.nc";
    QVERIFY(testenv::writeFile(real + "/prog.nc", OldText));
    // The file that holds the bytes: another, bound over the target.
    QString file = real + "/prog.nc";
    if (layout == "a file bound over another") {
        file = m_base + "/modes-bound.nc";
        QVERIFY(testenv::writeFile(file, OldText));
        QCOMPARE(::mount(QFile::encodeName(file).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                         nullptr),
                 0);
    }
    const auto unbind = qScopeGuard([&] {
        if (file != real + "/prog.nc")
            ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
    });
    // The mode after the owner: a change of owner takes set-ID bits off.
    QVERIFY(give(file, uid, gid, mode));
    const QByteArray path = QFile::encodeName(file);
    if (layout == "a folder with a default ACL")
        QCOMPARE(QProcess::execute("setfacl", {"-d", "-m", QStringLiteral("u:%1:rw-").arg(Other), real}), 0);
    if (layout.endsWith("two links"))
        QCOMPARE(::link(path.constData(), QFile::encodeName(real + "/second.nc").constData()), 0);
    if (layout == "an extended attribute")
        QCOMPARE(::setxattr(path.constData(), "user.origin", "cam", 3, 0), 0);
    if (layout.startsWith("a file capability"))
        QCOMPARE(QProcess::execute("setcap", {"cap_net_raw+ep", file}), 0);
    const QByteArray capabilities = capabilitiesOf(path);
    const QStringList before = writerrig::OwnDisk::settledEntries(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", cache);
    const QStringList saver = runner(mode_t(umask == Root ? 022 : umask), umask == Root ? nullptr : &user, layout == "no /proc");
    const QString said = runSave(target, NewText, env, -1, saver);
    const bool saved = said.startsWith("Replaced");
    if (!saved) {
        // Refused, with the reason, only where the user could not write the
        // file by hand either.
        QVERIFY2(said.startsWith("Unchanged: "), qPrintable(said));
        QStringList byHand = saver;
        byHand << "sh" << "-c" << "printf x 2>/dev/null >> \"$0\"" << target;
        QVERIFY2(QProcess::execute(byHand.takeFirst(), byHand) != 0, qPrintable(said));
    }
    QCOMPARE(testenv::readFile(target), saved ? NewText : OldText);
    if (layout.endsWith("two links"))
        QCOMPARE(testenv::readFile(real + "/second.nc"), NewText);
    // Given back by root; what an ordinary user cannot give back is named.
    if (umask == Root)
        QCOMPARE(capabilitiesOf(path).toHex(), capabilities.toHex());
    else if (capabilitiesOf(path) != capabilities)
        QVERIFY2(said.contains("cap_net_raw+ep"), qPrintable(said));
    struct stat st;
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid);
    QCOMPARE(st.st_gid, gid);
    const mode_t lost = mode_t(mode) & ~st.st_mode & (S_ISUID | S_ISGID);
    QVERIFY2(!(lost & S_ISUID) || said.contains("set-user-ID"), qPrintable(said));
    QVERIFY2(!(lost & S_ISGID) || said.contains("set-group-ID"), qPrintable(said));
    QCOMPARE((st.st_mode & 07777) | lost, mode_t(mode));
    QCOMPARE(writerrig::OwnDisk::settledEntries(dir), before);
    QCOMPARE(entries(cache), QStringList());
}

// A save that makes a new file only, which another program's file of that
// name beats to it as it takes the name (the system refuses the name as
// taken), says so and leaves nothing behind.
void TestFileReplaceDisks::saysWhoTookTheName()
{
    const QString dir = m_base + "/race";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/prog.nc";
    QString error;
    filereplace::Outcome got = filereplace::Outcome::Replaced;
    const auto save = [&] {
        filereplace::Replacement mine(target);
        QVERIFY2(mine.begin(&error), qPrintable(error));
        QVERIFY(filereplace::writeAll(mine.fd(), NewText.constData(), size_t(NewText.size())));
        got = mine.commit(quint64(NewText.size()), &error, true);
    };
    // The same save again, its rename that takes the name refused.
    QVERIFY(writerrig::failingCall(dir, "renameat2", writerrig::Which::First, EEXIST, save,
                                   [&] { QVERIFY(QFile::remove(target)); }));
    QCOMPARE(got, filereplace::Outcome::Unchanged);
    QVERIFY2(error.contains("changed or replaced meanwhile"), qPrintable(error));
    QCOMPARE(entries(dir), QStringList());
}

int main(int argc, char** argv)
{
    writerrig::ownMounts();
    QCoreApplication app(argc, argv);
    TestFileReplaceDisks test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_filereplace_disks.moc"
