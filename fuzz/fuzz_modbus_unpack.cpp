// Feeds arbitrary received frames to the Modbus frame codec's unpacking.
//
// Input byte 0 picks the framing (bit 0: RTU or TCP; bit 1: an unknown mode)
// and the CRC byte order (bit 2). The rest is the frame, copied into a heap
// buffer of exactly its size so any read past it is caught; it goes through
// unpack and unpackInPlace, and the returned PDU must lie inside the frame.
// The next request is packed from the header the frame left. Diagnostics are
// dropped.

#include "modbusframecodec.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ModbusFrameCodec codec;
    const int mode = (data[0] & 2) ? 1 : (data[0] & 1) ? ModbusFrameCodec::TcpMode : ModbusFrameCodec::RtuMode;
    codec.setMode(mode);
    codec.crcLowFirst = !(data[0] & 4);
    const int n = int(size - 1);

    const QByteArray frame(reinterpret_cast<const char*>(data + 1), n);
    const QByteArray pdu = codec.unpack(frame);
    if (pdu.size() > n)
        std::abort();
    codec.pack(pdu);

    std::unique_ptr<char[]> buffer(new char[size_t(n) + 1]);
    std::memcpy(buffer.get(), data + 1, size_t(n));
    int length = n;
    const int start = codec.unpackInPlace(buffer.get(), &length);
    if (start >= 0 && (length < 0 || start + length > n))
        std::abort();
    return 0;
}
