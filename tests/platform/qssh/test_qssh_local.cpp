// The SSH layer's transfers against a troubled local side: a target written
// in place on a full file system that cannot reserve space or that writes
// each block anew, two such writes at once, a target another program holds
// locked, two downloads of one file through two lock domains, downloads
// killed mid-way, names too long for a copy's name, a local file that
// changes while it is uploaded; and a file the server cannot read.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "qsshtestkit.h"

using namespace QSsh;
using namespace qsshtest;

namespace {

constexpr quint16 proxyPort = 2229;
// The loop file system of the full-disk cases.
constexpr int diskBytes = 16 << 20;
constexpr int diskBlock = 4096;
constexpr int smallBlock = 1024;
// A transfer through the slow proxy lasts about four seconds.
constexpr int slowFile = 3 << 20;


bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The hidden ".part" names in a folder.
QStringList copiesIn(const QString& dir)
{
    QStringList out;
    for (const QString& name : entries(dir))
        if (name.startsWith('.') && name.endsWith(".part"))
            out << name;
    return out;
}

// The sizes of the copies in a folder by inode number.
QHash<quint64, qint64> copySizes(const QString& dir)
{
    QHash<quint64, qint64> out;
    for (const QString& name : copiesIn(dir)) {
        struct stat st;
        if (::lstat(QFile::encodeName(dir + '/' + name).constData(), &st) == 0)
            out.insert(quint64(st.st_ino), qint64(st.st_size));
    }
    return out;
}

qint64 freeBytes(const QString& dir)
{
    struct statvfs s;
    return statvfs(QFile::encodeName(dir).constData(), &s) == 0 ? qint64(s.f_bavail) * qint64(s.f_frsize) : -1;
}

// Fills the file system of dir with one file until about `room` bytes stay free.
bool fillUpTo(const QString& dir, qint64 room)
{
    const QByteArray path = QFile::encodeName(dir + "/filler");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    qint64 size = 0;
    for (const int piece : {1 << 20, smallBlock}) {
        const QByteArray chunk(piece, 'f');
        for (ssize_t n; (n = ::write(fd, chunk.constData(), size_t(piece))) > 0;)
            size += n;
    }
    const bool cut = ::fsync(fd) == 0 && ::ftruncate(fd, off_t(size - qMax<qint64>(0, room - freeBytes(dir)))) == 0
        && ::fsync(fd) == 0;
    ::close(fd);
    return cut;
}

// Fills a copy-on-write file system until about `room` bytes stay free:
// freed blocks come back only once written through.
bool fillCopyOnWrite(const QString& dir, qint64 room)
{
    for (int i = 0; i < 8 && freeBytes(dir) - room > (64 << 10); ++i) {
        const int fd = ::open(QFile::encodeName(dir + "/filler" + QString::number(i)).constData(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return false;
        const QByteArray chunk(int(freeBytes(dir) - room), 'f');
        ::write(fd, chunk.constData(), size_t(chunk.size()));
        ::fsync(fd);
        ::close(fd);
        ::sync();
    }
    return freeBytes(dir) - room <= (64 << 10);
}

// Whether another open file holds the lock on path.
bool isLocked(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0)
        ::close(fd);
    return locked;
}

}  // namespace

class TestQSshLocal : public SshTestCase
{
    Q_OBJECT

public:
    // ownMounts: the process has a mount namespace of its own, so the loop
    // file systems it mounts vanish with it.
    explicit TestQSshLocal(bool ownMounts) : m_ownMounts(ownMounts) {}

private:
    // A fresh loop file system at dir, made by mkfs with args.
    bool mountFresh(const QString& dir, int bytes, const QString& mkfs, const QStringList& args,
                    const QStringList& options = {})
    {
        const QString image = testenv::scratchDir() + "/disk.img";
        QFile::remove(image);
        QDir().mkpath(dir);
        return QFile(image).open(QIODevice::WriteOnly) && QFile(image).resize(bytes) && run(mkfs, args + QStringList{image})
            && run("mount", {"-o", (QStringList{"loop"} + options).join(','), image, dir});
    }

    // A fresh ext2 file system (no space reservation call) at dir.
    bool mountDisk(const QString& dir, int bytes = diskBytes, const QStringList& options = {}, int block = diskBlock)
    {
        return mountFresh(dir, bytes, "mkfs.ext2", {"-q", "-F", "-m", "0", "-b", QString::number(block)}, options);
    }

    bool m_ownMounts;

private slots:
    void initTestCase() { QVERIFY(startBed()); }

    void cleanupTestCase() { m_sshd.reset(); }

    // A target written in place on a full file system that cannot reserve
    // space: it takes the new file only where the room for it could be made
    // first, holes in the old file filled; else the old file stays and the
    // error tells where the whole download was kept.
    void inPlaceOnFullDisk_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("holeAt");
        QTest::addColumn<int>("holeSize");  // 0: none
        QTest::addColumn<bool>("replaced");
        QTest::newRow("grows past the free space") << diskBlock << (4 << 20) << (6 << 20) << (1 << 20) << 0 << 0 << false;
        QTest::newRow("grows within the free space") << diskBlock << (4 << 20) << (9 << 19) << (1 << 20) << 0 << 0 << true;
        QTest::newRow("shrinks on a full disk") << diskBlock << (4 << 20) << (3 << 20) << 0 << 0 << 0 << true;
        QTest::newRow("ends in a hole, room for it")
            << diskBlock << (4 << 20) << (3 << 20) << (8 << 20) << diskBlock << ((4 << 20) - diskBlock) << true;
        // Indirect blocks make up for the hole in the file's block count.
        QTest::newRow("3 KiB hole, 1 KiB blocks, full disk")
            << smallBlock << (1 << 20) << (1 << 20) << 0 << (600 << 10) << (3 << 10) << false;
        QTest::newRow("3 KiB hole, 1 KiB blocks, room for it")
            << smallBlock << (1 << 20) << (1 << 20) << (64 << 10) << (600 << 10) << (3 << 10) << true;
    }

    void inPlaceOnFullDisk()
    {
        QFETCH(int, block);
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QFETCH(int, room);
        QFETCH(int, holeAt);
        QFETCH(int, holeSize);
        QFETCH(bool, replaced);
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        const QString disk = m_local + "/disk";
        if (!mountDisk(disk, diskBytes, {}, block))
            QSKIP("cannot mount a loop file system here (needs root)");
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString dir = disk + "/closed";
        QByteArray old = pattern(oldSize).mid(3);
        old.append(pattern(3));
        const int holeEnd = holeAt + holeSize;
        if (holeSize > 0)
            old.replace(holeAt, holeSize, QByteArray(holeSize, '\0'));
        const QByteArray data = pattern(newSize);
        writeFile(dir + "/prog.bin", holeSize > 0 ? old.left(holeAt) : old);
        if (holeSize > 0) {
            QFile tail(dir + "/prog.bin");
            QVERIFY(tail.open(QIODevice::ReadWrite) && tail.resize(oldSize));
            QVERIFY(tail.seek(holeEnd) && tail.write(old.mid(holeEnd)) == oldSize - holeEnd);
            tail.close();
            const int fd = ::open(QFile::encodeName(dir + "/prog.bin").constData(), O_RDONLY);
            QCOMPARE(::lseek(fd, 0, SEEK_HOLE), off_t(holeAt));
            ::close(fd);
        }
        writeFile(m_sshd->localPath(remoteDir("full.bin")), data);
        QVERIFY(fillUpTo(disk, room));
        QVERIFY2(freeBytes(disk) >= room && freeBytes(disk) < room + (1 << 16), qPrintable(QString::number(freeBytes(disk))));
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());

        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("full.bin"), dir + "/prog.bin", SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QCOMPARE(entries(dir), QStringList{"prog.bin"});
        if (replaced) {
            QCOMPARE(error, QString());
            QCOMPARE(testenv::fileDigest(dir + "/prog.bin"), sha(data));
            QCOMPARE(entries(m_temp), QStringList());
            return;
        }
        QVERIFY2(testenv::fileDigest(dir + "/prog.bin") == sha(old), qPrintable(error));
        QVERIFY2(error.contains("No space left") && error.contains("as it was"), qPrintable(error));
        const QStringList kept = entries(m_temp);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(error.contains('"' + m_temp + '/' + kept.first() + '"'), qPrintable(error));
        QCOMPARE(testenv::fileDigest(m_temp + '/' + kept.first()), sha(data));
        QFile::remove(m_temp + '/' + kept.first());
    }

    // A target written in place on a file system that writes each block
    // anew, nearly full: room reserved for the file does not hold, and the
    // write stops part-way, or at its first block. The old bytes, kept aside
    // before, are put back where any were overwritten; either way the target
    // reads as it was, and the error names where the download is kept.
    void inPlaceOnCopyOnWrite_data()
    {
        QTest::addColumn<int>("diskSize");
        QTest::addColumn<QStringList>("mkfs");
        QTest::newRow("160 MiB: put back") << (160 << 20) << QStringList{"-q", "-f"};
        QTest::newRow("32 MiB, data and metadata mixed: nothing overwritten") << (32 << 20)
                                                                              << QStringList{"-q", "-f", "--mixed"};
    }

    void inPlaceOnCopyOnWrite()
    {
        QFETCH(int, diskSize);
        QFETCH(QStringList, mkfs);
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        if (QStandardPaths::findExecutable("mkfs.btrfs", {"/usr/sbin", "/sbin"}).isEmpty())
            QSKIP("mkfs.btrfs is not installed");
        const QString disk = m_local + "/cow";
        if (!mountFresh(disk, diskSize, "mkfs.btrfs", mkfs))
            QSKIP("cannot mount a btrfs loop file system here");
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString dir = disk + "/closed";
        const QByteArray old = pattern((4 << 20) + 3).mid(3);
        const QByteArray data = pattern(4 << 20);
        writeFile(dir + "/prog.bin", old);
        writeFile(m_sshd->localPath(remoteDir("cow.bin")), data);
        // Closed first: a full file system of this kind takes no flag change.
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());
        QVERIFY(fillCopyOnWrite(disk, 2500 << 10));

        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("cow.bin"), dir + "/prog.bin", SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QCOMPARE(entries(dir), QStringList{"prog.bin"});
        QVERIFY2(error.contains("No space left"), qPrintable(error));
        const auto clear = qScopeGuard([&] {
            for (const QString& name : entries(m_temp))
                QFile::remove(m_temp + '/' + name);
        });
        QVERIFY2(error.contains("as it was") && testenv::fileDigest(dir + "/prog.bin") == sha(old), qPrintable(error));
        QCOMPARE(entries(m_temp), QStringList{"prog.bin"});
        QVERIFY2(error.contains('"' + m_temp + "/prog.bin\""), qPrintable(error));
        QCOMPARE(testenv::fileDigest(m_temp + "/prog.bin"), sha(data));
    }

    // A target written in place in a closed folder while the user's cache
    // folder has no room for the target's old content: nothing is written,
    // and the download is kept in the temporary folder.
    void inPlaceWithFullTemp()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        // The old bytes' place beside the file is closed, and the user's
        // cache folder has no room for them.
        QVERIFY(QDir().mkpath(m_kept));
        QVERIFY(run("mount", {"-t", "tmpfs", "-o", "size=512k", "none", m_kept}));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(m_kept).constData(), MNT_DETACH); });
        const QByteArray data = pattern(600 << 10);
        writeFile(m_sshd->localPath(remoteDir("aside.bin")), data);
        const QString dir = m_local + "/aside";
        QDir(dir).removeRecursively();
        writeFile(dir + "/prog.bin", pattern((600 << 10) + 1).mid(1));
        const QByteArray old = testenv::fileDigest(dir + "/prog.bin");
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());

        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("aside.bin"), dir + "/prog.bin", SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QVERIFY2(error.contains("could not be kept aside") && error.contains("as it was"), qPrintable(error));
        QCOMPARE(testenv::fileDigest(dir + "/prog.bin"), old);
        QCOMPARE(entries(m_temp), QStringList{"prog.bin"});
        QCOMPARE(entries(m_kept), QStringList());
        QVERIFY2(error.contains('"' + m_temp + "/prog.bin\""), qPrintable(error));
        QCOMPARE(testenv::fileDigest(m_temp + "/prog.bin"), sha(data));
        QFile::remove(m_temp + "/prog.bin");
    }

    // A target written in place while the temporary folder, where the
    // download gathers meanwhile, fills up: the failure names that folder,
    // and the file stays as it was.
    void inPlaceTempFolderFills()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        QVERIFY(run("mount", {"-t", "tmpfs", "-o", "size=512k", "none", m_temp}));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(m_temp).constData(), MNT_DETACH); });
        writeFile(m_sshd->localPath(remoteDir("fills.bin")), pattern(2 << 20));
        const QString dir = m_local + "/fills";
        QDir(dir).removeRecursively();
        writeFile(dir + "/prog.bin", "old content");
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());

        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("fills.bin"), dir + "/prog.bin", SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QVERIFY2(error.contains('"' + m_temp + '"') && error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(error));
        QCOMPARE(testenv::readFile(dir + "/prog.bin"), QByteArray("old content"));
        QCOMPARE(entries(m_temp), QStringList());
    }

    // A target written in place that another program holds locked: the
    // download waits for the lock a bounded time, then fails with the file
    // as it was and the download kept; a lock let go within that time lets
    // it through.
    void heldLock()
    {
        const auto wait = qScopeGuard([] { SftpChannel::setInPlaceLockWait(inPlaceLockWait); });
        const QByteArray data = pattern(300 << 10);
        writeFile(m_sshd->localPath(remoteDir("locked.bin")), data);
        const QString dir = m_local + "/locked";
        QDir(dir).removeRecursively();
        writeFile(dir + "/prog.bin", "old");
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());
        Session s;
        QVERIFY(open(s));
        for (const bool letGo : {false, true}) {
            QProcess holder;
            holder.start("flock", {"--exclusive", "--no-fork", dir + "/prog.bin", "sleep", "600"});
            const auto stop = qScopeGuard([&] {
                holder.kill();
                holder.waitForFinished();
            });
            QVERIFY(QTest::qWaitFor([&] { return isLocked(dir + "/prog.bin"); }, waitMs));
            SftpChannel::setInPlaceLockWait(letGo ? std::chrono::minutes(10) : std::chrono::milliseconds(500));
            const SftpJobId down = s.channel->downloadFile(remoteDir("locked.bin"), dir + "/prog.bin", SftpOverwriteExisting);
            if (letGo) {
                // All data is in: the download waits for the lock.
                QVERIFY(QTest::qWaitFor([&] { return s.channel->downloadReceived(down) == quint64(data.size()); }, waitMs));
                QVERIFY(!s.results->finished.contains(down));
                holder.kill();
            }
            QVERIFY(s.results->wait(down));
            const QString error = s.results->finished.value(down);
            QCOMPARE(entries(dir), QStringList{"prog.bin"});
            if (letGo) {
                QCOMPARE(error, QString());
                QCOMPARE(testenv::fileDigest(dir + "/prog.bin"), sha(data));
                QCOMPARE(entries(m_temp), QStringList());
                continue;
            }
            QVERIFY2(error.contains("in use") && error.contains("as it was"), qPrintable(error));
            QCOMPARE(testenv::readFile(dir + "/prog.bin"), QByteArray("old"));
            QCOMPARE(entries(m_temp), QStringList{"prog.bin"});
            QVERIFY2(error.contains('"' + m_temp + "/prog.bin\""), qPrintable(error));
            QCOMPARE(testenv::fileDigest(m_temp + "/prog.bin"), sha(data));
            QFile::remove(m_temp + "/prog.bin");
        }
    }

    // A file replaced by rename that another program holds locked past the
    // wait, with the temporary folder on another file system: the download,
    // beside the file, cannot be kept there, and the failure names that folder.
    void heldLockDownloadNotKept()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        QVERIFY(run("mount", {"-t", "tmpfs", "-o", "size=4m", "none", m_temp}));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(m_temp).constData(), MNT_DETACH); });
        const auto wait = qScopeGuard([] { SftpChannel::setInPlaceLockWait(inPlaceLockWait); });
        SftpChannel::setInPlaceLockWait(std::chrono::milliseconds(500));
        writeFile(m_sshd->localPath(remoteDir("held.bin")), pattern(300 << 10));
        const QString dir = m_local + "/held";
        QDir(dir).removeRecursively();
        writeFile(dir + "/prog.bin", "old");
        QProcess holder;
        holder.start("flock", {"--exclusive", "--no-fork", dir + "/prog.bin", "sleep", "600"});
        const auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        QVERIFY(QTest::qWaitFor([&] { return isLocked(dir + "/prog.bin"); }, waitMs));
        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("held.bin"), dir + "/prog.bin", SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QVERIFY2(error.contains("in use") && error.contains("as it was") && error.contains('"' + m_temp + '"'),
                 qPrintable(error));
        QCOMPARE(testenv::readFile(dir + "/prog.bin"), QByteArray("old"));
        QCOMPARE(entries(dir), QStringList{"prog.bin"});
        QCOMPARE(entries(m_temp), QStringList());
    }

    // A file the server fails to read (its file system finds a bad block
    // number part-way): the download says that reading from the controller failed and
    // leaves the old file.
    void serverReadFailure()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        const QString source = testenv::scratchDir() + "/broken-source";
        QDir(source).removeRecursively();
        writeFile(source + "/bad.bin", pattern(300 << 10));
        QFile::setPermissions(source + "/bad.bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const QString image = testenv::scratchDir() + "/broken.img";
        QVERIFY(QFile(image).open(QIODevice::WriteOnly) && QFile(image).resize(4 << 20));
        QVERIFY(run("mkfs.ext2", {"-q", "-F", "-b", QString::number(smallBlock), "-d", source, image}));
        // The pointer to the file's 65th block, in its first indirect block,
        // made bad: the first 64 KiB read well, the next read fails.
        QProcess stat;
        stat.start("debugfs", {"-R", "stat /bad.bin", image});
        QVERIFY(stat.waitForFinished());
        const QRegularExpressionMatch indirect = QRegularExpression("\\(IND\\):(\\d+)").match(stat.readAllStandardOutput());
        QVERIFY(indirect.hasMatch());
        QVERIFY(run("debugfs", {"-w", "-R", "zap_block -o 208 -l 4 -p 255 " + indirect.captured(1), image}));
        const QString mounted = m_sshd->localPath(remoteDir("broken"));
        QDir().mkpath(mounted);
        QVERIFY(run("mount", {"-o", "loop,ro", image, mounted}));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH); });
        const QString dir = m_local + "/unread";
        QDir(dir).removeRecursively();
        writeFile(dir + "/prog.bin", "old");

        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("broken/bad.bin"), dir + "/prog.bin", SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QVERIFY2(error.contains("Reading from the controller failed") && !error.contains("may exist"), qPrintable(error));
        QCOMPARE(testenv::readFile(dir + "/prog.bin"), QByteArray("old"));
        QCOMPARE(entries(dir), QStringList{"prog.bin"});
    }

    // Two downloads onto one name in a closed folder, each on a connection of
    // its own, the second started while the first is written in place (onto a
    // file system that writes through at once). When the second began before
    // the first's last write, it waits for the first, then finds the file
    // changed since it began and is refused, its download kept; the target
    // ends as the first whole. On a slow machine the second may begin only
    // once the first's bytes are all written (while it reads them back): it
    // then replaces them, and the target ends as the second whole.
    void twoInPlaceAtOnce()
    {
        if (!m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        const QString disk = m_local + "/slow-disk";
        if (!mountDisk(disk, 4 * diskBytes, {"sync"}))
            QSKIP("cannot mount a loop file system here (needs root)");
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QByteArray first = pattern(24 << 20);
        const QByteArray second = pattern((64 << 10) + 1).mid(1);
        writeFile(m_sshd->localPath(remoteDir("first.bin")), first);
        writeFile(m_sshd->localPath(remoteDir("second.bin")), second);
        const QString dir = disk + "/closed";
        writeFile(dir + "/same.bin", "old");
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());
        // The second waits for the first however slow the disk.
        SftpChannel::setInPlaceLockWait(std::chrono::minutes(10));
        const auto wait = qScopeGuard([] { SftpChannel::setInPlaceLockWait(inPlaceLockWait); });
        Session a, b;
        QVERIFY(open(a));
        QVERIFY(open(b));
        const SftpJobId one = a.channel->downloadFile(remoteDir("first.bin"), dir + "/same.bin", SftpOverwriteExisting);
        QVERIFY(QTest::qWaitFor([&] { return testenv::readFile(dir + "/same.bin").startsWith(first.left(16)); }, waitMs));
        const SftpJobId two = b.channel->downloadFile(remoteDir("second.bin"), dir + "/same.bin", SftpOverwriteExisting);
        QVERIFY(a.results->wait(one));
        QVERIFY(b.results->wait(two));
        QCOMPARE(a.results->finished.value(one), QString());
        const QString error = b.results->finished.value(two);
        if (error.isEmpty()) {
            QCOMPARE(testenv::fileDigest(dir + "/same.bin"), sha(second));
            QCOMPARE(entries(dir), QStringList{"same.bin"});
            QCOMPARE(entries(m_temp), QStringList());
            return;
        }
        QVERIFY2(error.contains("changed or replaced meanwhile") && error.contains("as it was"), qPrintable(error));
        QCOMPARE(testenv::fileDigest(dir + "/same.bin"), sha(first));
        QCOMPARE(entries(dir), QStringList{"same.bin"});
        QCOMPARE(entries(m_temp), QStringList{"same.bin"});
        QVERIFY2(error.contains('"' + m_temp + "/same.bin\""), qPrintable(error));
        QCOMPARE(testenv::fileDigest(m_temp + "/same.bin"), sha(second));
        QFile::remove(m_temp + "/same.bin");
    }

    // Downloads killed mid-way leave their copies beside the target; the next
    // download of that target removes them, and leaves a file of the user's
    // under such a name alone. A name too long for a copy's name gets a
    // shorter one in the same folder: the target's name never holds a part.
    void killedDownloadsLeaveNoCopy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("usersFile");
        QTest::newRow("plain name") << "prog.nc" << ".prog.nc.part";
        QTest::newRow("254 bytes") << QString(254, 'l') << QString();
        QTest::newRow("CJK, 255 bytes") << QString(85, QChar(0x7a0b)) << QString();
    }

    void killedDownloadsLeaveNoCopy()
    {
        QFETCH(QString, name);
        QFETCH(QString, usersFile);
        const QByteArray data = pattern(slowFile);
        writeFile(m_sshd->localPath(remoteDir("killed.bin")), data);
        const QString dir = m_local + "/killed";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString target = dir + '/' + name;
        if (!usersFile.isEmpty())
            writeFile(dir + '/' + usersFile, "the user's own");
        SlowProxy proxy;
        QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort));
        for (int round = 0; round < 2; ++round) {
            const QHash<quint64, qint64> before = copySizes(dir);
            QProcess download;
            download.setProcessChannelMode(QProcess::ForwardedChannels);
            download.start(QSSH_DOWNLOAD_PATH, {testenv::host(), QString::number(proxyPort), m_sshd->user(), m_knownHosts,
                                                remoteDir("killed.bin"), target});
            QVERIFY(download.waitForStarted());
            // Killed once its data has begun to arrive in a copy beside the
            // target (whose inode may be that of a copy removed just before).
            const bool growing = QTest::qWaitFor([&] {
                const QHash<quint64, qint64> now = copySizes(dir);
                for (auto it = now.begin(); it != now.end(); ++it)
                    if (it.value() > 0 && before.value(it.key(), -1) != it.value())
                        return true;
                return false;
            }, waitMs);
            QVERIFY(!QFileInfo::exists(target));
            download.kill();
            QVERIFY(download.waitForFinished());
            QVERIFY2(growing, qPrintable(entries(dir).join(", ")));
        }
        Session s;
        QVERIFY(open(s));
        const SftpJobId down = s.channel->downloadFile(remoteDir("killed.bin"), target, SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        QCOMPARE(s.results->finished.value(down), QString());
        QCOMPARE(testenv::fileDigest(target), sha(data));
        QStringList expected{name};
        if (!usersFile.isEmpty()) {
            expected << usersFile;
            expected.sort();
            QCOMPARE(testenv::readFile(dir + '/' + usersFile), QByteArray("the user's own"));
        }
        QCOMPARE(entries(dir), expected);
        QCOMPARE(entries(m_temp), QStringList());
    }

    // The copy of a download that runs in this process is not taken for a
    // killed one's: a second download of the same target leaves it and ends
    // whole. The first, begun while there was no file, then finds the
    // second's there and is refused, leaving it whole.
    void runningCopyIsKept()
    {
        const QByteArray slow = pattern(slowFile);
        const QByteArray fast = pattern(1 << 20).mid(1);
        writeFile(m_sshd->localPath(remoteDir("slow.bin")), slow);
        writeFile(m_sshd->localPath(remoteDir("fast.bin")), fast);
        const QString dir = m_local + "/running";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        SlowProxy proxy;
        QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort));
        Session a, b;
        QVERIFY(open(a, proxyPort));
        QVERIFY(open(b));
        const SftpJobId first = a.channel->downloadFile(remoteDir("slow.bin"), dir + "/one.bin", SftpOverwriteExisting);
        QVERIFY(QTest::qWaitFor([&] { return copiesIn(dir).size() == 1; }, waitMs));
        const QString copy = copiesIn(dir).first();
        const SftpJobId second = b.channel->downloadFile(remoteDir("fast.bin"), dir + "/one.bin", SftpOverwriteExisting);
        QVERIFY(b.results->wait(second));
        QCOMPARE(b.results->finished.value(second), QString());
        QCOMPARE(copiesIn(dir), QStringList{copy});
        QVERIFY(a.results->wait(first));
        const QString error = a.results->finished.value(first);
        QVERIFY2(error.contains("changed or replaced meanwhile"), qPrintable(error));
        QCOMPARE(testenv::fileDigest(dir + "/one.bin"), sha(fast));
        QCOMPARE(entries(dir), QStringList{"one.bin"});
    }

    // Two downloads of one file, each on a connection of its own, the second
    // begun while the first waits to commit, then let commit in the order of
    // the row: each through the folder itself or through a mirror of it (a
    // FUSE file system over the same folder, whose locks do not reach the
    // folder's own). A lock held on the file through each way holds the
    // downloads that go that way at their commit. Whatever the order, the
    // file ends with one whole content and its mode, and each download's
    // word is true of it.
    void twoDownloadsOfOneFile_data()
    {
        QTest::addColumn<bool>("firstMirrored");
        QTest::addColumn<bool>("secondMirrored");
        QTest::addColumn<bool>("firstCommitsFirst");
        QTest::newRow("folder, mirror; first commits first") << false << true << true;
        QTest::newRow("folder, mirror; second commits first") << false << true << false;
        QTest::newRow("mirror, folder; first commits first") << true << false << true;
        QTest::newRow("mirror, folder; second commits first") << true << false << false;
        // One lock holds both: they commit in either order once it goes.
        QTest::newRow("folder, folder") << false << false << true;
        QTest::newRow("mirror, mirror") << true << true << true;
    }

    void twoDownloadsOfOneFile()
    {
        QFETCH(bool, firstMirrored);
        QFETCH(bool, secondMirrored);
        QFETCH(bool, firstCommitsFirst);
        if (!FuseMirror::missing(m_ownMounts).isEmpty())
            QSKIP(qPrintable(FuseMirror::missing(m_ownMounts)));
        const QString real = m_local + "/real";
        const QString mirror = m_local + "/mirror";
        FuseMirror fuse;
        QVERIFY2(fuse.start(real, mirror), "the mirror did not come up");

        const QByteArray old = pattern(3000);
        const QByteArray contents[] = {pattern((64 << 10) + 1).mid(1), pattern((96 << 10) + 2).mid(2)};
        writeFile(m_sshd->localPath(remoteDir("one.bin")), contents[0]);
        writeFile(m_sshd->localPath(remoteDir("two.bin")), contents[1]);
        writeFile(real + "/cfg", old);
        ::chmod(QFile::encodeName(real + "/cfg").constData(), 0640);
        const QString paths[] = {(firstMirrored ? mirror : real) + "/cfg", (secondMirrored ? mirror : real) + "/cfg"};

        // Each way's lock, taken before either download begins.
        SftpChannel::setInPlaceLockWait(std::chrono::minutes(10));
        const auto wait = qScopeGuard([] { SftpChannel::setInPlaceLockWait(inPlaceLockWait); });
        QProcess holders[2];
        const auto stop = qScopeGuard([&] {
            for (QProcess& holder : holders) {
                holder.kill();
                holder.waitForFinished();
            }
        });
        const QString locked[] = {real + "/cfg", mirror + "/cfg"};
        for (int i = 0; i < 2; ++i) {
            holders[i].start("flock", {"--exclusive", "--no-fork", locked[i], "sleep", "600"});
            QVERIFY(QTest::qWaitFor([&] { return isLocked(locked[i]); }, waitMs));
        }

        // Each begins, gets all its data and waits for its way's lock.
        Session sessions[2];
        SftpJobId jobs[2];
        for (int i = 0; i < 2; ++i) {
            QVERIFY(open(sessions[i]));
            jobs[i] = sessions[i].channel->downloadFile(remoteDir(i ? "two.bin" : "one.bin"), paths[i],
                                                       SftpOverwriteExisting);
            QVERIFY(QTest::qWaitFor([&] { return sessions[i].channel->downloadReceived(jobs[i]) == quint64(contents[i].size()); }, waitMs));
        }
        QVERIFY(!sessions[0].results->finished.contains(jobs[0]) && !sessions[1].results->finished.contains(jobs[1]));

        // The locks go in the row's order, each download's end awaited.
        const int firstToCommit = firstCommitsFirst ? 0 : 1;
        for (const int i : {firstToCommit, 1 - firstToCommit}) {
            const int way = i == 0 ? firstMirrored : secondMirrored;
            holders[way].kill();
            holders[way].waitForFinished();
            QVERIFY2(sessions[i].results->wait(jobs[i]),
                     qPrintable(QStringLiteral("the %1 download did not end; the other said: %2")
                                    .arg(i ? "second" : "first", sessions[1 - i].results->finished.value(jobs[1 - i], "nothing"))));
        }
        QVERIFY(sessions[0].results->wait(jobs[0]) && sessions[1].results->wait(jobs[1]));

        const QString said[] = {sessions[0].results->finished.value(jobs[0]), sessions[1].results->finished.value(jobs[1])};
        const QString words = QStringLiteral("first: %1; second: %2").arg(said[0].isEmpty() ? "replaced" : said[0],
                                                                        said[1].isEmpty() ? "replaced" : said[1]);
        const QByteArray now = testenv::readFile(real + "/cfg");
        const bool replaced[] = {said[0].isEmpty(), said[1].isEmpty()};
        // Of two that both say replaced, the one that committed last holds the file.
        const QByteArray expected = replaced[0] && replaced[1] ? contents[1 - firstToCommit]
                                    : replaced[0]             ? contents[0]
                                    : replaced[1]             ? contents[1]
                                                              : old;
        QVERIFY2(now == expected, qPrintable(QStringLiteral("%1 bytes: %2").arg(now.size()).arg(words)));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(real + "/cfg").constData(), &st), 0);
        QVERIFY2((st.st_mode & 07777) == 0640, qPrintable(QString::number(st.st_mode & 07777, 8) + "; " + words));
        // A FUSE mirror hides a file removed while open until its last close,
        // which it hears of a moment after.
        QVERIFY2(QTest::qWaitFor([&] { return entries(real) == QStringList{"cfg"}; }, waitMs),
                 qPrintable(entries(real).join(", ") + "; " + words));
        for (int i = 0; i < 2; ++i) {
            if (!replaced[i])
                QVERIFY2(said[i].contains('"' + paths[i] + '"'), qPrintable(words));
        }
    }

    // A download written in place tells the bytes it has received while they
    // gather without a name, never more than the file holds, whatever the old
    // file beside them holds.
    void receivedBytesWhileInPlace()
    {
        const QByteArray data = pattern(slowFile);
        writeFile(m_sshd->localPath(remoteDir("counted.bin")), data);
        const QString dir = m_local + "/counted";
        writeFile(dir + "/counted.bin", QByteArray(slowFile * 2, 'o'));
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());
        SlowProxy proxy;
        QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort));
        Session s;
        QVERIFY(open(s, proxyPort));
        const SftpJobId down = s.channel->downloadFile(remoteDir("counted.bin"), dir + "/counted.bin", SftpOverwriteExisting);
        QList<quint64> counts;
        while (!s.results->finished.contains(down)) {
            counts << s.channel->downloadReceived(down);
            QTest::qWait(50);
        }
        QCOMPARE(s.results->finished.value(down), QString());
        QCOMPARE(testenv::fileDigest(dir + "/counted.bin"), sha(data));
        QCOMPARE(s.channel->downloadReceived(down), quint64(0));
        QVERIFY(std::is_sorted(counts.begin(), counts.end()));
        QVERIFY(counts.last() <= quint64(slowFile));
        const int between = int(std::count_if(counts.begin(), counts.end(),
                                              [](quint64 n) { return n > 0 && n < quint64(slowFile); }));
        QVERIFY2(between >= 2, qPrintable(QString::number(between)));
    }

    // A local file that changes while it is uploaded: the upload ends failed.
    void uploadOfChangingFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("cut to 12,123 bytes") << "cut";
        QTest::newRow("grown by 1,000 bytes") << "grown";
        QTest::newRow("rewritten, same size") << "rewritten";
    }

    void uploadOfChangingFile()
    {
        QFETCH(QString, change);
        const QString source = m_local + "/changing.bin";
        writeFile(source, pattern(slowFile));
        const QString remote = m_sshd->localPath(remoteDir("changing.bin"));
        QFile::remove(remote);
        SlowProxy proxy;
        QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort));
        Session s;
        QVERIFY(open(s, proxyPort));
        const SftpJobId up = s.channel->uploadFile(source, remoteDir("changing.bin"), SftpOverwriteExisting);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(remote).size() > (64 << 10); }, waitMs));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == "cut")
            QVERIFY(file.resize(12123));
        if (change == "grown")
            QVERIFY(file.seek(file.size()) && file.write(QByteArray(1000, 'g')) == 1000);
        if (change == "rewritten")
            QVERIFY(file.write(QByteArray(16, 'r')) == 16);
        file.close();
        QVERIFY(s.results->wait(up));
        const QString error = s.results->finished.value(up);
        QVERIFY2(error.contains("changed while it was read") && error.contains(source), qPrintable(error));
    }
};

int main(int argc, char** argv)
{
    const bool ownMounts = ownMountNamespace();
    QCoreApplication app(argc, argv);
    TestQSshLocal test(ownMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "test_qssh_local.moc"
