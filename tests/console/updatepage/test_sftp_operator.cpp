// The console's SFTP file operator against a private sshd on port 22 and the
// simulator's command server, in a network namespace of the test's own.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "cncsim.h"
#include "privatenet.h"
#include "programdir.h"
#include "sftpfileopreator.h"
#include "shimsteps.h"
#include "silentport.h"
#include "sshdfixture.h"

namespace {

// Runs SFtpFileOpreator against real servers and judges it by the texts and percentages it signals
// and by the files left at both ends. initTestCase starts one SshdFixture that the transfer tests
// share, while each test makes its own operator and a Reports that records its signals. The sync
// test uses the command port instead, with the simulator or a misbehaving peer behind it. Signals
// arrive through the event loop, so the waits keep it running; this constant is their default
// limit in milliseconds.
constexpr int waitMs = 20000;

// Records the operator's signals in order of arrival. Make it before the first call on the
// operator, since some texts are emitted inside that call. The lambdas hold this object's address,
// so it must not be copied or moved.
struct Reports
{
    explicit Reports(SFtpFileOpreator* op)
    {
        QObject::connect(op, &SFtpFileOpreator::opreatorInf, [this](const QString& t) { texts << t; });
        QObject::connect(op, &SFtpFileOpreator::opreatorProgress, [this](int p) { percents << p; });
    }
    // qWait runs the event loop, without which no network signal would arrive. The condition is
    // asked once more after the loop, so one that comes true in the last pause still counts.
    bool waitFor(const std::function<bool()>& done, int ms = waitMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QTest::qWait(20);
        return done();
    }
    QStringList texts;
    QList<int> percents;
};

void writeFile(const QString& path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray chunk(1 << 20, 'k');
    // Writes pieces of up to 1 MiB: 4096 bytes take one short write, after which left is negative
    // and the loop ends. Size 0 skips the loop and leaves an empty file.
    for (qint64 left = size; left > 0; left -= chunk.size())
        f.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
}

}  // namespace

class TestSftpOperator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        cnc::setProgramDir(testenv::scratchDir());
        // The scratch folder is the program folder here, so host keys remembered from an earlier
        // run are dropped before the fixture starts.
        QFile::remove(testenv::scratchDir() + "/sshKnownHosts");
        sshd.reset(new SshdFixture(testenv::controllerAddress(), 22));
        // A failure here makes Qt Test skip the test functions, so they can rely on a running
        // server.
        QVERIFY(sshd->start());
        local = testenv::scratchDir() + "/local";
        QDir(local).removeRecursively();
        QDir().mkpath(local);
    }
    void cleanupTestCase() { sshd.reset(); }

    void uploadReportsInOrder()
    {
        SFtpFileOpreator op;
        Reports r(&op);
        op.setParameters(sshd->host(), sshd->user(), sshd->password());
        const QString file = local + "/big.kxBin";
        writeFile(file, 96ll << 20);
        op.upload(file, "/home/ftp/updata/big.kxBin");
        QVERIFY(r.waitFor([&] { return r.percents.contains(100); }, 60000));
        // Lets a late or surplus text arrive before the list is compared exactly.
        QTest::qWait(100);
        QCOMPARE(r.texts, QStringList({"resetConnect", "m_connection->connectToHost()", "out", "Connected!",
                                       "handleChannelInitialized()", "Opreator Sucess!"}));
        QCOMPARE(r.percents.last(), 100);
        qInfo("percents: %s", qPrintable([&] { QStringList l; for (int p : r.percents) l << QString::number(p); return l.join(' '); }()));
        // Repeated values are allowed; a falling one is not.
        for (int i = 1; i < r.percents.size(); ++i)
            QVERIFY2(r.percents[i] >= r.percents[i - 1], "percents never fall");
        QCOMPARE(QFileInfo(sshd->localPath("/home/ftp/updata/big.kxBin")).size(), 96ll << 20);
        QCOMPARE(op.currentMode(), 0);

        // A second upload on the same operator drops the old connection first.
        r.texts.clear();
        // Both lists are emptied, so what follows belongs to the second upload alone.
        r.percents.clear();
        const QString empty = local + "/empty.kxBin";
        writeFile(empty, 0);
        op.upload(empty, "/home/ftp/updata/empty.kxBin");
        // Nothing runs the event loop between upload() and this line, so both texts must come from
        // inside the call. The first upload had connectToHost in second place, as there was no old
        // connection.
        QCOMPARE(r.texts.mid(0, 2), QStringList({"resetConnect", "m_connection != NULL"}));
        QVERIFY(r.waitFor([&] { return r.percents.contains(100); }));
        QVERIFY(r.texts.contains("Opreator Sucess!"));
        // An empty file has no share of bytes to report, so no value below 100 may show up.
        for (int p : r.percents)
            QCOMPARE(p, 100);
        QVERIFY(QFileInfo::exists(sshd->localPath("/home/ftp/updata/empty.kxBin")));
    }

    void uploadFailureHasNoHundred()
    {
        const QString file = local + "/small.kxBin";
        writeFile(file, 4096);
        struct Case { const char* name; QString host; QString password; QString remote; };
        const QList<Case> cases = {
            {"missing folder", sshd->host(), sshd->password(), "/home/ftp/nofolder/small.kxBin"},
            {"missing local file", sshd->host(), sshd->password(), "/home/ftp/updata/none.kxBin"},
            {"wrong password", sshd->host(), "not-the-password", "/home/ftp/updata/small.kxBin"},
        };
        for (const Case& c : cases) {
            SFtpFileOpreator op;
            Reports r(&op);
            op.setParameters(c.host, sshd->user(), c.password);
            // The case is picked by its name, so renaming it in the list above means changing it
            // here too.
            const QString source = QString(c.name) == "missing local file" ? local + "/none.kxBin" : file;
            op.upload(source, c.remote);
            // Up to the channel: resetConnect, connectToHost, out, Connected!, initialized.
            QVERIFY2(r.waitFor([&] { return r.texts.size() > 5 || r.texts.join('|').contains("Connect error:"); }),
                     c.name);
            QTest::qWait(1500);  // long enough for progress queries and a false end
            QVERIFY2(!r.percents.contains(100), c.name);
            QVERIFY2(!r.texts.contains("Opreator Sucess!"), c.name);
            const QStringList normal = {"resetConnect", "m_connection->connectToHost()", "out", "Connected!",
                                        "handleChannelInitialized()"};
            // After a failure the last text has to be an error: not empty, and none of the five
            // normal steps.
            QVERIFY2(!normal.contains(r.texts.last()) && !r.texts.last().isEmpty(), c.name);
            qInfo("%s: %s", c.name, qPrintable(r.texts.join(" | ")));
            // No text may repeat the fixture's password.
            QVERIFY(!r.texts.join('|').contains(sshd->password()));
        }
    }

    // A download over a larger old file in a folder that takes no new entry
    // is written in place once whole: meanwhile the percentages come from the
    // bytes received, rise, and never pass 100.
    void downloadInPlaceReportsProgress()
    {
        const qint64 size = 2 << 20;
        writeFile(sshd->localPath("/home/ftp/updata/back.kxBin"), size);
        const QString dir = local + "/closed";
        QDir().mkpath(dir);
        // The old file is 4 MiB against 2 MiB to fetch. A percentage taken from the size on disk
        // would read 200, and a file not cut to length would fail the size check at the end.
        writeFile(dir + "/back.kxBin", 2 * size);
        // Made after the old file is written, because the folder takes no new entry from here
        // until the guard goes out of scope.
        testenv::Immutable closed(dir);
        QVERIFY(closed.ok());
        // A proxy that paces the connection to about 800 KB/s, on an address
        // of its own: the operator always connects to port 22.
        const QString proxyHost = QStringLiteral("127.0.0.1");
        QProcess proxy;
        QVERIFY(testenv::startSlowProxy(proxy, {proxyHost, "22", sshd->host(), "22", "16384", "20"}));
        // Ends the proxy on every way out, including a failed QVERIFY, which returns early.
        const auto stop = qScopeGuard([&] {
            proxy.kill();
            proxy.waitForFinished(5000);
        });
        SFtpFileOpreator op;
        Reports r(&op);
        op.setParameters(proxyHost, sshd->user(), sshd->password());
        op.download(dir + "/back.kxBin", "/home/ftp/updata/back.kxBin");
        QVERIFY2(r.waitFor([&] { return r.percents.contains(100); }, 60000), qPrintable(r.texts.join(" | ")));
        QVERIFY(r.texts.contains("Opreator Sucess!"));
        QStringList shown;
        for (int p : r.percents)
            shown << QString::number(p);
        QVERIFY2(std::is_sorted(r.percents.begin(), r.percents.end()) && r.percents.last() == 100, qPrintable(shown.join(' ')));
        // At about 800 KB/s the 2 MiB take over two seconds, enough for at least two values
        // strictly between 0 and 100.
        QVERIFY2(std::count_if(r.percents.begin(), r.percents.end(), [](int p) { return p > 0 && p < 100; }) >= 2,
                 qPrintable(shown.join(' ')));
        QCOMPARE(QFileInfo(dir + "/back.kxBin").size(), size);
    }

    // A download that replaced the file but could not sync its folder ends
    // at 100, and the operator's texts say so, naming the file.
    void downloadNote()
    {
        writeFile(sshd->localPath("/home/ftp/updata/note.kxBin"), 4096);
        const QString dir = local + "/note";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString target = dir + "/note.kxBin";
        // Kept in a variable so that the pointer given to faultshim_watch stays valid through both
        // downloads.
        const QByteArray watched = QFile::encodeName(dir);
        // Runs one download with the given step made to fail and returns its texts and the number
        // of the last fsync. The old file is written before the watch starts, so its own calls are
        // not counted.
        const auto download = [&](int failAt) {
            writeFile(target, 8192);
            SFtpFileOpreator op;
            Reports r(&op);
            op.setParameters(sshd->host(), sshd->user(), sshd->password());
            faultshim_watch(watched.constData());
            faultshim_fail(failAt, EIO);
            op.download(target, "/home/ftp/updata/note.kxBin");
            const bool done = r.waitFor([&] { return r.percents.contains(100); });
            // Read while the watch is still on.
            const int folderSync = shimsteps::last("fsync");
            faultshim_watch(nullptr);
            return std::make_pair(done ? r.texts : QStringList{"<not done>"}, folderSync);
        };
        // The first run, with 0, learns which step is the last fsync; the second makes just that
        // one fail with EIO. The file is still replaced, 8192 bytes by 4096, and the success text
        // still comes.
        const int folderSync = download(0).second;
        QVERIFY(folderSync > 0);
        const QStringList texts = download(folderSync).first;
        QCOMPARE(QFileInfo(target).size(), qint64(4096));
        QVERIFY2(texts.contains("Opreator Sucess!"), qPrintable(texts.join(" | ")));
        const QStringList warned = texts.filter("Warning: ");
        QVERIFY2(warned.size() == 1 && warned.first().contains('"' + target + '"') && warned.first().contains("synced"),
                 qPrintable(texts.join(" | ")));
    }

    void syncWithAndWithoutServer()
    {
        {
            // The block ends the simulator before the peers below take over its address.
            CncSim sim(testenv::controllerAddress());
            QVERIFY(sim.start());
            SFtpFileOpreator op;
            Reports r(&op);
            op.setParameters(sim.host(), "root", QString());
            op.sync();
            // The waiting text is emitted inside sync(); the answer needs the event loop, so it
            // cannot be in the list yet.
            QCOMPARE(r.texts, QStringList({"wait sync..."}));
            QVERIFY(r.waitFor([&] { return r.texts.size() > 1; }));
            QCOMPARE(r.texts.at(1), QString("sync ok"));
            QCOMPARE(sim.received("command"), QList<QByteArray>({"sync"}));
        }
        // No server, one that hangs up without an answer, and a silent host
        // (its connect bounded by the operator's wait): each one failure.
        for (const char* peer : {"absent", "hangs up", "silent"}) {
            // Both live for one round, so the next peer finds the port free.
            QTcpServer hangUp;
            testenv::SilentPort silent;
            if (QByteArray(peer) == "hangs up") {
                QVERIFY(hangUp.listen(QHostAddress(testenv::controllerAddress()), SFtpFileOpreator::kCommandPort));
                QObject::connect(&hangUp, &QTcpServer::newConnection, [&] {
                    QTcpSocket* s = hangUp.nextPendingConnection();
                    // Hangs up after the request has arrived, so the connection itself succeeds
                    // and only the answer is missing.
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                        s->readAll();
                        s->close();
                    });
                });
            } else if (QByteArray(peer) == "silent") {
                QVERIFY(silent.open(testenv::controllerAddress(), SFtpFileOpreator::kCommandPort));
            }
            SFtpFileOpreator op;
            Reports r(&op);
            op.setParameters(testenv::controllerAddress(), "root", QString());
            op.sync();
            QCOMPARE(r.texts, QStringList({"wait sync..."}));
            QVERIFY2(r.waitFor([&] { return r.texts.size() > 1; }, 10000), peer);
            // Waits past the operator's own connect limit, so a timeout that still fired after the
            // first error would show up as a third text.
            QTest::qWait(SFtpFileOpreator::kSyncConnectMs + 200);  // nothing further comes
            QCOMPARE(r.texts.size(), 2);
            qInfo("%s: %s", peer, qPrintable(r.texts.at(1)));
            QVERIFY2(r.texts.at(1).startsWith(QString::fromUtf8("连接命令服务器失败,原因:")), qPrintable(r.texts.at(1)));
            // Longer than the fixed prefix, so a reason was really given.
            QVERIFY(r.texts.at(1).size() > QString::fromUtf8("连接命令服务器失败,原因:").size());
        }
    }

private:
    std::unique_ptr<SshdFixture> sshd;
    // Folder for the files to send and receive, emptied once per run and not between tests.
    QString local;
};

// A socket belongs to the network namespace it was made in, so the private network is entered
// before the application object and any server exist. If that fails the program ends with 1
// instead of testing on the machine's own network.
int main(int argc, char** argv)
{
    if (!testenv::enterPrivateNetwork(testenv::controllerAddress()))
        return 1;
    QCoreApplication app(argc, argv);
    TestSftpOperator test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sftp_operator.moc"
