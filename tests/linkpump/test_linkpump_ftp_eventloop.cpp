// A Qt program calling liblinkpump.so's FTP functions from its GUI thread:
// the transfer runs on that thread's own event loop.

#include "ftpfixture.h"
#include "testenv.h"

#include <QThread>
#include <QtTest>

extern "C" bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask);
extern "C" bool removeTargetCnc(int cncID);
extern "C" int32_t ftpUploadFileDes(char* source, char* destination, char* ip, int cncID);
extern "C" double getFtpUploadFileProgress(int cncID);

class TestLinkpumpFtpEventLoop : public QObject
{
    Q_OBJECT

private slots:
    void uploadRunsOnTheCallersLoop()
    {
        qputenv("CNC_LOGIN_PASSWORD", "loop-pass");
        FtpFixture ftp;
        QVERIFY(ftp.start());
        QVERIFY(ftp.putFile("/orva/usr/sys0001/program/.keep", ""));
        const QString local = testenv::scratchDir() + "/O4000";
        QVERIFY(testenv::writeFile(local, "O4000\nM30\n"));
        QByteArray host = ftp.host().toLatin1();
        QByteArray source = local.toUtf8();
        QByteArray folder = "/orva/usr/sys0001/program/";
        QVERIFY(addTargetCnc(9, 1, host.data(), 0));
        QCOMPARE(ftpUploadFileDes(source.data(), folder.data(), host.data(), 9), 0);
        // Nothing has run yet: the list waits for this thread's loop.
        QCOMPARE(getFtpUploadFileProgress(9), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(getFtpUploadFileProgress(9), 100.0, 15000);
        QCOMPARE(ftp.fileBytes("/orva/usr/sys0001/program/O4000"), QByteArray("O4000\nM30\n"));
        QTRY_COMPARE_WITH_TIMEOUT(ftp.syncRequests(), QList<QByteArray>{"sync"}, 5000);
        QVERIFY(removeTargetCnc(9));
        FtpFixture::settle();
    }
};

QTEST_GUILESS_MAIN(TestLinkpumpFtpEventLoop)
#include "test_linkpump_ftp_eventloop.moc"
