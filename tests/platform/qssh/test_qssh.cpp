/*
 * Drives the SSH layer against real private servers and compares what arrives on either side with
 * what was sent. One server, started before the first test, serves the ordinary cases; tests that
 * need a server with a special fault start their own on another port. A test opens a session,
 * starts jobs that hand back an id at once, and lets Results run the event loop until that id has
 * ended; an empty error text means success. The tests share the server's folder, the local folder
 * and the known-hosts file, so they keep apart by using their own file names.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "loginpassword.h"
#include "qsshtestkit.h"
#include "sftpchannel.h"
#include "sshconnection.h"
#include "sshdfixture.h"
#include "testenv.h"

using namespace QSsh;
using namespace qsshtest;

namespace {

// Single tests below also take the ports 2223 to 2226 and 2228 for servers or listeners of their
// own, so a new one needs a number outside these.
constexpr quint16 proxyPort = 2227;

// Relative paths and contents of a local tree.
QMap<QString, QByteArray> tree(const QString& root)
{
    // Keys keep the slash after the root: with root "/t/src", the file "/t/src/a.nc" is stored as
    // "/a.nc". Two trees therefore compare equal only if both roots are given without a trailing
    // slash. Folders are stored with a marker, so an empty folder counts as well.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.insert(p.mid(root.size()), QFileInfo(p).isDir() ? QByteArray("<dir>") : testenv::fileDigest(p));
    }
    return out;
}

}  // namespace

class TestQSsh : public SshTestCase
{
    Q_OBJECT

private slots:
    // When the server does not start, this failure keeps Qt Test from running the tests that
    // depend on it.
    void initTestCase() { QVERIFY(startBed()); }

    void cleanupTestCase() { m_sshd.reset(); }

    void singleItemJobs()
    {
        Session s;
        QVERIFY(open(s));
        SftpChannel* c = s.channel.data();
        Results& r = *s.results;
        const QString dir = remoteDir("jobs");

        // Ids come back at once, differ, and no signal is emitted inside a call.
        QSignalSpy anyFinished(c, &SftpChannel::finished);
        // The four jobs are started without waiting, though the files need the folder from the
        // first one. This relies on the channel carrying out such jobs in the order they were
        // given.
        const SftpJobId mk = c->createDirectory(dir);
        const SftpJobId empty = c->createFile(dir + "/empty.txt", SftpOverwriteExisting);
        const SftpJobId blank = c->createFile(dir + "/with blank.txt", SftpOverwriteExisting);
        const SftpJobId chinese = c->createFile(dir + "/程序 一.nc", SftpOverwriteExisting);
        // No event loop has run since the calls, so a result counted here would have been emitted
        // from inside one of them, before the caller knew the id.
        QCOMPARE(anyFinished.count(), 0);
        QVERIFY(mk != 0);
        QCOMPARE(QSet<SftpJobId>({mk, empty, blank, chinese}).size(), 4);
        // Waiting for the last id is enough only if the earlier ones end first. The loop below
        // does not wait; its default "missing" tells a job without a result from one that
        // succeeded, which is recorded as an empty text.
        QVERIFY(r.wait(chinese));
        for (SftpJobId id : {mk, empty, blank, chinese})
            QCOMPARE(r.finished.value(id, "missing"), QString());
        QVERIFY(QFile::exists(m_sshd->localPath(dir + "/程序 一.nc")));

        // A symbolic link is listed and stat'ed as "other", not as its target.
        QVERIFY(QFile::link("empty.txt", m_sshd->localPath(dir + "/link")));
        const SftpJobId ls = c->listDirectory(dir);
        QVERIFY(r.wait(ls));
        QCOMPARE(r.finished.value(ls), QString());
        // Results joins the entries of all signals for one id, and their order is not promised, so
        // they are looked up by name.
        QMap<QString, SftpFileInfo> byName;
        for (const SftpFileInfo& i : r.info.value(ls))
            byName.insert(i.name, i);
        QVERIFY(byName.contains("."));
        QCOMPARE(byName.value("empty.txt").type, FileTypeRegular);
        QCOMPARE(byName.value("empty.txt").size, quint64(0));
        QCOMPARE(byName.value("with blank.txt").type, FileTypeRegular);
        QCOMPARE(byName.value("程序 一.nc").type, FileTypeRegular);
        QCOMPARE(byName.value("link").type, FileTypeOther);

        const SftpJobId st = c->statFile(dir + "/link");
        const SftpJobId stDir = c->statFile(dir);
        // Only the second stat is waited for; the first must have ended by then. Without its
        // entry, value(0) would give a default one instead of crashing.
        QVERIFY(r.wait(stDir));
        QCOMPARE(r.info.value(st).value(0).type, FileTypeOther);
        QCOMPARE(r.info.value(stDir).value(0).type, FileTypeDirectory);

        // Rename, then remove file and folder.
        const SftpJobId mv = c->renameFileOrDirectory(dir + "/with blank.txt", dir + "/renamed 名.txt");
        QVERIFY(r.wait(mv));
        QCOMPARE(r.finished.value(mv), QString());
        QVERIFY(QFile::exists(m_sshd->localPath(dir + "/renamed 名.txt")));
        QVERIFY(!QFile::exists(m_sshd->localPath(dir + "/with blank.txt")));

        // The folder still holds files, so the removal must fail and must not empty it: the single
        // removals that follow expect to find everything.
        const SftpJobId rmDirFull = c->removeDirectory(dir);
        QVERIFY(r.wait(rmDirFull));
        QVERIFY(!r.finished.value(rmDirFull).isEmpty());
        QList<SftpJobId> removals;
        // The link goes after its target "empty.txt", so it is dangling by then. Its removal
        // succeeds only if it acts on the link itself and does not follow it.
        for (const char* name : {"/empty.txt", "/renamed 名.txt", "/程序 一.nc", "/link"})
            removals << c->removeFile(dir + QString::fromUtf8(name));
        removals << c->removeDirectory(dir);
        QVERIFY(r.wait(removals.last()));
        for (SftpJobId id : removals)
            QCOMPARE(r.finished.value(id, "missing"), QString());
        QVERIFY(!QFileInfo::exists(m_sshd->localPath(dir)));
    }

    void missingPaths()
    {
        Session s;
        QVERIFY(open(s));
        SftpChannel* c = s.channel.data();
        const QString missing = remoteDir("nothing/here");
        // Building the map starts all eight jobs before the first wait, so they also show that one
        // failure does not hold up or spoil the next. The map is walked in key order, not start
        // order, hence the wait for each id.
        const QMap<QString, SftpJobId> jobs{
            {"list", c->listDirectory(missing)},
            {"stat", c->statFile(missing)},
            {"remove", c->removeFile(missing)},
            {"rmdir", c->removeDirectory(missing)},
            {"rename", c->renameFileOrDirectory(missing, missing + "2")},
            {"download", c->downloadFile(missing, m_local + "/never", SftpOverwriteExisting)},
            {"mkdir without parent", c->createDirectory(missing + "/deeper")},
            {"upload", c->uploadFile(m_local + "/no-such-local", remoteDir("x"), SftpOverwriteExisting)}};
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            QVERIFY(s.results->wait(it.value()));
            const QString error = s.results->finished.value(it.value());
            // The upload fails on the local side, so its error may name the local file instead of
            // giving the "No such" text of the other jobs.
            QVERIFY2(error.contains("No such") || error.contains("no-such-local"), qPrintable(it.key() + ": " + error));
        }
        // A download that fails for want of a source must not leave an empty local file.
        QVERIFY(!QFile::exists(m_local + "/never"));
    }

    void transfers()
    {
        // Through a proxy that paces the connection to about 800 KB/s, so the
        // upload lasts seconds on any machine.
        std::unique_ptr<SlowProxy> proxy(new SlowProxy);
        QVERIFY(proxy->start(proxyPort, SshdFixture::defaultPort));
        Session s;
        QVERIFY(open(s, proxyPort));
        SftpChannel* c = s.channel.data();
        Results& r = *s.results;
        // At 16384 bytes every 20 ms the proxy passes 819200 bytes a second, so these 3145745
        // bytes need about 3.8 seconds. The odd 17 bytes make the last block a short one.
        const QByteArray data = pattern(3 * 1024 * 1024 + 17);
        writeFile(m_local + "/big.bin", data);
        const QString remote = remoteDir("big 大.bin");

        // Stats are answered while the upload runs, and see the file grow.
        const SftpJobId up = c->uploadFile(m_local + "/big.bin", remote, SftpOverwriteExisting);
        QList<quint64> sizes;
        // Waiting for a stat runs the event loop, which also moves the upload on, so no other wait
        // is needed here.
        while (!r.finished.contains(up)) {
            const SftpJobId st = c->statFile(remote);
            QVERIFY(r.wait(st));
            // A stat that ends after the upload would only show the final size, so it is left out.
            // One that fails is tolerated, as the remote file may not exist yet.
            if (!r.finished.contains(up) && r.finished.value(st).isEmpty())
                sizes << r.info.value(st).value(0).size;
        }
        QCOMPARE(r.finished.value(up), QString());
        // Equal neighbours are allowed: two stats may fall between the same two writes.
        QVERIFY(std::is_sorted(sizes.begin(), sizes.end()));
        const int partial = int(std::count_if(sizes.begin(), sizes.end(),
                                              [&](quint64 n) { return n > 0 && n < quint64(data.size()); }));
        // Two partial sizes and real growth prove that stats were answered during the transfer,
        // not queued behind it. The size test comes first, so first() and last() are not called on
        // an empty list.
        QVERIFY2(partial >= 2 && sizes.last() > sizes.first(), qPrintable(QString::number(sizes.size())));
        QCOMPARE(testenv::fileDigest(m_sshd->localPath(remote)), testenv::fileDigest(m_local + "/big.bin"));
        // Ends the session before its proxy goes, so that the connection is not cut from under it.
        // This destroys the channel and the recorder: c is set anew below, and r must not be used
        // any more, hence r2.
        s = Session();
        proxy.reset();
        QVERIFY(open(s));
        c = s.channel.data();
        Results& r2 = *s.results;

        // Download: byte-identical.
        const SftpJobId down = c->downloadFile(remote, m_local + "/back.bin", SftpOverwriteExisting);
        QVERIFY(r2.wait(down));
        QCOMPARE(r2.finished.value(down), QString());
        QCOMPARE(testenv::fileDigest(m_local + "/back.bin"), testenv::fileDigest(m_local + "/big.bin"));

        // Overwrite replaces a longer file in both directions; skip refuses.
        writeFile(m_local + "/small.bin", "short");
        // From here on the remote file holds the 5 bytes of "short".
        const SftpJobId up2 = c->uploadFile(m_local + "/small.bin", remote, SftpOverwriteExisting);
        QVERIFY(r2.wait(up2));
        const SftpJobId down2 = c->downloadFile(remote, m_local + "/back.bin", SftpOverwriteExisting);
        const SftpJobId skip = c->uploadFile(m_local + "/small.bin", remote, SftpSkipExisting);
        // A refusal and a transfer may end in either order, so both ids are waited for.
        QVERIFY(r2.wait(skip));
        QVERIFY(r2.wait(down2));
        QCOMPARE(r2.finished.value(up2), QString());
        QCOMPARE(r2.finished.value(down2), QString());
        QVERIFY(!r2.finished.value(skip).isEmpty());
        // Five bytes exactly: had the old 3 MiB file been overwritten from its start without being
        // cut, its length would give that away.
        QCOMPARE(QFileInfo(m_local + "/back.bin").size(), qint64(5));

        // Empty files.
        writeFile(m_local + "/zero", {});
        const SftpJobId upZero = c->uploadFile(m_local + "/zero", remoteDir("zero"), SftpOverwriteExisting);
        // Started without waiting for the upload that makes its source, so the upload must be done
        // with the file before the download opens it.
        const SftpJobId downZero = c->downloadFile(remoteDir("zero"), m_local + "/zero-back", SftpOverwriteExisting);
        QVERIFY(r2.wait(downZero));
        QCOMPARE(r2.finished.value(upZero), QString());
        QCOMPARE(r2.finished.value(downZero), QString());
        // With no data block to write, the file has to be created all the same.
        QVERIFY(QFileInfo(m_local + "/zero-back").exists());
        QCOMPARE(QFileInfo(m_local + "/zero-back").size(), qint64(0));
    }

    // Several downloads, a stat and a download that is cancelled, all on one
    // connection at once: every job ends, each file arrives whole.
    void jobsSideBySide()
    {
        Session s;
        QVERIFY(open(s));
        SftpChannel* c = s.channel.data();
        Results& r = *s.results;
        const QList<int> sizes{100 * 1024, 64 * 1024 + 1, 3 * 1024 * 1024 + 5};
        // pattern() yields the same sequence each time, so a shorter file would be the start of a
        // longer one and a mix-up could go unseen. Dropping the first i bytes makes them differ,
        // and brings side1 from 65537 to exactly 65536 bytes. side0 loses nothing, which is why
        // its stat can be compared with sizes[0].
        for (int i = 0; i < sizes.size(); ++i)
            writeFile(m_sshd->localPath(remoteDir(QString("side%1.bin").arg(i))), pattern(sizes[i]).mid(i));
        // Large enough that the close, sent right after, comes long before its end.
        writeFile(m_sshd->localPath(remoteDir("cancel.bin")), pattern(24 * 1024 * 1024));

        // The cancelled download runs on a channel of its own, closed mid-way.
        QSharedPointer<SftpChannel> other = s.connection->createSftpChannel();
        // A recorder follows one channel, so the second channel needs its own.
        Results otherResults(other.data());
        QSignalSpy init(other.data(), &SftpChannel::initialized);
        other->initialize();
        QVERIFY(init.wait(waitMs));
        writeFile(m_local + "/cancel.bin", "old content");
        const SftpJobId cancelled = other->downloadFile(remoteDir("cancel.bin"), m_local + "/cancel.bin", SftpOverwriteExisting);

        QList<SftpJobId> downs;
        for (int i = 0; i < sizes.size(); ++i)
            downs << c->downloadFile(remoteDir(QString("side%1.bin").arg(i)), m_local + QString("/side%1.bin").arg(i),
                                     SftpOverwriteExisting);
        const SftpJobId st = c->statFile(remoteDir("side0.bin"));
        QSignalSpy closed(other.data(), &SftpChannel::closed);
        // Sent with no event loop in between, so the cancelled download has had no time to finish
        // while the three others have just been started.
        other->closeChannel();
        for (SftpJobId id : downs + QList<SftpJobId>{st})
            QVERIFY2(r.wait(id), qPrintable(QString("job %1 never ended").arg(id)));
        for (SftpJobId id : downs + QList<SftpJobId>{st})
            QCOMPARE(r.finished.value(id), QString());
        for (int i = 0; i < sizes.size(); ++i)
            QCOMPARE(testenv::fileDigest(m_local + QString("/side%1.bin").arg(i)), testenv::fileDigest(m_sshd->localPath(remoteDir(QString("side%1.bin").arg(i)))));
        QCOMPARE(r.info.value(st).value(0).size, quint64(sizes[0]));
        QVERIFY(otherResults.wait(cancelled));
        // The signal may have come during the waits above, and wait() returns true only for a new
        // one, so the count is looked at first.
        QVERIFY(closed.count() == 1 || closed.wait(waitMs));
        // Cancelled before its end: the old file stays, no partial copy is left.
        QVERIFY(!otherResults.finished.value(cancelled).isEmpty());
        QCOMPARE(testenv::fileDigest(m_local + "/cancel.bin"),
                 QCryptographicHash::hash("old content", QCryptographicHash::Sha256));
        QVERIFY(!QFileInfo::exists(SftpChannel::partialPath(m_local + "/cancel.bin")));

        // The connection still serves jobs.
        const SftpJobId after = c->statFile(remoteDir("side1.bin"));
        // Closing the other channel must leave this channel and the shared connection working.
        QVERIFY(r.wait(after));
        QCOMPARE(r.finished.value(after), QString());
    }

    // The partial name beside the target may hold a file of the user's or
    // another job's copy: a download makes a name of its own beside it and
    // touches no file it did not make.
    void downloadLeavesOtherFilesAlone()
    {
        Session s;
        QVERIFY(open(s));
        Results& r = *s.results;
        const QString dir = m_local + "/own";
        // 32 MiB keep the download going long enough for the 1 ms polling below to catch the
        // folder with the copy in it.
        const QByteArray data = pattern(32 * 1024 * 1024);
        writeFile(m_sshd->localPath(remoteDir("own.nc")), data);
        writeFile(dir + "/own.nc", "old");
        writeFile(SftpChannel::partialPath(dir + "/own.nc"), "the user's own");
        const QStringList before = entries(dir);
        const SftpJobId down = s.channel->downloadFile(remoteDir("own.nc"), dir + "/own.nc", SftpOverwriteExisting);
        QStringList during = before;
        // Stops at the first change in the folder. If the download ended unseen, during still
        // equals before and the comparison below fails.
        while (during == before && !r.finished.contains(down)) {
            QTest::qWait(1);
            during = entries(dir);
        }
        QVERIFY(r.wait(down));
        QCOMPARE(r.finished.value(down), QString());
        const QString partial = QFileInfo(SftpChannel::partialPath(dir + "/own.nc")).fileName();
        // The plain partial name is taken by the user's file, so the job must move on to a
        // numbered one: "X.part" becomes "X-1.part". The list is sorted because entries() returns
        // sorted names.
        QStringList beside{QString(partial).replace(".part", "-1.part"), partial, "own.nc"};
        beside.sort();
        QCOMPARE(during, beside);
        QCOMPARE(testenv::fileDigest(dir + "/own.nc"), sha(data));
        QCOMPARE(testenv::readFile(SftpChannel::partialPath(dir + "/own.nc")), QByteArray("the user's own"));
        QCOMPARE(entries(dir), before);
    }

    // Two downloads onto one local name at once, each on a connection of its
    // own: one that finds the file replaced by the other since it began is
    // refused and says so, never both; the target holds the one that
    // ended last without error whole, and no copy is left beside it.
    void twoDownloadsOneName()
    {
        Session a, b;
        QVERIFY(open(a));
        QVERIFY(open(b));
        const QByteArray first = pattern(12 * 1024 * 1024 + 3);
        // Without the first byte this is exactly 9 MiB and differs from the other file in content
        // as well as length, so the digest tells which one arrived.
        const QByteArray second = pattern(9 * 1024 * 1024 + 1).mid(1);
        writeFile(m_sshd->localPath(remoteDir("one.bin")), first);
        writeFile(m_sshd->localPath(remoteDir("two.bin")), second);
        const QString dir = m_local + "/shared";
        writeFile(dir + "/same.bin", "old");
        // Which download wins depends on timing, so the race is run three times. From the second
        // round on, the target is what the round before left, not "old".
        for (int round = 0; round < 3; ++round) {
            const SftpJobId one = a.channel->downloadFile(remoteDir("one.bin"), dir + "/same.bin", SftpOverwriteExisting);
            const SftpJobId two = b.channel->downloadFile(remoteDir("two.bin"), dir + "/same.bin", SftpOverwriteExisting);
            QVERIFY(a.results->wait(one));
            QVERIFY(b.results->wait(two));
            const QString saidOne = a.results->finished.value(one);
            const QString saidTwo = b.results->finished.value(two);
            for (const QString& said : {saidOne, saidTwo})
                QVERIFY2(said.isEmpty() || said.contains("changed or replaced meanwhile"), qPrintable(said));
            // At least one of the two must succeed; two refusals would leave the user with neither
            // file.
            QVERIFY2(saidOne.isEmpty() || saidTwo.isEmpty(), qPrintable(saidOne));
            const QByteArray got = testenv::fileDigest(dir + "/same.bin");
            // A refusal settles the winner, so the content must be that of the download without an
            // error. When both succeeded, either may have ended last, and the check below merely
            // rules out a mixture.
            if (!saidOne.isEmpty() || !saidTwo.isEmpty())
                QCOMPARE(got, sha(saidOne.isEmpty() ? first : second));
            QVERIFY2(got == sha(first) || got == sha(second), qPrintable(QString::number(QFileInfo(dir + "/same.bin").size())));
            QCOMPARE(entries(dir), QStringList{"same.bin"});
        }
    }

    // A folder that takes no new entry: a writable file in it is still
    // replaced (written in place once the whole file has arrived elsewhere);
    // a new file there fails and leaves everything as it was; a link there
    // stays, and the file it names, in an open folder, gets the download.
    void downloadIntoClosedFolder_data()
    {
        QTest::addColumn<bool>("immutable");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("immutable folder, file") << true << "file" << true;
        QTest::newRow("read-only folder, file") << false << "file" << true;
        QTest::newRow("immutable folder, new file") << true << "missing" << false;
        QTest::newRow("immutable folder, link") << true << "link" << true;
    }

    void downloadIntoClosedFolder()
    {
        QFETCH(bool, immutable);
        QFETCH(QString, target);
        QFETCH(bool, succeeds);
        Session s;
        QVERIFY(open(s));
        const QByteArray data = pattern(3 * 1024 * 1024 + 7);
        writeFile(m_sshd->localPath(remoteDir("closed.nc")), data);
        const QString dir = m_local + "/closed";
        // Rows share this folder, so it is cleared first; that works because the lock of the row
        // before gives the permissions back when it goes.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString local = dir + "/prog.nc";
        writeFile(m_local + "/closed-victim", "not to be touched");
        // Longer than the 3 MiB and 7 bytes that arrive, so writing in place without cutting the
        // file to its new length would leave a tail of 'x' and change the digest.
        if (target == "file")
            writeFile(local, QByteArray(5 * 1024 * 1024, 'x'));
        if (target == "link")
            QVERIFY(QFile::link(m_local + "/closed-victim", local));
        // Taken before the download. For the missing file it is what an absent file yields, so the
        // same value afterwards, with the unchanged listing, shows that nothing was made. Through
        // the link it is the digest of the file it names.
        const QByteArray old = testenv::fileDigest(local);
        const QStringList before = entries(dir);
        // Comes after the file or link has been made, since the folder takes nothing new from here
        // on. It is released on leaving the function, also when a check returns early.
        FolderLock lock(dir, immutable);
        QVERIFY(lock.ok());

        const SftpJobId down = s.channel->downloadFile(remoteDir("closed.nc"), local, SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        const QString error = s.results->finished.value(down);
        QVERIFY2(error.isEmpty() == succeeds, qPrintable(error));
        QCOMPARE(testenv::fileDigest(local), succeeds ? sha(data) : old);
        QCOMPARE(entries(dir), before);
        // Only the row with the link may reach this file; in the others it guards against writing
        // outside the target.
        QCOMPARE(testenv::fileDigest(m_local + "/closed-victim"),
                 target == "link" ? sha(data) : sha("not to be touched"));
        QVERIFY(target != "link" || QFileInfo(local).isSymLink());
        // The folder being closed, the download has to be gathered elsewhere; no copy may stay in
        // the temporary folder, whether the job succeeded or failed.
        QCOMPARE(entries(m_temp), QStringList());
    }

    // A download into a closed folder that is cut mid-way leaves the old file
    // as it was and no copy anywhere.
    void cutDownloadIntoClosedFolder()
    {
        Session s;
        QVERIFY(open(s));
        writeFile(m_sshd->localPath(remoteDir("cut.bin")), pattern(24 * 1024 * 1024));
        const QString dir = m_local + "/closed-cut";
        writeFile(dir + "/cut.bin", "old content");
        FolderLock lock(dir, true);
        QVERIFY(lock.ok());
        const SftpJobId down = s.channel->downloadFile(remoteDir("cut.bin"), dir + "/cut.bin", SftpOverwriteExisting);
        QSignalSpy closed(s.channel.data(), &SftpChannel::closed);
        // Called straight after the start, before the event loop has run, so 24 MiB cannot have
        // arrived and the old file must not have been touched.
        s.channel->closeChannel();
        // A job cut off by the close still has to end with a result; otherwise its caller would
        // wait for ever.
        QVERIFY(s.results->wait(down));
        QVERIFY(!s.results->finished.value(down).isEmpty());
        QCOMPARE(testenv::readFile(dir + "/cut.bin"), QByteArray("old content"));
        QCOMPARE(entries(dir), QStringList{"cut.bin"});
        QCOMPARE(entries(m_temp), QStringList());
    }

    // Legal names the partial name could trip on.
    void downloadOddNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        // 255 bytes is the longest file name on common Linux file systems, so adding anything to
        // it for the partial copy would make the name illegal.
        QTest::newRow("longest name, new") << QString(255, 'n') << false;
        QTest::newRow("longest name, replaced") << QString(255, 'r') << true;
        // This character takes 3 bytes in UTF-8, so 85 of them fill the 255 bytes. Counted in
        // characters there would seem to be plenty of room, so a name shortened by characters
        // would still be too long.
        QTest::newRow("CJK longest in bytes") << QString(85, QChar(0x7a0b)) << true;
        QTest::newRow("hidden") << ".hidden.nc" << true;
        // The target itself ends like a partial copy and must be neither mistaken for one nor
        // cleaned away.
        QTest::newRow("looks partial") << ".x.nc.part" << true;
        QTest::newRow("blank and dash") << "- a b.nc" << true;
    }

    void downloadOddNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        Session s;
        QVERIFY(open(s));
        const QByteArray data = pattern(300 * 1024).mid(5);
        writeFile(m_sshd->localPath(remoteDir("odd.nc")), data);
        const QString dir = m_local + "/odd";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        if (exists)
            writeFile(dir + "/" + name, "old");
        const SftpJobId down = s.channel->downloadFile(remoteDir("odd.nc"), dir + "/" + name, SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        QCOMPARE(s.results->finished.value(down), QString());
        QCOMPARE(testenv::fileDigest(dir + "/" + name), sha(data));
        // Compares the whole listing rather than asking for partialPath(), so a copy left under a
        // shortened or numbered name is found too.
        QCOMPARE(entries(dir), QStringList{name});
        QCOMPARE(entries(m_temp), QStringList());
    }

    void folders()
    {
        Session s;
        QVERIFY(open(s));
        SftpChannel* c = s.channel.data();
        Results& r = *s.results;
        const QString src = m_local + "/工件 A";
        writeFile(src + "/a.nc", "G0 X1\n");
        writeFile(src + "/sub dir/b.nc", pattern(300000));
        writeFile(src + "/sub dir/deeper/空.txt", {});
        // Has no file in it, so it appears on the other side only if folders are created for their
        // own sake and not just as parents of files.
        QDir().mkpath(src + "/empty folder");

        // The upload puts the source folder itself, by name, under the given parent. The second
        // upload names that parent with a trailing slash and must end in the same place, not in a
        // nested copy.
        const SftpJobId up = c->uploadDir(src, "/home/root/orva");
        QVERIFY(r.wait(up));
        QCOMPARE(r.finished.value(up), QString());
        QCOMPARE(tree(m_sshd->localPath("/home/root/orva/工件 A")), tree(src));

        // Uploading again over the existing folder replaces the files.
        writeFile(src + "/a.nc", "G1 X2\n");
        const SftpJobId again = c->uploadDir(src, "/home/root/orva/");
        QVERIFY(r.wait(again));
        QCOMPARE(r.finished.value(again), QString());
        QCOMPARE(tree(m_sshd->localPath("/home/root/orva/工件 A")), tree(src));

        // The content arrives in the named local folder.
        const QString target = m_local + "/fetched";
        // Unlike the upload, this adds no folder name: "/a.nc" lands directly in target, so its
        // tree equals that of the source.
        const SftpJobId down = c->downloadDir("/home/root/orva/工件 A", target, SftpOverwriteExisting);
        QVERIFY(r.wait(down));
        QCOMPARE(r.finished.value(down), QString());
        QCOMPARE(tree(target), tree(src));
        QCOMPARE(r.dirFiles.size(), 1);
        // The list counts files only: a.nc, b.nc and the empty text file, not the three folders.
        // It came in one signal, and the two uploads before sent none.
        QCOMPARE(r.dirFiles.first().size(), 3);

        const SftpJobId missing = c->downloadDir("/home/root/orva/none", m_local + "/none", SftpOverwriteExisting);
        QVERIFY(r.wait(missing));
        QVERIFY(!r.finished.value(missing).isEmpty());
    }

    void connectionFaults_data()
    {
        QTest::addColumn<QString>("fault");
        // The error codes travel as int, so the enum need not be registered as a meta type for the
        // data table.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong password") << "password" << int(SshAuthenticationError) << "Authentication failed";
        QTest::newRow("closed port") << "closed" << int(SshSocketError) << "refused";
        QTest::newRow("silent listener") << "silent" << int(SshTimeoutError) << "did not answer";
        QTest::newRow("unknown host") << "host" << int(SshSocketError) << "Host not found";
    }

    void connectionFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, error);
        QFETCH(QString, text);
        // Starts from a login that works and spoils one thing, so the error can only come from the
        // fault under test.
        SshConnectionParameters p = params();
        // Declared outside the branch so that it listens until the test ends. The system completes
        // the TCP connection for it, but no SSH greeting ever follows, so the client has to give
        // up by its own time-out.
        QTcpServer silent;
        if (fault == "password")
            p.password = "wrong";
        if (fault == "closed")
            p.port = 2223;
        if (fault == "silent") {
            QVERIFY(silent.listen(QHostAddress(testenv::host()), 2224));
            p.port = 2224;
            p.timeout = 1;  // only the wait for the silent listener is cut short
        }
        if (fault == "host")
            p.host = "no..such..host";  // empty labels: refused before any name lookup goes out
        SshConnection connection(p);
        QSignalSpy errors(&connection, &SshConnection::error);
        QSignalSpy connected(&connection, &SshConnection::connected);
        connection.connectToHost();
        QVERIFY(errors.wait(waitMs));
        QCOMPARE(connected.count(), 0);
        QCOMPARE(int(connection.errorState()), error);
        QVERIFY2(connection.errorString().contains(text), qPrintable(connection.errorString()));
        // Error texts may be shown or logged, so whatever the fault, the login password must not
        // be in them.
        QVERIFY(!connection.errorString().contains(cnc::loginPassword()));
        QCOMPARE(connection.state(), SshConnection::Unconnected);
    }

    // A known-hosts path whose folder name holds "%" (which libssh reads as
    // escapes such as %d for the home folder) keeps the keys where it says.
    void knownHostsPathWithPercent()
    {
        const QString dir = testenv::scratchDir() + "/100%d";
        // The folder is absent at the start, so the layer has to create it before it can store the
        // key.
        QDir(dir).removeRecursively();
        SshConnectionParameters p = params();
        p.knownHostsFile = dir + "/known_hosts";
        SshConnection connection(p);
        QSignalSpy connected(&connection, &SshConnection::connected);
        connection.connectToHost();
        QVERIFY2(connected.wait(waitMs), qPrintable(connection.errorString()));
        // Reads the path exactly as given. Had "%d" been expanded, the key would lie in another
        // folder and nothing would be found here.
        QVERIFY(testenv::readFile(p.knownHostsFile).contains("ssh-ed25519"));
    }

    void noSftpSubsystem()
    {
        SshdFixture plain(testenv::host(), 2225);
        // With false the server takes logins but offers no SFTP, so the connection succeeds and
        // the fault shows only when the channel is initialised.
        QVERIFY(plain.start(false));
        SshConnectionParameters p = params(2225);
        p.userName = plain.user();
        p.password = plain.password();
        SshConnection connection(p);
        QSignalSpy connected(&connection, &SshConnection::connected);
        connection.connectToHost();
        QVERIFY(connected.wait(waitMs));
        QSharedPointer<SftpChannel> channel = connection.createSftpChannel();
        QSignalSpy failed(channel.data(), &SftpChannel::initializationFailed);
        QSignalSpy channelError(channel.data(), &SftpChannel::channelError);
        QSignalSpy initialized(channel.data(), &SftpChannel::initialized);
        channel->initialize();
        QVERIFY(failed.wait(waitMs));
        // Checked without another wait, so the general error signal must have been sent, once, by
        // the time the failure of the initialisation is seen.
        QCOMPARE(channelError.count(), 1);
        QCOMPARE(initialized.count(), 0);
        QVERIFY(!failed.first().first().toString().isEmpty());
        // A job on the failed channel ends with an error, later.
        Results r(channel.data());
        const SftpJobId id = channel->listDirectory("/");
        // Though the channel never worked, the job gets an id and its error comes through the
        // event loop, so callers can treat it like any other job.
        QVERIFY(r.wait(id));
        QVERIFY(!r.finished.value(id).isEmpty());
    }

    // A server that refuses a write part-way (its files may not grow past
    // 1 MiB): the upload ends with the server's reason, never as done.
    void uploadRefusedPartWay()
    {
        SshdFixture limited(testenv::host(), 2228);
        struct rlimit old;
        // A process hands its limits down to the children it starts. The limit is therefore
        // lowered here just long enough to start the server, which keeps it, and then restored;
        // otherwise this test could not write its own 3 MiB file.
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard one stays, so going back to the old value needs
        // no special rights.
        small.rlim_cur = 1024 * 1024;
        signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the limit fails instead
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Kept in a variable and checked after the limit is restored: a failing QVERIFY returns at
        // once and would leave the limit on the remaining tests.
        const bool started = limited.start();
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(started);
        SshConnectionParameters p = params(2228);
        p.userName = limited.user();
        p.password = limited.password();
        Session s;
        s.connection.reset(new SshConnection(p));
        QSignalSpy connected(s.connection.get(), &SshConnection::connected);
        s.connection->connectToHost();
        QVERIFY(connected.wait(waitMs));
        s.channel = s.connection->createSftpChannel();
        s.results.reset(new Results(s.channel.data()));
        QSignalSpy initialized(s.channel.data(), &SftpChannel::initialized);
        s.channel->initialize();
        QVERIFY(initialized.wait(waitMs));

        writeFile(m_local + "/grows.bin", pattern(3 * 1024 * 1024));
        const SftpJobId up = s.channel->uploadFile(m_local + "/grows.bin", remoteDir("grows.bin"), SftpOverwriteExisting);
        QVERIFY(s.results->wait(up));
        const QString error = s.results->finished.value(up);
        // The reason must name the file, so that the user can tell which upload was refused.
        QVERIFY2(error.contains("grows.bin"), qPrintable(error));
        // The upload stops somewhere up to the limit of 1048576 bytes; the partial remote file may
        // remain, and the stat below even needs it.
        QVERIFY(QFileInfo(limited.localPath(remoteDir("grows.bin"))).size() <= 1024 * 1024);
        // The session goes on.
        const SftpJobId st = s.channel->statFile(remoteDir("grows.bin"));
        QVERIFY(s.results->wait(st));
        QCOMPARE(s.results->finished.value(st), QString());
    }

    void changedHostKey()
    {
        // The first connection learnt the key; a server with another key is refused.
        const quint16 port = 2226;
        // A server and port of its own: the key stored for it, and then contradicted, is not the
        // one the other tests meet on the shared server.
        SshdFixture other(testenv::host(), port);
        QVERIFY(other.start());
        SshConnectionParameters p = params(port);
        p.userName = other.user();
        p.password = other.password();
        {
            // The block ends this connection before its server is stopped, leaving nothing but the
            // stored key behind.
            SshConnection first(p);
            QSignalSpy connected(&first, &SshConnection::connected);
            first.connectToHost();
            QVERIFY(connected.wait(waitMs));
        }
        other.stop();
        // Done between stop and start on the same port, so that for the client host and port stay
        // the same and only the key differs.
        other.renewHostKey();
        QVERIFY(other.start());
        // Uses the same parameters, and with them the same known-hosts file, as the first
        // connection; without the stored key there would be nothing to contradict.
        SshConnection second(p);
        QSignalSpy errors(&second, &SshConnection::error);
        second.connectToHost();
        QVERIFY(errors.wait(waitMs));
        QCOMPARE(second.errorState(), SshHostKeyError);
        QVERIFY2(second.errorString().contains("host key"), qPrintable(second.errorString()));
    }

    void disconnectAndDelete()
    {
        Session s;
        QVERIFY(open(s));
        SftpChannel* c = s.channel.data();
        // Orderly disconnect closes the channel first.
        QSignalSpy closed(c, &SftpChannel::closed);
        QSignalSpy disconnected(s.connection.get(), &SshConnection::disconnected);
        s.connection->disconnectFromHost();
        QVERIFY(disconnected.wait(waitMs));
        // The count is already complete when the disconnect is reported: owners of a channel hear
        // of its end before the connection is gone.
        QCOMPARE(closed.count(), 1);

        // Deleting a connection during a transfer while the channel is held.
        Session t;
        QVERIFY(open(t));
        writeFile(m_local + "/del.bin", pattern(4 * 1024 * 1024));
        // Its id is not kept. The upload only has to be under way when the connection is deleted
        // on the next line, with no event loop in between.
        t.channel->uploadFile(m_local + "/del.bin", remoteDir("del.bin"), SftpOverwriteExisting);
        // The session still holds the channel through its shared pointer, so the channel outlives
        // its connection and must no longer reach for it.
        t.connection.reset();
        const SftpJobId late = t.channel->statFile("/");
        // The late job must fail through the usual signal; a crash or a missing result would show
        // here.
        QVERIFY(t.results->wait(late));
        QVERIFY(!t.results->finished.value(late).isEmpty());
    }

    void closeAllChannels()
    {
        Session s;
        QVERIFY(open(s));
        // A second channel beside the session's own, so that closing them all has more than one to
        // deal with.
        QSharedPointer<SftpChannel> second = s.connection->createSftpChannel();
        QSignalSpy init(second.data(), &SftpChannel::initialized);
        second->initialize();
        QVERIFY(init.wait(waitMs));
        QSignalSpy closed1(s.channel.data(), &SftpChannel::closed);
        QSignalSpy closed2(second.data(), &SftpChannel::closed);
        s.connection->closeAllChannels();
        // Both signals are awaited together because their order is open. The comparison with 1
        // also fails if a channel reports its end twice before the other has done so.
        QVERIFY(QTest::qWaitFor([&] { return closed1.count() == 1 && closed2.count() == 1; }, waitMs));
    }
};

QTEST_GUILESS_MAIN(TestQSsh)
#include "test_qssh.moc"
