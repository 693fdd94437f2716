// The whole console link against the simulator: polling, writes, MDI text
// and replies split over socket reads.

#include "linkrig.h"

using namespace linkrig;
using testenv::toHex;

// Runs the link against a simulated controller and compares three records: the values the analyzer
// collected, the variables the simulator holds and the requests it received. Polling keeps itself
// going, as each analysed reply brings the next request, so the tests wait with a timeout for a
// state to be reached instead of counting steps. A test sets its variables or faults in the
// simulator first, then starts the traffic, and stops polling before it compares request and reply
// counts.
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
    // A reply already on its way may still carry 42, so the new value is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues(), (QList<int32_t>{4711, -7}), kWait);
    // While the loop runs, a request may be out with its reply still to come, and the counts below
    // would differ by one.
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
    // The reply names the address as it was sent, 201, not the full 1000201.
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
    // Ends at 717 bytes after 41 lines, which the next loop cuts into pieces of 300, 300 and 117,
    // both cuts inside a line.
    for (int line = 0; text.size() < 700; ++line)
        text += "N" + QByteArray::number(line * 10) + " G01 X" + QByteArray::number(line) + " F200\n";
    for (int at = 0; at < text.size(); at += 300)
        link.analyzer->mdiChunks << text.mid(at, 300);
    // Set without starting to poll, so the MDI start is the first request. The list must not be
    // empty, or nothing would be polled after the transfer.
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
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("cut");
    for (int order : {int(TcpLowFirst), int(TcpHighFirst)}) {
        const char* name = order == TcpLowFirst ? "low first" : "high first";
        // The length is bytes 4 and 5 of the frame, so this cut parts its two bytes.
        QTest::addRow("%s, cut in the header", name) << order << 2 << 5;
        QTest::addRow("%s, cut after the header", name) << order << 2 << 7;
        // Two values make 7 + 3 + 8 = 18 bytes; the first value starts at byte 10, so 13 cuts into
        // it.
        QTest::addRow("%s, cut in the values", name) << order << 2 << 13;
        // A length of 256: one of its readings is 1.
        QTest::addRow("%s, 63 values cut after 100 bytes", name) << order << 63 << 100;
        QTest::addRow("%s, 63 values cut in the header", name) << order << 63 << 5;
    }
}

void TestCommLinkSim::splitRepliesAnalysedOnce()
{
    QFETCH(int, count);
    QFETCH(int, cut);
    START_LINK(link);
    VarAddressList addresses;
    QList<int32_t> values;
    for (int i = 0; i < count; ++i) {
        addresses << kA + i;
        // Neighbouring values differ (5, 8, 11 and so on), so a shifted or repeated piece shows up
        // in the comparison.
        values << 5 + 3 * i;
        QVERIFY(link.sim.setVar(kA + i, 5 + 3 * i));
    }
    // Set before polling starts, so that the first reply, read with no byte order learnt yet, can
    // be split too.
    QVERIFY(link.sim.setFault("split", 0, {{"k", cut}, {"ms", 50}}));
    link.startPolling(addresses);
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 5, kWait);
    QVERIFY(link.stopPolling());
    QVERIFY(onlyWholeReplies(*link.analyzer, count));
    for (const auto& replyValues : link.analyzer->valueReplies)
        QCOMPARE(replyValues, values);
    // A resend, or a piece analysed as a reply of its own, would upset this balance.
    QCOMPARE(link.requestsSeen(), link.replies());
}

QTEST_GUILESS_MAIN(TestCommLinkSim)
#include "test_comm_link_sim.moc"
