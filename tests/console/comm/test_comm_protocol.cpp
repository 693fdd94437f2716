// Frame layer, request builder and reply analyzer of the console link.

#include "nprotocol.h"
#include "pdubuilder.h"
#include "recordinganalyzer.h"
#include "testenv.h"

#include <QtTest>

using testenv::hex;
using testenv::toHex;

namespace {

// Builds the serial frame a test expects around bytes that already begin with the device address.
// The CRC covers the address as well as the PDU.
QByteArray serialFrame(const QByteArray& addressAndPdu)
{
    QByteArray frame = addressAndPdu;
    const uint16_t crc = NModbusProtocol::crc16(frame.constData(), int16_t(frame.size()));
    // The CRC goes out low byte first: for 01 46 01 00 it is 0x9DE1, so the frame ends in E1 9D.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Despite the name, the values count upwards: repeated(3, 100) gives 100, 101 and 102 as 4-byte
// integers. This lets a test see an order mix-up or a skipped value.
QByteArray repeated(int count, int32_t value)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        PduBuilder::appendInt32(bytes, value + i);
    return bytes;
}

// The addresses run upwards from 1000, so a request cut after its first entry is recognised by
// 1000, which is E8 03 00 00 on the wire.
VarAddressList addressRange(int count)
{
    VarAddressList list;
    for (int i = 0; i < count; ++i)
        list << 1000 + i;
    return list;
}

}  // namespace

// QtTest runs the private slots as test cases, and a slot named x_data fills the table that x then
// reads row by row with QFETCH. Each test builds its own protocol, builder or analyzer, so
// transaction ids, the channel and recorded events never carry over from one test or row to the
// next. Within one test the order of calls matters, because the protocol and the analyzer keep
// state between calls.
class TestCommProtocol : public QObject
{
    Q_OBJECT

private slots:
    void crc();
    void pack_data();
    void pack();
    void unpack_data();
    void unpack();
    void serialEveryBitFlipRejected();
    void tcpHeaderEchoed();
    void shortTcpFrameKeepsHeader();
    void heldFrameKeepsItsBytes();

    void builder_data();
    void builder();
    void builderCutsLongLists();

    void analyzer_data();
    void analyzer();
    void analyzerCountMismatchStillPolls();
    void readReplyFitsItsRead_data();
    void readReplyFitsItsRead();
    void pollReplyTakesItsOwnPollsAddresses();
    void analyzerRepliesNeverRepeatControl1();
    void mdiExchange();
};

void TestCommProtocol::crc()
{
    // 0x4B37 is the standard check value of CRC-16/MODBUS for these nine digits, so it pins
    // polynomial, start value and bit order at once.
    QCOMPARE(NModbusProtocol::crc16("123456789", 9), uint16_t(0x4B37));
    // With no input the start value 0xFFFF comes back unchanged.
    QCOMPARE(NModbusProtocol::crc16("", 0), uint16_t(0xFFFF));
}

void TestCommProtocol::pack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<QByteArray>("frame");
    const QByteArray poll = hex("46 01 00");
    // Mode 0 puts address 01 in front and the CRC of address and PDU behind.
    QTest::newRow("serial") << 0 << poll << hex("01 46 01 00 E1 9D");
    QTest::newRow("plain") << 1 << poll << poll;
    // A request's transaction id is its own, from 1.
    QTest::newRow("tcp before any reply") << 2 << poll << hex("00 01 00 00 04 00 00 46 01 00");
    // Mode 3 packs exactly like mode 0; the two differ only in unpack().
    QTest::newRow("serial send only") << 3 << poll << hex("01 46 01 00 E1 9D");
    // A mode without framing of its own sends the PDU as it is, like mode 1.
    QTest::newRow("unknown mode") << 9 << poll << poll;
    QByteArray big(300, 'x');
    // The length field counts the unit id plus the PDU, low byte first: 300 + 1 = 301 = 0x012D,
    // written 2D 01. A PDU over 255 bytes is needed to show that the high byte is filled too.
    QTest::newRow("tcp 300-byte pdu") << 2 << big << hex("00 01 00 00 2D 01 00") + big;
}

void TestCommProtocol::pack()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, pdu);
    QFETCH(QByteArray, frame);
    NModbusProtocol protocol;
    protocol.setMode(mode);
    QCOMPARE(toHex(protocol.pack(pdu)), toHex(frame));
}

void TestCommProtocol::unpack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("pdu");
    QTest::newRow("serial good crc") << 0 << hex("01 46 01 00 E1 9D") << hex("46 01 00");
    // The address is stripped without being compared, so a reply from address 02 is accepted as
    // long as its CRC matches.
    QTest::newRow("serial other address") << 0 << serialFrame(hex("02 46 01 00")) << hex("46 01 00");
    QTest::newRow("serial bad crc") << 0 << hex("01 46 01 00 E1 9E") << QByteArray();
    QTest::newRow("serial two bytes") << 0 << hex("01 46") << QByteArray();
    QTest::newRow("serial empty") << 0 << QByteArray() << QByteArray();
    // The CRC is correct here, but nothing remains once address and CRC are removed, so the result
    // is empty just as for a rejected frame.
    QTest::newRow("serial address and crc only") << 0 << serialFrame(hex("01")) << QByteArray();
    // The seven header bytes are dropped and the rest is the PDU. The length here is written high
    // byte first, 00 05, unlike in packed requests; unpack() does not depend on it.
    QTest::newRow("tcp") << 2 << hex("12 34 00 00 00 05 07 46 01 00 00") << hex("46 01 00 00");
    QTest::newRow("tcp header only") << 2 << hex("12 34 00 00 00 01 07") << QByteArray();
    QTest::newRow("tcp six bytes") << 2 << hex("12 34 00 00 00 01") << QByteArray();
    // The length field does not split the input: whatever follows the first seven bytes comes back
    // as one PDU, including the header of the second reply.
    QTest::newRow("tcp two replies in one") << 2 << hex("00 00 00 00 02 00 00 46 00 00 00 00 02 00 00 46")
                                            << hex("46 00 00 00 00 02 00 00 46");
    QTest::newRow("plain") << 1 << hex("01 46 01 00 E1 9E") << hex("01 46 01 00 E1 9E");
    // The CRC is wrong on purpose: mode 3 neither checks nor strips anything on receipt.
    QTest::newRow("serial send only keeps frame") << 3 << hex("01 46 01 00 E1 9E") << hex("01 46 01 00 E1 9E");
}

void TestCommProtocol::unpack()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, pdu);
    NModbusProtocol protocol;
    protocol.setMode(mode);
    QCOMPARE(toHex(protocol.unpack(frame)), toHex(pdu));
}

// Flips each of the 112 bits of a 14-byte frame in turn. Flips in the address must be rejected
// too: its value is not compared, but the CRC covers it.
void TestCommProtocol::serialEveryBitFlipRejected()
{
    NModbusProtocol protocol;
    protocol.setMode(0);
    const QByteArray good = serialFrame(hex("01 46 01 02 FE 4E 00 00 F2 4E 00 00"));
    // The intact frame has to pass first, otherwise the empty results below would prove nothing
    // about the flipped bit.
    QCOMPARE(toHex(protocol.unpack(good)), toHex(hex("46 01 02 FE 4E 00 00 F2 4E 00 00")));
    for (int bit = 0; bit < good.size() * 8; ++bit) {
        QByteArray bad = good;
        bad[bit / 8] = char(bad.at(bit / 8) ^ (1 << (bit % 8)));
        QVERIFY2(protocol.unpack(bad).isEmpty(), qPrintable(QStringLiteral("bit %1").arg(bit)));
    }
}

void TestCommProtocol::tcpHeaderEchoed()
{
    NModbusProtocol protocol;
    // A new protocol starts in TCP mode, and sentId() is -1 until a request has been packed.
    QCOMPARE(protocol.mode(), 2);
    QCOMPARE(protocol.sentId(), -1);
    // Unpacking also stores header fields: 0x1234 as the reply id, AB CD as protocol id and 07 as
    // unit id for later requests.
    QCOMPARE(toHex(protocol.unpack(hex("12 34 AB CD 00 05 07 46 01 01 00"))), toHex(hex("46 01 01 00")));
    QCOMPARE(protocol.replyId(), 0x1234);
    // The protocol and unit ids are echoed; the transaction id is the
    // request's own.
    const QByteArray next = protocol.pack(hex("46 01 01 FE 4E 00 00"));
    // Length 08 00 is the 7-byte PDU plus the unit id. The id is 1, not 0x1234, because a reply's
    // number never becomes a request's number.
    QCOMPARE(toHex(next), toHex(hex("00 01 AB CD 08 00 07 46 01 01 FE 4E 00 00")));
    QCOMPARE(protocol.sentId(), 1);
    // Changing the mode keeps the header.
    protocol.setMode(0);
    // Setting the mode clears the last sent id, so no reply can be matched to a request sent
    // before the change.
    QCOMPARE(protocol.sentId(), -1);
    protocol.setMode(2);
    // The counter survives the mode change as well: the next id is 2, and AB CD and 07 are still
    // in place.
    QCOMPARE(toHex(protocol.pack(hex("66 03 01")).left(7)), toHex(hex("00 02 AB CD 04 00 07")));
    // Numbers wrap past 0xFFFF to 1, never 0.
    for (int i = 2; i < 0xFFFF; ++i)
        protocol.pack(hex("66 03 01"));
    // Id 2 was used above, so the 65533 passes of the loop end exactly on 0xFFFF, the last number
    // before the wrap.
    QCOMPARE(protocol.sentId(), 0xFFFF);
    QCOMPARE(toHex(protocol.pack(hex("66 03 01")).left(2)), toHex(hex("00 01")));
}

// A frame too short for the seven-byte header must leave the stored fields alone. Otherwise the
// next request would carry ids from a fragment.
void TestCommProtocol::shortTcpFrameKeepsHeader()
{
    NModbusProtocol protocol;
    protocol.unpack(hex("AB CD 00 00 00 02 09 46"));
    QVERIFY(protocol.unpack(hex("11 22 33 44 55 66")).isEmpty());
    QCOMPARE(protocol.replyId(), 0xABCD);
    // Unit id 09 still comes from the first frame; nothing of 11 22 33 44 55 66 has been taken
    // over.
    QCOMPARE(toHex(protocol.pack(hex("66 03 01")).left(7)), toHex(hex("00 01 00 00 04 00 09")));
}

// The frame layer writes each frame into the last one's buffer: a frame
// still held by a caller keeps its bytes.
void TestCommProtocol::heldFrameKeepsItsBytes()
{
    NModbusProtocol protocol;
    const QByteArray first = protocol.pack(hex("66 03 01"));
    const QByteArray second = protocol.pack(hex("66 03 02"));
    const QByteArray longer = protocol.pack(hex("46 01 01 0A 00 00 00"));
    QCOMPARE(toHex(first), toHex(hex("00 01 00 00 04 00 00 66 03 01")));
    QCOMPARE(toHex(second), toHex(hex("00 02 00 00 04 00 00 66 03 02")));
    QCOMPARE(toHex(longer), toHex(hex("00 03 00 00 08 00 00 46 01 01 0A 00 00 00")));
    // A 10-byte frame follows a 14-byte one here, so bytes left over from the longer frame would
    // show up at the end.
    QCOMPARE(toHex(protocol.pack(hex("66 03 01"))), toHex(hex("00 04 00 00 04 00 00 66 03 01")));
}

// Each row pairs a built request with its exact bytes. Integers are 4 bytes, low byte first: 20222
// = 0x4EFE becomes FE 4E 00 00. Counts take a single byte, placed after the channel in list
// requests that carry one.
void TestCommProtocol::builder_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("bytes");
    const PduBuilder b;
    QTest::newRow("read channel vars") << b.makeReadChannelVars({20222, 20210}, 1)
                                       << hex("46 01 02 FE 4E 00 00 F2 4E 00 00");
    QTest::newRow("write channel vars") << b.makeWriteChannelVars({{120136, 0}, {120135, 1999}}, 1)
                                        << hex("48 01 02 48 D5 01 00 00 00 00 00 47 D5 01 00 CF 07 00 00");
    // An empty write still yields a request with count 0, whereas the empty reads below yield no
    // bytes at all.
    QTest::newRow("write channel vars, empty") << b.makeWriteChannelVars({}, 3) << hex("48 03 00");
    // Channel 0 is sent as 01; channel 2 in the next row goes out unchanged.
    QTest::newRow("reset channel 0") << b.makeReset(0) << hex("66 03 01");
    QTest::newRow("reset channel 2") << b.makeReset(2) << hex("66 03 02");
    // The flag tells whether an earlier chunk was sent: the first chunk uses sub-code 03, further
    // ones 02.
    QTest::newRow("mdi data first") << b.makeMdiData("G00", false) << hex("64 03 47 30 30");
    QTest::newRow("mdi data further") << b.makeMdiData("G00", true) << hex("64 02 47 30 30");
    QTest::newRow("mdi start") << b.makeMdiStart(1) << hex("64 01 01 05");
    QTest::newRow("mdi end") << b.makeMdiEnd() << hex("64 04");
    QTest::newRow("read vars") << b.makeReadVars({-1}) << hex("42 01 FF FF FF FF");
    QTest::newRow("read vars, empty") << b.makeReadVars({}) << QByteArray();
    QTest::newRow("read channel vars, empty") << b.makeReadChannelVars({}, 1) << QByteArray();
    // Consecutive variables are requested by start address and count, so the address comes before
    // the count: 20240 = 0x4F10, then 03.
    QTest::newRow("read con vars") << b.makeReadConVars(20240, 3) << hex("41 10 4F 00 00 03");
    QTest::newRow("write con vars") << b.makeWriteConVars(1, {2, 3}) << hex("43 01 00 00 00 02 02 00 00 00 03 00 00 00");
    QTest::newRow("write vars") << b.makeWriteVars({{1, 2}}) << hex("44 01 01 00 00 00 02 00 00 00");
    QTest::newRow("read channel con vars") << b.makeReadChannelConVars(5, 2, 7) << hex("45 07 05 00 00 00 02");
    QTest::newRow("write channel con vars") << b.makeWriteChannelConVars(5, {9}, 7)
                                            << hex("47 07 05 00 00 00 01 09 00 00 00");
    QTest::newRow("list request") << b.makeListRequest({7}, 'Z') << hex("5A 01 07 00 00 00");
    QTest::newRow("list request, empty") << b.makeListRequest({}, 'Z') << QByteArray();
    QTest::newRow("channel list request") << b.makeChannelListRequest({7}, 'Z', 4) << hex("5A 04 01 07 00 00 00");
    QTest::newRow("control 1") << b.makeControl1() << hex("66 01");
    QTest::newRow("control 2") << b.makeControl2(9) << hex("66 02 09");
    QTest::newRow("info") << b.makeInfo(hex("01 02"), 3) << hex("67 03 01 02");
}

void TestCommProtocol::builder()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toHex(built), toHex(bytes));
}

// The count is a single byte, and only as many entries are written as that byte says, so a long
// list is cut to its size modulo 256. Callers with more than 255 entries must split the list
// themselves.
void TestCommProtocol::builderCutsLongLists()
{
    const PduBuilder b;
    // 256 entries leave a count byte of 0, which a read treats like an empty list: no request.
    QVERIFY(b.makeReadVars(addressRange(256)).isEmpty());
    // 257 modulo 256 is 1, so only the first address, 1000, is sent.
    QCOMPARE(toHex(b.makeReadVars(addressRange(257))), toHex(hex("42 01 E8 03 00 00")));
    // 255 is the largest list that goes out whole: 3 header bytes plus 1020 bytes of addresses.
    QCOMPARE(b.makeReadChannelVars(addressRange(255), 1).size(), 3 + 255 * 4);
    QCOMPARE(toHex(b.makeWriteChannelVars(VarPairList(), 1)), toHex(hex("48 01 00")));
    VarPairList pairs;
    for (int i = 0; i < 258; ++i)
        pairs << VarPair(i, i);
    // 258 pairs leave a count of 2, hence two pairs of 8 bytes behind the 3-byte header.
    QCOMPARE(b.makeWriteChannelVars(pairs, 1).size(), 3 + 2 * 8);
}

// Each row gives a reply, the events it must trigger, the decoded values or number of pairs, and
// the request to send next. Outside an MDI transfer that request is the poll, so that even a
// refused or unknown reply keeps the exchange going.
void TestCommProtocol::analyzer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int32_t>>("values");
    QTest::addColumn<int>("pairs");
    QTest::addColumn<QByteArray>("answer");
    // This is the read of address 10 in channel 1, matching the address list that analyzer() sets
    // up.
    const QByteArray poll = hex("46 01 01 0A 00 00 00");
    const QStringList none;
    QTest::newRow("B") << hex("42 02 01 00 00 00 FF FF FF FF") << QStringList{"notify B 0"}
                       << QList<int32_t>{1, -1} << 0 << poll;
    QTest::newRow("F") << hex("46 01 02 05 00 00 00 06 00 00 00") << QStringList{"notify F 0"}
                       << QList<int32_t>{5, 6} << 0 << poll;
    // The count byte is read as signed: 0x80 is negative, so no value is decoded although four
    // bytes follow.
    QTest::newRow("F, count above 127") << hex("46 01 80 05 00 00 00") << QStringList{"notify F 0"}
                                        << QList<int32_t>{} << 0 << poll;
    // Only whole integers count: of the three announced values one is complete, and the two bytes
    // of the second are dropped.
    QTest::newRow("F, shorter than its count") << hex("46 01 03 05 00 00 00 06 00")
                                               << QStringList{"notify F 0"} << QList<int32_t>{5} << 0 << poll;
    QTest::newRow("F, code only") << hex("46") << QStringList{"notify F 0"} << QList<int32_t>{} << 0 << poll;
    QTest::newRow("D") << hex("44 01 01 00 00 00 02 00 00 00") << QStringList{"notify D 0"} << QList<int32_t>{}
                       << 1 << poll;
    QTest::newRow("H") << hex("48 01 02 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00")
                       << QStringList{"notify H 0"} << QList<int32_t>{} << 2 << poll;
    // A pair needs all of its 8 bytes; the second has only two and is left out.
    QTest::newRow("H, truncated pair") << hex("48 01 02 01 00 00 00 02 00 00 00 03 00")
                                       << QStringList{"notify H 0"} << QList<int32_t>{} << 1 << poll;
    QTest::newRow("f 1") << hex("66 01 07 00 00 00") << QStringList{"notify f 1"} << QList<int32_t>{7} << 0
                         << poll;
    QTest::newRow("f 2") << hex("66 02") << QStringList{"notify f 2"} << QList<int32_t>{} << 0 << poll;
    QTest::newRow("f 3") << hex("66 03") << none << QList<int32_t>{} << 0 << poll;
    QTest::newRow("f other") << hex("66 09") << none << QList<int32_t>{} << 0 << poll;
    // The fifth byte is the status. Zero accepts the transfer and the first chunk goes out at
    // once, with sub-code 03.
    QTest::newRow("d 1 accepted") << hex("64 01 01 05 00") << QStringList{"chunk first"} << QList<int32_t>{} << 0
                                  << hex("64 03 41");
    QTest::newRow("d 1 refused") << hex("64 01 01 05 03") << QStringList{"end"} << QList<int32_t>{} << 0 << poll;
    // A missing status is handled as a refusal, so a cut reply ends the transfer instead of
    // starting to send chunks.
    QTest::newRow("d 1 without status") << hex("64 01 01") << QStringList{"end"} << QList<int32_t>{} << 0 << poll;
    QTest::newRow("d 2") << hex("64 02") << QStringList{"chunk next"} << QList<int32_t>{} << 0 << hex("64 02 41");
    QTest::newRow("d 3") << hex("64 03") << QStringList{"chunk next"} << QList<int32_t>{} << 0 << hex("64 02 41");
    QTest::newRow("d 4") << hex("64 04") << QStringList{"end"} << QList<int32_t>{} << 0 << poll;
    QTest::newRow("d other") << hex("64 07") << none << QList<int32_t>{} << 0 << poll;
    // Refused and unknown replies: polling goes on in the channel.
    QTest::newRow("error code C6") << hex("C6") << none << QList<int32_t>{} << 0 << poll;
    QTest::newRow("error code C8") << hex("C8") << none << QList<int32_t>{} << 0 << poll;
    QTest::newRow("error code E6") << hex("E6") << none << QList<int32_t>{} << 0 << poll;
    // A refusal carries the request code with the top bit set: E4 is 64 + 80 in hex. This one also
    // has to end the transfer, which the other refusals do not touch.
    QTest::newRow("error code E4 ends MDI") << hex("E4") << QStringList{"end"} << QList<int32_t>{} << 0 << poll;
    QTest::newRow("error code C2") << hex("C2") << none << QList<int32_t>{} << 0 << poll;
    QTest::newRow("error code C4") << hex("C4 02") << none << QList<int32_t>{} << 0 << poll;
    QTest::newRow("unknown code") << hex("7A") << none << QList<int32_t>{} << 0 << poll;
    QTest::newRow("empty code") << hex("00") << none << QList<int32_t>{} << 0 << poll;
}

void TestCommProtocol::analyzer()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, events);
    QFETCH(QList<int32_t>, values);
    QFETCH(int, pairs);
    QFETCH(QByteArray, answer);
    RecordingAnalyzer analyzer;
    analyzer.addresses = {10};
    // One chunk is enough for the table: every row starts with a fresh analyzer, so the d rows all
    // find "A" still waiting.
    analyzer.mdiChunks = {"A"};
    QCOMPARE(toHex(analyzer.analyze(reply)), toHex(answer));
    QCOMPARE(analyzer.events, events);
    // Replies that carry no values may leave this list empty, and first() must not be called on an
    // empty list.
    if (!analyzer.valueReplies.isEmpty())
        QCOMPARE(analyzer.valueReplies.first(), values);
    if (!analyzer.writeReplies.isEmpty())
        QCOMPARE(analyzer.writeReplies.first().size(), pairs);
}

void TestCommProtocol::analyzerCountMismatchStillPolls()
{
    // The count that decides whether values are shown belongs to the owner;
    // the analyzer decodes what came and always answers with the next poll.
    RecordingAnalyzer analyzer;
    analyzer.addresses = {1, 2, 3, 4};
    analyzer.setChannel(2);
    const QByteArray reply = hex("46 02 03") + repeated(3, 100);
    // Only three values came for four addresses, yet the next poll again asks for all four in
    // channel 2.
    QCOMPARE(toHex(analyzer.analyze(reply)), toHex(PduBuilder().makeReadChannelVars({1, 2, 3, 4}, 2)));
    QCOMPARE(analyzer.values(), (QList<int32_t>{100, 101, 102}));
    // A full-size 'H' reply yields at most 63 pairs.
    const QByteArray hugeH = (hex("48 01 7F") + repeated(2 * 127, 0)).left(514);
    analyzer.analyze(hugeH);
    // The reply announces 127 pairs but is cut to 514 bytes. Behind the 3 header bytes are 511,
    // which makes 63 whole pairs and 7 bytes that are ignored.
    QCOMPARE(analyzer.writeResults().size(), 63);
}

void TestCommProtocol::readReplyFitsItsRead_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("fits");
    const QByteArray read2 = hex("46 01 02 0A 00 00 00 0B 00 00 00");
    QTest::newRow("same channel and count") << read2 << hex("46 01 02") + repeated(2, 5) << true;
    QTest::newRow("another count") << read2 << hex("46 01 03") + repeated(3, 5) << false;
    QTest::newRow("another channel") << read2 << hex("46 02 02") + repeated(2, 5) << false;
    // Channel and count match, but only one of the two announced values is there, so the bytes
    // present are checked as well as the header.
    QTest::newRow("values cut short") << read2 << hex("46 01 02") + repeated(1, 5) << false;
    // A refusal has neither channel nor count to compare; C6 fits because it is request code 46
    // with the top bit set.
    QTest::newRow("refused read") << read2 << hex("C6") << true;
    QTest::newRow("plain read") << hex("42 01 0A 00 00 00") << hex("42 01") + repeated(1, 5) << true;
    QTest::newRow("plain read, another count") << hex("42 01 0A 00 00 00") << hex("42 00") << false;
    // Counts past 127 decode no value: such a reply still fits.
    QTest::newRow("count past 127") << hex("46 01 80") << hex("46 01 80") << true;
}

// A read reply fits only the read of its channel and number of values, and
// its values go with that read's addresses.
void TestCommProtocol::readReplyFitsItsRead()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, fits);
    RecordingAnalyzer analyzer;
    QCOMPARE(analyzer.answers(request, reply), fits);
    // A reply that does not fit must not be analyzed against this request, and a refusal has no
    // values to pair with addresses.
    if (!fits || reply.at(0) != request.at(0))
        return;
    analyzer.analyzeAnswer(request, reply);
    const VarAddressList asked = request.at(0) == 'F' ? VarAddressList{10, 11} : VarAddressList{10};
    // The cast matters where char is signed: at(2) would then give -128, which never equals the
    // plain integer 0x80. For that row the address list must be empty.
    QCOMPARE(analyzer.valueAddresses, (QList<VarAddressList>{request.at(2) == char(0x80) ? VarAddressList() : asked}));
}

// The addresses of a read reply are those of the request it answers, also
// when a new poll was built since or the poll's count cannot be read back.
void TestCommProtocol::pollReplyTakesItsOwnPollsAddresses()
{
    RecordingAnalyzer analyzer;
    analyzer.addresses = {10, 11};
    // An f 3 reply hands on no values, so it serves to obtain the first poll without adding an
    // entry to valueAddresses.
    const QByteArray pollA = analyzer.analyze(hex("66 03 00"));
    const QByteArray reply = hex("46 01 02") + repeated(2, 5);
    analyzer.addresses = {20, 21};
    // The addresses change before the reply is analyzed: the values still belong to 10 and 11 from
    // pollA, while the returned poll already asks for 20 and 21.
    const QByteArray pollB = analyzer.analyzeAnswer(pollA, reply);
    QCOMPARE(toHex(pollB), toHex(PduBuilder().makeReadChannelVars({20, 21}, 1)));
    // A late copy of the first poll's reply, after the second poll was built.
    analyzer.analyzeAnswer(pollA, reply);
    analyzer.analyzeAnswer(pollB, reply);
    // The middle entry is the late copy. It would read {20, 21} if the analyzer used the latest
    // poll it built instead of the request passed in.
    QCOMPARE(analyzer.valueAddresses, (QList<VarAddressList>{{10, 11}, {10, 11}, {20, 21}}));
    // 130 addresses: the count byte reads back as negative, so no value.
    analyzer.addresses.clear();
    for (int i = 0; i < 130; ++i)
        analyzer.addresses << 100 + i;
    const QByteArray wide = analyzer.analyzeAnswer(pollB, reply);
    // Building the wide poll analyzed one more reply and recorded its addresses; they are cleared
    // so that only the next call is checked.
    analyzer.valueAddresses.clear();
    // 0x82 is 130, the count byte of the wide poll, and reads as -126 when signed.
    analyzer.analyzeAnswer(wide, hex("46 01 82"));
    QCOMPARE(analyzer.valueAddresses, (QList<VarAddressList>{VarAddressList()}));
}

void TestCommProtocol::analyzerRepliesNeverRepeatControl1()
{
    // An 'f' 1 reply is decoded and handed on, but polling goes on.
    RecordingAnalyzer analyzer;
    analyzer.addresses = {5};
    analyzer.setChannel(3);
    // Several rounds are needed to show that no reply of this kind switches the answer from the
    // poll of channel 3 to another control request.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(toHex(analyzer.analyze(hex("66 01 01 00 00 00"))), toHex(hex("46 03 01 05 00 00 00")));
    QCOMPARE(analyzer.events.size(), 3);
}

// Walks through a whole transfer. Each reply releases the next request: the accepted start sends
// the first chunk, each chunk reply sends the next, and the reply to the end request returns to
// polling.
void TestCommProtocol::mdiExchange()
{
    RecordingAnalyzer analyzer;
    analyzer.addresses = {5};
    analyzer.mdiChunks = {"G01", "X2"};
    QCOMPARE(toHex(analyzer.analyze(hex("64 01 01 05 00"))), toHex(hex("64 03 47 30 31")));
    QCOMPARE(toHex(analyzer.analyze(hex("64 03"))), toHex(hex("64 02 58 32")));
    // No chunk is left, so the request for the next one yields the end request 64 04. This is why
    // "chunk next" appears twice in the events although only one further chunk was sent.
    QCOMPARE(toHex(analyzer.analyze(hex("64 02"))), toHex(hex("64 04")));
    QCOMPARE(toHex(analyzer.analyze(hex("64 04"))), toHex(hex("46 01 01 05 00 00 00")));
    QCOMPARE(analyzer.events, (QStringList{"chunk first", "chunk next", "chunk next", "end"}));

    // Without a transfer, MDI replies are answered with the poll only.
    analyzer.transferRunning = false;
    // These same replies would send a chunk or the end request during a transfer, so a late one
    // must not restart it.
    for (const QByteArray& reply : {hex("64 01 01 05 00"), hex("64 02 00"), hex("64 03 00")})
        QCOMPARE(toHex(analyzer.analyze(reply)), toHex(hex("46 01 01 05 00 00 00")));
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in this source file rather than in a
// header.
QTEST_GUILESS_MAIN(TestCommProtocol)
#include "test_comm_protocol.moc"
