// The console link and a codec variant in one program (the DNC transfer
// holds both): they link side by side and frame alike.

#include "nprotocol.h"
#include "nprotocol_client.h"
#include "testenv.h"

#include <QtTest>

using testenv::toHex;

class TestCommWithCodec : public QObject
{
    Q_OBJECT

private slots:
    void checksumsAgree()
    {
        char send[NProtocol_Client::DefaultBufferSize + 1] = {};
        char recv[NProtocol_Client::DefaultBufferSize + 1] = {};
        NProtocol_Client codec(send, recv, NProtocol_Client::RTU);
        const int32_t length = codec.makeCmdReset(2);
        QVERIFY(length > 2);
        // The codec's serial frame ends in the CRC the link computes.
        const uint16_t crc = NModbusProtocol::crc16(send, int16_t(length - 2));
        QCOMPARE(uint8_t(send[length - 2]), uint8_t(crc & 0xFF));
        QCOMPARE(uint8_t(send[length - 1]), uint8_t(crc >> 8));
        // And the link's own serial frame passes its own check.
        NModbusProtocol link;
        link.setMode(NModbusProtocol::SerialMode);
        const QByteArray pdu("f\x03\x02", 3);
        QCOMPARE(toHex(link.unpack(link.pack(pdu))), toHex(pdu));
    }
};

QTEST_GUILESS_MAIN(TestCommWithCodec)
#include "test_comm_with_codec.moc"
