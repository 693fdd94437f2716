// Byte channels against real peers: TCP and UDP sockets on the test's own
// loopback address, a socat pty pair for the serial line.

#include "nrs232.h"
#include "ntcpclient.h"
#include "nudpserver.h"
#include "ptypair.h"
#include "testenv.h"
#include "testnet.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Upper limit in ms for the polled waits, which end as soon as their condition holds.
constexpr int kWait = 10000;

// A TCP peer on the test's address that records what it receives.
struct Peer {
    QTcpServer server;
    // The latest accepted connection, owned by the server. It stays null until the event loop has
    // handled the connection, so a test must wait for it before use, even after the client's open
    // has succeeded.
    QTcpSocket* socket = nullptr;
    QByteArray received;
    // One entry per read, not per write: frames that arrive together share an entry. The throttle
    // test relies on this to show that frames came separately.
    QList<qint64> receivedAt;  // ms on `clock` at each read
    QElapsedTimer clock;
    int connections = 0;

    Peer()
    {
        clock.start();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket = server.nextPendingConnection();
            ++connections;
            // The socket is captured by value, so the handler of an older connection keeps reading
            // its own socket after a newer one has replaced the member.
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, s = socket] {
                received += s->readAll();
                receivedAt << clock.elapsed();
            });
        });
    }
    // No port is given, so the system picks a free one and tests read it from serverPort.
    bool listen() { return server.listen(QHostAddress(testenv::host())); }
};

bool optionOn(int fd, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    // A failed query counts as the option being off.
    return ::getsockopt(fd, level, name, &value, &size) == 0 && value != 0;
}

// The peer must already be listening, as its port is read here. Returns null when the connection
// fails, so callers check the pointer before using it.
std::unique_ptr<NTcpClient> connectedClient(Peer& peer, int maxFps)
{
    auto client = std::make_unique<NTcpClient>();
    client->setParameters(peer.server.serverPort(), testenv::host().toLatin1().constData());
    client->setMaxFps(maxFps);
    if (!client->open())
        return nullptr;
    return client;
}

// The far end of a pty pair, written directly.
struct PtyEnd {
    // Non-blocking mode lets readSome return at once when nothing has come, which the polled waits
    // need. O_NOCTTY keeps the pty from becoming the test's controlling terminal. If opening
    // fails, fd is -1 and write returns false.
    int fd = -1;
    explicit PtyEnd(const QString& path) : fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~PtyEnd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A partial write counts as a failure, so a test never waits for bytes that were not handed
    // over.
    bool write(const QByteArray& bytes) { return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }
    QByteArray readSome()
    {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // No data yet, end of file and an error all give an empty array, so callers add up the
        // pieces until the text is complete.
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
};

// The channel type is a parameter so that the gathering test can open an ArrivalProbe in the same
// way.
template <typename Channel = NRs232>
std::unique_ptr<Channel> openedSerial(const PtyPair& pty)
{
    auto serial = std::make_unique<Channel>();
    // A port name holds 20 characters: name the pty by its device path.
    serial->setParameters(115200, QFileInfo(pty.a()).canonicalFilePath().toLocal8Bit().constData());
    if (!serial->open()) {
        // Printed here because callers receive just a null pointer and could not show the reason.
        qWarning("serial open: %s", qPrintable(serial->errorString()));
        return nullptr;
    }
    return serial;
}

// The serial channel, noting when bytes reach its port and how many chunks
// it had handed on by then.
struct ArrivalProbe : NRs232 {
    struct Arrival {
        qint64 atNs;
        // Two arrivals in a row with the same count had no chunk handed on between them, so their
        // bytes were gathered together.
        int chunksBefore;
    };
    QList<Arrival> arrivals;
    QList<QByteArray> chunks;
    QElapsedTimer clock;

    ArrivalProbe()
    {
        clock.start();
        connect(this, &NTransmissionClient::reciveDatas, this, [this](const QByteArray& c) { chunks << c; });
    }
    void readyReadDatas() override
    {
        // Noted before the base class handles the bytes, so a chunk it emits in response is not
        // counted as coming before this arrival.
        arrivals.append({clock.nsecsElapsed(), int(chunks.size())});
        NRs232::readyReadDatas();
    }
};

}  // namespace

// Each test builds its own channel and peer, so none depends on another having run. Links are
// checked from the outside, by what the peer receives and when, and from the inside by state,
// rates and emitted chunks. The state numbers compared here match those of QAbstractSocket: 0
// unconnected, 3 connected, 4 bound.
class TestCommChannels : public QObject
{
    Q_OBJECT

private slots:
    void maxFps_data();
    void maxFps();
    void tcpDefaults();
    void tcpParametersCutAt19();
    void tcpOpenFailsWithoutPeer();
    void tcpReopenDropsOldConnection();
    void tcpUnthrottledWritesAtOnce();
    void tcpThrottleKeepsEveryFrameInOrder();
    void tcpSocketOptionsOnConnectedSocket();
    void tcpChunksAndReceiveRate();
    void transmitRateAndClose();
    void serialDefaultsAndParameters();
    void serialOpenFailsOnMissingPort();
    void serialWritesAndReopens();
    void serialGathersBursts();
    void serialSplitsOnGap();
    void udpStateMapping();
    void udpDatagrams_data();
    void udpDatagrams();
};

void TestCommChannels::maxFps_data()
{
    QTest::addColumn<int>("maxFps");
    QTest::addColumn<int>("interval");
    // Zero is not a rate to divide by; it leaves the interval as it was, here the default 20 ms.
    QTest::newRow("0 keeps 20") << 0 << 20;
    QTest::newRow("50") << 50 << 20;
    // The interval is 1000 / maxFps in whole milliseconds, so 300 gives 3, not 3.33.
    QTest::newRow("300") << 300 << 3;
    QTest::newRow("500") << 500 << 2;
    QTest::newRow("1000") << 1000 << 1;
}

void TestCommChannels::maxFps()
{
    QFETCH(int, maxFps);
    QFETCH(int, interval);
    NTcpClient client;
    QCOMPARE(client.sendInterval(), 20);
    client.setMaxFps(maxFps);
    QCOMPARE(client.sendInterval(), interval);
    // Shows that 0 keeps the current interval rather than restoring the default: it stays at 3,
    // not 20.
    client.setMaxFps(300);
    client.setMaxFps(0);
    QCOMPARE(client.sendInterval(), 3);
}

void TestCommChannels::tcpDefaults()
{
    NTcpClient client;
    QCOMPARE(client.type(), 1);
    QCOMPARE(client.state(), 0);
    QCOMPARE(client.parameters().baudOrPort, 60000);
    // Asks that the default address is a valid IPv4 one without fixing which.
    QCOMPARE(QHostAddress(client.parameters().nameOrIpText()).protocol(), QAbstractSocket::IPv4Protocol);
    QVERIFY(client.peerAddressString().isEmpty());
    QCOMPARE(client.txSpeed(), 0.0);
    QCOMPARE(client.rxSpeed(), 0.0);
}

void TestCommChannels::tcpParametersCutAt19()
{
    NTcpClient client;
    // 24 characters go in and the first 19 are kept, one fewer than the serial channel keeps of
    // its port name.
    QVERIFY(client.setParameters(1234, "0123456789abcdefghijklmn"));
    QCOMPARE(client.parameters().baudOrPort, 1234);
    QCOMPARE(client.parameters().nameOrIpText(), QStringLiteral("0123456789abcdefghi"));
}

void TestCommChannels::tcpOpenFailsWithoutPeer()
{
    // Listening and closing again yields a port number on which nothing answers any more, so the
    // connection is refused.
    Peer peer;
    QVERIFY(peer.listen());
    const quint16 port = peer.server.serverPort();
    peer.server.close();
    NTcpClient client;
    client.setParameters(port, testenv::host().toLatin1().constData());
    QVERIFY(!client.open());
    QCOMPARE(client.state(), 0);
    QVERIFY(!client.errorString().isEmpty());
    // A write on a closed channel still returns the full length. The result therefore says nothing
    // about delivery.
    QCOMPARE(client.write("lost"), qint64(4));
    QVERIFY(client.peerAddressString().isEmpty());
}

void TestCommChannels::tcpReopenDropsOldConnection()
{
    Peer peer;
    QVERIFY(peer.listen());
    auto client = connectedClient(peer, 500);
    QVERIFY(client);
    QCOMPARE(client->state(), 3);
    QCOMPARE(client->peerAddressString(), testenv::host());
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 1, kWait);
    // A guarded pointer, because the old socket may be deleted once its connection has ended.
    QPointer<QTcpSocket> first = peer.socket;
    QVERIFY(client->open());
    // The second accepted connection proves that open on a connected channel connects anew instead
    // of keeping the old link.
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() || first->state() != QAbstractSocket::ConnectedState
                                 || first->bytesAvailable() == 0,
                             kWait);
    client->close();
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), 0, kWait);
}

void TestCommChannels::tcpUnthrottledWritesAtOnce()
{
    Peer peer;
    QVERIFY(peer.listen());
    auto client = connectedClient(peer, 500);
    QVERIFY(client);
    client->write("one,");
    client->write("two,");
    client->write("three");
    // TCP keeps the order of bytes but not the borders between writes, so just the joined text is
    // compared.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("one,two,three"), kWait);
}

void TestCommChannels::tcpThrottleKeepsEveryFrameInOrder()
{
    Peer peer;
    QVERIFY(peer.listen());
    // MaxFPS 5: a 200 ms interval, far longer than the gaps between the writes
    // even on a loaded machine.
    auto client = connectedClient(peer, 5);
    QVERIFY(client);
    // Waits until the peer has accepted, so that the time this takes is not counted in the
    // intervals measured below.
    QTRY_VERIFY_WITH_TIMEOUT(peer.socket, kWait);
    const qint64 firstWrite = peer.clock.elapsed();
    client->write("first,");
    QTest::qWait(5);
    client->write("second,");
    QTest::qWait(5);
    client->write("third");
    // Nothing held back is dropped: all three, in order, one per interval.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("first,second,third"), kWait);
    // Three reads for three frames: had two been sent together, they would normally have arrived
    // in one.
    QCOMPARE(peer.receivedAt.size(), 3);
    // The first frame is held back for an interval as well. The limit of 150 ms leaves 50 ms of
    // the 200 for timer and scheduling slack.
    QVERIFY2(peer.receivedAt.at(0) - firstWrite >= 150, qPrintable(QString::number(peer.receivedAt.at(0) - firstWrite)));
    for (int i = 1; i < 3; ++i)
        QVERIFY2(peer.receivedAt.at(i) - peer.receivedAt.at(i - 1) >= 150,
                 qPrintable(QString::number(peer.receivedAt.at(i) - peer.receivedAt.at(i - 1))));
    // Two more intervals, in which a frame sent twice would still turn up.
    QTest::qWait(400);
    QCOMPARE(peer.received, QByteArray("first,second,third"));
}

void TestCommChannels::tcpSocketOptionsOnConnectedSocket()
{
    Peer peer;
    QVERIFY(peer.listen());
    auto client = connectedClient(peer, 50);
    QVERIFY(client);
    auto* socket = client->findChild<QTcpSocket*>();
    QVERIFY(socket);
    // Read back from the kernel, on the first and on a reopened connection.
    for (int connection = 0; connection < 2; ++connection) {
        if (connection == 1)
            QVERIFY(client->open());
        // Read again on each pass, as reopening can give the socket another descriptor, and the
        // options belong to the connection and not to the channel.
        const int fd = int(socket->socketDescriptor());
        QVERIFY(fd >= 0);
        QVERIFY(optionOn(fd, IPPROTO_TCP, TCP_NODELAY));
        QVERIFY(optionOn(fd, SOL_SOCKET, SO_KEEPALIVE));
    }
}

void TestCommChannels::tcpChunksAndReceiveRate()
{
    Peer peer;
    QVERIFY(peer.listen());
    auto client = connectedClient(peer, 500);
    QVERIFY(client);
    QByteArray got;
    int chunks = 0;
    // TCP may deliver the 1024 bytes in several pieces, so they are added up and the number of
    // chunks is only required to be at least one.
    connect(client.get(), &NTransmissionClient::reciveDatas, this, [&](const QByteArray& chunk) {
        got += chunk;
        ++chunks;
    });
    client->startSpeedCal();
    QTRY_VERIFY_WITH_TIMEOUT(peer.socket, kWait);
    peer.socket->write(QByteArray(1024, 'r'));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1024, kWait);
    QVERIFY(chunks >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(client->rxSpeed() > 0.0, kWait);
    // Rates are in units of 1024 bytes, so 1024 bytes counted within one tick give exactly 1.0.
    QCOMPARE(client->rxSpeed(), 1.0);
    // Nothing more arrives, so a later tick has to bring the rate back to 0.
    QTRY_COMPARE_WITH_TIMEOUT(client->rxSpeed(), 0.0, kWait);
}

void TestCommChannels::transmitRateAndClose()
{
    Peer peer;
    QVERIFY(peer.listen());
    auto client = connectedClient(peer, 500);
    QVERIFY(client);
    client->startSpeedCal();
    client->write(QByteArray(1500, 't'));
    QTRY_VERIFY_WITH_TIMEOUT(client->txSpeed() > 0.0, kWait);
    // 1500 / 1024 is 1.46484375, and the whole write has to fall into one tick for the rate to
    // match.
    QCOMPARE(client->txSpeed(), 1500 / 1024.0);
    // A closed link keeps the last rate until the next tick, then shows 0.
    client->close();
    // Read directly after close, before the event loop can run another tick.
    QCOMPARE(client->txSpeed(), 1500 / 1024.0);
    QTRY_COMPARE_WITH_TIMEOUT(client->txSpeed(), 0.0, kWait);
    client->stopSpeedCal();
}

void TestCommChannels::serialDefaultsAndParameters()
{
    NRs232 serial;
    QCOMPARE(serial.type(), 0);
    QCOMPARE(serial.state(), 0);
    QCOMPARE(serial.parameters().baudOrPort, 115200);
    QCOMPARE(serial.parameters().nameOrIpText(), QStringLiteral("COM1"));
    // All 20 characters are kept when there is no NUL.
    char name[20];
    // The array is filled completely and has no terminator, so setParameters must stop at 20
    // characters by itself.
    std::fill(std::begin(name), std::end(name), 'p');
    QVERIFY(serial.setParameters(9600, name));
    QCOMPARE(serial.parameters().nameOrIpText(), QString(20, QLatin1Char('p')));
    QCOMPARE(serial.parameters().baudOrPort, 9600);
}

void TestCommChannels::serialOpenFailsOnMissingPort()
{
    NRs232 serial;
    serial.setParameters(115200, (testenv::scratchDir() + "/no-such-port").toLocal8Bit().constData());
    QVERIFY(!serial.open());
    QCOMPARE(serial.state(), 0);
    QVERIFY(!serial.errorString().isEmpty());
    QCOMPARE(serial.write("lost"), qint64(4));
    // Enumeration lists real ports only; it must not fail here.
    QVERIFY(!NRs232::availablePorts().contains(QStringLiteral("no-such-port")));
}

void TestCommChannels::serialWritesAndReopens()
{
    PtyPair pty;
    QVERIFY(pty.start());
    PtyEnd far(pty.b());
    QVERIFY(far.fd >= 0);
    auto serial = openedSerial(pty);
    QVERIFY2(serial, "the pty opened despite its missing modem lines");
    QCOMPARE(serial->state(), 3);
    // Started before the write, so that its bytes are counted.
    serial->startSpeedCal();
    QCOMPARE(serial->write("hello"), qint64(5));
    QByteArray got;
    // The pty may pass the text on in pieces, so each poll appends what has come so far.
    QTRY_VERIFY_WITH_TIMEOUT((got += far.readSome()) == "hello", kWait);
    QTRY_VERIFY_WITH_TIMEOUT(serial->txSpeed() > 0.0, kWait);
    // Five bytes in one tick: 5 / 1024 = 0.0048828125.
    QCOMPARE(serial->txSpeed(), 5 / 1024.0);
    // open again reopens with the stored settings.
    QVERIFY(serial->open());
    QCOMPARE(serial->write("again"), qint64(5));
    got.clear();
    QTRY_VERIFY_WITH_TIMEOUT((got += far.readSome()) == "again", kWait);
    serial->close();
    QCOMPARE(serial->state(), 0);
}

// Ten bursts 5 ms apart, written from the event loop as a device would. The
// relay between the ptys may stretch a gap on a loaded machine, so what counts
// is when the bytes reach the port: a chunk ends only after the line was quiet
// for the gather time (less the coarse timer's slack), and rounds repeat until
// bytes of two arrivals went on in one chunk.
void TestCommChannels::serialGathersBursts()
{
    PtyPair pty;
    QVERIFY(pty.start());
    PtyEnd far(pty.b());
    auto serial = openedSerial<ArrivalProbe>(pty);
    QVERIFY(serial);
    // Three quarters of the gather time, turned from milliseconds into nanoseconds to match the
    // arrival times. Multiplying by 3 before dividing by 4 keeps the integer division from losing
    // more than a fraction of a millisecond.
    constexpr qint64 quietNs = NRs232::kGatherMs * 3 / 4 * 1000000LL;
    bool gathered = false;
    for (int round = 0; round < 20 && !gathered; ++round) {
        // Both lists are cleared together at the start of a round, so the counts in the arrivals
        // begin at 0 again and match the chunks of that round.
        serial->arrivals.clear();
        serial->chunks.clear();
        QByteArray sent;
        for (int i = 0; i < 10; ++i) {
            // Waiting runs the event loop, so the port is read and the gather timer can fire
            // between bursts, as it would in the program.
            if (i > 0)
                QTest::qWait(5);
            // Each burst starts with its own digit, "0abc" to "9abc", so lost, repeated or swapped
            // bytes show up in the joined text.
            const QByteArray burst = QByteArray::number(i) + "abc";
            QVERIFY(far.write(burst));
            sent += burst;
        }
        QTRY_COMPARE_WITH_TIMEOUT(serial->chunks.join(), sent, kWait);
        // Leaves time for surplus bytes to arrive after the text was already complete.
        QTest::qWait(100);
        QCOMPARE(serial->chunks.join(), sent);
        const auto& arrivals = serial->arrivals;
        for (int k = 1; k < arrivals.size(); ++k) {
            const qint64 gapNs = arrivals[k].atNs - arrivals[k - 1].atNs;
            // With counts 0, 0, 1, the first two arrivals were gathered, while a chunk ended
            // before the third, so the gap between the second and third must be at least quietNs.
            // The gap is checked in every round that runs, even one that gathers nothing.
            if (arrivals[k].chunksBefore == arrivals[k - 1].chunksBefore)
                gathered = true;
            else
                QVERIFY2(gapNs >= quietNs, qPrintable(QString("a chunk ended between arrivals %1 us apart")
                                                          .arg(gapNs / 1000)));
        }
    }
    QVERIFY2(gathered, "no round brought two arrivals within the gather time");
}

void TestCommChannels::serialSplitsOnGap()
{
    PtyPair pty;
    QVERIFY(pty.start());
    PtyEnd far(pty.b());
    auto serial = openedSerial(pty);
    QVERIFY(serial);
    serial->startSpeedCal();
    QList<QByteArray> chunks;
    connect(serial.get(), &NTransmissionClient::reciveDatas, this, [&](const QByteArray& c) { chunks << c; });
    QVERIFY(far.write("first"));
    // The second text is not written until the first has come out as a chunk, so the two cannot be
    // gathered however slow the machine is.
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 1, kWait);
    QTest::qWait(25);
    QVERIFY(far.write("second"));
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 2, kWait);
    QCOMPARE(chunks, (QList<QByteArray>{"first", "second"}));
    QTRY_VERIFY_WITH_TIMEOUT(serial->rxSpeed() > 0.0, kWait);
}

void TestCommChannels::udpStateMapping()
{
    NUdpServer server;
    QCOMPARE(server.type(), 3);
    QCOMPARE(server.mapState(4), 4);
    QCOMPARE(server.mapState(0), 0);
    QCOMPARE(server.mapState(6), 6);
    QCOMPARE(server.mapState(7), 7);
    // Values outside the known states, below or above, fall back to 7.
    QCOMPARE(server.mapState(-1), 7);
    QCOMPARE(server.mapState(42), 7);
    QCOMPARE(server.parameters().baudOrPort, 60007);
    QVERIFY(server.parameters().nameOrIpText().isEmpty());
    // A datagram channel computes no rates.
    server.startSpeedCal();
    QTest::qWait(1200);
    QCOMPARE(server.rxSpeed(), 0.0);
}

void TestCommChannels::udpDatagrams_data()
{
    QTest::addColumn<bool>("portHeldElsewhere");
    QTest::newRow("port free") << false;
    // The binding on any address is refused then; the local one still holds.
    QTest::newRow("port held unshared on another address") << true;
}

void TestCommChannels::udpDatagrams()
{
    QFETCH(bool, portHeldElsewhere);
    QUdpSocket holder;
    if (portHeldElsewhere)
        QVERIFY(testenv::bindUnshared(holder, QHostAddress(testenv::hostInNet(1)), 60007));
    NUdpServer server;
    server.bindLocal(testenv::host());
    // The local binding must succeed in both rows, even while another socket holds the port on a
    // different address.
    QCOMPARE(server.state(), 4);
    QList<QByteArray> got;
    connect(&server, &NUdpServer::reciveDatas, this, [&](const QByteArray& d) { got << d; });

    // To a host: the stored port, 60007 unless changed; here ourselves.
    QCOMPARE(server.writeTo("hello", testenv::host()), qint64(5));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, kWait);
    QCOMPARE(got.first(), QByteArray("hello"));

    // A zero-length datagram is not emitted; each other datagram is one chunk.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(testenv::host()), 0));
    peer.writeDatagram(QByteArray(), QHostAddress(testenv::host()), 60007);
    peer.writeDatagram("a", QHostAddress(testenv::host()), 60007);
    peer.writeDatagram("bc", QHostAddress(testenv::host()), 60007);
    // "hello" plus the two non-empty datagrams. The empty one was sent first, so if it were
    // emitted it would stand at index 1 and fail the next comparison.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 3, kWait);
    QCOMPARE(got.at(1), QByteArray("a"));
    QCOMPARE(got.at(2), QByteArray("bc"));

    // Another stored port: writeTo goes there.
    server.setParameters(peer.localPort(), "");
    QCOMPARE(server.writeTo("to peer", testenv::host()), qint64(7));
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), kWait);
    // Sized from the waiting datagram, since readDatagram discards whatever does not fit the
    // buffer.
    QByteArray d(int(peer.pendingDatagramSize()), '\0');
    peer.readDatagram(d.data(), d.size());
    QCOMPARE(d, QByteArray("to peer"));
}

// Runs on a core application without widgets, so the channels must work with nothing more than an
// event loop.
QTEST_GUILESS_MAIN(TestCommChannels)
#include "test_comm_channels.moc"
