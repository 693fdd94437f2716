// Replacing a file as an ordinary user, onto files of each kind a user
// meets: the replacement keeps everything about the file but its bytes
// (owner, group, mode, ACL, links), or refuses and touches nothing. Each
// step of it fails in turn, or the process is killed just before it; after
// every row the file holds its old bytes or its new ones (or the reason
// names where the old ones are kept), what was said matches what it holds,
// no new file let anyone read the text whom the file does not let, and what
// a kill left goes with the next replacement.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "testenv.h"

namespace {

const char Saver[] = "cncsave-a";
const char Owner[] = "cncsave-b";
const char Team[] = "cncsave-team";
const QByteArray OldText = "[Device00]\nname=Old0\n\n[Device01]\nname=Old1\n\n[Head]\nDevCnt=2\n";
const QByteArray NewText = "[Device00]\nname=New\n\n[Head]\nDevCnt=1\n";
constexpr int RunWaitMs = 30000;

int run(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(RunWaitMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Made once per run; an account left by an earlier run is taken as it is.
bool makeAccounts()
{
    const int group = run("groupadd", {Team});
    if (group != 0 && group != 9)
        return false;
    for (const char* user : {Saver, Owner}) {
        const int rc = run("useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", "-G", Team, user});
        if (rc != 0 && rc != 9)
            return false;
    }
    return ::getpwnam(Saver) && ::getpwnam(Owner) && ::getgrnam(Team);
}

uid_t uidOf(const char* user)
{
    return ::getpwnam(user)->pw_uid;
}

gid_t gidOf(const char* user)
{
    return ::getpwnam(user)->pw_gid;
}

gid_t teamGid()
{
    return ::getgrnam(Team)->gr_gid;
}

// Everything about a file that a replacement keeps.
struct Attributes
{
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    QString acl;

    bool operator==(const Attributes& o) const
    {
        return uid == o.uid && gid == o.gid && mode == o.mode && links == o.links && acl == o.acl;
    }
    QString text() const
    {
        return QStringLiteral("%1:%2 %3 links %4 [%5]")
            .arg(uid)
            .arg(gid)
            .arg(mode, 4, 8, QLatin1Char('0'))
            .arg(links)
            .arg(QString(acl).replace('\n', ' '));
    }
};

Attributes attributesOf(const QString& path)
{
    Attributes a;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return a;
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    a.links = st.st_nlink;
    run("getfacl", {"-c", "-n", "-p", path}, &a.acl);
    a.acl = a.acl.trimmed();
    return a;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void own(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    if (::chown(p.constData(), uid, gid) != 0 || ::chmod(p.constData(), mode) != 0)
        qFatal("cannot set the owner of %s", p.constData());
}

// Whether a file the replacement made lets no one read it whom the target
// does not let read: others only where the target lets others, the group
// only where it is the target's group and the target lets it.
bool private_(const struct stat& made, const Attributes& target)
{
    if ((made.st_mode & 07) & ~(target.mode & 07) & 04)
        return false;
    if (made.st_mode & 040)
        return made.st_gid == target.gid && (target.mode & 040);
    return true;
}

// One kind of file a user meets. `lay` lays out the folder and the file
// (old bytes) as root; the replacement runs as `saver` (empty: root).
struct Kind
{
    QString saver;
    bool writable;
    std::function<void(const QString& dir, const QString& file)> lay;
};

struct Outcome
{
    bool killed = false;
    QString said;
};

}  // namespace

class TestFileReplace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsAllButTheBytes_data();
    void keepsAllButTheBytes();

private:
    // Lays the row out afresh; the attributes the target has then.
    Attributes layOut(const Kind& kind);
    Outcome replace(const Kind& kind, const QString& faultStep = {}, int error = 0, const QString& trace = {});
    // What is wrong after a run, or empty.
    QString check(const Outcome& out, const Attributes& before, const QStringList& dirBefore);

    QString m_base;
    QString m_dir;
    QString m_tmp;
    QString m_file;
    QString m_link;
};

void TestFileReplace::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: it makes users and runs as them");
    if (!makeAccounts())
        QSKIP("cannot make the test's users here");
    if (run("setfacl", {"--version"}) != 0)
        QFAIL("setfacl is missing (package acl)");
    // A folder each user may walk through to reach the row's files.
    m_base = testenv::scratchDir() + "/filereplace";
    QDir(m_base).removeRecursively();
    QVERIFY(QDir().mkpath(m_base));
    for (QString d = m_base; d != "/" && !d.isEmpty(); d = QFileInfo(d).path()) {
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(d).constData(), &st) == 0);
        if ((st.st_mode & 011) != 011)
            QVERIFY(::chmod(QFile::encodeName(d).constData(), (st.st_mode & 07777) | 011) == 0);
    }
    m_dir = m_base + "/dir";
    m_tmp = m_base + "/tmp";
    m_file = m_dir + "/stdMdbusClient.config";
    m_link = m_dir + "/second.config";
    // The scratch file system must take ACLs.
    QVERIFY(testenv::writeFile(m_base + "/probe", "p"));
    QVERIFY2(run("setfacl", {"-m", QStringLiteral("u:%1:rw-").arg(Owner), m_base + "/probe"}) == 0,
             "the scratch folder takes no ACL");
    QFile::remove(m_base + "/probe");
}

void TestFileReplace::keepsAllButTheBytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("own 0600") << "own 0600";
    QTest::newRow("own 0600, folder takes no entry") << "own 0600, folder takes no entry";
    QTest::newRow("own 0444") << "own 0444";
    QTest::newRow("another user's 0600") << "another user's 0600";
    QTest::newRow("a teammate's 0660") << "a teammate's 0660";
    QTest::newRow("root onto a teammate's 0660") << "root onto a teammate's 0660";
    QTest::newRow("hard-linked") << "hard-linked";
    QTest::newRow("with an ACL") << "with an ACL";
    QTest::newRow("another user's 0666 in a sticky folder") << "another user's 0666 in a sticky folder";
}

Attributes TestFileReplace::layOut(const Kind& kind)
{
    QDir(m_dir).removeRecursively();
    QDir(m_tmp).removeRecursively();
    if (!QDir().mkpath(m_dir) || !QDir().mkpath(m_tmp) || !testenv::writeFile(m_file, OldText))
        qFatal("cannot lay out %s", qPrintable(m_dir));
    // The saver's temporary folder: its own, as /tmp is to every user.
    own(m_tmp, 0, 0, 01777);
    kind.lay(m_dir, m_file);
    return attributesOf(m_file);
}

Outcome TestFileReplace::replace(const Kind& kind, const QString& faultStep, int error, const QString& trace)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", m_tmp);
    env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("CNC_FAULT_FOLDERS", m_dir + ':' + m_tmp);
    if (!trace.isEmpty())
        env.insert("CNC_FAULT_TRACE", trace);
    if (!faultStep.isEmpty()) {
        env.insert("CNC_FAULT_STEP", faultStep);
        if (error) {
            env.insert("CNC_FAULT_ERRNO", QString::number(error));
            if (error == ENOSPC)
                env.insert("CNC_FAULT_STICKY", "1");
        } else {
            env.insert("CNC_FAULT_KILL", "1");
        }
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList args{m_file, QString::fromLatin1(NewText)};
    if (kind.saver.isEmpty())
        p.start(FILEREPLACE_RUN_PATH, args);
    else
        p.start("setpriv", QStringList{"--reuid=" + kind.saver, "--regid=" + QString::number(gidOf(qPrintable(kind.saver))),
                                       "--init-groups", "--", FILEREPLACE_RUN_PATH}
                               + args);
    Outcome out;
    if (!p.waitForFinished(RunWaitMs)) {
        p.kill();
        p.waitForFinished();
        out.said = "the helper did not end";
        return out;
    }
    out.killed = p.exitStatus() == QProcess::CrashExit || p.exitCode() >= 128;
    out.said = QString::fromLocal8Bit(p.readAll()).trimmed();
    return out;
}

QString TestFileReplace::check(const Outcome& out, const Attributes& before, const QStringList& dirBefore)
{
    const QByteArray now = testenv::readFile(m_file);
    const bool isOld = now == OldText;
    const bool isNew = now == NewText;
    const Attributes after = attributesOf(m_file);
    const QString said = out.killed ? QStringLiteral("killed") : out.said;
    if (!(after == before))
        return QStringLiteral("the file was %1, is %2; %3").arg(before.text(), after.text(), said);
    if (before.links > 1 && testenv::readFile(m_link) != now)
        return "the other link holds other bytes; " + said;
    // Every new file: private, and only a named copy of the old bytes stays.
    QStringList left;
    for (const QString& dir : {m_dir, m_tmp}) {
        for (const QString& name : entries(dir)) {
            if (dir == m_dir && dirBefore.contains(name))
                continue;
            const QString path = dir + '/' + name;
            struct stat st;
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            if (!private_(st, before))
                return QStringLiteral("%1 is readable by others (%2, group %3); %4")
                    .arg(path)
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                    .arg(st.st_gid)
                    .arg(said);
            left << path;
        }
    }
    QString aside;
    for (const QString& path : left) {
        if (path.startsWith(m_tmp + '/') && path.endsWith(".old") && testenv::readFile(path) == OldText)
            aside = path;
    }
    if (out.killed) {
        if (!isOld && !isNew && aside.isEmpty())
            return "killed: the file is neither old nor new and its old bytes are nowhere";
        return {};
    }
    // A copy of the old bytes stays only where the reason names it.
    if (!left.isEmpty() && !(left == QStringList{aside} && out.said.contains(aside)))
        return "left behind: " + left.join(", ") + "; " + said;
    if (isNew != out.said.startsWith("Replaced"))
        return QStringLiteral("said \"%1\" over %2 bytes").arg(said, isNew ? "new" : isOld ? "old" : "other");
    if (!isOld && !isNew && !(out.said.startsWith("Damaged") && out.said.contains(aside) && !aside.isEmpty()))
        return "neither old nor new and the reason names no copy of the old bytes: " + said;
    if (isOld && out.said.endsWith(':'))
        return "refused without a reason";
    return {};
}

void TestFileReplace::keepsAllButTheBytes()
{
    QFETCH(QString, name);
    const uid_t a = uidOf(Saver);
    const uid_t b = uidOf(Owner);
    const gid_t users = gidOf(Saver);
    QHash<QString, Kind> kinds;
    const auto ownFolder = [=](const QString& dir) { own(dir, a, users, 0755); };
    kinds["own 0600"] = {Saver, true, [=](const QString& dir, const QString& f) {
                             ownFolder(dir);
                             own(f, a, users, 0600);
                         }};
    kinds["own 0600, folder takes no entry"] = {Saver, true, [=](const QString& dir, const QString& f) {
                                                    own(dir, 0, 0, 0755);
                                                    own(f, a, users, 0600);
                                                }};
    kinds["own 0444"] = {Saver, false, [=](const QString& dir, const QString& f) {
                             ownFolder(dir);
                             own(f, a, users, 0444);
                         }};
    kinds["another user's 0600"] = {Saver, false, [=](const QString& dir, const QString& f) {
                                        ownFolder(dir);
                                        own(f, b, gidOf(Owner), 0600);
                                    }};
    const auto teammates = [=](const QString& dir, const QString& f) {
        own(dir, b, teamGid(), 02775);
        own(f, b, teamGid(), 0660);
    };
    kinds["a teammate's 0660"] = {Saver, true, teammates};
    kinds["root onto a teammate's 0660"] = {QString(), true, teammates};
    kinds["hard-linked"] = {Saver, true, [=](const QString& dir, const QString& f) {
                                ownFolder(dir);
                                own(f, a, users, 0600);
                                if (!QFile::exists(m_link) && ::link(QFile::encodeName(f).constData(),
                                                                     QFile::encodeName(m_link).constData()) != 0)
                                    qFatal("cannot link");
                            }};
    kinds["with an ACL"] = {Saver, true, [=](const QString& dir, const QString& f) {
                                ownFolder(dir);
                                own(f, a, users, 0640);
                                if (run("setfacl", {"-m", QStringLiteral("u:%1:rw-,g::r--").arg(Owner), f}) != 0)
                                    qFatal("setfacl failed");
                            }};
    kinds["another user's 0666 in a sticky folder"] = {Saver, true, [=](const QString& dir, const QString& f) {
                                                           own(dir, 0, 0, 01777);
                                                           own(f, b, gidOf(Owner), 0666);
                                                       }};
    const Kind kind = kinds.value(name);
    QVERIFY(kind.lay);

    Attributes before = layOut(kind);
    QStringList dirBefore = entries(m_dir);
    const QString trace = m_base + "/trace";
    QFile::remove(trace);
    // The trace is written by the saver.
    QVERIFY(testenv::writeFile(trace, QByteArray()));
    own(trace, 0, 0, 0666);
    const Outcome clean = replace(kind, {}, 0, trace);
    QString problem = check(clean, before, dirBefore);
    QVERIFY2(problem.isEmpty(), qPrintable("no fault: " + problem));
    QVERIFY2(clean.said.startsWith(kind.writable ? "Replaced" : "Unchanged"), qPrintable(clean.said));
    if (!kind.writable)
        return;

    // Calls that failed of themselves (free names looked for) are left out;
    // of a run of one call, its first and last.
    QList<QPair<QString, QString>> traced;
    for (const QByteArray& line : testenv::readFile(trace).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[2].toLong() >= 0)
            traced.append({QString::fromLatin1(f[0]), QString::fromLatin1(f[1])});
    }
    QList<QPair<QString, QString>> steps;
    for (int i = 0; i < traced.size(); ++i) {
        if (i == 0 || i + 1 == traced.size() || traced[i - 1].second != traced[i].second
            || traced[i + 1].second != traced[i].second)
            steps << traced[i];
    }
    QVERIFY2(steps.size() >= 3, testenv::readFile(trace).constData());
    qInfo("%d steps", int(steps.size()));
    QStringList wrong;
    for (const auto& step : steps) {
        QList<int> errors{0};
        errors << (step.second.startsWith("open") || step.second.startsWith("link") || step.second.startsWith("rename")
                       ? QList<int>{EPERM, ENOSPC}
                   : step.second.startsWith("unlink") || step.second.endsWith("chmod") || step.second.endsWith("chown")
                       ? QList<int>{EPERM}
                       : QList<int>{EIO, ENOSPC});
        for (const int error : errors) {
            before = layOut(kind);
            dirBefore = entries(m_dir);
            const Outcome out = replace(kind, step.first, error);
            const QString row = QStringLiteral("step %1 (%2, %3)").arg(step.first, step.second, error ? QString::number(error) : "kill");
            problem = check(out, before, dirBefore);
            if (problem.isEmpty() && out.killed) {
                // What the kill left goes with the next replacement.
                for (const QString& n : entries(m_tmp)) {
                    if (n.endsWith(".old"))
                        QFile::remove(m_tmp + '/' + n);
                }
                const Outcome next = replace(kind);
                problem = check(next, before, dirBefore);
                if (problem.isEmpty() && testenv::readFile(m_file) != NewText)
                    problem = "the next replacement did not replace it: " + next.said;
                if (!problem.isEmpty())
                    problem = "after the kill, the next run: " + problem;
            }
            if (!problem.isEmpty())
                wrong << row + ": " + problem;
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

QTEST_GUILESS_MAIN(TestFileReplace)
#include "test_filereplace.moc"
