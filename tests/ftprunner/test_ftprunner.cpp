// The FTP command-list runner against a real FTP server and command server on
// loopback. Built once per runner build: the Linkpump build (active mode, goes
// on after "sync", keeps the progress) and the tool builds (passive mode,
// status texts, wait for the command server's answer).

#include "ftpfixture.h"
#include "nteleFileopreator.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Milliseconds that one wait may take before its test fails, 15 seconds. A passing wait returns as
// soon as its condition holds, so a generous limit costs time only when something is wrong.
constexpr int kWait = 15000;
// The test started again as a download that runs until it is killed.
constexpr char kDownloadArg[] = "--download-until-killed";
// What that download prints once its first bytes have arrived.
constexpr char kTransferring[] = "transferring\n";
// Eleven bytes, so it fits the 20-byte password field with its terminating zero. It contains
// "secret", the word that overlongTextsAreRefused searches for in a refused record.
const char* const kPassword = "Run-9secret";

#ifdef CNC_FTP_LINKPUMP_BUILD
// A constant instead of more preprocessor branches: both sides of each "if (kLinkpump)" are
// compiled in either build, so a change that breaks the other build's branch shows up at once.
constexpr bool kLinkpump = true;
#else
constexpr bool kLinkpump = false;
#endif

using Cmd = NTeleFileOpreator::NFtpCMD;

// Test bytes that can be computed again for the comparison. The i / 253 term keeps the data from
// repeating every 256 bytes: with seed 1, byte 0 is 1 and byte 256 is (1792 + 1 + 1) & 0xff = 2,
// so a block that is lost or written at the wrong offset shows. Seeds that differ by less than 256
// give contents that differ at every position. At the largest size used here, 64 MiB, i * 7 stays
// below 470 million and fits an int.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 253) & 0xff);
    return bytes;
}

// Everything a runner reports, in order.
struct Watch
{
    // The spies must be connected before doCmd: a refused or an empty list ends inside that call,
    // and its signals would be missed by a Watch made afterwards.
    explicit Watch(NTeleFileOpreator& runner)
        : states(&runner, &NTeleFileOpreator::stateInf), progress(&runner, &NTeleFileOpreator::opreatProgrss),
          finished(&runner, &NTeleFileOpreator::cmdListFinished), ended(&runner, &NTeleFileOpreator::listEnded)
    {
    }
    // The status texts so far, oldest first. Calling last() on the result needs at least one text,
    // so the tests ask for it only in the tool builds; the Linkpump build reports none for a whole
    // upload.
    QStringList texts() const
    {
        QStringList list;
        for (const auto& s : states)
            list << s.at(0).toString();
        return list;
    }
    QSignalSpy states;
    QSignalSpy progress;
    // Counts the lists that ran to their end. The argument is the type of the last record, 2 for
    // an upload, 3 for a download and 4 for a folder, or -1 for an empty list.
    QSignalSpy finished;
    // Also counts the lists that stopped on an error, which finished does not. Tests that expect a
    // failure therefore wait for ended and then check that finished has not moved.
    QSignalSpy ended;
};

// The shortest list that uploads a file; the order matters, since a transfer needs a connected and
// logged-in session. The login record takes the password from the environment while the list is
// being built, so a later change of CNC_LOGIN_PASSWORD does not reach it.
QList<Cmd> uploadList(const QString& host, const QString& local, const QString& remote)
{
    return {NTeleFileOpreator::makeConnectCMD(host), NTeleFileOpreator::makeLoginCMD(),
            NTeleFileOpreator::makeUploadCMD(local, remote)};
}
}  // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase first, and calls a slot
// once per row where a slot of the same name with _data exists. The tests have the folder m_local
// in common, so each works with file names of its own there; a new test should do the same,
// because several of them list the folder by name pattern to find leftovers.
class TestFtpRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordLayout();
    void overlongTextsAreRefused_data();
    void overlongTextsAreRefused();
    void uploadWithSync();
    void uploadWithoutCommandServer_data();
    void uploadWithoutCommandServer();
    void wrongPasswordAndMissingFile();
    void sourceNotARegularFile();
    void sourceRewrittenMidway();
    void download();
    void downloadFailingHalfWayKeepsLocalFile();
    void twoDownloadsOfOneFile();
    void downloadOntoFullDisk_data();
    void downloadOntoFullDisk();
    void downloadCutShortUnder226_data();
    void downloadCutShortUnder226();
    void stalledDownloadKeepsLocalFile();
    void killedDownloadLeavesNothingUnmarked_data();
    void killedDownloadLeavesNothingUnmarked();
    void makeFolderRecord();
    void chineseNames();
    void newListReplacesRunningOne();
    void endlessReplyLineDropsTheConnection();

private:
    QString m_local;
};

void TestFtpRunner::initTestCase()
{
    // Set in the process environment and not just in a variable, so that the login records can
    // read it, and so that the child started by killedDownloadLeavesNothingUnmarked inherits it.
    qputenv("CNC_LOGIN_PASSWORD", kPassword);
    m_local = testenv::scratchDir() + "/local";
    QDir().mkpath(m_local);
}

// Pins the bytes of the records: type numbers, field offsets, field widths and the zero padding
// behind each text. Comparing whole fields with leftJustified also catches stray bytes after the
// terminating zero, which a comparison as C strings would miss.
void TestFtpRunner::recordLayout()
{
    const Cmd connect = NTeleFileOpreator::makeConnectCMD(QStringLiteral("192.168.0.146"));
    QCOMPARE(connect.type, 0);
    NTeleFileOpreator::ConnectCMDPar host;
    std::memcpy(&host, connect.par, sizeof host);
    QCOMPARE(QByteArray(host.host, 20), QByteArray("192.168.0.146").leftJustified(20, '\0'));

    const Cmd root = NTeleFileOpreator::makeLoginCMD();
    const Cmd ftp = NTeleFileOpreator::makeLoginCMDFtp();
    QCOMPARE(root.type, 1);
    QCOMPARE(ftp.type, 1);
    QCOMPARE(QByteArray(root.par, 20), QByteArray("root").leftJustified(20, '\0'));
    QCOMPARE(QByteArray(ftp.par, 20), QByteArray("ftp").leftJustified(20, '\0'));
    // The login record holds two fields of 20 bytes, the user at offset 0 and the password at
    // offset 20. Both login variants carry the same password and differ in the user.
    QCOMPARE(QByteArray(root.par + 20, 20), QByteArray(kPassword).leftJustified(20, '\0'));
    QCOMPARE(QByteArray(ftp.par + 20, 20), QByteArray(root.par + 20, 20));

    const int size = NTeleFileOpreator::pathSize;
    QCOMPARE(size, int(sizeof(NTeleFileOpreator::FileCMDPar) / 2));
    const Cmd put = NTeleFileOpreator::makeUploadCMD("/tmp/a.config", "/orva/b.config");
    const Cmd get = NTeleFileOpreator::makeDownloadCMD("/orva/b.config", "/tmp/a.config");
    QCOMPARE(put.type, 2);
    QCOMPARE(get.type, 3);
    // The two path fields are source first, target second: an upload has the local path in front,
    // a download the controller path. A folder record has no source and puts its path into the
    // second field.
    QCOMPARE(QByteArray(put.par, size), QByteArray("/tmp/a.config").leftJustified(size, '\0'));
    QCOMPARE(QByteArray(put.par + size, size), QByteArray("/orva/b.config").leftJustified(size, '\0'));
    QCOMPARE(QByteArray(get.par, size), QByteArray("/orva/b.config").leftJustified(size, '\0'));
    const Cmd mkdir = NTeleFileOpreator::makeMkdirCMD("/orva/new");
    QCOMPARE(mkdir.type, 4);
    QCOMPARE(QByteArray(mkdir.par + size, size), QByteArray("/orva/new").leftJustified(size, '\0'));

    // A path that fills its field up to the terminating zero is taken.
    const QString longest(size - 1, QLatin1Char('p'));
    const Cmd full = NTeleFileOpreator::makeUploadCMD(longest, "/x");
    QCOMPARE(full.type, 2);
    QCOMPARE(QByteArray(full.par, size), longest.toLatin1() + '\0');
}

void TestFtpRunner::overlongTextsAreRefused_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("host of 20 bytes") << 0;
    QTest::newRow("local path one byte too long") << 1;
    QTest::newRow("controller path one byte too long") << 2;
    QTest::newRow("password of 20 bytes") << 3;
}

// Builds one record with a text that leaves no room for the terminating zero, then runs it. The
// record must come back marked as refused, not with a shortened text, since a cut path could name
// another file.
void TestFtpRunner::overlongTextsAreRefused()
{
    QFETCH(int, which);
    // pathSize characters, one more than the longest path that recordLayout shows to be accepted.
    const QString tooLong(NTeleFileOpreator::pathSize, QLatin1Char('q'));
    Cmd cmd;
    if (which == 0) {
        cmd = NTeleFileOpreator::makeConnectCMD(QStringLiteral("host-name-of-20-byte"));
    } else if (which == 1) {
        cmd = NTeleFileOpreator::makeUploadCMD(tooLong, "/x");
    } else if (which == 2) {
        cmd = NTeleFileOpreator::makeDownloadCMD(tooLong, m_local + "/x");
    } else {
        // Twenty bytes in a field of 20. The good password is put back right after the record is
        // built, because the later tests build their login records from the same variable.
        qputenv("CNC_LOGIN_PASSWORD", "twenty-bytes-secret!");
        cmd = NTeleFileOpreator::makeLoginCMD();
        qputenv("CNC_LOGIN_PASSWORD", kPassword);
    }
    QCOMPARE(cmd.type, int32_t(NTeleFileOpreator::RefusedCmd));
    // Nothing of the refused text is in the record.
    QVERIFY(!QByteArray(cmd.par, sizeof cmd.par).contains("qqq"));
    QVERIFY(!QByteArray(cmd.par, sizeof cmd.par).contains("secret"));

    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({cmd});
    // Checked without a wait: the runner has to end a list with a refused record before doCmd
    // returns, with no connection attempt to wait for.
    QCOMPARE(watch.ended.count(), 1);
    QCOMPARE(watch.finished.count(), 0);
    QVERIFY(!runner.isRunning());
    if (!kLinkpump) {
        QCOMPARE(watch.states.count(), 1);
        QVERIFY(watch.texts().at(0).contains(QStringLiteral("过长")));
    }
}

void TestFtpRunner::uploadWithSync()
{
    FtpFixture server;
    QVERIFY(server.start());
    // Three bytes more than 200 KiB, so the last block of the transfer is a partial one.
    const QByteArray bytes = pattern(200 * 1024 + 3, 1);
    QVERIFY(testenv::writeFile(m_local + "/up.bin", bytes));
    // Puts the target folder in place on the server; the upload list has no record that would make
    // it.
    server.putFile("/orva/usr/sys0000/config/.keep", "");

    NTeleFileOpreator runner;
    Watch watch(runner);
    QCOMPARE(runner.currentProgress(), 0.0);
    QVERIFY(runner.doCmd(uploadList(server.host(), m_local + "/up.bin", "/orva/usr/sys0000/config/up.bin")));
    QVERIFY(runner.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(watch.finished.count(), 1, kWait);
    // The type of the last record in the list, here the upload.
    QCOMPARE(watch.finished.at(0).at(0).toInt(), 2);
    QCOMPARE(server.fileBytes("/orva/usr/sys0000/config/up.bin"), bytes);
    // The Linkpump build goes on without waiting for the command server.
    QTRY_COMPARE_WITH_TIMEOUT(server.syncRequests(), QList<QByteArray>{"sync"}, kWait);
    QVERIFY(watch.progress.count() > 0);
    QCOMPARE(watch.progress.last().at(0).toInt(), 100);
    QVERIFY(!runner.isRunning());
    if (kLinkpump) {
        QCOMPARE(runner.currentProgress(), 100.0);
        QCOMPARE(watch.states.count(), 0);
    } else {
        QCOMPARE(watch.texts(), (QStringList{"正在连接到服务器…", "连接到服务器成功", "正在登录…", "登录成功",
                                             "正在上传…", "已经完成上传", "上传文件已同步完成"}));
    }
}

void TestFtpRunner::uploadWithoutCommandServer_data()
{
    QTest::addColumn<int>("sync");
    QTest::newRow("nothing listens on 60006") << int(FtpFixture::Sync::Absent);
    QTest::newRow("command server stays silent") << int(FtpFixture::Sync::Silent);
}

// Two uploads in one list, with a command server that is missing or does not answer. The first
// file arrives in either build, as the sync comes after its transfer. What differs is the rest:
// the Linkpump build carries on to the second file, the tool builds stop the list there, so that
// no file follows one whose sync was not confirmed.
void TestFtpRunner::uploadWithoutCommandServer()
{
    QFETCH(int, sync);
    FtpFixture server;
    QVERIFY(server.start(FtpFixture::Sync(sync)));
    const QByteArray first = pattern(5000, 2);
    const QByteArray second = pattern(7000, 3);
    QVERIFY(testenv::writeFile(m_local + "/one.bin", first));
    QVERIFY(testenv::writeFile(m_local + "/two.bin", second));

    NTeleFileOpreator runner;
    Watch watch(runner);
    QList<Cmd> list = uploadList(server.host(), m_local + "/one.bin", "/one.bin");
    list << NTeleFileOpreator::makeUploadCMD(m_local + "/two.bin", "/two.bin");
    runner.doCmd(list);
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    QCOMPARE(server.fileBytes("/one.bin"), first);
    if (kLinkpump) {
        // The Linkpump build goes on after "sync", answered or not.
        QCOMPARE(watch.finished.count(), 1);
        QCOMPARE(server.fileBytes("/two.bin"), second);
        QCOMPARE(runner.currentProgress(), 100.0);
        return;
    }
    QCOMPARE(watch.finished.count(), 0);
    // Looks for the file itself and not for its contents: the second upload must not even have
    // begun.
    QVERIFY(!QFile::exists(server.localPath("/two.bin")));
    const QString expected = sync == int(FtpFixture::Sync::Absent) ? QStringLiteral("连接同步服务器失败")
                                                                  : QStringLiteral("同步服务器无应答");
    QCOMPARE(watch.texts().last(), expected);
    if (sync == int(FtpFixture::Sync::Silent))
        QCOMPARE(server.syncRequests(), QList<QByteArray>{"sync"});
}

void TestFtpRunner::wrongPasswordAndMissingFile()
{
    FtpFixture server;
    QVERIFY(server.start());
    QVERIFY(testenv::writeFile(m_local + "/w.bin", "data"));
    {
        // The server expects another password than the one in the setting.
        qputenv("CNC_LOGIN_PASSWORD", "wrong-Pw-3");
        const QList<Cmd> list = uploadList(server.host(), m_local + "/w.bin", "/w.bin");
        qputenv("CNC_LOGIN_PASSWORD", kPassword);
        NTeleFileOpreator runner;
        Watch watch(runner);
        runner.doCmd(list);
        QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
        QCOMPARE(watch.finished.count(), 0);
        QVERIFY(!QFile::exists(server.localPath("/w.bin")));
        if (!kLinkpump) {
            const QStringList texts = watch.texts();
            // Connecting, connected, logging in, and the login error. A fifth text would mean that
            // the runner went on to the upload after the refused login.
            QCOMPARE(texts.size(), 4);
            QVERIFY2(texts.last().startsWith(QStringLiteral("登录出现错误：")), qPrintable(texts.last()));
            // The message must go on after its prefix, so that the user sees a reason. The loop
            // below checks that neither password appears in a text that is shown.
            QVERIFY(texts.last().size() > QStringLiteral("登录出现错误：").size());
            for (const QString& text : texts)
                QVERIFY(!text.contains("wrong-Pw-3") && !text.contains(kPassword));
        }
    }
    {
        NTeleFileOpreator runner;
        Watch watch(runner);
        runner.doCmd(uploadList(server.host(), m_local + "/absent.bin", "/absent.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
        QCOMPARE(watch.finished.count(), 0);
        if (!kLinkpump)
            QCOMPARE(watch.texts().last(), QStringLiteral("上传终止，打开文件失败"));
    }
}

void TestFtpRunner::sourceNotARegularFile()
{
    // A FIFO without a writer would block the open, and the thread with it.
    FtpFixture server;
    QVERIFY(server.start());
    const QString fifo = m_local + "/lonely.fifo";
    // A FIFO left by an earlier run would make mkfifo fail with EEXIST.
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Three sources that are not regular files: the FIFO, a device that could be read without end,
    // and a folder. Each must be turned down before anything reaches the server, which the checks
    // after the loop confirm for the file and for the sync.
    for (const QString& source : {fifo, QStringLiteral("/dev/zero"), m_local}) {
        NTeleFileOpreator runner;
        Watch watch(runner);
        runner.doCmd(uploadList(server.host(), source, "/fifo.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
        QCOMPARE(watch.finished.count(), 0);
        if (!kLinkpump)
            QCOMPARE(watch.texts().last(), QStringLiteral("上传终止，打开文件失败"));
    }
    QVERIFY(!QFile::exists(server.localPath("/fifo.bin")));
    QCOMPARE(server.syncRequests(), QList<QByteArray>());
}

void TestFtpRunner::sourceRewrittenMidway()
{
    // Rewritten in place at the same size once its first bytes have gone:
    // the put is aborted before its end, the server told so, and no "sync".
    FtpFixture server;
    QVERIFY(server.start());
    const QByteArray bytes = pattern(4 * 1024 * 1024, 5);
    const QString source = m_local + "/midway.bin";
    QVERIFY(testenv::writeFile(source, bytes));
    QTest::qWait(20);  // past the clock's tick: the rewrite gets another change time
    NTeleFileOpreator runner;
    Watch watch(runner);
    bool rewritten = false;
    // The progress signal tells when the transfer is under way. The flag limits the rewrite to the
    // first report above zero; later reports leave the file alone.
    connect(&runner, &NTeleFileOpreator::opreatProgrss, this, [&](int percent) {
        if (rewritten || percent <= 0)
            return;
        rewritten = true;
        QFile file(source);
        // ReadWrite does not truncate, so the file keeps its size throughout and a check of the
        // size alone would notice nothing. WriteOnly would empty the file first and test another
        // case.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(pattern(bytes.size(), 6)), qint64(bytes.size()));
    });
    runner.doCmd(uploadList(server.host(), source, "/midway.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    // Without this the test could pass for another reason, for instance an upload that failed
    // before its first byte.
    QVERIFY(rewritten);
    QCOMPARE(watch.finished.count(), 0);
    // Waited for, because the server notes the aborted upload in its own time, possibly after the
    // runner has ended its list.
    QTRY_COMPARE_WITH_TIMEOUT(server.incompleteUploads(), QStringList{server.localPath("/midway.bin")}, kWait);
    QVERIFY(server.fileBytes("/midway.bin").size() < bytes.size());
    QCOMPARE(server.syncRequests(), QList<QByteArray>());
    QVERIFY(watch.progress.last().at(0).toInt() < 100);
    if (kLinkpump)
        QVERIFY(runner.currentProgress() < 100.0);
    else
        QVERIFY2(watch.texts().last().startsWith(QStringLiteral("上传出现错误：")), qPrintable(watch.texts().last()));
}

// Three lists on one runner, with counters that add up. The good download gives ended 1 and
// finished 1; the missing remote file gives ended 2 and leaves finished at 1; the empty list gives
// ended 3 and finished 2; the missing local folder gives ended 4 and leaves finished at 2. A list
// added in between shifts the numbers that follow.
void TestFtpRunner::download()
{
    FtpFixture server;
    QVERIFY(server.start());
    const QByteArray bytes = pattern(100 * 1024 + 9, 4);
    QVERIFY(server.putFile("/orva/usr/sys0000/config/CustomComm.config", bytes));
    // Something to replace: the download must put new bytes in place of an existing file, and the
    // failing download after it must leave those bytes alone.
    QVERIFY(testenv::writeFile(m_local + "/down.config", "old contents"));

    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/orva/usr/sys0000/config/CustomComm.config",
                                                     m_local + "/down.config")});
    QTRY_COMPARE_WITH_TIMEOUT(watch.finished.count(), 1, kWait);
    QCOMPARE(watch.finished.at(0).at(0).toInt(), 3);
    QCOMPARE(testenv::readFile(m_local + "/down.config"), bytes);
    QCOMPARE(watch.progress.last().at(0).toInt(), 100);
    QVERIFY(server.syncRequests().isEmpty());
    if (!kLinkpump) {
        QCOMPARE(watch.texts(), (QStringList{"正在连接到服务器…", "连接到服务器成功", "正在登录…", "登录成功",
                                             "正在下载…", "已经完成下载"}));
    }

    // A remote file that does not exist leaves the local one as it was.
    FtpFixture::settle();
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/no/such.config", m_local + "/down.config")});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 2, kWait);
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(testenv::readFile(m_local + "/down.config"), bytes);
    if (!kLinkpump)
        QVERIFY(watch.texts().last().startsWith(QStringLiteral("下载出现错误：")));

    // A local folder that does not exist. The stopped list still holds its
    // session: an empty list closes it first.
    runner.doCmd({});
    FtpFixture::settle();
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/orva/usr/sys0000/config/CustomComm.config",
                                                     m_local + "/missing/dir/x.config")});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 4, kWait);
    QCOMPARE(watch.finished.count(), 2);
    if (!kLinkpump)
        QCOMPARE(watch.texts().last(), QStringLiteral("下载终止，创建本地文件失败（No such file or directory）：") + m_local
                                           + "/missing/dir/x.config");
    // No temporary file is left behind.
    QCOMPARE(QDir(m_local).entryList({"down.config*"}, QDir::Files), QStringList{"down.config"});
}

void TestFtpRunner::downloadFailingHalfWayKeepsLocalFile()
{
    FtpFixture server;
    QVERIFY(server.start());
    // 64 MiB, so that most of the file is still to come when the first progress report stops the
    // server. A small file could be complete by then and the download would succeed.
    QVERIFY(server.putFile("/big.bin", pattern(64 * 1024 * 1024, 5)));
    QVERIFY(testenv::writeFile(m_local + "/keep.bin", "the user's file"));

    NTeleFileOpreator runner;
    Watch watch(runner);
    // The server dies as soon as the first data has arrived.
    connect(&runner, &NTeleFileOpreator::opreatProgrss, &runner, [&server](int) { server.stop(); });
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/big.bin", m_local + "/keep.bin")});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    QCOMPARE(watch.finished.count(), 0);
    // Shows that the failure came in the middle of the transfer and not at the connection or the
    // login, where the local file would not have been in danger.
    QVERIFY(watch.progress.count() > 0);
    QCOMPARE(testenv::readFile(m_local + "/keep.bin"), QByteArray("the user's file"));
    QCOMPARE(QDir(m_local).entryList({"keep.bin*"}, QDir::Files), QStringList{"keep.bin"});
}

// Two downloads into one local file at once, the second begun while the
// first runs: the file ends whole with the bytes of one of them, the one
// that replaced it last, and each says truly whether it replaced the file;
// one that finds the file replaced meanwhile fails and says so. (The first,
// the larger, mostly ends last and fails.)
void TestFtpRunner::twoDownloadsOfOneFile()
{
    FtpFixture server;
    QVERIFY(server.start());
    const QByteArray large = pattern(64 * 1024 * 1024, 10);
    const QByteArray small = pattern(1000, 11);
    QVERIFY(server.putFile("/large.bin", large));
    QVERIFY(server.putFile("/small.bin", small));
    const QString local = m_local + "/both.bin";
    QVERIFY(testenv::writeFile(local, "the user's file"));

    NTeleFileOpreator first;
    NTeleFileOpreator second;
    Watch firstWatch(first);
    Watch secondWatch(second);
    // The contents in the order in which the runners reported success. Its last entry is what the
    // file must hold at the end; a runner that fails adds nothing.
    QList<QByteArray> replaced;
    connect(&first, &NTeleFileOpreator::cmdListFinished, this, [&] { replaced << large; });
    connect(&second, &NTeleFileOpreator::cmdListFinished, this, [&] { replaced << small; });
    first.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                 NTeleFileOpreator::makeDownloadCMD("/large.bin", local)});
    // The second download may start only when the first is in its transfer; otherwise the two
    // might simply run one after the other.
    QTRY_VERIFY_WITH_TIMEOUT(!firstWatch.progress.isEmpty(), kWait);
    second.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/small.bin", local)});
    // The large download takes as long as the machine's load makes it: the
    // wait fails only when kWait passes with neither list ending nor a step
    // of progress.
    const auto ends = [&] { return firstWatch.ended.count() + secondWatch.ended.count(); };
    const auto steps = [&] { return firstWatch.progress.count() + secondWatch.progress.count(); };
    // Each pass waits for a change in either counter and then starts a new limit of kWait. A slow
    // but moving download can so take longer than 15 seconds in total, while a hanging one still
    // fails the test.
    while (ends() < 2) {
        const int stepsSeen = steps();
        const int endsSeen = ends();
        QTRY_VERIFY2_WITH_TIMEOUT(ends() != endsSeen || steps() != stepsSeen, "neither download went on", kWait);
    }
    QVERIFY(!replaced.isEmpty());
    qInfo("replaced by %s", replaced.size() > 1 ? "both, one after the other"
                            : replaced.last() == small ? "the second, the first failing" : "the first, the second failing");
    QVERIFY2(testenv::readFile(local) == replaced.last(), "the file holds other bytes than the last download said done");
    if (!kLinkpump) {
        // A download that lost must name the local file and say that saving failed. With both
        // successful, the loop finds nothing to check.
        for (Watch* watch : {&firstWatch, &secondWatch}) {
            if (watch->finished.isEmpty()) {
                const QString said = watch->texts().last();
                QVERIFY2(said.startsWith(QStringLiteral("下载终止，保存本地文件失败（")) && said.endsWith(local),
                         qPrintable(said));
            }
        }
    }
    // The leading star and the Hidden filter also find temporary files whose names begin with a
    // dot or another prefix.
    QCOMPARE(QDir(m_local).entryList({"*both.bin*"}, QDir::Files | QDir::Hidden), QStringList{"both.bin"});
}

void TestFtpRunner::downloadOntoFullDisk_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("the file's folder full") << false;
    QTest::newRow("hard-linked, the temporary folder full") << true;
}

// A disk that fills up under a download: the failure names the local file
// and the reason, and the temporary folder where the download gathered
// while a hard-linked file waited to be written in place; the file stays
// as it was.
void TestFtpRunner::downloadOntoFullDisk()
{
    QFETCH(bool, inPlace);
    // Mounting needs root, so other users skip the test instead of failing it.
    if (::geteuid() != 0)
        QSKIP("needs root: it mounts a small file system");
    const QString small = testenv::scratchDir() + "/small";
    // Removes a mount that an earlier, interrupted run may have left. The result is ignored, since
    // normally nothing is mounted there.
    QProcess::execute("umount", {small});
    QVERIFY(QDir().mkpath(small));
    QCOMPARE(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=128k", "tmpfs", small}), 0);
    // The guards run in the reverse order of their declaration, after the runner and the server
    // below are gone: first TMPDIR is restored, then the file system is unmounted. An unmount with
    // files still open on it would fail as busy.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {small}); });
    // One of the two folders is the 128 KiB file system and the other has room. In the first row
    // the local file lies on the small one and TMPDIR points elsewhere; in the second row it is
    // the other way round, so the 512 KiB download runs out of space in the temporary folder.
    const QString tmp = inPlace ? small : testenv::scratchDir() + "/roomytmp";
    QVERIFY(QDir().mkpath(tmp));
    const QByteArray was = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const auto restore = qScopeGuard([&] {
        // A null value means that the variable was not set, which differs from set but empty;
        // putting back an empty text would leave it set.
        if (was.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", was);
    });
    FtpFixture server;
    QVERIFY(server.start());
    QVERIFY(server.putFile("/orva/full.bin", pattern(512 * 1024, 12)));
    const QString folder = inPlace ? m_local + "/linked" : small;
    QVERIFY(QDir().mkpath(folder));
    const QString local = folder + "/full.bin";
    QVERIFY(testenv::writeFile(local, "the user's file"));
    if (inPlace) {
        // link() fails if the new name exists, so the one from an earlier run goes first. With two
        // names on one file, replacing it by a rename would separate them, which is why such a
        // file is written in place.
        QFile::remove(folder + "/second.bin");
        QCOMPARE(::link(QFile::encodeName(local).constData(), QFile::encodeName(folder + "/second.bin").constData()), 0);
    }
    // Taken after the second name is made, so that the comparison at the end expects it and finds
    // nothing but the download's own leftovers.
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/orva/full.bin", local)});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    QCOMPARE(watch.finished.count(), 0);
    QCOMPARE(testenv::readFile(local), QByteArray("the user's file"));
    if (!kLinkpump) {
        const QString said = watch.texts().last();
        // The system's own text for a full disk must be in the message. In the second row the
        // message must also give the temporary folder in quotes, because the folder of the named
        // local file is not the one that is full.
        QVERIFY2(said.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) && said.endsWith(local)
                     && (!inPlace || said.contains('"' + tmp + '"')),
                 qPrintable(said));
    }
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestFtpRunner::downloadCutShortUnder226_data()
{
    QTest::addColumn<int>("send");
    QTest::addColumn<bool>("sizeKnown");
    QTest::newRow("half the bytes, size known") << 1000000 << true;
    // Without a size nothing tells the short file from a whole one.
    QTest::newRow("half the bytes, no SIZE") << 1000000 << false;
    // A send value of -1 stands for the whole file.
    QTest::newRow("whole file, no SIZE") << -1 << false;
}

// The server sends part of the file and still replies 226, transfer complete. With a known size
// the runner must see that 1000000 of 2000000 bytes is not the file, report a failure and keep the
// local one. Without a size it has only the reply to go by, so the short file counts as done and
// replaces the old one.
void TestFtpRunner::downloadCutShortUnder226()
{
    QFETCH(int, send);
    QFETCH(bool, sizeKnown);
    using Fault = FtpFixture::GetFault;
    FtpFixture server;
    QVERIFY(server.start());
    const QByteArray bytes = pattern(2000000, 7);
    QVERIFY(server.putFile("/orva/short.bin", bytes));
    QVERIFY(server.setGetFault("/orva/short.bin",
                               {send, Fault::Reply226, sizeKnown ? Fault::TrueSize : Fault::NoSize, 0}));
    const QString local = m_local + "/short.bin";
    QVERIFY(testenv::writeFile(local, "the user's earlier file"));

    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/orva/short.bin", local)});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    QVERIFY(!runner.isRunning());
    QCOMPARE(QDir(m_local).entryList({"short.bin*"}, QDir::Files), QStringList{"short.bin"});
    if (!sizeKnown) {
        QCOMPARE(watch.finished.count(), 1);
        // Without a size the local file holds exactly what was sent: the first 1000000 bytes, or
        // all 2000000 in the last row.
        QCOMPARE(testenv::readFile(local), send < 0 ? bytes : bytes.left(send));
        if (!kLinkpump)
            QCOMPARE(watch.texts().last(), QStringLiteral("已经完成下载"));
        return;
    }
    QCOMPARE(watch.finished.count(), 0);
    QCOMPARE(testenv::readFile(local), QByteArray("the user's earlier file"));
    // 1000000 of 2000000 bytes is 50 percent. The progress stays at what arrived and does not jump
    // to 100 on the server's 226.
    QCOMPARE(watch.progress.last().at(0).toInt(), 50);
    if (kLinkpump) {
        QCOMPARE(runner.currentProgress(), 50.0);
    } else {
        QCOMPARE(watch.texts().last(),
                 QStringLiteral("下载出现错误：Downloading file failed: received 1000000 of 2000000 bytes"));
        QVERIFY(!watch.texts().contains(QStringLiteral("已经完成下载")));
    }
}

void TestFtpRunner::stalledDownloadKeepsLocalFile()
{
    // The server sends a part and then nothing, neither data nor reply. The
    // runner has no time limit of its own: the owner drops the list.
    FtpFixture server;
    QVERIFY(server.start());
    QVERIFY(server.putFile("/orva/stall.bin", pattern(2000000, 8)));
    // The server stops after 100000 of 2000000 bytes, which is the 5 percent waited for below.
    QVERIFY(server.setGetFault("/orva/stall.bin", {100000, FtpFixture::GetFault::Stall}));
    const QString local = m_local + "/stall.bin";
    QVERIFY(testenv::writeFile(local, "kept while stalled"));

    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/orva/stall.bin", local)});
    QTRY_VERIFY_WITH_TIMEOUT(!watch.progress.isEmpty() && watch.progress.last().at(0).toInt() == 5, kWait);
    QVERIFY(runner.isRunning());
    QCOMPARE(testenv::readFile(local), QByteArray("kept while stalled"));

    runner.doCmd({});
    QVERIFY(!runner.isRunning());
    // The one finish belongs to the empty list, hence the -1. The list that was dropped reports no
    // finish of its own, and the checks need no wait because this happens inside doCmd.
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(watch.finished.last().at(0).toInt(), -1);
    QCOMPARE(testenv::readFile(local), QByteArray("kept while stalled"));
    QCOMPARE(QDir(m_local).entryList({"stall.bin*"}, QDir::Files), QStringList{"stall.bin"});
}

// A download killed in its transfer leaves no file beside the local one that
// the next download does not remove: whatever it wrote meanwhile was marked
// as its own, and the local file is as it was until the next one replaces it.
// Also where the file system makes no nameless files (some SMB and FUSE
// mounts), which the fault shim plays.
void TestFtpRunner::killedDownloadLeavesNothingUnmarked_data()
{
    QTest::addColumn<bool>("nameless");
    QTest::newRow("nameless files") << true;
    QTest::newRow("no nameless files") << false;
}

// Starts this program again as a child that downloads, kills it while the server stalls, and then
// downloads the same file here. The kill has to hit another process, since no destructor or
// clean-up code may run in the one that dies.
void TestFtpRunner::killedDownloadLeavesNothingUnmarked()
{
    QFETCH(bool, nameless);
    FtpFixture server;
    QVERIFY(server.start());
    const QByteArray bytes = pattern(2000000, 9);
    QVERIFY(server.putFile("/orva/kill.bin", bytes));
    QVERIFY(server.setGetFault("/orva/kill.bin", {100000, FtpFixture::GetFault::Stall}));
    const QString folder = m_local + "/killed";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString local = folder + "/kill.bin";
    QVERIFY(testenv::writeFile(local, "the user's file"));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!nameless) {
        env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
        // The address sanitizer's runtime wants to be loaded before other libraries and stops the
        // program if it is not; the preloaded shim comes first, so that check is turned off.
        // Options already set are kept in front of the new one.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("CNC_FAULT_FOLDERS", folder);
        // EOPNOTSUPP is the error that open gives for O_TMPFILE on a file system without nameless
        // files. It is passed as a number because an environment variable holds text.
        env.insert("CNC_FAULT_NO_TMPFILE", QString::number(EOPNOTSUPP));
    }
    child.setProcessEnvironment(env);
    // The child's errors show up in the test's own output, while its standard output stays on the
    // pipe, where the awaited line is read.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {kDownloadArg, server.host(), "/orva/kill.bin", local});
    QVERIFY(child.waitForStarted(kWait));
    // Killing before this line would hit a child that may not have written anything yet, and the
    // test would prove nothing. The stall after 100000 bytes makes sure that the download cannot
    // finish before the kill.
    QVERIFY(testenv::waitForLine(child, kTransferring, kWait));
    child.kill();
    QVERIFY(child.waitForFinished(kWait));
    QCOMPARE(testenv::readFile(local), QByteArray("the user's file"));

    // Otherwise the second download would stall at the same place as the first.
    QVERIFY(server.clearGetFaults());
    FtpFixture::settle();
    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD("/orva/kill.bin", local)});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(testenv::readFile(local), bytes);
    // Hidden and System widen the listing to dot files and to special files, so whatever the
    // killed run left under another name is found. This checks the state after the next download;
    // what lies there between the two is not restricted.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY2(left == QStringList{"kill.bin"}, qPrintable(left.join(' ')));
}

void TestFtpRunner::makeFolderRecord()
{
    FtpFixture server;
    QVERIFY(server.start());
    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeMkdirCMD("/made")});
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    if (kLinkpump) {
        QCOMPARE(watch.finished.count(), 1);
        QCOMPARE(watch.finished.at(0).at(0).toInt(), 4);
        QVERIFY(QFileInfo(server.localPath("/made")).isDir());
        QCOMPARE(runner.currentProgress(), 100.0);
    } else {
        // The tool build does not run make-folder records: the list stops silently.
        QCOMPARE(watch.finished.count(), 0);
        QVERIFY(!QFileInfo::exists(server.localPath("/made")));
        QCOMPARE(watch.texts().last(), QStringLiteral("登录成功"));
    }
}

// Local and controller paths with Chinese names: the file lands under its
// name on the controller and comes back into a local file of such a name.
void TestFtpRunner::chineseNames()
{
    FtpFixture server;
    QVERIFY(server.start());
    QVERIFY(server.putFile("/orva/usr/sys0001/program/.keep", ""));
    const QString local = m_local + QStringLiteral("/本地程序");
    const QString remote = QStringLiteral("/orva/usr/sys0001/program/零件程序");
    const QByteArray bytes = pattern(10 * 1024, 6);
    QVERIFY(testenv::writeFile(local, bytes));

    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd(uploadList(server.host(), local, remote));
    QTRY_COMPARE_WITH_TIMEOUT(watch.finished.count(), 1, kWait);
    // The folder is listed on the server's disk, so a wrongly encoded name shows as a different
    // entry. The .keep file is not in the list, because hidden files are left out without
    // QDir::Hidden.
    QCOMPARE(QDir(server.localPath("/orva/usr/sys0001/program")).entryList(QDir::Files),
             QStringList{QStringLiteral("零件程序")});
    QCOMPARE(server.fileBytes(remote), bytes);

    // A new list replaces one that is still running, so the download is started only once the
    // runner reports that it is idle.
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), kWait);
    FtpFixture::settle();
    const QString back = m_local + QStringLiteral("/取回程序");
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD(remote, back)});
    QTRY_COMPARE_WITH_TIMEOUT(watch.finished.count(), 2, kWait);
    QCOMPARE(testenv::readFile(back), bytes);
}

// The second doCmd follows the first at once, with no return to the event loop between them. The
// first list must vanish without a finish signal and without having written its file.
void TestFtpRunner::newListReplacesRunningOne()
{
    FtpFixture server;
    QVERIFY(server.start());
    QVERIFY(testenv::writeFile(m_local + "/r.bin", "replacement"));
    NTeleFileOpreator runner;
    Watch watch(runner);
    runner.doCmd(uploadList(server.host(), m_local + "/r.bin", "/first.bin"));
    runner.doCmd(uploadList(server.host(), m_local + "/r.bin", "/second.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.finished.count(), 1, kWait);
    // Gives a late signal from the replaced list time to arrive; without the pause, the count of 1
    // could be checked too early to notice it.
    QTest::qWait(200);
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(server.fileBytes("/second.bin"), QByteArray("replacement"));
    QVERIFY(!QFile::exists(server.localPath("/first.bin")));

    // An empty list finishes at once with no last record.
    runner.doCmd({});
    QCOMPARE(watch.finished.count(), 2);
    QCOMPARE(watch.finished.last().at(0).toInt(), -1);
}

void TestFtpRunner::endlessReplyLineDropsTheConnection()
{
    // A server whose greeting never ends: the client stops reading and
    // drops the connection instead of holding the line.
    QTcpServer server;
    // Port 21 because the connect record holds a host and no port.
    QVERIFY(server.listen(QHostAddress(testenv::host()), 21));
    QPointer<QTcpSocket> peer;
    bool closedByClient = false;
    qint64 sent = 0;
    QTimer flood;
    // One tick sends 64 KiB and the total is limited to 64 chunks, 4 MiB. A client that kept
    // reading would use up that limit and leave the connection open, and the wait for
    // closedByClient would fail instead of the flood going on for ever.
    const QByteArray chunk(65536, 'x');
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::disconnected, this, [&] { closedByClient = true; });
        // Begins like a normal greeting but is never ended by a line break, so the client keeps
        // waiting for the rest of the line.
        peer->write("220 ");
        flood.start(5);
    });
    connect(&flood, &QTimer::timeout, this, [&] {
        if (peer && peer->state() == QAbstractSocket::ConnectedState && sent < 64 * chunk.size())
            sent += peer->write(chunk);
    });
    NTeleFileOpreator runner;
    Watch watch(runner);
    QVERIFY(testenv::writeFile(m_local + "/h.bin", "data"));
    runner.doCmd(uploadList(server.serverAddress().toString(), m_local + "/h.bin", "/h.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(closedByClient, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(watch.ended.count(), 1, kWait);
    QCOMPARE(watch.finished.count(), 0);
    // The client gave up before the whole 4 MiB had been handed to the socket, so the close is its
    // own decision and not a reaction to the end of the data.
    QVERIFY(sent < 64 * chunk.size());
}

#include "test_ftprunner.moc"

// The download of a killed run: host, controller path, local path.
static int downloadUntilKilled(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program name, the switch, and the three values: host, controller path and local path.
    if (argc != 5)
        return 2;
    NTeleFileOpreator runner;
    QObject::connect(&runner, &NTeleFileOpreator::opreatProgrss, [](int percent) {
        // A report of 0 percent does not show that data has arrived, and the parent must kill the
        // child in its transfer.
        if (percent <= 0)
            return;
        std::fputs(kTransferring, stdout);
        // Standard output is a pipe here and is buffered in full, so without the flush the line
        // would stay in the child until its end and the parent would wait in vain.
        std::fflush(stdout);
    });
    QObject::connect(&runner, &NTeleFileOpreator::listEnded, &app, [] { QCoreApplication::exit(1); });
    runner.doCmd({NTeleFileOpreator::makeConnectCMD(QString::fromLocal8Bit(argv[2])), NTeleFileOpreator::makeLoginCMD(),
                  NTeleFileOpreator::makeDownloadCMD(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]))});
    return app.exec();
}

int main(int argc, char** argv)
{
    // Decided before QTest::qExec sees the arguments: it would reject the switch as an unknown
    // option, and the child must run the download, not the tests.
    if (argc > 1 && std::strcmp(argv[1], kDownloadArg) == 0)
        return downloadUntilKilled(argc, argv);
    QCoreApplication app(argc, argv);
    TestFtpRunner test;
    return QTest::qExec(&test, argc, argv);
}
