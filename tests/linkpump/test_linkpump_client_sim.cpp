// The link client against the controller simulator over TCP (blocking and
// asynchronous) and, in the newest revision, over a pty pair in both serial
// framings. Built for both revisions.

#include "clientprobe.h"
#include "cncsim.h"
#include "ptypair.h"
#include "testenv.h"
#include "testnet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <numeric>
#include <vector>

namespace {

// Request frames the simulator received, as bodies (code byte first).
QList<QByteArray> bodies(CncSim& sim, int headerSize = 7, int trailerSize = 0)
{
    QList<QByteArray> out;
    for (const QByteArray& f : sim.received())
        out.append(f.mid(headerSize, f.size() - headerSize - trailerSize));
    return out;
}

int countOf(const QList<QByteArray>& frames, char code)
{
    return int(std::count_if(frames.begin(), frames.end(), [code](const QByteArray& b) { return b.startsWith(code); }));
}

bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

#if ASYNC_CLIENT_NEWEST
// A serial reply later than the framing's fixed wait counts as missing (111),
// and a loaded machine can hold the simulator back that long: an exchange that
// must succeed gets a few more tries (each one drops what came late before).
int32_t answered(const std::function<int32_t()>& exchange)
{
    int32_t result = exchange();
    for (int i = 0; i < 5 && result == 111; ++i)
        result = exchange();
    return result;
}
#endif

}  // namespace

class TestLinkpumpClientSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectWritesPcOnline();
    void connectToNothingFails();
    void readsAndWritesInChunks();
    void readDuplicatesAndBits();
    void refusedWriteReports();
    void silenceGivesNoReplyInTime();
    void lateReplyNeverAnswersALaterRequest();
    void turnedAwayReconnectionRecovers_data();
    void turnedAwayReconnectionRecovers();
    void disconnectEndsAGivenUpLink_data();
    void disconnectEndsAGivenUpLink();
#if ASYNC_CLIENT_NEWEST
    void freshConnectionIsAnnounced_data();
    void freshConnectionIsAnnounced();
#endif
    void splitReplyIsGathered();
    void closedConnectionAndReconnect();
    void asyncPollsRegisteredVariables();
    void asyncQueuesWritesAndBits();
    void asyncReconnect();
#if ASYNC_CLIENT_NEWEST
    void serialFramings_data();
    void serialFramings();
    void udpAddressDatagram();
#endif

private:
    CncSim sim;
    QByteArray host;
};

void TestLinkpumpClientSim::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    host = sim.host().toLatin1();
}

void TestLinkpumpClientSim::init()
{
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.clearReceived());
    ReportLog::take();
}

void TestLinkpumpClientSim::connectWritesPcOnline()
{
    ClientProbe client;
    QVERIFY(sim.setVar(AsynchronousClient::PcOnlineVar, 7));
    QVERIFY(client.tcpConnect(host));
#if ASYNC_CLIENT_NEWEST
    QCOMPARE(sim.var(AsynchronousClient::PcOnlineVar), 1);
    sim.clearReceived();
    // Connected already: no second write.
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.received().isEmpty());
    QVERIFY(client.isConnected());
    QVERIFY(client.tcpDisconnect());
    QCOMPARE(sim.var(AsynchronousClient::PcOnlineVar), 0);
#else
    QCOMPARE(sim.var(AsynchronousClient::PcOnlineVar), 7);
    QVERIFY(client.isConnected());
    QVERIFY(client.tcpDisconnect());
    QCOMPARE(sim.var(AsynchronousClient::PcOnlineVar), 7);
#endif
    QVERIFY(!client.isConnected());
    // Closed already: nothing is written.
    sim.clearReceived();
    QVERIFY(client.tcpDisconnect());
    QVERIFY(sim.received().isEmpty());
}

void TestLinkpumpClientSim::connectToNothingFails()
{
    ClientProbe client;
    QElapsedTimer t;
    t.start();
    // Nothing listens on this address's protocol port.
    const QByteArray nowhere = testenv::host().section('.', 0, 2).toLatin1() + ".250";
    DebugCapture capture;
    QVERIFY(!client.tcpConnect(nowhere));
    QVERIFY(t.elapsed() < 2000);
    QVERIFY(DebugCapture::take().join('\n').contains("isConnected =  false"));
}

void TestLinkpumpClientSim::readsAndWritesInChunks()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    for (int n : {31, 32, 64, 65}) {
        std::vector<int32_t> addrs(n), values(n), back(n, -1);
        for (int i = 0; i < n; ++i) {
            addrs[i] = 20000 + i;
            values[i] = n * 1000 + i;
        }
        sim.clearReceived();
        QCOMPARE(client.writeVars(addrs.data(), n, values.data()), 0);
        QCOMPARE(client.readVars(addrs.data(), n, back.data()), 0);
        QCOMPARE(back, values);
        const QList<QByteArray> frames = bodies(sim);
        QCOMPARE(countOf(frames, 'D'), (n + 30) / 31);
        QCOMPARE(countOf(frames, 'B'), (n + 63) / 64);
        // First write chunk carries 31 pairs, first read chunk up to 64 addresses.
        QCOMPARE(int(uint8_t(frames[0][1])), qMin(n, 31));
        const QByteArray firstRead = frames[countOf(frames, 'D')];
        QCOMPARE(int(uint8_t(firstRead[1])), qMin(n, 64));
    }
#if ASYNC_CLIENT_NEWEST
    std::vector<int32_t> run(client.rdLimit() + 1, -1);
    QCOMPARE(client.readCountVars(20000, 5, run.data()), 0);
    QCOMPARE(run[4], 65004);
    // One reply carries at most a frame's worth of values: more is refused
    // with nothing sent.
    sim.clearReceived();
    QCOMPARE(client.readCountVars(20000, client.rdLimit() + 1, run.data()), 1);
    QCOMPARE(run[5], -1);
    QVERIFY(sim.received().isEmpty());
#endif
}

void TestLinkpumpClientSim::readDuplicatesAndBits()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    sim.setVar(30000, 42);
    int32_t addrs[] = {30000, 30000};
    int32_t values[2] = {};
    QCOMPARE(client.readVars(addrs, 2, values), 0);
    QCOMPARE(values[1], 42);

    // Bits 0 and 31 share a word; bit 32 is in the next.
    sim.setVar(1032048, int32_t(0x80000001u));
    sim.setVar(1032049, 1);
    int32_t bits[] = {0, 1, 31, 32};
    int32_t got[4] = {};
    sim.clearReceived();
    QCOMPARE(client.readBits(1, AsynchronousClient::IBIT, bits, 4, got), 0);
    QCOMPARE(std::vector<int32_t>(got, got + 4), (std::vector<int32_t>{1, 0, 1, 1}));
    const QList<QByteArray> frames = bodies(sim);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(int(frames[0][1]), 2);
    QCOMPARE(client.readBits(0, AsynchronousClient::IBIT, bits, 1, got), 1);
    QCOMPARE(client.readBits(1, AsynchronousClient::BitType(7), bits, 1, got), 1);
    QCOMPARE(client.registerBits(1, AsynchronousClient::IBIT, bits, 1), 6);
}

void TestLinkpumpClientSim::refusedWriteReports()
{
    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    QVERIFY(client.tcpConnect(host));
    ReportLog::take();
    QVERIFY(sim.setFault("error", 0, {{"code", 0xC4}}));
    int32_t a = 20000, v = 1;
    QCOMPARE(client.writeVars(&a, 1, &v), 111);
    const QList<ReportRecord> reports = ReportLog::take();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0], (ReportRecord{6, 1, "parameters error."}));
    sim.clearFaults();
    // An invalid address builds no frame.
    int32_t bad = 17000000;
    QCOMPARE(client.readVars(&bad, 1, &v), 111);
    QCOMPARE(client.writeVars(&a, 1, &v), 0);
}

void TestLinkpumpClientSim::silenceGivesNoReplyInTime()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.setFault("drop"));
    int32_t a = 20000, v = 5;
    QElapsedTimer t;
    t.start();
    DebugCapture capture;
    QCOMPARE(client.readVars(&a, 1, &v), 111);
    const qint64 took = t.elapsed();
    QVERIFY2(took >= 1700 && took < 4000, QByteArray::number(took));
    QCOMPARE(v, 5);
    QVERIFY(DebugCapture::take().join('\n').contains("2 Error."));
    sim.clearFaults();
    // Usable again.
    QCOMPARE(client.readVars(&a, 1, &v), 0);
}

void TestLinkpumpClientSim::lateReplyNeverAnswersALaterRequest()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.setVar(20002, 1111));
    QVERIFY(sim.setVar(20003, 2222));
    int32_t first = 20002, second = 20003;
    // Later than the wait for it and than the next request's wait as well.
    QVERIFY(sim.setFault("delay", 1, {{"ms", 3800}}));
    int32_t v = -1;
    QCOMPARE(client.readVars(&first, 1, &v), 111);
    QCOMPARE(v, -1);
    QCOMPARE(client.readVars(&second, 1, &v), 0);
    QCOMPARE(v, 2222);
    // The late reply, come meanwhile, answers nothing either.
    QThread::msleep(2500);
    QCOMPARE(client.readVars(&second, 1, &v), 0);
    QCOMPARE(v, 2222);
    QCOMPARE(client.readVars(&first, 1, &v), 0);
    QCOMPARE(v, 1111);

    // A silent controller: every call gets its 111 after one reply wait,
    // not after waiting out the earlier call's reply first.
    sim.clearFaults();
    QVERIFY(sim.setFault("drop"));
    for (int call = 0; call < 2; ++call) {
        QElapsedTimer t;
        t.start();
        QCOMPARE(client.readVars(&second, 1, &v), 111);
        QVERIFY2(t.elapsed() < 3000, QByteArray::number(t.elapsed()));
    }
    sim.clearFaults();
    QCOMPARE(client.readVars(&second, 1, &v), 0);
}

namespace {

void addModes()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("blocking") << 1;
    QTest::newRow("asynchronous") << 0;
}

// Connected in the mode, the connect's own frames gone out.
bool connectInMode(ClientProbe& client, int mode, const QByteArray& host)
{
    client.setSyncMode(mode);
    return client.tcpConnect(host) && waitFor([&] { return client.queued() == 0; });
}

// The reply to the next request comes `ms` late and is given up: a read of
// `addr` in blocking mode, the first poll of it in asynchronous mode.
bool giveUpOneReply(CncSim& sim, ClientProbe& client, int mode, int32_t addr, int ms)
{
    if (!sim.setFault("delay", 1, {{"ms", ms}}))
        return false;
    if (mode == 0) {
        client.registerVars(&addr, 1);
        return true;
    }
    int32_t v = 0;
    return client.readVars(&addr, 1, &v) == 111;
}

}  // namespace

void TestLinkpumpClientSim::turnedAwayReconnectionRecovers_data()
{
    addModes();
}

void TestLinkpumpClientSim::turnedAwayReconnectionRecovers()
{
    QFETCH(int, mode);
    ClientProbe client;
    QVERIFY(connectInMode(client, mode, host));
    int32_t a = 20005, v = 0;
    QVERIFY(sim.setVar(a, 1));
    // The controller serves one connection at a time: while it is still
    // busy with the late reply of the given-up one, a fresh one is turned
    // away (accepted and closed at once).
    QVERIFY(sim.setFault("busy", 0, {{"open", 1}}));
    QVERIFY(giveUpOneReply(sim, client, mode, a, 6000));
    if (mode == 1)
        QCOMPARE(client.readVars(&a, 1, &v), 111);
    // Once the controller has let the old connection go, the link comes
    // back by itself.
    QVERIFY(sim.setVar(a, 2));
    QVERIFY(waitFor([&] { return client.readVars(&a, 1, &v) == 0 && v == 2; }, 20000));
    QVERIFY(client.isConnected());
}

void TestLinkpumpClientSim::disconnectEndsAGivenUpLink_data()
{
    addModes();
}

void TestLinkpumpClientSim::disconnectEndsAGivenUpLink()
{
    QFETCH(int, mode);
    ClientProbe client;
    QVERIFY(connectInMode(client, mode, host));
    int32_t a = 20007, v = 0;
    QVERIFY(giveUpOneReply(sim, client, mode, a, 4000));
    QVERIFY(client.tcpDisconnect());
    QVERIFY(waitFor([&] { return !client.isRunning(); }));
    // The user closed the link: nothing opens it again.
    const int before = sim.receipts("protocol").size();
    QCOMPARE(client.readVars(&a, 1, &v), 7);
    QVERIFY(!client.isConnected());
    QThread::msleep(AsynchronousClient::RelinkPauseMs);
    QCOMPARE(sim.receipts("protocol").size(), before);
    QVERIFY(client.tcpConnect(host));
    QCOMPARE(client.readVars(&a, 1, &v), 0);
}

#if ASYNC_CLIENT_NEWEST
void TestLinkpumpClientSim::freshConnectionIsAnnounced_data()
{
    addModes();
}

void TestLinkpumpClientSim::freshConnectionIsAnnounced()
{
    QFETCH(int, mode);
    ClientProbe client;
    QVERIFY(connectInMode(client, mode, host));
    int32_t a = 20006, v = 0;
    QVERIFY(sim.setVar(a, 6));
    QVERIFY(waitFor([&] { return sim.var(AsynchronousClient::PcOnlineVar) == 1; }));
    // Cleared here, so that only an announcement on the fresh connection
    // sets it again.
    QVERIFY(sim.setVar(AsynchronousClient::PcOnlineVar, 0));
    QVERIFY(sim.clearReceived());
    QVERIFY(giveUpOneReply(sim, client, mode, a, 4000));
    QVERIFY(waitFor([&] { return client.readVars(&a, 1, &v) == 0 && v == 6; }, 10000));
    QCOMPARE(sim.var(AsynchronousClient::PcOnlineVar), 1);
    // The fresh connection's first frame writes the PC-online variable.
    const QList<CncSim::Receipt> got = sim.receipts("protocol");
    QVERIFY(!got.isEmpty());
    const auto fresh = std::find_if(got.begin(), got.end(),
                                    [&](const CncSim::Receipt& r) { return r.connection != got.first().connection; });
    QVERIFY(fresh != got.end());
    QCOMPARE(fresh->frame.mid(7).toHex(), pcOnlineWriteBody().toHex());
}
#endif

void TestLinkpumpClientSim::splitReplyIsGathered()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    std::vector<int32_t> addrs(64), values(64), back(64);
    for (int i = 0; i < 64; ++i) {
        addrs[i] = 40000 + i;
        values[i] = -i;
    }
    QCOMPARE(client.writeVars(addrs.data(), 31, values.data()), 0);
    QCOMPARE(client.writeVars(addrs.data() + 31, 33, values.data() + 31), 0);
    for (int k : {3, 7, 100}) {
        QVERIFY(sim.setFault("split", 0, {{"k", k}, {"ms", 150}}));
        std::fill(back.begin(), back.end(), 1);
        QCOMPARE(client.readVars(addrs.data(), 64, back.data()), 0);
        QCOMPARE(back, values);
        sim.clearFaults();
    }
}

void TestLinkpumpClientSim::closedConnectionAndReconnect()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.setFault("close"));
    int32_t a = 20000, v = 0;
    QCOMPARE(client.readVars(&a, 1, &v), 111);
    sim.clearFaults();
    QCOMPARE(client.readVars(&a, 1, &v), 7);
    QVERIFY(!client.isConnected());
    QVERIFY(client.tcpConnect(host));
    QCOMPARE(client.readVars(&a, 1, &v), 0);
}

void TestLinkpumpClientSim::asyncPollsRegisteredVariables()
{
    ClientProbe client;
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    std::vector<int32_t> addrs(63);
    for (int i = 0; i < 63; ++i) {
        addrs[i] = 50000 + i;
        sim.setVar(addrs[i], 7 * i);
    }
#if ASYNC_CLIENT_NEWEST
    QVERIFY(waitFor([&] { return sim.var(AsynchronousClient::PcOnlineVar) == 1; }));
#endif
    // Nothing registered, queue empty: nothing is sent.
    sim.clearReceived();
    QThread::msleep(300);
    QVERIFY(sim.received().isEmpty());

    client.registerVars(addrs.data(), 63);
    std::vector<int32_t> got(63);
    QVERIFY(waitFor([&] {
        client.readVars(addrs.data(), 63, got.data());
        return got[62] == 7 * 62 && got[1] == 7;
    }));
    // A poll cycle of 63 variables is two frames, 62 and 1.
    const QList<QByteArray> frames = bodies(sim);
    QVERIFY(frames.size() >= 2);
    QSet<int> counts;
    for (const QByteArray& f : frames)
        if (f.startsWith('B'))
            counts.insert(uint8_t(f[1]));
    QCOMPARE(counts, (QSet<int>{62, 1}));

    // Cycles start at most once per poll cycle time, whatever the peer's speed.
    sim.clearReceived();
    QElapsedTimer paced;
    paced.start();
    QThread::msleep(400);
    const int cycles = countOf(bodies(sim), 'B') / 2;
    QVERIFY(cycles >= 1);
    QVERIFY2(cycles <= paced.elapsed() / AsynchronousClient::PollCycleMs + 2, qPrintable(QString::number(cycles)));

    // Reads of unregistered addresses answer 0 from the cache; removed
    // addresses stop being polled and stay absent.
    int32_t other = 60000, value = 9;
    QCOMPARE(client.readVars(&other, 1, &value), 0);
    QCOMPARE(value, 0);
    client.removeVars(addrs.data(), 62);
    QThread::msleep(200);
    QCOMPARE(client.cache().keys(), QList<int32_t>{addrs[62]});
    client.clearVars();
    QVERIFY(client.cache().isEmpty());
    QVERIFY(client.isConnected());
}

void TestLinkpumpClientSim::asyncQueuesWritesAndBits()
{
    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    int32_t a = 51000, v = 77;
    QVERIFY(waitFor([&] { return client.queued() == 0; }));
    QCOMPARE(client.writeVars(&a, 1, &v), 0);
    QVERIFY(waitFor([&] { return sim.var(a) == 77; }));

    sim.setVar(1032242, 1 << 16);  // S bit 80 of channel 1
    int32_t bit = 80, got = 0;
    QCOMPARE(client.registerBits(1, AsynchronousClient::SBIT, &bit, 1), 0);
    QVERIFY(waitFor([&] {
        client.readBits(1, AsynchronousClient::SBIT, &bit, 1, &got);
        return got == 1;
    }));
    QCOMPARE(client.removeBits(1, AsynchronousClient::SBIT, &bit, 1), 0);
    QVERIFY(client.cache().isEmpty());

    // A refused queued write reaches only the callback.
    QVERIFY(sim.setFault("error", 0, {{"code", 0xC4}}));
    QCOMPARE(client.writeVars(&a, 1, &v), 0);
    QVERIFY(waitFor([&] { return !ReportLog::take().isEmpty(); }));
}

void TestLinkpumpClientSim::asyncReconnect()
{
    ClientProbe client;
    client.setSyncMode(0);
    int32_t a = 52000;
    sim.setVar(a, 3);
    client.registerVars(&a, 1);
    for (int round = 0; round < 5; ++round) {
        QVERIFY(client.tcpConnect(host));
        QVERIFY(client.tcpDisconnect());
    }
    QVERIFY(client.tcpConnect(host));
    int32_t v = 0;
    QVERIFY(waitFor([&] {
        client.readVars(&a, 1, &v);
        return v == 3;
    }));
    // The link closed by the controller ends the loop; requests see 7.
    QVERIFY(sim.setFault("close"));
    QVERIFY(waitFor([&] { return client.readVars(&a, 1, &v) == 7; }));
    QVERIFY(waitFor([&] { return !client.isRunning(); }));
    sim.clearFaults();
    QVERIFY(client.tcpConnect(host));
    QCOMPARE(client.readVars(&a, 1, &v), 0);
}

#if ASYNC_CLIENT_NEWEST
void TestLinkpumpClientSim::serialFramings_data()
{
    QTest::addColumn<int>("framing");
    QTest::newRow("rtu") << 0;
    QTest::newRow("ascii") << 1;
}

void TestLinkpumpClientSim::serialFramings()
{
    QFETCH(int, framing);
    PtyPair pty;
    QVERIFY(pty.start());
    CncSim serialSim(testenv::hostInNet(4));
    QVERIFY(serialSim.start({"--serial", pty.b(), "--serial-framing", framing == 1 ? "ascii" : "rtu"}));

    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    QVERIFY(client.connect232Com(pty.a(), framing));
    QCOMPARE(client.rdLimit(), 63);
    std::vector<int32_t> addrs(64), values(64), back(64);
    for (int i = 0; i < 64; ++i) {
        addrs[i] = 20000 + i;
        values[i] = i * 3;
    }
    QCOMPARE(answered([&] { return client.writeVars(addrs.data(), 64, values.data()); }), 0);
    QCOMPARE(answered([&] { return client.readVars(addrs.data(), 64, back.data()); }), 0);
    QCOMPARE(back, values);
    // The bit methods test the TCP socket in every framing.
    int32_t bit = 5, got = 0;
    QCOMPARE(client.readBits(1, AsynchronousClient::OBIT, &bit, 1, &got), 7);

    // A refused write and silence.
    ReportLog::take();
    QVERIFY(serialSim.setFault("error", 0, {{"code", 0xC4}}));
    QList<ReportRecord> reports;
    for (int i = 0; i < 5 && reports.isEmpty(); ++i) {
        QCOMPARE(client.writeVars(addrs.data(), 1, values.data()), 111);
        reports = ReportLog::take();
    }
    QCOMPARE(reports.size(), 1);
    serialSim.clearFaults();
    QVERIFY(serialSim.setFault("drop"));
    QElapsedTimer t;
    t.start();
    QCOMPARE(client.readVars(addrs.data(), 1, back.data()), 111);
    QVERIFY(t.elapsed() < 1000);
    serialSim.clearFaults();
    QCOMPARE(answered([&] { return client.readVars(addrs.data(), 1, back.data()); }), 0);

    QVERIFY(client.disconnect232Com());
    QVERIFY(!client.disconnect232Com());
    QCOMPARE(client.rdLimit(), 64);
    QVERIFY(!client.connect232Com(pty.a() + ".missing", framing));
}

void TestLinkpumpClientSim::udpAddressDatagram()
{
    // Bound shared: other tests hold the port on any address for moments,
    // which would refuse an unshared binding; a datagram to this address
    // still comes here.
    const QHostAddress to(testenv::hostInNet(1));
    QUdpSocket receiver;
    QVERIFY(receiver.bind(to, AsynchronousClient::UdpPort, QAbstractSocket::ShareAddress));
    ClientProbe client;
    QCOMPARE(client.udpSetCncIp("192.168.1.5", to, QHostAddress(testenv::hostInNet(2))), 0);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 10000);
    QCOMPARE(receiver.receiveDatagram().data(), QByteArray("\x68\x01"
                                                          "192.168.1.5"));
    // The port taken on that address without sharing: 10.
    const QHostAddress taken(testenv::hostInNet(3));
    QUdpSocket blocker;
    QVERIFY(testenv::bindUnshared(blocker, taken, AsynchronousClient::UdpPort));
    QCOMPARE(client.udpSetCncIp("x", to, taken), 10);
}
#endif

QTEST_GUILESS_MAIN(TestLinkpumpClientSim)
#include "test_linkpump_client_sim.moc"
