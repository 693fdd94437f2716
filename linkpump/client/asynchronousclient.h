#pragma once

// One link from the PC to one controller: the protocol codec plus a
// transport (TCP port 60000, or an RS232 line), a request queue, a value
// cache and, in asynchronous mode, a worker thread that owns the traffic.
//
// One source, two revisions chosen at build time by ASYNC_CLIENT_NEWEST:
//   1  the newest revision (Linkpump), over the full codec
//   0  the older revision (Tracewave, Tunebook), over the reduced codec
//
// Locking: every request method holds the client's mutex for its whole run
// (in blocking mode including the wait for the reply). Error reports are
// gathered while the mutex is held and handed to the error callback after
// it is released, so a callback may call back into the client.

#include "linksocket.h"
#include "tcpreplygatherer.h"
#include "nprotocol_client.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

#ifndef ASYNC_CLIENT_NEWEST
#define ASYNC_CLIENT_NEWEST 1
#endif

class QextSerialPort;

typedef void (*ErrCallbackFunc)(int32_t errorCmd, int32_t cmdState, char* detail);

class AsynchronousClient : public QThread, public NProtocol_Client
{
    Q_OBJECT
public:
    enum BitType : int32_t { IBIT = 0, OBIT = 1, CBIT = 2, SBIT = 3, ABIT = 4, TMBIT = 5, CNBIT = 6 };

    static constexpr quint16 ProtocolPort = 60000;
    static constexpr quint16 UdpPort = 60007;
    static constexpr int32_t BufferSize = 500;
    static constexpr int ConnectWaitMs = 500;
    static constexpr int DisconnectWaitMs = 500;
    static constexpr int ReplyWaitMs = 600;
    static constexpr int ReplyWaits = 3;
    static constexpr int RtuReplyWaitMs = 100;
    static constexpr int AsciiFirstWaitMs = 5;
    static constexpr int AsciiStepWaitMs = 5;
    static constexpr int AsciiSteps = 20;
    static constexpr int UdpEchoWaitMs = 600;
    // How long an idle run loop sleeps before it looks at the link again.
    static constexpr int IdleCheckMs = 200;
    static constexpr int32_t PcOnlineVar = 1110037;
    static constexpr int32_t OnlineProbeVar = 1020300;
    static constexpr int32_t DefaultPollChunk = 62;

    explicit AsynchronousClient(QObject* parent = nullptr);
    ~AsynchronousClient() override;

#if ASYNC_CLIENT_NEWEST
    bool tcpConnect(const QByteArray& ip);
#else
    // Tracewave passes its own port.
    bool tcpConnect(const QByteArray& ip, int port = ProtocolPort);
#endif
    bool tcpDisconnect();
    bool isConnected();
    void setSyncMode(int32_t mode);
    void setErrorDebug(int32_t flags);
    void setErrCallback(ErrCallbackFunc callback);

#if ASYNC_CLIENT_NEWEST
    // framing 1: ASCII-like, any other value: RTU.
    bool connect232Com(const QString& portName, int32_t framing);
    bool disconnect232Com();
    // 0 sent, 10 when the UDP port cannot be bound. The datagram goes to
    // `broadcast`; tests send to a loopback address and bind one.
    int32_t udpSetCncIp(const char* text, const QHostAddress& broadcast = QHostAddress(QHostAddress::Broadcast),
                        const QHostAddress& bindAddress = QHostAddress(QHostAddress::AnyIPv4));
    static void busyWaitMs(int32_t ms);
#endif

    // Variables and bits.
    int32_t readVars(int32_t* addrs, int count, int32_t* values);
    int32_t writeVars(int32_t* addrs, int count, int32_t* values);
#if ASYNC_CLIENT_NEWEST
    int32_t readCountVars(int32_t start, int count, int32_t* values);
#endif
    void registerVars(int32_t* addrs, int count);
    void removeVars(int32_t* addrs, int count);
    void clearVars();
    int32_t registerBits(int32_t channel, BitType type, int32_t* bits, int count);
    int32_t removeBits(int32_t channel, BitType type, int32_t* bits, int count);
    int32_t readBits(int32_t channel, BitType type, int32_t* bits, int count, int32_t* values);
    static int32_t bitWordAddress(int32_t channel, int32_t bit, int32_t type);
    static bool bitValue(int32_t word, int32_t bit);

    // Carrying frames over a transport of one's own.
    bool feedReply(const char* data, int32_t length);
    void takeSendFrame(char* buffer, int* length);
    int32_t enqueueFrame(const QByteArray& frame);
    void putSendFrame(const QByteArray& frame);
    static int32_t textLength(const char* text);

signals:
    void onLine();

protected:
    void run() override;

    // A frame waiting in the queue, with the addresses its reply carries
    // when it is a read (so the reply is stored only under them).
    struct QueuedFrame {
        QByteArray frame;
        QList<int32_t> addrs;
    };

    // Holds the mutex; on release hands the gathered reports to the callback.
    class Guard
    {
    public:
        explicit Guard(AsynchronousClient* client);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        AsynchronousClient* m_client;
    };
    friend class Guard;

    bool sendAndWait();
    bool myReadyRead();
    bool processReceived(const char* data, int32_t length);
    // The blocking command path: queue, and in blocking mode exchange the
    // queue's first frame. Result 0/4, 111, or the error result.
    int32_t commandPath(const QByteArray& frame, bool passErrorCode);
    // The verdict of a reply whose handler set errorFlag.
    int32_t errorResult(bool passErrorCode) const;
    QByteArray builtFrame(int32_t length) const;
    void takeQueueStep();
    void pollStep();
    void queueStep();
    bool socketConnected();
    void logSocketDisconnected(const char* signature, bool always);
    void onErrorOccured(int32_t errorCmd, int32_t cmdState, const char* detail);
    void requestSendNext();
    int32_t fileReadVars(int32_t* addrs, int count, int32_t* values);
    int32_t fileWriteVars(int32_t* addrs, int count, int32_t* values);
    // Reads one reply: the first bytes within the reply wait, then, over TCP,
    // the rest of the frame its header announces within the same wait.
    QByteArray receiveReply();
    // One reply frame cut out by its length (TCP framing).
    QByteArray receiveTcpReply();
#if ASYNC_CLIENT_NEWEST
    QByteArray receiveSerialReply();
    void setFraming(TransmissionMode mode);
#endif
    void stopLoop();
    void closeSocket();

    // Reply handlers.
    void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count) override;
    void onReciveCmdGetFileTransState(int32_t state) override;
    void onReciveCmdSetFileInf(int32_t state) override;
    void onReciveCmdOverWriteTxt(int32_t state) override;
    void onReciveCmdAppendTxt(int32_t state) override;
    void onReciveCmdFileTranEnd(int32_t state) override;
    void onReciveCmdRequestSendNext(int32_t state) override;
    void onReciveCmdWrVar(int32_t state) override;
    void onReciveCmdReset(int32_t state) override;
    void onReciveCmdCycStart(int32_t state) override;
    void onReciveCmdGetInf(CncInf item, char* text) override;
    void onRecCmdOpenReadFile(int32_t state) override;
    void onRecCmdReadFile(char* data, int32_t length) override;
    void onRecCmdCloseReadFile(int32_t state) override;
#if ASYNC_CLIENT_NEWEST
    void onRecCmdBinFile(int32_t state) override;
    void onRecCmdGetCncFileInf(int32_t state, char* text) override;
#endif
    void onRecCmdSetOscAxis(int32_t state) override;
    void onRecCmdSetOscTransEn(int32_t state) override;
    void onRecCmdGetOscPoint(int32_t state, int32_t count, int32_t* values) override;
    void onRecCmdCheckTcpWdt(int32_t state) override;
#if ASYNC_CLIENT_NEWEST
    void onRecCmdJogMotionV_Run(int32_t state) override;
    void onRecCmdJogMotionV_Stop(int32_t state) override;
    void onRecCmdJogMotionV_Set(int32_t state) override;
    void onRecCmdJogMotionP_Run(int32_t state) override;
    void onRecCmdJogMotionP_Set(int32_t state) override;
    void onRecCmdJogMotionP_Stop(int32_t state) override;
    void onRecCmdJogMotionP_IsStop(int32_t state, int32_t* values) override;
    void onRecCmdHomeRun(int32_t state) override;
    void onRecCmdHomeState(int32_t state, int32_t count, int32_t* values) override;
    void onRecCmdValueList(int32_t state, int32_t count, int32_t* values) override;
    void onRecCmdSState(int32_t state) override;
    void onRecCmdState(int32_t state) override;
    void onRecCmdAlarmRead(int32_t state, int32_t count, int32_t* values) override;
    void onRecCmdAxesCoord(int32_t state, int32_t count, int32_t* values) override;
#endif
    void onReciveCmdUnknown() override;

    // Shared by the file-transfer-state and set-file-info handlers.
    void fileStateReply(const char* name, const char* unknownText, int32_t state);
    // Shared by the write and reset handlers.
    void commandStateReply(int32_t errorCmd, int32_t state);
    // The tests that open registerBits and removeBits: 0 or the result.
    int32_t checkBitRegistration(const char* signature, int32_t channel, BitType type, int32_t* bits, int count);
    // Shared by the overwrite and append handlers.
    void textBlockReply(int32_t errorCmd, int32_t state, const char* storedText, const char* refusedText);
    // Shared by the handlers whose success is state 1 (file reading, binary
    // files, oscilloscope): false when the state is not 1.
    bool stateOneReply(int32_t state, int32_t errorCmd, const char* zeroText, bool report = true);
#if ASYNC_CLIENT_NEWEST
    void motionReply(int32_t state, int32_t code255 = 255);
#endif

    ErrCallbackFunc errCallback = nullptr;
    LinkSocket tcpSocket;
    bool errorFlag = false;
    int32_t errorCode = 0;
    int32_t payloadTxtSize = 400;
    int32_t requestState = 1;
    QMap<int32_t, int32_t> varCache;
    QList<QueuedFrame> cmdQueue;
    int32_t pollPhase = 0;
    int32_t pollIndex = -1;
    QList<int32_t> replyAddrList;
    QList<int32_t> rdAddrList;
    QList<int32_t> oscPoints;
    QList<int32_t> axesCoords;
    int32_t replyValues[3] = {0, 0, 0};
    bool currentRdAddressFlag = false;
    bool currentWrAddressFlag = false;
    bool overwriteOk = true;
    bool appendOk = true;
    int32_t pollChunk = DefaultPollChunk;
    std::atomic<bool> connectedFlag{false};
    QMutex mutex;
    QByteArray sendFrame;
    // Addresses whose values the frame in sendFrame reads (async mode).
    QList<int32_t> sendFrameAddrs;
    QByteArray binFileBuffer;
    bool dncFull = false;
    int32_t queueLimit = 1;
    bool isSetFileOk = false;
    int32_t syncMode = 1;
    std::atomic<bool> stopRun{false};
    QMap<int32_t, QByteArray> cncInfo;
    bool fileMoreToRead = false;
    bool fileOpened = false;
    bool fileRead = false;
    QByteArray replyText;
    std::atomic<int32_t> debugFlags{0};
#if ASYNC_CLIENT_NEWEST
    QextSerialPort* serialPort = nullptr;
    QByteArray connectedIp;
#endif

private:
    struct Report {
        int32_t errorCmd;
        int32_t cmdState;
        QByteArray detail;
    };
    void deliverReports();

    QList<Report> m_reports;
    QWaitCondition m_wake;
    // The console link's TCP reply gathering, shared; the controller's length
    // byte order is learnt per connection.
    TcpReplyGatherer m_gather{BufferSize - 1 - TcpReplyGatherer::HeaderSize};
    char* m_sendBuffer;
    char* m_recvBuffer;
};
