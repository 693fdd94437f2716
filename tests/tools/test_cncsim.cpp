// End-to-end tests of the controller simulator over raw sockets and pty
// bytes: byte-exact replies, faults, the control port, serial framing.

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "cncsim.h"
#include "ptypair.h"
#include "testenv.h"

using testenv::hex;
using testenv::toHex;

namespace {

// Upper limit for waits that should succeed: a reply that comes ends the wait early, so the full
// ten seconds are spent only when a test is about to fail.
constexpr int replyTimeoutMs = 10000;
// How long a test listens to be sure that no reply comes.
constexpr int silenceMs = 800;

// Lays out a request as four head bytes, a 16-bit length with the low byte first, the unit byte
// and the body. The body 42 01 8C 91 0F 00 has 6 bytes, so the length field reads 07 00 and the
// whole frame has 13 bytes.
QByteArray tcpFrame(const QByteArray& body, const QByteArray& head = hex("00 00 00 00"), char unit = 0)
{
    // The length field counts the unit byte along with the body, but not the head or itself.
    const int length = body.size() + 1;
    // The sum starts from a QByteArray, so each char is appended to it; two chars added first
    // would give an integer.
    return head + char(length & 0xFF) + char(length >> 8) + unit + body;
}

// Reads one reply frame, sized by its length field in the given byte order.
QByteArray readReply(QTcpSocket& socket, bool highFirst = false)
{
    // The target grows as bytes arrive: 7 until the length field is in, then 6 plus that length.
    // With 07 00 in bytes 4 and 5 it becomes 13. On a timeout or a closed connection the part
    // received so far is returned, and the caller's comparison shows it.
    QByteArray frame;
    QDeadlineTimer deadline(replyTimeoutMs);
    auto want = [&] {
        if (frame.size() < 7)
            return 7;
        const int lo = quint8(frame[highFirst ? 5 : 4]), hi = quint8(frame[highFirst ? 4 : 5]);
        return 6 + lo + 256 * hi;
    };
    while (frame.size() < want() && !deadline.hasExpired()) {
        // waitForReadyRead reports only newly arrived data, so bytes already buffered have to be
        // checked first, or a reply left over from an earlier read would be waited for in vain.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        // Takes no more than this frame needs, so that a second reply that came in the same packet
        // stays in the socket for the next call.
        frame += socket.read(want() - frame.size());
    }
    return frame;
}

// Sends a body with a zero head and unit and returns the reply's body without its 7 leading bytes.
// A missing reply gives an empty array. It reads the length low byte first, so it relies on the
// order that init() sets.
QByteArray exchange(QTcpSocket& socket, const QByteArray& body)
{
    socket.write(tcpFrame(body));
    socket.waitForBytesWritten(replyTimeoutMs);
    const QByteArray reply = readReply(socket);
    return reply.mid(7);
}

// Holds for a connection the other side has closed as well, since waitForReadyRead returns false
// then too. Tests that expect a close check the socket's state instead.
bool silent(QTcpSocket& socket)
{
    return socket.bytesAvailable() == 0 && !socket.waitForReadyRead(silenceMs);
}

// The CRC of Modbus RTU: it starts at FFFF and works on the lowest bit first with the reflected
// polynomial A001. Its low byte goes out first, as rtuFrame() appends it.
quint16 crc16(const QByteArray& data)
{
    quint16 crc = 0xFFFF;
    for (char c : data) {
        // Without the cast, a char of 80 or above would be sign-extended where char is signed, and
        // would flip the high byte of the CRC as well.
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Puts address 1 in front of the body and the CRC, which covers the address too, behind it. A
// 6-byte body becomes a frame of 9 bytes, with neither head nor length field.
QByteArray rtuFrame(const QByteArray& body)
{
    QByteArray frame = char(1) + body;
    const quint16 crc = crc16(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

// The test's end of a pty pair, raw.
class SerialEnd
{
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. A failed open leaves
    // -1 in the descriptor, which the caller finds out through isOpen().
    explicit SerialEnd(const QString& path) : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY))
    {
        if (m_fd < 0)
            return;
        termios tio{};
        tcgetattr(m_fd, &tio);
        // Raw mode turns off echo, line buffering and the translation of line ends and control
        // characters, which would alter or hold back binary frames.
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~SerialEnd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // One write call without a retry: a partly written frame counts as a failure.
    bool write(const QByteArray& bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }
    // Reads until `size` bytes came or nothing came for `quietMs`.
    QByteArray read(int size, int quietMs = replyTimeoutMs)
    {
        // The quiet time starts anew after each piece, so the whole read may last longer than
        // quietMs. Up to 512 bytes are taken at a time, so more than `size` may come back, and a
        // comparison then shows the surplus.
        QByteArray data;
        pollfd p{m_fd, POLLIN, 0};
        while (data.size() < size && ::poll(&p, 1, quietMs) > 0) {
            char buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            data.append(buf, int(n));
        }
        return data;
    }

private:
    // Owned by this object and closed in the destructor; -1 when the open failed.
    int m_fd;
};

}  // namespace

// One simulator and one pty pair serve the whole run. init() puts back faults, records, length
// order, capacity, drain rate and four variables before each test and each data row. It does not
// touch loaded files, information texts or query_opens, so a test that changes query_opens has to
// set it back itself.
class TestCncSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requests_data();
    void requests();
    void writesAreStored();
    void headerEchoAndLengthOrder();
    void dncMemoryFillsAndDrains();
    void mdiText();
    void transferStateQuery();
    void fileReadAndInformation();
    void faults_data();
    void faults();
    void stallUntilCleared();
    void unnumberedRepliesCarryIdZero();
    void busyTurnsAwayConnections();
    void receivedFrames();
    void queuedCountsFurtherRequestsOnly_data();
    void queuedCountsFurtherRequestsOnly();
    void serialFraming();
    void badInputKeepsSimAlive();
    void requestSentWhileReplying();
    void disconnectEndsOpenConnections();
    void manyConnections();

private:
    std::unique_ptr<QTcpSocket> connectSim();

    // Declared before the simulator, so that it is destroyed after it: the simulator has one end
    // of this pair as its serial line.
    PtyPair m_pty;
    CncSim m_sim;
};

// Opens a new connection per call. A failed connect only warns and still returns the socket, so
// callers can use the pointer unchecked, and the failure shows in what they compare next.
std::unique_ptr<QTcpSocket> TestCncSim::connectSim()
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(m_sim.host(), CncSim::protocolPort);
    if (!socket->waitForConnected(replyTimeoutMs))
        qWarning("cannot connect: %s", qPrintable(socket->errorString()));
    return socket;
}

void TestCncSim::initTestCase()
{
    // The pair has to exist before the simulator starts, as its first end is passed on the command
    // line. The test opens the second end in serialFraming().
    QVERIFY(m_pty.start());
    // A long quiet gap, so that the split frame below is gathered however
    // slowly the machine runs.
    QVERIFY(m_sim.start({"--serial", m_pty.a(), "--serial-gap", "3000"}));
}

void TestCncSim::init()
{
    QVERIFY(m_sim.clearFaults());
    QVERIFY(m_sim.clearReceived());
    QVERIFY(m_sim.control({{"cmd", "length_order"}, {"value", "low"}}).value("ok").toBool());
    QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", 65536}}).value("ok").toBool());
    QVERIFY(m_sim.control({{"cmd", "drain"}, {"rate", 0}}).value("ok").toBool());
    // The values that the request table and many later tests expect. An address is the channel
    // times 1000000 plus an offset: 1020222 is offset 20222 of channel 1, apart from the plain
    // 20222, so a read of the wrong one gives 1000 instead of 7.
    QVERIFY(m_sim.setVar(1020300, 5));
    QVERIFY(m_sim.setVar(20222, 1000));
    QVERIFY(m_sim.setVar(1020222, 7));
    QVERIFY(m_sim.setVar(1020210, -2));
}

void TestCncSim::requests_data()
{
    // Both columns hold bodies only, as exchange() adds and removes the rest. Numbers are 32 bits
    // with the low byte first: E8 03 00 00 is 1000 and FE FF FF FF is -2. A refusal is a single
    // byte with the top bit set, such as C4 for a 44 request.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    // Addresses: 1020300 = 8C 91 0F 00, 20222 = FE 4E 00 00, 20210 = F2 4E 00 00.
    QTest::newRow("B list read") << hex("42 03 8C910F00 FE4E0000 F24E0000")
                                 << hex("42 03 05000000 E8030000 00000000");
    // Code 41 comes in two forms: a start address with a 32-bit count, here 20222 and 20223, or a
    // count byte followed by addresses. The reply has a count byte in both.
    QTest::newRow("A run read") << hex("41 FE4E0000 02000000") << hex("41 02 E8030000 00000000");
    QTest::newRow("A list read") << hex("41 01 8C910F00") << hex("41 01 05000000");
    // A write is acknowledged by repeating the whole request, count and pairs included.
    QTest::newRow("D write") << hex("44 02 8C910F00 05000000 FE4E0000 E8030000")
                             << hex("44 02 8C910F00 05000000 FE4E0000 E8030000");
    // The channel byte 1 applies to the offsets 20222 and 20210, so 1020222 and 1020210 are read,
    // giving 7 and -2. In the next row the address already holds a channel and is used as it is.
    QTest::newRow("F channel read") << hex("46 01 02 FE4E0000 F24E0000") << hex("46 01 02 07000000 FEFFFFFF");
    QTest::newRow("F full address") << hex("46 01 01 8C910F00") << hex("46 01 01 05000000");
    QTest::newRow("H channel write") << hex("48 01 02 48D50100 00000000 47D50100 CF070000")
                                     << hex("48 01 02 48D50100 00000000 47D50100 CF070000");
    // 0x00029810 is 170000, one more than the highest valid offset 169999.
    QTest::newRow("B offset 170000") << hex("42 01 10980200") << hex("C2");
    QTest::newRow("B negative") << hex("42 01 FFFFFFFF") << hex("C2");
    QTest::newRow("B 17000000") << hex("42 01 C0664901") << hex("C2");
    // The count promises three addresses and the body holds one: the request is refused as a
    // whole, with no values for the part that is there.
    QTest::newRow("B count beyond body") << hex("42 03 8C910F00") << hex("C2");
    QTest::newRow("B count 0") << hex("42 00") << hex("C2");
    // The run starts at the valid 169999 and its second address is 170000, so the end of a run is
    // checked too. The refusal expected here is C2, as for code 42.
    QTest::newRow("A run past offset 169999") << hex("41 0F980200 02000000") << hex("C2");
    QTest::newRow("D invalid address") << hex("44 01 10980200 01000000") << hex("C4");
    QTest::newRow("D truncated pair") << hex("44 01 8C910F00") << hex("C4");
    // 0x11 is channel 17. The offset 20222 behind it is valid, so the refusal comes from the
    // channel.
    QTest::newRow("F channel 17") << hex("46 11 01 FE4E0000") << hex("C6");
    QTest::newRow("H truncated") << hex("48 01 01 FE4E0000") << hex("C8");
    QTest::newRow("unknown code") << hex("43 00") << hex("C3");
    QTest::newRow("unknown d sub-code") << hex("64 09") << hex("E4");
    QTest::newRow("unknown f sub-code") << hex("66 09") << hex("E6");
    QTest::newRow("watchdog") << hex("70") << hex("70 01");
}

void TestCncSim::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    auto socket = connectSim();
    // Compared as hex text, so that a mismatch prints readable bytes.
    QCOMPARE(toHex(exchange(*socket, request)), toHex(reply));
}

// Writes go over the protocol and are read back through the control port, so a write that is only
// echoed and not stored is caught.
void TestCncSim::writesAreStored()
{
    auto socket = connectSim();
    QCOMPARE(toHex(exchange(*socket, hex("44 01 8C910F00 2A000000"))), toHex(hex("44 01 8C910F00 2A000000")));
    QCOMPARE(m_sim.var(1020300), 42);
    // Channel 2, offset 20222 is 2020222; the full address keeps its channel.
    exchange(*socket, hex("48 02 02 FE4E0000 09000000 8C910F00 0B000000"));
    QCOMPARE(m_sim.var(2020222), 9);
    QCOMPARE(m_sim.var(1020300), 11);
    // A refused write stores none of its pairs.
    QCOMPARE(toHex(exchange(*socket, hex("44 02 8C910F00 01000000 10980200 01000000"))), toHex(hex("C4")));
    // The first pair of the refused write was valid and would have set 1. The value still being 11
    // shows that the addresses are checked before anything is stored.
    QCOMPARE(m_sim.var(1020300), 11);
    QCOMPARE(toHex(exchange(*socket, hex("42 01 8C910F00"))), toHex(hex("42 01 0B000000")));
}

void TestCncSim::headerEchoAndLengthOrder()
{
    auto socket = connectSim();
    // Head and unit are all different and not zero, so a reply that swaps, drops or zeroes one of
    // them does not match.
    const QByteArray request = tcpFrame(hex("42 01 8C910F00"), hex("12 34 56 78"), char(0x9A));
    socket->write(request);
    QCOMPARE(toHex(readReply(*socket)), toHex(hex("12 34 56 78 07 00 9A 42 01 05000000")));

    QVERIFY(m_sim.control({{"cmd", "length_order"}, {"value", "high"}}).value("ok").toBool());
    // The same request with its length still low byte first: the setting turns round the length in
    // the reply, from 07 00 to 00 07. readReply() has to be told, or it would take 00 07 for 1792
    // and wait for more.
    socket->write(request);
    QCOMPARE(toHex(readReply(*socket, true)), toHex(hex("12 34 56 78 00 07 9A 42 01 05000000")));
    QVERIFY(!m_sim.control({{"cmd", "length_order"}, {"value", "middle"}}).value("ok").toBool());
}

void TestCncSim::dncMemoryFillsAndDrains()
{
    // Ten bytes, so that a few short texts cross the limit. Pending text is what counts: 8 bytes
    // leave room, 12 are full, and after 5 are drained 7 leave room again.
    QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", 10}}).value("ok").toBool());
    auto socket = connectSim();
    QCOMPARE(toHex(exchange(*socket, hex("64 01 01 01") + "DNC")), toHex(hex("64 01 01 01 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 05"))), toHex(hex("64 05 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "ABCDEFGH")), toHex(hex("64 03 00")));
    QCOMPARE(toHex(exchange(*socket, hex("66 04 01") + "DNC")), toHex(hex("66 04 01 00")));
    // The last byte of a cycle start is its result: 00 started, 02 refused because a program
    // already runs and, further down, 03 for no such program.
    QCOMPARE(toHex(exchange(*socket, hex("66 04 01") + "DNC")), toHex(hex("66 04 01 02")));
    QCOMPARE(toHex(exchange(*socket, hex("64 01 01 01") + "DNC")), toHex(hex("64 01 01 01 02")));
    // 12 bytes unexecuted: stored, but now full.
    QCOMPARE(toHex(exchange(*socket, hex("64 02") + "IJKL")), toHex(hex("64 02 02")));
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 01"))), toHex(hex("64 06 01 01 02")));
    // This query answers 00 while there is room, 01 when the memory is full and 02 once the sender
    // has ended the text with 64 04.
    QCOMPARE(toHex(exchange(*socket, hex("64 05"))), toHex(hex("64 05 01")));
    // A sender that ignores the full state is refused and nothing is stored.
    QCOMPARE(toHex(exchange(*socket, hex("64 02") + "XXXX")), toHex(hex("64 02 01")));
    QCOMPARE(m_sim.dnc().value("text").toString(), QString("ABCDEFGHIJKL"));

    QVERIFY(m_sim.control({{"cmd", "drain"}, {"bytes", 5}}).value("ok").toBool());
    QCOMPARE(m_sim.dnc().value("pending").toInt(), 7);
    QCOMPARE(toHex(exchange(*socket, hex("64 05"))), toHex(hex("64 05 00")));
    // 7 pending and 2 new bytes make 9, still below the capacity of 10, so the answer is 00 and
    // not 02.
    QCOMPARE(toHex(exchange(*socket, hex("64 02") + "MN")), toHex(hex("64 02 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 04"))), toHex(hex("64 04 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 05"))), toHex(hex("64 05 02")));

    QJsonObject dnc = m_sim.dnc();
    // The text keeps what has already been consumed, so it shows the 14 letters received; only the
    // pending count goes down.
    QCOMPARE(dnc.value("text").toString(), QString("ABCDEFGHIJKLMN"));
    QCOMPARE(dnc.value("state").toString(), QString("ended"));
    // Ending the transfer does not end the program: it still has 9 bytes to consume.
    QVERIFY(dnc.value("running").toBool());
    // The program ends when its text is consumed; then a new file is accepted.
    QVERIFY(m_sim.control({{"cmd", "drain"}}).value("ok").toBool());
    QVERIFY(!m_sim.dnc().value("running").toBool());
    QCOMPARE(toHex(exchange(*socket, hex("64 01 01 01") + "DNC")), toHex(hex("64 01 01 01 00")));
    // 12 bytes in one piece exceed the capacity at once. They are accepted with the full state,
    // just as when the limit was crossed by appending.
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "ABCDEFGHIJKL")), toHex(hex("64 03 02")));
    // An empty name is no program; "DNC" runs the memory.
    QCOMPARE(toHex(exchange(*socket, hex("66 04 01"))), toHex(hex("66 04 01 03")));
    QCOMPARE(toHex(exchange(*socket, hex("66 04 01") + "DNC")), toHex(hex("66 04 01 00")));
    // With a drain rate the running program makes room by itself.
    QVERIFY(m_sim.control({{"cmd", "drain"}, {"rate", 20}}).value("ok").toBool());
    // The query is repeated because the memory empties with time: from 12 pending bytes it has to
    // fall below the limit. The long timeout allows for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(toHex(exchange(*socket, hex("64 05"))), toHex(hex("64 05 00")), 20000);
    QCOMPARE(toHex(exchange(*socket, hex("66 03 01"))), toHex(hex("66 03 01 00")));
    QVERIFY(!m_sim.dnc().value("running").toBool());
}

void TestCncSim::mdiText()
{
    auto socket = connectSim();
    // The bytes after 64 01 are the channel, 2, and the target, 5. No name follows, unlike for the
    // DNC memory or a file.
    QCOMPARE(toHex(exchange(*socket, hex("64 01 02 05"))), toHex(hex("64 01 02 05 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "G0 X1")), toHex(hex("64 03 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 02") + " Y2")), toHex(hex("64 02 00")));
    // The text is complete only after 64 04: both pieces are in by now, yet the transfer still
    // counts as open.
    QVERIFY(!m_sim.mdi().value("ended").toBool());
    QCOMPARE(toHex(exchange(*socket, hex("64 04"))), toHex(hex("64 04 00")));
    const QJsonObject mdi = m_sim.mdi();
    QCOMPARE(mdi.value("text").toString(), QString("G0 X1 Y2"));
    QCOMPARE(mdi.value("channel").toInt(), 2);
    QVERIFY(mdi.value("ended").toBool());
    // Appending without an announced transfer is refused.
    QCOMPARE(toHex(exchange(*socket, hex("64 02") + "X")), toHex(hex("64 02 01")));
}

void TestCncSim::transferStateQuery()
{
    auto socket = connectSim();
    // Joins target, name and text of the open transfer. Missing fields read as empty strings, so
    // "::" means that none is open.
    const auto transfer = [&] {
        const QJsonObject t = m_sim.control({{"cmd", "transfer"}});
        return t.value("target").toString() + ":" + t.value("name").toString() + ":" + t.value("text").toString();
    };
    // Answered as a file information would be now (0 allowed, 1 bad
    // request, 2 a program runs), opening nothing.
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 03") + "O5")), toHex(hex("64 06 01 03 00")));
    // This refusal is the proof that the allowed query before it opened nothing: text without an
    // open transfer gets 01.
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "G0")), toHex(hex("64 03 01")));
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 03"))), toHex(hex("64 06 01 03 01")));
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 09") + "O5")), toHex(hex("64 06 01 09 01")));
    // With the target byte missing, the reply carries 00 in its place, so its length stays the
    // same.
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01"))), toHex(hex("64 06 01 00 01")));
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 01") + "DNC")), toHex(hex("64 06 01 01 00")));
    // An open transfer stays as it is, with or without a query of another file.
    QCOMPARE(toHex(exchange(*socket, hex("64 01 01 03") + "O6")), toHex(hex("64 01 01 03 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 03") + "O5")), toHex(hex("64 06 01 03 00")));
    // The text has to land in O6, which was announced, and not in O5, which was only asked about
    // in between.
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "G1")), toHex(hex("64 03 00")));
    QCOMPARE(transfer(), QString("file:O6:G1"));
    // A refused file information leaves it open too.
    QCOMPARE(toHex(exchange(*socket, hex("64 01 01 09") + "O5")), toHex(hex("64 01 01 09 01")));
    QCOMPARE(transfer(), QString("file:O6:G1"));
    QCOMPARE(toHex(exchange(*socket, hex("64 04"))), toHex(hex("64 04 00")));
    QCOMPARE(transfer(), QString("::"));
    // While the DNC program runs, a DNC transfer is refused.
    QCOMPARE(toHex(exchange(*socket, hex("64 01 01 01") + "DNC")), toHex(hex("64 01 01 01 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "G0")), toHex(hex("64 03 00")));
    QCOMPARE(toHex(exchange(*socket, hex("66 04 01") + "DNC")), toHex(hex("66 04 01 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 01") + "DNC")), toHex(hex("64 06 01 01 02")));
    QCOMPARE(toHex(exchange(*socket, hex("66 03 01"))), toHex(hex("66 03 01 00")));
    // A controller told to take an allowed query as naming the file opens it.
    QVERIFY(m_sim.control({{"cmd", "query_opens"}, {"value", true}}).value("ok").toBool());
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 03") + "O5")), toHex(hex("64 06 01 03 00")));
    QCOMPARE(toHex(exchange(*socket, hex("64 03") + "M30")), toHex(hex("64 03 00")));
    // Even in this mode a query that is not allowed opens nothing: the transfer to O5 goes on with
    // its text untouched.
    QCOMPARE(toHex(exchange(*socket, hex("64 06 01 09") + "O8")), toHex(hex("64 06 01 09 01")));
    QCOMPARE(transfer(), QString("file:O5:M30"));
    QCOMPARE(toHex(exchange(*socket, hex("64 04"))), toHex(hex("64 04 00")));
    // Ending the transfer turns its text into a file, which the control port can then read by
    // name.
    QCOMPARE(m_sim.control({{"cmd", "file"}, {"path", "O5"}}).value("text").toString(), QString("M30"));
    // init() does not reset this setting, so it is switched off here for the tests that follow.
    QVERIFY(m_sim.control({{"cmd", "query_opens"}, {"value", false}}).value("ok").toBool());
}

void TestCncSim::fileReadAndInformation()
{
    // Placed through the control port, so that reading is tested without depending on the transfer
    // commands.
    QVERIFY(m_sim.control({{"cmd", "file"}, {"path", "O1234"}, {"text", "G1 X5\n"}}).value("ok").toBool());
    auto socket = connectSim();
    QCOMPARE(toHex(exchange(*socket, hex("63 01") + "NONE")), toHex(hex("63 01 00")));
    QCOMPARE(toHex(exchange(*socket, hex("63 01") + "O1234")), toHex(hex("63 01 01")));
    // The byte after 63 02 is the number of text bytes that follow, here 6. Reading on at the end
    // gives 0, which tells the reader to stop.
    QCOMPARE(toHex(exchange(*socket, hex("63 02"))), toHex(hex("63 02 06") + "G1 X5\n"));
    QCOMPARE(toHex(exchange(*socket, hex("63 02"))), toHex(hex("63 02 00")));
    QCOMPARE(toHex(exchange(*socket, hex("63 03"))), toHex(hex("63 03 01")));

    // A program file loaded by text transfer becomes a file; cycle start runs it by name.
    QCOMPARE(toHex(exchange(*socket, hex("64 01 03 03") + "O7")), toHex(hex("64 01 03 03 00")));
    // The replies to these two steps are not looked at: the file checked next would be missing or
    // wrong if either had failed.
    exchange(*socket, hex("64 03") + "M30\n");
    exchange(*socket, hex("64 04"));
    QCOMPARE(m_sim.control({{"cmd", "file"}, {"path", "O7"}}).value("text").toString(), QString("M30\n"));
    QCOMPARE(toHex(exchange(*socket, hex("66 04 03") + "O9")), toHex(hex("66 04 03 03")));
    QCOMPARE(toHex(exchange(*socket, hex("66 04 03") + "O7")), toHex(hex("66 04 03 00")));
    // The name of the program running in channel 3, closed by a zero byte. Once it is stopped,
    // only the zero byte is left.
    QCOMPARE(toHex(exchange(*socket, hex("67 05 03"))), toHex(hex("67 05") + "O7" + hex("00")));
    QCOMPARE(toHex(exchange(*socket, hex("66 03 03"))), toHex(hex("66 03 03 00")));
    QCOMPARE(toHex(exchange(*socket, hex("67 05 03"))), toHex(hex("67 05 00")));

    QVERIFY(m_sim.control({{"cmd", "info"}, {"item", 0xF0}, {"text", "v2"}}).value("ok").toBool());
    QCOMPARE(toHex(exchange(*socket, hex("67 F0"))), toHex(hex("67 F0") + "v2" + hex("00")));
    // An item that was never given a text is refused with E7, not answered with an empty text.
    QCOMPARE(toHex(exchange(*socket, hex("67 90"))), toHex(hex("E7")));

    QCOMPARE(toHex(exchange(*socket, hex("66 02 07"))), toHex(hex("66 02")));
    const QByteArray clock = exchange(*socket, hex("66 01"));
    // Two code bytes and four more that depend on the time, so only the size and the code can be
    // compared.
    QCOMPARE(clock.size(), 6);
    QCOMPARE(toHex(clock.left(2)), toHex(hex("66 01")));
}

void TestCncSim::faults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("parameters");
    QTest::addColumn<QByteArray>("faultyReply");  // the second reply; empty: none comes
    QTest::addColumn<bool>("closes");
    // The undisturbed reply to a read of 1020300, which init() sets to 5. The rows below either
    // repeat it or show it with the fault applied.
    const QByteArray good = hex("00 00 00 00 07 00 00 42 01 05000000");
    QTest::newRow("drop") << "drop" << QJsonObject{} << QByteArray() << false;
    // Only the bytes are compared for the delay, split and trickle rows, not the time they take.
    QTest::newRow("delay") << "delay" << QJsonObject{{"ms", 300}} << good << false;
    QTest::newRow("split") << "split" << QJsonObject{{"k", 5}, {"ms", 300}} << good << false;
    QTest::newRow("trickle") << "trickle" << QJsonObject{{"ms", 20}} << good << false;
    // The field says 0A, 7 plus 3, while the frame keeps its real size.
    QTest::newRow("length") << "length" << QJsonObject{{"delta", 3}}
                            << hex("00 00 00 00 0A 00 00 42 01 05000000") << false;
    QTest::newRow("error default") << "error" << QJsonObject{} << hex("00 00 00 00 02 00 00 C2") << false;
    QTest::newRow("error code") << "error" << QJsonObject{{"code", 0xE4}} << hex("00 00 00 00 02 00 00 E4") << false;
    // Byte 7 is the first of the body. The mask is applied by exclusive or, so 42 becomes 43.
    QTest::newRow("damage") << "damage" << QJsonObject{{"at", 7}, {"mask", 0x01}}
                            << hex("00 00 00 00 07 00 00 43 01 05000000") << false;
    // A position past the end wraps round the 13 bytes of the frame: 17 lands on byte 4, the low
    // length byte, and 07 becomes 87.
    QTest::newRow("damage wraps") << "damage" << QJsonObject{{"at", 13 + 4}, {"mask", 0x80}}
                                  << hex("00 00 00 00 87 00 00 42 01 05000000") << false;
    QTest::newRow("truncate") << "truncate" << QJsonObject{{"k", 9}} << hex("00 00 00 00 07 00 00 42 01") << false;
    // A cut beyond the end still removes one byte: 12 of the 13 arrive, so the fault cannot turn
    // into a whole reply by accident.
    QTest::newRow("truncate keeps one back") << "truncate" << QJsonObject{{"k", 99}}
                                             << hex("00 00 00 00 07 00 00 42 01 050000") << false;
    QTest::newRow("reply") << "reply" << QJsonObject{{"hex", "66 09 01"}} << hex("00 00 00 00 04 00 00 66 09 01")
                           << false;
    QTest::newRow("double") << "double" << QJsonObject{{"ms", 50}} << good + good << false;
    QTest::newRow("close") << "close" << QJsonObject{} << QByteArray() << true;
    // A fault set for one service or one request code leaves others alone. The second reply is
    // therefore the good one here and in the last row, while the row between them matches and
    // loses it.
    QTest::newRow("other service") << "drop" << QJsonObject{{"service", "serial"}} << good << false;
    QTest::newRow("its request code") << "drop" << QJsonObject{{"request", 0x42}} << QByteArray() << false;
    QTest::newRow("other request code") << "drop" << QJsonObject{{"request", 0x46}} << good << false;
}

void TestCncSim::faults()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, parameters);
    QFETCH(QByteArray, faultyReply);
    QFETCH(bool, closes);
    // The fault is set for the second request, so the test sends three: the first and the third
    // have to be answered normally, which shows that the fault strikes once.
    QVERIFY(m_sim.setFault(kind, 2, parameters));
    auto socket = connectSim();
    const QByteArray request = tcpFrame(hex("42 01 8C910F00"));
    const QByteArray good = hex("00 00 00 00 07 00 00 42 01 05000000");

    socket->write(request);
    QCOMPARE(toHex(readReply(*socket)), toHex(good));
    socket->write(request);
    if (closes) {
        // The close may have been noticed already, and waitForDisconnected() does not succeed on a
        // socket that is no longer connected, so the state is looked at first.
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(replyTimeoutMs));
        return;
    }
    if (faultyReply.isEmpty()) {
        QVERIFY(silent(*socket));
    } else {
        // Collected by the expected size and not with readReply(), since some of these replies are
        // cut short or carry a false length that it would wait for. Surplus bytes would turn up in
        // the comparison of the third reply.
        QByteArray reply;
        QDeadlineTimer deadline(replyTimeoutMs);
        while (reply.size() < faultyReply.size() && !deadline.hasExpired() && socket->waitForReadyRead(replyTimeoutMs))
            reply += socket->readAll();
        QCOMPARE(toHex(reply), toHex(faultyReply));
    }
    socket->write(request);
    QCOMPARE(toHex(readReply(*socket)), toHex(good));
}

void TestCncSim::stallUntilCleared()
{
    QVERIFY(m_sim.setFault("stall", 1));
    auto socket = connectSim();
    socket->write(tcpFrame(hex("44 01 8C910F00 63000000")));
    // Unlike the faults struck once, a stall goes on: the second request below gets no reply
    // either.
    QVERIFY(silent(*socket));
    socket->write(tcpFrame(hex("42 01 8C910F00")));
    QVERIFY(silent(*socket));
    QCOMPARE(m_sim.var(1020300), 99);  // stalled requests are still served
    QVERIFY(m_sim.clearFaults());
    // The reply has to belong to this request. Had the withheld ones been sent on clearing, the
    // answer to the write, which begins with 44, would be read here.
    QCOMPARE(toHex(exchange(*socket, hex("42 01 8C910F00"))), toHex(hex("42 01 63000000")));
}

void TestCncSim::unnumberedRepliesCarryIdZero()
{
    auto socket = connectSim();
    const QByteArray request = tcpFrame(hex("42 01 8C910F00"), hex("12 34 00 00"));
    socket->write(request);
    // Without the fault the head comes back as sent. With it the four bytes are zero and the rest
    // of the frame is unchanged.
    QCOMPARE(toHex(readReply(*socket)), toHex(hex("12 34 00 00 07 00 00 42 01 05000000")));
    QVERIFY(m_sim.setFault("unnumbered", 0));
    socket->write(request);
    QCOMPARE(toHex(readReply(*socket)), toHex(hex("00 00 00 00 07 00 00 42 01 05000000")));
}

void TestCncSim::busyTurnsAwayConnections()
{
    // A negative number of open connections is refused when the fault is set, so it cannot take
    // effect later.
    QVERIFY(!m_sim.setFault("busy", 0, {{"open", -1}}));
    QVERIFY(m_sim.setFault("busy", 0, {{"open", 1}}));
    const QByteArray request = hex("42 01 8C910F00");
    auto first = connectSim();
    QCOMPARE(toHex(exchange(*first, request)), toHex(hex("42 01 05000000")));
    // A second connection while the first is open: accepted, then closed
    // unserved. Requests are not counted against it.
    auto second = connectSim();
    second->write(tcpFrame(request));
    QVERIFY(second->state() == QAbstractSocket::UnconnectedState || second->waitForDisconnected(replyTimeoutMs));
    // Only the first connection's request is on record: the one sent on the second was never taken
    // in.
    QCOMPARE(m_sim.received().size(), 1);
    QCOMPARE(toHex(exchange(*first, request)), toHex(hex("42 01 05000000")));
    // Served again once the first has gone.
    first->disconnectFromHost();
    first.reset();
    std::unique_ptr<QTcpSocket> third;
    QDeadlineTimer deadline(replyTimeoutMs);
    QByteArray reply;
    // The simulator may not have noticed yet that the first connection has gone. A connection
    // turned away meanwhile yields an empty reply, and the next round opens a new one.
    while (reply.isEmpty() && !deadline.hasExpired()) {
        third = connectSim();
        reply = exchange(*third, request);
    }
    QCOMPARE(toHex(reply), toHex(hex("42 01 05000000")));
}

void TestCncSim::receivedFrames()
{
    auto socket = connectSim();
    const QByteArray first = tcpFrame(hex("42 01 8C910F00"), hex("00 01 00 00"));
    const QByteArray second = tcpFrame(hex("66 03 01"));
    socket->write(first + second);  // one write, two frames
    // The replies are read before the record is looked at, so that both requests have been handled
    // by then.
    QVERIFY(!readReply(*socket).isEmpty());
    QVERIFY(!readReply(*socket).isEmpty());
    // The record holds whole frames with their heads, in order of arrival and cut apart although
    // they came in one write.
    QCOMPARE(m_sim.received("protocol"), (QList<QByteArray>{first, second}));
    QVERIFY(m_sim.received("serial").isEmpty());
    // Each frame with the connection it came on and when.
    auto other = connectSim();
    QVERIFY(!exchange(*other, hex("66 03 01")).isEmpty());
    const QList<CncSim::Receipt> receipts = m_sim.receipts("protocol");
    QCOMPARE(receipts.size(), 3);
    QCOMPARE(receipts.at(1).frame, second);
    QVERIFY(receipts.at(0).connection > 0);
    QCOMPARE(receipts.at(1).connection, receipts.at(0).connection);
    // Connection numbers start above 0 and rise, so frames of the same connection can be told from
    // those of a later one.
    QVERIFY(receipts.at(2).connection > receipts.at(0).connection);
    QVERIFY(receipts.at(0).ms <= receipts.at(2).ms);
    QVERIFY(m_sim.clearReceived());
    QVERIFY(m_sim.received().isEmpty());
}

void TestCncSim::queuedCountsFurtherRequestsOnly_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("queued");
    QTest::newRow("one request") << QList<int>{1} << 0;
    QTest::newRow("a further request") << QList<int>{1, 2} << 1;
    // A client's resend of an unanswered request is no further request.
    QTest::newRow("a copy") << QList<int>{1, 1} << 0;
    QTest::newRow("a copy, then a further request") << QList<int>{1, 1, 2} << 1;
}

// The requests go out in one write, so each is there when the one before is
// answered.
void TestCncSim::queuedCountsFurtherRequestsOnly()
{
    QFETCH(QList<int>, ids);
    QFETCH(int, queued);
    auto socket = connectSim();
    QByteArray requests;
    // The id fills the first two head bytes, high byte first: id 2 gives 00 02 00 00. Equal ids
    // give identical frames, which is what makes the second one a copy.
    for (int id : ids)
        requests += tcpFrame(hex("42 01 8C910F00"), QByteArray(1, char(id >> 8)) + char(id) + hex("00 00"));
    socket->write(requests);
    // Copies are answered as well, so there is one reply to read for each id. Only after the last
    // reply is the count final.
    for (int i = 0; i < ids.size(); ++i)
        QVERIFY(!readReply(*socket).isEmpty());
    QCOMPARE(m_sim.queued(), queued);
}

void TestCncSim::serialFraming()
{
    SerialEnd port(m_pty.b());
    QVERIFY(port.isOpen());
    const QByteArray request = rtuFrame(hex("42 01 8C910F00"));
    const QByteArray reply = rtuFrame(hex("42 01 05000000"));
    QVERIFY(port.write(request));
    QCOMPARE(toHex(port.read(reply.size())), toHex(reply));

    // Split by the line: gathered until the CRC matches.
    QVERIFY(port.write(request.left(3)));
    // A pause well inside the 3000 ms gap given at the start, so both parts belong to one frame
    // although they arrive apart.
    QTest::qWait(100);
    QVERIFY(port.write(request.mid(3)));
    QCOMPARE(toHex(port.read(reply.size())), toHex(reply));

    // A wrong CRC gets no reply; the next good frame does.
    QByteArray bad = request;
    // Changes only the last byte, the high half of the CRC, so address and body are still a valid
    // request.
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x55);
    QVERIFY(port.write(bad));
    QVERIFY(port.read(1, silenceMs).isEmpty());
    QVERIFY(port.write(request));
    QCOMPARE(toHex(port.read(reply.size())), toHex(reply));

    // A truncated frame right before a good one does not swallow it.
    QVERIFY(port.write(request.left(4)));
    QTest::qWait(100);
    // 4 stray bytes and the 9 of the good frame now lie in one run of 13. The CRC does not match
    // from the first byte on, so the good frame has to be found further in.
    QVERIFY(port.write(request));
    QCOMPARE(toHex(port.read(reply.size())), toHex(reply));

    QVERIFY(m_sim.setFault("crc", 1, {{"service", "serial"}}));
    QVERIFY(port.write(request));
    const QByteArray corrupt = port.read(reply.size());
    // The fault spoils just the two CRC bytes; address, body and size stay right, so a client can
    // only notice it by checking the CRC.
    QCOMPARE(toHex(corrupt.left(reply.size() - 2)), toHex(reply.left(reply.size() - 2)));
    QVERIFY(corrupt.right(2) != reply.right(2));

    // Frames with a wrong CRC are recorded too, although they get no reply.
    QVERIFY(m_sim.received("serial").contains(request));
    QVERIFY(m_sim.received("serial").contains(bad));
}

void TestCncSim::badInputKeepsSimAlive()
{
    const QList<QByteArray> garbage{
        hex("00 00 00 00 00 00 00 42"),           // length field 0
        hex("00 00 00 00 FF FF 00"),              // length beyond any request
        hex("00 00 00 00 01 00 00"),              // empty body
        hex("00 00 00 00 0A 00 00 42 01"),        // truncated, then closed
    };
    for (const QByteArray& bytes : garbage) {
        // A connection for each piece, closed at the end of the round, so leftovers of one cannot
        // run into the next.
        auto socket = connectSim();
        socket->write(bytes);
        socket->waitForBytesWritten(replyTimeoutMs);
        QVERIFY2(silent(*socket), qPrintable(toHex(bytes)));
    }
    // A partial frame left alone is dropped before the next request; the
    // simulator's record shows when, however slowly it runs. Its request
    // number tells it from the partial frame above.
    const QByteArray partial = hex("00 05 00 00 0A 00 00 42 01");
    // The pieces above may be on record too, so only what is added after this count is searched.
    const int recorded = m_sim.received("protocol").size();
    auto socket = connectSim();
    socket->write(partial);
    QVERIFY(silent(*socket));
    // The next request must wait for this. The partial frame announces 16 bytes and has 9, so
    // until it is dropped the first 7 bytes of a new request would be taken as its end.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.received("protocol").mid(recorded).contains(partial), replyTimeoutMs);
    QCOMPARE(toHex(exchange(*socket, hex("42 01 8C910F00"))), toHex(hex("42 01 05000000")));
    QVERIFY(!m_sim.control({{"cmd", "get"}, {"addr", 170000}}).value("ok").toBool());
    QVERIFY(!m_sim.control({{"cmd", "no such command"}}).value("ok").toBool());
    QVERIFY(m_sim.control({{"cmd", "ping"}}).value("ok").toBool());
    QVERIFY(m_sim.isRunning());
}

// A request whose head came with the one being answered late and whose rest
// follows while the simulator still waits to reply: its time to come whole
// runs from the reply, not from its head. One whose rest never comes is
// still dropped, and does not swallow the next request.
void TestCncSim::requestSentWhileReplying()
{
    auto socket = connectSim();
    const QByteArray late = tcpFrame(hex("42 01 8C910F00"), hex("00 01 00 00"));
    const QByteArray next = tcpFrame(hex("42 01 8C910F00"), hex("00 02 00 00"));
    const QByteArray lateReply = hex("00 01 00 00 07 00 00 42 01 05000000");
    QVERIFY(m_sim.setFault("delay", 1, {{"ms", 800}}));
    // Five bytes end in the middle of the length field, so the simulator cannot yet know how long
    // the second request will be.
    socket->write(late + next.left(5));
    QVERIFY(socket->waitForBytesWritten(replyTimeoutMs));
    // Short against the 800 ms delay: the rest has to arrive while the first reply is still being
    // held back.
    QTest::qWait(100);
    socket->write(next.mid(5));
    QCOMPARE(toHex(readReply(*socket)), toHex(lateReply));
    QCOMPARE(toHex(readReply(*socket)), toHex(hex("00 02 00 00 07 00 00 42 01 05000000")));
    QCOMPARE(m_sim.received("protocol"), (QList<QByteArray>{late, next}));

    // Sets the test back to its start: with the old fault gone and set anew, the next request is
    // the first again and is delayed once more.
    QVERIFY(m_sim.clearFaults() && m_sim.clearReceived() && m_sim.setFault("delay", 1, {{"ms", 800}}));
    socket->write(late + next.left(5));
    QCOMPARE(toHex(readReply(*socket)), toHex(lateReply));
    // The five bytes on record as a frame of their own show that they were given up; the request
    // sent before that would be added to them.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.received("protocol").contains(next.left(5)), replyTimeoutMs);
    QCOMPARE(toHex(exchange(*socket, hex("42 01 8C910F00"))), toHex(hex("42 01 05000000")));
}

void TestCncSim::disconnectEndsOpenConnections()
{
    auto first = connectSim();
    auto second = connectSim();
    for (auto* socket : {first.get(), second.get()})
        QCOMPARE(toHex(exchange(*socket, hex("42 01 8C910F00"))), toHex(hex("42 01 05000000")));
    QVERIFY(m_sim.control({{"cmd", "disconnect"}}).value("ok").toBool());
    for (auto* socket : {first.get(), second.get()})
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(replyTimeoutMs));
    // Only the open connections are ended: the simulator still listens and serves a new one.
    auto third = connectSim();
    QCOMPARE(toHex(exchange(*third, hex("42 01 8C910F00"))), toHex(hex("42 01 05000000")));
}

void TestCncSim::manyConnections()
{
    for (int round = 0; round < 3; ++round) {
        // Declared inside the round, so the five connections close together at its end and the
        // next round begins with new ones.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 5; ++i)
            sockets.push_back(connectSim());
        // Sent on all five before a reply is read, so the connections are open and waiting at the
        // same time.
        for (auto& socket : sockets)
            socket->write(tcpFrame(hex("42 01 8C910F00")));
        for (auto& socket : sockets)
            QCOMPARE(toHex(readReply(*socket).mid(7)), toHex(hex("42 01 05000000")));
    }
}

// Runs the tests with a QCoreApplication: sockets need its event handling, and no display is
// required.
QTEST_GUILESS_MAIN(TestCncSim)
#include "test_cncsim.moc"
