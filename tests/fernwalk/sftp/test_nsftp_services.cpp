// NSftp's command server and progress service clients against the
// simulator, with a private sshd for the jobs that trigger them.
#include "nsftptestkit.h"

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

    void commandServerFaults_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("refuses") << "refuse" << "连接命令服务器失败,原因:Connection refused";
        QTest::newRow("closes") << "close" << "连接命令服务器失败,原因:The remote host closed the connection";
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
        QVERIFY(m_sim->control({{"cmd", "command_server"}, {"gap_ms", 300},
                                {"replies", QJsonObject{{"sync", QJsonArray{QString::fromLatin1("done\0tail", 9), "later"}}}}})
                    .value("ok").toBool());
        const QSsh::SftpJobId mk = sftp.creatDirs("/home/root/orva/pieces");
        QVERIFY(r.waitFinished(mk));
        QVERIFY(r.waitText("done"));
        QTest::qWait(500);
        QVERIFY(r.texts.contains("done"));
        QVERIFY(!r.hasText("tail"));
        QVERIFY(!r.hasText("later"));
    }
};

NSFTP_TEST_MAIN(TestNSftpServices)

#include "test_nsftp_services.moc"
