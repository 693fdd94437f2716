#pragma once

// The whole console link (channel, frame layer, request machine, analyzer)
// wired as the main window wires it, against the controller simulator over
// TCP on the test's own address or over a socat pty pair.

#include "cncsim.h"
#include "nautocommmachine.h"
#include "nprotocol.h"
#include "nrs232.h"
#include "ntcpclient.h"
#include "ptypair.h"
#include "recordinganalyzer.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace linkrig {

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
        clock.start();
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
                         [this](const QByteArray& frame) {
                             sent << Sent{frame, clock.elapsed()};
                             channel->write(frame);
                         },
                         Qt::DirectConnection);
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

    // Every frame the machine sent, with the time on `clock` in ms.
    struct Sent {
        QByteArray frame;
        qint64 at;
    };
    QList<Sent> sent;
    QElapsedTimer clock;

    CncSim sim;
    NModbusProtocol* protocol = new NModbusProtocol;
    RecordingAnalyzer* analyzer = new RecordingAnalyzer;
    std::unique_ptr<NTransmissionClient> channel;

private:
    Transport m_transport;
    PtyPair m_pty;
    NClientAutoCommMachine m_machine;
};

inline void addTransports(bool serial = true)
{
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp, length low first") << int(TcpLowFirst);
    QTest::newRow("tcp, length high first") << int(TcpHighFirst);
    if (serial)
        QTest::newRow("serial pty") << int(Serial);
}

// Every reply the analyzer saw is a whole 'F' reply for `count` values.
inline bool onlyWholeReplies(const RecordingAnalyzer& analyzer, int count)
{
    for (const QByteArray& pdu : analyzer.analyzed) {
        if (pdu.size() != 3 + 4 * count || pdu.at(0) != 'F') {
            qWarning("partial reply analysed: %s", qPrintable(testenv::toHex(pdu)));
            return false;
        }
    }
    return true;
}

}  // namespace linkrig

// Fetches the row's transport and starts a link on it.
#define START_LINK(link)                                 \
    QFETCH(int, transport);                              \
    linkrig::Link link{linkrig::Transport(transport)};   \
    QVERIFY(link.start())
