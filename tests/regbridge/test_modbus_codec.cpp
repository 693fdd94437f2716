// The Modbus frame codec: CRC, packing and unpacking in RTU and TCP framing,
// the accepted and rejected lengths and the header a TCP reply leaves for the
// next request.

#include "messagelog.h"
#include "modbusframecodec.h"
#include "testenv.h"

#include <QtTest>

using testenv::hex;

// Each test pairs a table of frames (the slot ending in _data, matched by name) with a runner that
// feeds one row at a time to a fresh ModbusFrameCodec, so no mode or remembered header passes from
// row to row. The expected bytes are written out as literals, so a mistake made alike in pack()
// and unpack() still shows. Mode 0 adds and checks a CRC, mode 2 a TCP header, and the other modes
// tried hand the frame through as it is.
class TestModbusCodec : public QObject
{
    Q_OBJECT
private slots:
    void crc16_data();
    void crc16();
    void crcDiagnostics();
    void lrc_data();
    void lrc();
    void pack_data();
    void pack();
    void unpack_data();
    void unpack();
    void rejectionDiagnostics_data();
    void rejectionDiagnostics();
    void tcpHeaderOfLastReply_data();
    void tcpHeaderOfLastReply();
    void unpackInPlace_data();
    void unpackInPlace();
};

// The CRC as a number. With the low byte first on the line, 0x0A84 becomes 84 0a and 0x4778
// becomes 78 47, the endings used in the frames further down.
void TestModbusCodec::crc16_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("check string") << QByteArray("123456789") << 0x4B37;
    // With no bytes to work on, the CRC stays at its start value.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("read request") << hex("01 03 00 00 00 01") << 0x0A84;
    QTest::newRow("read reply") << hex("01 03 02 00 05") << 0x4778;
}

void TestModbusCodec::crc16()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(ModbusFrameCodec::crc16(data.constData(), data.size())), crc);
}

// Pins the exact text logged: the length first, then the high and low byte of the result, 4b and
// 37 for 0x4B37. The log must exist before the call, and the whole list is compared, so one
// message more or less fails.
void TestModbusCodec::crcDiagnostics()
{
    MessageLog log;
    ModbusFrameCodec::crc16("123456789", 9);
    QCOMPARE(log.lines(), QStringList({"usDataLen= 9", "uchCRCHi= \"4b\" uchCRCLo= \"37\" usDataLen= 9"}));
}

void TestModbusCodec::lrc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("lrc");
    QTest::newRow("empty") << QByteArray() << 0;
    // The bytes add up to 5, and the LRC is the two's complement of the sum in one byte: 0x100 - 5
    // = 0xFB.
    QTest::newRow("read request") << hex("01 03 00 00 00 01") << 0xFB;
    // 0xFF + 0xFF + 0x02 = 0x200; only the low byte 0 counts, and its complement must come out as
    // 0, not 0x100.
    QTest::newRow("sum wraps") << hex("ff ff 02") << 0x00;
}

void TestModbusCodec::lrc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, lrc);
    QCOMPARE(ModbusFrameCodec::lrc(data.constData(), data.size()), lrc);
}

// An RTU frame is passed in with its station byte and gains only the CRC; a TCP frame is passed in
// as the bare PDU and gains the seven header bytes, unit id included.
void TestModbusCodec::pack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("crcLowFirst");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("packed");
    QTest::newRow("rtu, crc low first") << 0 << true << hex("01 03 00 00 00 01") << hex("01 03 00 00 00 01 84 0a");
    QTest::newRow("rtu, crc high first") << 0 << false << hex("01 03 00 00 00 01") << hex("01 03 00 00 00 01 0a 84");
    QTest::newRow("rtu, empty") << 0 << true << QByteArray() << hex("ff ff");
    // Length 6 is the unit id plus five PDU bytes. Before any reply was unpacked, transaction,
    // protocol and unit id are 0.
    QTest::newRow("tcp, fresh header") << 2 << true << hex("03 00 01 00 01")
                                       << hex("00 00 00 00 00 06 00 03 00 01 00 01");
    QTest::newRow("tcp, crc order ignored") << 2 << false << hex("06 00 01 12 34")
                                            << hex("00 00 00 00 00 06 00 06 00 01 12 34");
    // The unit id and 300 bytes make 301, or 0x012D, so both length bytes are in use and a swapped
    // order would show.
    QTest::newRow("tcp, 300-byte pdu") << 2 << true << QByteArray(300, '\x03')
                                       << hex("00 00 00 00 01 2d 00") + QByteArray(300, '\x03');
    QTest::newRow("mode 1 passes through") << 1 << true << hex("01 03 00 00") << hex("01 03 00 00");
    QTest::newRow("mode 7 passes through") << 7 << true << hex("06") << hex("06");
}

void TestModbusCodec::pack()
{
    QFETCH(int, mode);
    QFETCH(bool, crcLowFirst);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, packed);
    ModbusFrameCodec codec;
    codec.setMode(mode);
    QCOMPARE(codec.mode(), mode);
    codec.crcLowFirst = crcLowFirst;
    QCOMPARE(testenv::toHex(codec.pack(frame)), testenv::toHex(packed));
}

// Unpacking leaves the PDU alone: RTU loses the station and the CRC, TCP its seven header bytes.
void TestModbusCodec::unpack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("crcLowFirst");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("pdu");  // empty: rejected
    QTest::newRow("rtu, good crc") << 0 << true << hex("01 03 02 00 05 78 47") << hex("03 02 00 05");
    // The CRC covers the station byte, but the station itself is not compared with anything.
    QTest::newRow("rtu, any station") << 0 << true << hex("07 03 02 00 05 f0 47") << hex("03 02 00 05");
    QTest::newRow("rtu, crc high first") << 0 << false << hex("01 03 02 00 05 47 78") << hex("03 02 00 05");
    QTest::newRow("rtu, crc in the other order") << 0 << false << hex("01 03 02 00 05 78 47") << QByteArray();
    QTest::newRow("rtu, one crc byte changed") << 0 << true << hex("01 03 02 00 05 78 48") << QByteArray();
    QTest::newRow("rtu, one data byte changed") << 0 << true << hex("01 03 02 00 06 78 47") << QByteArray();
    // 7e 80 is the right CRC for the single byte 01, yet no function code is left, so the result
    // is as empty as for a rejected frame.
    QTest::newRow("rtu, station and crc only") << 0 << true << hex("01 7e 80") << QByteArray();
    QTest::newRow("rtu, exception reply") << 0 << true << hex("01 83 02 c0 f1") << hex("83 02");
    QTest::newRow("rtu, 2 bytes") << 0 << true << hex("84 0a") << QByteArray();
    QTest::newRow("rtu, empty") << 0 << true << QByteArray() << QByteArray();
    QTest::newRow("tcp, length high first") << 2 << true << hex("00 01 00 00 00 05 01 03 02 00 05")
                                            << hex("03 02 00 05");
    // The length field is taken in either byte order: 05 00 passes as 5 just as 00 05 does.
    QTest::newRow("tcp, length low first") << 2 << true << hex("00 01 00 00 05 00 01 03 02 00 05")
                                           << hex("03 02 00 05");
    // The length 1 matches the unit id that follows, but there is no PDU to return.
    QTest::newRow("tcp, header only, length 1") << 2 << true << hex("00 00 00 00 00 01 00") << QByteArray();
    QTest::newRow("tcp, one byte over") << 2 << true << hex("00 01 00 00 00 05 01 03 02 00 05 00") << QByteArray();
    QTest::newRow("tcp, one byte short") << 2 << true << hex("00 01 00 00 00 05 01 03 02 00") << QByteArray();
    QTest::newRow("tcp, 6 bytes") << 2 << true << hex("00 00 00 00 00 00") << QByteArray();
    QTest::newRow("tcp, empty") << 2 << true << QByteArray() << QByteArray();
    QTest::newRow("mode 1 passes through") << 1 << true << hex("01 03") << hex("01 03");
}

void TestModbusCodec::unpack()
{
    QFETCH(int, mode);
    QFETCH(bool, crcLowFirst);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, pdu);
    ModbusFrameCodec codec;
    codec.setMode(mode);
    codec.crcLowFirst = crcLowFirst;
    QCOMPARE(testenv::toHex(codec.unpack(frame)), testenv::toHex(pdu));
}

void TestModbusCodec::rejectionDiagnostics_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("diagnostic");  // empty: none
    // The received bytes 78 48, low byte first, are 0x4878 = 18552; the CRC worked out over the
    // rest is 0x4778 = 18296.
    QTest::newRow("rtu crc") << 0 << hex("01 03 02 00 05 78 48") << "CRC Error!value.wordType = 18552 CRC= 18296";
    // The length bytes 00 05 read as a little-endian word give 0x0500 = 1280, and 5 once swapped.
    // recSize counts what follows the length field: 12 - 6 = 6 bytes.
    QTest::newRow("tcp size") << 2 << hex("00 01 00 00 00 05 01 03 02 00 05 00")
                              << "Error:recive size error: mdTcpMbap.length= 1280 word2BigEndian(mdTcpMbap.length)= 5 "
                                 "word2LittleEndian(mdTcpMbap.length)= 5 recSize= 6";
    // Frames too short to be checked at all are rejected without a message.
    QTest::newRow("rtu short") << 0 << hex("84 0a") << QString();
    QTest::newRow("tcp short") << 2 << hex("00 00 00 00 00 06") << QString();
}

void TestModbusCodec::rejectionDiagnostics()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, frame);
    QFETCH(QString, diagnostic);
    ModbusFrameCodec codec;
    codec.setMode(mode);
    // Created after setMode(), so only what unpack() logs is compared.
    MessageLog log;
    QVERIFY(codec.unpack(frame).isEmpty());
    if (diagnostic.isEmpty())
        QCOMPARE(log.lines(), QStringList());
    else
        QVERIFY2(log.contains(diagnostic), qPrintable(log.lines().join('\n')));
}

// Transaction 0x1234 and unit 7 differ from the zeros of a fresh header, so the next request shows
// whether they were kept. The last reply announces 5 bytes but brings 6.
void TestModbusCodec::tcpHeaderOfLastReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted, length high first") << hex("12 34 00 00 00 05 07 03 02 00 05") << true;
    QTest::newRow("accepted, length low first") << hex("12 34 00 00 05 00 07 03 02 00 05") << true;
    QTest::newRow("rejected, 12 bytes") << hex("12 34 00 00 00 05 07 03 02 00 05 00") << false;
}

// Every request repeats transaction, protocol and unit id of the last reply,
// even of a rejected one, and writes its own length high byte first.
void TestModbusCodec::tcpHeaderOfLastReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    // No mode is set here: a new codec frames as TCP.
    ModbusFrameCodec codec;
    QCOMPARE(!codec.unpack(reply).isEmpty(), accepted);
    QCOMPARE(testenv::toHex(codec.pack(hex("03 00 01 00 01"))),
             testenv::toHex(hex("12 34 00 00 00 06 07 03 00 01 00 01")));
}

// The result is the offset at which the payload starts in the buffer, or -1 for a rejected frame;
// the length goes in as the frame's size and comes out as the payload's.
void TestModbusCodec::unpackInPlace_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("length");
    // Unlike unpack(), the station byte stays: the payload starts at 0 and only the two CRC bytes
    // are cut, 7 - 2 = 5.
    QTest::newRow("rtu good") << 0 << hex("01 03 02 00 05 78 47") << 0 << 5;
    QTest::newRow("rtu bad crc") << 0 << hex("01 03 02 00 05 78 48") << -1 << 7;
    QTest::newRow("rtu 2 bytes") << 0 << hex("78 47") << -1 << 2;
    QTest::newRow("tcp good") << 2 << hex("00 01 00 00 00 05 01 03 02 00 05") << 7 << 4;
    QTest::newRow("tcp length low first") << 2 << hex("00 01 00 00 05 00 01 03 02 00 05") << 7 << 4;
    // A wrong TCP size sets the length to 0, while the other rejections in this table leave it as
    // it was passed in.
    QTest::newRow("tcp bad size") << 2 << hex("00 01 00 00 00 05 01 03 02 00") << -1 << 0;
    QTest::newRow("tcp 6 bytes") << 2 << hex("00 01 00 00 00 05") << -1 << 6;
    QTest::newRow("mode 1") << 1 << hex("01 03") << -1 << 2;
}

void TestModbusCodec::unpackInPlace()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, frame);
    QFETCH(int, result);
    QFETCH(int, length);
    ModbusFrameCodec codec;
    codec.setMode(mode);
    int n = frame.size();
    QCOMPARE(codec.unpackInPlace(frame.data(), &n), result);
    QCOMPARE(n, length);
}

// The test needs an event loop but no display. The moc include after it is required because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestModbusCodec)
#include "test_modbus_codec.moc"
