// The whole console link (channel, frame layer, request machine, analyzer)
// against the controller simulator, over TCP on the test's own address and
// over a socat pty pair.

#include "cncsim.h"
#include "nautocommmachine.h"
#include "nprotocol.h"
#include "nrs232.h"
#include "ntcpclient.h"
#include "ptypair.h"
#include "recordinganalyzer.h"
#include "testenv.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using testenv::toHex;

namespace {

constexpr int kWait = 20000;
constexpr int32_t kA = 1000100;  // channel 1, offset 100
constexpr int32_t kB = 1000101;

enum Transport { TcpLowFirst, TcpHighFirst, Serial };

// Wired as the main window wires it: the channel's chunks go straight into
// the machine, the machine's frames straight to the channel.
class Link
{
public:
    explicit Link(Transport transport) : m_transport(transport)
    {
        m_machine.setPduAnalyzer(analyzer);
        m_machine.setProtocol(protocol);
    }
    ~Link()
    {
        delete protocol;
        delete analyzer;
    }

    bool start()
    {
        if (m_transport == Serial) {
            if (!m_pty.start() || !sim.start({"--serial", m_pty.b()}))
                return false;
            auto serial = std::make_unique<NRs232>();
            // A port name holds 20 characters: the pty's device path fits.
            serial->setParameters(115200, QFileInfo(m_pty.a()).canonicalFilePath().toLocal8Bit().constData());
            channel = std::move(serial);
            protocol->setMode(NModbusProtocol::SerialMode);
            m_machine.setMode(NClientAutoCommMachine::GatherMode);
        } else {
            if (!sim.start())
                return false;
            if (m_transport == TcpHighFirst
                && !sim.control({{"cmd", "length_order"}, {"value", "high"}}).value("ok").toBool())
                return false;
            channel = std::make_unique<NTcpClient>();
            channel->setParameters(CncSim::protocolPort, sim.host().toLatin1().constData());
            protocol->setMode(NModbusProtocol::TcpMode);
            m_machine.setMode(NClientAutoCommMachine::TcpMode);
        }
        channel->setMaxFps(50);
        QObject::connect(channel.get(), &NTransmissionClient::reciveDatas, &m_machine,
                         &NClientAutoCommMachine::reciveResponse, Qt::DirectConnection);
        QObject::connect(&m_machine, &NClientAutoCommMachine::sendRequest, channel.get(),
                         [this](const QByteArray& frame) { channel->write(frame); }, Qt::DirectConnection);
        return connectAgain();
    }

    // As the main window connects: reset the machine, open the channel.
    bool connectAgain()
    {
        m_machine.resetState();
        return channel->open();
    }

    void send(QByteArray pdu) { m_machine.sendPdu(pdu); }
    void startPolling(const VarAddressList& addresses)
    {
        analyzer->addresses = addresses;
        send(PduBuilder().makeReadChannelVars(addresses, 1));
    }
    // Empties the address list so the loop goes idle after the reply in
    // flight, and waits for that.
    bool stopPolling()
    {
        analyzer->addresses.clear();
        return QTest::qWaitFor([this] { return m_machine.state() == NClientAutoCommMachine::Idle; }, kWait);
    }
    QList<int32_t> lastValues() const
    {
        return analyzer->valueReplies.isEmpty() ? QList<int32_t>() : analyzer->valueReplies.last();
    }
    int replies() const { return analyzer->analyzed.size(); }
    int requestsSeen() { return sim.received(m_transport == Serial ? "serial" : "protocol").size(); }

    CncSim sim;
    NModbusProtocol* protocol = new NModbusProtocol;
    RecordingAnalyzer* analyzer = new RecordingAnalyzer;
    std::unique_ptr<NTransmissionClient> channel;

private:
    Transport m_transport;
    PtyPair m_pty;
    NClientAutoCommMachine m_machine;
};

void addTransports(bool serial = true)
{
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp, length low first") << int(TcpLowFirst);
    QTest::newRow("tcp, length high first") << int(TcpHighFirst);
    if (serial)
        QTest::newRow("serial pty") << int(Serial);
}

// Every reply the analyzer saw is a whole 'F' reply for `count` values.
bool onlyWholeReplies(const RecordingAnalyzer& analyzer, int count)
{
    for (const QByteArray& pdu : analyzer.analyzed) {
        if (pdu.size() != 3 + 4 * count || pdu.at(0) != 'F') {
            qWarning("partial reply analysed: %s", qPrintable(toHex(pdu)));
            return false;
        }
    }
    return true;
}

}  // namespace

#define START_LINK(link)                       \
    QFETCH(int, transport);                    \
    Link link{Transport(transport)};           \
    QVERIFY(link.start())

class TestCommLinkSim : public QObject
{
    Q_OBJECT

private slots:
    void pollLoopReadsValues_data() { addTransports(); }
    void pollLoopReadsValues();
    void writeIsHeld_data() { addTransports(); }
    void writeIsHeld();
    void mdiTextArrivesWhole_data() { addTransports(); }
    void mdiTextArrivesWhole();
    void splitRepliesAnalysedOnce_data();
    void splitRepliesAnalysedOnce();
    void faultsAreSurvived_data();
    void faultsAreSurvived();
    void stopsAnsweringThenRecovers_data() { addTransports(); }
    void stopsAnsweringThenRecovers();
    void closedConnectionRecovers();
    void largestAndRefusedReads();
};

void TestCommLinkSim::pollLoopReadsValues()
{
    START_LINK(link);
    QVERIFY(link.sim.setVar(kA, 42));
    QVERIFY(link.sim.setVar(kB, -7));
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 3, kWait);
    QCOMPARE(link.lastValues(), (QList<int32_t>{42, -7}));
    QVERIFY(link.sim.setVar(kA, 4711));
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues(), (QList<int32_t>{4711, -7}), kWait);
    QVERIFY(link.stopPolling());
    QVERIFY(onlyWholeReplies(*link.analyzer, 2));
    // One request per reply: nothing was analysed twice or sent twice.
    QCOMPARE(link.requestsSeen(), link.replies());
}

void TestCommLinkSim::writeIsHeld()
{
    START_LINK(link);
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 2, kWait);
    link.send(PduBuilder().makeWriteChannelVars({{kA, 1234}, {201, -5}}, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!link.analyzer->writeReplies.isEmpty(), kWait);
    QCOMPARE(link.analyzer->writeReplies.first(), (VarPairList{{kA, 1234}, {201, -5}}));
    QCOMPARE(link.sim.var(kA), 1234);
    QCOMPARE(link.sim.var(1000201), -5);  // an offset is taken in the request's channel
    // Polling goes on after the write and reads the new value.
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues().value(0), 1234, kWait);
}

void TestCommLinkSim::mdiTextArrivesWhole()
{
    START_LINK(link);
    QByteArray text;
    for (int line = 0; text.size() < 700; ++line)
        text += "N" + QByteArray::number(line * 10) + " G01 X" + QByteArray::number(line) + " F200\n";
    for (int at = 0; at < text.size(); at += 300)
        link.analyzer->mdiPieces << text.mid(at, 300);
    link.analyzer->addresses = {kA};
    link.send(PduBuilder().makeMdiStart(1));
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->events.contains("end"), kWait);
    QCOMPARE(link.analyzer->events.first(), QStringLiteral("chunk first"));
    const QJsonObject mdi = link.sim.mdi();
    QCOMPARE(mdi.value("text").toString().toLatin1(), text);
    QVERIFY(mdi.value("ended").toBool());
    QCOMPARE(mdi.value("channel").toInt(), 1);
    // The end of the transfer resumes polling.
    QTRY_VERIFY_WITH_TIMEOUT(!link.analyzer->valueReplies.isEmpty(), kWait);
}

void TestCommLinkSim::splitRepliesAnalysedOnce_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("cut");
    for (int order : {int(TcpLowFirst), int(TcpHighFirst)}) {
        const char* name = order == TcpLowFirst ? "low first" : "high first";
        QTest::addRow("%s, cut in the header", name) << order << 5;
        QTest::addRow("%s, cut after the header", name) << order << 7;
        QTest::addRow("%s, cut in the values", name) << order << 13;
    }
}

void TestCommLinkSim::splitRepliesAnalysedOnce()
{
    QFETCH(int, cut);
    START_LINK(link);
    QVERIFY(link.sim.setVar(kA, 5));
    QVERIFY(link.sim.setVar(kB, 6));
    QVERIFY(link.sim.setFault("split", 0, {{"k", cut}, {"ms", 50}}));
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 5, kWait);
    QVERIFY(link.stopPolling());
    QVERIFY(onlyWholeReplies(*link.analyzer, 2));
    for (const auto& values : link.analyzer->valueReplies)
        QCOMPARE(values, (QList<int32_t>{5, 6}));
    QCOMPARE(link.requestsSeen(), link.replies());
}

void TestCommLinkSim::faultsAreSurvived_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("params");
    QTest::newRow("serial, damaged crc") << int(Serial) << "crc" << QJsonObject();
    QTest::newRow("serial, reply dropped") << int(Serial) << "drop" << QJsonObject();
    QTest::newRow("serial, slow reply") << int(Serial) << "delay" << QJsonObject{{"ms", 400}};
    QTest::newRow("serial, error code") << int(Serial) << "error" << QJsonObject();
    for (int order : {int(TcpLowFirst), int(TcpHighFirst)}) {
        const char* name = order == TcpLowFirst ? "low first" : "high first";
        QTest::addRow("tcp %s, truncated (length too big)", name) << order << "length" << QJsonObject{{"delta", 1}};
        QTest::addRow("tcp %s, overlong (length too small)", name)
            << order << "length" << QJsonObject{{"delta", -1}};
    }
    QTest::newRow("tcp, reply dropped") << int(TcpLowFirst) << "drop" << QJsonObject();
    QTest::newRow("tcp, slow reply") << int(TcpLowFirst) << "delay" << QJsonObject{{"ms", 400}};
    QTest::newRow("tcp, reply after the response time") << int(TcpLowFirst) << "delay" << QJsonObject{{"ms", 1500}};
    QTest::newRow("tcp, error code") << int(TcpLowFirst) << "error" << QJsonObject();
}

void TestCommLinkSim::faultsAreSurvived()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, params);
    START_LINK(link);
    QVERIFY(link.sim.setVar(kA, 11));
    QVERIFY(link.sim.setVar(kB, 12));
    QVERIFY(link.sim.setFault(kind, 3, params));
    link.startPolling({kA, kB});
    // Well past the damaged reply, polling still reads the right values.
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 8, kWait);
    QCOMPARE(link.lastValues(), (QList<int32_t>{11, 12}));
    QVERIFY(link.sim.setVar(kA, 13));
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues(), (QList<int32_t>{13, 12}), kWait);
    if (kind == "error") {
        // An unknown reply code is answered with a plain read.
        const auto frames = link.sim.received();
        QVERIFY(std::any_of(frames.begin(), frames.end(), [](const QByteArray& f) { return f.contains("B\x02"); }));
    }
}

void TestCommLinkSim::stopsAnsweringThenRecovers()
{
    START_LINK(link);
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 2, kWait);
    QVERIFY(link.sim.setFault("stall", 1));
    // The request that got no reply goes out four times in all, then nothing.
    int seen = 0;
    QTRY_VERIFY_WITH_TIMEOUT((seen = link.requestsSeen()) >= 4 && (QTest::qWait(2500), link.requestsSeen() == seen),
                             kWait);
    const QList<QByteArray> frames = link.sim.received();
    for (int i = frames.size() - 4; i < frames.size(); ++i)
        QCOMPARE(toHex(frames.at(i)), toHex(frames.last()));
    const int replies = link.replies();

    // The controller answers again; the link picks up on the next connect.
    QVERIFY(link.sim.clearFaults());
    QVERIFY(link.sim.setVar(kA, 99));
    QVERIFY(link.connectAgain());
    link.startPolling({kA, kB});
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues().value(0), 99, kWait);
    QVERIFY(link.replies() > replies);
}

void TestCommLinkSim::closedConnectionRecovers()
{
    Link link(TcpLowFirst);
    QVERIFY(link.start());
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 2, kWait);
    QVERIFY(link.sim.setFault("close", 2));
    QTRY_COMPARE_WITH_TIMEOUT(link.channel->state(), 0, kWait);
    // Resends into the closed link are lost without harm.
    QTest::qWait(1500);
    QVERIFY(link.sim.clearFaults());
    QVERIFY(link.sim.setVar(kB, 77));
    QVERIFY(link.connectAgain());
    link.startPolling({kA, kB});
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues().value(1), 77, kWait);
}

void TestCommLinkSim::largestAndRefusedReads()
{
    Link link(TcpLowFirst);
    QVERIFY(link.start());
    VarAddressList most;
    QList<int32_t> expected;
    for (int i = 0; i < 126; ++i) {
        most << kA + i;
        expected << 1000 - i;
        QVERIFY(link.sim.setVar(kA + i, 1000 - i));
    }
    link.startPolling(most);
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 2, kWait);
    QCOMPARE(link.lastValues(), expected);
    QVERIFY(onlyWholeReplies(*link.analyzer, 126));

    // A read the controller refuses: its one-byte error reply is answered
    // with plain reads, refused too, and the exchange goes on.
    VarAddressList tooMany = most;
    for (int i = 0; i < 74; ++i)
        tooMany << kA + 126 + i;
    link.analyzer->addresses = tooMany;
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->analyzed.last().size() == 1, kWait);
    const int replies = link.replies();
    QTRY_VERIFY_WITH_TIMEOUT(link.replies() > replies + 5, kWait);
    // Back to a list the controller serves: the plain reads bring values.
    link.analyzer->addresses = {kA};
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->events.last() == "notify B 0" && link.lastValues() == QList<int32_t>{1000},
                             kWait);
}

QTEST_GUILESS_MAIN(TestCommLinkSim)
#include "test_comm_link_sim.moc"
