// A server whose session stops in the middle of a transfer (its processes
// stopped, the TCP connection open) ends the transfer failed within a bound
// taken from the connection's time-out, and a close or a disconnect ends it
// long before that time-out; the local file is its old self with nothing
// left beside it. A slow server that keeps sending is no stalled one.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "qsshtestkit.h"

using namespace QSsh;
using namespace qsshtest;

namespace {

constexpr quint16 proxyPort = 2231;
constexpr int fileSize = 8 << 20;
// What the proxy still forwards after the freeze, and a loaded machine.
constexpr int slackMs = 15000;

}  // namespace

class TestQSshStall : public SshTestCase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(startBed());
        writeFile(m_sshd->localPath(remoteDir("big.bin")), pattern(fileSize));
        writeFile(m_local + "/up.bin", pattern(fileSize));
    }

    void cleanupTestCase() { m_sshd.reset(); }

    void stalled_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("ending");
        for (const bool upload : {false, true}) {
            const char* transfer = upload ? "upload" : "download";
            QTest::addRow("%s, server silent past the time-out", transfer) << upload << "timeout";
            QTest::addRow("%s, channel closed", transfer) << upload << "close";
            QTest::addRow("%s, disconnected", transfer) << upload << "disconnect";
        }
    }

    void stalled()
    {
        QFETCH(bool, upload);
        QFETCH(QString, ending);
        // A close must not wait for the time-out; a silent server is given it.
        const int timeoutS = ending == "timeout" ? 2 : 60;
        const int boundMs = ending == "timeout" ? timeoutS * 1000 + slackMs : slackMs;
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

        const SshdFixture::Freeze freeze(*m_sshd);
        QVERIFY(freeze.count() > 0);
        QVERIFY2(!s.results->finished.contains(id), "the transfer ended before the server stopped");
        QElapsedTimer clock;
        clock.start();
        if (ending == "close")
            s.channel->closeChannel();
        else if (ending == "disconnect")
            s.connection->disconnectFromHost();
        QVERIFY2(s.results->wait(id), "the transfer did not end");
        QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString("ended after %1 ms").arg(clock.elapsed())));
        const QString error = s.results->finished.value(id);
        QVERIFY(!error.isEmpty());
        if (ending == "timeout") {
            QVERIFY2(error.contains("did not answer within 2 s"), qPrintable(error));
            QVERIFY(disconnected.count() > 0 || disconnected.wait(waitMs));
            QCOMPARE(s.connection->errorState(), SshTimeoutError);
        } else {
            QVERIFY2(error.contains(ending == "close" ? "Channel closed" : "Connection closed"), qPrintable(error));
        }
        QCOMPARE(testenv::readFile(target), QByteArray("old version"));
        QCOMPARE(entries(m_local).filter("big.bin"), QStringList({"big.bin"}));
        QCOMPARE(entries(m_temp), QStringList());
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

QTEST_GUILESS_MAIN(TestQSshStall)
#include "test_qssh_stall.moc"
