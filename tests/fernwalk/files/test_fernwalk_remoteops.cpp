// The file operation manager and the item model on the remote side, against
// a private sshd: the remote tree, one request at a time, a listing that
// takes over a running transfer, and a file opened for editing through the
// temporary folder and copied back.
#include <QAbstractButton>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "bytetree.h"
#include "nfiledirmanager.h"
#include "nfileitem.h"
#include "nfilemodel.h"
#include "nsftp.h"
#include "modalanswer.h"
#include "programdir.h"
#include "sshdfixture.h"

namespace {

// Upper limit for a wait, in milliseconds. The waits end as soon as their condition holds, so the
// full 20 seconds are spent only when something fails to happen.
constexpr int kWaitMs = 20000;

// Creates the missing parent folders first, so a test can lay out a tree by naming only its files.
// An existing file is cut to zero length before the write.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Polls through QTest::qWait, which runs the event loop; a plain sleep would keep the signals and
// socket data the condition depends on from being delivered. The condition is evaluated once more
// at the end, so the result is its state at that moment and not whether the time ran out. It is
// called many times and must bear that.
bool waitUntil(const std::function<bool()>& done, int ms = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

// DecodedMode takes the path literally, so a percent sign in a file name is not read as the start
// of an escape.
QUrl url(const QString& scheme, const QString& path)
{
    QUrl u;
    u.setScheme(scheme);
    u.setPath(path, QUrl::DecodedMode);
    return u;
}

struct Row {
    QString name;
    QString type;
    QString path;
    int kind;
};

// Keeps the children in their current order, so a caller that compares positions has to sort the
// root first.
QList<Row> rowsOf(const NFileItem* root)
{
    QList<Row> rows;
    for (int i = 0; i < root->childCount(); ++i) {
        const NFileItem* c = root->child(i);
        rows.append({c->fileName(), c->fileType(), c->path, c->itemType});
    }
    return rows;
}

}  // namespace

// The slots run in the order they are declared and share one server and one client. remoteTree
// builds the orva folder whose usr and system folders the later tests work in, and
// createRenameRemoveThroughTheModel relies on system being empty. Each test that needs a manager
// makes its own, so request ids and state start afresh.
class TestFernwalkRemoteOps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The spies store signal arguments as QVariant, and the tests read the item pointers back
        // from there, which needs the type registered.
        qRegisterMetaType<NFileItem*>();
        programDir.reset(new QTemporaryDir);
        cnc::setProgramDir(programDir->path());
        sshd.reset(new SshdFixture);
        QVERIFY(sshd->start());
        // Starts without host keys from an earlier run, which would otherwise stay in the scratch
        // folder.
        QFile::remove(testenv::scratchDir() + "/known_hosts");
        sftp.reset(new NSftp);
        // Connected before connect2Host, so that an early signal is counted too.
        QSignalSpy online(sftp.get(), &NSftp::onLine);
        QSsh::SshConnectionParameters p;
        p.host = sshd->host();
        p.port = sshd->port();
        p.userName = sshd->user();
        p.password = sshd->password();
        p.timeout = 5;
        p.knownHostsFile = testenv::scratchDir() + "/known_hosts";
        sftp->connect2Host(p);
        // wait() reports only a signal that arrives while it runs. If onLine came before that, it
        // returns false after the full time, and the count settles the matter.
        QVERIFY(online.wait(kWaitMs) || online.count() == 1);
    }

    void cleanupTestCase()
    {
        // The client goes first, while the server it is connected to still exists.
        sftp.reset();
        sshd.reset();
        cnc::setProgramDir(QString());
    }

    void remoteTree()
    {
        const QString orva = sshd->localPath("/home/root/orva");
        QDir().mkpath(orva + "/usr");
        QDir().mkpath(orva + "/system");
        writeFile(orva + "/pkg.tar.gz", "12345");
        writeFile(orva + "/README", "r");
        // The link is missing from the names expected below: the listing leaves it out.
        QVERIFY(QFile::link("pkg.tar.gz", orva + "/link"));
        for (const char* made : {"/usr", "/system", "/pkg.tar.gz", "/README"})
            sshd->chownToUser(orva + made);

        NFileDirManager manager;
        manager.setSftp(sftp.get());
        QSignalSpy listed(&manager, &NFileDirManager::listFinished);
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        // The first request of a new manager gets id 1. State 1 means a listing is running and 0
        // means idle; the later tests see 2 for an upload and 3 for a download.
        QCOMPARE(manager.listDirOpr(url("ftp", "/home/root/orva"), nullptr), 1u);
        QCOMPARE(manager.currentState(), 1);
        QVERIFY(waitUntil([&] { return listed.count() == 1; }));
        QCOMPARE(manager.currentState(), 0);
        // A listing reports its end through listFinished alone; finished belongs to the copy
        // requests.
        QCOMPARE(finished.count(), 0);
        // The receiver of listFinished owns the item tree, hence the unique_ptr. takeFirst also
        // empties the spy, so the next listing can again be awaited as count 1.
        std::unique_ptr<NFileItem> root(listed.takeFirst().at(0).value<NFileItem*>());
        QCOMPARE(root->path, QString("/home/root/orva/"));
        root->sort(0, Qt::AscendingOrder);
        const QList<Row> rows = rowsOf(root.get());
        QStringList names;
        for (const Row& r : rows)
            names << r.name;
        // The parent entry comes first, then the folders, then the files. Within the files README
        // precedes pkg.tar.gz, as upper case sorts before lower case here.
        QCOMPARE(names, QStringList({"..", "system", "usr", "README", "pkg.tar.gz"}));
        const QString folder = QString::fromUtf8("文件夹");
        // The ".." row carries the parent's path with a closing slash, while an ordinary folder's
        // path has none. Its kind is 3, against 2 for a folder.
        QCOMPARE(rows[0].path, QString("/home/root/"));
        QCOMPARE(rows[0].kind, 3);
        QCOMPARE(rows[1].type, folder);
        QCOMPARE(rows[1].path, QString("/home/root/orva/system"));
        QCOMPARE(rows[1].kind, 2);
        // The type text is the last suffix followed by a space and the word for file. README has
        // no suffix, so its text begins with the space, and pkg.tar.gz yields gz, not tar.gz.
        QCOMPARE(rows[3].type, QString::fromUtf8(" 文件"));
        QCOMPARE(rows[4].type, QString::fromUtf8("gz 文件"));
        QCOMPARE(rows[4].path, QString("/home/root/orva/pkg.tar.gz"));
        QCOMPARE(root->child(4)->fileSize(), QString("5 Bytes"));
        QVERIFY(!root->child(4)->pixmapName().isNull());
        QVERIFY(root->child(4)->fileModifyTime().isEmpty());

        // The root lists no "..".
        manager.listDirOpr(url("ftp", "/"), nullptr);
        QVERIFY(waitUntil([&] { return listed.count() == 1; }));
        std::unique_ptr<NFileItem> top(listed.takeFirst().at(0).value<NFileItem*>());
        for (int i = 0; i < top->childCount(); ++i)
            QVERIFY(top->child(i)->fileName() != "..");
    }

    void oneRemoteRequestAtATime()
    {
        const QString local = testenv::scratchDir() + "/up";
        // 8 MiB, so that the upload is still running when the second request is made on the next
        // lines.
        writeFile(local + "/big.bin", QByteArray(8 << 20, 'b'));
        writeFile(local + "/small.txt", "s");
        const QString target = "/home/root/orva/usr/";
        NFileDirManager manager;
        manager.setSftp(sftp.get());
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        const quint32 first = manager.copyOpr({url("file", local + "/big.bin")}, url("ftp", target));
        QCOMPARE(manager.currentState(), 2);
        const quint32 second = manager.copyOpr({url("file", local + "/small.txt")}, url("ftp", target));
        // The second request still uses up an id although it is dropped: only the first one
        // reports an end, and small.txt never reaches the server.
        QCOMPARE(second, first + 1);
        QVERIFY(waitUntil([&] { return finished.count() >= 1; }));
        QCOMPARE(finished.takeFirst(), QVariantList({first, QString()}));
        QCOMPARE(manager.currentState(), 0);
        // Leaves time for a late second finished to show up before its absence is checked.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(QFileInfo(sshd->localPath(target + "big.bin")).size(), qint64(8 << 20));
        QVERIFY(!QFile::exists(sshd->localPath(target + "small.txt")));

        // A listing takes over a running download: no finished for it.
        QSignalSpy listed(&manager, &NFileDirManager::listFinished);
        manager.copyOpr({url("ftp", target + "big.bin")}, url("file", local + "/"));
        QCOMPARE(manager.currentState(), 3);
        QFile::remove(local + "/big.bin");
        manager.listDirOpr(url("ftp", target), nullptr);
        QCOMPARE(manager.currentState(), 1);
        QVERIFY(waitUntil([&] { return listed.count() == 1; }));
        delete listed.takeFirst().at(0).value<NFileItem*>();
        QTest::qWait(500);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(manager.currentState(), 0);

        // A listing asked again while it runs (the path bar's echo of a
        // change of folder) ends once, with the folder's entries.
        manager.listDirOpr(url("ftp", target), nullptr);
        manager.listDirOpr(url("ftp", target), nullptr);
        QVERIFY(waitUntil([&] { return listed.count() == 1; }));
        QTest::qWait(300);
        QCOMPARE(listed.count(), 1);
        std::unique_ptr<NFileItem> again(listed.takeFirst().at(0).value<NFileItem*>());
        // More than one child means that big.bin, uploaded above, is listed beside "..".
        QVERIFY(again->childCount() > 1);
    }

    void createRenameRemoveThroughTheModel()
    {
        NFileDirManager manager;
        manager.setSftp(sftp.get());
        NFileModel model(false);
        model.setFileDirManager(&manager);
        // Reads the names from the model anew at each call, since the rows change whenever the
        // model reloads.
        const auto rows = [&] {
            QStringList names;
            for (int r = 0; r < model.rowCount(); ++r)
                names << model.index(r, 0).data().toString();
            return names;
        };
        QVERIFY(model.setPath("/home/root/orva/system"));
        QVERIFY(waitUntil([&] { return rows() == QStringList{".."}; }));
        model.creatDirItem("made");
        QVERIFY(waitUntil([&] { return rows().contains("made"); }));
        model.creatFileItem("note.txt");
        QVERIFY(waitUntil([&] { return rows().contains("note.txt"); }));
        // The row is looked up just before use, because a reload can move it. The wait before each
        // step makes sure the name is there; otherwise indexOf would give -1 and the index would
        // be invalid.
        model.renameItem(model.index(rows().indexOf("note.txt"), 0), "renamed.txt");
        QVERIFY(waitUntil([&] { return rows().contains("renamed.txt") && !rows().contains("note.txt"); }));
        model.deleItem({model.index(rows().indexOf("made"), 0), model.index(rows().indexOf("renamed.txt"), 0)});
        QVERIFY(waitUntil([&] { return rows() == QStringList{".."}; }));
        // Looks at the server's own disk, so rows that vanished only from the model would not
        // pass.
        QVERIFY(QDir(sshd->localPath("/home/root/orva/system")).isEmpty());
    }

    void openForEditAndBack()
    {
        const QString remoteFile = "/home/root/orva/usr/O0001.cnc";
        writeFile(sshd->localPath(remoteFile), "G0 X1\n");
        sshd->chownToUser(sshd->localPath(remoteFile));
        NFileDirManager manager;
        manager.setSftp(sftp.get());
        NFileModel model(false);
        model.setFileDirManager(&manager);
        QVERIFY(model.setPath("/home/root/orva/usr/"));
        QSignalSpy open(&model, &NFileModel::openFileRequest);
        // A leftover of the same name lies in the temporary folder before the file is opened. Were
        // it handed out instead of a new download, the content check below would find "stale
        // copy".
        writeFile(model.tempFolder() + "O0001.cnc", "stale copy");
        QTest::qWait(200);
        model.openFile(remoteFile);
        QVERIFY(waitUntil([&] { return open.count() == 1; }));
        const QString copy = model.tempFolder() + "O0001.cnc";
        QCOMPARE(open.takeFirst(), QVariantList({copy, remoteFile}));
        QCOMPARE(readFile(copy), QByteArray("G0 X1\n"));

        // Saving in the editor copies the file back into its remote folder,
        // once the reload after the download has ended.
        QVERIFY(waitUntil([&] { return manager.currentState() == 0; }));
        writeFile(copy, "G0 X2\n");
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        // Installed before the copy starts, because a modal dialog runs its own event loop and the
        // test could not reach it afterwards. O0001.cnc already exists in the remote folder, so
        // the copy asks, and the button is found by its label: a changed label would leave the
        // dialog unanswered.
        testenv::answerNextModal([](QWidget* w) {
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->text() == QString::fromUtf8("替换"))
                    b->click();
        });
        manager.copyOpr({url("file", copy)}, url("ftp", "/home/root/orva/usr/"));
        QVERIFY(waitUntil([&] { return finished.count() == 1; }));
        QCOMPARE(readFile(sshd->localPath(remoteFile)), QByteArray("G0 X2\n"));
    }

    // A local folder uploaded whole, as the explorer copies it to the far
    // side (the copy request hands it to the SFTP client as it is): links are followed and each folder is sent once, a further route
    // to it (a second link, a link back up, a chain of doubling links) is kept
    // as a link; a name that is not UTF-8 or a folder that cannot be read
    // fails the copy by name before anything is sent.
    void uploadFolder()
    {
        QTemporaryDir tmp;
        const QString local = tmp.path();
        // The folder's path as bytes, for building names further down that are not valid UTF-8.
        const QByteArray raw = QFile::encodeName(local);
        writeFile(local + "/d/v1/f.nc", "f");
        writeFile(local + "/d/v2/g.nc", "g");
        writeFile(local + "/d/.hidden", "h");
        writeFile(local + "/out/o.nc", "o");
        QVERIFY(QFile::link("v2", local + "/d/latest"));
        QVERIFY(QFile::link(local + "/out", local + "/d/a"));
        QVERIFY(QFile::link(local + "/out", local + "/d/b"));
        // Points from v1 back up to d itself, so following it blindly would never end.
        QVERIFY(QFile::link("..", local + "/d/v1/back"));
        // Each level holds two links to the next, so l10 can be reached from l1 by 2^9 = 512
        // routes, and the last level leads back to l1. A copy that followed every route would not
        // finish.
        const int levels = 10;
        for (int i = 1; i <= levels; ++i) {
            const QString level = local + "/chain/l" + QString::number(i);
            writeFile(level + "/c.nc", QByteArray::number(i));
            for (const char* link : {"/x", "/y"})
                QVERIFY(QFile::link(i < levels ? "../l" + QString::number(i + 1) : local + "/chain/l1", level + link));
        }
        QVERIFY(QFile::link(local + "/chain/l1", local + "/d/chain"));

        const QString target = "/home/root/orva/usr/";
        QDir().mkpath(sshd->localPath(target));
        sshd->chownToUser(sshd->localPath(target));
        QCOMPARE(upload(local + "/d", target), QString());
        const QString sent = sshd->localPath(target + "d");
        // This tree is read through the links, so a file shows up under each route that leads to
        // it; the plain reading below shows the links themselves.
        const auto seen = testenv::rawTree(sent, true);
        QCOMPARE(seen.value("/latest/g.nc"), QByteArray("g"));
        QCOMPARE(seen.value("/a/o.nc"), QByteArray("o"));
        QCOMPARE(seen.value("/b/o.nc"), QByteArray("o"));
        QCOMPARE(seen.value("/v1/back"), QByteArray("<loop>"));
        QCOMPARE(seen.value("/.hidden"), QByteArray("h"));
        QByteArray path = "/chain";
        // Walks down by alternating links: /chain holds "1", /chain/y holds "2", /chain/y/x holds
        // "3", and so on. Both link names must therefore lead to the next level.
        for (int i = 1; i <= levels; ++i, path += i % 2 ? "/x" : "/y")
            QCOMPARE(seen.value(path + "/c.nc"), QByteArray::number(i));
        int files = 0;
        const auto made = testenv::rawTree(sent);
        for (auto it = made.cbegin(); it != made.cend(); ++it) {
            if (it.value().startsWith("-> "))
                QVERIFY2(QFileInfo(sent + QFile::decodeName(it.key())).canonicalFilePath().startsWith(sent), it.key());
            else if (it.value() != "<dir>")
                ++files;
        }
        // f.nc, g.nc, .hidden and o.nc plus one c.nc for each of the 10 levels make 14. A folder
        // sent twice would raise the count.
        QCOMPARE(files, 4 + levels);

        // Names as older controllers and shares write them.
        QDir().mkpath(local + "/names");
        QVERIFY(testenv::writeRaw(raw + "/names/latin\xe9.nc", "1"));
        QVERIFY(testenv::writeRaw(raw + "/names/bad\xff\xfe.nc", "2"));
        QVERIFY(testenv::writeRaw(raw + "/names/plain.nc", "3"));
        // Two names are not UTF-8, and the error gives the one that sorts first, with its bad
        // bytes written as hex escapes.
        QCOMPARE(upload(local + "/names", target), "Cannot upload \"" + local + "/names/bad\\xFF\\xFE.nc\": the name is not UTF-8");
        // Even the folder itself is not created, although plain.nc could have been sent.
        QVERIFY(!QFileInfo::exists(sshd->localPath(target + "names")));

        writeFile(local + "/locked/a.nc", "a");
        writeFile(local + "/locked/closed/b.nc", "b");
        // No permission bits at all. The superuser can read such a folder regardless, which is why
        // the upload below runs as another user.
        QVERIFY(QFile::setPermissions(local + "/locked/closed", QFileDevice::Permissions()));
        // The folder of the test is open to the other user.
        QVERIFY(QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // Declared outside the block so that the text can be checked once the test has its own
        // identity back, which it also needs to restore the permissions.
        QString error;
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            error = upload(local + "/locked", target);
        }
        QVERIFY(QFile::setPermissions(local + "/locked/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY2(error.startsWith("Cannot read local folder \"" + local + "/locked/closed\""), qPrintable(error));
        QVERIFY(!QFileInfo::exists(sshd->localPath(target + "locked")));
        // Removes the names that are not UTF-8 by their raw bytes, before the temporary folder
        // cleans up after itself.
        testenv::removeRawTree(local);
    }

    // A remote folder holding a name that is not UTF-8, copied here: the
    // server is asked for paths in UTF-8, so the copy fails and names it.
    void downloadFolderWithNameNotUtf8()
    {
        const QString remoteDir = "/home/root/orva/system/names";
        const QString there = sshd->localPath(remoteDir);
        writeFile(there + "/plain.nc", "1");
        QVERIFY(testenv::writeRaw(QFile::encodeName(there) + "/latin\xe9.nc", "2"));
        // Listing the parent succeeds, since the bad name lies one level deeper; only the copy
        // runs into it.
        QCOMPARE(endOf([&] { return sftp->listPath("/home/root/orva/system/"); }), QString());
        QTemporaryDir tmp;
        QCOMPARE(endOf([&] { return sftp->downloadFilesOrDirs({remoteDir}, tmp.path()); }),
                 QString("Cannot download \"" + remoteDir + "/latin\\xE9.nc\": the name is not UTF-8"));
        // Takes the folder out of system again, bad name included.
        testenv::removeRawTree(there);
    }

private:
    // Returns an empty text on success, or the marker from endOf if the job does not end in time.
    QString upload(const QString& local, const QString& target)
    {
        return endOf([&] { return sftp->uploadFilesOrDirs({local}, target); });
    }

    // The error text of a job of the SFTP client, once it ends. The client
    // is asked directly: a manager ends its request with whichever job ends
    // first, and a listing of an earlier test may still run.
    QString endOf(const std::function<QSsh::SftpJobId()>& start)
    {
        // Connected before the job starts, so that an end reported at once is not lost.
        QSignalSpy finished(sftp.get(), &NSftp::jobFinished);
        const QSsh::SftpJobId job = start();
        // A marker of its own, because an empty text already stands for success. It is also what
        // the caller gets when the wait runs out.
        QString error = "<no end>";
        waitUntil([&] {
            // Ends of other jobs land in the same spy, so only the one with this job's id counts.
            for (const QVariantList& end : finished)
                if (end.at(0).value<QSsh::SftpJobId>() == job)
                    error = end.at(1).toString();
            return error != "<no end>";
        });
        return error;
    }

    // Members are destroyed in reverse order, so the client goes before the server here too, and
    // the program folder last.
    std::unique_ptr<QTemporaryDir> programDir;
    std::unique_ptr<SshdFixture> sshd;
    std::unique_ptr<NSftp> sftp;
};

QTEST_MAIN(TestFernwalkRemoteOps)
#include "test_fernwalk_remoteops.moc"
