// A program that links libtunebook.so, as the console does, shows the
// window class and still connects sockets through the C library's
// connect(2), although the library exports a plain function of that name.

#include "testenv.h"
#include "tunebook.h"

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TestTunebookLibcConnect : public QObject
{
    Q_OBJECT

private slots:
    void socketsStillConnect()
    {
        auto* window = new Tunebook(nullptr);
        window->setUpdataStart(true);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(testenv::host()), 0));
        QTcpSocket socket;
        socket.connectToHost(server.serverAddress(), server.serverPort());
        QVERIFY(socket.waitForConnected(3000));
        QVERIFY(server.waitForNewConnection(3000));

        // And a direct call from this program.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.serverPort());
        inet_pton(AF_INET, testenv::host().toLatin1().constData(), &address.sin_addr);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        window->setUpdataStart(false);
        delete window;
    }
};

QTEST_MAIN(TestTunebookLibcConnect)
#include "test_tunebook_libc_connect.moc"
