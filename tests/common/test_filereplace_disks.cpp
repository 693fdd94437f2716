// The replacement and the explorer's copy on the disks users carry and the
// mounts they meet: tmpfs, ext4 (also nosuid and noexec), btrfs, FUSE disks
// that refuse or ignore mode changes, FAT and exFAT through FUSE, a file
// mounted over another, no /proc; saved by root and by an ordinary user,
// set-ID bits kept; what killed saves left, of this boot, an earlier one, a
// clone of this computer, a version before, on disks without attributes,
// and a new file a kill left half placed; a large folder read once, not at
// every save, yet a draft left within a tick of its times found; and the
// words of a save that another file beats to its name.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "copymark.h"
#include "filereplace.h"
#include "nativefolder.h"
#include "testenv.h"
#include "writerrig.h"

namespace {

using writerrig::Disk;

const QByteArray OldText = "G0 X0\nM30\n";
const QByteArray NewText = "G0 X1 Y2\nG1 Z-1 F100\nM30\n";
constexpr int RunWaitMs = 30000;
// The attribute a replacement marks its drafts with, and the maker the
// version before recorded beside it.
const char Mark[] = "user.download-copy";
const char Maker[] = "user.download-copy.maker";
// Another user, by number.
constexpr uid_t Other = 4242;
// Files in the large folder whose reads are counted, and saves into it.
constexpr int FolderFiles = 300;
constexpr int Saves = 10;
// A tag's hexadecimal fields: computer, boot, space of process numbers.
constexpr int Field = 8;
// How old a folder's last whole read may be before a save reads it again.
constexpr qint64 ReadAgainMs = 2000;
// Tries at leaving a draft within the tick of a read of its folder.
constexpr int TickAttempts = 20;
// The ordinary users' umask in the tables; -1 for root.
constexpr int Root = -1;

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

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

// The command that runs a program under the umask given, as the user where
// one is given, and where hideProc, as where /proc is not mounted (a
// container, a chroot): in a mount namespace of its own with an empty file
// system over /proc.
QStringList runner(mode_t umask, const writerrig::User* user = nullptr, bool hideProc = false)
{
    QStringList command;
    if (hideProc)
        command << "unshare" << "--mount" << "--";
    command << "sh" << "-c"
            << QStringLiteral("umask %1 && %2exec \"$0\" \"$@\"")
                   .arg(umask, 3, 8, QLatin1Char('0'))
                   .arg(hideProc ? "mount -t tmpfs none /proc && " : "");
    if (user)
        command << "setpriv" << QStringLiteral("--reuid=%1").arg(user->uid) << QStringLiteral("--regid=%1").arg(user->gid)
                << "--init-groups" << "--";
    return command;
}

QStringList withoutProc(mode_t umask = 022)
{
    return runner(umask, nullptr, true);
}

// The environment of a process whose calls on the files of folder the
// fault shim counts (and, steered further, fails).
QProcessEnvironment shimmed(const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("CNC_FAULT_FOLDERS", folder);
    return env;
}

// filereplace_run as a process of its own (where bootedAgo is given, in a
// time namespace whose computer started that many seconds ago), run through
// `wrapper` where given; what it said, or its errors where it said nothing
// (a sanitizer's warnings where /proc is not mounted are no part of it).
QString runSave(const QString& path, const QByteArray& text, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                int bootedAgo = -1, const QStringList& wrapper = {}, const QString& how = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    QStringList command;
    if (bootedAgo >= 0) {
        QFile uptime("/proc/uptime");
        uptime.open(QIODevice::ReadOnly);
        const qint64 up = uptime.readAll().split('.').value(0).toLongLong();
        command << "unshare" << "--time" << "--boottime" << QString::number(bootedAgo - up) << "--";
    }
    command << wrapper << FILEREPLACE_RUN_PATH << path << QString::fromLatin1(text);
    if (!how.isEmpty())
        command << how;
    p.start(command.takeFirst(), command);
    if (!p.waitForFinished(RunWaitMs)) {
        p.kill();
        p.waitForFinished();
        return "the helper did not end";
    }
    const QByteArray said = p.readAllStandardOutput().trimmed();
    return QString::fromLocal8Bit(said.isEmpty() ? p.readAllStandardError().trimmed() : said);
}

// This process's tag with the fields given replaced: the hexadecimal part
// starts after the number.
QByteArray tagWith(const QByteArray& pid, int field, const QByteArray& value)
{
    const QByteArray mine = CopyMark::tag();
    QByteArray hex = mine.mid(mine.indexOf('.') + 1);
    if (field >= 0)
        hex.replace(field * Field, Field, value);
    return pid + '.' + hex;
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
    void init();
    void savesOnFuseDisks_data();
    void savesOnFuseDisks();
    void leftDraftsGo_data();
    void leftDraftsGo();
    void readsFolderOnce();
    void writesMountedFileInPlace();
    void linkToFolderIsAFolder_data();
    void linkToFolderIsAFolder();
    void savesWithoutProc_data();
    void savesWithoutProc();
    void keepsModes_data();
    void keepsModes();
    void placesNewFilesWhole_data();
    void placesNewFilesWhole();
    void findsDraftsLeftWithinATick();
    void saysWhoTookTheName();

private:
    QString m_base;
};

void TestFileReplaceDisks::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: it mounts disks");
    // A folder of each part's own: the parts run side by side.
    m_base = testenv::scratchDir() + "/filereplace-disks" + qEnvironmentVariable("CNC_TEST_SHARD").replace('/', '-');
    QDir(m_base).removeRecursively();
    QVERIFY(QDir().mkpath(m_base));
    ::umask(022);
    QVERIFY2(!CopyMark::tag().isEmpty(), "the system tells no maker's tag");
}

void TestFileReplaceDisks::init()
{
    // The left drafts' rows mostly wait for time to pass: a part of their
    // own, where the test runs in two.
    if (!testenv::inShard(QTest::currentTestFunction() == QLatin1String("leftDraftsGo") ? 0 : 1))
        QSKIP("run by another part of this test");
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

void TestFileReplaceDisks::leftDraftsGo_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<int>("disk");
    // Whether the draft has not changed since the later save's computer
    // started (a restart between).
    QTest::addColumn<bool>("aged");
    QTest::addColumn<bool>("removed");
    const int plain = int(Disk::Room);
    QTest::newRow("a killed save's on FAT") << "killed" << int(Disk::Fat) << false << true;
    QTest::newRow("a killed save's on exFAT") << "killed" << int(Disk::ExFat) << false << true;
    QTest::newRow("a save's killed before its mark, through a mirror")
        << "killed unmarked" << int(Disk::ChmodIgnored) << false << true;
    QTest::newRow("of an earlier boot of this computer") << "earlier boot" << plain << true << true;
    QTest::newRow("of an earlier boot of this computer, on FAT") << "earlier boot" << int(Disk::Fat) << true << true;
    QTest::newRow("of an earlier boot, another user's file") << "earlier boot, another's" << plain << true << false;
    // A clone of this computer (the same machine id, another boot) on a
    // shared folder that locks do not cross may be writing it.
    QTest::newRow("of another boot of this computer, written since it started")
        << "earlier boot" << plain << false << false;
    QTest::newRow("a running save's of a clone of this computer, through a mirror")
        << "clone running" << int(Disk::ChmodIgnored) << false << false;
    QTest::newRow("of another computer") << "another computer" << plain << false << false;
    QTest::newRow("of a running process of this boot") << "running" << plain << false << false;
    QTest::newRow("the version before's, unchanged since the computer started")
        << "version before" << plain << true << true;
    QTest::newRow("the last version's, of another boot, unchanged since the computer started")
        << "last version" << plain << true << true;
    QTest::newRow("the user's, unmarked, unchanged since the computer started") << "user's" << plain << true << false;
    QTest::newRow("marked by a maker of an earlier boot of this computer")
        << "marked earlier boot" << plain << true << true;
    QTest::newRow("marked by a maker of another boot of this computer, written since it started")
        << "marked earlier boot" << plain << false << false;
    // Where the later save cannot tell its own boot, the maker may run.
    QTest::newRow("marked by a maker of another boot, judged where /proc is not mounted")
        << "marked earlier boot, without /proc" << plain << true << false;
}

// What a save stopped by a kill, a crash or a power cut left beside the file
// goes with a later save of a process of its own (one started after a
// restart where the row says so), once its maker is certainly gone; a file
// that is not certainly a draft of this computer's stays, and so does a
// running clone's, whose save then ends as if alone.
void TestFileReplaceDisks::leftDraftsGo()
{
    QFETCH(QString, draft);
    QFETCH(int, disk);
    QFETCH(bool, aged);
    QFETCH(bool, removed);
    const QString dir = m_base + "/left";
    std::unique_ptr<writerrig::OwnDisk> fuse;
    QDir(dir).removeRecursively();
    if (Disk(disk) != Disk::Room) {
        fuse = std::make_unique<writerrig::OwnDisk>(Disk(disk), dir, m_base + "/work");
        if (!fuse->why().isEmpty())
            QSKIP(qPrintable(fuse->why()));
    }
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/prog.nc";
    QVERIFY(testenv::writeFile(target, OldText));
    const QByteArray folder = QFile::encodeName(dir);
    QByteArray name;
    const auto plant = [&](const QByteArray& tag) {
        name = ".prog.nc." + tag + ".part";
        return testenv::writeFile(QFile::decodeName(folder + '/' + name), "a draft's bytes");
    };
    QProcess running;
    const auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished();
    });
    // The draft a process left or holds: the folder's other entry.
    const auto made = [&] {
        const QStringList now = writerrig::OwnDisk::settledEntries(dir);
        if (now.size() == 2)
            name = QFile::encodeName(now.at(now.at(0) == "prog.nc" ? 1 : 0));
        return now.size() == 2;
    };
    if (draft.startsWith("killed")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (draft == "killed unmarked") {
            // Killed just before the draft is locked to be marked.
            const QString trace = m_base + "/left.trace";
            QFile::remove(trace);
            env = shimmed(dir);
            QProcessEnvironment traced = env;
            traced.insert("CNC_FAULT_TRACE", trace);
            QVERIFY(runSave(target, OldText, traced).startsWith("Replaced"));
            int step = 0;
            for (const QByteArray& line : testenv::readFile(trace).split('\n')) {
                if (line.split(' ').value(1) == "flock") {
                    step = line.split(' ').value(0).toInt();
                    break;
                }
            }
            QVERIFY2(step > 0, testenv::readFile(trace).constData());
            env.insert("CNC_FAULT_STEP", QString::number(step));
            env.insert("CNC_FAULT_KILL", "1");
            runSave(target, NewText, env);
        } else {
            running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            running.start(FILEREPLACE_RUN_PATH, {target, QString::fromLatin1(NewText), "hold"});
            QVERIFY2(testenv::waitForLine(running, "begun\n", RunWaitMs), qPrintable(QString::fromLocal8Bit(running.readAll())));
            running.kill();
            QVERIFY(running.waitForFinished(RunWaitMs));
        }
        QVERIFY2(made(), qPrintable(entries(dir).join(", ")));
    } else if (draft == "clone running") {
        // A clone of this computer saves through the folder the mirror
        // shows: another boot, whose lock the mirror does not show.
        const QString bootId = m_base + "/clone.boot_id";
        QVERIFY(testenv::writeFile(bootId, "0badb007-0000-4000-8000-000000000000\n"));
        running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        running.start("unshare", {"--mount", "--", "sh", "-c",
                                  "mount --bind \"$0\" /proc/sys/kernel/random/boot_id && exec \"$@\"", bootId,
                                  FILEREPLACE_RUN_PATH, fuse->backing() + "/prog.nc", QString::fromLatin1(NewText), "hold"});
        QVERIFY2(testenv::waitForLine(running, "begun\n", RunWaitMs), qPrintable(QString::fromLocal8Bit(running.readAll())));
        QVERIFY2(made(), qPrintable(entries(dir).join(", ")));
    } else if (draft.startsWith("earlier boot")) {
        QVERIFY(plant(tagWith("1", 1, "0badb007")));
        if (draft.endsWith("another's"))
            QCOMPARE(::chown((folder + '/' + name).constData(), Other, Other), 0);
    } else if (draft == "another computer") {
        QVERIFY(plant(tagWith("1", 0, "0badc0de").replace(1 + 1 + Field, Field, "0badb007")));
    } else if (draft == "running") {
        // A process of this boot that still runs: this one's parent.
        QByteArray tag = tagWith(QByteArray::number(::getppid()), -1, {});
        QFile stat(QStringLiteral("/proc/%1/stat").arg(::getppid()));
        QVERIFY(stat.open(QIODevice::ReadOnly));
        const QByteArray fields = stat.readAll();
        const QByteArray start = fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(19);
        tag = tag.left(tag.indexOf('.') + 1 + 3 * Field) + QByteArray::number(start.toULongLong(), 16);
        QVERIFY(plant(tag));
    } else if (draft.startsWith("marked earlier boot")) {
        name = ".prog.nc.part";
        const QByteArray path = folder + '/' + name;
        QVERIFY(testenv::writeFile(QFile::decodeName(path), "a draft's bytes"));
        const QByteArray mine = CopyMark::tag();
        const QByteArray maker = "another-boot:4026531836 31337 12 1 " + mine.mid(mine.indexOf('.') + 1, Field);
        QCOMPARE(::setxattr(path.constData(), Mark, "prog.nc", 7, 0), 0);
        QCOMPARE(::setxattr(path.constData(), Maker, maker.constData(), size_t(maker.size()), 0), 0);
    } else {
        name = draft == "last version" ? ".prog.nc.31337.part" : ".prog.nc.part";
        const QByteArray path = folder + '/' + name;
        QVERIFY(testenv::writeFile(QFile::decodeName(path), "a draft's bytes"));
        if (draft != "user's")
            QCOMPARE(::setxattr(path.constData(), Mark, "prog.nc", 7, 0), 0);
        if (draft == "last version")
            QCOMPARE(::setxattr(path.constData(), Maker, "another-boot:4026531836 31337 12 1", 34, 0), 0);
    }
    // The later save runs as after a restart: the computer started a second
    // ago, after the draft's last change (whose time a FAT disk tells in
    // steps of 2 s, and the boot's start in whole seconds).
    int bootedAgo = -1;
    if (aged) {
        struct stat st;
        QCOMPARE(::stat((folder + '/' + name).constData(), &st), 0);
        bootedAgo = 1;
        QTRY_VERIFY_WITH_TIMEOUT(::time(nullptr) >= st.st_ctim.tv_sec + 4, RunWaitMs);
    }
    const QStringList before = writerrig::OwnDisk::settledEntries(dir);
    QVERIFY2(before.contains(QFile::decodeName(name)), qPrintable(before.join(", ")));
    const QString said = runSave(target, NewText, QProcessEnvironment::systemEnvironment(), bootedAgo,
                                 draft.endsWith("without /proc") ? withoutProc() : QStringList());
    QVERIFY2(said.startsWith("Replaced"), qPrintable(said));
    QCOMPARE(testenv::readFile(target), NewText);
    const QStringList after = writerrig::OwnDisk::settledEntries(dir);
    QVERIFY2(after.contains(QFile::decodeName(name)) != removed, qPrintable(after.join(", ")));
    QCOMPARE(after.size(), removed ? 1 : 2);
    if (draft == "clone running") {
        // Let go, the clone finds the file replaced since it began and says
        // so, or replaces it: never that its draft was taken away.
        running.write("\n");
        QVERIFY(running.waitForFinished(RunWaitMs));
        const QString clone = QString::fromLocal8Bit(running.readAllStandardOutput()).trimmed();
        QVERIFY2(clone.startsWith("Replaced") || clone.contains("changed"), qPrintable(clone));
        QCOMPARE(writerrig::OwnDisk::settledEntries(dir), QStringList{"prog.nc"});
    }
}

// Saves of the files of a large folder, one after another in one process,
// read the folder once; a draft another process leaves there later is still
// removed by the next of them.
void TestFileReplaceDisks::readsFolderOnce()
{
    const QString dir = m_base + "/large";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < FolderFiles; ++i)
        QVERIFY(testenv::writeFile(dir + QStringLiteral("/p%1.nc").arg(i), OldText));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto close = qScopeGuard([watch] { ::close(watch); });
    // The saves' renames, between the reads, keep the kernel from folding
    // reads one after another into one.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_ACCESS | IN_MOVED_TO | IN_CREATE) >= 0);
    // The reads of the folder itself so far.
    const auto reads = [watch] {
        int count = 0;
        char events[65536];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len == 0 && (event->mask & IN_ACCESS) && (event->mask & IN_ISDIR))
                    ++count;
                at += sizeof *event + event->len;
            }
        }
        return count;
    };
    QString error;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Saves; ++i)
        QCOMPARE(filereplace::replace(dir + QStringLiteral("/p%1.nc").arg(i), NewText, &error), filereplace::Outcome::Replaced);
    // Once, and once more for each few seconds they took: a folder's times
    // do not show every change by another.
    const int saving = reads();
    const qint64 allowed = 1 + clock.elapsed() / ReadAgainMs;
    QVERIFY2(saving <= allowed, qPrintable(QStringLiteral("%1 saves in %2 ms read the folder %3 times")
                                               .arg(Saves)
                                               .arg(clock.elapsed())
                                               .arg(saving)));

    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(FILEREPLACE_RUN_PATH, {dir + "/p0.nc", QString::fromLatin1(OldText), "hold"});
    QVERIFY(testenv::waitForLine(other, "begun\n", RunWaitMs));
    other.kill();
    QVERIFY(other.waitForFinished(RunWaitMs));
    QCOMPARE(entries(dir).size(), FolderFiles + 1);
    QCOMPARE(filereplace::replace(dir + "/p1.nc", OldText, &error), filereplace::Outcome::Replaced);
    QCOMPARE(entries(dir).size(), FolderFiles);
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
    row(Disk::Ext4, "a file bound over another", 04755, 022);
    row(Disk::Room, "no /proc", 04755, 077);
}

// A save by the file's owner, an ordinary user or root, keeps the file's
// whole mode, set-ID bits included (which a write by one who may not set
// them takes off), on each disk and in each folder a user has; where they
// cannot be kept, the save says which. Where the user could not write the
// file by hand either (a disk that refuses to take the bits off), it is
// refused with the reason. Nothing is left beside the file.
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
    else if (layout == "two links")
        QCOMPARE(::link(path.constData(), QFile::encodeName(real + "/second.nc").constData()), 0);
    else if (layout == "an extended attribute")
        QCOMPARE(::setxattr(path.constData(), "user.origin", "cam", 3, 0), 0);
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
    if (layout == "two links")
        QCOMPARE(testenv::readFile(real + "/second.nc"), NewText);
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

void TestFileReplaceDisks::placesNewFilesWhole_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<QString>("how");
    for (const Disk disk : {Disk::Fat, Disk::ExFat}) {
        QTest::addRow("%s, a save that makes new files only", qPrintable(writerrig::diskText(disk))) << int(disk) << "new";
        QTest::addRow("%s, the explorer's copy", qPrintable(writerrig::diskText(disk))) << int(disk) << "copy";
    }
}

// A new file put in place on a disk that can take a name only by making an
// empty file there first: each step of the placing fails in turn, or the
// process is killed just before it. A failed step leaves the name free or
// the file whole; after a kill, the same save or copy run again (as a sync
// that skips existing files is) ends with the file whole, and nothing is
// left beside it.
void TestFileReplaceDisks::placesNewFilesWhole()
{
    QFETCH(int, disk);
    QFETCH(QString, how);
    const QString dir = m_base + "/placing";
    const writerrig::OwnDisk own(Disk(disk), dir, m_base + "/work");
    if (!own.why().isEmpty())
        QSKIP(qPrintable(own.why()));
    const QString target = dir + "/prog.nc";
    const QString trace = m_base + "/placing.trace";
    const QProcessEnvironment env = shimmed(dir);
    const auto empty = [&] {
        for (const QString& name : writerrig::OwnDisk::settledEntries(dir))
            QFile::remove(dir + '/' + name);
        return writerrig::OwnDisk::settledEntries(dir).isEmpty();
    };
    QFile::remove(trace);
    QProcessEnvironment traced = env;
    traced.insert("CNC_FAULT_TRACE", trace);
    QString said = runSave(target, NewText, traced, -1, {}, how);
    QVERIFY2(said.startsWith("Replaced"), qPrintable(said));
    // The steps from the first try at the name on: the placing.
    QList<QPair<int, QByteArray>> steps;
    for (const QByteArray& line : testenv::readFile(trace).split('\n')) {
        const QByteArrayList f = line.split(' ');
        if (f.size() == 3 && (!steps.isEmpty() || f[1] == "renameat2"))
            steps.append({f[0].toInt(), f[1]});
    }
    QVERIFY2(steps.size() >= 4, testenv::readFile(trace).constData());
    QStringList wrong;
    for (const auto& step : steps) {
        for (const bool kill : {false, true}) {
            QVERIFY(empty());
            QProcessEnvironment faulty = env;
            faulty.insert("CNC_FAULT_STEP", QString::number(step.first));
            faulty.insert(kill ? "CNC_FAULT_KILL" : "CNC_FAULT_ERRNO", kill ? "1" : QString::number(EIO));
            said = runSave(target, NewText, faulty, -1, {}, how);
            const QString row = QStringLiteral("step %1 (%2, %3)").arg(step.first).arg(QString::fromLatin1(step.second), kill ? "kill" : "EIO");
            QStringList left = writerrig::OwnDisk::settledEntries(dir);
            if (!kill) {
                const bool placed = said.startsWith("Replaced");
                if (placed ? testenv::readFile(target) != NewText : QFile::exists(target))
                    wrong << QStringLiteral("%1: said \"%2\", the file holds %3 bytes").arg(row, said).arg(testenv::readFile(target).size());
                if (left != (placed ? QStringList{"prog.nc"} : QStringList()))
                    wrong << row + ": left " + left.join(", ");
                continue;
            }
            said = runSave(target, NewText, QProcessEnvironment::systemEnvironment(), -1, {}, how);
            left = writerrig::OwnDisk::settledEntries(dir);
            if (testenv::readFile(target) != NewText)
                wrong << QStringLiteral("%1, then run again: said \"%2\", the file holds %3 bytes")
                             .arg(row, said)
                             .arg(testenv::readFile(target).size());
            if (left != QStringList{"prog.nc"})
                wrong << row + ", then run again: left " + left.join(", ");
        }
    }
    for (const QString& row : wrong)
        qWarning("%s", qPrintable(row));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// A draft another process left within the same tick of the folder's times
// (FAT's 2 s), which therefore look as this process last saw them, is still
// removed by a save of this process once its last read of the folder is a
// few seconds old.
void TestFileReplaceDisks::findsDraftsLeftWithinATick()
{
    const QString disk = m_base + "/tick";
    const writerrig::OwnDisk own(Disk::Fat, disk, m_base + "/work");
    if (!own.why().isEmpty())
        QSKIP(qPrintable(own.why()));
    // A folder below the disk's top, whose times move with each change.
    const QString dir = disk + "/d";
    QVERIFY(QDir().mkpath(dir));
    const QByteArray folder = QFile::encodeName(dir);
    const QString draft = dir + "/.p1.nc." + QString::fromLatin1(tagWith("1", -1, {})) + ".part";
    const auto times = [&folder] {
        struct stat st = {};
        ::stat(folder.constData(), &st);
        return qMakePair(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    };
    // This process reads the folder, then the draft is left (by a process
    // of this boot that has ended) within the same tick, if need be again
    // until it is: the tick is not this test's to choose.
    bool withinATick = false;
    for (int attempt = 0; attempt < TickAttempts && !withinATick; ++attempt) {
        QFile::remove(draft);
        QVERIFY(testenv::writeFile(dir + "/p0.nc", OldText));
        const auto seen = times();
        NativeFolder::removeLeftCopies(folder);
        QVERIFY(testenv::writeFile(draft, "a draft's bytes"));
        withinATick = times() == seen;
    }
    QVERIFY2(withinATick, "no draft could be left within the tick of a read");
    QTest::qWait(int(ReadAgainMs) + 100);
    QString error;
    QCOMPARE(filereplace::replace(dir + "/p0.nc", NewText, &error), filereplace::Outcome::Replaced);
    QCOMPARE(writerrig::OwnDisk::settledEntries(dir), QStringList{"p0.nc"});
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
