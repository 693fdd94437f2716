// What killed saves and copies left beside the file, on the disks users
// carry: of this boot, an earlier one, a clone of this computer, a version
// before, on disks without attributes (FAT, exFAT), and a new file a kill
// left half placed; a large folder read once, not at every save, yet a
// draft left within a tick of its times found.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
#include <memory>

#include "copymark.h"
#include "diskruns.h"
#include "faultshim.h"
#include "filereplace.h"
#include "nativefolder.h"
#include "testenv.h"
#include "writerrig.h"

namespace {

using namespace diskruns;
using writerrig::Disk;

const QByteArray OldText = "G0 X0\nM30\n";
const QByteArray NewText = "G0 X1 Y2\nG1 Z-1 F100\nM30\n";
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
// How long ago a folder's last whole read ended, at least, and how many
// times as long as it took, before a save reads it again.
constexpr qint64 ReadAgainMs = 2000;
constexpr qint64 ReadShare = 10;
// How long a whole read of a slow folder takes: longer than ReadAgainMs.
constexpr int SlowReadMs = 2100;
// Tries at leaving a draft within the tick of a read of its folder.
constexpr int TickAttempts = 20;
// What another program writes into a file it opened before.
const QByteArray Output = "G0 X9\nM30\n";
// The bytes a long name shares with another: beyond what a draft's name
// keeps of it.
constexpr int LongNameStart = 216;
// How far a clone's clock runs ahead of this computer's.
constexpr qint64 CloneAheadS = 600;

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

// Lays folder out afresh with the files `kept` (other.nc holding OldText,
// the rest empty), then runs filereplace_run `how` onto target through
// `as`, killed just before it renames its whole draft over the empty file
// that took the name for it: the last rename (*step, found first where 0).
// The draft's name in *draft; what went wrong, or empty.
QString killWhilePlacing(const QString& dir, const QString& target, const QString& how, const QStringList& as,
                         const QStringList& kept, int* step, QString* draft)
{
    const auto lay = [&] {
        for (const QString& entry : writerrig::OwnDisk::settledEntries(dir))
            QFile::remove(dir + '/' + entry);
        for (const QString& entry : kept) {
            if (!testenv::writeFile(dir + '/' + entry, entry == "other.nc" ? OldText : QByteArray()))
                return false;
        }
        return true;
    };
    if (*step == 0) {
        // Written by the saver, who may be an ordinary user.
        const QString trace = dir + ".trace";
        if (!testenv::writeFile(trace, {}) || ::chmod(QFile::encodeName(trace).constData(), 0666) != 0 || !lay())
            return QStringLiteral("cannot lay out %1").arg(dir);
        QProcessEnvironment env = shimmed(dir);
        env.insert("CNC_FAULT_TRACE", trace);
        const QString said = runSave(target, NewText, env, -1, as, how);
        for (const QByteArray& line : testenv::readFile(trace).split('\n')) {
            if (line.split(' ').value(1) == "rename")
                *step = line.split(' ').value(0).toInt();
        }
        QFile::remove(trace);
        if (!said.startsWith("Replaced") || *step == 0)
            return QStringLiteral("the save said \"%1\" and made no rename").arg(said);
    }
    if (!lay())
        return QStringLiteral("cannot lay out %1").arg(dir);
    QProcessEnvironment env = shimmed(dir);
    env.insert("CNC_FAULT_STEP", QString::number(*step));
    env.insert("CNC_FAULT_KILL", "1");
    runSave(target, NewText, env, -1, as, how);
    const QStringList left = writerrig::OwnDisk::settledEntries(dir);
    draft->clear();
    for (const QString& entry : left) {
        if (!kept.contains(entry) && entry != QFileInfo(target).fileName())
            *draft = entry;
    }
    if (testenv::readFile(target) != QByteArray() || !draft->startsWith('.') || left.size() != kept.size() + 2)
        return QStringLiteral("the kill left %1").arg(left.join(", "));
    return {};
}

}  // namespace

class TestLeftDraftsDisks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void leftDraftsGo_data();
    void leftDraftsGo();
    void readsFolderOnce_data();
    void readsFolderOnce();
    void placesNewFilesWhole_data();
    void placesNewFilesWhole();
    void settlesKilledPlacing_data();
    void settlesKilledPlacing();
    void settlesKilledPlacingStepByStep_data();
    void settlesKilledPlacingStepByStep();
    void findsDraftsLeftWithinATick();

private:
    QString m_base;
};

void TestLeftDraftsDisks::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: it mounts disks");
    // A folder of each part's own: the parts run side by side.
    m_base = testenv::scratchDir() + "/leftdrafts-disks" + qEnvironmentVariable("CNC_TEST_SHARD").replace('/', '-');
    QDir(m_base).removeRecursively();
    QVERIFY(QDir().mkpath(m_base));
    ::umask(022);
    QVERIFY2(!CopyMark::tag().isEmpty(), "the system tells no maker's tag");
}

void TestLeftDraftsDisks::init()
{
    // The left drafts' rows mostly wait for time to pass: a part of their
    // own, where the test runs in two.
    if (!testenv::inShard(QTest::currentTestFunction() == QLatin1String("leftDraftsGo") ? 0 : 1))
        QSKIP("run by another part of this test");
}

void TestLeftDraftsDisks::leftDraftsGo_data()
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
    // No file can be made there to read the disk's clock: the draft's room
    // is what the next save needs.
    QTest::newRow("of an earlier boot of this computer, on a disk it filled to its last entry")
        << "earlier boot, disk full" << plain << true << true;
    QTest::newRow("of an earlier boot, another user's file") << "earlier boot, another's" << plain << true << false;
    // A clone of this computer (the same machine id, another boot) on a
    // shared folder that locks do not cross may be writing it.
    QTest::newRow("of another boot of this computer, written since it started")
        << "earlier boot" << plain << false << false;
    QTest::newRow("a running save's of a clone of this computer, through a mirror")
        << "clone running" << int(Disk::ChmodIgnored) << false << false;
    // The later save is the clone's: its clock 10 minutes ahead, started a
    // minute ago.
    QTest::newRow("a running save's, judged by a clone ahead of this computer's clock, through a mirror")
        << "running, a clone judging" << int(Disk::ChmodIgnored) << false << false;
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
void TestLeftDraftsDisks::leftDraftsGo()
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
    const QByteArray folder = QFile::encodeName(dir);
    // A disk of three entries: the folder, the file and the draft.
    const bool full = draft.endsWith("disk full");
    if (full)
        QCOMPARE(::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=1m,nr_inodes=3,mode=0755"), 0);
    const auto unmount = qScopeGuard([&] {
        if (full)
            ::umount2(folder.constData(), MNT_DETACH);
    });
    const QString target = dir + "/prog.nc";
    QVERIFY(testenv::writeFile(target, OldText));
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
    } else if (draft == "running, a clone judging") {
        running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        running.start(FILEREPLACE_RUN_PATH, {fuse->backing() + "/prog.nc", QString::fromLatin1(NewText), "hold"});
        QVERIFY2(testenv::waitForLine(running, "begun\n", RunWaitMs), qPrintable(QString::fromLocal8Bit(running.readAll())));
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
    // ago, after the draft's last change. Both are told by the disk's clock
    // (in steps of 2 s on FAT: the draft's change and a file made there
    // now may each seem up to a tick earlier), the time since the start
    // rounded up to a whole second.
    int bootedAgo = -1;
    QStringList wrapper = draft.endsWith("without /proc") ? withoutProc() : QStringList();
    if (aged) {
        struct stat st;
        QCOMPARE(::stat((folder + '/' + name).constData(), &st), 0);
        bootedAgo = 1;
        const int tick = Disk(disk) == Disk::Fat || Disk(disk) == Disk::ExFat ? 2 : 0;
        QTRY_VERIFY_WITH_TIMEOUT(::time(nullptr) >= st.st_ctim.tv_sec + 5 + tick, RunWaitMs);
    } else if (draft == "running, a clone judging") {
        // Another boot of this computer (the same machine id) whose clock
        // says it started 9 minutes from now.
        const QString bootId = m_base + "/clone.boot_id";
        const QString stat = m_base + "/clone.stat";
        QVERIFY(testenv::writeFile(bootId, "0badb007-0000-4000-8000-000000000000\n"));
        QByteArray lines;
        for (const QByteArray& line : testenv::readFile("/proc/stat").split('\n')) {
            if (!line.isEmpty())
                lines += (line.startsWith("btime ") ? "btime " + QByteArray::number(qint64(::time(nullptr)) + CloneAheadS - 60)
                                                    : line) + '\n';
        }
        QVERIFY(testenv::writeFile(stat, lines));
        bootedAgo = 60;
        wrapper = QStringList{"unshare", "--mount", "--", "sh", "-c",
                              "mount --bind \"$0\" /proc/sys/kernel/random/boot_id && mount --bind \"$1\" /proc/stat "
                              "&& shift && exec \"$@\"",
                              bootId, stat};
    }
    const QStringList before = writerrig::OwnDisk::settledEntries(dir);
    QVERIFY2(before.contains(QFile::decodeName(name)), qPrintable(before.join(", ")));
    const QString said = runSave(target, NewText, QProcessEnvironment::systemEnvironment(), bootedAgo, wrapper);
    QVERIFY2(said.startsWith("Replaced"), qPrintable(said));
    QCOMPARE(testenv::readFile(target), NewText);
    const QStringList after = writerrig::OwnDisk::settledEntries(dir);
    QVERIFY2(after.contains(QFile::decodeName(name)) != removed, qPrintable(after.join(", ")));
    QCOMPARE(after.size(), removed ? 1 : 2);
    if (draft == "clone running" || draft == "running, a clone judging") {
        // Let go, the running save finds the file replaced since it began
        // and says so, or replaces it: never that its draft was taken away.
        running.write("\n");
        QVERIFY(running.waitForFinished(RunWaitMs));
        const QString clone = QString::fromLocal8Bit(running.readAllStandardOutput()).trimmed();
        QVERIFY2(clone.startsWith("Replaced") || clone.contains("changed"), qPrintable(clone));
        QCOMPARE(writerrig::OwnDisk::settledEntries(dir), QStringList{"prog.nc"});
    }
}

void TestLeftDraftsDisks::readsFolderOnce_data()
{
    // How long each whole read of the folder takes beyond its own time.
    QTest::addColumn<int>("slowMs");
    QTest::newRow("a folder read at once") << 0;
    QTest::newRow("a folder whose whole read takes over 2 s, as a share's may") << SlowReadMs;
}

// Saves of the files of a large folder, one after another in one process,
// read the folder once, however long a read of it takes; a draft another
// process leaves there later is still removed by the next of them.
void TestLeftDraftsDisks::readsFolderOnce()
{
    QFETCH(int, slowMs);
    const QString dir = m_base + "/large";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < FolderFiles; ++i)
        QVERIFY(testenv::writeFile(dir + QStringLiteral("/p%1.nc").arg(i), OldText));
    faultshim_watch(QFile::encodeName(dir).constData());
    faultshim_slow_reads(slowMs);
    const auto quick = qScopeGuard([] { faultshim_watch(nullptr); });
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
    // Once, and once more for each few seconds they took, and ten times a
    // read's length: a folder's times do not show every change by another.
    const int saving = reads();
    const qint64 allowed = 1 + clock.elapsed() / qMax<qint64>(ReadAgainMs, ReadShare * slowMs);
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

void TestLeftDraftsDisks::placesNewFilesWhole_data()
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
void TestLeftDraftsDisks::placesNewFilesWhole()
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

void TestLeftDraftsDisks::settlesKilledPlacing_data()
{
    QTest::addColumn<int>("disk");
    // The killed writer: a save that makes new files only, or the
    // explorer's copy.
    QTest::addColumn<QString>("how");
    // What became of the empty file that took the name before the next
    // clean-up: left, removed, made again, another renamed onto it, or
    // opened by another program that writes into it later.
    QTest::addColumn<QString>("meanwhile");
    // Whether the name is one that the draft's name shows cut short, beside
    // an empty file of the user's whose name begins as it does.
    QTest::addColumn<bool>("longName");
    QTest::addColumn<bool>("asUser");
    for (const Disk disk : {Disk::Fat, Disk::ExFat}) {
        const QByteArray d = writerrig::diskText(disk).toUtf8();
        const auto row = [&](const char* what, const char* how, const char* meanwhile, bool longName, bool asUser) {
            QTest::addRow("%s, %s", d.constData(), what)
                << int(disk) << QString(how) << QString(meanwhile) << longName << asUser;
        };
        row("a save of a new file killed, the empty file left", "new", "left", false, false);
        row("the explorer's copy killed, the empty file left", "copy", "left", false, false);
        row("a save of a new file killed, the empty file left, by an ordinary user", "new", "left", false, true);
        row("the empty file removed, another made", "new", "made again", false, false);
        row("another empty file renamed onto it", "new", "renamed onto", false, false);
        row("the empty file open in another program, which writes later", "new", "open", false, false);
        row("the empty file open in another program, which writes later, by an ordinary user", "new", "open", false,
            true);
        row("a long name, the empty file left", "new", "left", true, false);
        row("a long name, the empty file removed", "new", "removed", true, false);
    }
}

// A new file's save or copy on a disk that can take a name only by making
// an empty file there first, killed once that empty file has the name:
// the next clean-up in that folder puts the whole draft in place over that
// very empty file, under the file's own name in full, once no program has
// it open for writing. Whatever else the user or another program put under
// the name stays as it is, and the draft goes; while the empty file is
// open for writing, both stay.
void TestLeftDraftsDisks::settlesKilledPlacing()
{
    QFETCH(int, disk);
    QFETCH(QString, how);
    QFETCH(QString, meanwhile);
    QFETCH(bool, longName);
    QFETCH(bool, asUser);
    writerrig::User user;
    QString why;
    if (asUser && !writerrig::ordinaryUser(&user, &why))
        QSKIP(qPrintable(why));
    const QString dir = m_base + "/settle";
    const writerrig::OwnDisk own(Disk(disk), dir, m_base + "/work", asUser ? &user : nullptr);
    if (!own.why().isEmpty())
        QSKIP(qPrintable(own.why()));
    const QStringList as = asUser ? runner(022, &user) : QStringList();
    // FAT through FUSE takes ASCII names only.
    const QString start = Disk(disk) == Disk::Fat ? QString(LongNameStart, 'a') : QString(LongNameStart / 3, QChar(0x4e2d));
    const QString name = longName ? start + "-A.nc" : QStringLiteral("prog.nc");
    const QString target = dir + '/' + name;
    QStringList kept{"other.nc"};
    if (longName)
        kept << start + "-B.nc";
    int step = 0;
    QString draft;
    why = killWhilePlacing(dir, target, how, as, kept, &step, &draft);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    QProcess writer;
    const auto stop = qScopeGuard([&writer] {
        writer.kill();
        writer.waitForFinished();
    });
    if (meanwhile == "removed" || meanwhile == "made again")
        QVERIFY(QFile::remove(target));
    if (meanwhile == "made again")
        QVERIFY(testenv::writeFile(target, {}));
    if (meanwhile == "renamed onto") {
        QVERIFY(testenv::writeFile(dir + "/spare.nc", {}));
        QCOMPARE(::rename(QFile::encodeName(dir + "/spare.nc").constData(), QFile::encodeName(target).constData()), 0);
    }
    if (meanwhile == "open") {
        // A post-processor that opens the file, then writes its output.
        QStringList command = as;
        command << "sh" << "-c" << "exec 3<>\"$0\" && echo open && read go && printf %s \"$1\" >&3" << target
                << QString::fromLatin1(Output);
        writer.start(command.takeFirst(), command);
        QVERIFY(testenv::waitForLine(writer, "open\n", RunWaitMs));
    }
    // The next clean-up: a save of another file in that folder.
    QString said = runSave(dir + "/other.nc", NewText, QProcessEnvironment::systemEnvironment(), -1, as);
    QVERIFY2(said.startsWith("Replaced"), qPrintable(said));
    if (meanwhile == "open") {
        QCOMPARE(testenv::readFile(target), QByteArray());
        QVERIFY2(writerrig::OwnDisk::settledEntries(dir).contains(draft), "the draft went while its file was open");
        writer.write("go\n");
        QVERIFY(writer.waitForFinished(RunWaitMs));
        said = runSave(dir + "/other.nc", OldText, QProcessEnvironment::systemEnvironment(), -1, as);
        QVERIFY2(said.startsWith("Replaced"), qPrintable(said));
    }
    const QByteArray holds = meanwhile == "left" ? NewText
                             : meanwhile == "open" ? Output
                             : meanwhile == "removed" ? QByteArray("<missing>")
                                                     : QByteArray();
    QCOMPARE(testenv::readFile(target), holds);
    QStringList expected = kept;
    if (meanwhile != "removed")
        expected << name;
    QStringList left = writerrig::OwnDisk::settledEntries(dir);
    expected.sort();
    left.sort();
    QCOMPARE(left, expected);
    if (longName)
        QCOMPARE(testenv::readFile(dir + '/' + kept.last()), QByteArray());
}

void TestLeftDraftsDisks::settlesKilledPlacingStepByStep_data()
{
    QTest::addColumn<int>("disk");
    for (const Disk disk : {Disk::Fat, Disk::ExFat})
        QTest::newRow(qPrintable(writerrig::diskText(disk))) << int(disk);
}

// The clean-up that puts a killed save's whole draft over the empty file
// made for it, each of its steps failed in turn, or the clean-up killed
// just before it: the file is empty with the draft beside it, or whole
// without it, after each; the next clean-up ends with the file whole and
// nothing beside it.
void TestLeftDraftsDisks::settlesKilledPlacingStepByStep()
{
    QFETCH(int, disk);
    const QString dir = m_base + "/settle-steps";
    const writerrig::OwnDisk own(Disk(disk), dir, m_base + "/work");
    if (!own.why().isEmpty())
        QSKIP(qPrintable(own.why()));
    const QString target = dir + "/prog.nc";
    const QString other = dir + "/other.nc";
    const QStringList kept{"other.nc"};
    int step = 0;
    QString draft;
    QString why = killWhilePlacing(dir, target, "new", {}, kept, &step, &draft);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The clean-up's steps: those up to its rename, before the save of
    // other.nc that runs it begins.
    const QString trace = m_base + "/settle-steps.trace";
    QFile::remove(trace);
    QProcessEnvironment traced = shimmed(dir);
    traced.insert("CNC_FAULT_TRACE", trace);
    QVERIFY(runSave(other, NewText, traced).startsWith("Replaced"));
    QCOMPARE(testenv::readFile(target), NewText);
    QList<QPair<int, QByteArray>> steps;
    for (const QByteArray& line : testenv::readFile(trace).split('\n')) {
        const QByteArrayList f = line.split(' ');
        if (f.size() == 3 && (steps.isEmpty() || steps.last().second != "rename"))
            steps.append({f[0].toInt(), f[1]});
    }
    QVERIFY2(!steps.isEmpty() && steps.last().second == "rename", testenv::readFile(trace).constData());
    QStringList wrong;
    const QStringList whole{"other.nc", "prog.nc"};
    for (const auto& at : steps) {
        for (const bool kill : {false, true}) {
            why = killWhilePlacing(dir, target, "new", {}, kept, &step, &draft);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QProcessEnvironment faulty = shimmed(dir);
            faulty.insert("CNC_FAULT_STEP", QString::number(at.first));
            faulty.insert(kill ? "CNC_FAULT_KILL" : "CNC_FAULT_ERRNO", kill ? "1" : QString::number(EIO));
            runSave(other, NewText, faulty);
            const QString row = QStringLiteral("step %1 (%2, %3)").arg(at.first).arg(QString::fromLatin1(at.second), kill ? "kill" : "EIO");
            const QByteArray holds = testenv::readFile(target);
            const bool draftLeft = writerrig::OwnDisk::settledEntries(dir).contains(draft);
            if (!(holds.isEmpty() && draftLeft) && !(holds == NewText && !draftLeft))
                wrong << QStringLiteral("%1: the file holds %2 bytes, the draft %3").arg(row).arg(holds.size()).arg(draftLeft ? "stays" : "is gone");
            const QString said = runSave(other, NewText);
            const QStringList left = writerrig::OwnDisk::settledEntries(dir);
            if (testenv::readFile(target) != NewText || left != whole)
                wrong << QStringLiteral("%1, then cleaned up again (\"%2\"): the file holds %3 bytes, left %4")
                             .arg(row, said)
                             .arg(testenv::readFile(target).size())
                             .arg(left.join(", "));
        }
    }
    for (const QString& row : wrong)
        qWarning("%s", qPrintable(row));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// A draft another process left within the same tick of the folder's times
// (FAT's 2 s), which therefore look as this process last saw them, is still
// removed by a later save of this process, a few seconds on.
void TestLeftDraftsDisks::findsDraftsLeftWithinATick()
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
    // Saved again and again until a save reads the folder whole again:
    // how long that takes is the program's to choose (ReadAgainMs, or ten
    // times a read's length), the draft's removal at last is the verdict.
    QString error;
    const auto saved = [&] {
        return filereplace::replace(dir + "/p0.nc", NewText, &error) == filereplace::Outcome::Replaced
               && !QFile::exists(draft);
    };
    QTRY_VERIFY_WITH_TIMEOUT(saved(), RunWaitMs);
    QCOMPARE(writerrig::OwnDisk::settledEntries(dir), QStringList{"p0.nc"});
}

int main(int argc, char** argv)
{
    writerrig::ownMounts();
    QCoreApplication app(argc, argv);
    TestLeftDraftsDisks test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_leftdrafts_disks.moc"
