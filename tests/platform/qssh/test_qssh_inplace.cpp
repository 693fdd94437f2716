// A download with each file system call failing in turn, or the process
// killed just before it. A target written in place (its folder takes no new
// entry) ends with its old bytes, or its new bytes whole, or the error names
// the damage and where the old bytes are kept; no file that holds its bytes
// is readable by others. A full disk stays full for the rest of the run, so
// a put-back meets it too. The same with a temporary folder that makes no
// nameless files. A target replaced by a rename ends old or new whole, keeps
// its mode, and is never called replaced once a sync of the new bytes
// failed. A success with something to say of it says it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qsshtestkit.h"

using namespace QSsh;
using namespace qsshtest;

namespace {

// The paced proxy's port.
constexpr quint16 pacedPort = 2231;

// A row of the fault table: the call counted as `step` fails with `error`,
// or, when error is 0, the process is killed just before it.
struct Fault
{
    int step;
    QString call;
    int error;
};

// One download run by the helper program under the fault shim.
struct Outcome
{
    bool killed = false;
    int exitCode = -1;
    QString error;
    QString note;
};

// The errors a call of the download may meet: a disk failing (EIO), a full
// disk (ENOSPC) and a refusal (EPERM), as fits the call.
QList<int> errorsFor(const QString& call)
{
    if (call.startsWith("open"))
        return {EPERM, ENOSPC};
    if (call.startsWith("link") || call.startsWith("rename"))
        return {EPERM, ENOSPC};
    if (call.startsWith("unlink") || call.endsWith("chmod"))
        return {EPERM};
    if (call == "close")
        return {EIO};
    return {EIO, ENOSPC};
}

// The calls of a traced run: step number and name of each that reached the
// file system, and the first that the shim failed.
struct Trace
{
    QList<QPair<int, QString>> steps;
    int struck = 0;        // its step, 0: none
    QString struckCall;
    bool renamedBefore = false;  // a rename succeeded before it
};

Trace readTrace(const QString& path)
{
    Trace t;
    for (const QByteArray& line : testenv::readFile(path).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3)
            continue;
        const QString call = QString::fromLatin1(f[1]);
        const long result = f[2].toLong();
        if (result < 0 && !t.struck) {
            t.struck = f[0].toInt();
            t.struckCall = call;
        }
        // Calls that failed of themselves (free names looked for) are left out.
        if (result >= 0)
            t.steps.append({f[0].toInt(), call});
        if (!t.struck && result == 0 && call.startsWith("rename"))
            t.renamedBefore = true;
    }
    return t;
}

// The rows of a fault table: of a run of one call (a file written piece by
// piece), its first and last; each with the errors that fit the call, and a
// kill.
QList<Fault> faultsOf(const QList<QPair<int, QString>>& steps)
{
    QList<Fault> faults;
    for (int i = 0; i < steps.size(); ++i) {
        const QString call = steps[i].second;
        if (i > 0 && i + 1 < steps.size() && steps[i - 1].second == call && steps[i + 1].second == call)
            continue;
        QList<int> errors = errorsFor(call);
        errors << 0;
        for (const int error : errors)
            faults.append({steps[i].first, call, error});
    }
    return faults;
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isSync(const QString& call)
{
    return call == "fsync" || call == "fdatasync";
}

QString errorName(int error)
{
    switch (error) {
    case 0:
        return "killed";
    case EIO:
        return "EIO";
    case ENOSPC:
        return "ENOSPC";
    case EPERM:
        return "EPERM";
    default:
        return QString::number(error);
    }
}

QString quoted(const QString& error, const QString& lead)
{
    const QRegularExpression re(QRegularExpression::escape(lead) + " \"([^\"]+)\"");
    return re.match(error).captured(1);
}

QStringList prefixed(const QString& dir, const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names)
        paths << dir + '/' + name;
    return paths;
}

bool sameInode(const QString& path, const struct stat& was)
{
    struct stat now;
    return ::stat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino;
}

}  // namespace

class TestQSshInPlace : public SshTestCase
{
    Q_OBJECT

private:
    // Downloads remote onto target in the helper program, with the shim's
    // settings in faults.
    Outcome download(const QString& remote, const QString& target, const QProcessEnvironment& faults,
                     quint16 port = SshdFixture::defaultPort)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
        // A runtime linked dynamically (gcc's) would insist on coming first.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        for (const QString& key : faults.keys())
            env.insert(key, faults.value(key));
        p.setProcessEnvironment(env);
        p.start(QSSH_DOWNLOAD_PATH, {testenv::host(), QString::number(port), m_sshd->user(),
                                     m_knownHosts, remote, target});
        Outcome out;
        if (!p.waitForFinished(waitMs)) {
            p.kill();
            p.waitForFinished();
            out.error = "the helper did not end";
            return out;
        }
        out.killed = p.exitStatus() == QProcess::CrashExit;
        out.exitCode = p.exitCode();
        out.error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        out.note = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        return out;
    }

    static QString tracePath() { return testenv::scratchDir() + "/trace"; }

    // An undisturbed download under the shim, its calls traced.
    Outcome traced(const QString& remote, const QString& target, QProcessEnvironment env, Trace* trace,
                   quint16 port = SshdFixture::defaultPort)
    {
        QFile::remove(tracePath());
        env.insert("CNC_FAULT_TRACE", tracePath());
        const Outcome out = download(remote, target, env, port);
        *trace = readTrace(tracePath());
        return out;
    }

    // The shim's settings for a row: the fault, and a trace.
    static QProcessEnvironment faulted(QProcessEnvironment env, const Fault& fault)
    {
        env.insert("CNC_FAULT_STEP", QString::number(fault.step));
        if (fault.error) {
            env.insert("CNC_FAULT_ERRNO", QString::number(fault.error));
            // A full disk stays full.
            if (fault.error == ENOSPC)
                env.insert("CNC_FAULT_STICKY", "1");
        } else {
            env.insert("CNC_FAULT_KILL", "1");
        }
        QFile::remove(tracePath());
        env.insert("CNC_FAULT_TRACE", tracePath());
        return env;
    }

    // What is wrong after a row, or empty: the target holds its old bytes,
    // or its new bytes whole, or the error names the damage and where the
    // old bytes are kept (and they are there); "as it was" only when it is;
    // the target stays the same file; nothing is left in its folder; a kept
    // download is whole. After a failed sync of the target (synced: its call
    // failed), what it reads as says nothing of what is on disk: "damaged"
    // is the word, whatever it holds.
    QString check(const Outcome& out, const QString& target, const struct stat& inode, const QByteArray& old,
                  const QByteArray& data, bool synced = false)
    {
        const QString dir = QFileInfo(target).path();
        const QString name = QFileInfo(target).fileName();
        const QByteArray now = testenv::fileDigest(target);
        const bool isOld = now == sha(old);
        const bool isNew = now == sha(data);
        const QString said = out.killed ? QStringLiteral("killed") : out.error.isEmpty() ? QStringLiteral("no error") : out.error;
        if (entries(dir) != QStringList{name})
            return "the folder holds " + entries(dir).join(", ") + "; " + said;
        for (const QString& path : QStringList{target} + prefixed(m_temp, entries(m_temp)) + prefixed(m_kept, entries(m_kept))) {
            if (QFile::permissions(path) & QFileDevice::Permissions(0x0077))
                return path + " is readable by others; " + said;
        }
        if (!sameInode(target, inode))
            return "the target is another file; " + said;
        if (out.killed) {
            // The folder takes no entry: the old bytes lie in the cache folder.
            const QString aside = m_kept + '/' + name + ".old";
            if (!isOld && !isNew && testenv::fileDigest(aside) != sha(old))
                return QStringLiteral("killed: the target is neither old nor new and its old bytes are not in %1").arg(aside);
            return {};
        }
        if (out.exitCode == 0 && (!out.error.isEmpty() || !isNew))
            return "ended without error but the target is " + QString(isOld ? "old" : "neither old nor new");
        if (out.error.contains("as it was") && !isOld)
            return QStringLiteral("said \"as it was\" over %1 bytes: %2").arg(QFileInfo(target).size()).arg(out.error);
        if (out.error.contains("damaged") && isOld && !synced)
            return "called damaged though it is as it was: " + out.error;
        const QString kept = quoted(out.error, "The download is kept in");
        if (!kept.isEmpty() && testenv::fileDigest(kept) != sha(data))
            return "the kept download is not whole: " + out.error;
        if (isOld || isNew)
            return {};
        const QString aside = quoted(out.error, "Its old content is kept in");
        if (!out.error.contains("damaged") || aside.isEmpty())
            return QStringLiteral("the target is neither old nor new (%1 bytes) and the error does not say so: %2")
                .arg(QFileInfo(target).size())
                .arg(said);
        if (testenv::fileDigest(aside) != sha(old))
            return "the old content is not in " + aside + ": " + out.error;
        return {};
    }

    // A fresh folder that takes new entries, holding the target with old
    // bytes, mode 0640; the target's path.
    QString resetOpen(const QByteArray& old)
    {
        const QString dir = m_local + "/open";
        QDir(dir).removeRecursively();
        const QString target = dir + "/prog.bin";
        writeFile(target, old);
        ::chmod(QFile::encodeName(target).constData(), 0640);
        return target;
    }

    // What is wrong after a row of a target replaced by a rename, or empty:
    // it holds its old bytes or its new bytes whole, with its mode; the word
    // is true and names the target; nothing is left beside it but, after a
    // kill, a marked draft private to its maker or with the target's mode;
    // the temporary folder holds at most the download the error names.
    QString checkRenamed(const Outcome& out, const QString& target, const QByteArray& old, const QByteArray& data)
    {
        const QString dir = QFileInfo(target).path();
        const QByteArray now = testenv::fileDigest(target);
        const bool isOld = now == sha(old);
        const bool isNew = now == sha(data);
        const QString said = out.killed ? QStringLiteral("killed")
                                        : QStringLiteral("exit %1: %2 %3").arg(out.exitCode).arg(out.error, out.note);
        QStringList left = entries(dir);
        left.removeAll(QFileInfo(target).fileName());
        const auto isDraft = [&](const QString& name) {
            const QString path = dir + '/' + name;
            const mode_t mode = modeOf(path);
            return name.startsWith('.' + QFileInfo(target).fileName()) && name.endsWith(".part")
                   && (mode == 0600 || mode == 0640)
                   && ::getxattr(QFile::encodeName(path).constData(), "user.download-copy", nullptr, 0) > 0;
        };
        if (!isOld && !isNew)
            return "the target is neither old nor new; " + said;
        if (modeOf(target) != 0640)
            return QStringLiteral("the target's mode is now %1; ").arg(modeOf(target), 0, 8) + said;
        if (!out.killed && !left.isEmpty())
            return "the folder also holds " + left.join(", ") + "; " + said;
        if (out.killed && !std::all_of(left.begin(), left.end(), isDraft))
            return "a kill left a file that is not a marked draft: " + left.join(", ");
        if (!out.killed && (out.exitCode == 0) != isNew)
            return (out.exitCode == 0 ? "success said over the old file; " : "failure said over the new file; ") + said;
        if (!out.killed && out.exitCode != 0 && !out.error.contains('"' + target + '"'))
            return "the error does not name the target; " + said;
        if (!keptOnly(out, data))
            return "the temporary folder holds " + entries(m_temp).join(", ") + "; " + said;
        return {};
    }

    // Whether the temporary folder holds nothing but the whole download
    // that the error names.
    bool keptOnly(const Outcome& out, const QByteArray& data)
    {
        const QString kept = quoted(out.error, "The download is kept in");
        const QStringList there = entries(m_temp);
        return there.isEmpty()
               || (there.size() == 1 && kept == m_temp + '/' + there.first() && testenv::fileDigest(kept) == sha(data));
    }

    void clearTemp()
    {
        for (const QString& dir : {m_temp, m_kept}) {
            for (const QString& name : entries(dir))
                QFile::remove(dir + '/' + name);
        }
    }

private slots:
    void initTestCase() { QVERIFY(startBed()); }

    void cleanupTestCase() { m_sshd.reset(); }

    void stepFaults_data()
    {
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<bool>("noTmpfile");
        QTest::newRow("shrinks") << 199980 << 1000 << false;
        QTest::newRow("grows") << 1000 << 150000 << false;
        QTest::newRow("shrinks, no O_TMPFILE") << 199980 << 1000 << true;
    }

    void stepFaults()
    {
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QFETCH(bool, noTmpfile);
        const QByteArray old = pattern(oldSize + 7).mid(7);
        const QByteArray data = pattern(newSize);
        writeFile(m_sshd->localPath("/home/root/orva/new.bin"), data);
        const QString dir = m_local + "/closed";
        QDir(dir).removeRecursively();
        const QString target = dir + "/prog.bin";
        writeFile(target, old);
        // A private file: no copy of it may be readable by others at any step.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        struct stat inode;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &inode), 0);
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());
        clearTemp();

        QProcessEnvironment base;
        QVERIFY(QDir().mkpath(m_kept));
        base.insert("CNC_FAULT_FOLDERS", dir + ':' + m_temp + ':' + m_kept);
        if (noTmpfile)
            base.insert("CNC_FAULT_NO_TMPFILE", QString::number(EOPNOTSUPP));
        const QString remote = "/home/root/orva/new.bin";

        // The calls of an undisturbed download.
        Trace trace;
        const Outcome clean = traced(remote, target, base, &trace);
        QVERIFY2(clean.exitCode == 0 && clean.error.isEmpty(), qPrintable(clean.error));
        QCOMPARE(testenv::fileDigest(target), sha(data));
        QCOMPARE(entries(m_temp), QStringList());
        const QList<QPair<int, QString>> steps = trace.steps;
        const QList<Fault> faults = faultsOf(steps);
        QVERIFY(faults.size() > 10);
        // The old bytes' copy is removed first once the target, synced last,
        // reads back whole.
        int dropCopy = 0;
        for (const auto& step : steps) {
            if (step.second == "fsync")
                dropCopy = 0;
            else if (step.second.startsWith("unlink") && !dropCopy)
                dropCopy = step.first;
        }
        QVERIFY(dropCopy > 0);

        QStringList wrong;
        for (int k = 0; k < faults.size(); ++k) {
            if (!testenv::inShard(k))
                continue;
            const Fault& fault = faults.at(k);
            writeFile(target, old);
            const Outcome out = download(remote, target, faulted(base, fault));
            QString problem = check(out, target, inode, old, data, fault.call == "fsync" && fault.error);
            // The copy of the old bytes that stays is named, and holds them.
            const QString kept = m_kept + "/prog.bin.old";
            if (problem.isEmpty() && fault.step == dropCopy && fault.error && out.exitCode == 0
                && (!out.note.contains('"' + target + '"') || !out.note.contains('"' + kept + '"')
                    || testenv::fileDigest(kept) != sha(old)))
                problem = "the old bytes' copy stays, and the note does not say where: " + out.note;
            if (!problem.isEmpty())
                wrong << QStringLiteral("step %1 (%2, %3): %4").arg(fault.step).arg(fault.call, errorName(fault.error), problem);
            clearTemp();
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        if (!noTmpfile)
            return;

        // The hidden files a killed download left in the temporary folder go
        // with the next download; they carry a mark, where the file system
        // takes one.
        const QByteArray probe = QFile::encodeName(m_temp + "/probe");
        writeFile(m_temp + "/probe", "p");
        const bool marks = ::setxattr(probe.constData(), "user.probe", "1", 1, 0) == 0;
        QFile::remove(m_temp + "/probe");
        if (!marks)
            QSKIP("the temporary folder takes no user attributes");
        const auto aside = std::find_if(steps.begin(), steps.end(), [](const QPair<int, QString>& s) {
            return s.second.startsWith("pwrite");
        });
        QVERIFY(aside != steps.end());
        writeFile(target, old);
        QProcessEnvironment killed = base;
        killed.insert("CNC_FAULT_STEP", QString::number(aside->first));
        killed.insert("CNC_FAULT_KILL", "1");
        QVERIFY(download(remote, target, killed).killed);
        QCOMPARE(entries(m_temp).size() + entries(m_kept).size(), 2);
        const Outcome next = download(remote, target, base);
        QVERIFY2(next.exitCode == 0, qPrintable(next.error));
        QCOMPARE(testenv::fileDigest(target), sha(data));
        QCOMPARE(entries(m_temp), QStringList());
        QCOMPARE(entries(m_kept), QStringList());
    }

    // A target replaced by a rename: it ends old or new whole with its mode,
    // and the word is true. A failed sync of the new bytes fails the
    // download; a folder that could not be synced once the rename is done is
    // said beside the success. A killed download leaves only its marked
    // draft beside the target, readable by no one the target does not let.
    void renameStepFaults()
    {
        const QByteArray old = pattern(1007).mid(7);
        const QByteArray data = pattern((1 << 20) + 5);
        writeFile(m_sshd->localPath("/home/root/orva/new.bin"), data);
        const QString target = resetOpen(old);
        const QString dir = QFileInfo(target).path();
        QProcessEnvironment base;
        base.insert("CNC_FAULT_FOLDERS", dir + ':' + m_temp);
        const QString remote = "/home/root/orva/new.bin";
        Trace trace;
        const Outcome clean = traced(remote, target, base, &trace);
        QVERIFY2(clean.exitCode == 0 && clean.error.isEmpty() && clean.note.isEmpty(), qPrintable(clean.error + clean.note));
        QCOMPARE(testenv::fileDigest(target), sha(data));
        const QList<Fault> faults = faultsOf(trace.steps);

        QStringList wrong;
        for (int k = 0; k < faults.size(); ++k) {
            if (!testenv::inShard(k))
                continue;
            const Fault& fault = faults.at(k);
            resetOpen(old);
            const Outcome out = download(remote, target, faulted(base, fault));
            const Trace t = readTrace(tracePath());
            QString problem = checkRenamed(out, target, old, data);
            if (problem.isEmpty() && fault.error && t.struckCall != fault.call)
                problem = "another call was struck: " + t.struckCall;
            const bool synced = fault.error && isSync(fault.call);
            if (problem.isEmpty() && synced && !t.renamedBefore && out.exitCode == 0)
                problem = "replaced though a sync of the new bytes failed";
            if (problem.isEmpty() && synced && t.renamedBefore
                && (!out.note.contains('"' + target + '"') || !out.note.contains("synced")))
                problem = "the folder's failed sync is not said: " + out.note;
            if (!problem.isEmpty())
                wrong << QStringLiteral("step %1 (%2, %3): %4").arg(fault.step).arg(fault.call, errorName(fault.error), problem);
            clearTemp();
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }

    // A download large enough to be synced on its way, that sync failing:
    // the download fails and the target stays as it was (a failed
    // write-back is told once, so the last sync would not tell of it). The
    // sync runs beside the writes; paced data lets it run while no write
    // does, so that its step is the same from run to run, and the steps
    // about it are tried should a loaded machine delay it.
    void syncOnTheWayFails()
    {
        if (!testenv::inShard(0))
            QSKIP("run by another part of this test");
        const QByteArray old = pattern(1007).mid(7);
        const QByteArray data = pattern((6 << 20) + 5);
        writeFile(m_sshd->localPath("/home/root/orva/big.bin"), data);
        const QString target = resetOpen(old);
        QProcessEnvironment base;
        base.insert("CNC_FAULT_FOLDERS", QFileInfo(target).path());
        const QString remote = "/home/root/orva/big.bin";
        SlowProxy proxy;
        QVERIFY(proxy.start(pacedPort, SshdFixture::defaultPort, 65536, 10));
        Trace trace;
        const Outcome clean = traced(remote, target, base, &trace, pacedPort);
        QVERIFY2(clean.exitCode == 0, qPrintable(clean.error));
        const QList<QPair<int, QString>> steps = trace.steps;
        const auto sync = std::find_if(steps.begin(), steps.end(), [](const QPair<int, QString>& s) {
            return s.second == "fdatasync";
        });
        QVERIFY(sync != steps.end());
        for (const int offset : {0, 1, -1, 2, -2}) {
            resetOpen(old);
            const Outcome out = download(remote, target, faulted(base, {sync->first + offset, "fdatasync", EIO}), pacedPort);
            const QString problem = checkRenamed(out, target, old, data);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            if (readTrace(tracePath()).struckCall != "fdatasync")
                continue;
            QVERIFY2(out.exitCode == 1 && out.error.contains(QString::fromLocal8Bit(std::strerror(EIO))),
                     qPrintable(out.error));
            return;
        }
        QFAIL("no run struck the sync");
    }
};

int main(int argc, char** argv)
{
    testenv::allowTestFunctionSeconds(900);
    QCoreApplication app(argc, argv);
    TestQSshInPlace test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_qssh_inplace.moc"
