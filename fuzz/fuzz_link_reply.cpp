// Feeds arbitrary received bytes through the console link's reply path: the
// frame layer's completeness test and unwrapping, then the reply analyzer.
//
// Input byte 0 picks the framing (bit 0: serial, else TCP) and how many
// addresses the next poll asks for (bits 1-7). The rest arrives as chunks
// that end at each 0xFF byte; on TCP an incomplete frame waits for the next
// chunk as the request machine does, so gathered frames are covered too.

#include "nmdpduanalyzer.h"
#include "nprotocol.h"

#include <cstddef>
#include <cstdint>

namespace {

volatile uint32_t sink;

class FuzzAnalyzer : public NClientMdPduAnalyzer
{
public:
    int addresses = 0;

protected:
    void notify(char code, int subCode) override
    {
        for (int32_t v : values())
            sink = sink + uint32_t(v);
        for (const VarPair& p : writeResults())
            sink = sink + uint32_t(p.first ^ p.second);
        sink = sink + uint32_t(code + subCode);
    }
    VarAddressList addressList() override
    {
        VarAddressList list;
        for (int i = 0; i < addresses; ++i)
            list << 1000000 + i;
        return list;
    }
    QByteArray nextChunk(bool first) override { return first ? QByteArray("G0") : QByteArray(); }
    void transferEnd() override { ++sink; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    NModbusProtocol protocol;
    protocol.setMode(data[0] & 1 ? NModbusProtocol::SerialMode : NModbusProtocol::TcpMode);
    FuzzAnalyzer analyzer;
    analyzer.addresses = data[0] >> 1;
    QByteArray received;
    for (size_t i = 1; i < size; ++i) {
        received.append(char(data[i]));
        const bool lastByte = i + 1 == size;
        if (!lastByte && data[i] != 0xFF)
            continue;
        if (!lastByte && !protocol.frameComplete(received))
            continue;
        const QByteArray pdu = protocol.unpack(received).left(514);
        received.clear();
        if (!pdu.isEmpty())
            sink = sink + uint32_t(protocol.pack(analyzer.analyze(pdu)).size());
    }
    return 0;
}
