/*
 * Turns parser results into text that a test can compare: a reply frame is copied into the receive
 * buffer, the base class parses it and calls a virtual handler, and the override appends one line
 * to `calls`. Requests go the other way, from a base class builder into `send`, where `sent()`
 * copies them out. frameReply supplies the input by wrapping a bare body so that its first byte
 * lands at the codec's dataOffset. Lines pile up in `calls` until the test clears them, and the
 * set of overrides follows NPROTOCOL_VARIANT.
 */
#pragma once

// A codec whose reply handlers write one line per call, for tests that check
// which handler a reply reaches and with what arguments.

#include "nprotocol_client.h"

#include <QStringList>

class Recorder : public NProtocol_Client
{
public:
    // The base class gets the addresses of `send` and `recv` before these arrays are initialized;
    // their `{}` initializers run after its constructor, so anything it wrote there would be
    // zeroed.
    explicit Recorder(TransmissionMode mode)
        : NProtocol_Client(send, recv, mode)
    {
    }

    char send[DefaultBufferSize] = {};
    char recv[DefaultBufferSize] = {};
    QStringList calls;

    // Puts `frame` at the start of the receive buffer and parses it.
    int32_t parse(const QByteArray& frame)
    {
        // The copy has no bound of its own, so a frame must fit in DefaultBufferSize. Bytes behind
        // the frame keep their old contents.
        memcpy(recv, frame.constData(), size_t(frame.size()));
        return analysisReciveBuffer(int32_t(frame.size()));
    }

    QByteArray sent(int32_t length) const { return QByteArray(send, length); }

    // A null pointer gives `null`, while a real pointer with a count of zero or less gives `[]`,
    // so the two cases stay distinct in the log. The values 1, 2, -1 give `[1,2,-1]`.
    static QString list(int32_t count, const int32_t* values)
    {
        if (!values)
            return QStringLiteral("null");
        QStringList items;
        for (int32_t i = 0; i < count; ++i)
            items << QString::number(values[i]);
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }

protected:
    void log(const QString& line) { calls << line; }
    static QString n(int32_t v) { return QString::number(v); }

    void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count) override
    {
        log(QStringLiteral("RdVar(%1,%2,%3)").arg(type).arg(list(count, values)).arg(count));
    }
    void onReciveCmdSetFileInf(int32_t s) override { log("SetFileInf(" + n(s) + ")"); }
    void onReciveCmdOverWriteTxt(int32_t s) override { log("OverWriteTxt(" + n(s) + ")"); }
    void onReciveCmdAppendTxt(int32_t s) override { log("AppendTxt(" + n(s) + ")"); }
    void onReciveCmdFileTranEnd(int32_t s) override { log("FileTranEnd(" + n(s) + ")"); }
    void onReciveCmdRequestSendNext(int32_t s) override { log("RequestSendNext(" + n(s) + ")"); }
    void onReciveCmdWrVar(int32_t t) override { log("WrVar(" + n(t) + ")"); }
    void onReciveCmdReset(int32_t s) override { log("Reset(" + n(s) + ")"); }
    void onReciveCmdCycStart(int32_t s) override { log("CycStart(" + n(s) + ")"); }
    // The item is logged as its enum number, and the text is read up to its NUL, so the parser has
    // to have terminated it.
    void onReciveCmdGetInf(CncInf item, char* text) override
    {
        log(QStringLiteral("GetInf(%1,%2)").arg(int(item)).arg(QString::fromLatin1(text)));
    }
    void onReciveCmdUnknown() override { log(QStringLiteral("Unknown()")); }
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    // `override` fails to compile when the base class has no such virtual function, so these
    // guards must follow the variants for which it declares them.
    void onReciveCmdGetFileTransState(int32_t s) override { log("GetFileTransState(" + n(s) + ")"); }
    void onRecCmdOpenReadFile(int32_t s) override { log("OpenReadFile(" + n(s) + ")"); }
    void onRecCmdReadFile(char* data, int32_t length) override
    {
        // Where the data starts in the body, and the whole reply's length.
        log(QStringLiteral("ReadFile(+%1,%2)").arg(int(data - (recv + dataOffset))).arg(length));
    }
    void onRecCmdCloseReadFile(int32_t s) override { log("CloseReadFile(" + n(s) + ")"); }
    void onRecCmdSetOscAxis(int32_t s) override { log("SetOscAxis(" + n(s) + ")"); }
    void onRecCmdSetOscTransEn(int32_t s) override { log("SetOscTransEn(" + n(s) + ")"); }
    void onRecCmdGetOscPoint(int32_t s, int32_t c, int32_t* v) override
    {
        log(QStringLiteral("GetOscPoint(%1,%2,%3)").arg(s).arg(c).arg(list(c, v)));
    }
    void onRecCmdCheckTcpWdt(int32_t v) override { log("CheckTcpWdt(" + n(v) + ")"); }
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    void onRecCmdBinFile(int32_t s) override { log("BinFile(" + n(s) + ")"); }
    // Hex keeps NUL and other binary bytes visible: 41 42 is logged as 4142.
    void onRecCmdCurErrSelect(int32_t s, const QByteArray& d) override
    {
        log(QStringLiteral("CurErrSelect(%1,%2)").arg(s).arg(QString::fromLatin1(d.toHex())));
    }
    void onRecCmdCurErrData(const QByteArray& d) override { log("CurErrData(" + QString::fromLatin1(d.toHex()) + ")"); }
    void onRecCmdJogMotionV_Run(int32_t s) override { log("JogMotionV_Run(" + n(s) + ")"); }
    void onRecCmdJogMotionV_Stop(int32_t s) override { log("JogMotionV_Stop(" + n(s) + ")"); }
    void onRecCmdJogMotionV_Set(int32_t s) override { log("JogMotionV_Set(" + n(s) + ")"); }
    void onRecCmdJogMotionP_Run(int32_t s) override { log("JogMotionP_Run(" + n(s) + ")"); }
    void onRecCmdJogMotionP_Set(int32_t s) override { log("JogMotionP_Set(" + n(s) + ")"); }
    void onRecCmdJogMotionP_Stop(int32_t s) override { log("JogMotionP_Stop(" + n(s) + ")"); }
    // No count is passed, so exactly one value is read.
    void onRecCmdJogMotionP_IsStop(int32_t s, int32_t* v) override
    {
        log(QStringLiteral("JogMotionP_IsStop(%1,%2)").arg(s).arg(list(1, v)));
    }
    void onRecCmdHomeRun(int32_t s) override { log("HomeRun(" + n(s) + ")"); }
    void onRecCmdHomeState(int32_t s, int32_t c, int32_t* v) override
    {
        log(QStringLiteral("HomeState(%1,%2,%3)").arg(s).arg(c).arg(list(c, v)));
    }
    void onRecCmdValueList(int32_t s, int32_t c, int32_t* v) override
    {
        log(QStringLiteral("ValueList(%1,%2,%3)").arg(s).arg(c).arg(list(c, v)));
    }
    void onRecCmdSState(int32_t s) override { log("SState(" + n(s) + ")"); }
    void onRecCmdState(int32_t s) override { log("State(" + n(s) + ")"); }
    void onRecCmdAlarmRead(int32_t s, int32_t c, int32_t* v) override
    {
        log(QStringLiteral("AlarmRead(%1,%2,%3)").arg(s).arg(c).arg(list(c, v)));
    }
    void onRecCmdAxesCoord(int32_t s, int32_t c, int32_t* v) override
    {
        log(QStringLiteral("AxesCoord(%1,%2,%3)").arg(s).arg(c).arg(list(c, v)));
    }
    void onRecCmdGetCncFileInf(int32_t s, char* info) override
    {
        log(QStringLiteral("GetCncFileInf(%1,%2)").arg(s).arg(QString::fromLatin1(info)));
    }
#endif
};

// Wraps a reply body in the framing of `mode`, as a controller sends it.
inline QByteArray frameReply(NProtocol_Client::TransmissionMode mode, const QByteArray& body, int32_t dataOffset)
{
    QByteArray frame;
    if (mode == NProtocol_Client::TCP) {
        // The length field counts the byte that follows it plus the body, low byte first: a
        // 14-byte body gives 15, sent as 0F 00.
        const int len = body.size() + 1;
        frame = QByteArray("\0\0\0\0", 4);
        frame.append(char(len & 0xFF)).append(char(len >> 8)).append('\0');
        return frame + body;
    }
    if (mode == NProtocol_Client::RTU) {
        // The address byte is added just when dataOffset is 1, and the CRC then covers it too.
        frame = (dataOffset == 1 ? QByteArray(1, '\x01') : QByteArray()) + body;
        const uint16_t crc = NProtocol_Client::calCRC(frame.constData(), int16_t(frame.size()));
        return frame.append(char(crc & 0xFF)).append(char(crc >> 8));
    }
    // ASCII-like replies end with an LRC over address and body, and a line feed.
    frame = QByteArray(":\x01", 2) + body;
    // The sum skips the colon at index 0; its negation makes address, body and LRC add up to 0
    // modulo 256. Address 01 and body 70 sum to 71, so the LRC is 8F.
    uint8_t sum = 0;
    for (int i = 1; i < frame.size(); ++i)
        sum = uint8_t(sum + uint8_t(frame[i]));
    return frame.append(char(uint8_t(-sum))).append('\n');
}
