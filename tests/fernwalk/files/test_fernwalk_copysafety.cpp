// Local copies that cannot be made whole, or that would read what they
// write: the user's files stay as they were, nothing blocks, and copied
// folders and files are as open as new ones of the user's. Runs in a mount namespace of its
// own for small file systems and bind mounts.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "bytetree.h"
#include "copytestkit.h"
#include "testenv.h"
#include "nfiledirmanager.h"
#include "uploadtree_p.h"

namespace {

using namespace copytest;

// How long a copy may block on a pipe before the test opens the pipe's other
// end, so that a blocked copy ends and fails the test instead of hanging it.
constexpr int kBlockedCopySeconds = 10;

// How long the real cp may take.
constexpr int kCpMs = 60000;

// Gives an entry made by root to the user that copies, with mode.
bool ownedByUser(const QString& path, mode_t mode)
{
    return ::chown(native(path).constData(), kNobody, kNobody) == 0 && ::chmod(native(path).constData(), mode) == 0;
}

// The real cp -r of source into parent under the umask mask, as the user the
// copies act as.
bool copyByCp(const QString& source, const QString& parent, mode_t mask)
{
    QStringList args{"-r", source, parent};
    QString program = "cp";
    if (::geteuid() == 0) {
        program = "setpriv";
        args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "cp"} + args;
    }
    const mode_t old = ::umask(mask);
    QProcess cp;
    cp.start(program, args);
    const bool started = cp.waitForStarted(kCpMs);
    ::umask(old);
    return started && cp.waitForFinished(kCpMs) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
}

// The permission bits and group of every entry below root.
QStringList modesBelow(const QString& root)
{
    QStringList out;
    const auto tree = testenv::rawTree(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        struct stat st;
        if (::lstat(native(root).append(it.key()).constData(), &st) == 0)
            out << QString("%1 %2 group %3").arg(QFile::decodeName(it.key())).arg(st.st_mode & 07777, 0, 8).arg(st.st_gid);
    }
    return out;
}

// A file system of type (of size bytes, where options say) mounted on path
// for as long as it lives.
class SmallDisk
{
public:
    SmallDisk(const QString& path, const QByteArray& options, const char* type = "tmpfs") : m_path(native(path))
    {
        QDir().mkpath(path);
        m_ok = ::mount(type, m_path.constData(), type, 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_ok)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_path;
    bool m_ok = false;
};

class BindMount
{
public:
    BindMount(const QString& from, const QString& to) : m_to(native(to))
    {
        m_ok = ::mount(native(from).constData(), m_to.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (m_ok)
            ::umount2(m_to.constData(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_to;
    bool m_ok = false;
};

}  // namespace

class TestFernwalkCopySafety : public QObject
{
    Q_OBJECT

public:
    explicit TestFernwalkCopySafety(bool ownMounts) : m_ownMounts(ownMounts) {}

private slots:
    void init()
    {
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        root = tmp->path();
        // Steps taken as another user need to pass through.
        QCOMPARE(::chmod(native(root).constData(), 0755), 0);
    }

    void cleanup() { testenv::removeRawTree(root); }

    // A replace that cannot be made whole leaves the old file as it was and
    // no part of the new one beside it, for one file and in a folder merge.
    void failedReplaceKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::addColumn<QString>("cause");
        for (const bool merge : {false, true}) {
            const char* kind = merge ? "folder merge, " : "one file, ";
            QTest::newRow(QByteArray(kind).append("unreadable source").constData()) << merge << "unreadable";
            QTest::newRow(QByteArray(kind).append("full disk").constData()) << merge << "full";
        }
    }
    void failedReplaceKeepsTheOldFile()
    {
        QFETCH(bool, merge);
        QFETCH(QString, cause);
        const bool full = cause == "full";
        if (full && !m_ownMounts)
            QSKIP("no mount namespace here (needs root)");
        const QString dst = root + (full ? "/small/dst" : "/dst");
        std::unique_ptr<SmallDisk> disk;
        if (full) {
            disk.reset(new SmallDisk(root + "/small", "size=2m"));
            QVERIFY(disk->ok());
        }
        const QByteArray old(200 * 1024, 'o');
        const QByteArray fresh = full ? QByteArray(3 * 1024 * 1024, 'n') : QByteArray("new");
        QVERIFY(writeFile(root + "/src/d/prog.nc", fresh));
        QVERIFY(writeFile(dst + "/d/prog.nc", old));
        if (!full)
            QCOMPARE(::chmod(native(root + "/src/d/prog.nc").constData(), 0), 0);
        // The user's own file, which the user may replace.
        QCOMPARE(::chown(native(dst + "/d/prog.nc").constData(), kNobody, kNobody), 0);
        for (const QString& open : {dst, dst + "/d"})
            QCOMPARE(::chmod(native(open).constData(), 0777), 0);
        const auto before = testenv::rawTree(dst);

        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        const auto boxes = answerAllBoxes();
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            if (merge)
                manager.copyOpr({fileUrl(root + "/src/d")}, fileUrl(dst));
            else
                manager.copyOpr({fileUrl(root + "/src/d/prog.nc")}, fileUrl(dst + "/d"));
        }
        endBoxes();
        QCOMPARE(finished.takeFirst().at(1).toString(), QString("copyLocal2local faild!"));
        // The file that failed is named with the system's reason: the
        // source that cannot be read, or the target that cannot be written.
        const QString failed = full ? dst + "/d/prog.nc: No space left on device"
                                    : root + "/src/d/prog.nc: Permission denied";
        QCOMPARE(boxes->value(boxes->size() - 1),
                 QString::fromUtf8("拷贝失败! ") + root + (merge ? "/src/d" : "/src/d/prog.nc") + '\n' + failed);
        QCOMPARE(testenv::rawTree(dst), before);
    }

    // A replace that can be made puts the whole new file in the old one's
    // place, as a save does: the old file's owner and mode stay, a link is
    // replaced by a file with the source's permissions, and nothing is left
    // beside it. A file the user may not write is refused.
    void replaceSwapsInTheWholeFile_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("old file read-only") << "read-only" << false;
        QTest::newRow("old file a link") << "link" << true;
        QTest::newRow("large sparse file") << "sparse" << true;
        QTest::newRow("name as long as a name may be") << "long name" << true;
        QTest::newRow("folder closed to writing") << "closed folder" << true;
        QTest::newRow("another user's file in a sticky folder") << "sticky" << false;
    }
    void replaceSwapsInTheWholeFile()
    {
        QFETCH(QString, old);
        QFETCH(bool, replaced);
        const QString name = old == "long name" ? QString(NAME_MAX - 3, 'n') + ".nc" : QString("prog.nc");
        const QString source = root + "/src/" + name;
        const QString dest = root + "/dst/" + name;
        QVERIFY(writeFile(source, "new"));
        if (old == "sparse") {
            QFile big(source);
            QVERIFY(big.open(QIODevice::ReadWrite) && big.resize(64 << 20) && big.seek((64 << 20) - 4) && big.write("tail") == 4);
        }
        QCOMPARE(::chmod(native(source).constData(), 0640), 0);
        QCOMPARE(::chown(native(source).constData(), kNobody, kNobody), 0);
        QVERIFY(writeFile(root + "/outside.nc", "outside"));
        QDir().mkpath(root + "/dst");
        if (old == "link")
            QCOMPARE(::symlink(native(root + "/outside.nc").constData(), native(dest).constData()), 0);
        else
            QVERIFY(writeFile(dest, "old"));
        // The user's own file, but in the sticky folder.
        if (old != "link" && old != "sticky") {
            QCOMPARE(::chown(native(dest).constData(), kNobody, kNobody), 0);
            QCOMPARE(::chmod(native(dest).constData(), old == "read-only" ? 0444 : 0600), 0);
        }
        // The user's cache folder, where the old bytes wait while a file in
        // a closed folder is written in place.
        QVERIFY(QDir().mkpath(root + "/cache"));
        QCOMPARE(::chown(native(root + "/cache").constData(), kNobody, kNobody), 0);
        qputenv("XDG_CACHE_HOME", native(root + "/cache"));
        const auto forget = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
        const mode_t folderMode = old == "closed folder" ? 0555 : old == "sticky" ? 01777 : 0777;
        QCOMPARE(::chmod(native(root + "/dst").constData(), folderMode), 0);
        const auto before = testenv::rawTree(root + "/dst");

        NFileDirManager manager;
        const auto boxes = answerAllBoxes();
        bool ok;
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            ok = manager.copyLocal2local({source}, root + "/dst");
        }
        endBoxes();
        QCOMPARE(ok, replaced);
        QCOMPARE(testenv::readFile(root + "/outside.nc"), QByteArray("outside"));
        if (!replaced) {
            // The file refused is named, with why.
            QCOMPARE(boxes->value(boxes->size() - 1),
                     QString::fromUtf8("拷贝失败! ") + source + '\n' + dest + ": Permission denied");
            QCOMPARE(testenv::rawTree(root + "/dst"), before);
            return;
        }
        QCOMPARE(*boxes, QStringList{QString::fromUtf8("文件已经存在，是否替换？")});
        QCOMPARE(QDir(root + "/dst").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{name});
        QCOMPARE(modeOf(dest), mode_t(old == "link" ? 0640 : 0600));
        QCOMPARE(QFileInfo(dest).ownerId(), kNobody);
        QVERIFY(!QFileInfo(dest).isSymLink());
        QCOMPARE(testenv::fileDigest(dest), testenv::fileDigest(source));
        for (const QByteArray& left : testenv::rawTree(root + "/cache"))
            QCOMPARE(left, QByteArray("<dir>"));
    }

    // A source that is the destination's own file, through a link or by a
    // second name, is refused before anything is replaced.
    void sourceThatIsTheDestinationIsRefused_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::addColumn<bool>("hard");
        QTest::newRow("folder merge, link") << true << false;
        QTest::newRow("folder merge, second name") << true << true;
        QTest::newRow("one file, second name") << false << true;
    }
    void sourceThatIsTheDestinationIsRefused()
    {
        QFETCH(bool, merge);
        QFETCH(bool, hard);
        QVERIFY(writeFile(root + "/dst/d/prog.nc", "only copy"));
        QDir().mkpath(root + "/src/d");
        const QByteArray target = native(root + "/dst/d/prog.nc");
        const QByteArray source = native(root + "/src/d/prog.nc");
        QCOMPARE(hard ? ::link(target.constData(), source.constData()) : ::symlink(target.constData(), source.constData()), 0);
        const auto before = testenv::rawTree(root);

        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        const auto boxes = answerAllBoxes();
        if (merge)
            manager.copyOpr({fileUrl(root + "/src/d")}, fileUrl(root + "/dst"));
        else
            manager.copyOpr({fileUrl(root + "/src/d/prog.nc")}, fileUrl(root + "/dst/d"));
        endBoxes();
        QCOMPARE(finished.takeFirst().at(1).toString(), QString("copyLocal2local faild!"));
        QCOMPARE(boxes->value(boxes->size() - 1), QString::fromUtf8("不能拷贝到自身! ") + root + "/src/d/prog.nc");
        QCOMPARE(testenv::rawTree(root), before);
    }

    // The folder copied into a subfolder of its own reached through a bind
    // mount. On a file system with few inodes, so that a copy without end
    // stops there.
    void folderIntoItselfThroughBindMountIsRefused()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace here (needs root)");
        SmallDisk disk(root + "/fs", "size=1m,nr_inodes=64");
        QVERIFY(disk.ok());
        QVERIFY(writeFile(root + "/fs/src/d/a.nc", "a"));
        QVERIFY(writeFile(root + "/fs/src/d/sub/deep/b.nc", "b"));
        QDir().mkpath(root + "/alias");
        BindMount alias(root + "/fs/src/d/sub", root + "/alias");
        QVERIFY(alias.ok());
        const auto before = testenv::rawTree(root + "/fs");

        for (const QString& target : {root + "/alias", root + "/alias/deep"}) {
            NFileDirManager manager;
            QSignalSpy finished(&manager, &NFileDirManager::finished);
            const auto boxes = answerAllBoxes();
            manager.copyOpr({fileUrl(root + "/fs/src/d")}, fileUrl(target));
            endBoxes();
            QCOMPARE(finished.takeFirst().at(1).toString(), QString("copyLocal2local faild!"));
            QCOMPARE(*boxes, QStringList{QString::fromUtf8("不能拷贝到自身! ") + root + "/fs/src/d"});
            QCOMPARE(testenv::rawTree(root + "/fs"), before);
        }
    }

    // What is neither file nor folder, given as the one source (a drop or a
    // paste does that), is refused at once and never opened.
    void sourceNeitherFileNorFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a pipe") << "link to pipe";
        QTest::newRow("link to /dev/zero") << "device";
        QTest::newRow("socket") << "socket";
    }
    void sourceNeitherFileNorFolderIsRefused()
    {
        QFETCH(QString, kind);
        const QByteArray pipe = native(root + "/pipe");
        QCOMPARE(::mkfifo(pipe.constData(), 0644), 0);
        QDir().mkpath(root + "/dst");
        QString source = root + "/pipe";
        if (kind == "link to pipe") {
            source = root + "/pipe.nc";
            QCOMPARE(::symlink(pipe.constData(), native(source).constData()), 0);
        } else if (kind == "device") {
            source = root + "/zero.nc";
            QCOMPARE(::symlink("/dev/zero", native(source).constData()), 0);
        }
        int sock = -1;
        if (kind == "socket") {
            source = root + "/sock";
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, native(source).constData(), sizeof address.sun_path);
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(sock >= 0);
            QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        // Frees a copy blocked on the pipe: a writer that comes and goes.
        std::atomic<bool> done{false};
        std::thread unblock([&] {
            for (int i = 0; i < kBlockedCopySeconds * 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = done ? -1 : ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });

        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        const auto boxes = answerAllBoxes();
        manager.copyOpr({fileUrl(source)}, fileUrl(root + "/dst"));
        done = true;
        unblock.join();
        endBoxes();
        if (sock >= 0)
            ::close(sock);
        QCOMPARE(finished.takeFirst().at(1).toString(), QString("copyLocal2local faild!"));
        QCOMPARE(*boxes, QStringList{QString::fromUtf8("拷贝失败! 不是文件或文件夹: ") + source});
        QCOMPARE(testenv::rawTree(root + "/dst"), (QMap<QByteArray, QByteArray>()));
    }

    // New folders and files get the source's permission bits less the
    // umask, and what their parent gives (a set-group-ID bit and its group),
    // as the real cp -r gives them in the same case.
    void copiedModesAreThoseOfCp_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("setgidParent");
        const QList<QPair<int, int>> modes{{0777, 0777}, {0755, 0644}, {0700, 0600},
                                           {0555, 0444}, {01777, 0755}, {02755, 04755}};
        for (const bool setgid : {false, true})
            for (const int mask : {022, 002, 077})
                for (const auto& mode : modes)
                    QTest::addRow("folders %o, files %o, umask %03o%s", mode.first, mode.second, mask,
                                  setgid ? ", setgid parent" : "")
                        << mode.first << mode.second << mask << setgid;
    }
    void copiedModesAreThoseOfCp()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(int, mask);
        QFETCH(bool, setgidParent);
        QVERIFY(writeFile(root + "/src/d/f.nc", "f"));
        QVERIFY(writeFile(root + "/src/d/sub/g.nc", "g"));
        for (const QString& file : {root + "/src/d/f.nc", root + "/src/d/sub/g.nc"})
            QVERIFY(ownedByUser(file, mode_t(fileMode)));
        for (const QString& folder : {root + "/src/d/sub", root + "/src/d", root + "/src"})
            QVERIFY(ownedByUser(folder, mode_t(folderMode)));
        // Another user's folder, shared with the user's group or open to all.
        for (const QString& parent : {root + "/ours", root + "/cp"}) {
            QVERIFY(QDir().mkpath(parent));
            QCOMPARE(::chown(native(parent).constData(), 0, setgidParent ? kNobody : 0), 0);
            QCOMPARE(::chmod(native(parent).constData(), setgidParent ? 02775 : 0777), 0);
        }

        NFileDirManager manager;
        const auto boxes = answerAllBoxes();
        bool ok;
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            const mode_t old = ::umask(mode_t(mask));
            ok = manager.copyLocal2local({root + "/src/d"}, root + "/ours");
            ::umask(old);
        }
        endBoxes();
        QVERIFY(ok);
        QCOMPARE(*boxes, QStringList());
        QVERIFY(copyByCp(root + "/src/d", root + "/cp", mode_t(mask)));
        QCOMPARE(modesBelow(root + "/ours"), modesBelow(root + "/cp"));
    }

    // A copy that failed left its folders as a new copy gives them, so that
    // the copy done again ends with them so too, not closed.
    void copyDoneAgainLeavesNoClosedFolder()
    {
        QVERIFY(writeFile(root + "/src/d/sub/a.nc", "a"));
        QVERIFY(writeFile(root + "/src/d/sub/bad.nc", "b"));
        QCOMPARE(::chmod(native(root + "/src/d/sub/bad.nc").constData(), 0), 0);
        for (const QString& parent : {root + "/dst", root + "/cp"}) {
            QVERIFY(QDir().mkpath(parent));
            QCOMPARE(::chmod(native(parent).constData(), 0777), 0);
        }
        const mode_t old = ::umask(022);
        NFileDirManager manager;
        auto boxes = answerAllBoxes();
        bool ok;
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            ok = manager.copyLocal2local({root + "/src/d"}, root + "/dst");
        }
        endBoxes();
        QVERIFY(!ok);
        QCOMPARE(boxes->value(boxes->size() - 1),
                 QString::fromUtf8("拷贝失败! ") + root + "/src/d/sub\n" + root + "/src/d/sub/bad.nc: Permission denied");

        QCOMPARE(::chmod(native(root + "/src/d/sub/bad.nc").constData(), 0644), 0);
        boxes = answerAllBoxes();
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            ok = manager.copyLocal2local({root + "/src/d"}, root + "/dst");
        }
        endBoxes();
        ::umask(old);
        QVERIFY(ok);
        QVERIFY(copyByCp(root + "/src/d", root + "/cp", 022));
        QCOMPARE(modesBelow(root + "/dst"), modesBelow(root + "/cp"));
    }

    // A folder of the user's own closed to writing, as a copy of such a
    // folder is, takes a copy merged into it and is closed again after.
    void ownClosedFolderTakesAMerge()
    {
        QCOMPARE(::chmod(native(root).constData(), 0777), 0);
        testenv::AsOtherUser user;
        QVERIFY(user.ok());
        QVERIFY(writeFile(root + "/src/d/prog.nc", "v1"));
        QVERIFY(QDir().mkpath(root + "/dst"));
        QCOMPARE(::chmod(native(root + "/src/d").constData(), 0555), 0);
        NFileDirManager manager;
        auto boxes = answerAllBoxes();
        QVERIFY(manager.copyLocal2local({root + "/src/d"}, root + "/dst"));
        endBoxes();
        QCOMPARE(*boxes, QStringList());
        QCOMPARE(modeOf(root + "/dst/d"), mode_t(0555));

        QCOMPARE(::chmod(native(root + "/src/d").constData(), 0755), 0);
        QVERIFY(writeFile(root + "/src/d/prog.nc", "v2"));
        QCOMPARE(::chmod(native(root + "/src/d").constData(), 0555), 0);
        boxes = answerAllBoxes();
        const bool ok = manager.copyLocal2local({root + "/src/d"}, root + "/dst");
        endBoxes();
        QCOMPARE(*boxes, (QStringList{QString::fromUtf8("文件夹已经存在，是否替换？"), QString::fromUtf8("文件已经存在，是否替换？")}));
        QVERIFY(ok);
        QCOMPARE(testenv::rawTree(root + "/dst"), (QMap<QByteArray, QByteArray>{{"/d", "<dir>"}, {"/d/prog.nc", "v2"}}));
        QCOMPARE(modeOf(root + "/dst/d"), mode_t(0555));
    }

    // On a file system that takes no user attribute (ramfs) a replacement
    // can set no mark: it is made all the same, and a user's file named as
    // its draft would be is neither removed nor left out of an upload.
    void replaceWithoutMarks()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace here (needs root)");
        SmallDisk disk(root + "/ram", "", "ramfs");
        QVERIFY(disk.ok());
        QVERIFY(writeFile(root + "/src/prog.nc", "new"));
        QVERIFY(writeFile(root + "/ram/prog.nc", "old"));
        QVERIFY(writeFile(root + "/ram/.prog.nc~copy-backup", "mine"));
        QVERIFY(::setxattr(native(root + "/ram/prog.nc").constData(), "user.probe", "1", 1, 0) != 0);
        QCOMPARE(errno, EOPNOTSUPP);
        NFileDirManager manager;
        const auto boxes = answerAllBoxes();
        const bool ok = manager.copyLocal2local({root + "/src/prog.nc"}, root + "/ram");
        endBoxes();
        QVERIFY(ok);
        QCOMPARE(*boxes, QStringList{QString::fromUtf8("文件已经存在，是否替换？")});
        const QMap<QByteArray, QByteArray> after{{"/prog.nc", "new"}, {"/.prog.nc~copy-backup", "mine"}};
        QCOMPARE(testenv::rawTree(root + "/ram"), after);
        QCOMPARE(QSsh::Internal::planUpload(root + "/ram", "/remote").files.size(), size_t(2));
    }

private:
    bool m_ownMounts;
    QScopedPointer<QTemporaryDir> tmp;
    QString root;
};

int main(int argc, char** argv)
{
    // Before any thread: mounts of this process's own, unseen outside it.
    const bool ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    TestFernwalkCopySafety test(ownMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "test_fernwalk_copysafety.moc"
