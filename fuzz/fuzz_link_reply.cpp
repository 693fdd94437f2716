// Feeds arbitrary received bytes through the console link's reply path: the
// TCP reply gathering, the frame layer's unwrapping, then the reply analyzer.
//
// Input byte 0 picks the framing (bit 0: serial, else TCP) and how many
// addresses the next poll asks for (bits 1-7). The rest arrives as chunks
// that end at each 0xFF byte; on TCP the chunks are gathered into frames as
// the request machine gathers them.

#include "nmdpduanalyzer.h"
#include "nprotocol.h"
#include "tcpreplygatherer.h"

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
    const bool serial = data[0] & 1;
    NModbusProtocol protocol;
    protocol.setMode(serial ? NModbusProtocol::SerialMode : NModbusProtocol::TcpMode);
    FuzzAnalyzer analyzer;
    analyzer.addresses = data[0] >> 1;
    TcpReplyGatherer gatherer(514);
    auto analyze = [&](const QByteArray& frame) {
        const QByteArray pdu = protocol.unpack(frame).left(514);
        if (!pdu.isEmpty())
            sink = sink + uint32_t(protocol.pack(analyzer.analyze(pdu)).size());
    };
    QByteArray chunk;
    for (size_t i = 1; i < size; ++i) {
        chunk.append(char(data[i]));
        if (i + 1 != size && data[i] != 0xFF)
            continue;
        if (serial) {
            analyze(chunk);
        } else {
            gatherer.append(chunk);
            QByteArray frame;
            TcpReplyGatherer::Result result;
            while ((result = gatherer.next(frame)) != TcpReplyGatherer::NeedMore) {
                if (result == TcpReplyGatherer::FrameReady)
                    analyze(frame);
            }
        }
        chunk.clear();
    }
    return 0;
}
