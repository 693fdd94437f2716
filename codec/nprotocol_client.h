#pragma once

// Controller protocol codec: builds request frames into a caller's send
// buffer and parses reply frames from a caller's receive buffer. It performs
// no I/O and owns no memory.
//
// One source, three variants chosen at build time by NPROTOCOL_VARIANT:
//   NPROTOCOL_FULL     all framings, builders and reply kinds (Linkpump)
//   NPROTOCOL_REDUCED  TCP and RTU, variables, text, information, scope (Tracewave, Tunebook)
//   NPROTOCOL_SMALL    TCP and RTU, variables, text and program start (Wirespeak, console DNC)
// The protocol's 32-bit values are int32_t throughout.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <initializer_list>

#define NPROTOCOL_SMALL 1
#define NPROTOCOL_REDUCED 2
#define NPROTOCOL_FULL 3

#ifndef NPROTOCOL_VARIANT
#define NPROTOCOL_VARIANT NPROTOCOL_FULL
#endif

#ifndef NPROTOCOL_EXPORT
#define NPROTOCOL_EXPORT
#endif

// Each variant's class lives in an inline namespace of its own, so a program
// that links two variants (the console's DNC dock beside a hosted window's
// link client) holds two distinct classes instead of clashing symbols.
#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
#define NPROTOCOL_NAMESPACE nprotocol_small
#elif NPROTOCOL_VARIANT == NPROTOCOL_REDUCED
#define NPROTOCOL_NAMESPACE nprotocol_reduced
#else
#define NPROTOCOL_NAMESPACE nprotocol_full
#endif

inline namespace NPROTOCOL_NAMESPACE {

class NPROTOCOL_EXPORT NProtocol_Client
{
public:
    // Fixed underlying types: callers may pass values the enumerations do not
    // name (an unknown framing, a file type sent as 5, a refused item).
    enum TransmissionMode : int32_t { TCP = 0, RTU = 1, ASCII = 2 };

    // Result of analysisReciveBuffer.
    enum ReplyStatus {
        Handled = 0,
        ReadRefused = 1,
        WriteRefused = 2,
        FileRefused = 3,
        ProgramRefused = 4,
        TooShortOrUnknown = 5,
        ChecksumMismatch = 6,
        SendNextState1 = 7,
        SendNextState2 = 8,
    };

    enum FileType : int32_t { MdiText = 0, DncText = 1, ProgramFile = 2, FileKind3 = 3, FileKind17 = 17 };

    enum CncInf : int32_t { Inf0 = 0, Inf1 = 1, Inf2 = 2, Inf3 = 3, Inf4 = 4, Inf5 = 5 };

    struct Variable {
        int32_t address;
        int32_t value;
    };

    typedef void (*RdVarCallback)(int32_t type, int32_t* values, int32_t count);
    typedef void (*StateCallback)(int32_t state);

    // Highest address accepted by checkAddress and the variable builders.
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    static constexpr int32_t MaxAddress = 16999999;
#else
    static constexpr int32_t MaxAddress = 9999999;
#endif
    static constexpr int32_t MaxOffset = 169999;
    static constexpr int32_t MaxTextLength = 480;
    static constexpr int32_t MaxNameLength = 100;
    static constexpr int32_t DefaultBufferSize = 500;

    // The buffers must hold the largest frame built or received plus one byte.
    // Builders never write at or past sendBufSize; a frame that would not fit
    // is not built (result 0).
    NProtocol_Client(char* sendBuf, char* recvBuf, TransmissionMode mode,
                     int32_t sendBufSize = DefaultBufferSize, int32_t recvBufSize = DefaultBufferSize);
    virtual ~NProtocol_Client();

    // Callbacks replace the virtual handler of the same reply kind when set.
    RdVarCallback cbRdVar = nullptr;
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    StateCallback cbGetFileTransState = nullptr;
#endif
    StateCallback cbSetFileInf = nullptr;
    StateCallback cbOverWriteTxt = nullptr;
    StateCallback cbAppendTxt = nullptr;
    StateCallback cbFileTranEnd = nullptr;
    StateCallback cbRequestSendNext = nullptr;
    StateCallback cbWrVar = nullptr;
    StateCallback cbReset = nullptr;
    StateCallback cbCycStart = nullptr;

    char* sendBuf;
    char* recvBuf;
    int32_t sendBufSize;
    int32_t recvBufSize;
    TransmissionMode transMode;
    int32_t maxChannel = 99;
    int32_t maxOffset = MaxOffset;
    int32_t maxFrameSize = 0;
    int32_t maxRdVar = 0;
    int32_t maxWrVar = 31;
    bool bigEndian = false;
    int32_t dataOffset = 0;
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    int32_t lastState = 0;
#endif

    // Variable frames.
    int32_t makeCmdRdVar(int32_t* addresses, int32_t count);
    int32_t makeCmdRdVar(int32_t start, int32_t count);
    int32_t makeCmdWrVar(Variable* variables, int32_t count);
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    int32_t makeCmdRdVarList(const QList<int32_t>& addresses, int code);
    int32_t makeCmdRdCountVars(int32_t start, int32_t count);
#elif NPROTOCOL_VARIANT == NPROTOCOL_REDUCED
    int32_t makeCmdRdVarList(const QList<int32_t>& addresses);
#endif

    // File, text transfer and program start frames. A char* text ends at its
    // first byte below 1 read as signed (0, or 0x80 and above); names and
    // paths are cut after 100 bytes. Channel, type and value bytes are the
    // low byte of the argument. A null text or name builds nothing.
#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
    int32_t makeCmdSetFileInf(FileType type, int32_t channel, const char* name);
#else
    int32_t makeCmdSetFileInf(FileType type, int32_t channel, const char* name, bool queryState);
#endif
    // Refused when the text holds more than 480 bytes before its end.
    int32_t makeCmdOverWriteTxt2File(const char* text);
    int32_t makeCmdAppendTxt2File(const char* text);
    // Exactly `length` bytes (none when below 1); refused above 480.
    int32_t makeCmdOverWriteTxt2File(const char* text, int32_t length);
    int32_t makeCmdAppendTxt2File(const char* text, int32_t length);
    int32_t makeCmdFileTranEnd();
    // Returns no sooner than 50 ms after the call, so that two of these
    // requests are never sent closer together.
    int32_t makeCmdRequestSendNextTxt();
    int32_t makeCmdReset(int32_t channel);
    int32_t makeCmdCycStart(int32_t channel, const char* name);
    // Refused for an item without a sub-code in this variant.
    int32_t makeCmdGetCncInf(CncInf item, const char* text);
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    int32_t makeCmdOpenReadFile(const char* path);
    int32_t makeCmdReadFile();
    int32_t makeCmdCloseReadFile();

    // Oscilloscope and watchdog frames.
    int32_t makeCmdSetOscAxis(int32_t channel, int32_t axis, int32_t type);
    int32_t makeCmdSetOscTransEn(int32_t enable);
    // Refused for a count below 1 or above maxRdVar.
    int32_t makeCmdGetOscPoint(int32_t value, int32_t count);
    int32_t makeCmdCheckTcpWdt();
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    int32_t makeCmdSetCncType(char a, char b);
    // QString names and data go out as the first n bytes of their UTF-8 form,
    // n being the text's length in UTF-16 units; the path in Latin-1.
    int32_t makeCmdBinFileOpen(int32_t value, const QString& name);
    int32_t makeCmdBinFileWrite(const QString& data);
    int32_t makeCmdBinFileClose();
    int32_t makeCmdGetCncFileInf(const QString& path);
    // Also writes the bytes of value and type to the debug output.
    int32_t makeCmdBinFileReadOpen(int32_t value, int32_t type, const QString& name);
    int32_t makeCmdBinFileRead();
    int32_t makeCmdBinFileReRead();
    int32_t makeCmdCurErrSelect(char a, char b);
    int32_t makeCmdCurErrRead();

    // Motion, I/O and bus frames: the arguments in order as 32-bit values.
    int32_t makeCmdJogMotionV_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir, int32_t tmpIsFast);
    int32_t makeCmdJogMotionV_Stop(int32_t ch, int32_t tmpAxis);
    int32_t makeCmdJogMotionV_MfoSet(int32_t ch, int32_t tmpMfo);
    int32_t makeCmdJogMotionV_FastOnSet(int32_t ch, int32_t tmpIsFast);
    int32_t makeCmdJogMotionV_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir, int32_t tmpIsFast);
    int32_t makeCmdJogMotionV_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdJogMotionV_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdJogMotionP_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen, int32_t tmpIsAbs,
                                  int32_t tmpIsMecCoord);
    int32_t makeCmdJogMotionP_Stop(int32_t ch, int32_t tmpAxis);
    int32_t makeCmdJogMotionP_MfoSet(int32_t ch, int32_t tmpMfo);
    int32_t makeCmdJogMotionP_MotionIsStop(int32_t ch, int32_t tmpAxis, int32_t tmpMode);
    int32_t makeCmdJogMotionP_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen, int32_t tmpIsAbs,
                                   int32_t tmpIsMecCoord);
    int32_t makeCmdJogMotionP_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdJogMotionP_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdJogMotionP_AxesIsStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int32_t tmpMode);
    int32_t makeCmdMpgSelection(int32_t ch, int32_t tmpMpgId);
    int32_t makeCmdMpgAxesSet(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdMpgMfoSet(int32_t ch, int32_t tmpMfo);
    int32_t makeCmdHomeRunAxis(int32_t ch, int32_t tmpAxis);
    int32_t makeCmdHomeRunAxes(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdHomeAxisIsEnd(int32_t ch, int32_t tmpAxis);
    int32_t makeCmdHomeAxesIsEnd(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdHomeAxisIsInProcess(int32_t ch, int32_t tmpAxis);
    int32_t makeCmdHomeAxesIsInProcess(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t makeCmdPrgCycleStart(int32_t ch);
    int32_t makeCmdPrgStop(int32_t ch);
    int32_t makeCmdPrgPause(int32_t ch, int32_t a, int32_t b);
    int32_t makeCmdPrgSingleBlockSet(int32_t ch, int32_t value);
    int32_t makeCmdPrgOptionSkipSet(int32_t ch, int32_t value);
    int32_t makeCmdPrgMpgTestSet(int32_t ch, int32_t value);
    int32_t makeCmdPrgMpgTestSimuSet(int32_t ch, int32_t value);
    int32_t makeCmdEmStopSet(int32_t ch, int32_t value);
    int32_t makeCmdPrgReset(int32_t ch);
    int32_t makeCmdAlarmRead(int32_t ch);
    int32_t makeCmdGetXBit(int32_t ch, int32_t area, int32_t bit);
    int32_t makeCmdSetXBit(int32_t ch, int32_t area, int32_t bit, int32_t value, int32_t extra);
    int32_t makeCmdGetAxisMotionStatus(int32_t ch, int32_t tmpAxis);
    int32_t makeCmdGetAxesMotionStatus(int32_t ch, int32_t a, int32_t b);
    int32_t makeCmdServoOnAxisSet(int32_t a, int32_t b);
    int32_t makeCmdServoOnAxesSet(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t makeCmdServoOnAxisGet(int32_t a);
    int32_t makeCmdServoOnAxesGet(int32_t a, int32_t b);
    int32_t makeCmdGetAxisCoord(int32_t a, int32_t b, int32_t c);
    int32_t makeCmdGetAxesCoord(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t makeCmdSetCncStaticIp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
    int32_t makeCmdBusParameterInit();
    int32_t makeCmdBusAxisParameterWr(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    int32_t makeCmdBusAxisParameterRd(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t makeCmdBusAxisParameterWrRd(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    int32_t makeCmdBusAxisParametersWrRd(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t makeCmdBusAxisParameterFileLS(int32_t a, int32_t b, int32_t c);
    int32_t makeCmdBusAxesParameterFileLS(int32_t a, int32_t b);
    int32_t makeCmdBusAxisMisCmdRun(int32_t a, int32_t b);
    int32_t makeCmdBusGetSlvInfo(int32_t a);
    int32_t makeCmdBusGetSlvHardAxisList();
    int32_t makeCmdBusGetSlvNum();
    int32_t makeCmdBusIsReady();
    int32_t makeCmdBusIsTimeOut();
    // Bit words: the fixed values, then `count` list entries (pairs for the
    // output bits). A count below 1 writes no entries; refused when a list is
    // null while entries are due.
    int32_t makeCmdGetIbits(int32_t a, const int32_t* list, int32_t count);
    int32_t makeCmdSetPlcObits(int32_t a, const int32_t* listA, const int32_t* listB, int32_t count);
    int32_t makeCmdSetCncObits(int32_t a, const int32_t* listA, const int32_t* listB, int32_t count, int32_t b);
#endif

    // Parses the reply of `length` bytes at the start of recvBuf.
    int32_t analysisReciveBuffer(int32_t length);

    // Framing helpers.
    void addMbap(int16_t length);
    void addCRC(int32_t& length);
    static uint16_t calCRC(const char* data, int16_t length);
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    void addLRC(int32_t& length);
    static uint8_t calLRC(const char* data, int16_t length);
#endif
    void wrlongData(char* dst, int32_t value) const;
    int32_t rdlongData(const char* src) const;
    void wrShortData(char* dst, int16_t value) const;
    int16_t rdShortData(const char* src) const;
    static bool checkAddress(int32_t address);
    // True when Latin-1 has a byte for every character of the text (a name
    // the controller keeps in Latin-1).
    static bool latin1Holds(const QString& text);
    // True when a zero-terminated name goes whole into the name field of a
    // set-file-info or cycle-start frame: 0 to MaxNameLength bytes, each
    // of 1 to 127. The builders cut any other name short.
    static bool nameFits(const char* name);

protected:
    // Reply handlers; the defaults do nothing. Texts and data point into recvBuf;
    // value arrays live only for the duration of the call.
    virtual void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count);
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    virtual void onReciveCmdGetFileTransState(int32_t state);
#endif
    virtual void onReciveCmdSetFileInf(int32_t state);
    virtual void onReciveCmdOverWriteTxt(int32_t state);
    virtual void onReciveCmdAppendTxt(int32_t state);
    virtual void onReciveCmdFileTranEnd(int32_t state);
    virtual void onReciveCmdRequestSendNext(int32_t state);
    virtual void onReciveCmdWrVar(int32_t type);
    virtual void onReciveCmdReset(int32_t state);
    virtual void onReciveCmdCycStart(int32_t state);
    virtual void onReciveCmdGetInf(CncInf item, char* text);
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    virtual void onRecCmdOpenReadFile(int32_t state);
    virtual void onRecCmdReadFile(char* data, int32_t length);
    virtual void onRecCmdCloseReadFile(int32_t state);
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    virtual void onRecCmdBinFile(int32_t state);
    virtual void onRecCmdCurErrSelect(int32_t state, const QByteArray& data);
    virtual void onRecCmdCurErrData(const QByteArray& data);
#endif
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    virtual void onRecCmdSetOscAxis(int32_t state);
    virtual void onRecCmdSetOscTransEn(int32_t state);
    virtual void onRecCmdGetOscPoint(int32_t state, int32_t count, int32_t* values);
    virtual void onRecCmdCheckTcpWdt(int32_t value);
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    virtual void onRecCmdJogMotionV_Run(int32_t state);
    virtual void onRecCmdJogMotionV_Stop(int32_t state);
    virtual void onRecCmdJogMotionV_Set(int32_t state);
    virtual void onRecCmdJogMotionP_Run(int32_t state);
    virtual void onRecCmdJogMotionP_Set(int32_t state);
    virtual void onRecCmdJogMotionP_Stop(int32_t state);
    virtual void onRecCmdJogMotionP_IsStop(int32_t state, int32_t* values);
    virtual void onRecCmdHomeRun(int32_t state);
    virtual void onRecCmdHomeState(int32_t state, int32_t count, int32_t* values);
    virtual void onRecCmdValueList(int32_t state, int32_t count, int32_t* values);
    virtual void onRecCmdSState(int32_t state);
    virtual void onRecCmdState(int32_t state);
    virtual void onRecCmdAlarmRead(int32_t state, int32_t count, int32_t* values);
    virtual void onRecCmdAxesCoord(int32_t state, int32_t count, int32_t* values);
    virtual void onRecCmdGetCncFileInf(int32_t state, char* info);
#endif
    virtual void onReciveCmdUnknown();

    // Decodes the values of a read reply in recvBuf (count at body +1, values
    // from +2). The caller has checked that the reply holds them and frees the
    // array with delete[].
    void extractRdVarValues(int32_t*& values, int32_t& count);

private:
    class Reply;

    // Size of the trailer behind the body in this framing (CRC, LRC + LF).
    int32_t trailerSize() const;
    bool knownMode() const;
    // Writes the leading framing bytes; returns the body's offset, or -1 when
    // a body of `bodyLength` bytes (plus an uncounted 0 byte when `terminated`)
    // would not fit the send buffer or the mode is unknown.
    int32_t beginFrame(int32_t bodyLength, bool terminated = false);
    // Appends the trailer after a body ending at `end`; returns the frame length.
    int32_t endFrame(int32_t end, bool lrcTrailer = false);
    // Reads addresses[0..count) in place: a pointer or a list.
    template <typename Addresses>
    int32_t buildAddressList(int code, const Addresses& addresses, int32_t count, bool lrcTrailer);
    // Writes the code, the sub-code (none for NoSub), the single bytes, the
    // 32-bit values and `textSize` bytes of `text`, plus an uncounted 0 byte
    // when `terminated`; the frame length, or 0 when it does not fit.
    static constexpr int NoSub = -1;
    int32_t buildFrame(uint8_t code, int sub, std::initializer_list<uint8_t> bytes,
                       std::initializer_list<int32_t> values, const char* text = nullptr,
                       int32_t textSize = 0, bool terminated = false);
    int32_t buildText(int sub, const char* text, int32_t length);
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    // Writes the code, the fixed values and entry i of every list for each i
    // below `count`; 0 when it does not fit or a list is null.
    int32_t buildLists(uint8_t code, std::initializer_list<int32_t> fixed,
                       std::initializer_list<const int32_t*> lists, int32_t count);
#endif

    int32_t dispatch(Reply& reply);
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    int32_t dispatchSubCoded(Reply& reply, int32_t* values);
#endif
    void callState(StateCallback cb, void (NProtocol_Client::*handler)(int32_t), int32_t state);
};

}  // inline namespace NPROTOCOL_NAMESPACE
