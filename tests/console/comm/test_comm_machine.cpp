// Request machine: lock-step sending, queueing, resends, reply gathering.

#include "nautocommmachine.h"
#include "nprotocol.h"
#include "recordinganalyzer.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <memory>
#include <vector>

using testenv::hex;
using testenv::toHex;

namespace {

constexpr int kWait = 10000;

QByteArray tcpReply(const QByteArray& pdu, bool highFirst = false)
{
    const int length = pdu.size() + 1;
    QByteArray frame = hex("00 07 00 00");
    frame.append(char(highFirst ? length >> 8 : length & 0xFF));
    frame.append(char(highFirst ? length & 0xFF : length >> 8));
    frame.append(char(1));
    return frame + pdu;
}

QByteArray serialReply(const QByteArray& pdu)
{
    QByteArray frame = char(1) + pdu;
    const uint16_t crc = NModbusProtocol::crc16(frame.constData(), int16_t(frame.size()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray pduOf(const QByteArray& tcpFrame)
{
    return tcpFrame.mid(7);
}

// A machine on TCP framing with a recording analyzer; sent frames land in
// `sent`, replies go in through reply().
struct Rig {
    NClientAutoCommMachine machine;
    NModbusProtocol* protocol = new NModbusProtocol;
    RecordingAnalyzer* analyzer = new RecordingAnalyzer;
    QList<QByteArray> sent;

    explicit Rig(int mode = NClientAutoCommMachine::TcpMode)
    {
        machine.setPduAnalyzer(analyzer);
        machine.setProtocol(protocol);
        machine.setMode(mode);
        protocol->setMode(mode == NClientAutoCommMachine::GatherMode ? NModbusProtocol::SerialMode
                                                                     : NModbusProtocol::TcpMode);
        QObject::connect(&machine, &NClientAutoCommMachine::sendRequest, &machine,
                         [this](const QByteArray& frame) { sent << frame; }, Qt::DirectConnection);
    }
    ~Rig()
    {
        delete protocol;
        delete analyzer;
    }
    void send(QByteArray pdu) { machine.sendPdu(pdu); }
    void reply(const QByteArray& pdu) { machine.reciveResponse(tcpReply(pdu)); }
    QByteArray lastPdu() const { return sent.isEmpty() ? QByteArray() : pduOf(sent.last()); }
};

const QByteArray kPoll = hex("46 01 01 0A 00 00 00");
const QByteArray kPollReply = hex("46 01 01 2A 00 00 00");

// Polls two address lists in turn and checks that each reply's values are
// those of the list its request carried (the peer answers each address
// with itself).
class AlternatingAnalyzer : public NClientMdPduAnalyzer
{
public:
    static const VarAddressList& first()
    {
        static const VarAddressList list{10, 11};
        return list;
    }
    int answers = 0;
    int wrong = 0;

protected:
    void notify(char code, int) override
    {
        if (code != RD_CH_DISCON_VAR)
            return;
        ++answers;
        if (values() != m_asked)
            ++wrong;
    }
    VarAddressList addressList() override
    {
        static const VarAddressList second{50, 51};
        m_asked = m_asked == first() ? second : first();
        return m_asked;
    }
    QByteArray nextChunk(bool) override { return QByteArray(); }
    void transferEnd() override {}

private:
    VarAddressList m_asked = first();
};

// A controller that answers the frames it gets one after the other, each a
// millisecond after it came; the reply to its nth frame is lost, late (after
// the resend), sent twice in one write, or refused, or that frame and the
// next (the resend) are both late.
// Counts the requests that came while another request waited for its reply.
class ScriptedPeer
{
public:
    // TwiceApart: the copy comes in a read of its own, after the next
    // request went out.
    // StopsEchoing: from the nth reply on, the transaction id is always 1.
    enum Fault { Clean, Lose, Late, BothLate, Twice, TwiceApart, Refuse, StopsEchoing };
    static constexpr int kLateMs = 1300;
    static constexpr int kApartMs = 50;
    // Still a request always on the wire, without spinning while a test waits.
    static constexpr int kAnswerMs = 1;

    // `echo`: replies carry the request's transaction id, else always 7.
    ScriptedPeer(NClientAutoCommMachine& machine, Fault fault, int nth, bool echo = false)
        : m_machine(machine), m_fault(fault), m_nth(nth), m_echo(echo)
    {
    }
    int overlaps = 0;

    void receive(const QByteArray& frame)
    {
        for (const QByteArray& other : m_pending) {
            if (pduOf(other) != pduOf(frame))
                ++overlaps;
        }
        m_pending << frame;
        if (m_pending.size() == 1)
            QTimer::singleShot(0, &m_context, [this] { serve(); });
    }

private:
    void serve()
    {
        if (m_pending.isEmpty())
            return;
        const QByteArray request = pduOf(m_pending.first());
        const int n = ++m_served;
        QByteArray reply = hex("C6");
        if (!(m_fault == Refuse && n == m_nth)) {
            reply = request.left(3);
            for (int i = 0; i < int(uint8_t(request.at(2))); ++i)
                reply += request.mid(3 + 4 * i, 4);
        }
        const bool late = (m_fault == Late || m_fault == BothLate) && n == m_nth;
        const bool lateToo = m_fault == BothLate && n == m_nth + 1;
        if (m_fault == Lose && n == m_nth) {
            done(QByteArray());
            return;
        }
        QByteArray chunk = tcpReply(reply);
        if (m_fault == StopsEchoing && n >= m_nth)
            chunk.replace(0, 2, hex("00 01"));
        else if (m_echo)
            chunk.replace(0, 2, m_pending.first().left(2));
        if (m_fault == Twice && n == m_nth)
            chunk += chunk;
        if (m_fault == TwiceApart && n == m_nth)
            QTimer::singleShot(kApartMs, &m_context, [this, chunk] { m_machine.reciveResponse(chunk); });
        QTimer::singleShot(late || lateToo ? kLateMs : kAnswerMs, &m_context, [this, chunk] { done(chunk); });
    }
    // The reply goes out; the next request waiting is served after it.
    void done(const QByteArray& chunk)
    {
        m_pending.removeFirst();
        if (!m_pending.isEmpty())
            QTimer::singleShot(0, &m_context, [this] { serve(); });
        if (!chunk.isEmpty())
            m_machine.reciveResponse(chunk);
    }

    NClientAutoCommMachine& m_machine;
    const Fault m_fault;
    const int m_nth;
    const bool m_echo;
    // Request frames not yet answered, in turn.
    QList<QByteArray> m_pending;
    int m_served = 0;
    // Replies still timed go with the peer.
    QObject m_context;
};

// A controller of MDI transfers on a link whose replies carry no usable
// request number (`link`): it answers its frames in turn, each at once but
// the `refused`th (a text step), refused 100 ms after the reply before it
// (by the step's state byte, or with `errorReply` by the one-byte error
// reply); the reply to its `doubled`th frame comes again the moment the next
// frame arrives, before that frame's answer.
class MdiPeer
{
public:
    enum Link { IdZero, Serial };
    static QList<QPair<const char*, Link>> links() { return {{"id 0", IdZero}, {"serial", Serial}}; }
    static constexpr int kRefusalMs = 100;
    static constexpr int kSerialGapMs = 150;

    MdiPeer(NClientAutoCommMachine& machine, Link link, int doubled, int refused, bool errorReply = false)
        : m_machine(machine), m_link(link), m_doubled(doubled), m_refused(refused), m_errorReply(errorReply)
    {
    }
    // What came, in order: "start", "text", "end", "poll".
    QStringList received;

    bool quiet() const { return !m_running; }

    void receive(const QByteArray& frame)
    {
        const int n = ++m_served;
        const QByteArray pdu = m_link == Serial ? frame.mid(1, frame.size() - 3) : pduOf(frame);
        const char sub = pdu.size() > 1 ? pdu.at(1) : 0;
        QByteArray reply;
        if (pdu.at(0) != MDI_TRANSFER) {
            received << "poll";
            reply = pdu.left(2) + hex("00");
        } else if (sub == MdiStart) {
            received << "start";
            reply = hex("64 01 01 00 00");
        } else if (sub == MdiEnd) {
            received << "end";
            reply = hex("64 04 00");
        } else {
            received << "text";
            reply = n != m_refused ? pdu.left(2) + hex("00") : m_errorReply ? hex("E4") : pdu.left(2) + hex("01");
        }
        if (!m_copy.isEmpty())
            deliver(std::exchange(m_copy, QByteArray()), 0);
        const QByteArray framed = frameOf(reply);
        deliver(framed, n == m_refused ? kRefusalMs : 0);
        if (n == m_doubled)
            m_copy = framed;
    }

private:
    QByteArray frameOf(const QByteArray& reply) const
    {
        return m_link == Serial ? serialReply(reply) : hex("00 00") + tcpReply(reply).mid(2);
    }
    // In turn: each reply goes `lateMs` after the one before it went, and
    // serial replies a gather time apart at least, so each is gathered alone.
    void deliver(const QByteArray& frame, int lateMs)
    {
        m_queue.append({frame, lateMs});
        if (!m_running)
            next();
    }
    void next()
    {
        m_running = !m_queue.isEmpty();
        if (!m_running)
            return;
        const int ms = qMax(m_queue.first().second, m_link == Serial ? kSerialGapMs : 0);
        QTimer::singleShot(ms, &m_context, [this] {
            m_machine.reciveResponse(m_queue.takeFirst().first);
            next();
        });
    }

    NClientAutoCommMachine& m_machine;
    const Link m_link;
    const int m_doubled;
    const int m_refused;
    const bool m_errorReply;
    int m_served = 0;
    QByteArray m_copy;
    // Replies not sent yet, each with its lateness; one goes at a time.
    QList<QPair<QByteArray, int>> m_queue;
    bool m_running = false;
    QObject m_context;
};

// Records how a transfer ended and, as the main window does, sends no
// further piece once it did, not even one queued already.
class MdiAnalyzer : public RecordingAnalyzer
{
public:
    explicit MdiAnalyzer(NClientAutoCommMachine& machine) : m_machine(machine) {}

protected:
    void transferRefused() override { ended(QStringLiteral("refused")); }
    void stepRefusedLate() override { ended(QStringLiteral("refused late")); }

private:
    void ended(const QString& how)
    {
        events << how;
        transferRunning = false;
        m_machine.dropQueued(&NClientMdPduAnalyzer::isTransferStep);
    }
    NClientAutoCommMachine& m_machine;
};

}  // namespace

class TestCommMachine : public QObject
{
    Q_OBJECT

private slots:
    void objectsReplaced();
    void sendsAtOnceWhenIdle();
    void queuedWritesGoFirstInOrder();
    void emptyAnalyzerRequestLeavesIdle();
    void threeResendsThenSilence();
    void lateReplyAfterGivingUpSendsQueueHead();
    void repliesToResentRequestStartOneRequest();
    void oneRequestOnTheWire();
    void writeQueuedDuringMdiKeepsItsStep();
    void refusedStepNeverDropped_data();
    void refusedStepNeverDropped();
    void refusalWhileUserRequestOut_data();
    void refusalWhileUserRequestOut();
    void resetForgetsQueueAndResends();
    void tcpReplySplitIsGathered_data();
    void tcpReplySplitIsGathered();
    void tcpFrameThatNeverCompletes();
    void tcpReplyBeyondBufferIsResent();
    void tcpTricklingReplyIsBounded();
    void tcpEveryLengthEverySplit_data();
    void tcpEveryLengthEverySplit();
    void tcpTwoRepliesInOneChunk();
    void serialGathersFor70ms();
    void serialDamagedReplyIsResent();
    void serialReplySpanningGatherTimeIsResent();
    void unknownModeDropsChunks();
};

void TestCommMachine::objectsReplaced()
{
    NClientAutoCommMachine machine;
    QVERIFY(!machine.setProtocol(nullptr));
    QVERIFY(!machine.setPduAnalyzer(nullptr));
    QPointer<NProtocol> first = new NModbusProtocol;
    QVERIFY(machine.setProtocol(first));
    auto* second = new NModbusProtocol;
    QVERIFY(machine.setProtocol(second));
    QVERIFY(first.isNull());
    QPointer<NMdPduAnalyzer> a1 = new RecordingAnalyzer;
    QVERIFY(machine.setPduAnalyzer(a1));
    auto* a2 = new RecordingAnalyzer;
    QVERIFY(machine.setPduAnalyzer(a2));
    QVERIFY(a1.isNull());
    delete second;
    delete a2;
}

void TestCommMachine::sendsAtOnceWhenIdle()
{
    Rig rig;
    rig.send(QByteArray());
    QVERIFY(rig.sent.isEmpty());
    rig.send(kPoll);
    QCOMPARE(rig.sent.size(), 1);
    QCOMPARE(toHex(rig.sent.first()), toHex(hex("00 01 00 00 08 00 00") + kPoll));
    QCOMPARE(rig.machine.state(), 1);
}

void TestCommMachine::queuedWritesGoFirstInOrder()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    const PduBuilder b;
    const QByteArray w1 = b.makeWriteChannelVars({{100, 1}}, 1);
    const QByteArray w2 = b.makeWriteChannelVars({{200, 2}}, 1);
    rig.send(kPoll);
    rig.send(w1);
    QCOMPARE(rig.machine.state(), 2);
    rig.send(w2);
    QCOMPARE(rig.sent.size(), 1);

    rig.reply(kPollReply);
    QCOMPARE(toHex(rig.lastPdu()), toHex(w1));  // the poll built from this reply is dropped
    rig.reply(hex("48 01 01 64 00 00 00 01 00 00 00"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(w2));
    rig.reply(hex("48 01 01 C8 00 00 00 02 00 00 00"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(kPoll));  // the write's reply brings the next poll
    QCOMPARE(rig.sent.size(), 4);
    QCOMPARE(rig.analyzer->writeReplies.size(), 2);
    QCOMPARE(rig.analyzer->writeReplies.at(1).first(), VarPair(200, 2));
}

void TestCommMachine::emptyAnalyzerRequestLeavesIdle()
{
    Rig rig;
    rig.send(kPoll);
    rig.reply(kPollReply);  // empty address list: nothing to send
    QCOMPARE(rig.sent.size(), 1);
    QCOMPARE(rig.machine.state(), 0);
    rig.send(kPoll);
    QCOMPARE(rig.sent.size(), 2);
}

void TestCommMachine::threeResendsThenSilence()
{
    Rig rig;
    rig.send(kPoll);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 4, kWait);
    for (const QByteArray& frame : rig.sent)
        QCOMPARE(toHex(frame), toHex(rig.sent.first()));
    QTest::qWait(2500);
    QCOMPARE(rig.sent.size(), 4);
    // Given up in flight: later requests only queue.
    rig.send(hex("66 03 01"));
    QCOMPARE(rig.sent.size(), 4);
    QCOMPARE(rig.machine.state(), 2);
}

void TestCommMachine::lateReplyAfterGivingUpSendsQueueHead()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 4, kWait);
    rig.send(hex("66 03 01"));
    QTest::qWait(1500);
    QCOMPARE(rig.sent.size(), 4);
    // The poll went out four times: its first reply is analyzed, the three
    // others answer the same poll, and the queue head follows them.
    rig.reply(kPollReply);
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(rig.sent.size(), 4);
    rig.reply(kPollReply);
    rig.reply(kPollReply);
    QCOMPARE(rig.sent.size(), 4);
    rig.reply(kPollReply);
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(rig.sent.size(), 5);
    QCOMPARE(toHex(rig.lastPdu()), toHex(hex("66 03 01")));
    rig.reply(hex("66 03"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(kPoll));
}

// A late reply and the reply to the resend answer one request: one request
// follows them. When the other reply does not come in time the next request
// goes out, and the first reply after it may still be the one owed: it is
// taken as the answer only when no other follows within the response time.
void TestCommMachine::repliesToResentRequestStartOneRequest()
{
    for (bool bothCome : {true, false}) {
        Rig rig;
        rig.analyzer->addresses = {10};
        rig.send(kPoll);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 2, kWait);
        rig.reply(kPollReply);
        QCOMPARE(rig.sent.size(), 2);
        if (bothCome) {
            rig.reply(kPollReply);
            QCOMPARE(rig.sent.size(), 3);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 3, kWait);
            rig.reply(kPollReply);
            QCOMPARE(rig.sent.size(), 3);
            QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 4, kWait);
            QCOMPARE(rig.analyzer->analyzed.size(), 2);
            rig.sent.removeLast();
            rig.analyzer->analyzed.removeLast();
        }
        QCOMPARE(rig.analyzer->analyzed.size(), 1);
        QCOMPARE(toHex(rig.lastPdu()), toHex(kPoll));
        // Back in step: each reply brings one request.
        for (int i = 0; i < 3; ++i)
            rig.reply(kPollReply);
        QCOMPARE(rig.sent.size(), 6);
        QCOMPARE(rig.analyzer->analyzed.size(), 4);
    }
}

// Whatever happens to one reply, the controller never holds two requests
// at once, and every reply's values are taken for the list they answer.
// The cases share nothing: they run side by side, each with its own machine
// and peer.
void TestCommMachine::oneRequestOnTheWire()
{
    struct Wire {
        QString name;
        NClientAutoCommMachine machine;
        NModbusProtocol protocol;
        AlternatingAnalyzer analyzer;
        ScriptedPeer peer;
        Wire(const QString& name, ScriptedPeer::Fault fault, int nth, bool echo)
            : name(name), peer(machine, fault, nth, echo)
        {
            machine.setPduAnalyzer(&analyzer);
            machine.setProtocol(&protocol);
            machine.setMode(NClientAutoCommMachine::TcpMode);
            QObject::connect(&machine, &NClientAutoCommMachine::sendRequest, &machine,
                             [this](const QByteArray& frame) { peer.receive(frame); }, Qt::DirectConnection);
        }
    };
    const QList<QPair<const char*, ScriptedPeer::Fault>> faults{{"lost", ScriptedPeer::Lose},
                                                               {"late", ScriptedPeer::Late},
                                                               {"request and resend late", ScriptedPeer::BothLate},
                                                               {"twice", ScriptedPeer::Twice},
                                                               {"twice, apart", ScriptedPeer::TwiceApart},
                                                               {"refused", ScriptedPeer::Refuse},
                                                               {"on, no longer echoed", ScriptedPeer::StopsEchoing}};
    // A controller that answers with a fixed transaction id, and one that
    // echoes the request's. A copy in a read of its own that fits the next
    // request can be told only by the echoed number.
    std::vector<std::unique_ptr<Wire>> wires;
    for (bool echo : {false, true}) {
        const QString peer = echo ? "echoing" : "fixed id";
        wires.push_back(std::make_unique<Wire>(peer + ", clean", ScriptedPeer::Clean, 1, echo));
        for (const auto& fault : faults) {
            if ((fault.second == ScriptedPeer::TwiceApart || fault.second == ScriptedPeer::StopsEchoing) && !echo)
                continue;
            for (int nth = 1; nth <= 3; ++nth) {
                const QString name = QString("%1, reply %2 %3").arg(peer).arg(nth).arg(fault.first);
                wires.push_back(std::make_unique<Wire>(name, fault.second, nth, echo));
            }
        }
    }
    for (auto& wire : wires) {
        QByteArray first = PduBuilder().makeReadChannelVars(AlternatingAnalyzer::first(), 1);
        wire->machine.sendPdu(first);
    }
    const auto check = [&wires](const char* when) {
        QStringList failed;
        for (const auto& wire : wires) {
            if (wire->peer.overlaps != 0 || wire->analyzer.wrong != 0)
                failed << QString("%1: %2 overlaps, %3 wrong %4")
                              .arg(wire->name)
                              .arg(wire->peer.overlaps)
                              .arg(wire->analyzer.wrong)
                              .arg(when);
        }
        return failed.join("; ");
    };
    for (const auto& wire : wires)
        QTRY_VERIFY2_WITH_TIMEOUT(wire->analyzer.answers >= 12, qPrintable(wire->name), 20000);
    QString failed = check("after 12 answers");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Nothing is left over to start a second request later.
    QTest::qWait(2500);
    failed = check("later");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

// A write queued while an MDI step is in flight goes out next, and the MDI
// step built from that reply follows it: no piece of the text is lost.
void TestCommMachine::writeQueuedDuringMdiKeepsItsStep()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.analyzer->mdiChunks = {"G01 X1\n"};
    const PduBuilder b;
    const QByteArray start = b.makeMdiStart(1);
    const QByteArray write = b.makeWriteChannelVars({{100, 1}}, 1);
    const QByteArray piece = b.makeMdiData("G01 X1\n", false);
    rig.send(start);
    rig.send(write);
    rig.reply(hex("64 01 01 00 00"));  // start accepted
    QCOMPARE(toHex(rig.lastPdu()), toHex(write));
    rig.reply(hex("48 01 01 64 00 00 00 01 00 00 00"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(piece));
    rig.reply(hex("64 03 00"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(b.makeMdiEnd()));
    rig.reply(hex("64 04 00"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(kPoll));
    QCOMPARE(rig.analyzer->events.filter("chunk").size(), 2);
    QCOMPARE(rig.analyzer->events.last(), QString("end"));
}

void TestCommMachine::refusedStepNeverDropped_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<int>("doubled");
    QTest::addColumn<int>("refused");
    // Frames: 1 the start, 2-4 the text steps, 5 the end; 0 for none.
    for (const auto& link : MdiPeer::links()) {
        for (int doubled : {0, 1, 2, 3, 4}) {
            for (int refused : {0, 2, 3, 4})
                QTest::addRow("%s, reply %d doubled, frame %d refused", link.first, doubled, refused)
                    << int(link.second) << doubled << refused;
        }
    }
}

// Whatever reply came twice, a refused text step ends the transfer as
// refused: no end request follows the refusal, and an end that went out
// before it came is reported as not stored whole. Without a refusal the
// three pieces arrive once each, in order, and the end is confirmed.
void TestCommMachine::refusedStepNeverDropped()
{
    QFETCH(int, link);
    QFETCH(int, doubled);
    QFETCH(int, refused);
    const bool serial = link == MdiPeer::Serial;
    NClientAutoCommMachine machine;
    NModbusProtocol protocol;
    MdiAnalyzer analyzer(machine);
    analyzer.mdiChunks = {"G01 X1\n", "G01 X2\n", "G01 X3\n"};
    machine.setPduAnalyzer(&analyzer);
    machine.setProtocol(&protocol);
    machine.setMode(serial ? NClientAutoCommMachine::GatherMode : NClientAutoCommMachine::TcpMode);
    protocol.setMode(serial ? NModbusProtocol::SerialMode : NModbusProtocol::TcpMode);
    MdiPeer peer(machine, MdiPeer::Link(link), doubled, refused);
    QObject::connect(&machine, &NClientAutoCommMachine::sendRequest, &machine,
                     [&peer, &analyzer](const QByteArray& frame) {
                         peer.receive(frame);
                         analyzer.events << "sent " + peer.received.last();
                     },
                     Qt::DirectConnection);
    QByteArray start = PduBuilder().makeMdiStart(1);
    machine.sendPdu(start);
    // The empty address list leaves the machine idle after the transfer:
    // with no reply on its way nothing more happens.
    QTRY_VERIFY_WITH_TIMEOUT(peer.quiet() && machine.state() == NClientAutoCommMachine::Idle, kWait);

    const QStringList& events = analyzer.events;
    const QString all = events.join(", ");
    const int refusal = qMax(events.indexOf("refused"), events.indexOf("refused late"));
    const int end = events.indexOf("sent end");
    if (refused == 0) {
        QVERIFY2(refusal < 0, qPrintable(all));
        QCOMPARE(peer.received.mid(0, 5), (QStringList{"start", "text", "text", "text", "end"}));
        QVERIFY2(events.contains("end"), qPrintable(all));
        return;
    }
    QVERIFY2(refusal >= 0, qPrintable(all));
    QCOMPARE(events.filter("refused").size(), 1);
    // An end before the refusal came is reported as such; none after it.
    QVERIFY2(end < 0 || end < refusal, qPrintable(all));
    QCOMPARE(events.at(refusal), end < 0 ? QString("refused") : QString("refused late"));
}

void TestCommMachine::refusalWhileUserRequestOut_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<bool>("errorReply");
    QTest::addColumn<int>("refused");
    // Frames: 1 the start, 2-5 the text steps, 6 the end. The copy taken for
    // the 4th frame's answer leaves the 5th waiting, for the 5th the end.
    for (const auto& link : MdiPeer::links()) {
        for (bool errorReply : {false, true}) {
            for (int refused : {4, 5})
                QTest::addRow("%s, frame %d refused by %s", link.first, refused, errorReply ? "error reply" : "state")
                    << int(link.second) << errorReply << refused;
        }
    }
}

// A page switched while a text step is out queues a poll: the copy of the
// reply before the step, taken for its answer, lets the poll go and leaves
// the next step waiting behind it. The step's refusal then fits only the
// poll, yet it ends the transfer, in either form, and nothing of the ended
// transfer goes after it.
void TestCommMachine::refusalWhileUserRequestOut()
{
    QFETCH(int, link);
    QFETCH(bool, errorReply);
    QFETCH(int, refused);
    const bool serial = link == MdiPeer::Serial;
    NClientAutoCommMachine machine;
    NModbusProtocol protocol;
    MdiAnalyzer analyzer(machine);
    analyzer.mdiChunks = {"G01 X1\n", "G01 X2\n", "G01 X3\n", "G01 X4\n"};
    machine.setPduAnalyzer(&analyzer);
    machine.setProtocol(&protocol);
    machine.setMode(serial ? NClientAutoCommMachine::GatherMode : NClientAutoCommMachine::TcpMode);
    protocol.setMode(serial ? NModbusProtocol::SerialMode : NModbusProtocol::TcpMode);
    MdiPeer peer(machine, MdiPeer::Link(link), refused - 1, refused, errorReply);
    QObject::connect(&machine, &NClientAutoCommMachine::sendRequest, &machine,
                     [&](const QByteArray& frame) {
                         peer.receive(frame);
                         analyzer.events << "sent " + peer.received.last();
                         if (peer.received.size() == refused) {
                             QByteArray poll = hex("46 01 00");
                             machine.sendPdu(poll);
                         }
                     },
                     Qt::DirectConnection);
    QByteArray start = PduBuilder().makeMdiStart(1);
    machine.sendPdu(start);
    QTRY_VERIFY_WITH_TIMEOUT(peer.quiet() && machine.state() == NClientAutoCommMachine::Idle, kWait);

    const QStringList& events = analyzer.events;
    const QString all = events.join(", ");
    QCOMPARE(events.filter("refused").size(), 1);
    const int refusal = qMax(events.indexOf("refused"), events.indexOf("refused late"));
    QVERIFY2(refusal >= 0, qPrintable(all));
    QVERIFY2(!events.contains("end"), qPrintable(all));
    QVERIFY2(events.mid(refusal).filter(QRegularExpression("^sent (text|end)$")).isEmpty(), qPrintable(all));
}

void TestCommMachine::resetForgetsQueueAndResends()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    rig.send(hex("48 01 01 64 00 00 00 01 00 00 00"));
    rig.machine.resetState();
    QCOMPARE(rig.machine.state(), 0);
    QTest::qWait(1500);
    QCOMPARE(rig.sent.size(), 1);  // no late resend to the next controller

    rig.send(hex("66 03 02"));
    QCOMPARE(rig.sent.size(), 2);
    rig.reply(hex("66 03"));
    QCOMPARE(toHex(rig.lastPdu()), toHex(kPoll));  // the old write is gone
}

void TestCommMachine::tcpReplySplitIsGathered_data()
{
    QTest::addColumn<bool>("highFirst");
    QTest::addColumn<int>("cut");
    for (bool high : {false, true}) {
        const char* order = high ? "high first" : "low first";
        QTest::addRow("%s, in the header", order) << high << 3;
        QTest::addRow("%s, after the header", order) << high << 7;
        QTest::addRow("%s, in the values", order) << high << 12;
    }
}

void TestCommMachine::tcpReplySplitIsGathered()
{
    QFETCH(bool, highFirst);
    QFETCH(int, cut);
    Rig rig;
    rig.analyzer->addresses = {10, 11};
    rig.send(hex("46 01 02 0A 00 00 00 0B 00 00 00"));
    const QByteArray frame = tcpReply(hex("46 01 02 2A 00 00 00 2B 00 00 00"), highFirst);
    rig.machine.reciveResponse(frame.left(cut));
    QCOMPARE(rig.analyzer->analyzed.size(), 0);
    QCOMPARE(rig.sent.size(), 1);
    rig.machine.reciveResponse(frame.mid(cut));
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(rig.analyzer->values(), (QList<int32_t>{42, 43}));
    QCOMPARE(rig.sent.size(), 2);
    // The next request has a number of its own.
    QCOMPARE(toHex(rig.sent.last().left(4)), toHex(hex("00 02 00 00")));
}

void TestCommMachine::tcpFrameThatNeverCompletes()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    rig.machine.reciveResponse(tcpReply(kPollReply).left(9));
    // The response timer resends; the partial bytes are not joined to the
    // next reply.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 2, kWait);
    QCOMPARE(rig.sent.at(1), rig.sent.at(0));
    QCOMPARE(rig.analyzer->analyzed.size(), 0);
    rig.reply(kPollReply);
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(toHex(rig.analyzer->analyzed.first()), toHex(kPollReply));
}

void TestCommMachine::tcpReplyBeyondBufferIsResent()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    // 604 either way round is beyond the 514-byte reply buffer: no length fits.
    QByteArray pdu = hex("46 01 7F");
    pdu += QByteArray(600, '\x01');
    rig.machine.reciveResponse(tcpReply(pdu).left(300));
    QCOMPARE(rig.analyzer->analyzed.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 2, kWait);
    QCOMPARE(rig.sent.at(1), rig.sent.at(0));
    rig.reply(kPollReply);
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(toHex(rig.analyzer->analyzed.first()), toHex(kPollReply));
}

void TestCommMachine::tcpTricklingReplyIsBounded()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    QElapsedTimer clock;
    clock.start();
    // One byte every 300 ms: the wait counts from the first piece, not the last.
    const QByteArray frame = tcpReply(kPollReply);
    for (int i = 0; i < 8 && rig.sent.size() == 1; ++i) {
        rig.machine.reciveResponse(frame.mid(i, 1));
        QTest::qWait(300);
    }
    QCOMPARE(rig.sent.size(), 2);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.sent.at(1), rig.sent.at(0));
    // The trickled bytes are gone: the next whole reply is taken as it is.
    rig.reply(kPollReply);
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(toHex(rig.analyzer->analyzed.first()), toHex(kPollReply));
}

void TestCommMachine::tcpEveryLengthEverySplit_data()
{
    QTest::addColumn<bool>("highFirst");
    QTest::newRow("low first from the first reply") << false;
    QTest::newRow("high first once shown") << true;
}

void TestCommMachine::tcpEveryLengthEverySplit()
{
    QFETCH(bool, highFirst);
    Rig rig;
    rig.analyzer->addresses = {10};
    // Framing alone: the replies hold bytes of every kind.
    rig.analyzer->anyReplyFits = true;
    rig.send(kPoll);
    if (highFirst) {
        // 00 05 can only be read high byte first: the order is shown.
        rig.machine.reciveResponse(tcpReply(hex("46 01 00 00"), true));
        QCOMPARE(rig.analyzer->analyzed.size(), 1);
    }
    // Every reply size the 514-byte buffer takes, cut at every position; the
    // records are emptied per case so that they stay small.
    auto check = [&](const QByteArray& pdu, const QList<int>& cuts) {
        rig.analyzer->analyzed.clear();
        rig.analyzer->valueReplies.clear();
        rig.sent.clear();
        const QByteArray frame = tcpReply(pdu, highFirst);
        int from = 0;
        for (int cut : cuts) {
            rig.machine.reciveResponse(frame.mid(from, cut - from));
            from = cut;
            if (!rig.analyzer->analyzed.isEmpty() || !rig.sent.isEmpty())
                return false;
        }
        rig.machine.reciveResponse(frame.mid(from));
        return rig.analyzer->analyzed.size() == 1 && rig.sent.size() == 1 && rig.analyzer->analyzed.first() == pdu;
    };
    for (int size = 1; size <= 514; ++size) {
        QByteArray pdu(size, '\0');
        for (int i = 0; i < size; ++i)
            pdu[i] = char(i * 7 + size);
        pdu[0] = 'F';
        const int frameSize = size + 7;
        for (int cut = 1; cut < frameSize; ++cut) {
            if (!check(pdu, {cut}))
                QFAIL(qPrintable(QStringLiteral("size %1, cut at %2").arg(size).arg(cut)));
        }
        for (const QList<int>& cuts : {QList<int>{1, 6}, QList<int>{5, 7}, QList<int>{6, frameSize - 1},
                                       QList<int>{3, frameSize / 2}}) {
            if (cuts.last() < frameSize && cuts.first() < cuts.last() && !check(pdu, cuts))
                QFAIL(qPrintable(QStringLiteral("size %1, three pieces").arg(size)));
        }
        if (!check(pdu, {}))
            QFAIL(qPrintable(QStringLiteral("size %1, whole").arg(size)));
    }
    QCOMPARE(rig.machine.state(), 1);
}

// The second reply was read before the next request went out: it cannot
// answer it, and starts nothing.
void TestCommMachine::tcpTwoRepliesInOneChunk()
{
    Rig rig;
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    rig.machine.reciveResponse(tcpReply(kPollReply) + tcpReply(hex("46 01 01 2B 00 00 00")));
    QCOMPARE(rig.analyzer->analyzed.size(), 1);
    QCOMPARE(rig.analyzer->values(), (QList<int32_t>{42}));
    QCOMPARE(rig.sent.size(), 2);
    rig.reply(hex("46 01 01 2C 00 00 00"));
    QCOMPARE(rig.analyzer->values(), (QList<int32_t>{44}));
    QCOMPARE(rig.sent.size(), 3);
}

void TestCommMachine::serialGathersFor70ms()
{
    Rig rig(NClientAutoCommMachine::GatherMode);
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    QCOMPARE(toHex(rig.sent.first()), toHex(serialReply(kPoll)));
    const QByteArray frame = serialReply(kPollReply);
    rig.machine.reciveResponse(frame.left(4));
    rig.machine.reciveResponse(frame.mid(4));
    QCOMPARE(rig.analyzer->analyzed.size(), 0);  // nothing before the gather time
    QTRY_COMPARE_WITH_TIMEOUT(rig.analyzer->analyzed.size(), 1, kWait);
    QCOMPARE(toHex(rig.analyzer->analyzed.first()), toHex(kPollReply));
    QCOMPARE(rig.sent.size(), 2);
}

void TestCommMachine::serialDamagedReplyIsResent()
{
    Rig rig(NClientAutoCommMachine::GatherMode);
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    QByteArray bad = serialReply(kPollReply);
    bad[3] = char(bad.at(3) ^ 0x10);
    rig.machine.reciveResponse(bad);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 2, kWait);
    QCOMPARE(rig.sent.at(1), rig.sent.at(0));
    QCOMPARE(rig.analyzer->analyzed.size(), 0);
    rig.machine.reciveResponse(serialReply(kPollReply));
    QTRY_COMPARE_WITH_TIMEOUT(rig.analyzer->analyzed.size(), 1, kWait);
}

void TestCommMachine::serialReplySpanningGatherTimeIsResent()
{
    Rig rig(NClientAutoCommMachine::GatherMode);
    rig.analyzer->addresses = {10};
    rig.send(kPoll);
    const QByteArray frame = serialReply(kPollReply);
    rig.machine.reciveResponse(frame.left(5));
    QTest::qWait(300);  // the gather time ends: the first part fails its CRC
    rig.machine.reciveResponse(frame.mid(5));
    // Both parts are rejected; the poll goes out again.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), 2, kWait);
    QCOMPARE(rig.sent.at(1), rig.sent.at(0));
    QCOMPARE(rig.analyzer->analyzed.size(), 0);
}

void TestCommMachine::unknownModeDropsChunks()
{
    Rig rig;
    rig.machine.setMode(7);
    rig.send(kPoll);
    rig.reply(kPollReply);
    QTest::qWait(200);
    QCOMPARE(rig.analyzer->analyzed.size(), 0);
}

QTEST_GUILESS_MAIN(TestCommMachine)
#include "test_comm_machine.moc"
