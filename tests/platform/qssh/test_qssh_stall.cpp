// A server whose session stops in the middle of a transfer (its processes
// stopped, the TCP connection open) ends the transfer failed within a bound
// taken from the connection's time-out, and a close or a disconnect ends it
// long before that; the local file is its old self with nothing left beside
// it. A server stopped for a while and then going on is waited for. A live
// server that answers one request late (busy with it, the connection
// itself answering) is waited for however late, and a close still ends the
// wait; so is a local folder that answers late. A slow link that keeps
// sending is no stalled one.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

#include "qsshtestkit.h"
#include "sftpfixture.h"

using namespace QSsh;
using namespace qsshtest;

namespace {

constexpr quint16 proxyPort = 2231;
constexpr quint16 lateServerPort = 2232;
constexpr int fileSize = 8 << 20;
// What the proxy still forwards after the freeze, and a loaded machine.
constexpr int slackMs = 15000;
// How many questions a silent server is given before it is cut.
constexpr int asked = 3;

}  // namespace

class TestQSshStall : public SshTestCase
{
    Q_OBJECT

public:
    // ownMounts: the process has a mount namespace of its own, so the FUSE
    // mirrors it mounts vanish with it.
    explicit TestQSshStall(bool ownMounts) : m_ownMounts(ownMounts) {}

private:
    bool m_ownMounts;

    // A login to the server that answers late, on a host key file of its
    // own: each start makes a new key.
    SshConnectionParameters lateLogin(int timeoutS) const
    {
        const QString knownHosts = testenv::scratchDir() + "/late_known_hosts";
        QFile::remove(knownHosts);
        SshConnectionParameters p = loginTo(*m_sshd, knownHosts, lateServerPort);
        p.userName = "root";
        p.timeout = timeoutS;
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startBed());
        writeFile(m_sshd->localPath(remoteDir("big.bin")), pattern(fileSize));
        writeFile(m_local + "/up.bin", pattern(fileSize));
    }

    void cleanupTestCase() { m_sshd.reset(); }

    // ending: "silent" (stopped for good), "close" and "disconnect" (by the
    // user while it is stopped), "thawed" (going on after 10 s), "busy" (its
    // file service alone stopped for longer than a silent server is given,
    // its connection answering).
    void stalled_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("ending");
        for (const bool upload : {false, true}) {
            const char* transfer = upload ? "upload" : "download";
            QTest::addRow("%s, server silent past the time-outs", transfer) << upload << "silent";
            QTest::addRow("%s, channel closed", transfer) << upload << "close";
            QTest::addRow("%s, disconnected", transfer) << upload << "disconnect";
        }
        QTest::addRow("download, server stopped 10 s, time-out 5 s") << false << "thawed";
        QTest::addRow("download, file service stopped 6 s, time-out 1 s") << false << "busy";
    }

    void stalled()
    {
        QFETCH(bool, upload);
        QFETCH(QString, ending);
        // A close must not wait for the time-outs; a silent server is given them.
        const bool goesOn = ending == "thawed" || ending == "busy";
        const int timeoutS = ending == "silent" || ending == "busy" ? 1 : ending == "thawed" ? 5 : 60;
        const int boundMs = ending == "silent" ? timeoutS * (asked + 1) * 1000 + slackMs : slackMs;
        const QString target = m_local + "/big.bin";
        const QString uploaded = m_sshd->localPath(remoteDir("up.bin"));
        writeFile(target, "old version");
        QFile::remove(uploaded);

        SlowProxy proxy;
        QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort));
        SshConnectionParameters p = params(proxyPort);
        p.timeout = timeoutS;
        Session s;
        QVERIFY(s.open(p));
        QSignalSpy disconnected(s.connection.get(), &SshConnection::disconnected);
        const SftpJobId id = upload
            ? s.channel->uploadFile(m_local + "/up.bin", remoteDir("up.bin"), SftpOverwriteExisting)
            : s.channel->downloadFile(remoteDir("big.bin"), target, SftpOverwriteExisting);
        QVERIFY(QTest::qWaitFor([&] {
            return (upload ? QFileInfo(uploaded).size() : qint64(s.channel->downloadReceived(id))) > 0
                || s.results->finished.contains(id);
        }, waitMs));

        QElapsedTimer clock;
        if (ending == "busy") {
            QVERIFY(m_sshd->signalFileService(SIGSTOP) > 0);
            QTest::qWait((asked + 2) * 1000);
            m_sshd->signalFileService(SIGCONT);
            QVERIFY2(!s.results->finished.contains(id), qPrintable(s.results->finished.value(id)));
        } else {
            const SshdFixture::Freeze freeze(*m_sshd);
            QVERIFY(freeze.count() > 0);
            QVERIFY2(!s.results->finished.contains(id), "the transfer ended before the server stopped");
            clock.start();
            if (ending == "close")
                s.channel->closeChannel();
            else if (ending == "disconnect")
                s.connection->disconnectFromHost();
            if (ending == "thawed") {
                QTest::qWait(10000);
                QVERIFY2(!s.results->finished.contains(id), qPrintable(s.results->finished.value(id)));
            } else {
                QVERIFY2(s.results->wait(id), "the transfer did not end");
            }
        }
        if (goesOn) {
            QVERIFY(s.results->wait(id));
            QCOMPARE(s.results->finished.value(id), QString());
            QCOMPARE(testenv::fileDigest(target), sha(pattern(fileSize)));
            QCOMPARE(entries(m_local).filter("big.bin"), QStringList({"big.bin"}));
            return;
        }
        QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString("ended after %1 ms").arg(clock.elapsed())));
        const QString error = s.results->finished.value(id);
        QVERIFY(!error.isEmpty());
        if (ending == "silent") {
            QVERIFY2(error.contains(QString("did not answer within %1 s").arg(timeoutS * (asked + 1))), qPrintable(error));
            QVERIFY(disconnected.count() > 0 || disconnected.wait(waitMs));
            QCOMPARE(s.connection->errorState(), SshTimeoutError);
        } else {
            QVERIFY2(error.contains(ending == "close" ? "Channel closed" : "Connection closed"), qPrintable(error));
        }
        QCOMPARE(testenv::readFile(target), QByteArray("old version"));
        QCOMPARE(entries(m_local).filter("big.bin"), QStringList({"big.bin"}));
        QCOMPARE(entries(m_temp), QStringList());
    }

    // A live server answers one request late (its connection answers
    // meanwhile): the job ends as it would at once, however late past the
    // time-out; or the user closes the channel or disconnects meanwhile,
    // and the job ends so at once; or the server stops while the close of a
    // whole upload waits, and the upload is said to be maybe incomplete.
    void lateAnswer_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("late");
        QTest::addColumn<int>("timeoutS");
        QTest::addColumn<QString>("ending");
        QTest::newRow("upload of 20 MB, close 8 s late, time-out 5 s") << "upload" << "close=8" << 5 << "";
        QTest::newRow("listing of 3000 entries, 5 s late, time-out 2 s") << "list" << "opendir=5" << 2 << "";
        QTest::newRow("rename 5 s late, time-out 2 s") << "rename" << "rename=5" << 2 << "";
        QTest::newRow("download, open 5 s late, time-out 2 s") << "download" << "open=5" << 2 << "";
        QTest::newRow("download, open 1.5 s late, time-out \"0\" (1 s)") << "download" << "open=1.5" << 0 << "";
        QTest::newRow("upload, close 8 s late, channel closed") << "upload" << "close=8" << 5 << "close";
        QTest::newRow("download, open 8 s late, disconnected") << "download" << "open=8" << 5 << "disconnect";
        QTest::newRow("upload, close 60 s late, server stopped") << "upload" << "close=60" << 1 << "stopped";
    }

    void lateAnswer()
    {
        QFETCH(QString, job);
        QFETCH(QString, late);
        QFETCH(int, timeoutS);
        QFETCH(QString, ending);
        SftpFixture server;
        QVERIFY(server.start(lateServerPort, {late}));
        const QString dir = server.localPath("/home/root/orva");
        QVERIFY(QDir().mkpath(dir));
        const QByteArray data = pattern(job == "upload" ? 20 << 20 : 64 << 10);
        const QString local = m_local + "/late.bin";
        QFile::remove(local);
        if (job == "upload")
            writeFile(local, data);
        else
            writeFile(dir + "/late.bin", data);
        if (job == "list") {
            QDir().mkpath(dir + "/many");
            for (int i = 0; i < 3000; ++i)
                writeFile(dir + QString("/many/f%1.nc").arg(i), "G00");
        }

        Session s;
        QVERIFY(s.open(lateLogin(timeoutS)));
        const SftpJobId id = job == "upload" ? s.channel->uploadFile(local, remoteDir("late.bin"), SftpOverwriteExisting)
            : job == "download"            ? s.channel->downloadFile(remoteDir("late.bin"), local, SftpOverwriteExisting)
            : job == "rename"              ? s.channel->renameFileOrDirectory(remoteDir("late.bin"), remoteDir("renamed.bin"))
                                           : s.channel->listDirectory(remoteDir("many"));
        QElapsedTimer clock;
        clock.start();
        if (!ending.isEmpty()) {
            // Once the late request waits on the server: an upload's close
            // after its last byte.
            if (job == "upload")
                QVERIFY(QTest::qWaitFor([&] { return QFileInfo(dir + "/late.bin").size() == data.size(); }, waitMs));
            QTest::qWait(500);
            clock.restart();
            if (ending == "close")
                s.channel->closeChannel();
            else if (ending == "disconnect")
                s.connection->disconnectFromHost();
            else
                QVERIFY(::kill(pid_t(server.processId()), SIGSTOP) == 0);
        }
        const bool ended = s.results->wait(id);
        if (ending == "stopped")
            ::kill(pid_t(server.processId()), SIGCONT);
        QVERIFY2(ended, "the job did not end");
        const QString error = s.results->finished.value(id);
        if (ending == "stopped") {
            QVERIFY2(error.contains("may be incomplete") && error.contains(QString("did not answer within %1 s").arg(asked + 1)),
                     qPrintable(error));
            QCOMPARE(testenv::fileDigest(dir + "/late.bin"), sha(data));
            return;
        }
        if (!ending.isEmpty()) {
            QVERIFY2(error.contains(ending == "close" ? "Channel closed" : "Connection closed"), qPrintable(error));
            QVERIFY2(clock.elapsed() < slackMs, qPrintable(QString("ended after %1 ms").arg(clock.elapsed())));
            return;
        }
        QCOMPARE(error, QString());
        QCOMPARE(s.connection->state(), SshConnection::Connected);
        if (job == "upload")
            QCOMPARE(testenv::fileDigest(dir + "/late.bin"), sha(data));
        else if (job == "download")
            QCOMPARE(testenv::fileDigest(local), sha(data));
        else if (job == "rename")
            QCOMPARE(entries(dir), QStringList({"renamed.bin"}));
        else
            QCOMPARE(s.results->info.value(id).size(), 3002);  // with "." and ".."
    }

    // A download into a local folder that answers late (a share whose
    // server is busy: a FUSE mirror whose process is stopped for longer
    // than a silent server is given) ends whole: local work, the clean-up
    // of the folder among it, is no silence of the server's.
    void slowLocalFolder()
    {
        if (!FuseMirror::missing(m_ownMounts).isEmpty())
            QSKIP(qPrintable(FuseMirror::missing(m_ownMounts)));
        const QString real = m_local + "/share-real";
        const QString share = m_local + "/share";
        FuseMirror fuse;
        QVERIFY2(fuse.start(real, share), "the mirror did not come up");
        const QByteArray data = pattern(64 << 10);
        writeFile(m_sshd->localPath(remoteDir("shared.bin")), data);

        SshConnectionParameters p = params();
        p.timeout = 1;
        Session s;
        QVERIFY(s.open(p));
        QVERIFY(::kill(fuse.pid(), SIGSTOP) == 0);
        const SftpJobId id = s.channel->downloadFile(remoteDir("shared.bin"), share + "/shared.bin", SftpOverwriteExisting);
        // Longer than the questions a silent server is given.
        QTest::qWait((asked + 2) * 1000);
        QVERIFY(::kill(fuse.pid(), SIGCONT) == 0);
        QVERIFY2(s.results->wait(id), "the download did not end");
        QCOMPARE(s.results->finished.value(id), QString());
        QCOMPARE(testenv::fileDigest(real + "/shared.bin"), sha(data));
        QCOMPARE(s.connection->state(), SshConnection::Connected);
    }

    // Bytes keep coming, if slowly: a 64 KiB read or write takes twice the
    // time-out to be answered, and the transfers end whole.
    void slowServerIsNoStall()
    {
        SlowProxy proxy;
        QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort, 4096, 250, 4096));
        SshConnectionParameters p = params(proxyPort);
        p.timeout = 2;
        Session s;
        QVERIFY(s.open(p));
        const QByteArray data = pattern(64 << 10);
        writeFile(m_sshd->localPath(remoteDir("slow.bin")), data);
        writeFile(m_local + "/slowup.bin", data);
        const SftpJobId down = s.channel->downloadFile(remoteDir("slow.bin"), m_local + "/slow.bin", SftpOverwriteExisting);
        const SftpJobId up = s.channel->uploadFile(m_local + "/slowup.bin", remoteDir("slowup.bin"), SftpOverwriteExisting);
        QVERIFY(s.results->wait(down));
        QVERIFY(s.results->wait(up));
        QCOMPARE(s.results->finished.value(down), QString());
        QCOMPARE(s.results->finished.value(up), QString());
        QCOMPARE(testenv::readFile(m_local + "/slow.bin"), data);
        QCOMPARE(testenv::readFile(m_sshd->localPath(remoteDir("slowup.bin"))), data);
    }
};

int main(int argc, char** argv)
{
    const bool ownMounts = ownMountNamespace();
    QCoreApplication app(argc, argv);
    TestQSshStall test(ownMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "test_qssh_stall.moc"
