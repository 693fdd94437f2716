// Framing, variable frames and the reply parser of the full codec.

#include "recorder.h"
#include "testenv.h"

#include <QtTest>

using testenv::hex;
using Mode = NProtocol_Client::TransmissionMode;

// Lets the enum travel in a QVariant, which the `Mode` test columns need.
Q_DECLARE_METATYPE(NProtocol_Client::TransmissionMode)

namespace {

// Also serves as the expected form of RTU requests, since both directions use address 1, the body
// and a CRC with its low byte first.
QByteArray rtuFrame(const QByteArray& body)
{
    return frameReply(NProtocol_Client::RTU, body, 1);
}

}  // namespace

// Qt Test calls a `_data` function first and then runs the test of the same name once per row.
// Tests that need a codec build their own, so no parser state passes from one to the next.
class TestCodecCore : public QObject
{
    Q_OBJECT

private slots:
    void modeTable_data();
    void modeTable();
    void checksums();
    void framingHelpers();
    void checkAddress_data();
    void checkAddress();
    void nameFits_data();
    void nameFits();

    void readFrames();
    void readLimits_data();
    void readLimits();
    void runRead();
    void writeFrames();
    void refusedArguments();
    void asciiListReadEndsWithLrc();
    void neverWritesPastSendBuffer();

    void replies_data();
    void replies();
    void repliesInEveryFraming_data();
    void repliesInEveryFraming();
    void callbacksReplaceHandlers();
    void lastState();
    void checksumMismatch();
    void textsStayInsideTheFrame();
};

void TestCodecCore::modeTable_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("dataOffset");
    QTest::addColumn<int>("maxFrameSize");
    QTest::addColumn<int>("maxRdVar");
    QTest::newRow("tcp") << NProtocol_Client::TCP << 7 << 260 << 64;
    QTest::newRow("rtu") << NProtocol_Client::RTU << 1 << 255 << 63;
    QTest::newRow("ascii") << NProtocol_Client::ASCII << 2 << 255 << 63;
    // A value outside the known framings leaves the codec with a dataOffset of 0 and a different
    // set of limits; refusedArguments shows that no read frame is built in such a mode.
    QTest::newRow("unknown") << Mode(5) << 0 << 500 << 124;
}

void TestCodecCore::modeTable()
{
    QFETCH(Mode, mode);
    Recorder codec(mode);
    QTEST(int(codec.dataOffset), "dataOffset");
    QTEST(int(codec.maxFrameSize), "maxFrameSize");
    QTEST(int(codec.maxRdVar), "maxRdVar");
    QCOMPARE(codec.maxWrVar, 31);
    QCOMPARE(codec.maxChannel, 99);
    QCOMPARE(codec.maxOffset, 169999);
    QCOMPARE(codec.bigEndian, false);
}

void TestCodecCore::checksums()
{
    QCOMPARE(NProtocol_Client::calCRC("", 0), uint16_t(0xFFFF));
    QCOMPARE(NProtocol_Client::calLRC("", 0), uint8_t(0));
    // CRC-16/MODBUS check value of "123456789".
    QCOMPARE(NProtocol_Client::calCRC("123456789", 9), uint16_t(0x4B37));
    // The LRC is the negated byte sum: 1 + 2 + 3 = 6, and 256 - 6 = 250 = 0xFA.
    QCOMPARE(NProtocol_Client::calLRC("\x01\x02\x03", 3), uint8_t(0xFA));
}

void TestCodecCore::framingHelpers()
{
    // The one-byte body 0x70 in each framing.
    Recorder tcp(NProtocol_Client::TCP);
    tcp.send[7] = 0x70;
    // addMbap takes the whole frame's length and stores that minus 6, because the field counts
    // what follows it: 8 gives 2, the byte at index 6 plus the body.
    tcp.addMbap(8);
    QCOMPARE(tcp.sent(8), hex("00 00 00 00 02 00 00 70"));

    Recorder rtu(NProtocol_Client::RTU);
    memcpy(rtu.send, "\x01\x70", 2);
    int32_t length = 2;
    // The length is passed by reference and grows by the two checksum bytes, which go out low byte
    // first.
    rtu.addCRC(length);
    QCOMPARE(length, 4);
    QCOMPARE(rtu.sent(4), hex("01 70 01 C4"));

    // This framing also gets a CRC here, not the LRC and line feed that replies end with.
    Recorder ascii(NProtocol_Client::ASCII);
    memcpy(ascii.send, ":\x01\x70", 3);
    length = 3;
    ascii.addCRC(length);
    QCOMPARE(ascii.sent(5), hex("3A 01 70 51 B9"));

    tcp.addMbap(13);
    QCOMPARE(tcp.sent(7), hex("00 00 00 00 07 00 00"));
    // The flag swaps the length field as well as the 32-bit values below, which is why it is set
    // back before the low-byte-first checks.
    tcp.bigEndian = true;
    tcp.addMbap(13);
    QCOMPARE(tcp.sent(7), hex("00 00 00 00 00 07 00"));

    char word[4];
    tcp.wrlongData(word, 0x01020304);
    QCOMPARE(QByteArray(word, 4), hex("01 02 03 04"));
    QCOMPARE(tcp.rdlongData(word), 0x01020304);
    tcp.bigEndian = false;
    tcp.wrlongData(word, -2);
    QCOMPARE(QByteArray(word, 4), hex("FE FF FF FF"));
    QCOMPARE(tcp.rdlongData(word), -2);
    tcp.wrShortData(word, 0x1234);
    QCOMPARE(tcp.rdShortData(word), int16_t(0x1234));
    QCOMPARE(QByteArray(word, 2), hex("34 12"));
}

void TestCodecCore::checkAddress_data()
{
    // An address is a number of millions plus a remainder. The rows accept millions up to 16 and
    // remainders up to 169999: 16169999 passes on both counts, 16999999 fails on its remainder
    // 999999, and 17000000 fails although its remainder is 0.
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0") << 0 << true;
    QTest::newRow("169999") << 169999 << true;
    QTest::newRow("1000000") << 1000000 << true;
    QTest::newRow("channel 16 last") << 16169999 << true;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("170000") << 170000 << false;
    QTest::newRow("999999") << 999999 << false;
    QTest::newRow("16999999") << 16999999 << false;
    QTest::newRow("17000000") << 17000000 << false;
}

void TestCodecCore::checkAddress()
{
    QFETCH(int, address);
    QTEST(NProtocol_Client::checkAddress(address), "valid");
}

void TestCodecCore::nameFits_data()
{
    // A name may hold up to 100 bytes, none above 127, so UTF-8 text passes just as far as it is
    // plain ASCII.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("fits");
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("100 bytes") << QByteArray(100, 'P') << true;
    QTest::newRow("101 bytes") << QByteArray(101, 'P') << false;
    QTest::newRow("150 bytes") << QByteArray(150, 'P') << false;
    QTest::newRow("byte 127") << QByteArray("O1\x7f") << true;
    QTest::newRow("byte 0xB0") << QByteArray("O1\xb0") << false;
    QTest::newRow("UTF-8") << QByteArray("\xe5\x90\x8d") << false;
}

void TestCodecCore::nameFits()
{
    QFETCH(QByteArray, name);
    QTEST(NProtocol_Client::nameFits(name.constData()), "fits");
    // Null is refused, while the empty name fits.
    QVERIFY(!NProtocol_Client::nameFits(nullptr));
}

void TestCodecCore::readFrames()
{
    int32_t addresses[] = {1020300, 20222, 20210};
    // Code 42 ('B'), the count 3, then the addresses as 32-bit values with the low byte first, in
    // the caller's order: 1020300 = 0x000F918C becomes 8C 91 0F 00.
    const QByteArray body = hex("42 03 8C 91 0F 00 FE 4E 00 00 F2 4E 00 00");

    Recorder tcp(NProtocol_Client::TCP);
    QCOMPARE(tcp.makeCmdRdVar(addresses, 3), 21);
    QCOMPARE(tcp.sent(21), hex("00 00 00 00 0F 00 00") + body);

    Recorder rtu(NProtocol_Client::RTU);
    const QByteArray rtuExpected = rtuFrame(body);
    QCOMPARE(rtu.makeCmdRdVar(addresses, 3), rtuExpected.size());
    QCOMPARE(rtu.sent(rtuExpected.size()), rtuExpected);

    Recorder ascii(NProtocol_Client::ASCII);
    // The CRC covers the colon and the address as well as the body.
    QByteArray asciiExpected = QByteArray(":\x01", 2) + body;
    const uint16_t crc = NProtocol_Client::calCRC(asciiExpected.constData(), int16_t(asciiExpected.size()));
    asciiExpected.append(char(crc & 0xFF)).append(char(crc >> 8));
    QCOMPARE(ascii.makeCmdRdVar(addresses, 3), asciiExpected.size());
    QCOMPARE(ascii.sent(asciiExpected.size()), asciiExpected);

    // The list form with code 0x42 gives the same frame in TCP framing.
    QCOMPARE(tcp.makeCmdRdVarList({1020300, 20222, 20210}, 0x42), 21);
    QCOMPARE(tcp.sent(21), hex("00 00 00 00 0F 00 00") + body);
}

void TestCodecCore::readLimits_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("length");
    // 64 addresses make 7 + 2 + 256 = 265 bytes, more than the 260 of maxFrameSize, so the rows
    // pin maxRdVar as the limit on requests. A refused request gives length 0.
    QTest::newRow("tcp 64") << NProtocol_Client::TCP << 64 << 265;
    QTest::newRow("tcp 65") << NProtocol_Client::TCP << 65 << 0;
    QTest::newRow("tcp 0") << NProtocol_Client::TCP << 0 << 0;
    QTest::newRow("rtu 63") << NProtocol_Client::RTU << 63 << 1 + 2 + 252 + 2;
    QTest::newRow("rtu 64") << NProtocol_Client::RTU << 64 << 0;
    QTest::newRow("ascii 63") << NProtocol_Client::ASCII << 63 << 2 + 2 + 252 + 2;
    QTest::newRow("ascii 64") << NProtocol_Client::ASCII << 64 << 0;
}

void TestCodecCore::readLimits()
{
    QFETCH(Mode, mode);
    QFETCH(int, count);
    Recorder codec(mode);
    // At least one element, so that a count of 0 is refused with a real array behind the pointer.
    QVector<int32_t> addresses(qMax(count, 1), 20222);
    QTEST(int(codec.makeCmdRdVar(addresses.data(), count)), "length");
    // The list form ends with LRC and line feed in ASCII framing, two bytes like the CRC, so one
    // expected length serves both builders.
    QTEST(int(codec.makeCmdRdVarList(QList<int32_t>(addresses.begin(), addresses.begin() + count), 'B')), "length");
}

void TestCodecCore::runRead()
{
    Recorder codec(NProtocol_Client::TCP);
    QCOMPARE(codec.makeCmdRdVar(169990, 10), 0);
    // This form takes a first address and a count and writes out the consecutive addresses: nine
    // of four bytes each, the last one, 169998, starting 32 bytes after the first.
    QCOMPARE(codec.makeCmdRdVar(169990, 9), 7 + 2 + 36);
    QCOMPARE(codec.send[7], 'A');
    QCOMPARE(codec.send[8], char(9));
    QCOMPARE(codec.rdlongData(codec.send + 9), 169990);
    QCOMPARE(codec.rdlongData(codec.send + 9 + 32), 169998);
    QCOMPARE(codec.makeCmdRdVar(-5, 2), 0);
    QCOMPARE(codec.makeCmdRdVar(20222, 0), 0);

    // The count form sends the first address and the number as two 32-bit values instead of
    // listing addresses, so the frame takes 7 + 9 = 16 bytes.
    QCOMPARE(codec.makeCmdRdCountVars(1020300, 3), 16);
    QCOMPARE(codec.sent(16), hex("00 00 00 00 0A 00 00 41 8C 91 0F 00 03 00 00 00"));
}

void TestCodecCore::writeFrames()
{
    Recorder codec(NProtocol_Client::TCP);
    NProtocol_Client::Variable pairs[] = {{1020300, 5}, {20222, 1000}};
    QCOMPARE(codec.makeCmdWrVar(pairs, 2), 7 + 18);
    QCOMPARE(codec.sent(25).mid(7), hex("44 02 8C 91 0F 00 05 00 00 00 FE 4E 00 00 E8 03 00 00"));

    // 31 pairs make 7 + 2 + 248 = 257 bytes; the 32nd is one over maxWrVar.
    QVector<NProtocol_Client::Variable> many(32, NProtocol_Client::Variable{20222, -1});
    QCOMPARE(codec.makeCmdWrVar(many.data(), 31), 257);
    QCOMPARE(codec.makeCmdWrVar(many.data(), 32), 0);
}

void TestCodecCore::refusedArguments()
{
    Recorder codec(NProtocol_Client::TCP);
    // The valid entry comes first, so a check of just the first address would miss the bad one.
    // One bad entry refuses the whole frame.
    int32_t bad[] = {20222, 170000};
    int32_t negative[] = {-1};
    QCOMPARE(codec.makeCmdRdVar(bad, 2), 0);
    QCOMPARE(codec.makeCmdRdVar(negative, 1), 0);
    QCOMPARE(codec.makeCmdRdVar(static_cast<int32_t*>(nullptr), 1), 0);
    QCOMPARE(codec.makeCmdRdVarList({20222, 170000}, 'B'), 0);
    QCOMPARE(codec.makeCmdRdVarList({}, 'B'), 0);
    NProtocol_Client::Variable pairs[] = {{20222, 1}, {170000, 2}};
    QCOMPARE(codec.makeCmdWrVar(pairs, 2), 0);
    NProtocol_Client::Variable negativePair[] = {{-3, 1}};
    QCOMPARE(codec.makeCmdWrVar(negativePair, 1), 0);
    QCOMPARE(codec.makeCmdWrVar(nullptr, 1), 0);
    QCOMPARE(codec.makeCmdWrVar(pairs, 0), 0);

    // No framing for an unknown mode: nothing is built.
    Recorder unknown(Mode(7));
    int32_t good[] = {20222};
    QCOMPARE(unknown.makeCmdRdVar(good, 1), 0);
}

void TestCodecCore::asciiListReadEndsWithLrc()
{
    Recorder codec(NProtocol_Client::ASCII);
    const int32_t length = codec.makeCmdRdVarList({20222}, 'B');
    const QByteArray frame = codec.sent(length);
    QCOMPARE(frame.left(8), hex("3A 01 42 01 FE 4E 00 00"));
    QCOMPARE(length, 10);
    // The LRC is taken over all 8 bytes before it, the colon included, whereas a reply's LRC
    // starts at the address.
    QCOMPARE(uint8_t(frame[8]), NProtocol_Client::calLRC(frame.constData(), 8));
    QCOMPARE(frame[9], '\n');

    // Every other builder ends with the CRC in this framing.
    int32_t addresses[] = {20222};
    QCOMPARE(codec.makeCmdRdVar(addresses, 1), 10);
    QCOMPARE(uint16_t(uint8_t(codec.send[8]) | uint8_t(codec.send[9]) << 8), NProtocol_Client::calCRC(codec.send, 8));
}

void TestCodecCore::neverWritesPastSendBuffer()
{
    // A send buffer of 24 bytes with a guard behind it.
    char memory[64];
    memset(memory, 0x5A, sizeof memory);
    // Bytes 0 to 23 are the send buffer, 24 to 31 the guard, 32 to 63 the receive buffer. A plain
    // codec is used because Recorder's buffers have a fixed size.
    NProtocol_Client codec(memory, memory + 32, NProtocol_Client::TCP, 24, 32);
    int32_t three[] = {1020300, 20222, 20210};
    int32_t four[] = {1020300, 20222, 20210, 20210};
    QCOMPARE(codec.makeCmdRdVar(three, 3), 21);
    QCOMPARE(codec.makeCmdRdVar(four, 4), 0);  // 25 bytes
    NProtocol_Client::Variable pairs[] = {{1, 1}, {2, 2}};
    QCOMPARE(codec.makeCmdWrVar(pairs, 2), 0);
    QCOMPARE(codec.makeCmdRdVar(20222, 4), 0);
    for (int i = 24; i < 32; ++i)
        QCOMPARE(memory[i], char(0x5A));
}

void TestCodecCore::replies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("calls");

    auto row = [](const char* name, const char* body, int status, QStringList calls) {
        QTest::newRow(name) << hex(body) << status << calls;
    };
    row("B three values", "42 03 01 00 00 00 02 00 00 00 FF FF FF FF", 0, {"RdVar(0,[1,2,-1],3)"});
    row("A like B", "41 03 01 00 00 00 02 00 00 00 FF FF FF FF", 0, {"RdVar(0,[1,2,-1],3)"});
    row("B count 0", "42 00", 0, {"RdVar(0,null,0)"});
    // The count byte is read as signed, so 0x80 is not positive and is treated like 0: no values,
    // and no error for the missing data.
    row("B count high bit", "42 80 01 00 00 00", 0, {"RdVar(0,null,0)"});
    // Three values need 12 bytes but 8 follow, so the reply gives status 5 and reaches no handler.
    row("B count beyond data", "42 03 01 00 00 00 02 00 00 00", 5, {});
    row("B without count", "42", 5, {});
    row("D", "44 02 00", 0, {"WrVar(0)"});
    // C2, C4, E4 and E6 are the codes 42, 44, 64 and 66 with the high bit set. They return 1 to 4,
    // but a handler runs just for the first two.
    row("C2", "C2 01 02", 1, {"RdVar(1,null,0)"});
    row("C4", "C4", 2, {"WrVar(1)"});
    row("E4", "E4", 3, {});
    row("E6", "E6", 4, {});
    // An unknown code also returns 5, yet it calls the unknown handler; a known reply that is cut
    // short returns 5 in silence.
    row("C unknown", "43 00", 5, {"Unknown()"});
    row("C1 unknown", "C1", 5, {"Unknown()"});
    row("F2 unknown", "F2 01", 5, {"Unknown()"});
    row("below A", "10 01", 5, {"Unknown()"});
    row("d1", "64 01 01 01 00", 0, {"SetFileInf(0)"});
    // States are signed bytes, so FF arrives as -1.
    row("d1 state FF", "64 01 01 01 FF", 0, {"SetFileInf(-1)"});
    row("d1 without state", "64 01 01 01", 5, {});
    row("d2", "64 02 03", 0, {"AppendTxt(3)"});
    row("d3", "64 03 00", 0, {"OverWriteTxt(0)"});
    row("d4", "64 04", 0, {"FileTranEnd(0)"});
    row("d5 state 0", "64 05 00", 0, {"RequestSendNext(0)"});
    // A nonzero state of this reply shows in the return value too: 1 gives 7 and 2 gives 8.
    row("d5 state 1", "64 05 01", 7, {"RequestSendNext(1)"});
    row("d5 state 2", "64 05 02", 8, {"RequestSendNext(2)"});
    row("d6", "64 06 00 00 02", 0, {"GetFileTransState(2)"});
    row("d7", "64 07 00", 5, {});
    row("d8", "64 08 04", 0, {"FileTranEnd(4)"});
    row("d9", "64 09 00", 5, {});
    row("d0", "64 00 00", 5, {});
    row("f3", "66 03 01 00", 0, {"Reset(0)"});
    row("f4", "66 04 01 FE", 0, {"CycStart(-2)"});
    row("f1 ignored", "66 01 05 00 00 00", 0, {});
    row("f3 without state", "66 03 01", 5, {});
    // The second byte selects the item, counting from 1: 01 gives 0 and 05 gives 4, while F0 maps
    // to 5. The text may end with a NUL or simply with the body.
    row("g1", "67 01 41 42 00", 0, {"GetInf(0,AB)"});
    row("g5", "67 05 4F 31", 0, {"GetInf(4,O1)"});
    row("gF0", "67 F0 58", 0, {"GetInf(5,X)"});
    row("g90 ignored", "67 90 58", 0, {});
    row("c1", "63 01 00", 0, {"OpenReadFile(0)"});
    // The handler gets the length of the whole frame, which depends on the framing, so replies()
    // fills in %length: 9 bytes in RTU, 13 in TCP.
    row("c2", "63 02 03 61 62 63", 0, {"ReadFile(+2,%length)"});
    row("c3", "63 03 01", 0, {"CloseReadFile(1)"});
    row("e1 debug only", "65 01 01 02", 0, {});
    // Replies of this group run a second handler with their second byte, after the specific one.
    row("i1", "69 01 01", 0, {"SetOscAxis(1)", "CheckTcpWdt(1)"});
    row("i2", "69 02 00", 0, {"SetOscTransEn(0)", "CheckTcpWdt(2)"});
    row("i3", "69 03 01 02 0A 00 00 00 0B 00 00 00", 0, {"GetOscPoint(1,2,[10,11])", "CheckTcpWdt(3)"});
    row("i3 count beyond data", "69 03 01 02 0A 00 00 00", 5, {});
    row("i9", "69 09", 0, {"CheckTcpWdt(9)"});
    row("p", "70 05", 0, {"CheckTcpWdt(5)"});
    row("q1", "71 01 00", 0, {"HomeRun(0)"});
    // No count byte is sent here: the 8 bytes behind the state come out as two values.
    row("q2", "71 02 00 01 00 00 00 02 00 00 00", 0, {"HomeState(0,2,[1,2])"});
    row("q3", "71 03 00 07 00 00 00", 0, {"HomeState(0,1,[7])"});
    row("q3 value missing", "71 03 00 07 00", 5, {});
    row("q7 ignored", "71 07 00", 0, {});
    row("r2", "72 02 01", 0, {"JogMotionV_Stop(1)"});
    row("r6", "72 06 01", 0, {"JogMotionV_Set(1)"});
    row("r10", "72 0A 00 05 00 00 00", 0, {"JogMotionP_IsStop(0,[5])"});
    row("r14", "72 0E 00 05 00 00 00 06 00 00 00", 0, {"ValueList(0,2,[5,6])"});
    row("r15", "72 0F 02", 0, {"JogMotionP_Set(2)"});
    row("s1", "73 01 00 05 00 00 00", 0, {"ValueList(0,1,[5])"});
    row("s3", "73 03 01", 0, {"SState(1)"});
    row("t5", "74 05 00", 0, {"State(0)"});
    row("t10", "74 0A 00 01 00 00 00 02 00 00 00 03 00 00 00", 0, {"AlarmRead(0,3,[1,2,3])"});
    row("u2", "75 02 01", 0, {"State(1)"});
    row("v8", "76 08 00 02 01 00 00 00 02 00 00 00", 0, {"AxesCoord(0,2,[1,2])"});
    // The negative count is passed on as it is, with a null pointer, unlike code 42, which reports
    // 0.
    row("v8 negative count", "76 08 00 80", 0, {"AxesCoord(0,-128,null)"});
    row("w3", "77 03 00", 0, {"State(0)"});
    row("x", "78 01 05 00 00 00 06 00 00 00", 0, {"ValueList(1,2,[5,6])"});
    row("y", "79 00", 0, {"State(0)"});
    row("80", "80 01", 0, {"State(1)"});
    row("81", "81 00", 0, {"State(0)"});
    row("82 1", "82 01 00", 0, {"State(0)"});
    row("82 3 value after state", "82 03 01 2A 00 00 00", 0, {"ValueList(1,1,[42])"});
    row("82 11", "82 0B 00 03 00 00 00", 0, {"ValueList(0,1,[3])"});
    row("82 14 ignored", "82 0E 00", 0, {});
    row("83 2", "83 02 00", 0, {"BinFile(0)"});
    row("84", "84 00 69 6E 66 6F", 0, {"GetCncFileInf(0,info)"});
    row("85 1", "85 01 00 41 42", 0, {"CurErrSelect(0,4142)"});
    row("85 1 no data", "85 01 00", 0, {"CurErrSelect(0,)"});
    // This reply has no state byte: the data starts right after the second byte and may be empty.
    row("85 2", "85 02 41 42 43", 0, {"CurErrData(414243)"});
    row("85 3 no data", "85 03", 0, {"CurErrData()"});
}

void TestCodecCore::replies()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, calls);
    for (Mode mode : {NProtocol_Client::TCP, NProtocol_Client::RTU, NProtocol_Client::ASCII}) {
        Recorder codec(mode);
        const QByteArray frame = frameReply(mode, body, codec.dataOffset);
        QTEST(int(codec.parse(frame)), "status");
        QCOMPARE(codec.calls, QStringList(calls).replaceInStrings("%length", QString::number(frame.size())));
    }
}

void TestCodecCore::repliesInEveryFraming_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("calls");
    // In the replies that are accepted, the data runs to the body's last byte, so the two checksum
    // bytes behind it in RTU and ASCII must not slip into a value or text.
    const struct {
        const char* name;
        const char* body;
        QStringList calls;
    } cases[] = {
        {"B", "42 02 01 00 00 00 02 00 00 00", {"RdVar(0,[1,2],2)"}},
        {"85 2 data ends with body", "85 02 41 42", {"CurErrData(4142)"}},
        {"g text ends with body", "67 02 4F 4B", {"GetInf(1,OK)"}},
        {"B count beyond data", "42 03 01 00 00 00 02 00 00 00", {}},
    };
    for (const auto& c : cases) {
        for (Mode mode : {NProtocol_Client::TCP, NProtocol_Client::RTU, NProtocol_Client::ASCII}) {
            QTest::addRow("%s mode %d", c.name, int(mode)) << mode << hex(c.body) << c.calls;
        }
    }
}

void TestCodecCore::repliesInEveryFraming()
{
    QFETCH(Mode, mode);
    QFETCH(QByteArray, body);
    Recorder codec(mode);
    codec.parse(frameReply(mode, body, codec.dataOffset));
    QTEST(codec.calls, "calls");

    // A frame no longer than the header is too short.
    Recorder fresh(mode);
    // In RTU and ASCII, status 5 rather than 6 shows that the length is checked before the
    // checksum.
    QCOMPARE(fresh.parse(frameReply(mode, body, fresh.dataOffset).left(fresh.dataOffset)), 5);
    QVERIFY(fresh.calls.isEmpty());
}

namespace {
// The callbacks receive no codec or context argument, so they log to a list shared at file level,
// which the test clears before use.
QStringList callbackCalls;
void onRdVar(int32_t type, int32_t* values, int32_t count)
{
    callbackCalls << QStringLiteral("cbRdVar(%1,%2,%3)").arg(type).arg(Recorder::list(count, values)).arg(count);
}
void onState(int32_t state)
{
    callbackCalls << QStringLiteral("cbState(%1)").arg(state);
}
}  // namespace

void TestCodecCore::callbacksReplaceHandlers()
{
    Recorder codec(NProtocol_Client::TCP);
    codec.cbRdVar = onRdVar;
    codec.cbRequestSendNext = onState;
    codec.cbFileTranEnd = onState;
    callbackCalls.clear();

    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, hex("42 01 07 00 00 00"), 7)), 0);
    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, hex("C2"), 7)), 1);
    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, hex("64 05 02"), 7)), 8);
    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, hex("64 04"), 7)), 0);
    // 'd' 8 goes to the handler even with the transfer-end callback set.
    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, hex("64 08 03"), 7)), 0);
    QCOMPARE(callbackCalls, QStringList({"cbRdVar(0,[7],1)", "cbRdVar(1,null,0)", "cbState(2)", "cbState(0)"}));
    QCOMPARE(codec.calls, QStringList({"FileTranEnd(3)"}));
}

void TestCodecCore::lastState()
{
    Recorder codec(NProtocol_Client::TCP);
    // Returns the stored state, not the parse status. The codec is shared by these calls, and up
    // to the value 5 each expected state differs from the one before, so a missed update cannot
    // pass.
    auto parse = [&](const char* body) {
        codec.parse(frameReply(NProtocol_Client::TCP, hex(body), 7));
        return int(codec.lastState);
    };
    QCOMPARE(parse("64 05 02"), 2);
    QCOMPARE(parse("C4"), 1);
    QCOMPARE(parse("42 00"), 0);
    QCOMPARE(parse("C2"), 1);
    QCOMPARE(parse("44"), 0);
    QCOMPARE(parse("64 01 00 00 FF"), -1);
    QCOMPARE(parse("64 04"), 0);
    QCOMPARE(parse("66 04 01 05"), 5);
    // Replies of other kinds leave it alone.
    QCOMPARE(parse("64 08 09"), 5);
    QCOMPARE(parse("74 01 03"), 5);
    QCOMPARE(parse("E4"), 5);
}

void TestCodecCore::checksumMismatch()
{
    const QByteArray body = hex("42 01 07 00 00 00");

    Recorder rtu(NProtocol_Client::RTU);
    QByteArray frame = rtuFrame(body);
    // One bit is flipped in each byte in turn, address and CRC included; the CRC catches any
    // single-bit error.
    for (int i = 0; i < frame.size(); ++i) {
        QByteArray damaged = frame;
        damaged[i] = char(damaged[i] ^ 0x10);
        QCOMPARE(rtu.parse(damaged), 6);
    }
    QVERIFY(rtu.calls.isEmpty());
    // Two bytes cannot hold address, body and CRC, so the length check answers first.
    QCOMPARE(rtu.parse(frame.left(2)), 5);

    Recorder ascii(NProtocol_Client::ASCII);
    frame = frameReply(NProtocol_Client::ASCII, body, 2);
    frame[frame.size() - 2] = char(frame[frame.size() - 2] + 1);
    QCOMPARE(ascii.parse(frame), 6);
    QVERIFY(ascii.calls.isEmpty());

    // TCP has no checksum: the same body is dispatched.
    Recorder tcp(NProtocol_Client::TCP);
    QCOMPARE(tcp.parse(frameReply(NProtocol_Client::TCP, body, 7)), 0);
    QCOMPARE(tcp.calls, QStringList({"RdVar(0,[7],1)"}));
}

void TestCodecCore::textsStayInsideTheFrame()
{
    // Stale bytes behind the received frame must not become part of a text.
    Recorder codec(NProtocol_Client::TCP);
    // A text without a NUL is followed by 'Z', so the parser has to end it at the frame's length.
    memset(codec.recv, 'Z', sizeof codec.recv);
    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, hex("67 01 41 42"), 7)), 0);
    QCOMPARE(codec.calls, QStringList({"GetInf(0,AB)"}));

    // A reply longer than the receive buffer is refused, not read.
    QCOMPARE(codec.analysisReciveBuffer(NProtocol_Client::DefaultBufferSize + 1), 5);
    // A text reply that fills the whole buffer leaves no room for its end.
    QByteArray full = frameReply(NProtocol_Client::TCP, QByteArray("\x67\x01") + QByteArray(491, 'x'), 7);
    QCOMPARE(full.size(), NProtocol_Client::DefaultBufferSize);
    QCOMPARE(codec.parse(full), 5);
}

QTEST_APPLESS_MAIN(TestCodecCore)
#include "test_codec_core.moc"
