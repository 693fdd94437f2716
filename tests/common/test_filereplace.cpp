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
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "filereplace.h"
#include "nativefolder.h"
#include "testenv.h"

namespace {

const char Saver[] = "cncsave-a";
const char Owner[] = "cncsave-b";
const char Team[] = "cncsave-team";
const QByteArray OldText = "[Device00]\nname=Old0\n\n[Device01]\nname=Old1\n\n[Head]\nDevCnt=2\n";
const QByteArray NewText = "[Device00]\nname=New\n\n[Head]\nDevCnt=1\n";
constexpr int RunWaitMs = 30000;
// The attribute a replacement marks its drafts with.
const char Mark[] = "user.download-copy";
// An attribute and an inode flag of the user's that a rename would lose.
const char UserAttribute[] = "user.origin";
constexpr int NoDump = FS_NODUMP_FL;
// The time a row's file is dated at: any write by the row shows.
constexpr time_t LaidOutAt = 946684800;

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

bool makeAccounts()
{
    if (!testenv::makeAccount("groupadd", {Team}))
        return false;
    for (const char* user : {Saver, Owner}) {
        if (!testenv::makeAccount("useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", "-G", Team, user}))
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
    // Its extended attributes as name=value, and its inode flags.
    QByteArrayList xattrs;
    int flags = 0;

    bool operator==(const Attributes& o) const
    {
        return uid == o.uid && gid == o.gid && mode == o.mode && links == o.links && acl == o.acl
               && xattrs == o.xattrs && flags == o.flags;
    }
    QString text() const
    {
        return QStringLiteral("%1:%2 %3 links %4 [%5] {%6} flags %7")
            .arg(uid)
            .arg(gid)
            .arg(mode, 4, 8, QLatin1Char('0'))
            .arg(links)
            .arg(QString(acl).replace('\n', ' '))
            .arg(QString::fromLatin1(xattrs.join(' ')))
            .arg(flags, 0, 16);
    }
};

QByteArrayList xattrsOf(const QByteArray& path)
{
    char names[4096];
    const ssize_t n = ::llistxattr(path.constData(), names, sizeof names);
    QByteArrayList all;
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[1024];
        const ssize_t v = ::lgetxattr(path.constData(), names + at, value, sizeof value);
        all << QByteArray(names + at) + '=' + QByteArray(value, int(qMax<ssize_t>(v, 0))).toHex();
    }
    std::sort(all.begin(), all.end());
    return all;
}

int flagsOf(const QByteArray& path)
{
    int flags = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::close(fd);
    }
    return flags;
}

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
    a.xattrs = xattrsOf(QFile::encodeName(path));
    a.flags = flagsOf(QFile::encodeName(path));
    return a;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The folder's entries once they are `expected`, or after the wait for a
// process's end: a file removed while a mirror has it open stays under a
// hidden name until the mirror has closed it, which follows the close
// shortly.
QStringList settledEntries(const QString& dir, const QStringList& expected)
{
    QDeadlineTimer closed(RunWaitMs);
    while (entries(dir) != expected && !closed.hasExpired())
        QTest::qWait(10);
    return entries(dir);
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

// The step a row fails, and how.
struct Fault
{
    QString call;
    int error = 0;
};

// A FUSE mirror of a folder (bindfs) for as long as this lives: the same
// files, whose locks the folder's own users do not see, nor the mirror's
// users theirs.
class Mirror
{
public:
    Mirror(const QString& folder, const QString& at) : m_at(at)
    {
        QDir().mkpath(at);
        if (!QFile::exists("/dev/fuse"))
            m_why = "no /dev/fuse here";
        else if (run("bindfs", {"--version"}) != 0)
            m_why = "bindfs is missing (package bindfs)";
        else if (run("bindfs", {folder, at}) != 0)
            m_why = "bindfs could not mirror " + folder;
        m_mounted = m_why.isEmpty();
    }
    ~Mirror()
    {
        if (m_mounted)
            run("fusermount", {"-u", m_at});
    }
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;
    // Why there is no mirror; empty when there is.
    QString why() const { return m_why; }

private:
    QString m_at;
    QString m_why;
    bool m_mounted = false;
};

// A tmpfs of a few blocks at `at`, filled to its last block, for as long as
// this lives: a full temporary folder.
class FullFolder
{
public:
    explicit FullFolder(const QString& at) : m_at(at)
    {
        run("umount", {at});
        QDir().mkpath(at);
        m_mounted = run("mount", {"-t", "tmpfs", "-o", "size=64k,mode=1777", "tmpfs", at}) == 0;
        QFile fill(at + "/fill");
        if (!m_mounted || !fill.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'f');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        m_full = true;
    }
    ~FullFolder()
    {
        if (m_mounted)
            run("umount", {m_at});
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;
    bool ok() const { return m_full; }

private:
    QString m_at;
    bool m_mounted = false;
    bool m_full = false;
};

// One of two saves of one file at once: begun, then written and committed.
struct Maker
{
    Maker(const QString& path, const QByteArray& bytes) : bytes(bytes), replacement(path) {}
    QByteArray bytes;
    filereplace::Replacement replacement;
    bool begun = false;
    QString said;
};

}  // namespace

class TestFileReplace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keepsAllButTheBytes_data();
    void keepsAllButTheBytes();
    void twoSavesAtOnce_data();
    void twoSavesAtOnce();
    void twoMakersOneFile_data();
    void twoMakersOneFile();
    void leftDrafts_data();
    void leftDrafts();
    void followsLinksAsTheKernel_data();
    void followsLinksAsTheKernel();
    void saysWhy_data();
    void saysWhy();
    void explorerNamesFullTemporaryFolder();
    void refusesEndlessLinks();
    void refusesLinksThatLeadNowhere_data();
    void refusesLinksThatLeadNowhere();
    void refusesTakenNames();
    void newFileDraftIsPrivate();
    void newFileDraftNamedPrivate_data();
    void newFileModeAsTheFolderGives_data();
    void newFileModeAsTheFolderGives();
    void newFileDraftNamedPrivate();
    void refusesNamesNotText_data();
    void refusesNamesNotText();
    void inPlaceMakesNoCacheFolder();
    void inPlaceWithoutNamelessFilesLeavesNoStandIn();

private:
    // Lays the row out afresh; the attributes the target has then.
    Attributes layOut(const Kind& kind);
    Outcome replace(const Kind& kind, const QString& faultStep = {}, int error = 0, const QString& trace = {});
    // The environment of a filereplace_run with the fault shim watching
    // folders (':' between them) and the row's temporary folder.
    QProcessEnvironment shimmed(const QString& folders) const;
    // filereplace_run of path as saver (empty: root) with env.
    Outcome runAs(const QString& saver, const QString& path, const QProcessEnvironment& env);
    // What is wrong after a run, or empty.
    QString check(const Outcome& out, const Attributes& before, const QStringList& dirBefore, const Fault& fault = {});

    QString m_base;
    QString m_dir;
    QString m_tmp;
    QString m_cache;
    QString m_file;
    QString m_link;
    // The row's file as laid out.
    struct stat m_laid = {};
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
    m_cache = m_base + "/cache";
    m_file = m_dir + "/stdMdbusClient.config";
    m_link = m_dir + "/second.config";
    // The scratch file system must take ACLs.
    QVERIFY(testenv::writeFile(m_base + "/probe", "p"));
    QVERIFY2(run("setfacl", {"-m", QStringLiteral("u:%1:rw-").arg(Owner), m_base + "/probe"}) == 0,
             "the scratch folder takes no ACL");
    QFile::remove(m_base + "/probe");
}

void TestFileReplace::init()
{
    if (QTest::currentTestFunction() != QLatin1String("keepsAllButTheBytes") && !testenv::inShard(0))
        QSKIP("run by another part of this test");
}

void TestFileReplace::keepsAllButTheBytes_data()
{
    QTest::addColumn<QString>("name");
    // The longest table: its rows are spread over the parts of this test.
    int row = 0;
    for (const char* name : {"own 0600", "own 6750", "own 0600, folder takes no entry", "own 0444", "another user's 0600",
                             "a teammate's 0660", "root onto a teammate's 0660", "hard-linked", "with an ACL",
                             "another user's 0666 in a sticky folder", "in a folder with a default ACL",
                             "with an attribute and a flag"}) {
        if (testenv::inShard(row++))
            QTest::newRow(name) << QString(name);
    }
}

Attributes TestFileReplace::layOut(const Kind& kind)
{
    QDir(m_dir).removeRecursively();
    QDir(m_tmp).removeRecursively();
    QDir(m_cache).removeRecursively();
    if (!QDir().mkpath(m_dir) || !QDir().mkpath(m_tmp) || !QDir().mkpath(m_cache) || !testenv::writeFile(m_file, OldText))
        qFatal("cannot lay out %s", qPrintable(m_dir));
    // The saver's temporary folder: its own, as /tmp is to every user. Its
    // cache folder is the saver's alone.
    own(m_tmp, 0, 0, 01777);
    if (kind.saver.isEmpty())
        own(m_cache, 0, 0, 0700);
    else
        own(m_cache, uidOf(qPrintable(kind.saver)), gidOf(qPrintable(kind.saver)), 0700);
    kind.lay(m_dir, m_file);
    // Dated in the past, so that any write shows.
    const struct timespec past[2] = {{LaidOutAt, 0}, {LaidOutAt, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(m_file).constData(), past, AT_SYMLINK_NOFOLLOW) != 0)
        qFatal("cannot date %s", qPrintable(m_file));
    ::lstat(QFile::encodeName(m_file).constData(), &m_laid);
    return attributesOf(m_file);
}

Outcome TestFileReplace::replace(const Kind& kind, const QString& faultStep, int error, const QString& trace)
{
    QProcessEnvironment env = shimmed(m_dir + ':' + m_tmp);
    env.insert("XDG_CACHE_HOME", m_cache);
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
    return runAs(kind.saver, m_file, env);
}

QProcessEnvironment TestFileReplace::shimmed(const QString& folders) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", m_tmp);
    env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("CNC_FAULT_FOLDERS", folders);
    return env;
}

Outcome TestFileReplace::runAs(const QString& saver, const QString& path, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList args{path, QString::fromLatin1(NewText)};
    if (saver.isEmpty())
        p.start(FILEREPLACE_RUN_PATH, args);
    else
        p.start("setpriv", QStringList{"--reuid=" + saver, "--regid=" + QString::number(gidOf(qPrintable(saver))),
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

QString TestFileReplace::check(const Outcome& out, const Attributes& before, const QStringList& dirBefore,
                               const Fault& fault)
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
    // The file the user has is never taken for a draft.
    if (::lgetxattr(QFile::encodeName(m_file).constData(), Mark, nullptr, 0) >= 0)
        return "the file carries the drafts' mark; " + said;
    // Every new file: private, and only a named copy of the old bytes stays.
    QStringList made;
    for (const QString& dir : {m_dir, m_tmp}) {
        for (const QString& name : entries(dir)) {
            if (dir != m_dir || !dirBefore.contains(name))
                made << dir + '/' + name;
        }
    }
    QDirIterator inCache(m_cache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (inCache.hasNext())
        made << inCache.next();
    QStringList left;
    for (const QString& path : made) {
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
    QString aside;
    for (const QString& path : left) {
        if (path.endsWith(".old") && testenv::readFile(path) == OldText)
            aside = path;
    }
    // The old bytes may be the only good copy: kept where a reboot leaves them.
    if (aside.startsWith(m_tmp + '/'))
        return "the old bytes are kept in the temporary folder: " + aside + "; " + said;
    if (out.killed) {
        if (!isOld && !isNew && aside.isEmpty())
            return "killed: the file is neither old nor new and its old bytes are nowhere";
        return {};
    }
    // A failed sync of a file it wrote says nothing of what is on disk, and a
    // later sync that succeeds says no more: neither "as it was" nor saved,
    // whatever it reads as, but "may be damaged" and where the old bytes are.
    struct stat written = {};
    ::lstat(QFile::encodeName(m_file).constData(), &written);
    if (fault.call == "fsync" && fault.error && written.st_ino == m_laid.st_ino
        && (written.st_mtim.tv_sec != m_laid.st_mtim.tv_sec || written.st_mtim.tv_nsec != m_laid.st_mtim.tv_nsec)) {
        if (!out.said.startsWith("Damaged") || aside.isEmpty() || !out.said.contains(aside))
            return "after a failed sync of the file it wrote, said: " + said;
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
    // Set-user-ID and set-group-ID, which a write by the saver takes off.
    kinds["own 6750"] = {Saver, true, [=](const QString& dir, const QString& f) {
                             ownFolder(dir);
                             own(f, a, users, 06750);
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
    // A new file there would get entries the file has not.
    kinds["in a folder with a default ACL"] = {Saver, true, [=](const QString& dir, const QString& f) {
                                                   ownFolder(dir);
                                                   own(f, a, users, 0600);
                                                   if (run("setfacl", {"-d", "-m", QStringLiteral("u:%1:rw-").arg(Owner), dir}) != 0)
                                                       qFatal("setfacl failed");
                                               }};
    kinds["with an attribute and a flag"] = {Saver, true, [=](const QString& dir, const QString& f) {
                                                 ownFolder(dir);
                                                 own(f, a, users, 0600);
                                                 const QByteArray p = QFile::encodeName(f);
                                                 int flags = NoDump;
                                                 const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
                                                 const bool flagged = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
                                                 if (fd >= 0)
                                                     ::close(fd);
                                                 if (!flagged || ::setxattr(p.constData(), UserAttribute, "cam", 3, 0) != 0)
                                                     qFatal("cannot set an attribute or a flag");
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
            problem = check(out, before, dirBefore, {step.second, error});
            if (problem.isEmpty() && out.killed) {
                // What the kill left goes with the next replacement; the
                // copy of the old bytes stays for the user, who removes it.
                QDirIterator kept(m_base, {"*.old"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (kept.hasNext())
                    QFile::remove(kept.next());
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
    // Each row in full: the test's message is cut short.
    for (const QString& row : wrong)
        qWarning("%s", qPrintable(row));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TestFileReplace::twoSavesAtOnce_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("other");
    QTest::addColumn<int>("outcome");
    const int unchanged = int(filereplace::Outcome::Unchanged);
    QTest::newRow("by rename, another renamed over it") << false << "rename" << unchanged;
    QTest::newRow("by rename, another wrote it in place") << false << "write" << unchanged;
    QTest::newRow("by rename, another holds its lock") << false << "lock" << int(filereplace::Outcome::Busy);
    QTest::newRow("by rename, made private meanwhile") << false << "chmod" << unchanged;
    QTest::newRow("by rename, linked meanwhile") << false << "link" << unchanged;
    QTest::newRow("in place, another renamed over it") << true << "rename" << unchanged;
    QTest::newRow("in place, another wrote it in place") << true << "write" << unchanged;
}

// Another save lands between the begin and the commit of one: the commit
// refuses (or waits, while the other holds the lock) and leaves the other's
// bytes and no draft of its own.
void TestFileReplace::twoSavesAtOnce()
{
    QFETCH(bool, inPlace);
    QFETCH(QString, other);
    QFETCH(int, outcome);
    const QString dir = m_base + "/two";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + "/job.config";
    const QString second = dir + "/second.config";
    const QByteArray path = QFile::encodeName(file);
    QVERIFY(testenv::writeFile(file, OldText));
    const struct timespec past[2] = {{LaidOutAt, 0}, {LaidOutAt, 0}};
    QVERIFY(::utimensat(AT_FDCWD, path.constData(), past, 0) == 0);
    // A hard link makes the save write in place.
    if (inPlace)
        QVERIFY(::link(path.constData(), QFile::encodeName(second).constData()) == 0);
    const QStringList before = entries(dir);
    const QByteArray theirs = "[Head]\nDevCnt=0\n";
    const bool kept = other == "lock" || other == "chmod" || other == "link";
    // A link made meanwhile lies outside the folder, whose entries are compared.
    const QString outside = m_base + "/two.link";
    QFile::remove(outside);

    filereplace::Replacement mine(file);
    QString error;
    QVERIFY2(mine.begin(&error), qPrintable(error));
    QCOMPARE(mine.inPlace(), inPlace);
    QVERIFY(filereplace::writeAll(mine.fd(), NewText.constData(), size_t(NewText.size())));
    const int held = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    if (other == "lock") {
        QVERIFY(::flock(held, LOCK_EX) == 0);
    } else if (other == "chmod") {
        QVERIFY(::fchmod(held, 0600) == 0);
    } else if (other == "link") {
        QVERIFY(::link(path.constData(), QFile::encodeName(outside).constData()) == 0);
    } else if (other == "write") {
        QVERIFY(filereplace::writeAll(held, theirs.constData(), size_t(theirs.size()), 0));
        QVERIFY(::ftruncate(held, theirs.size()) == 0);
    } else {
        QVERIFY(testenv::writeFile(dir + "/theirs", theirs));
        QVERIFY(::rename(QFile::encodeName(dir + "/theirs").constData(), path.constData()) == 0);
    }
    const auto got = mine.commit(quint64(NewText.size()), &error);
    ::close(held);
    QCOMPARE(int(got), outcome);
    QVERIFY2(!error.isEmpty(), "refused without a reason");
    QCOMPARE(testenv::readFile(file), kept ? OldText : theirs);
    if (other == "chmod") {
        struct stat st;
        QCOMPARE(::stat(path.constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
    if (other == "link") {
        struct stat st;
        struct stat linked;
        QCOMPARE(::stat(path.constData(), &st), 0);
        QCOMPARE(::stat(QFile::encodeName(outside).constData(), &linked), 0);
        QCOMPARE(st.st_ino, linked.st_ino);
    }
    if (inPlace && other == "rename")
        QCOMPARE(testenv::readFile(second), OldText);
    if (other == "lock") {
        // The lock gone, the same replacement goes on.
        QCOMPARE(mine.commit(quint64(NewText.size()), &error), filereplace::Outcome::Replaced);
        QCOMPARE(testenv::readFile(file), NewText);
    } else {
        QVERIFY2(error.contains("changed"), qPrintable(error));
    }
    QCOMPARE(entries(dir), before);
}

void TestFileReplace::twoMakersOneFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("firstVia");
    QTest::addColumn<QString>("secondVia");
    QTest::addColumn<bool>("secondCommitsFirst");
    for (const char* kind : {"by rename", "in place", "new file"}) {
        for (const auto& via : QList<QPair<QString, QString>>{{"real", "real"}, {"real", "mirror"}, {"mirror", "real"}}) {
            for (const bool secondFirst : {false, true}) {
                QTest::addRow("%s, %s then %s, %s commits first", kind, qPrintable(via.first), qPrintable(via.second),
                              secondFirst ? "second" : "first")
                    << kind << via.first << via.second << secondFirst;
            }
        }
    }
}

// Two saves of one file, the second begun before the first commits, each
// through the folder itself or through a mirror of it whose locks the other
// does not see: whatever the order, the file ends whole (old, one or the
// other), each save's word is true when it is said, and no draft is left.
void TestFileReplace::twoMakersOneFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, firstVia);
    QFETCH(QString, secondVia);
    QFETCH(bool, secondCommitsFirst);
    const QString real = m_base + "/domain";
    const QString mirrored = m_base + "/mirror";
    run("fusermount", {"-u", mirrored});
    QDir(real).removeRecursively();
    QVERIFY(QDir().mkpath(real));
    const Mirror mirror(real, mirrored);
    QVERIFY2(mirror.why().isEmpty(), qPrintable(mirror.why()));
    const QString file = real + "/cfg";
    if (kind != "new file")
        QVERIFY(testenv::writeFile(file, OldText));
    // A hard link makes both saves write in place.
    if (kind == "in place")
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(real + "/other").constData()) == 0);
    const QStringList before = entries(real);
    const QByteArray old = testenv::readFile(file);
    const auto via = [&](const QString& view) { return (view == "real" ? real : mirrored) + "/cfg"; };
    auto first = std::make_unique<Maker>(via(firstVia), "[Head]\nDevCnt=1\nfirst\n");
    auto second = std::make_unique<Maker>(via(secondVia), "[Head]\nDevCnt=2\nsecond save\n");
    const QList<QByteArray> contents{old, first->bytes, second->bytes};
    for (Maker* maker : {first.get(), second.get()}) {
        QString error;
        maker->begun = maker->replacement.begin(&error);
        QVERIFY2(maker->begun, qPrintable(error));
    }
    QStringList wrong;
    for (Maker* maker : secondCommitsFirst ? QList<Maker*>{second.get(), first.get()} : QList<Maker*>{first.get(), second.get()}) {
        const QString who = maker == first.get() ? "first" : "second";
        const QByteArray was = testenv::readFile(file);
        QVERIFY(filereplace::writeAll(maker->replacement.fd(), maker->bytes.constData(), size_t(maker->bytes.size())));
        QString error;
        const auto got = maker->replacement.commit(quint64(maker->bytes.size()), &error);
        const QByteArray now = testenv::readFile(file);
        if (got == filereplace::Outcome::Replaced && now != maker->bytes)
            wrong << QStringLiteral("%1 said replaced, the file holds \"%2\"").arg(who, QString::fromLatin1(now));
        if (got != filereplace::Outcome::Replaced && now != was)
            wrong << QStringLiteral("%1 said %2 (%3), the file went from \"%4\" to \"%5\"")
                         .arg(who)
                         .arg(int(got))
                         .arg(error, QString::fromLatin1(was), QString::fromLatin1(now));
        if (got != filereplace::Outcome::Replaced && error.isEmpty())
            wrong << who + " refused without a reason";
    }
    first.reset();
    second.reset();
    const QByteArray end = testenv::readFile(file);
    if (!contents.contains(end))
        wrong << "the file ends as \"" + QString::fromLatin1(end) + '"';
    QStringList expected = before;
    if (kind == "new file" && end != old)
        expected = QStringList{"cfg"};
    const QStringList left = settledEntries(real, expected);
    if (left != expected)
        wrong << "the folder holds " + left.join(", ");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void TestFileReplace::leftDrafts_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("removed");
    QTest::newRow("the user's, named as a draft") << "user's" << "real" << false;
    QTest::newRow("a killed save's of the version before") << "version before" << "real" << false;
    QTest::newRow("a running save's, through the mirror") << "running" << "mirror" << false;
    QTest::newRow("a running save's, through the folder") << "running" << "real" << false;
    QTest::newRow("a killed save's, through the mirror") << "killed" << "mirror" << true;
    QTest::newRow("a killed save's, through the folder") << "killed" << "real" << true;
    // Written in place since: still the next save of that file removes it.
    QTest::newRow("a killed save's, the file since hard-linked") << "killed, file linked" << "real" << true;
}

// A save removes beside the file only the drafts that saves of this
// program left when they were killed: never a running save's, whose lock
// it may not see (through a mirror, in either direction), and never a file
// it cannot tell for a killed save's. Drafts, running or left, are kept out
// of folder copies and uploads; a file of the user's is not.
void TestFileReplace::leftDrafts()
{
    QFETCH(QString, draft);
    QFETCH(QString, via);
    QFETCH(bool, removed);
    const QString real = m_base + "/left";
    const QString mirrored = m_base + "/leftmirror";
    run("fusermount", {"-u", mirrored});
    QDir(real).removeRecursively();
    QVERIFY(QDir().mkpath(real));
    const Mirror mirror(real, mirrored);
    QVERIFY2(mirror.why().isEmpty(), qPrintable(mirror.why()));
    const QString file = real + "/cfg";
    QVERIFY(testenv::writeFile(file, OldText));
    const QString there = (via == "real" ? real : mirrored) + "/cfg";
    // The save that finds the draft goes the other way.
    const QString here = (via == "real" ? mirrored : real) + "/cfg";
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString name;
    if (draft == "user's" || draft == "version before") {
        name = ".cfg.part";
        QVERIFY(testenv::writeFile(real + '/' + name, "the user's own"));
        if (draft == "version before")
            QCOMPARE(::setxattr(QFile::encodeName(real + '/' + name).constData(), Mark, "cfg", 3, 0), 0);
    } else {
        other.start(FILEREPLACE_RUN_PATH, {there, QString::fromLatin1(NewText), "hold"});
        QVERIFY2(testenv::waitForLine(other, "begun\n", RunWaitMs), qPrintable(QString::fromLocal8Bit(other.readAll())));
        const QStringList made = entries(real);
        QCOMPARE(made.size(), 2);
        name = made.at(made.at(0) == "cfg" ? 1 : 0);
        if (draft.startsWith("killed")) {
            other.kill();
            QVERIFY(other.waitForFinished(RunWaitMs));
        }
        if (draft.endsWith("linked"))
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(real + "/cfg.link").constData()), 0);
    }
    QCOMPARE(NativeFolder::isCopyInMaking(QFile::encodeName(real), QFile::encodeName(name)), draft != "user's");
    const QByteArray mine = "[Head]\nDevCnt=3\n";
    QString error;
    QCOMPARE(filereplace::replace(here, mine, &error), filereplace::Outcome::Replaced);
    QCOMPARE(testenv::readFile(file), mine);
    QCOMPARE(QFileInfo::exists(real + '/' + name), !removed);
    if (!removed && draft != "running")
        QCOMPARE(testenv::readFile(real + '/' + name), QByteArray("the user's own"));
    if (draft == "running") {
        // Let go, it finds the file replaced since it began, says so and
        // takes its draft away; or, through a mirror that shows the file as
        // it was a moment ago, replaces it and says so.
        other.write("\n");
        QVERIFY(other.waitForFinished(RunWaitMs));
        const QString said = QString::fromLocal8Bit(other.readAll()).trimmed();
        if (said.startsWith("Replaced"))
            QCOMPARE(testenv::readFile(file), NewText);
        else
            QVERIFY2(said.startsWith("Unchanged") && said.contains("changed") && testenv::readFile(file) == mine,
                     qPrintable(said));
        QVERIFY2(via == "mirror" || !said.startsWith("Replaced"), qPrintable(said));
        const QStringList left = settledEntries(real, {"cfg"});
        QVERIFY2(left == QStringList{"cfg"}, qPrintable("the folder holds " + left.join(", ")));
    }
}

void TestFileReplace::followsLinksAsTheKernel_data()
{
    // The path saved through, the file the kernel reaches by it, and a file
    // that reading the links as text would reach instead.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QString>("decoy");
    QTest::newRow("a relative link with \"..\" in a linked folder")
        << "x/configs/current.config" << "y/shared/mine.config" << "x/shared/mine.config";
    QTest::newRow("the same through the folder itself") << "y/configs/current.config" << "y/shared/mine.config" << "";
    QTest::newRow("a link through a linked folder and \"..\"")
        << "y/configs/via.config" << "y/deep/mine2.config" << "y/mine2.config";
    QTest::newRow("two links, each relative to its own folder")
        << "x/configs/chain.config" << "y/shared/mine.config" << "x/shared/mine.config";
    QTest::newRow("a new file by a relative link in a linked folder")
        << "x/configs/new.config" << "y/shared/new.config" << "x/shared/new.config";
}

// A save through links reaches the file the kernel reaches: each folder
// link taken for the folder it leads to, each link's ".." from the folder
// the link really lies in. Nothing else is written, no link replaced.
void TestFileReplace::followsLinksAsTheKernel()
{
    QFETCH(QString, path);
    QFETCH(QString, reached);
    QFETCH(QString, decoy);
    const QString base = m_base + "/kernel";
    QDir(base).removeRecursively();
    for (const char* dir : {"y/configs", "y/shared", "y/deep/er", "x/shared"})
        QVERIFY(QDir().mkpath(base + '/' + dir));
    for (const char* file : {"y/shared/mine.config", "x/shared/mine.config", "y/deep/mine2.config", "y/mine2.config"})
        QVERIFY(testenv::writeFile(base + '/' + file, OldText));
    const QList<QPair<const char*, const char*>> links{
        {"x/configs", "../y/configs"},
        {"y/configs/current.config", "../shared/mine.config"},
        {"y/jump", "deep/er"},
        {"y/configs/via.config", "../jump/../mine2.config"},
        {"y/configs/chain.config", "../shared/hop"},
        {"y/shared/hop", "mine.config"},
        {"y/configs/new.config", "../shared/new.config"},
    };
    for (const auto& link : links)
        QVERIFY(::symlink(link.second, QFile::encodeName(base + '/' + link.first).constData()) == 0);
    const QString target = base + '/' + reached;
    if (QFile::exists(target)) {
        char real[PATH_MAX];
        QVERIFY(::realpath(QFile::encodeName(base + '/' + path).constData(), real));
        QCOMPARE(QFile::decodeName(real), target);
    }
    QCOMPARE(filereplace::targetOf(base + '/' + path), target);
    QString error;
    QCOMPARE(filereplace::replace(base + '/' + path, NewText, &error), filereplace::Outcome::Replaced);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(testenv::readFile(target), NewText);
    if (!decoy.isEmpty())
        QCOMPARE(testenv::readFile(base + '/' + decoy), QFile::exists(base + '/' + decoy) ? OldText : QByteArray("<missing>"));
    for (const auto& link : links)
        QVERIFY2(QFileInfo(base + '/' + link.first).isSymLink(), link.first);
}

void TestFileReplace::saysWhy_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("outcome");
    // What the reason must hold; "TMP" and "CACHE" stand for the row's
    // temporary and cache folders.
    QTest::addColumn<QString>("reason");
    QTest::newRow("in place, the temporary folder full") << "full tmp" << "Unchanged" << "\"TMP\"";
    QTest::newRow("no cache folder: HOME and XDG_CACHE_HOME unset") << "no env" << "Unchanged" << "HOME";
    QTest::newRow("no cache folder: a home that is not there") << "no home" << "Unchanged" << "/nonexistent/.cache";
    QTest::newRow("no cache folder: XDG_CACHE_HOME relative, HOME unset")
        << "relative xdg" << "Unchanged" << "\"cache/here\" is relative";
    QTest::newRow("the cache's cnc-saves another user's") << "foreign saves" << "Unchanged" << "CACHE/cnc-saves\" is not";
    QTest::newRow("the cache's cnc-saves a link") << "linked saves" << "Unchanged" << "CACHE/cnc-saves\" is a link";
    QTest::newRow("an append-only folder") << "append-only" << "Replaced" << "";
    QTest::newRow("an append-only folder, a new file") << "append-only, new" << "Replaced" << "";
    QTest::newRow("set-user-ID and set-group-ID, written in place") << "6755" << "Replaced" << "";
    QTest::newRow("set-group-ID, written in place") << "2755" << "Replaced" << "";
    // The saver may not give a new file that group's set-group-ID bit: the
    // file keeps it, or says why not where a write takes it off.
    QTest::newRow("set-group-ID of a group not the saver's, in a set-group-ID folder")
        << "2644 in their folder" << "Replaced" << "";
    QTest::newRow("in place, the temporary folder missing") << "missing tmp" << "Unchanged" << "\"TMP\"";
}

// What a save says where it cannot do its work as it would, or does it
// another way: the folder at fault named and why, and nothing left that it
// does not name. A file written in place keeps its mode, set-ID bits too.
void TestFileReplace::saysWhy()
{
    QFETCH(QString, layout);
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    const QString dir = m_base + "/why";
    const QString tmp = m_base + "/whytmp";
    const QString cache = m_base + "/whycache";
    const QString file = dir + "/job.config";
    const QString saver = Saver;
    const uid_t a = uidOf(Saver);
    const gid_t users = gidOf(Saver);
    run("chattr", {"-a", dir});
    for (const QString& d : {dir, tmp, cache})
        QDir(d).removeRecursively();
    for (const QString& d : {dir, tmp, cache})
        QVERIFY(QDir().mkpath(d));
    own(tmp, 0, 0, 01777);
    own(cache, a, users, 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("XDG_CACHE_HOME", cache);
    env.insert("HOME", cache);
    // In place by default: the folder takes no new entry.
    own(dir, 0, 0, 0755);
    mode_t mode = 0600;
    gid_t group = users;
    if (layout != "append-only, new")
        QVERIFY(testenv::writeFile(file, OldText));
    std::unique_ptr<FullFolder> full;
    if (layout == "full tmp") {
        full = std::make_unique<FullFolder>(tmp);
        QVERIFY(full->ok());
    } else if (layout == "missing tmp") {
        QVERIFY(QDir(tmp).removeRecursively());
    } else if (layout == "2644 in their folder") {
        // root's group: the saver is not in it.
        group = 0;
        own(dir, a, group, 02775);
        mode = 02644;
    } else if (layout == "no env") {
        env.remove("XDG_CACHE_HOME");
        env.remove("HOME");
    } else if (layout == "relative xdg") {
        env.insert("XDG_CACHE_HOME", "cache/here");
        env.remove("HOME");
    } else if (layout == "no home") {
        env.remove("XDG_CACHE_HOME");
        env.insert("HOME", "/nonexistent");
    } else if (layout == "foreign saves") {
        QVERIFY(QDir().mkpath(cache + "/cnc-saves"));
        own(cache + "/cnc-saves", uidOf(Owner), gidOf(Owner), 0777);
    } else if (layout == "linked saves") {
        QVERIFY(QDir().mkpath(m_base + "/whyelsewhere"));
        own(m_base + "/whyelsewhere", a, users, 0700);
        QVERIFY(QFile::link(m_base + "/whyelsewhere", cache + "/cnc-saves"));
    } else if (layout.startsWith("append-only")) {
        own(dir, a, users, 0755);
        QCOMPARE(run("chattr", {"+a", dir}), 0);
    } else {
        mode = layout.toUInt(nullptr, 8);
    }
    const auto appendOnly = qScopeGuard([&] { run("chattr", {"-a", dir}); });
    if (QFile::exists(file))
        own(file, a, group, mode);
    const QStringList before = entries(dir);
    const QString said = runAs(saver, file, env).said;
    full.reset();
    QVERIFY2(said.startsWith(outcome), qPrintable(said));
    const QString expected = QString(reason).replace("TMP", tmp).replace("CACHE", cache);
    QVERIFY2(said.contains(expected), qPrintable(said));
    QCOMPARE(testenv::readFile(file), outcome == "Replaced" ? NewText : OldText);
    QStringList after = before;
    if (layout == "append-only, new")
        after << "job.config";
    QCOMPARE(entries(dir), after);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    if (layout == "2644 in their folder" && (st.st_mode & 07777) != mode)
        QVERIFY2((st.st_mode & 07777) == (mode & 0777) && said.contains("set-group-ID bit"), qPrintable(said));
    else if (layout != "append-only, new")
        QCOMPARE(st.st_mode & 07777, mode);
    QCOMPARE(st.st_gid, group);
}

// The explorer's replace onto a hard-linked file, written in place, with a
// full temporary folder: the folder is named, the file stays as it was.
void TestFileReplace::explorerNamesFullTemporaryFolder()
{
    const QString dir = m_base + "/explorer";
    const QString tmp = m_base + "/explorertmp";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + "/job.config";
    QVERIFY(testenv::writeFile(file, OldText));
    QVERIFY(testenv::writeFile(dir + "/new", NewText));
    QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(dir + "/second.config").constData()) == 0);
    const FullFolder full(tmp);
    QVERIFY(full.ok());
    const QByteArray was = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    QString reason;
    const auto got = NativeFolder::replaceFile(QFile::encodeName(dir + "/new"), QFile::encodeName(file), &reason);
    if (was.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", was);
    QCOMPARE(got, filereplace::Outcome::Unchanged);
    QVERIFY2(reason.contains('"' + tmp + '"'), qPrintable(reason));
    QCOMPARE(testenv::readFile(file), OldText);
    QCOMPARE(entries(dir), QStringList({"job.config", "new", "second.config"}));
}

// A chain of links longer than the kernel follows, or a loop, is refused:
// no link is replaced by a file.
void TestFileReplace::refusesEndlessLinks()
{
    const QString dir = m_base + "/links";
    for (const int chain : {40, 41, 0}) {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(testenv::writeFile(dir + "/end", OldText));
        // chain links, each to the next, the last to the file; 0: two links
        // to each other.
        const int links = chain ? chain : 2;
        for (int i = 0; i < links; ++i) {
            const QByteArray to = chain ? (i + 1 == chain ? "end" : "l" + QByteArray::number(i + 1))
                                        : "l" + QByteArray::number(1 - i);
            QVERIFY(::symlink(to.constData(), QFile::encodeName(dir + "/l" + QString::number(i)).constData()) == 0);
        }
        QString error;
        const auto got = filereplace::replace(dir + "/l0", NewText, &error);
        const QString row = QStringLiteral("chain of %1: ").arg(chain);
        if (chain == 40) {
            QVERIFY2(got == filereplace::Outcome::Replaced, qPrintable(row + error));
            QCOMPARE(testenv::readFile(dir + "/end"), NewText);
        } else {
            QVERIFY2(got == filereplace::Outcome::Unchanged, qPrintable(row + error));
            QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ELOOP))), qPrintable(row + error));
        }
        for (int i = 0; i < links; ++i)
            QVERIFY2(QFileInfo(dir + "/l" + QString::number(i)).isSymLink(), qPrintable(row + "a link was replaced"));
        QCOMPARE(entries(dir).size(), links + 1);
        if (chain != 40)
            QCOMPARE(testenv::readFile(dir + "/end"), OldText);
    }
}

void TestFileReplace::refusesLinksThatLeadNowhere_data()
{
    // The link's text, and the kernel's word for a file made through it.
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("error");
    QTest::newRow("into a folder that is not there") << "gone/job.config" << ENOENT;
    QTest::newRow("by a link into a folder that is not there") << "hop" << ENOENT;
    QTest::newRow("through a file") << "end/job.config" << ENOTDIR;
}

// A link whose way the kernel cannot follow to a file it could make is
// refused with the kernel's word for it, the link left as it is.
void TestFileReplace::refusesLinksThatLeadNowhere()
{
    QFETCH(QString, to);
    QFETCH(int, error);
    const QString dir = m_base + "/nowhere";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(testenv::writeFile(dir + "/end", OldText));
    QVERIFY(::symlink("../nowhere/gone/x", QFile::encodeName(dir + "/hop").constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(dir + "/l").constData()) == 0);
    const QStringList before = entries(dir);
    QString reason;
    QCOMPARE(filereplace::replace(dir + "/l", NewText, &reason), filereplace::Outcome::Unchanged);
    QVERIFY2(reason.contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(reason));
    QCOMPARE(entries(dir), before);
    QVERIFY(QFileInfo(dir + "/l").isSymLink());
    QCOMPARE(testenv::readFile(dir + "/end"), OldText);
}

// Another user has taken every name a draft may have in a shared folder:
// the save refuses and says so, and uses or removes none of them.
void TestFileReplace::refusesTakenNames()
{
    const QString dir = m_base + "/taken";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    own(dir, 0, 0, 01777);
    const QString file = dir + "/job.config";
    QVERIFY(testenv::writeFile(file, OldText));
    const filereplace::FreeNames names(dir, "job.config", filereplace::FreeNames::Copy);
    for (int i = 0; i < filereplace::uniqueNameAttempts; ++i) {
        const QString taken = QFile::decodeName(names.at(i));
        QVERIFY(testenv::writeFile(taken, "theirs"));
        own(taken, uidOf(Owner), gidOf(Owner), 0600);
    }
    const QStringList before = entries(dir);
    QString error;
    QCOMPARE(filereplace::replace(file, NewText, &error), filereplace::Outcome::Unchanged);
    QVERIFY2(error.contains("taken"), qPrintable(error));
    QCOMPARE(testenv::readFile(file), OldText);
    QCOMPARE(entries(dir), before);
    for (int i = 0; i < filereplace::uniqueNameAttempts; ++i)
        QCOMPARE(testenv::readFile(QFile::decodeName(names.at(i))), QByteArray("theirs"));
}

// The draft of a new file is the user's alone while it is written, should a
// kill leave it (unmarked, nothing removes it); the file then gets the mode
// of any new file of the user's.
void TestFileReplace::newFileDraftIsPrivate()
{
    const QString dir = m_base + "/new";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + "/new.config";
    const mode_t mask = ::umask(022);
    filereplace::Replacement replacement(file);
    QString error;
    const bool begun = replacement.begin(&error);
    ::umask(mask);
    QVERIFY2(begun, qPrintable(error));
    QVERIFY(filereplace::writeAll(replacement.fd(), NewText.constData(), size_t(NewText.size())));
    struct stat draft;
    QCOMPARE(::fstat(replacement.fd(), &draft), 0);
    QCOMPARE(draft.st_mode & 07777, mode_t(0600));
    QCOMPARE(replacement.commit(quint64(NewText.size()), &error), filereplace::Outcome::Replaced);
    struct stat made;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &made), 0);
    QCOMPARE(made.st_mode & 07777, mode_t(0644));
    QCOMPARE(testenv::readFile(file), NewText);
}

void TestFileReplace::newFileDraftNamedPrivate_data()
{
    QTest::addColumn<bool>("nameless");
    QTest::newRow("a folder that makes nameless files") << true;
    QTest::newRow("a folder that makes none") << false;
}

// A new file's save killed before each of its steps in turn: whatever it
// left under a name was the user's alone (readable by no group and no
// other), never readable as the new file is to be (0644 under umask 022),
// but at the commit: a draft whole and marked, which the next save
// removes, gets the file's mode just before it takes the file's place.
void TestFileReplace::newFileDraftNamedPrivate()
{
    QFETCH(bool, nameless);
    const QString dir = m_base + "/newkill";
    const QString file = dir + "/new.config";
    const QString trace = m_base + "/newkill.trace";
    const mode_t mask = ::umask(022);
    const auto restore = qScopeGuard([mask] { ::umask(mask); });
    QProcessEnvironment env = shimmed(dir);
    if (!nameless)
        env.insert("CNC_FAULT_NO_TMPFILE", QString::number(EOPNOTSUPP));
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    QFile::remove(trace);
    QProcessEnvironment traced = env;
    traced.insert("CNC_FAULT_TRACE", trace);
    const QString clean = runAs({}, file, traced).said;
    QVERIFY2(clean.startsWith("Replaced"), qPrintable(clean));
    const int steps = int(testenv::readFile(trace).count('\n'));
    QVERIFY(steps > 2);
    QStringList wrong;
    for (int step = 1; step <= steps; ++step) {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QProcessEnvironment killed = env;
        killed.insert("CNC_FAULT_STEP", QString::number(step));
        killed.insert("CNC_FAULT_KILL", "1");
        runAs({}, file, killed);
        for (const QString& name : entries(dir)) {
            struct stat st;
            const QByteArray path = QFile::encodeName(dir + '/' + name);
            const bool committing = testenv::readFile(dir + '/' + name) == NewText
                                    && ::lgetxattr(path.constData(), Mark, nullptr, 0) >= 0;
            if (::lstat(path.constData(), &st) == 0 && name != "new.config" && (st.st_mode & 077) && !committing)
                wrong << QStringLiteral("killed before step %1: %2 is %3").arg(step).arg(name).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TestFileReplace::newFileModeAsTheFolderGives_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<QString>("defaultAcl");
    QTest::newRow("umask 022") << 022 << "";
    QTest::newRow("umask 027") << 027 << "";
    QTest::newRow("a default ACL closed to others") << 022 << QStringLiteral("u:%1:rw-,g::r--,o::---").arg(Owner);
    QTest::newRow("a default ACL with a narrow mask") << 0 << QStringLiteral("u:%1:rwx,m::r--").arg(Owner);
}

// A new file saved where the file system makes nameless files, and through
// a mirror of the same folder that makes none (its draft named from the
// start, private, its mode reckoned): both get the mode and ACL the folder
// gives any new file.
void TestFileReplace::newFileModeAsTheFolderGives()
{
    QFETCH(int, umask);
    QFETCH(QString, defaultAcl);
    const QString real = m_base + "/modes";
    const QString mirrored = m_base + "/modesmirror";
    run("fusermount", {"-u", mirrored});
    QDir(real).removeRecursively();
    QVERIFY(QDir().mkpath(real));
    if (!defaultAcl.isEmpty())
        QCOMPARE(run("setfacl", {"-d", "-m", defaultAcl, real}), 0);
    const Mirror mirror(real, mirrored);
    QVERIFY2(mirror.why().isEmpty(), qPrintable(mirror.why()));
    const mode_t mask = ::umask(mode_t(umask));
    const auto restore = qScopeGuard([mask] { ::umask(mask); });
    QString error;
    QCOMPARE(filereplace::replace(real + "/nameless.config", NewText, &error), filereplace::Outcome::Replaced);
    QCOMPARE(filereplace::replace(mirrored + "/named.config", NewText, &error), filereplace::Outcome::Replaced);
    const Attributes nameless = attributesOf(real + "/nameless.config");
    const Attributes named = attributesOf(real + "/named.config");
    QVERIFY2(nameless == named, qPrintable(nameless.text() + " against " + named.text()));
    QCOMPARE(testenv::readFile(real + "/named.config"), NewText);
}

void TestFileReplace::refusesNamesNotText_data()
{
    QTest::addColumn<bool>("byExplorer");
    QTest::newRow("a save through a link") << false;
    QTest::newRow("the explorer's replace") << true;
}

// A file whose name is not text here (a link to it, or the explorer's
// replace onto it) is refused and left as it is: never a new file made
// under another name while "replaced" is said.
void TestFileReplace::refusesNamesNotText()
{
    QFETCH(bool, byExplorer);
    const QString dir = m_base + "/nottext";
    // QDir does not reach names that are not text.
    QCOMPARE(run("rm", {"-rf", dir}), 0);
    QVERIFY(QDir().mkpath(dir));
    const QByteArray folder = QFile::encodeName(dir);
    const QByteArray name = "O\xff\xfe.config";
    QVERIFY(testenv::writeFile(QFile::decodeName(folder + "/new"), NewText));
    const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QVERIFY(filereplace::writeAll(fd, OldText.constData(), size_t(OldText.size())));
    ::close(fd);
    QVERIFY(::symlink(name.constData(), (folder + "/job.config").constData()) == 0);
    const QStringList before = entries(dir);
    QString error;
    const auto got = byExplorer ? NativeFolder::replaceFile(folder + "/new", folder + '/' + name, &error)
                                : filereplace::replace(dir + "/job.config", NewText, &error);
    QVERIFY2(got == filereplace::Outcome::Unchanged, qPrintable(error));
    QVERIFY2(!error.isEmpty(), "refused without a reason");
    QCOMPARE(entries(dir), before);
    QCOMPARE(testenv::readFile(QFile::decodeName(folder + "/job.config")), OldText);
    QCOMPARE(run("rm", {"-rf", dir}), 0);
}

// A file written in place whose folder takes its old bytes: the user's cache
// folder is not made, nor anything in it.
void TestFileReplace::inPlaceMakesNoCacheFolder()
{
    const QString dir = m_base + "/incache";
    const QString cache = m_base + "/nocache";
    QDir(dir).removeRecursively();
    QDir(cache).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + "/job.config";
    QVERIFY(testenv::writeFile(file, OldText));
    QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(dir + "/second.config").constData()) == 0);
    const QByteArray was = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    QString error;
    const auto got = filereplace::replace(file, NewText, &error);
    if (was.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", was);
    QVERIFY2(got == filereplace::Outcome::Replaced, qPrintable(error));
    QCOMPARE(testenv::readFile(dir + "/second.config"), NewText);
    QVERIFY2(!QFileInfo::exists(cache), "the cache folder was made");
    QCOMPARE(entries(dir), QStringList({"job.config", "second.config"}));
}

// A file written in place where the file system makes no nameless files:
// what stands in for a nameless file under a hidden name keeps its mark
// until that name is gone, so that whatever a kill or a failed removal
// leaves is removed by the next save. Only the copy of the old bytes
// stays, for the user.
void TestFileReplace::inPlaceWithoutNamelessFilesLeavesNoStandIn()
{
    const QString dir = m_base + "/stand";
    const QString tmp = m_base + "/standtmp";
    const QString file = dir + "/job.config";
    const QString trace = m_base + "/stand.trace";
    QProcessEnvironment env = shimmed(dir + ':' + tmp);
    env.insert("TMPDIR", tmp);
    env.insert("XDG_CACHE_HOME", m_base + "/standcache");
    env.insert("CNC_FAULT_NO_TMPFILE", QString::number(EOPNOTSUPP));
    // Hard-linked: written in place.
    const auto lay = [&] {
        for (const QString& d : {dir, tmp}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        return testenv::writeFile(file, OldText)
               && ::link(QFile::encodeName(file).constData(), QFile::encodeName(dir + "/second.config").constData()) == 0;
    };
    QVERIFY(lay());
    QFile::remove(trace);
    QProcessEnvironment traced = env;
    traced.insert("CNC_FAULT_TRACE", trace);
    const QString clean = runAs({}, file, traced).said;
    QVERIFY2(clean.startsWith("Replaced"), qPrintable(clean));
    const QList<QByteArray> calls = testenv::readFile(trace).trimmed().split('\n');
    QVERIFY(calls.size() > 2);
    QStringList wrong;
    for (int step = 1; step <= calls.size(); ++step) {
        for (const int error : {0, EPERM}) {
            // Killed between making a stand-in and locking it to mark it:
            // it stays unmarked, the user's to remove.
            if (!error && calls.at(step - 1).split(' ').value(1) == "flock")
                continue;
            QVERIFY(lay());
            QProcessEnvironment faulty = env;
            faulty.insert("CNC_FAULT_STEP", QString::number(step));
            faulty.insert(error ? "CNC_FAULT_ERRNO" : "CNC_FAULT_KILL", error ? QString::number(error) : "1");
            runAs({}, file, faulty);
            const QString next = runAs({}, file, env).said;
            QStringList left;
            for (const QString& name : entries(dir) + entries(tmp)) {
                if (name != "job.config" && name != "second.config" && !name.endsWith(".old"))
                    left << name;
            }
            const QString row = QStringLiteral("step %1 %2: ").arg(step).arg(error ? "failed" : "killed");
            if (!next.startsWith("Replaced"))
                wrong << row + "the next save said " + next;
            else if (!left.isEmpty())
                wrong << row + "the next save left " + left.join(", ");
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

QTEST_GUILESS_MAIN(TestFileReplace)
#include "test_filereplace.moc"
