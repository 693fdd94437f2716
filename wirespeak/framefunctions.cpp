// The stateless frame functions and the raw TCP functions on the
// library-wide socket.

#include "nprotocol_client.h"
#include "wirespeak.h"

#include <QTcpSocket>

#include <memory>

namespace {

// The size the codec is told for the caller's send buffer. The functions below cannot measure that
// buffer, so the caller must provide at least this many bytes.
constexpr int kBufferSize = 500;
constexpr quint16 kPort = 60000;
constexpr int kConnectionWaitMs = 30000;

// Builders write into the caller's buffer; the codec lives for the call.
NProtocol_Client builder(char* buffer, int32_t mode)
{
    return NProtocol_Client(buffer, nullptr, NProtocol_Client::TransmissionMode(mode), kBufferSize, 0);
}

// Created when the library is loaded, destroyed when it is unloaded.
QTcpSocket rawSocket;

}  // namespace

extern "C" {

// The result is the frame's length in bytes, ready to be passed to tcpSend2Cnc; 0 means that no
// frame was built.
int32_t makeCmdRdVar(int32_t* addresses, int32_t count, char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdRdVar(addresses, count);
}

int32_t makeCmdWrVar(int32_t* addresses, int32_t* values, int32_t count, char* buffer, int32_t mode)
{
    // Built ahead of the checks because the limit on count comes from the codec.
    NProtocol_Client codec = builder(buffer, mode);
    if (!buffer || !addresses || !values || count < 1 || count > codec.maxWrVar)
        return 0;
    // The codec wants pairs where the caller has two arrays: addresses {7, 8} and values {1, 2}
    // become {7, 1} and {8, 2}.
    std::unique_ptr<NProtocol_Client::Variable[]> pairs(new NProtocol_Client::Variable[size_t(count)]);
    for (int32_t i = 0; i < count; ++i)
        pairs[i] = {addresses[i], values[i]};
    return codec.makeCmdWrVar(pairs.get(), count);
}

int32_t makeCmdSetFileInf(int32_t fileType, int32_t channel, char* name, char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdSetFileInf(NProtocol_Client::FileType(fileType), channel, name);
}

int32_t makeCmdOverWriteTxt2File(char* text, char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdOverWriteTxt2File(text);
}

int32_t makeCmdAppendTxt2File(char* text, char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdAppendTxt2File(text);
}

int32_t makeCmdFileTranEnd(char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdFileTranEnd();
}

int32_t makeCmdRequestSendNextTxt(char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdRequestSendNextTxt();
}

int32_t makeCmdCycStart(int32_t channel, char* name, char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdCycStart(channel, name);
}

int32_t makeCmdReset(int32_t channel, char* buffer, int32_t mode)
{
    if (!buffer)
        return 0;
    return builder(buffer, mode).makeCmdReset(channel);
}

// Parses one reply and reports it through the callbacks before returning. The caller's bytes stay
// unchanged. The codec and its copy end with the call, so a callback should copy what it wants to
// keep.
int32_t analysisRecDatas(char* receiveBuffer, int32_t length, WsRdVarCallback readVars, WsStateCallback writeVars,
                         WsStateCallback setFileInf, WsStateCallback overwrite, WsStateCallback append,
                         WsStateCallback fileEnd, WsStateCallback requestSendNext, WsStateCallback cycStart,
                         WsStateCallback reset, WsStateCallback, int32_t mode)
{
    if (!receiveBuffer || length < 1)
        return NProtocol_Client::TooShortOrUnknown;
    // The parser may end a text with a 0 byte behind the reply: it works on a
    // copy one byte longer, never past the caller's bytes.
    QByteArray copy(receiveBuffer, length);
    copy.append('\0');
    // For a reply of 20 bytes the codec gets a buffer of 21, while the length to parse stays 20.
    NProtocol_Client codec(nullptr, copy.data(), NProtocol_Client::TransmissionMode(mode), 0, copy.size());
    codec.cbRdVar = readVars;
    codec.cbWrVar = writeVars;
    codec.cbSetFileInf = setFileInf;
    codec.cbOverWriteTxt = overwrite;
    codec.cbAppendTxt = append;
    codec.cbFileTranEnd = fileEnd;
    codec.cbRequestSendNext = requestSendNext;
    codec.cbCycStart = cycStart;
    codec.cbReset = reset;
    return codec.analysisReciveBuffer(length);
}

// Blocks for up to 30 s while closing an old connection and up to 30 s more while opening the new
// one.
int32_t tcpConnect2Cnc(const char* ip)
{
    if (rawSocket.state() == QAbstractSocket::ConnectedState) {
        rawSocket.disconnectFromHost();
        // With nothing left to send, the socket may already be closed after disconnectFromHost,
        // and waiting for a disconnection would then be an error in Qt.
        if (rawSocket.state() != QAbstractSocket::UnconnectedState)
            rawSocket.waitForDisconnected(kConnectionWaitMs);
    }
    // Also ends an attempt still under way or a close that ran out of time, so that connectToHost
    // starts from an unconnected socket.
    rawSocket.abort();
    rawSocket.connectToHost(QString::fromLatin1(ip ? ip : ""), kPort, QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
    return rawSocket.waitForConnected(kConnectionWaitMs) ? 1 : 0;
}

// write only queues the bytes, so the loop waits until the queue is empty. The 30 s apply to each
// wait, not to the whole send. After -1, part of the data may already have gone out.
int32_t tcpSend2Cnc(const char* data, int32_t length)
{
    if (!data || length < 0 || rawSocket.state() != QAbstractSocket::ConnectedState)
        return -1;
    const qint64 written = rawSocket.write(data, length);
    if (written < 0)
        return -1;
    while (rawSocket.bytesToWrite() > 0)
        if (!rawSocket.waitForBytesWritten(kConnectionWaitMs))
            return -1;
    return int32_t(written);
}

int32_t tcpWaitCncResponse(int32_t ms)
{
    // Bytes already buffered must be looked for first, because waitForReadyRead waits for new
    // ones.
    if (rawSocket.bytesAvailable() > 0)
        return 1;
    // A negative time becomes 0, as Qt would take -1 as waiting without limit.
    return rawSocket.waitForReadyRead(ms < 0 ? 0 : ms) ? 1 : 0;
}

int32_t tcpReadResponse(char* data, int32_t length)
{
    if (!data || length < 0 || rawSocket.state() != QAbstractSocket::ConnectedState)
        return -1;
    // Polls the socket once without waiting, since no event loop need be running to fetch the
    // data.
    if (rawSocket.bytesAvailable() == 0)
        rawSocket.waitForReadyRead(0);
    // Takes what is there, up to length: 0 means nothing has arrived yet, and a reply may come in
    // several pieces.
    const qint64 n = rawSocket.read(data, length);
    return n < 0 ? -1 : int32_t(n);
}

// A socket that is already closed counts as success; 0 means the close did not complete within the
// wait.
int32_t tcpDisconnectFromCNC()
{
    if (rawSocket.state() != QAbstractSocket::UnconnectedState) {
        rawSocket.disconnectFromHost();
        if (rawSocket.state() != QAbstractSocket::UnconnectedState
            && !rawSocket.waitForDisconnected(kConnectionWaitMs))
            return 0;
    }
    return 1;
}

}  // extern "C"
