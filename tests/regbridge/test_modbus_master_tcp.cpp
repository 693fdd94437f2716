// The Modbus master over TCP: against the libmodbus slave (values polled,
// changed values written back, refused reads and writes, the slave stopped
// and restarted)
// and against a scripted socket for the exact bytes of requests and for
// malformed replies.

#include "masterrig.h"
#include "modbusclient_k4.h"
#include "modbuspeer.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using masterrig::ComStateKey;
using masterrig::FpsKey;
using masterrig::keyOf;
using masterrig::Row;
using testenv::hex;

using RegisterMap = QMap<int, int>;
// addColumn() and QFETCH carry a Row inside a QVariant, which needs this declaration in the global
// namespace and before the first use.
Q_DECLARE_METATYPE(Row)

namespace {
// Not masterrig::TcpPort: init() has the libmodbus slave listening there during the scripted tests
// too.
constexpr int ScriptedPort = 1503;
}

// Each test writes an ini (or fills Settings), starts a ModbusClient_K4 and watches its variable
// map, where values, link state and update rate all appear as keyed integers. Master and sockets
// advance only while the event loop runs, so results are awaited with the QTRY macros or
// waitForRequests(). The first group runs against m_peer, which init() starts and cleanup() stops
// around every test; the second lets the master connect to a plain QTcpServer on ScriptedPort and
// compares or feeds raw bytes.
class TestModbusMasterTcp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pollsValuesIntoMap();
    void registerSplit_data();
    void registerSplit();
    void readOnlyRowIsNeverWritten();
    void writeOnlyRowIsWrittenWhileItDiffers();
    void refusedReadStopsPolling();
    void refusedWriteIsRecordedAndPollingGoesOn_data();
    void refusedWriteIsRecordedAndPollingGoesOn();
    void slaveStoppedAndRestarted();
    void updateRateCountsFromStart();
    void startRefused_data();
    void startRefused();
    void startConnectingDoesNotWait();

    void firstRequestOnTheWire_data();
    void firstRequestOnTheWire();
    void malformedReplies_data();
    void malformedReplies();
    void replyInTwoSegmentsIsGathered();

private:
    // Waits for the peer's request count to pass what it is now by `more`.
    bool waitForRequests(long more);

    ModbusPeer m_peer;
};

// Runs once before all tests: the program directory points to a scratch directory before any ini
// is written or master started.
void TestModbusMasterTcp::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    cnc::setProgramDir(testenv::scratchDir());
}

void TestModbusMasterTcp::init()
{
    QVERIFY(m_peer.startTcp(testenv::host(), masterrig::TcpPort));
}

// Also runs after a failed test, so the port is free again for the next init().
void TestModbusMasterTcp::cleanup()
{
    m_peer.stop();
}

// Counting requests instead of sleeping a fixed time ties a check that something does not happen
// to real traffic: the master had that many chances to do it. Gives up after 5 seconds and returns
// false, so callers wrap it in QVERIFY.
bool TestModbusMasterTcp::waitForRequests(long more)
{
    const long target = m_peer.requestCount() + more;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        if (m_peer.requestCount() >= target)
            return true;
        // Lets the event loop run; without it the master would send nothing and the count would
        // stand still.
        QTest::qWait(5);
    }
    return false;
}

void TestModbusMasterTcp::pollsValuesIntoMap()
{
    const QList<Row> rows = {{1, 1, 16, "R0", "R"}, {1, 2, 16, "R1", "RW"}, {3, 40, 16, "R99", "R"}};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), rows);
    QVERIFY(m_peer.setRegister(0, 11));
    QVERIFY(m_peer.setRegister(1, 22));
    QVERIFY(m_peer.setRegister(99, 33));

    ModbusClient_K4 master;
    QVERIFY(master.start());
    // start() returns with the link already up, so the state is compared without waiting.
    QCOMPARE(master.varValue(ComStateKey), 1);
    QTRY_COMPARE(master.varValue(keyOf(rows[0])), 11);
    QTRY_COMPARE(master.varValue(keyOf(rows[1])), 22);
    // The key written out: row {3, 40} lands under 2000040, while a row {1, 2} has the plain key
    // 2.
    QTRY_COMPARE(master.varValue(2000040), 33);

    // A changed device value shows in a later cycle; a changed map value of
    // a read-write row reaches the device.
    QVERIFY(m_peer.setRegister(0, 12));
    QTRY_COMPARE(master.varValue(keyOf(rows[0])), 12);
    master.setVarValue(keyOf(rows[1]), 23);
    QTRY_COMPARE(m_peer.registerValue(1), 23);
    QTRY_COMPARE(master.varValue(keyOf(rows[1])), 23);

    // Whole read cycles per second land under the rate key.
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);
    QCOMPARE(master.varValue(ComStateKey), 1);
    // A key that no row uses reads as 0.
    QCOMPARE(master.varValue(424242), 0);
}

void TestModbusMasterTcp::registerSplit_data()
{
    QTest::addColumn<Row>("row");
    // The alias is needed because the comma in QMap<int, int> would split the argument of the
    // QFETCH macro.
    QTest::addColumn<RegisterMap>("device");
    QTest::addColumn<int>("polled");
    QTest::addColumn<int>("written");  // set through the map; ignored for read-only rows
    QTest::addColumn<RegisterMap>("deviceAfter");

    // The register named first holds the low half: 0x0001 and 0x5678 give 0x15678, and 0x12345
    // goes back as 0x2345 to R10 and 1 to R11.
    QTest::newRow("32 bits over two registers")
        << Row{2, 300, 32, "R10 R11", "RW"} << RegisterMap{{10, 0x5678}, {11, 0x0001}} << 0x15678 << 0x12345
        << RegisterMap{{10, 0x2345}, {11, 0x0001}};
    // The order in the row decides, not the register number: R21 is named first and is the low
    // half, so 3 in R21 and 2 in R20 make 0x20003.
    QTest::newRow("32 bits, high register first in the map")
        << Row{1, 7, 32, "R21 R20", "RW"} << RegisterMap{{20, 0x0002}, {21, 0x0003}} << 0x20003 << 0x40005
        << RegisterMap{{20, 0x0004}, {21, 0x0005}};
    // All 32 bits set read as -1. Writing -2, or 0xFFFFFFFE, changes only the low register.
    QTest::newRow("32 bits, negative") << Row{1, 8, 32, "R10 R11", "RW"}
                                       << RegisterMap{{10, 0xFFFF}, {11, 0xFFFF}} << -1 << -2
                                       << RegisterMap{{10, 0xFFFE}, {11, 0xFFFF}};
    // The one register serves as both halves, so 7 reads as 0x70007. Of 0x90003 the low half 3 is
    // written first and the high half 9 over it, which leaves 9.
    QTest::newRow("32 bits on one register: both halves, high half last")
        << Row{1, 9, 32, "R5", "RW"} << RegisterMap{{5, 0x0007}} << 0x70007 << 0x90003 << RegisterMap{{5, 0x0009}};
    // R6 must still hold its 9 after the write.
    QTest::newRow("16 bits with two registers uses the first")
        << Row{1, 10, 16, "R5 R6", "RW"} << RegisterMap{{5, 3}, {6, 9}} << 3 << 4 << RegisterMap{{5, 4}, {6, 9}};
    // A 16-bit value is not sign-extended: 0xFFFF is 65535, not -1.
    QTest::newRow("16 bits, 0xFFFF reads as 65535") << Row{1, 11, 16, "R3", "R"} << RegisterMap{{3, 0xFFFF}}
                                                   << 65535 << 0 << RegisterMap{{3, 0xFFFF}};
    QTest::newRow("no R prefix") << Row{1, 12, 16, "4", "RW"} << RegisterMap{{4, 17}} << 17 << 18
                                 << RegisterMap{{4, 18}};
    QTest::newRow("not a number reads register 0") << Row{1, 13, 16, "Rx", "R"} << RegisterMap{{0, 41}} << 41 << 0
                                                   << RegisterMap{{0, 41}};
}

void TestModbusMasterTcp::registerSplit()
{
    QFETCH(Row, row);
    QFETCH(RegisterMap, device);
    QFETCH(int, polled);
    QFETCH(int, written);
    QFETCH(RegisterMap, deviceAfter);
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {row});
    for (auto it = device.cbegin(); it != device.cend(); ++it)
        QVERIFY(m_peer.setRegister(it.key(), it.value()));

    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(keyOf(row)), polled);
    if (row.access != QLatin1String("R")) {
        master.setVarValue(keyOf(row), written);
        QTRY_COMPARE(master.varValue(keyOf(row)), written);
    }
    // Gives the writes time to reach the device before its registers are compared, and for a
    // read-only row gives a wrong write the chance to show.
    QVERIFY(waitForRequests(4));
    for (auto it = deviceAfter.cbegin(); it != deviceAfter.cend(); ++it)
        QCOMPARE(m_peer.registerValue(it.key()), it.value());
    QCOMPARE(master.varValue(ComStateKey), 1);
}

void TestModbusMasterTcp::readOnlyRowIsNeverWritten()
{
    const Row row{1, 1, 16, "R2", "R"};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {row});
    QVERIFY(m_peer.setRegister(2, 5));
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(keyOf(row)), 5);
    // The next poll puts the device's 5 back over the 77.
    master.setVarValue(keyOf(row), 77);
    QTRY_COMPARE(master.varValue(keyOf(row)), 5);
    // Four more requests in which a write of 77 would have reached the device.
    QVERIFY(waitForRequests(4));
    QCOMPARE(m_peer.registerValue(2), 5);
}

void TestModbusMasterTcp::writeOnlyRowIsWrittenWhileItDiffers()
{
    // A row that can be read has to be there: with write-only rows alone start() refuses.
    const Row reader{1, 1, 16, "R0", "R"};
    const Row writer{1, 2, 16, "R20", "W"};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {reader, writer});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    master.setVarValue(keyOf(writer), 5);
    QTRY_COMPARE(m_peer.registerValue(20), 5);
    // Nothing reads it back, so it goes out again in every cycle.
    QVERIFY(m_peer.setRegister(20, 9));
    // The device was changed behind the master's back, so only a repeated write can bring the 5
    // back.
    QTRY_COMPARE(m_peer.registerValue(20), 5);
    // A write queued before the change may still go out: let it pass.
    master.setVarValue(keyOf(writer), 0);
    QVERIFY(waitForRequests(6));
    QVERIFY(m_peer.setRegister(20, 9));
    // The first wait let queued writes of 5 drain; in this one the 9 has to survive, which shows
    // that a write-only variable at 0 is not sent.
    QVERIFY(waitForRequests(6));
    QCOMPARE(m_peer.registerValue(20), 9);
    QCOMPARE(master.varValue(keyOf(writer)), 0);
}

// A refused read stops polling as a refusal, not as a check error.
void TestModbusMasterTcp::refusedReadStopsPolling()
{
    // The slave has no register 150 and refuses the read with exception 2, illegal data address.
    const QList<Row> rows{{1, 1, 16, "R0", "R"}, {1, 2, 16, "R150", "R"}};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), rows);
    QVERIFY(m_peer.setRegister(0, 6));
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(ComStateKey), int(ModbusClient_K4::ExceptionReply));
    // value(0) gives a default Refusal if the list is empty, so the comparisons below fail instead
    // of the test crashing.
    const ModbusClient_K4::Refusal refused = master.refusals().value(0);
    QCOMPARE(refused.function, 0x03);
    QCOMPARE(refused.exceptionCode, 2);
    QCOMPARE(refused.reg, 150);
    QCOMPARE(refused.key, 2);
    // No request may go out in the next 50 ms; the rate then falls to 0 as no cycle ends any more.
    const long served = m_peer.requestCount();
    QTest::qWait(50);
    QCOMPARE(m_peer.requestCount(), served);
    QTRY_COMPARE_WITH_TIMEOUT(master.varValue(FpsKey), 0, 3000);

    // A fresh start after the map is mended polls again.
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {rows.first()});
    // The same master object is started again: it takes the new ini and drops the old refusal.
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(keyOf(rows.first())), 6);
    QCOMPARE(master.varValue(ComStateKey), 1);
    QVERIFY(master.refusals().isEmpty());
}

// A refused write is recorded with the registers of its variable that were
// written and left out; polling goes on and reads back what the device holds.
void TestModbusMasterTcp::refusedWriteIsRecordedAndPollingGoesOn_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("refusedReg");
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<QList<int>>("skipped");
    QTest::addColumn<int>("held");  // the variable after the read-back; -1: not read
    // 0x12345: 0x2345 (9029) to the low register, 1 to the high one.
    QTest::newRow("high half refused") << Row{1, 300, 32, "R5 R6", "RW"} << 0x12345 << 6 << QList<int>{5} << QList<int>{}
                                       << 9029;
    // The low half goes first, so once it is refused the high half is not sent. The device keeps
    // 11 in R5 and 0 in R6, and the variable goes back to 11.
    QTest::newRow("low half refused") << Row{1, 300, 32, "R5 R6", "RW"} << 0x12345 << 5 << QList<int>{} << QList<int>{6}
                                      << 11;
    QTest::newRow("16-bit write refused") << Row{1, 300, 16, "R5", "RW"} << 0x2345 << 5 << QList<int>{} << QList<int>{} << 11;
    // The low half is written as in the first row, but with no read of this variable the result on
    // the device cannot be read back.
    QTest::newRow("write-only row") << Row{1, 300, 32, "R5 R6", "W"} << 0x12345 << 6 << QList<int>{5} << QList<int>{} << -1;
}

void TestModbusMasterTcp::refusedWriteIsRecordedAndPollingGoesOn()
{
    QFETCH(Row, row);
    QFETCH(int, value);
    QFETCH(int, refusedReg);
    QFETCH(QList<int>, written);
    QFETCH(QList<int>, skipped);
    QFETCH(int, held);
    const Row other{1, 1, 16, "R0", "R"};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {other, row});
    QVERIFY(m_peer.setRegister(0, 6));
    QVERIFY(m_peer.setRegister(5, 11));
    QVERIFY(m_peer.setRegister(6, 0));
    QVERIFY(m_peer.refuseWrites(refusedReg, 3));
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(keyOf(other)), 6);
    // The variable must hold the device's value before it is changed; a poll still on its way
    // could otherwise overwrite the new one. A write-only row has nothing to wait for.
    if (held >= 0)
        QTRY_COMPARE(master.varValue(keyOf(row)), 11);
    master.setVarValue(keyOf(row), value);
    QTRY_VERIFY(!master.refusals().isEmpty());
    const ModbusClient_K4::Refusal refused = master.refusals().value(0);
    QCOMPARE(refused.function, 0x06);
    QCOMPARE(refused.exceptionCode, 3);
    QCOMPARE(refused.reg, refusedReg);
    QCOMPARE(refused.key, keyOf(row));
    // The refusal keeps the whole value asked for, 0x12345 for a 32-bit row, not just the half
    // that was refused.
    QCOMPARE(refused.value, value);
    QCOMPARE(refused.writtenRegs, written);
    QCOMPARE(refused.skippedRegs, skipped);
    QCOMPARE(refused.readable, held >= 0);
    QCOMPARE(master.varValue(ComStateKey), 1);
    if (held >= 0) {
        // The refusal is recorded first and completed by a later read, so the device's value is
        // compared only once readBack is set.
        QTRY_VERIFY(master.refusals().value(0).readBack);
        QCOMPARE(master.varValue(keyOf(row)), held);
        // deviceRegs pairs each register with the value read, in the row's order, so R5 comes
        // first.
        QCOMPARE(master.refusals().value(0).deviceRegs.first(), qMakePair(5, m_peer.registerValue(5)));
    }
    // The skipped register is never written; polling goes on.
    QCOMPARE(m_peer.registerValue(6), 0);
    // A new value in the other row's register can only arrive if reads still go out after the
    // refusal.
    QVERIFY(m_peer.setRegister(0, 7));
    QTRY_COMPARE(master.varValue(keyOf(other)), 7);
    QCOMPARE(master.varValue(ComStateKey), 1);
}

void TestModbusMasterTcp::slaveStoppedAndRestarted()
{
    const Row row{1, 1, 16, "R3", "RW"};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {row});
    QVERIFY(m_peer.setRegister(3, 1));
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(keyOf(row)), 1);
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);

    // The dropped connection reads as "not connected"; the rate falls to 0.
    m_peer.stop();
    QTRY_COMPARE(master.varValue(ComStateKey), 0);
    QTRY_COMPARE_WITH_TIMEOUT(master.varValue(FpsKey), 0, 3000);
    // With nobody listening start() fails and the state stays 0.
    QVERIFY(!master.start());
    QCOMPARE(master.varValue(ComStateKey), 0);

    QVERIFY(m_peer.startTcp(testenv::host(), masterrig::TcpPort));
    // Another value than the 1 held before the stop, so a leftover in the map cannot pass for a
    // fresh read.
    QVERIFY(m_peer.setRegister(3, 2));
    QVERIFY(master.start());
    QCOMPARE(master.varValue(ComStateKey), 1);
    QTRY_COMPARE(master.varValue(keyOf(row)), 2);
    master.setVarValue(keyOf(row), 3);
    QTRY_COMPARE(m_peer.registerValue(3), 3);
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);
}

// The update rate counts the read cycles of this start only: after Start
// against a device that answers nothing it stays 0, however many cycles
// ended after the rate was last stored before the Stop.
void TestModbusMasterTcp::updateRateCountsFromStart()
{
    const Row row{1, 1, 16, "R3", "R"};
    masterrig::writeIni(masterrig::tcpLink(testenv::host()), {row});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(FpsKey) > 0, 3000);
    // Lets more cycles end after the rate was last stored; carried over into the next start, they
    // would show as a rate above 0.
    QVERIFY(waitForRequests(10));
    master.stop();
    m_peer.stop();
    // Takes over the slave's port. The system completes the connection for a listening socket, so
    // start() succeeds, but no request is ever answered.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress(testenv::host()), masterrig::TcpPort));
    QVERIFY(master.start());
    // One and a half periods, so the rate has been stored at least once since the start.
    QTest::qWait(ModbusClient_K4::FpsPeriodMs * 3 / 2);
    QCOMPARE(master.varValue(FpsKey), 0);
}

void TestModbusMasterTcp::startRefused_data()
{
    QTest::addColumn<QVariantMap>("com");
    QTest::addColumn<QList<Row>>("rows");
    // A default Row can be read, so in the link cases the refusal comes from the link and not from
    // the rows.
    const QList<Row> oneRow{Row{}};
    QTest::newRow("no link enabled") << QVariantMap{{"TcpPar/ipAddress", testenv::host()}} << oneRow;
    QTest::newRow("tcp refused, no serial line") << masterrig::tcpLink(testenv::host(), 1599) << oneRow;
    // After the refused TCP connection the serial line is tried, and its device does not exist.
    QTest::newRow("tcp refused, serial port missing")
        << QVariantMap{{"TcpPar/enable", true},     {"TcpPar/ipAddress", testenv::host()},
                       {"TcpPar/port", 1599},       {"SerialPar/enable", true},
                       {"SerialPar/port", "/nonexistent/tty"}}
        << oneRow;
    // Here the slave does listen, so only the rows can be the reason.
    QTest::newRow("no rows") << masterrig::tcpLink(testenv::host()) << QList<Row>{};
    QTest::newRow("write-only rows") << masterrig::tcpLink(testenv::host()) << QList<Row>{{1, 1, 16, "R0", "W"}};
}

void TestModbusMasterTcp::startRefused()
{
    QFETCH(QVariantMap, com);
    QFETCH(QList<Row>, rows);
    masterrig::writeIni(com, rows);
    ModbusClient_K4 master;
    // A value start() would not leave by itself: the 0 below shows that a failed start writes the
    // state.
    master.setVarValue(ComStateKey, 7);
    QVERIFY(!master.start());
    QCOMPARE(master.varValue(ComStateKey), 0);
    // Stopping a master that never started has to work too.
    master.stop();
}

// Settings handed over by the caller, and a link opened by the event loop:
// the call returns before the connection is made.
void TestModbusMasterTcp::startConnectingDoesNotWait()
{
    QVERIFY(m_peer.setRegister(4, 9));
    ModbusClient_K4::Settings settings;
    settings.tcpEnable = true;
    settings.ipAddress = testenv::host();
    settings.tcpPort = masterrig::TcpPort;
    settings.waitTime = 2;
    // The link state goes under the key chosen here, not under ComStateKey.
    settings.comStateKey = 2000500;
    ModbusClient_K4::MapRow row;
    row.varAddress = 7;
    row.regs = "R4";
    settings.rows = {row};

    ModbusClient_K4 master;
    QVERIFY(master.startConnecting(settings));
    QCOMPARE(master.linkStateKey(), 2000500);
    // Still 0 because the event loop has not run since the call; the next line lets it run until
    // the connection is made.
    QCOMPARE(master.varValue(2000500), 0);
    QTRY_COMPARE(master.varValue(2000500), 1);
    QTRY_COMPARE(master.varValue(7), 9);

    // Refused: still not connected once the attempt is over.
    settings.tcpPort = 1599;
    // Starting again gives up the working link, so the state must drop from 1 to 0 and stay there
    // while the new attempt is refused.
    QVERIFY(master.startConnecting(settings));
    QTest::qWait(300);
    QCOMPARE(master.varValue(2000500), 0);
    master.stop();

    // Nothing to read: refused at once.
    settings.rows.clear();
    // An empty row list is the one failure reported by the return value here; the refused port
    // above showed only in the state.
    QVERIFY(!master.startConnecting(settings));
}

// The first request as a scripted peer receives it.
void TestModbusMasterTcp::firstRequestOnTheWire_data()
{
    QTest::addColumn<QVariantMap>("com");
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("minDelayMs");
    const QVariantMap link{{"TcpPar/enable", true}, {"TcpPar/ipAddress", testenv::host()},
                           {"TcpPar/port", ScriptedPort}};
    // The PDU reads one register from register 0. The limit is 90 rather than 100 ms because the
    // clock starts when the server reports the connection, which can be a little after the master
    // began its wait.
    QTest::newRow("defaults: register 0 after 100 ms") << link << QList<Row>{Row{}}
                                                         << hex("00 00 00 00 00 06 00 03 00 00 00 01") << 90;
    QVariantMap lowFirst = link;
    lowFirst["CtrlPar/decodeOrder"] = false;
    lowFirst["CtrlPar/waitTime"] = 0;
    // Register 7 and count 1 go out as 07 00 and 01 00, while the length in the header keeps its
    // high byte first.
    QTest::newRow("low byte first, no wait") << lowFirst << QList<Row>{{1, 1, 16, "R7", "R"}}
                                             << hex("00 00 00 00 00 06 00 03 07 00 01 00") << 0;
}

void TestModbusMasterTcp::firstRequestOnTheWire()
{
    QFETCH(QVariantMap, com);
    QFETCH(QList<Row>, rows);
    QFETCH(QByteArray, request);
    QFETCH(int, minDelayMs);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(testenv::host()), ScriptedPort));
    QElapsedTimer sinceConnected;
    QTcpSocket* peer = nullptr;
    // Connected before the master starts, so the clock cannot miss the connection. The socket
    // belongs to the server and goes with it at the end of the test.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        sinceConnected.start();
        peer = server.nextPendingConnection();
    });
    masterrig::writeIni(com, rows);
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_VERIFY(peer && peer->bytesAvailable() >= request.size());
    QVERIFY(sinceConnected.elapsed() >= minDelayMs);
    // The whole buffer is compared, so a second request sent before any reply would fail the test
    // as well.
    QCOMPARE(testenv::toHex(peer->readAll()), testenv::toHex(request));
}

// The scripted peer answers the first read request with `reply`.
void TestModbusMasterTcp::malformedReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("value");
    QTest::newRow("good reply") << hex("00 00 00 00 00 05 00 03 02 01 02") << 1 << 0x0102;
    // The second copy sits behind a complete reply and must not count as the answer to the next
    // read.
    QTest::newRow("reply twice in one segment")
        << hex("00 00 00 00 00 05 00 03 02 01 02 00 00 00 00 00 05 00 03 02 01 02") << 1 << 0x0102;
    // The count byte says 9, yet the two bytes after it are taken as the value.
    QTest::newRow("byte count not looked at") << hex("00 00 00 00 00 05 00 03 09 01 02") << 1 << 0x0102;
    // 0x83 is function 0x03 with the top bit set, followed by the exception code. It gets a state
    // of its own, apart from the 3 of replies that do not fit the request.
    QTest::newRow("exception 0x83") << hex("00 00 00 00 00 03 00 83 02") << 4 << 0;
    QTest::newRow("exception of another function") << hex("00 00 00 00 00 03 00 86 02") << 3 << 0;
    QTest::newRow("exception without its code") << hex("00 00 00 00 00 02 00 83") << 3 << 0;
    QTest::newRow("other function code") << hex("00 00 00 00 00 05 00 04 02 01 02") << 3 << 0;
    QTest::newRow("write reply to a read") << hex("00 00 00 00 00 06 00 06 00 00 01 02") << 3 << 0;
    QTest::newRow("short read reply") << hex("00 00 00 00 00 04 00 03 02 01") << 3 << 0;
    QTest::newRow("function code only") << hex("00 00 00 00 00 02 00 03") << 3 << 0;
    QTest::newRow("header only") << hex("00 00 00 00 00 01 00") << 3 << 0;
    // The header announces 3 bytes and 5 follow.
    QTest::newRow("length too small") << hex("00 00 00 00 00 03 00 03 02 01 02") << 3 << 0;
    // The header is consistent, 1 + 4 + 296 = 301 = 0x012D, and the PDU begins like a good reply;
    // the size alone leads to state 2.
    QTest::newRow("300-byte pdu") << hex("00 00 00 00 01 2d 00") + hex("03 02 01 02") + QByteArray(296, '\0') << 2
                                  << 0;
}

void TestModbusMasterTcp::malformedReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, state);
    QFETCH(int, value);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(testenv::host()), ScriptedPort));
    masterrig::writeIni(masterrig::tcpLink(testenv::host(), ScriptedPort), {Row{}});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    QTRY_COMPARE(peer->bytesAvailable(), 12);
    // Empties the buffer, so that the bytes counted below belong to a later request.
    peer->readAll();
    peer->write(reply);
    // A good reply is answered by the next read, once; a bad one by nothing.
    if (state == 1) {
        QTRY_COMPARE(peer->bytesAvailable(), 12);
        // One read request is 12 bytes, seven of header and five of PDU. If the doubled reply were
        // answered twice, 24 would be waiting after this pause.
        QTest::qWait(30);
        QCOMPARE(peer->bytesAvailable(), 12);
    } else {
        QTRY_COMPARE(master.varValue(ComStateKey), state);
        // After a bad reply polling has stopped: nothing more may arrive, not even the same
        // request again.
        QTest::qWait(30);
        QCOMPARE(peer->bytesAvailable(), 0);
    }
    QCOMPARE(master.varValue(ComStateKey), state);
    QCOMPARE(master.varValue(keyOf(Row{})), value);
}

void TestModbusMasterTcp::replyInTwoSegmentsIsGathered()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(testenv::host()), ScriptedPort));
    masterrig::writeIni(masterrig::tcpLink(testenv::host(), ScriptedPort), {Row{}});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    QTRY_COMPARE(peer->bytesAvailable(), 12);
    peer->readAll();
    // Together with flush() and the pause, this sends the first piece at once as a segment of its
    // own instead of letting it be joined with the second.
    peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The header announces 5 bytes but only the unit id and function code are there; the master
    // has to keep them until the byte count and the value 0x002A = 42 follow.
    peer->write(hex("00 00 00 00 00 05 00 03"));
    peer->flush();
    QTest::qWait(30);
    peer->write(hex("02 00 2a"));
    // The next read shows that the reply was accepted, so the value can be compared without
    // waiting.
    QTRY_COMPARE(peer->bytesAvailable(), 12);
    QCOMPARE(master.varValue(keyOf(Row{})), 42);
    QCOMPARE(master.varValue(ComStateKey), 1);
}

QTEST_GUILESS_MAIN(TestModbusMasterTcp)
#include "test_modbus_master_tcp.moc"
