// The Modbus master over a serial line: a socat pty pair with the libmodbus
// RTU slave on the other end, and with a scripted port for the exact request
// bytes and for replies split by a gap.

#include "masterrig.h"
#include "modbusclient_k4.h"
#include "modbuspeer.h"
#include "ptypair.h"
#include "qextserialport.h"
#include "testenv.h"

#include <QLoggingCategory>
#include <QtTest>

using masterrig::ComStateKey;
using masterrig::FpsKey;
using masterrig::keyOf;
using masterrig::Row;
using testenv::hex;

class TestModbusMasterRtu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pollsAndWritesBack();
    void exceptionReplyStopsPolling();
    void slaveStoppedAndRestarted();
    void requestOnTheLine_data();
    void requestOnTheLine();
    void replyPieces_data();
    void replyPieces();
    void writeEcho_data();
    void writeEcho();

private:
    // The far end of the pair, opened as a plain port for scripted replies.
    bool openScriptedPort(QextSerialPort& port);

    std::unique_ptr<PtyPair> m_pty;
    ModbusPeer m_peer;
};

void TestModbusMasterRtu::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    cnc::setProgramDir(testenv::scratchDir());
}

void TestModbusMasterRtu::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->start());
}

void TestModbusMasterRtu::cleanup()
{
    m_peer.stop();
    m_pty.reset();
}

bool TestModbusMasterRtu::openScriptedPort(QextSerialPort& port)
{
    port.setPortName(m_pty->b());
    port.setBaudRate(BAUD115200);
    return port.open(QIODevice::ReadWrite);
}

void TestModbusMasterRtu::pollsAndWritesBack()
{
    QVERIFY(m_peer.startRtu(m_pty->b(), 1));
    const QList<Row> rows = {{1, 1, 16, "R0", "R"}, {2, 5, 32, "R10 R11", "RW"}};
    masterrig::writeIni(masterrig::serialLink(m_pty->a(), 1), rows);
    QVERIFY(m_peer.setRegister(0, 1234));
    QVERIFY(m_peer.setRegister(10, 0x0001));
    QVERIFY(m_peer.setRegister(11, 0x0002));

    ModbusClient_K4 master;
    QVERIFY(master.start());
    QCOMPARE(master.varValue(ComStateKey), 1);
    QTRY_COMPARE(master.varValue(keyOf(rows[0])), 1234);
    QTRY_COMPARE(master.varValue(keyOf(rows[1])), 0x20001);

    master.setVarValue(keyOf(rows[1]), 0x30004);
    QTRY_COMPARE(m_peer.registerValue(10), 4);
    QTRY_COMPARE(m_peer.registerValue(11), 3);
    QVERIFY(m_peer.setRegister(0, 4321));
    QTRY_COMPARE(master.varValue(keyOf(rows[0])), 4321);
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);
    QCOMPARE(master.varValue(ComStateKey), 1);
}

void TestModbusMasterRtu::exceptionReplyStopsPolling()
{
    QVERIFY(m_peer.startRtu(m_pty->b(), 1));
    masterrig::writeIni(masterrig::serialLink(m_pty->a(), 1), {{1, 1, 16, "R0", "R"}, {1, 2, 16, "R120", "R"}});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(ComStateKey), int(ModbusClient_K4::ExceptionReply));
    QCOMPARE(master.refusals().value(0).reg, 120);
    QCOMPARE(master.refusals().value(0).exceptionCode, 2);
    const long served = m_peer.requestCount();
    QTest::qWait(50);
    QCOMPARE(m_peer.requestCount(), served);
}

// A silent slave: once the reply time passes the state says so and the rate
// falls to 0; the request goes again, and polling resumes once the slave
// answers, without a new start.
void TestModbusMasterRtu::slaveStoppedAndRestarted()
{
    QVERIFY(m_peer.startRtu(m_pty->b(), 1));
    const Row row{1, 1, 16, "R3", "R"};
    masterrig::writeIni(masterrig::serialLink(m_pty->a(), 1), {row});
    QVERIFY(m_peer.setRegister(3, 1));
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(keyOf(row)), 1);
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);

    m_peer.stop();
    QTRY_COMPARE_WITH_TIMEOUT(master.varValue(FpsKey), 0, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(master.varValue(ComStateKey), int(ModbusClient_K4::NoReply),
                              (ModbusClient_K4::SilentAfter + 1) * ModbusClient_K4::ReplyTimeoutMs);
    QVERIFY(!master.isPolling());

    QVERIFY(m_peer.startRtu(m_pty->b(), 1));
    QVERIFY(m_peer.setRegister(3, 2));
    // Asked again within the longest wait between copies.
    QTRY_COMPARE_WITH_TIMEOUT(master.varValue(keyOf(row)), 2, 2 * ModbusClient_K4::MaxReplyTimeMs);
    QCOMPARE(master.varValue(ComStateKey), 1);
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);
}

void TestModbusMasterRtu::requestOnTheLine_data()
{
    QTest::addColumn<QVariantMap>("extra");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("high byte first, crc low first") << QVariantMap{} << hex("01 03 00 07 00 01 35 cb");
    QTest::newRow("low byte first, crc still low first")
        << QVariantMap{{"CtrlPar/decodeOrder", false}} << hex("01 03 07 00 01 00 45 2e");
    QTest::newRow("low byte first after a refused tcp link: crc high first")
        << QVariantMap{{"CtrlPar/decodeOrder", false},
                       {"TcpPar/enable", true},
                       {"TcpPar/ipAddress", testenv::host()},
                       {"TcpPar/port", 1599}}
        << hex("01 03 07 00 01 00 2e 45");
}

void TestModbusMasterRtu::requestOnTheLine()
{
    QFETCH(QVariantMap, extra);
    QFETCH(QByteArray, request);
    QextSerialPort port(m_pty->b());
    QVERIFY(openScriptedPort(port));
    QVariantMap com = masterrig::serialLink(m_pty->a(), 1);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        com[it.key()] = it.value();
    masterrig::writeIni(com, {{1, 1, 16, "R7", "R"}});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(port.bytesAvailable(), request.size());
    QCOMPARE(testenv::toHex(port.readAll()), testenv::toHex(request));
}

// A reply is whole after 10 ms without new bytes: pieces with a longer gap
// are two frames, each failing its CRC. Neither is taken: the request goes
// again, and once it has gone unanswered the state says replies came but
// were not taken.
void TestModbusMasterRtu::replyPieces_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("value");
    QTest::newRow("in one piece") << -1 << 1 << 5;
    QTest::newRow("split by 60 ms") << 60 << int(ModbusClient_K4::RepliesNotTaken) << 0;
}

void TestModbusMasterRtu::replyPieces()
{
    QFETCH(int, gapMs);
    QFETCH(int, state);
    QFETCH(int, value);
    QextSerialPort port(m_pty->b());
    QVERIFY(openScriptedPort(port));
    masterrig::writeIni(masterrig::serialLink(m_pty->a(), 1), {{1, 1, 16, "R0", "R"}});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(port.bytesAvailable(), 8);
    port.readAll();
    const QByteArray reply = hex("01 03 02 00 05 78 47");
    if (gapMs < 0) {
        port.write(reply);
    } else {
        port.write(reply.left(3));
        port.flush();
        QTest::qWait(gapMs);
        port.write(reply.mid(3));
    }
    port.flush();
    // The next read, or the same asked again.
    QTRY_COMPARE_WITH_TIMEOUT(port.bytesAvailable(), 8, 3 * ModbusClient_K4::ReplyTimeoutMs);
    if (state != 1)
        QTRY_COMPARE_WITH_TIMEOUT(master.varValue(ComStateKey), state, 2 * ModbusClient_K4::SilentAfter * ModbusClient_K4::ReplyTimeoutMs);
    QCOMPARE(master.varValue(ComStateKey), state);
    QCOMPARE(master.varValue(1), value);
}

// A write's echo that names its register answers it, also when the device
// echoes another value than was sent (one it stored instead): polling goes
// on and the device's word is held. An echo of another register answers
// another write: the request waits on and goes again, and what the device
// holds stays unknown (the device is said not to answer only later).
void TestModbusMasterRtu::writeEcho_data()
{
    QTest::addColumn<QByteArray>("echo");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("held");
    QTest::newRow("as sent") << hex("01 06 00 00 00 07 c8 08") << true << 7;
    QTest::newRow("another value") << hex("01 06 00 00 00 08 88 0c") << true << 8;
    QTest::newRow("another register") << hex("01 06 00 01 00 08 d9 cc") << false << 0;
}

void TestModbusMasterRtu::writeEcho()
{
    QFETCH(QByteArray, echo);
    QFETCH(bool, taken);
    QFETCH(int, held);
    const QByteArray read = hex("01 03 00 00 00 01 84 0a");
    const QByteArray write = hex("01 06 00 00 00 07 c8 08");
    QextSerialPort port(m_pty->b());
    QVERIFY(openScriptedPort(port));
    const Row row{1, 1, 16, "R0", "RW"};
    masterrig::writeIni(masterrig::serialLink(m_pty->a(), 1), {row});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    // The next request on the line; empty when none comes.
    const auto next = [&port] {
        (void)QTest::qWaitFor([&port] { return port.bytesAvailable() >= 8; }, 3 * ModbusClient_K4::ReplyTimeoutMs);
        return testenv::toHex(port.read(8));
    };
    QCOMPARE(next(), testenv::toHex(read));
    port.write(hex("01 03 02 00 05 78 47"));
    port.flush();
    QTRY_COMPARE(master.varValue(keyOf(row)), 5);
    master.setVarValue(keyOf(row), 7);
    // Reads are answered alike until the write comes.
    QString request;
    while ((request = next()) == testenv::toHex(read)) {
        port.write(hex("01 03 02 00 05 78 47"));
        port.flush();
    }
    QCOMPARE(request, testenv::toHex(write));
    port.write(echo);
    port.flush();
    QCOMPARE(next(), testenv::toHex(taken ? read : write));
    QCOMPARE(master.varValue(ComStateKey), int(ModbusClient_K4::Polling));
    int value = -1;
    QCOMPARE(master.heldValue(keyOf(row), &value), taken);
    if (taken)
        QCOMPARE(value, held);
}

QTEST_GUILESS_MAIN(TestModbusMasterRtu)
#include "test_modbus_master_rtu.moc"
