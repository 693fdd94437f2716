// NSftp against a private sshd and the simulator: states and texts,
// listing, single items, transfers and removals.
#include "nsftptestkit.h"
#include "shimsteps.h"

#include <cerrno>

// The tests share one sshd and one simulator, started once, but each builds its own client. The
// simulator's records are cleared before every test, which is why most tests end by waiting for
// open service requests.
class TestNSftp : public NSftpTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { startPeers(); }
    void init() { resetServices(); }
    void cleanupTestCase() { stopPeers(); }

    // Follows the flag of getConnectFlag() through the life of a connection: 0 when new, 2 with
    // the channel ready, 12 after a close or a failed login.
    void connectionTexts()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QCOMPARE(sftp.getConnectFlag(), 0);
        QVERIFY(online(sftp, r, *m_sshd));
        QCOMPARE(r.texts, QStringList({"Connecting to host " + m_sshd->host() + "...",
                                       "Connected. Initializing SFTP channel...", "Channel Initialized."}));
        QCOMPARE(sftp.getConnectFlag(), 2);
        sftp.disconnectFromHost();
        QVERIFY(r.waitText("Connection closed."));
        QCOMPARE(r.offline, 1);
        QCOMPARE(sftp.getConnectFlag(), 12);

        // A second connect2Host drops the first connection: its late signals
        // never reach the new session.
        r.texts.clear();
        // The counts still hold the first session, and the wait below would return at once with
        // the old value.
        r.online = r.offline = 0;
        sftp.connect2Host(params(*m_sshd));
        // Called with no event loop in between, so the first attempt is still under way when it is
        // dropped.
        sftp.connect2Host(params(*m_sshd));
        QVERIFY(r.waitFor([&] { return r.online > 0; }));
        // Gives signals of the dropped connection time to arrive; without the pause the counts of
        // 1 would prove little.
        QTest::qWait(300);
        QCOMPARE(r.online, 1);
        QCOMPARE(r.texts.count("Connected. Initializing SFTP channel..."), 1);

        // A wrong password: the error text and offLine; nothing else.
        NSftp bad;
        Recorder b(&bad);
        QSsh::SshConnectionParameters p = params(*m_sshd);
        p.password = "wrong";
        bad.connect2Host(p);
        QVERIFY(b.waitFor([&] { return b.offline > 0; }));
        QVERIFY(b.texts.last().startsWith("Encountered SSH error: Authentication failed"));
        // The password that would have worked must not show up in the log texts.
        QVERIFY(!b.texts.join(' ').contains(m_sshd->password()));
        QCOMPARE(bad.getConnectFlag(), 12);
    }

    void listingAndSingleItems()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        writeFile(remote("/home/root/orva/A.txt"), "a");
        // The test process created the file, so it is handed to the login user, who could not
        // change it otherwise.
        m_sshd->chownToUser(remote("/home/root/orva/A.txt"));

        const QSsh::SftpJobId ls = sftp.listPath("/home/root/orva");
        // The flag is read before any event is handled, so it is set by the call itself: 9 for
        // listing, 7 for creating, 10 for renaming.
        QCOMPARE(sftp.getConnectFlag(), 9);
        QVERIFY(r.waitFinished(ls));
        QCOMPARE(r.errorOf(ls), QString());
        QVERIFY(sftp.hasFileName("A.txt"));
        QVERIFY(!sftp.hasFileName("a.txt"));
        QCOMPARE(sftp.findTeleFineInfo("/home/root/orva/A.txt").type, QSsh::FileTypeRegular);
        // The listing holds A.txt, but for another folder. The lookup compares the folder too and
        // gives an unknown type, with the requested path as name.
        const QSsh::SftpFileInfo other = sftp.findTeleFineInfo("/home/root/A.txt");
        QCOMPARE(other.type, QSsh::FileTypeUnknown);
        QCOMPARE(other.name, QString("/home/root/A.txt"));
        QVERIFY(r.single.contains(ls));
        QVERIFY(commands().isEmpty());  // listing changes nothing

        // Creating a listed name asks; Cancel starts nothing.
        testenv::clickNextMessageBox(QMessageBox::Cancel);
        // Id 0 means that no job was started; the refusal is reported by jobCanceled instead.
        QCOMPARE(sftp.creatFile("/home/root/orva/A.txt"), QSsh::SftpJobId(0));
        QCOMPARE(r.canceled, 1);
        QVERIFY(testenv::lastModalText().contains("A.txt 已经存在"));
        testenv::clickNextMessageBox(QMessageBox::Ok);
        const QSsh::SftpJobId replaced = sftp.creatFile("/home/root/orva/A.txt");
        QVERIFY(replaced != 0);
        QCOMPARE(sftp.getConnectFlag(), 7);
        QVERIFY(r.waitFinished(replaced));
        QCOMPARE(r.errorOf(replaced), QString());
        // The old file held one byte, so size 0 shows that it was really replaced.
        QCOMPARE(QFileInfo(remote("/home/root/orva/A.txt")).size(), qint64(0));

        // A name with a space and non-ASCII letters has to survive the way to the server and back.
        const QSsh::SftpJobId mk = sftp.creatDirs("/home/root/orva/新 目录");
        QVERIFY(r.waitFinished(mk));
        QVERIFY(QFileInfo(remote("/home/root/orva/新 目录")).isDir());
        // The third change after the replaced file and the new folder, so three "wait sync..."
        // texts are expected below. The requests may be fewer: one goes out, and changes made
        // meanwhile share the next.
        const QSsh::SftpJobId mv = sftp.renameFileOrDir("/home/root/orva/新 目录", "/home/root/orva/renamed");
        QCOMPARE(sftp.getConnectFlag(), 10);
        QVERIFY(r.waitFinished(mv));
        QVERIFY(QFileInfo(remote("/home/root/orva/renamed")).isDir());

        // Each change leads to exactly "sync" on a connection of its own;
        // changes made while a request is out share one later request.
        QVERIFY2(r.waitFor([&] { return r.texts.count("sync ok") >= 2; }), qPrintable(r.texts.join(" | ")));
        // Leaves time for a surplus request to arrive before the commands are counted.
        QTest::qWait(300);
        const QList<QByteArray> sent = commands();
        QCOMPARE(sent.size(), r.texts.count("sync ok"));
        for (const QByteArray& request : sent)
            QCOMPARE(request, QByteArray("sync"));
        QCOMPARE(r.texts.count("wait sync..."), 3);

        // A failing job is reported: its request ends with an error.
        const QSsh::SftpJobId bad = sftp.renameFileOrDir("/home/root/orva/none", "/home/root/orva/x");
        QVERIFY(r.waitFinished(bad));
        QVERIFY(!r.errorOf(bad).isEmpty());
        QVERIFY(r.hasText("Error: "));

        // A job another user starts on the channel ends nothing of the client.
        const int finishedBefore = r.finished.size();
        // Started on the channel directly, past the client's own methods. It appears among the
        // single jobs but must not add to the finished ones.
        const QSsh::SftpJobId foreign = sftp.m_channel->statFile("/home/root/orva");
        QVERIFY(r.waitFor([&] { return r.single.contains(foreign); }));
        QCOMPARE(r.finished.size(), finishedBefore);
        QCOMPARE(r.countFinished(mv), 1);
        // A request still open here could reach the simulator after the next test has cleared its
        // records.
        QTRY_VERIFY_WITH_TIMEOUT(servicesIdle(sftp), waitMs);
    }

    // One call is one batch: it returns one id, emits one list of jobs and reports its end once,
    // however many items it holds.
    void uploads()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        const QString src = m_local + "/up";
        // The name is shortened for a file but not for a folder: libfoo.so.1.0.0 arrives as
        // libfoo.so.1, while the folder x.so.1.0.0 keeps its full name.
        writeFile(src + "/libfoo.so.1.0.0", "lib");
        writeFile(src + "/x.so.1.0.0/inner.txt", "in");
        writeFile(src + "/plain.nc", "G0");
        QDir().mkpath(remote("/home/root/orva/lib"));
        m_sshd->chownToUser(remote("/home/root/orva/lib"));

        const QSsh::SftpJobId id = sftp.uploadFilesOrDirs(
            {src + "/libfoo.so.1.0.0", src + "/x.so.1.0.0", src + "/plain.nc"}, "/home/root/orva/lib");
        QCOMPARE(sftp.getConnectFlag(), 3);
        QVERIFY(r.waitFinished(id));
        QCOMPARE(r.errorOf(id), QString());
        QCOMPARE(r.countFinished(id), 1);
        QVERIFY(QFile::exists(remote("/home/root/orva/lib/libfoo.so.1")));
        QVERIFY(QFile::exists(remote("/home/root/orva/lib/x.so.1.0.0/inner.txt")));
        QCOMPARE(readFile(remote("/home/root/orva/lib/plain.nc")), QByteArray("G0"));
        QCOMPARE(r.records.size(), 1);
        const QList<NSftp::JobInf> jobs = r.records.first();
        QCOMPARE(jobs.size(), 3);
        QCOMPARE(jobs[0].target, QString("/home/root/orva/lib/libfoo.so.1"));
        // The three bytes of "lib"; a folder is listed with size 0.
        QCOMPARE(jobs[0].size, 3);
        QVERIFY(jobs[1].isDir);
        QCOMPARE(jobs[1].size, 0);
        // The id returned for the batch is that of its last item.
        QCOMPARE(jobs[2].jobId, id);
        QTest::qWait(200);
        QCOMPARE(r.countFinished(id), 1);

        // Listed names are asked about: skipping all starts nothing.
        const QSsh::SftpJobId ls = sftp.listPath("/home/root/orva/lib");
        QVERIFY(r.waitFinished(ls));
        // Two listed names lead to two questions, so two answers are needed.
        answerBoxes({"跳过", "跳过"});
        QCOMPARE(sftp.uploadFilesOrDirs({src + "/plain.nc", src + "/x.so.1.0.0"}, ""), QSsh::SftpJobId(0));
        QCOMPARE(r.canceled, 1);
        // The list of jobs is emitted even when nothing is left to do, and is then empty.
        QVERIFY(r.records.last().isEmpty());

        // "替换全部" answers the rest of the call; the next call asks again.
        writeFile(src + "/plain.nc", "G1");
        answerBoxes({"替换全部"});
        const QSsh::SftpJobId all = sftp.uploadFilesOrDirs({src + "/plain.nc", src + "/x.so.1.0.0"}, "");
        QVERIFY(r.waitFinished(all));
        QCOMPARE(readFile(remote("/home/root/orva/lib/plain.nc")), QByteArray("G1"));
        // The answer for all items ended with its call, so this one needs its own.
        answerBoxes({"替换"});
        const QSsh::SftpJobId one = sftp.uploadFilesOrDirs({src + "/plain.nc"}, "/home/root/orva/lib/");
        QVERIFY(r.waitFinished(one));
        QCOMPARE(r.errorOf(one), QString());

        // A failing item fails the batch, once, with its error.
        answerBoxes({"替换全部"});
        // plain.nc is listed and asks; missing.nc does not exist locally and must be the item
        // named in the error.
        const QSsh::SftpJobId failing = sftp.uploadFilesOrDirs({src + "/plain.nc", src + "/missing.nc"}, "/home/root/orva/lib/");
        QVERIFY(r.waitFinished(failing));
        QVERIFY(r.errorOf(failing).contains("missing.nc"));
        QCOMPARE(r.countFinished(failing), 1);
        QTRY_VERIFY_WITH_TIMEOUT(servicesIdle(sftp), waitMs);
    }

    // Downloads depend on the last listing, which tells files from folders, so each part starts by
    // listing the folder or by setting its rows by hand.
    void downloads()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        writeFile(remote("/home/root/orva/dl/a.nc"), "A");
        writeFile(remote("/home/root/orva/dl/sub/b.nc"), "B");
        const QString target = m_local + "/dl";
        // With the local folder empty, the first download has no name to ask about.
        QDir(target).removeRecursively();
        QDir().mkpath(target);

        const QSsh::SftpJobId ls = sftp.listPath("/home/root/orva/dl/");
        QVERIFY(r.waitFinished(ls));
        const QSsh::SftpJobId id = sftp.downloadFilesOrDirs({"/home/root/orva/dl/a.nc", "/home/root/orva/dl/sub"}, target);
        QCOMPARE(sftp.getConnectFlag(), 4);
        QVERIFY(r.waitFinished(id));
        QCOMPARE(r.errorOf(id), QString());
        QCOMPARE(readFile(target + "/a.nc"), QByteArray("A"));
        QCOMPARE(readFile(target + "/sub/b.nc"), QByteArray("B"));
        QVERIFY(commands().isEmpty());  // downloads change nothing on the controller

        // Asked while the folder is listed again (after a change or Refresh),
        // a download goes by the rows the pane still shows: a file and a folder.
        writeFile(remote("/home/root/orva/dl/a.nc"), "A2");
        // Deliberately not waited for: the download below starts while this listing is still under
        // way, and the relist is checked at the end.
        const QSsh::SftpJobId relist = sftp.listPath("/home/root/orva/dl/");
        // a.nc and sub are in the local folder from the first download, so now there is a
        // question.
        answerBoxes({"替换全部"});
        const QSsh::SftpJobId during = sftp.downloadFilesOrDirs({"/home/root/orva/dl/a.nc", "/home/root/orva/dl/sub"}, target);
        QVERIFY2(during != 0, qPrintable(r.texts.join(" | ")));
        QVERIFY(r.waitFinished(during));
        QCOMPARE(r.errorOf(during), QString());
        QCOMPARE(readFile(target + "/a.nc"), QByteArray("A2"));
        QCOMPARE(readFile(target + "/sub/b.nc"), QByteArray("B"));
        QVERIFY(r.waitFinished(relist));

        // Hostile names in a listing never become local paths.
        for (const QString& name : {QString("../evil"), QString(".."), QString("."), QString("a\\b"), QString("c:x"), QString()}) {
            QSsh::SftpFileInfo bad;
            bad.name = name;
            bad.type = QSsh::FileTypeRegular;
            // Written straight into the client's listing, because a real folder on the sshd could
            // not hold names such as "../evil".
            sftp.lsDirInfoList = {bad};
            const QSsh::SftpJobId refused = sftp.downloadFilesOrDirs({"/home/root/orva/dl/" + name}, target + "/inner");
            QCOMPARE(refused, QSsh::SftpJobId(0));
            // No job exists for a refused name, so its end is reported under id 0.
            QVERIFY(r.waitFinished(0));
            QVERIFY2(r.errorOf(0).contains("Refused"), qPrintable(name));
            // Each refusal has id 0, so a report left here would satisfy the next round before its
            // own arrives.
            r.finished.clear();
        }
        // Joined to the target, "inner/../evil" would end up here. The folder inner must be
        // missing as well, so the refusal comes before anything is created.
        QVERIFY(!QFile::exists(m_local + "/dl/evil"));
        QVERIFY(!QFile::exists(target + "/inner"));

        // A file gone since the listing fails its batch; the other arrives.
        const QSsh::SftpJobId again = sftp.listPath("/home/root/orva/dl/");
        QVERIFY(r.waitFinished(again));
        // Removed after the listing, so the client still takes the file for present and finds out
        // during the transfer.
        QFile::remove(remote("/home/root/orva/dl/a.nc"));
        answerBoxes({"替换全部"});
        const QSsh::SftpJobId partly = sftp.downloadFilesOrDirs({"/home/root/orva/dl/a.nc", "/home/root/orva/dl/sub"}, target);
        QVERIFY(r.waitFinished(partly));
        QVERIFY(!r.errorOf(partly).isEmpty());
        QCOMPARE(r.countFinished(partly), 1);
    }

    // A download that replaced the file but could not sync its folder is a
    // success, and the log says so, naming the file; also for a file of a
    // folder downloaded.
    void downloadNote_data()
    {
        QTest::addColumn<QString>("item");  // what is downloaded into the local folder
        QTest::addColumn<QString>("file");  // the file replaced, below it
        QTest::newRow("file") << "a.nc" << "a.nc";
        QTest::newRow("folder") << "sub" << "sub/b.nc";
    }

    // Runs the same download twice: first undisturbed, to learn which step syncs the folder, then
    // with just that step failing.
    void downloadNote()
    {
        QFETCH(QString, item);
        QFETCH(QString, file);
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        writeFile(remote("/home/root/orva/note/" + file), "new");
        const QString dir = m_local + "/note";
        const QString target = dir + '/' + file;
        QDir(dir).removeRecursively();
        writeFile(target, "old");
        const QSsh::SftpJobId ls = sftp.listPath("/home/root/orva/note/");
        QVERIFY(r.waitFinished(ls));
        // The folder that directly holds the file, so note/sub in the second row. The named
        // variable keeps the bytes behind constData() alive during both runs.
        const QByteArray watched = QFile::encodeName(QFileInfo(target).path());
        // The local file exists in both runs, so each asks one question. An unfinished job gives a
        // text, not an empty string, and cannot pass as success.
        const auto download = [&] {
            answerBoxes({"替换"});
            const QSsh::SftpJobId id = sftp.downloadFilesOrDirs({"/home/root/orva/note/" + item}, dir);
            return r.waitFinished(id) ? r.errorOf(id) : QStringLiteral("<not finished>");
        };
        faultshim_watch(watched.constData());
        QCOMPARE(download(), QString());
        const int folderSync = shimsteps::last("fsync");
        QVERIFY(folderSync > 0);
        // Back to the old content; otherwise the comparison with "new" would hold even if the
        // second run replaced nothing.
        writeFile(target, "old");
        faultshim_watch(watched.constData());
        // Relies on the second run making the same sequence of calls as the first, so that the
        // number still points at the folder's sync.
        faultshim_fail(folderSync, EIO);
        const QString error = download();
        faultshim_watch(nullptr);
        QCOMPARE(error, QString());
        QCOMPARE(readFile(target), QByteArray("new"));
        const QStringList warned = r.texts.filter("Warning: ");
        // The recorder holds the texts of both runs, so a single warning also shows that the
        // undisturbed one gave none.
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned.first().contains('"' + target + '"') && warned.first().contains("synced"),
                 qPrintable(warned.first()));
    }

    // Covers a file with a nested tree, which must vanish completely, and a folder that cannot be
    // emptied.
    void removals()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        const QString base = "/home/root/orva/rm";
        for (const char* f : {"/a.nc", "/tree/b.nc", "/tree/deep/c.nc", "/tree/deep/deeper/d"})
            writeFile(remote(base + f), "x");
        QDir().mkpath(remote(base + "/tree/empty"));
        QDir().mkpath(remote(base + "/stuck/locked"));
        writeFile(remote(base + "/stuck/locked/keep.nc"), "k");
        QDirIterator it(remote(base), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // The iterator returns what lies below the base but not the base itself, so that one is
        // handed over separately.
        m_sshd->chownToUser(remote(base));
        while (it.hasNext()) {
            const QString p = it.next();
            // Skips the locked folder and its content. They stay with the user running the test,
            // so the login user cannot delete keep.nc.
            if (!p.contains("/stuck/locked"))
                m_sshd->chownToUser(p);
        }

        const QSsh::SftpJobId ls = sftp.listPath(base);
        QVERIFY(r.waitFinished(ls));
        const QSsh::SftpJobId id = sftp.removeFilesOrDirs({base + "/a.nc", base + "/tree"});
        QCOMPARE(sftp.getConnectFlag(), 5);
        QVERIFY(r.waitFinished(id));
        QCOMPARE(r.errorOf(id), QString());
        QVERIFY(!QFileInfo::exists(remote(base + "/a.nc")));
        QVERIFY(!QFileInfo::exists(remote(base + "/tree")));
        // A second report of the same removal would arrive during this pause.
        QTest::qWait(200);
        QCOMPARE(r.countFinished(id), 1);

        // A folder whose content cannot go stays, and the removal says so.
        const QSsh::SftpJobId stuck = sftp.removeFilesOrDirs({base + "/stuck"});
        QVERIFY(r.waitFinished(stuck));
        // The stuck folder does belong to the login user, but it cannot be removed while locked
        // remains in it.
        QVERIFY2(r.errorOf(stuck).contains("not removed"), qPrintable(r.errorOf(stuck)));
        QVERIFY(QFile::exists(remote(base + "/stuck/locked/keep.nc")));
        QTRY_VERIFY_WITH_TIMEOUT(servicesIdle(sftp), waitMs);
    }

    // Uses a second sshd on another address, while the simulator keeps running and would record
    // any request sent to it.
    void cloudHost()
    {
        // Outside the controller range nothing is sent to the services.
        SshdFixture cloud(testenv::host(), SshdFixture::defaultPort);
        QVERIFY(cloud.start());
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, cloud));
        QCOMPARE(r.texts.first(), QString("Connecting to cloud server ..."));
        writeFile(m_local + "/c.kxBin", "c");
        const QSsh::SftpJobId id = sftp.uploadFilesOrDirs({m_local + "/c.kxBin"}, "/home/ftp/updata/");
        QVERIFY(r.waitFinished(id));
        // Both service steps are reached after the upload and log that they were skipped, naming
        // the host. The empty records below confirm it.
        QVERIFY(r.texts.contains("skip sync..." + cloud.host()));
        QVERIFY(r.texts.contains("skip updatepack..." + cloud.host()));
        QVERIFY(commands().isEmpty());
        QVERIFY(progress().isEmpty());
    }
};

// The generated main() enters the private network before it creates the application, and returns 1
// without running a test if that fails.
NSFTP_TEST_MAIN(TestNSftp)

#include "test_nsftp.moc"
