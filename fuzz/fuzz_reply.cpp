// Feeds arbitrary replies to the reply parser of one codec variant.
//
// Input byte 0 picks the framing (bits 0-1; 3, and 2 in the smaller variants,
// is an unknown mode), whether the receive buffer has the one spare byte its
// owners give it (bit 2), whether the callbacks are set (bit 3) and the byte
// order (bit 4). The rest is the reply, copied into a heap buffer of exactly
// the codec's receive size, so any read past it is caught. The handlers touch
// every byte and value they are given and check that texts end inside the
// received frame. Debug output is dropped.

#include "nprotocol_client.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

volatile uint32_t sink;

void touch(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += bytes[i];
    sink = sink + sum;
}

void touchValues(const int32_t* values, int32_t count)
{
    if (count < 1)
        return;
    if (!values)
        __builtin_trap();
    touch(values, sizeof(int32_t) * size_t(count));
}

void onRdVar(int32_t type, int32_t* values, int32_t count)
{
    sink = sink + uint32_t(type);
    touchValues(values, count);
}

void onState(int32_t state)
{
    sink = sink + uint32_t(state);
}

class FuzzCodec : public NProtocol_Client
{
public:
    FuzzCodec(char* recv, TransmissionMode mode, int32_t recvSize, int32_t received)
        : NProtocol_Client(nullptr, recv, mode, 0, recvSize), received(received)
    {
    }

    void setCallbacks()
    {
        cbRdVar = onRdVar;
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
        cbGetFileTransState = onState;
#endif
        cbSetFileInf = onState;
        cbOverWriteTxt = onState;
        cbAppendTxt = onState;
        cbFileTranEnd = onState;
        cbRequestSendNext = onState;
        cbWrVar = onState;
        cbReset = onState;
        cbCycStart = onState;
    }

private:
    const int32_t received;

    // A text handed on must start inside the frame and end there, its 0 byte
    // at most one past the received bytes.
    void text(const char* t)
    {
        if (t < recvBuf || t > recvBuf + received)
            __builtin_trap();
        const size_t length = strlen(t);
        if (t + length > recvBuf + received)
            __builtin_trap();
        touch(t, length);
    }
    void data(const QByteArray& bytes) { touch(bytes.constData(), size_t(bytes.size())); }

protected:
    void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count) override { onRdVar(type, values, count); }
    void onReciveCmdSetFileInf(int32_t s) override { onState(s); }
    void onReciveCmdOverWriteTxt(int32_t s) override { onState(s); }
    void onReciveCmdAppendTxt(int32_t s) override { onState(s); }
    void onReciveCmdFileTranEnd(int32_t s) override { onState(s); }
    void onReciveCmdRequestSendNext(int32_t s) override { onState(s); }
    void onReciveCmdWrVar(int32_t t) override { onState(t); }
    void onReciveCmdReset(int32_t s) override { onState(s); }
    void onReciveCmdCycStart(int32_t s) override { onState(s); }
    void onReciveCmdGetInf(CncInf item, char* t) override
    {
        onState(int32_t(item));
        text(t);
    }
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    void onReciveCmdGetFileTransState(int32_t s) override { onState(s); }
    void onRecCmdOpenReadFile(int32_t s) override { onState(s); }
    void onRecCmdReadFile(char* d, int32_t length) override
    {
        if (length != received || d < recvBuf || d > recvBuf + received)
            __builtin_trap();
        touch(d, size_t(recvBuf + received - d));
    }
    void onRecCmdCloseReadFile(int32_t s) override { onState(s); }
    void onRecCmdSetOscAxis(int32_t s) override { onState(s); }
    void onRecCmdSetOscTransEn(int32_t s) override { onState(s); }
    void onRecCmdGetOscPoint(int32_t s, int32_t c, int32_t* v) override
    {
        onState(s);
        touchValues(v, c);
    }
    void onRecCmdCheckTcpWdt(int32_t v) override { onState(v); }
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    void onRecCmdBinFile(int32_t s) override { onState(s); }
    void onRecCmdCurErrSelect(int32_t s, const QByteArray& d) override
    {
        onState(s);
        data(d);
    }
    void onRecCmdCurErrData(const QByteArray& d) override { data(d); }
    void onRecCmdJogMotionV_Run(int32_t s) override { onState(s); }
    void onRecCmdJogMotionV_Stop(int32_t s) override { onState(s); }
    void onRecCmdJogMotionV_Set(int32_t s) override { onState(s); }
    void onRecCmdJogMotionP_Run(int32_t s) override { onState(s); }
    void onRecCmdJogMotionP_Set(int32_t s) override { onState(s); }
    void onRecCmdJogMotionP_Stop(int32_t s) override { onState(s); }
    void onRecCmdJogMotionP_IsStop(int32_t s, int32_t* v) override
    {
        onState(s);
        touchValues(v, 1);
    }
    void onRecCmdHomeRun(int32_t s) override { onState(s); }
    void onRecCmdHomeState(int32_t s, int32_t c, int32_t* v) override
    {
        onState(s);
        touchValues(v, c);
    }
    void onRecCmdValueList(int32_t s, int32_t c, int32_t* v) override
    {
        onState(s);
        touchValues(v, c);
    }
    void onRecCmdSState(int32_t s) override { onState(s); }
    void onRecCmdState(int32_t s) override { onState(s); }
    void onRecCmdAlarmRead(int32_t s, int32_t c, int32_t* v) override
    {
        onState(s);
        touchValues(v, c);
    }
    void onRecCmdAxesCoord(int32_t s, int32_t c, int32_t* v) override
    {
        onState(s);
        touchValues(v, c);
    }
    void onRecCmdGetCncFileInf(int32_t s, char* info) override
    {
        onState(s);
        text(info);
    }
#endif
    void onReciveCmdUnknown() override { sink = sink + 1; }
};

}  // namespace

// The parser's debug lines (checksum mismatches, binary-file replies) would
// only slow the run down.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t options = input[0];
    const auto received = int32_t(size - 1);
    const int32_t bufferSize = received + ((options & 4) ? 1 : 0);

    std::unique_ptr<char[]> buffer(new char[size_t(bufferSize)]);
    memcpy(buffer.get(), input + 1, size_t(received));
    if (bufferSize > received)
        buffer[size_t(received)] = 'Z';

    FuzzCodec codec(buffer.get(), NProtocol_Client::TransmissionMode(options & 3), bufferSize, received);
    if (options & 8)
        codec.setCallbacks();
    codec.bigEndian = (options & 16) != 0;
    sink = sink + uint32_t(codec.analysisReciveBuffer(received));
    return 0;
}
