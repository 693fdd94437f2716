// The whole console link against a simulator that misbehaves: damaged,
// truncated, overlong, refused, late or missing replies, a stall and a
// closed connection. The link survives and recovers when the peer does.

#include "linkrig.h"

using namespace linkrig;
using testenv::toHex;

class TestCommLinkFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultsAreSurvived_data();
    void faultsAreSurvived();
    void stopsAnsweringThenRecovers_data() { addTransports(); }
    void stopsAnsweringThenRecovers();
    void closedConnectionRecovers();
    void largestAndRefusedReads();
    void lateReplyKeepsQueuedWrite();
    void tricklingReplyIsResent();
};

void TestCommLinkFaults::faultsAreSurvived_data()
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

void TestCommLinkFaults::faultsAreSurvived()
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
        // A refused channel read is answered with the channel read again.
        const auto frames = link.sim.received();
        QVERIFY(std::none_of(frames.begin(), frames.end(), [](const QByteArray& f) { return f.mid(7, 1) == "B"; }));
    }
}

void TestCommLinkFaults::stopsAnsweringThenRecovers()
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

void TestCommLinkFaults::closedConnectionRecovers()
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

void TestCommLinkFaults::largestAndRefusedReads()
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
    // with the same channel read, refused too, and the exchange goes on.
    VarAddressList tooMany = most;
    for (int i = 0; i < 74; ++i)
        tooMany << kA + 126 + i;
    link.analyzer->addresses = tooMany;
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->analyzed.last().size() == 1, kWait);
    const int replies = link.replies();
    QTRY_VERIFY_WITH_TIMEOUT(link.replies() > replies + 5, kWait);
    // Back to a list the controller serves: the reads bring values.
    link.analyzer->addresses = {kA};
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->events.last() == "notify F 0" && link.lastValues() == QList<int32_t>{1000},
                             kWait);
}

void TestCommLinkFaults::lateReplyKeepsQueuedWrite()
{
    // A reply past the response time, then at once the reply to its resend
    // (the simulator serves the resend right after the late reply): the two
    // replies set two requests going, and the write queued meanwhile must
    // still go out. Repeated: the loss this guards against was timing-bound.
    Link link(TcpLowFirst);
    QVERIFY(link.start());
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 2, kWait);
    for (int round = 1; round <= 8; ++round) {
        QVERIFY(link.sim.setFault("delay", 1, {{"ms", 1100}}));
        const int seen = link.requestsSeen();
        const int sent = link.sent.size();
        // Queued behind the late poll, before the resend.
        QTRY_VERIFY_WITH_TIMEOUT(link.sent.size() > sent, kWait);
        QTest::qWait(300);
        link.send(PduBuilder().makeWriteChannelVars({{kB, 100 + round}}, 1));
        QTRY_COMPARE_WITH_TIMEOUT(link.sim.var(kB), 100 + round, kWait);
        QVERIFY(link.requestsSeen() > seen);
        QVERIFY(link.sim.clearFaults());
    }
    // The link goes on polling the written value.
    QTRY_COMPARE_WITH_TIMEOUT(link.lastValues().value(1), 108, kWait);
}

void TestCommLinkFaults::tricklingReplyIsResent()
{
    Link link(TcpLowFirst);
    QVERIFY(link.start());
    link.startPolling({kA, kB});
    QTRY_VERIFY_WITH_TIMEOUT(link.analyzer->valueReplies.size() >= 2, kWait);
    // One byte every 300 ms: the reply would take 5 s to complete.
    QVERIFY(link.sim.setFault("trickle", 1, {{"ms", 300}}));
    const int first = link.sent.size();
    // The request that draws the trickle, then its resend.
    QTRY_VERIFY_WITH_TIMEOUT(link.sent.size() >= first + 2, kWait);
    const auto& trickled = link.sent.at(first);
    const auto& resend = link.sent.at(first + 1);
    QCOMPARE(toHex(resend.frame), toHex(trickled.frame));
    QVERIFY2(resend.at - trickled.at < 2000, qPrintable(QString::number(resend.at - trickled.at)));
    QVERIFY(onlyWholeReplies(*link.analyzer, 2));
}

QTEST_GUILESS_MAIN(TestCommLinkFaults)
#include "test_comm_link_faults.moc"
