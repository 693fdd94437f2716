// TCP reply gathering on its own: which reading of the length is taken, when
// the byte order is learnt, and what is dropped.

#include "tcpreplygatherer.h"
#include "testenv.h"

#include <QtTest>

using testenv::hex;
using testenv::toHex;
using Order = TcpReplyGatherer::Order;

// Feeds hand-built frames to a TcpReplyGatherer and checks what next() hands out and which byte
// order it has settled on. A frame is four bytes, a two-byte length and as many bytes as that
// length counts, so its size is the length plus 6. Each test makes its own gatherer, because a
// learnt order outlives the frame that taught it. Bytes go in through append(), and one next()
// call takes out one frame at most.
Q_DECLARE_METATYPE(TcpReplyGatherer::Order)

class TestCommGather : public QObject
{
    Q_OBJECT

private slots:
    void lengthReading_data();
    void lengthReading();
    void learntOrderHoldsUntilReset();
    void partialAndDiscard();
};

void TestCommGather::lengthReading_data()
{
    QTest::addColumn<Order>("before");
    QTest::addColumn<QByteArray>("lengthBytes");
    QTest::addColumn<int>("frameSize");  // -1: garbage
    QTest::addColumn<Order>("after");
    // Buffer for 514-byte replies: counts 2 to 515 fit.
    QTest::newRow("low only fits") << Order::Unknown << hex("05 00") << 11 << Order::LowFirst;
    // Low byte first this would be 1280, past 515, so only 5 is left and the order is learnt: 6 +
    // 5 = 11.
    QTest::newRow("high only fits") << Order::Unknown << hex("00 05") << 11 << Order::HighFirst;
    // 258 low first and 513 high first are both in range. Low first is taken, 6 + 258 = 264, but a
    // choice between two teaches no order.
    QTest::newRow("both fit: low first") << Order::Unknown << hex("02 01") << 264 << Order::Unknown;
    QTest::newRow("both fit, 127 values high first, unknown") << Order::Unknown << hex("02 00") << 8 << Order::Unknown;
    QTest::newRow("both fit, 127 values high first, shown") << Order::HighFirst << hex("02 00") << 518 << Order::HighFirst;
    QTest::newRow("63 values high first, shown") << Order::HighFirst << hex("01 00") << 262 << Order::HighFirst;
    QTest::newRow("both fit, low order shown") << Order::LowFirst << hex("02 01") << 264 << Order::LowFirst;
    QTest::newRow("largest") << Order::Unknown << hex("03 02") << 521 << Order::LowFirst;
    QTest::newRow("one past the largest") << Order::Unknown << hex("04 02") << -1 << Order::Unknown;
    // Low first gives 1, the byte after the length and no reply, so 256 high first is the only
    // reading left.
    QTest::newRow("no reply byte") << Order::Unknown << hex("01 00") << 262 << Order::HighFirst;
    QTest::newRow("zero") << Order::Unknown << hex("00 00") << -1 << Order::Unknown;
    QTest::newRow("all ones") << Order::Unknown << hex("FF FF") << -1 << Order::Unknown;
    // 5 would fit low first, but a learnt order is not given up for it: 1280 is garbage.
    QTest::newRow("shown order does not fit") << Order::HighFirst << hex("05 00") << -1 << Order::HighFirst;
}

void TestCommGather::lengthReading()
{
    QFETCH(Order, before);
    QFETCH(QByteArray, lengthBytes);
    QFETCH(int, frameSize);
    QFETCH(Order, after);
    TcpReplyGatherer gatherer(514);
    QByteArray frame;
    if (before != Order::Unknown) {
        // A length of 3 is 768 the other way round, so this one frame is enough to teach the
        // order.
        gatherer.append(hex("00 00 00 00") + (before == Order::HighFirst ? hex("00 03") : hex("03 00")) + hex("01 46 01"));
        QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
    }
    QCOMPARE(gatherer.order(), before);
    // 607 bytes are more than the largest frame of 521, so no row can end in NeedMore.
    const QByteArray bytes = hex("00 07 00 00") + lengthBytes + hex("01") + QByteArray(600, 'x');
    gatherer.append(bytes);
    if (frameSize < 0) {
        QCOMPARE(gatherer.next(frame), TcpReplyGatherer::Garbage);
        QVERIFY(!gatherer.hasPartial());
    } else {
        QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
        QCOMPARE(toHex(frame), toHex(bytes.left(frameSize)));
    }
    QCOMPARE(gatherer.order(), after);
}

void TestCommGather::learntOrderHoldsUntilReset()
{
    TcpReplyGatherer gatherer(514);
    QByteArray frame;
    gatherer.append(hex("00 00 00 00 00 03 01 46 01"));
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
    QCOMPARE(gatherer.order(), Order::HighFirst);
    // 02 00 is 512 from now on, not 2.
    const QByteArray big = hex("00 00 00 00 02 00 01") + QByteArray(511, 'v');
    // Read as 2, these 100 bytes would already hold a whole 8-byte frame; NeedMore shows that 512
    // is in force.
    gatherer.append(big.left(100));
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::NeedMore);
    gatherer.append(big.mid(100));
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
    QCOMPARE(frame.size(), 518);
    // A new connection forgets it.
    gatherer.reset();
    QCOMPARE(gatherer.order(), Order::Unknown);
    gatherer.append(big);
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
    QCOMPARE(frame.size(), 8);
}

void TestCommGather::partialAndDiscard()
{
    TcpReplyGatherer gatherer(514);
    QByteArray frame;
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::NeedMore);
    // The size is given because the literal starts with a zero byte, which would end it as a C
    // string.
    gatherer.append("\x00\x07\x00", 3);
    QVERIFY(gatherer.hasPartial());
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::NeedMore);
    // Were the three bytes kept, the next frame would be read three places off and its length
    // taken as 00 00.
    gatherer.discard();
    QVERIFY(!gatherer.hasPartial());
    // Two frames and the start of a third in one chunk.
    gatherer.append(hex("00 00 00 00 03 00 01 46 01  00 00 00 00 02 00 01 C6  00 00"));
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
    QCOMPARE(toHex(frame), toHex(hex("00 00 00 00 03 00 01 46 01")));
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::FrameReady);
    QCOMPARE(toHex(frame), toHex(hex("00 00 00 00 02 00 01 C6")));
    QCOMPARE(gatherer.next(frame), TcpReplyGatherer::NeedMore);
    QVERIFY(gatherer.hasPartial());
}

QTEST_GUILESS_MAIN(TestCommGather)
#include "test_comm_gather.moc"
