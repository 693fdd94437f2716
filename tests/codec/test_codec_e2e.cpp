// Frames built by the codec go to the simulator over TCP; its replies are
// parsed by the codec.

#include "cncsim.h"
#include "recorder.h"
#include "testenv.h"

#include <QTcpSocket>
#include <QtTest>

// The tests build a request in the codec's send buffer, pass its length to exchange() and hand the
// reply to the parser, which logs to `codec.calls`. Simulator, socket and codec are shared, and
// values written to the simulator persist: invalidAddressesAreRefused and lostAndLateReplies
// expect the 1000 that writtenValuesReadBack stored at 20222, so the declared order matters.
class TestCodecE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writtenValuesReadBack();
    void runAndCountReads();
    void invalidAddressesAreRefused();
    void dncTransferWaitsWhileMemoryIsFull();
    void informationAndReset();
    void lostAndLateReplies();
    void closedConnection();

private:
    bool connectSim();
    // Sends `length` bytes of the codec's send buffer and reads one reply
    // frame (7-byte header plus the length it announces) into its receive
    // buffer; returns the reply's length, or -1 when none came.
    int32_t exchange(int32_t length, int timeoutMs = 3000);

    CncSim sim;
    QTcpSocket socket;
    Recorder codec{NProtocol_Client::TCP};
};

void TestCodecE2e::initTestCase()
{
    // When this fails, Qt Test runs none of the tests.
    QVERIFY(sim.start());
}

void TestCodecE2e::init()
{
    // Runs before each test, so a fault that an earlier one left armed cannot hit the next; the
    // connection is kept unless it was lost.
    QVERIFY(sim.clearFaults());
    codec.calls.clear();
    if (socket.state() != QAbstractSocket::ConnectedState)
        QVERIFY(connectSim());
}

bool TestCodecE2e::connectSim()
{
    // abort() drops the old connection and its unread bytes, so a late reply cannot be taken for a
    // new one.
    socket.abort();
    socket.connectToHost(sim.host(), CncSim::protocolPort);
    return socket.waitForConnected(3000);
}

int32_t TestCodecE2e::exchange(int32_t length, int timeoutMs)
{
    socket.write(codec.send, length);
    if (!socket.waitForBytesWritten(timeoutMs))
        return -1;
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    // Until 7 bytes are there the header is the goal; then the length field, which counts from
    // byte 6, sets the end: 15 gives 6 + 15 = 21 bytes.
    auto expected = [&] { return reply.size() < 7 ? 7 : 6 + (uint8_t(reply[4]) | uint8_t(reply[5]) << 8); };
    while (reply.size() < expected()) {
        // The timeout covers the whole reply, however many reads it takes.
        const int left = timeoutMs - int(timer.elapsed());
        // waitForReadyRead waits for new data, so bytes already buffered are taken first.
        if (left <= 0 || (!socket.bytesAvailable() && !socket.waitForReadyRead(left)))
            return -1;
        // Asking for no more than is missing leaves bytes of a following frame in the socket.
        reply += socket.read(expected() - reply.size());
    }
    memcpy(codec.recv, reply.constData(), size_t(reply.size()));
    return int32_t(reply.size());
}

void TestCodecE2e::writtenValuesReadBack()
{
    NProtocol_Client::Variable pairs[] = {{1020300, -5}, {20222, 1000}, {16169999, 0x7FFFFFFF}};
    const int32_t written = exchange(codec.makeCmdWrVar(pairs, 3));
    QVERIFY(written > 0);
    QCOMPARE(codec.analysisReciveBuffer(written), 0);
    QCOMPARE(codec.calls, QStringList({"WrVar(0)"}));
    // Asks the simulator directly, so the write is checked without the codec's own reading.
    QCOMPARE(sim.var(20222), 1000);

    // Another order than the write used, plus 20210, which reads as 0 because no test wrote it.
    int32_t addresses[] = {20222, 16169999, 1020300, 20210};
    const int32_t read = exchange(codec.makeCmdRdVar(addresses, 4));
    QCOMPARE(codec.analysisReciveBuffer(read), 0);
    QCOMPARE(codec.calls.last(), QString("RdVar(0,[1000,2147483647,-5,0],4)"));

    // The reply echoes the request's header and answers in order.
    const QList<QByteArray> frames = sim.received(QStringLiteral("protocol"));
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.last(), QByteArray(codec.send, codec.makeCmdRdVar(addresses, 4)));
}

void TestCodecE2e::runAndCountReads()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(sim.setVar(1020300 + i, 100 + i));

    const int32_t list = exchange(codec.makeCmdRdVarList({1020300, 1020302}, 'B'));
    QCOMPARE(codec.analysisReciveBuffer(list), 0);
    const int32_t run = exchange(codec.makeCmdRdVar(1020300, 3));
    QCOMPARE(codec.analysisReciveBuffer(run), 0);
    const int32_t counted = exchange(codec.makeCmdRdCountVars(1020301, 2));
    QCOMPARE(codec.analysisReciveBuffer(counted), 0);
    QCOMPARE(codec.calls, QStringList({"RdVar(0,[100,102],2)", "RdVar(0,[100,101,102],3)", "RdVar(0,[101,102],2)"}));
}

void TestCodecE2e::invalidAddressesAreRefused()
{
    // The builders refuse invalid addresses, so patch one into a built frame.
    int32_t addresses[] = {20222, 20210};
    int32_t length = codec.makeCmdRdVar(addresses, 2);
    // The addresses start at 9, behind the 7-byte header, code and count, so this replaces the
    // second one.
    codec.wrlongData(codec.send + 9 + 4, 170000);
    int32_t reply = exchange(length);
    QCOMPARE(codec.analysisReciveBuffer(reply), 1);

    NProtocol_Client::Variable pairs[] = {{20222, 1}};
    length = codec.makeCmdWrVar(pairs, 1);
    codec.wrlongData(codec.send + 9, -1);
    reply = exchange(length);
    QCOMPARE(codec.analysisReciveBuffer(reply), 2);
    QCOMPARE(codec.calls, QStringList({"RdVar(1,null,0)", "WrVar(1)"}));
    // The refused write must leave the old value, not store 1.
    QCOMPARE(sim.var(20222), 1000);
}

void TestCodecE2e::dncTransferWaitsWhileMemoryIsFull()
{
    // The program is larger than this capacity, so the transfer has to reach the full state.
    QVERIFY(sim.control({{"cmd", "dnc_capacity"}, {"value", 1000}}).value("ok").toBool());
    QByteArray program;
    for (int line = 0; program.size() < 1700; ++line)
        program += QStringLiteral("N%1 G01 X%2 Y%3\n").arg(line).arg(line * 3).arg(line * 7).toLatin1();
    QByteArray block = program.left(400);
    auto send = [&](int32_t length) { return codec.analysisReciveBuffer(exchange(length)); };

    QCOMPARE(send(codec.makeCmdSetFileInf(NProtocol_Client::DncText, 1, "O1234", false)), 0);
    QCOMPARE(send(codec.makeCmdOverWriteTxt2File(block.constData(), block.size())), 0);
    QCOMPARE(send(codec.makeCmdCycStart(1, "DNC")), 0);
    int sent = block.size();
    // Appends until the memory reports itself full (the last block is kept).
    while (codec.calls.last() != QLatin1String("AppendTxt(2)")) {
        block = program.mid(sent, 400);
        // Ends the loop with a failure if the text runs out before the memory fills.
        QVERIFY(!block.isEmpty());
        // The append reports a full memory just in the handler's state; the return value stays 0.
        QCOMPARE(send(codec.makeCmdAppendTxt2File(block.constData(), block.size())), 0);
        // The block that filled the memory counts as sent too; repeating it would double its text.
        sent += block.size();
    }
    QCOMPARE(send(codec.makeCmdRequestSendNextTxt()), int(NProtocol_Client::SendNextState1));
    QCOMPARE(codec.lastState, 1);
    // The program runs and frees memory: the controller takes more.
    QVERIFY(sim.control({{"cmd", "drain"}, {"bytes", 800}}).value("ok").toBool());
    QCOMPARE(send(codec.makeCmdRequestSendNextTxt()), 0);
    while (sent < program.size()) {
        block = program.mid(sent, 400);
        QCOMPARE(send(codec.makeCmdAppendTxt2File(block.constData(), block.size())), 0);
        sent += block.size();
    }
    QCOMPARE(send(codec.makeCmdFileTranEnd()), 0);

    QCOMPARE(codec.calls.mid(0, 4), QStringList({"SetFileInf(0)", "OverWriteTxt(0)", "CycStart(0)", "AppendTxt(0)"}));
    QVERIFY(codec.calls.contains("RequestSendNext(1)"));
    QCOMPARE(codec.calls.last(), QString("FileTranEnd(0)"));
    QCOMPARE(sim.dnc().value("text").toString().toLatin1(), program);
    // The simulator is shared, so its channel is reset for the tests that follow.
    QVERIFY(sim.control({{"cmd", "reset"}, {"channel", 1}}).value("ok").toBool());
}

void TestCodecE2e::informationAndReset()
{
    // Item 1 in the simulator is Inf0 in the codec, logged as 0.
    QVERIFY(sim.control({{"cmd", "info"}, {"item", 1}, {"text", "V1.2"}}).value("ok").toBool());
    QCOMPARE(codec.analysisReciveBuffer(exchange(codec.makeCmdGetCncInf(NProtocol_Client::Inf0, ""))), 0);
    QCOMPARE(codec.analysisReciveBuffer(exchange(codec.makeCmdReset(1))), 0);
    QCOMPARE(codec.calls, QStringList({"GetInf(0,V1.2)", "Reset(0)"}));
    QCOMPARE(codec.analysisReciveBuffer(exchange(codec.makeCmdCheckTcpWdt())), 0);
    QCOMPARE(codec.calls.last(), QString("CheckTcpWdt(1)"));
}

void TestCodecE2e::lostAndLateReplies()
{
    int32_t addresses[] = {20222};
    QVERIFY(sim.setFault(QStringLiteral("drop"), 1));
    // A short timeout, since the dropped reply will not come.
    QCOMPARE(exchange(codec.makeCmdRdVar(addresses, 1), 500), -1);
    // The next request is answered again.
    QVERIFY(sim.setFault(QStringLiteral("delay"), 1, {{"ms", 200}}));
    const int32_t reply = exchange(codec.makeCmdRdVar(addresses, 1));
    QCOMPARE(codec.analysisReciveBuffer(reply), 0);
    QCOMPARE(codec.calls, QStringList({"RdVar(0,[1000],1)"}));
}

void TestCodecE2e::closedConnection()
{
    int32_t addresses[] = {20222};
    QVERIFY(sim.setFault(QStringLiteral("close"), 1));
    QCOMPARE(exchange(codec.makeCmdRdVar(addresses, 1)), -1);
    // The socket may learn of the close a little later; the macro runs the event loop until it
    // does.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 3000);
    QVERIFY(codec.calls.isEmpty());

    // init() reconnects between tests, so within this one the connection has to be made here.
    QVERIFY(connectSim());
    const int32_t reply = exchange(codec.makeCmdRdVar(addresses, 1));
    QCOMPARE(codec.analysisReciveBuffer(reply), 0);
}

QTEST_GUILESS_MAIN(TestCodecE2e)
#include "test_codec_e2e.moc"
