// NSftp's command server and progress service clients against the
// simulator, with a private sshd for the jobs that trigger them.
#include "nsftptestkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Each case puts a fresh NSftp online against the private sshd, starts an ordinary SFTP job and
// reads from the Recorder what the client said about the service behind it. Where a case needs a
// certain behaviour of the simulator, it sets it by a control command before the job starts. A
// service's report comes apart from the job's end, so the cases wait for the job first and for the
// text after it. The peers stay up for the whole class; init resets the services between cases.
class TestNSftpServices : public NSftpTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { startPeers(); }
    void init() { resetServices(); }
    void cleanupTestCase() { stopPeers(); }

    void updateFolderPoll()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        writeFile(m_local + "/pkg.kxBin", "package");

        // Without the last "/" the path is not the update folder.
        const QSsh::SftpJobId plain = sftp.uploadFilesOrDirs({m_local + "/pkg.kxBin"}, "/home/ftp/updata");
        QVERIFY(r.waitFinished(plain));
        QTest::qWait(100);
        QVERIFY(!r.hasText("wait updatepack..."));

        // Each name has its own queue of answers: the first round reads "37" and "installing", the
        // second "100" and the closing text. The requests compared below are these two rounds,
        // with no third.
        QVERIFY(m_sim->control({{"cmd", "progress"},
                                {"script", QJsonObject{{"x", QJsonArray{"37", "100"}},
                                                       {"y", QJsonArray{"installing", "update state... 100%"}}}}})
                    .value("ok").toBool());
        const QSsh::SftpJobId id = sftp.uploadFilesOrDirs({m_local + "/pkg.kxBin"}, "/home/ftp/updata/");
        QVERIFY(r.waitFinished(id));
        QVERIFY(r.hasText("wait updatepack..."));
        QVERIFY(r.waitText("update state... 100%", 15000));
        QVERIFY(r.hasText("installing"));
        QVERIFY(!r.hasText("37"));  // percents are not shown
        QTest::qWait(2200);  // a further tick would ask again
        QList<QByteArray> asked = progress();
        QCOMPARE(asked, QList<QByteArray>({"x", "y", "x", "y"}));
    }

    // A package upload that failed starts no installation poll.
    void failedPackageUploadIsNotFollowed()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        writeFile(m_local + "/pkg.kxBin", "package");
        const QSsh::SftpJobId id = sftp.uploadFilesOrDirs({m_local + "/pkg.kxBin"}, "/home/ftp/updata/missing/");
        QVERIFY(r.waitFinished(id));
        // waitFinished is true for a failed job as well; only the error text tells the two apart.
        QVERIFY(!r.errorOf(id).isEmpty());
        QVERIFY2(r.hasText("Cannot open remote file"), qPrintable(r.texts.join(" | ")));
        QTest::qWait(300);
        QVERIFY2(!r.hasText("wait updatepack..."), qPrintable(r.texts.join(" | ")));
        QVERIFY(progress().isEmpty());
    }

    // A command server whose host takes no connection: the report comes after
    // the connect wait, not the system's connect time-out.
    void silentHostIsGivenUp()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        // The bind below needs port 60006 free on the controller's address, so the simulator has
        // to give it up first.
        QVERIFY(m_sim->control({{"cmd", "command_server"}, {"mode", "refuse"}}).value("ok").toBool());
        // A listener that never accepts, its queue full: further connects get no answer.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(60006);
        ::inet_pton(AF_INET, testenv::controllerAddress().toLatin1().constData(), &a.sin_addr);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        QCOMPARE(::listen(fd, 0), 0);
        QList<int> fillers;
        // Linux still queues a connection with a backlog of 0, so several are made to fill it.
        // They are non-blocking because a connect without an answer would hold up the test, and
        // stay open to keep their places.
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers << c;
        }
        QTest::qWait(200);
        const QSsh::SftpJobId mk = sftp.creatDirs("/home/root/orva/silent-host");
        QVERIFY(r.waitFinished(mk));
        // Kept in a variable, since a failing QVERIFY2 returns at once and would leave the sockets
        // open.
        const bool reported = r.waitText(QString::fromUtf8("连接命令服务器失败,原因:no connection within 1000 ms"), 20000);
        for (int c : fillers)
            ::close(c);
        ::close(fd);
        QVERIFY2(reported, qPrintable(r.texts.join(" | ")));
        QVERIFY(m_sim->control({{"cmd", "command_server"}, {"mode", "reply"}}).value("ok").toBool());
    }

    void commandServerFaults_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("refuses") << "refuse" << "连接命令服务器失败,原因:Connection refused";
        QTest::newRow("closes") << "close" << "连接命令服务器失败,原因:The remote host closed the connection";
        // The first two reasons are Qt's socket error strings; this one is the client's own, and
        // its 3 s fit into the 6 s wait of the test.
        QTest::newRow("silent") << "silent" << "连接命令服务器失败,原因:no reply within 3 s";
    }

    void commandServerFaults()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        QVERIFY(m_sim->control({{"cmd", "command_server"}, {"mode", mode}}).value("ok").toBool());
        const QSsh::SftpJobId mk = sftp.creatDirs("/home/root/orva/fault-" + mode);
        QVERIFY(r.waitFinished(mk));
        // The folder job ends without an error although the command server failed: that failure
        // shows only as a text.
        QCOMPARE(r.errorOf(mk), QString());
        QVERIFY2(r.waitText(text, 6000), qPrintable(r.texts.join(" | ")));
        // The client stays usable.
        const QSsh::SftpJobId ls = sftp.listPath("/home/root/orva");
        QVERIFY(r.waitFinished(ls));
    }

    void replyInPieces()
    {
        NSftp sftp;
        Recorder r(&sftp);
        QVERIFY(online(sftp, r, *m_sshd));
        // The length 9 keeps the zero byte inside the first piece (4 + 1 + 4); without it the
        // string would end at "done". "later" follows 300 ms on, within the 500 ms waited below.
        QVERIFY(m_sim->control({{"cmd", "command_server"}, {"gap_ms", 300},
                                {"replies", QJsonObject{{"sync", QJsonArray{QString::fromLatin1("done\0tail", 9), "later"}}}}})
                    .value("ok").toBool());
        const QSsh::SftpJobId mk = sftp.creatDirs("/home/root/orva/pieces");
        QVERIFY(r.waitFinished(mk));
        QVERIFY(r.waitText("done"));
        QTest::qWait(500);
        // The list's contains matches a whole entry, so "done" must stand alone.
        QVERIFY(r.texts.contains("done"));
        QVERIFY(!r.hasText("tail"));
        QVERIFY(!r.hasText("later"));
    }
};

NSFTP_TEST_MAIN(TestNSftpServices)

#include "test_nsftp_services.moc"
