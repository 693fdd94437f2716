// Every way a connection of the SSH layer ends closes its socket, once:
// after each of several cycles of connect, download, close and end, this
// process holds no more descriptors than before, the server no session of
// it, and no descriptor was closed twice.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "qsshtestkit.h"

using namespace QSsh;
using namespace qsshtest;

// Closes of a descriptor number that was not open: a descriptor closed twice
// (whose number nobody took meanwhile). Every close of the process comes
// here, libssh's and Qt's included.
std::atomic<int> strayCloses{0};

extern "C" __attribute__((visibility("default"))) int close(int fd)
{
    const long closed = ::syscall(SYS_close, fd);
    if (closed != 0 && errno == EBADF && fd >= 0)
        ++strayCloses;
    return int(closed);
}

namespace {

constexpr quint16 closedPort = 2223;
constexpr quint16 silentPort = 2224;
constexpr quint16 proxyPort = 2227;
constexpr int cycles = 3;

// How long a closed connection may take to be gone on both sides.
constexpr int settleMs = 20000;

// This process's open descriptors.
int openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

// This process's descriptors of sockets connected to the test's address at
// port: one connection's socket, and any copy of it.
QList<int> socketsTo(quint16 port)
{
    QList<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const int fd = QByteArray(e->d_name).toInt();
        sockaddr_in peer = {};
        socklen_t size = sizeof peer;
        if (e->d_name[0] != '.' && fd != own && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0
            && peer.sin_family == AF_INET && ntohs(peer.sin_port) == port
            && QHostAddress(ntohl(peer.sin_addr.s_addr)) == QHostAddress(testenv::host()))
            fds << fd;
    }
    ::closedir(dir);
    return fds;
}

// Watches the descriptors of a connection's socket from a thread of its
// own. The moment the first is closed, it takes that number for a file
// of its own and holds it while it lives; a second close of that number
// (by the layer, or by libssh) closes the watcher's file instead, and
// intact() turns false.
class Watcher
{
public:
    explicit Watcher(const QList<int>& fds) : m_fds(fds), m_thread([this] { run(); }) {}
    ~Watcher()
    {
        stop();
        if (m_held >= 0)
            ::close(m_held);
    }

    // Stops watching; false when the file it took is gone.
    bool intact()
    {
        stop();
        struct stat st;
        return m_held < 0 || (::fstat(m_held, &st) == 0 && st.st_dev == m_null.st_dev && st.st_ino == m_null.st_ino);
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    void run()
    {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::fstat(null, &m_null);
        while (!m_stop) {
            for (const int fd : m_fds) {
                if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
                    continue;
                const int taken = ::fcntl(null, F_DUPFD_CLOEXEC, fd);
                if (taken == fd)
                    m_held = taken;
                else if (taken >= 0)
                    ::close(taken);
                ::close(null);
                return;
            }
            std::this_thread::yield();
        }
        ::close(null);
    }

    const QList<int> m_fds;
    struct stat m_null = {};
    int m_held = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Connections the server at host:port still holds (established, or closed by
// the client and not yet by the server): its live sessions.
int serverSessions(const QString& host, quint16 port)
{
    QFile tcp("/proc/net/tcp");
    if (!tcp.open(QIODevice::ReadOnly))
        return -1;
    const QStringList parts = host.split('.');
    quint32 address = 0;
    for (int i = 3; i >= 0; --i)
        address = (address << 8) | parts.value(i).toUInt();
    const QByteArray local = QByteArray::number(address, 16).rightJustified(8, '0').toUpper() + ':'
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    int n = 0;
    tcp.readLine();
    for (QByteArray line = tcp.readLine(); !line.isEmpty(); line = tcp.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && (fields[3] == "01" || fields[3] == "08"))
            ++n;
    }
    return n;
}

}  // namespace

class TestQSshSessions : public SshTestCase
{
    Q_OBJECT

private:
    // A download on an open session, whole.
    void download(Session& s)
    {
        const SftpJobId id = s.channel->downloadFile(remoteDir("cycle.nc"), m_local + "/cycle.nc", SftpOverwriteExisting);
        QVERIFY(s.results->wait(id));
        QCOMPARE(s.results->finished.value(id), QString());
        QCOMPARE(testenv::readFile(m_local + "/cycle.nc"), QByteArray("G01 X1\n"));
    }

    // A connection refused with the error kind, not yet destroyed.
    void refused(SshConnection& connection, SshError kind)
    {
        QSignalSpy errors(&connection, &SshConnection::error);
        connection.connectToHost();
        QVERIFY(errors.wait(waitMs));
        QCOMPARE(connection.errorState(), kind);
    }

    // Whether nothing is left of the connections made since `descriptors`
    // were counted; says what is when something is.
    static bool noneLeft(int descriptors, const char* when)
    {
        const auto sessions = [] { return serverSessions(testenv::host(), SshdFixture::defaultPort); };
        if (QTest::qWaitFor([&] { return openDescriptors() == descriptors && sessions() == 0; }, settleMs))
            return true;
        qWarning("%s: %d descriptors (%d before), %d server sessions", when, openDescriptors(), descriptors, sessions());
        return false;
    }

    // Connect, download, close the channel, disconnect (and again), destroy;
    // closed at each disconnect already.
    void disconnect(int before, int rounds)
    {
        Session s;
        QVERIFY(open(s));
        download(s);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy closed(s.channel.data(), &SftpChannel::closed);
        s.channel->closeChannel();
        QVERIFY(closed.wait(waitMs));
        for (int round = 0; round < rounds; ++round) {
            if (round > 0) {
                QSignalSpy connected(s.connection.get(), &SshConnection::connected);
                s.connection->connectToHost();
                QVERIFY(connected.wait(waitMs));
            }
            QSignalSpy disconnected(s.connection.get(), &SshConnection::disconnected);
            s.connection->disconnectFromHost();
            QVERIFY(disconnected.wait(waitMs));
            QVERIFY(noneLeft(before, "disconnected"));
        }
    }

    // Destroyed with its channel held, idle or in a download.
    void destroy(bool midDownload)
    {
        Session s;
        QVERIFY(open(s));
        download(s);
        if (!midDownload)
            return;
        writeFile(m_sshd->localPath(remoteDir("big.bin")), pattern(8 << 20));
        const SftpJobId id = s.channel->downloadFile(remoteDir("big.bin"), m_local + "/big.bin", SftpOverwriteExisting);
        QVERIFY(QTest::qWaitFor([&] { return s.channel->downloadReceived(id) > 0 || s.results->finished.contains(id); }, waitMs));
    }

    // A known-hosts file that holds another key for the server.
    QString otherKnownHosts()
    {
        const QString key = testenv::scratchDir() + "/other_key";
        const QString known = testenv::scratchDir() + "/other_known_hosts";
        if (!QFile::exists(known)) {
            if (QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}) != 0)
                return {};
            const QList<QByteArray> pub = testenv::readFile(key + ".pub").split(' ');
            const QByteArray line = QStringLiteral("[%1]:%2 ").arg(testenv::host()).arg(SshdFixture::defaultPort).toUtf8()
                + pub.value(0) + ' ' + pub.value(1) + '\n';
            if (!testenv::writeFile(known, line))
                return {};
        }
        return known;
    }

    // A server that accepts and says nothing: the connection times out, or
    // is destroyed while it waits (cut after its polite moment).
    void silent(bool timesOut)
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(testenv::host()), silentPort));
        SshConnectionParameters p = params(silentPort);
        p.timeout = timesOut ? 1 : 60;
        auto connection = std::make_unique<SshConnection>(p);
        if (timesOut) {
            refused(*connection, SshTimeoutError);
            return;
        }
        connection->connectToHost();
        QVERIFY(server.waitForNewConnection(waitMs));
        QVERIFY(QTest::qWaitFor([&] { return !socketsTo(silentPort).isEmpty(); }, waitMs));
        Watcher watcher(socketsTo(silentPort));
        connection.reset();
        QVERIFY2(watcher.intact(), "a descriptor of the connection was closed twice");
    }

    // The server's side goes (through a proxy that is killed); the next job
    // finds it gone, and the connection is closed before it is destroyed.
    void peerCloses(int before)
    {
        Session s;
        std::unique_ptr<Watcher> watcher;
        {
            SlowProxy proxy;
            QVERIFY(proxy.start(proxyPort, SshdFixture::defaultPort, 65536, 0));
            QVERIFY(open(s, proxyPort));
            download(s);
            const QList<int> fds = socketsTo(proxyPort);
            QVERIFY(!fds.isEmpty());
            watcher.reset(new Watcher(fds));
        }
        QSignalSpy disconnected(s.connection.get(), &SshConnection::disconnected);
        const SftpJobId id = s.channel->statFile("/");
        QVERIFY(s.results->wait(id));
        QVERIFY(!s.results->finished.value(id).isEmpty());
        QVERIFY(disconnected.count() > 0 || disconnected.wait(waitMs));
        QVERIFY2(watcher->intact(), "a descriptor of the connection was closed twice");
        watcher.reset();
        QVERIFY(noneLeft(before, "connection lost"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startBed());
        writeFile(m_sshd->localPath(remoteDir("cycle.nc")), "G01 X1\n");
        // The libraries' own descriptors, opened once on first use, are
        // open before anything is counted.
        Session warm;
        QVERIFY(open(warm));
        download(warm);
    }

    void cleanupTestCase() { m_sshd.reset(); }

    void endings_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("close channel, disconnect, destroy") << "disconnect";
        QTest::newRow("disconnect, connect again, destroy") << "reconnect";
        QTest::newRow("destroy with the channel held") << "destroy";
        QTest::newRow("destroy mid-download") << "mid-download";
        QTest::newRow("wrong password") << "password";
        QTest::newRow("changed host key") << "hostkey";
        QTest::newRow("refused port") << "closed";
        QTest::newRow("server silent past the time-out") << "silent";
        QTest::newRow("destroy while the server is silent") << "stop";
        QTest::newRow("peer closes") << "peer";
    }

    void endings()
    {
        QFETCH(QString, ending);
        const int before = openDescriptors();
        QVERIFY(before > 0);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (ending == "disconnect" || ending == "reconnect") {
                disconnect(before, ending == "reconnect" ? 2 : 1);
            } else if (ending == "destroy" || ending == "mid-download") {
                destroy(ending == "mid-download");
            } else if (ending == "password" || ending == "hostkey" || ending == "closed") {
                SshConnectionParameters p = params(ending == "closed" ? closedPort : SshdFixture::defaultPort);
                if (ending == "password")
                    p.password = "wrong";
                if (ending == "hostkey")
                    QVERIFY(!(p.knownHostsFile = otherKnownHosts()).isEmpty());
                SshConnection connection(p);
                refused(connection, ending == "password" ? SshAuthenticationError
                                        : ending == "hostkey" ? SshHostKeyError : SshSocketError);
                QVERIFY(noneLeft(before, "refused"));
            } else if (ending == "silent" || ending == "stop") {
                silent(ending == "silent");
            } else if (ending == "peer") {
                peerCloses(before);
            }
            if (QTest::currentTestFailed())
                return;
            QVERIFY(noneLeft(before, "destroyed"));
            QVERIFY2(strayCloses == 0, "a descriptor was closed twice");
        }
    }
};

QTEST_GUILESS_MAIN(TestQSshSessions)
#include "test_qssh_sessions.moc"
