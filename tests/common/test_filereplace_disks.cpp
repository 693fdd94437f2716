// The replacement and the explorer's copy on the disks users carry and the
// mounts they meet: FUSE disks that refuse or ignore mode changes, FAT and
// exFAT through FUSE, a file mounted over another; what killed saves left,
// of this boot, an earlier one, a version before, on disks without
// attributes; and a large folder read once, not at every save.

#include <QDir>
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

QString diskName(Disk disk)
{
    switch (disk) {
    case Disk::ChmodDenied:
        return "refusing modes";
    case Disk::ChmodIgnored:
        return "ignoring modes";
    case Disk::Fat:
        return "FAT";
    case Disk::ExFat:
        return "exFAT";
    default:
        return "a plain folder";
    }
}

// The command that runs a program where /proc is not mounted (a container,
// a chroot): in a mount namespace of its own with an empty file system over
// /proc, under the umask given.
QStringList withoutProc(mode_t umask = 022)
{
    return {"unshare", "--mount", "--", "sh", "-c",
            QStringLiteral("umask %1 && mount -t tmpfs none /proc && exec \"$0\" \"$@\"").arg(umask, 3, 8, QLatin1Char('0'))};
}

// filereplace_run as a process of its own (where bootedAgo is given, in a
// time namespace whose computer started that many seconds ago), run through
// `wrapper` where given; what it said, or its errors where it said nothing
// (a sanitizer's warnings where /proc is not mounted are no part of it).
QString runSave(const QString& path, const QByteArray& text, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                int bootedAgo = -1, const QStringList& wrapper = {})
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
                QTest::addRow("%s, %s of a %04o file", qPrintable(diskName(disk)), caller, mode)
                    << int(disk) << QString(caller) << mode;
        }
        for (const char* caller : {"save", "explorer copy", "download that skips"})
            QTest::addRow("%s, %s of a new file", qPrintable(diskName(disk)), caller) << int(disk) << QString(caller) << -1;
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
    const writerrig::FuseDisk fuse(Disk(disk), dir, m_base + "/work");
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
    QCOMPARE(writerrig::FuseDisk::settledEntries(dir), QStringList{"prog.nc"});
}

void TestFileReplaceDisks::leftDraftsGo_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<int>("disk");
    QTest::addColumn<bool>("removed");
    const int plain = int(Disk::Room);
    QTest::newRow("a killed save's on FAT") << "killed" << int(Disk::Fat) << true;
    QTest::newRow("a killed save's on exFAT") << "killed" << int(Disk::ExFat) << true;
    QTest::newRow("a save's killed before its mark, through a mirror") << "killed unmarked" << int(Disk::ChmodIgnored) << true;
    QTest::newRow("of an earlier boot of this computer") << "earlier boot" << plain << true;
    QTest::newRow("of an earlier boot of this computer, on FAT") << "earlier boot" << int(Disk::Fat) << true;
    QTest::newRow("of an earlier boot, another user's file") << "earlier boot, another's" << plain << false;
    QTest::newRow("of another computer") << "another computer" << plain << false;
    QTest::newRow("of a running process of this boot") << "running" << plain << false;
    QTest::newRow("the version before's, unchanged since the computer started") << "version before" << plain << true;
    QTest::newRow("the last version's, of another boot, unchanged since the computer started")
        << "last version" << plain << true;
    QTest::newRow("the user's, unmarked, unchanged since the computer started") << "user's" << plain << false;
    QTest::newRow("marked by a maker of an earlier boot of this computer") << "marked earlier boot" << plain << true;
    // Where the later save cannot tell its own boot, the maker may run.
    QTest::newRow("marked by a maker of another boot, judged where /proc is not mounted")
        << "marked earlier boot, without /proc" << plain << false;
}

// What a save stopped by a kill, a crash or a power cut left beside the file
// goes with a later save of a process of its own (one started after a
// restart where the row says so), once its maker is certainly gone; a file
// that is not certainly a draft of this computer's stays.
void TestFileReplaceDisks::leftDraftsGo()
{
    QFETCH(QString, draft);
    QFETCH(int, disk);
    QFETCH(bool, removed);
    const QString dir = m_base + "/left";
    std::unique_ptr<writerrig::FuseDisk> fuse;
    QDir(dir).removeRecursively();
    if (Disk(disk) != Disk::Room) {
        fuse = std::make_unique<writerrig::FuseDisk>(Disk(disk), dir, m_base + "/work");
        if (!fuse->why().isEmpty())
            QSKIP(qPrintable(fuse->why()));
    }
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/prog.nc";
    QVERIFY(testenv::writeFile(target, OldText));
    const QByteArray folder = QFile::encodeName(dir);
    QByteArray name;
    // The later save runs as after a restart: the computer started 5 s ago.
    int bootedAgo = -1;
    const auto plant = [&](const QByteArray& tag) {
        name = ".prog.nc." + tag + ".part";
        return testenv::writeFile(QFile::decodeName(folder + '/' + name), "a draft's bytes");
    };
    QProcess running;
    const auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished();
    });
    if (draft.startsWith("killed")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (draft == "killed unmarked") {
            // Killed just before the draft is locked to be marked.
            const QString trace = m_base + "/left.trace";
            QFile::remove(trace);
            env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            env.insert("CNC_FAULT_FOLDERS", dir);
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
        const QStringList made = writerrig::FuseDisk::settledEntries(dir);
        QCOMPARE(made.size(), 2);
        name = QFile::encodeName(made.at(made.at(0) == "prog.nc" ? 1 : 0));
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
        // Made before the later save's computer started, a second ago: the
        // boot's start is told in whole seconds.
        struct stat st;
        QCOMPARE(::stat(path.constData(), &st), 0);
        bootedAgo = 1;
        QTRY_VERIFY_WITH_TIMEOUT(::time(nullptr) >= st.st_ctim.tv_sec + 3, RunWaitMs);
    }
    const QStringList before = writerrig::FuseDisk::settledEntries(dir);
    QVERIFY2(before.contains(QFile::decodeName(name)), qPrintable(before.join(", ")));
    const QString said = runSave(target, NewText, QProcessEnvironment::systemEnvironment(), bootedAgo,
                                 draft.endsWith("without /proc") ? withoutProc() : QStringList());
    QVERIFY2(said.startsWith("Replaced"), qPrintable(said));
    QCOMPARE(testenv::readFile(target), NewText);
    const QStringList after = writerrig::FuseDisk::settledEntries(dir);
    QVERIFY2(after.contains(QFile::decodeName(name)) != removed, qPrintable(after.join(", ")));
    QCOMPARE(after.size(), removed ? 1 : 2);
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
    for (int i = 0; i < Saves; ++i)
        QCOMPARE(filereplace::replace(dir + QStringLiteral("/p%1.nc").arg(i), NewText, &error), filereplace::Outcome::Replaced);
    const int saving = reads();
    QVERIFY2(saving <= 1, qPrintable(QStringLiteral("%1 saves read the folder %2 times").arg(Saves).arg(saving)));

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

int main(int argc, char** argv)
{
    writerrig::ownMounts();
    QCoreApplication app(argc, argv);
    TestFileReplaceDisks test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_filereplace_disks.moc"
