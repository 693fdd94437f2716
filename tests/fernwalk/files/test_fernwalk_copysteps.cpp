// A local copy stopped at each of its steps, by a system call that fails or
// by the end of its process: every file it writes holds its old bytes or its
// new ones whole, a failure is said, and nothing it made on the way is left
// where the user, the next copy or a folder upload meets it, but a draft
// killed before it was marked as one, which is no different from a user's
// file and stays. A lock that cannot be taken stops no copy. The copy runs
// as an ordinary user in a process of its own (this program started again)
// with the fault shim preloaded.
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytetree.h"
#include "copytestkit.h"
#include "nfiledirmanager.h"
#include "testenv.h"
#include "uploadtree_p.h"

namespace {

using namespace copytest;

constexpr char kCopyArg[] = "--copy-as-user";
constexpr int kChildMs = 120000;
// Larger than one piece the copy moves at a time.
constexpr int kNewSize = (3 << 20) / 2;
const QByteArray kOld = "old program";
const QByteArray kKeep = "only in the target";
const QByteArray kSubFile = "new in a new folder";
// A file of the user's named as a draft of the copied program would be.
const QString kLikeDraft = "/.prog.nc~copy-backup";
const QByteArray kMine = "the user's own";

QByteArray newProgram()
{
    return QByteArray(kNewSize, 'n') + "end";
}

// The two ways a copy replaces a file: one file copied onto another, and a
// folder merged into a folder of the user's own closed to writing, where it
// also makes a folder and a file.
enum class Path { Replace, Merge };

// A fault that fits the call.
int errnoFor(const QByteArray& call)
{
    if (call == "fsync" || call == "fdatasync" || call == "close" || call == "flock")
        return EIO;
    if (call == "rename" || call == "unlink" || call == "chmod" || call == "fchmod")
        return EPERM;
    return ENOSPC;
}

void giveToUser(const QString& path)
{
    if (::geteuid() == 0)
        QCOMPARE(::lchown(native(path).constData(), kNobody, kNobody), 0);
}

// The user's files before the copy: src holds the new version, dst the old.
void makeFixture(const QString& root, Path path)
{
    for (const QString& folder : {QFileInfo(root).path(), root})
        QCOMPARE(::chmod(native(folder).constData(), 0755), 0);
    if (path == Path::Replace) {
        QVERIFY(writeFile(root + "/src/prog.nc", newProgram()));
        QVERIFY(writeFile(root + "/dst/prog.nc", kOld));
        QVERIFY(writeFile(root + "/dst" + kLikeDraft, kMine));
        for (const QString& entry : {root + "/dst", root + "/dst/prog.nc", root + "/dst" + kLikeDraft})
            giveToUser(entry);
        return;
    }
    QVERIFY(writeFile(root + "/src/d/prog.nc", newProgram()));
    QVERIFY(writeFile(root + "/src/d/sub/b.nc", kSubFile));
    QVERIFY(writeFile(root + "/dst/d/prog.nc", kOld));
    QVERIFY(writeFile(root + "/dst/d/keep.nc", kKeep));
    QVERIFY(writeFile(root + "/dst/d" + kLikeDraft, kMine));
    for (const QString& entry : {root + "/dst", root + "/dst/d", root + "/dst/d/prog.nc", root + "/dst/d/keep.nc",
                                 root + "/dst/d" + kLikeDraft})
        giveToUser(entry);
    QCOMPARE(::chmod(native(root + "/dst/d").constData(), 0555), 0);
}

struct Run {
    bool exited = false;  // not stopped by a signal
    bool ok = false;
    QStringList boxes;
};

// The copy of the fixture at root in a process of its own; faults: the
// shim's settings.
Run runCopy(const QString& root, Path path, const QMap<QString, QString>& faults)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("CNC_FAULT_FOLDERS", root);
    for (auto it = faults.cbegin(); it != faults.cend(); ++it)
        env.insert(it.key(), it.value());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {kCopyArg, path == Path::Replace ? "replace" : "merge", root});
    Run run;
    if (!child.waitForFinished(kChildMs)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.exited = child.exitStatus() == QProcess::NormalExit;
    run.ok = run.exited && child.exitCode() == 0;
    run.boxes = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// The steps of a copy of a fresh fixture, as "call" each.
// The file systems a copy meets, as the shim's settings: one with nameless
// files; one without (FAT); one without them and without a rename that keeps
// what it would replace (NFS), for new files.
QMap<QString, QString> fileSystem(const QString& kind)
{
    if (kind == "nameless")
        return {};
    QMap<QString, QString> shim{{"CNC_FAULT_NO_TMPFILE", QString::number(EOPNOTSUPP)}};
    if (kind == "named, linked")
        shim.insert("CNC_FAULT_NO_NOREPLACE", QString::number(EINVAL));
    return shim;
}

QByteArrayList traceSteps(Path path, const QString& kind)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/fixture";
    QDir().mkpath(root);
    makeFixture(root, path);
    const QString log = tmp.path() + "/steps.log";
    QMap<QString, QString> shim = fileSystem(kind);
    shim.insert("CNC_FAULT_TRACE", log);
    const Run run = runCopy(root, path, shim);
    testenv::removeRawTree(root);
    if (!run.ok)
        return {};
    // "STEP CALL RESULT" a line; threads may note their steps out of order.
    QMap<int, QByteArray> steps;
    for (const QByteArray& line : testenv::readFile(log).split('\n')) {
        const QByteArrayList fields = line.split(' ');
        if (fields.size() == 3)
            steps.insert(fields[0].toInt(), fields[1]);
    }
    QByteArrayList calls = steps.values();
    // A step missing from the trace would shift every row after it.
    if (steps.isEmpty() || steps.firstKey() != 1 || steps.lastKey() != steps.size())
        calls.clear();
    return calls;
}

QStringList kindsFor(Path path)
{
    QStringList kinds{"nameless", "named"};
    // A replacement renames over the old file in any case.
    if (path == Path::Merge)
        kinds << "named, linked";
    return kinds;
}

void addStepRows(Path path)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("step");
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QString>("fault");
    int row = 0;
    for (const QString& kind : kindsFor(path)) {
        const QByteArrayList calls = traceSteps(path, kind);
        QVERIFY2(calls.size() > 5, "the copy without faults failed or made no steps");
        for (int i = 0; i < calls.size(); ++i) {
            if (!testenv::inShard(row++))
                continue;
            const QByteArray& call = calls.at(i);
            const QByteArray how = kind.toLatin1();
            const int error = errnoFor(call);
            QTest::addRow("%s, step %d %s, %s", how.constData(), i + 1, call.constData(), strerrorname_np(error))
                << kind << i + 1 << call << QString::number(error);
            QTest::addRow("%s, step %d %s, killed", how.constData(), i + 1, call.constData())
                << kind << i + 1 << call << "kill";
        }
    }
}

// The hidden entries a stopped copy may leave: none; its marked drafts,
// which no upload takes; or a draft it made but had not yet marked, which is
// no different from a user's file.
enum class Leftovers { None, Marked, Unmarked };

// What the entries below dst may be after a copy: each old or new whole,
// and only new ones when the copy succeeded, with the leftovers allowed.
// Empty when all is well.
QStringList damage(const QString& root, Path path, bool succeeded, Leftovers leftovers)
{
    struct Entry {
        QByteArrayList may;  // what it may hold
        bool needed;
    };
    const QByteArray fresh = newProgram();
    QMap<QByteArray, Entry> entries;
    const QByteArrayList program = succeeded ? QByteArrayList{fresh} : QByteArrayList{kOld, fresh};
    const QString likeDraft = (path == Path::Replace ? "" : "/d") + kLikeDraft;
    entries[native(likeDraft)] = {{kMine}, true};
    if (path == Path::Replace) {
        entries["/prog.nc"] = {program, true};
    } else {
        entries["/d"] = {{"<dir>"}, true};
        entries["/d/prog.nc"] = {program, true};
        entries["/d/keep.nc"] = {{kKeep}, true};
        entries["/d/sub"] = {{"<dir>"}, succeeded};
        entries["/d/sub/b.nc"] = {{kSubFile}, succeeded};
    }
    QStringList problems;
    const auto tree = testenv::rawTree(root + "/dst");
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QByteArray name = it.key().mid(it.key().lastIndexOf('/') + 1);
        if (!entries.contains(it.key())) {
            if (leftovers == Leftovers::None || !name.startsWith('.'))
                problems << "left: " + QFile::decodeName(it.key());
        } else if (!entries[it.key()].may.contains(it.value())) {
            problems << QString("%1 holds %2 bytes of neither version").arg(QFile::decodeName(it.key())).arg(it->size());
        }
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it->needed && !tree.contains(it.key()))
            problems << "missing: " + QFile::decodeName(it.key());
    // A folder upload takes the user's files only, and all of them.
    const auto plan = QSsh::Internal::planUpload(root + "/dst", "/remote");
    if (std::none_of(plan.files.cbegin(), plan.files.cend(),
                     [&](const auto& file) { return file.first == root + "/dst" + likeDraft; }))
        problems << "not uploaded: " + likeDraft;
    for (const auto& file : plan.files)
        if (!entries.contains(native(file.first.mid(root.size() + 4)))
            && !(leftovers == Leftovers::Unmarked && QFileInfo(file.first).fileName().startsWith('.')))
            problems << "uploaded: " + file.first;
    return problems;
}

// Each lock a copy takes, refused as on a file system without a lock
// service (NFS without one).
void addLockRows(Path path)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("step");
    int locks = 0;
    int added = 0;
    for (const QString& kind : kindsFor(path)) {
        const QByteArrayList calls = traceSteps(path, kind);
        QVERIFY2(!calls.isEmpty(), "the copy without faults failed");
        for (int i = 0; i < calls.size(); ++i) {
            if (calls.at(i) != "flock" || !testenv::inShard(locks++))
                continue;
            QTest::addRow("%s, step %d", kind.toLatin1().constData(), i + 1) << kind << i + 1;
            ++added;
        }
    }
    QVERIFY2(locks > 0, "the copy takes no lock");
    if (added == 0)
        QSKIP("no lock step in this part of the table");
}

// A lock that cannot be taken does not stop the copy.
void copyWithoutLock(Path path)
{
    QFETCH(QString, kind);
    QFETCH(int, step);
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/fixture";
    QDir().mkpath(root);
    makeFixture(root, path);
    QMap<QString, QString> shim = fileSystem(kind);
    shim.insert("CNC_FAULT_STEP", QString::number(step));
    shim.insert("CNC_FAULT_ERRNO", QString::number(ENOLCK));
    const Run run = runCopy(root, path, shim);
    QVERIFY2(run.ok, qPrintable(run.boxes.join(" | ")));
    const QStringList problems = damage(root, path, true, Leftovers::None);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    testenv::removeRawTree(root);
}

// The copy stopped at one step, as the row says. What a stopped process,
// or a removal that failed, had to leave is gone after the next copy,
// unless it had no mark yet.
void stopAtStep(Path path)
{
    QFETCH(QString, kind);
    QFETCH(int, step);
    QFETCH(QByteArray, call);
    QFETCH(QString, fault);
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/fixture";
    QDir().mkpath(root);
    makeFixture(root, path);
    QMap<QString, QString> shim = fileSystem(kind);
    shim.insert("CNC_FAULT_STEP", QString::number(step));
    if (fault == "kill")
        shim.insert("CNC_FAULT_KILL", "1");
    else
        shim.insert("CNC_FAULT_ERRNO", fault);
    const Run run = runCopy(root, path, shim);
    const bool killed = fault == "kill";
    QCOMPARE(run.exited, !killed);
    // Killed at the lock, a named draft was made and not yet marked.
    const Leftovers leftovers = killed && call == "flock" && kind != "nameless" ? Leftovers::Unmarked
                                : killed || call == "unlink"                   ? Leftovers::Marked
                                                                               : Leftovers::None;
    QStringList problems = damage(root, path, run.ok, leftovers);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    const mode_t closed = path == Path::Merge ? modeOf(root + "/dst/d") : mode_t(0);
    if (killed) {
        // Stopped while it was open, the folder stays open to its owner.
        if (path == Path::Merge)
            QVERIFY2(closed == 0555 || closed == 0755, qPrintable(QString::number(closed, 8)));
    } else {
        if (!run.ok)
            QVERIFY2(run.boxes.value(run.boxes.size() - 1).startsWith(QString::fromUtf8("拷贝失败! ")),
                     qPrintable(run.boxes.join(" | ")));
        // Closed again, unless giving its bits back is what failed.
        if (path == Path::Merge && !(call == "chmod" && !run.ok && closed == 0755))
            QCOMPARE(closed, mode_t(0555));
    }
    if (leftovers != Leftovers::None) {
        const Run again = runCopy(root, path, fileSystem(kind));
        QVERIFY2(again.ok, qPrintable(again.boxes.join(" | ")));
        problems = damage(root, path, true, leftovers == Leftovers::Unmarked ? leftovers : Leftovers::None);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    }
    testenv::removeRawTree(root);
}

// This program started again to copy as an ordinary user: the path
// ("replace" or "merge") and the fixture's root. Prints the boxes' texts,
// one a line (a text's own line breaks as " / "); exits 0 when the copy
// succeeded.
int copyAsUser(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return 2;
    const QString root = QFile::decodeName(argv[3]);
    const auto boxes = answerAllBoxes();
    NFileDirManager manager;
    const bool ok = qstrcmp(argv[2], "replace") == 0
                        ? manager.copyLocal2local({root + "/src/prog.nc"}, root + "/dst")
                        : manager.copyLocal2local({root + "/src/d"}, root + "/dst");
    QTextStream out(stdout);
    for (const QString& text : *boxes)
        out << QString(text).replace('\n', QStringLiteral(" / ")) << '\n';
    return ok ? 0 : 1;
}

}  // namespace

class TestFernwalkCopySteps : public QObject
{
    Q_OBJECT

private slots:
    void replaceStopsWhole_data() { addStepRows(Path::Replace); }
    void replaceStopsWhole() { stopAtStep(Path::Replace); }

    void mergeStopsWhole_data() { addStepRows(Path::Merge); }
    void mergeStopsWhole() { stopAtStep(Path::Merge); }

    void replaceWithoutLock_data() { addLockRows(Path::Replace); }
    void replaceWithoutLock() { copyWithoutLock(Path::Replace); }

    void mergeWithoutLock_data() { addLockRows(Path::Merge); }
    void mergeWithoutLock() { copyWithoutLock(Path::Merge); }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], kCopyArg) == 0)
        return copyAsUser(argc, argv);
    QApplication app(argc, argv);
    TestFernwalkCopySteps test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fernwalk_copysteps.moc"
