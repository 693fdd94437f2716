// A program that links liblinkpump.so, whose plain functions include one
// called connect, still connects sockets through the C library's connect(2).

#include "testenv.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

extern "C" bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask);
extern "C" bool removeTargetCnc(int cncID);

class TestLinkpumpLibcConnect : public QObject
{
    Q_OBJECT

private slots:
    void socketsStillConnect()
    {
        // Keeps the library linked and loaded.
        QVERIFY(addTargetCnc(42, 1, nullptr, 0));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(testenv::host()), 0));
        QTcpSocket socket;
        socket.connectToHost(server.serverAddress(), server.serverPort());
        QVERIFY(socket.waitForConnected(3000));
        QVERIFY(server.waitForNewConnection(3000));
        QVERIFY(removeTargetCnc(42));
    }
};

QTEST_GUILESS_MAIN(TestLinkpumpLibcConnect)
#include "test_linkpump_libc_connect.moc"
