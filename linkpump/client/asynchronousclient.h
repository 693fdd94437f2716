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
// it is released, so a callback may call back into the client: on the
// worker of an asynchronous client a call never waits for another caller's
// sequence (that caller may be waiting for the worker), and a text step
// called while another one is in progress on the client is refused (1).

#include "linksocket.h"
#include "tcpreplygatherer.h"
#include "nprotocol_client.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>

#ifndef ASYNC_CLIENT_NEWEST
#define ASYNC_CLIENT_NEWEST 1
#endif

#if ASYNC_CLIENT_NEWEST
#include "nteleFileopreator.h"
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
    // The run loop tries a fresh connection at most once per reply wait, so
    // a controller that turns connections away is not flooded with them.
    static constexpr int RelinkPauseMs = ReplyWaits * ReplyWaitMs;
    // A poll cycle over the registered variables starts at most this often;
    // queued frames go out meanwhile. Without a pause every asynchronous
    // client would poll as fast as its CPU share allows, and many clients
    // on one machine would get unequal shares.
    static constexpr int PollCycleMs = 20;
    static constexpr int32_t PcOnlineVar = 1110037;
    static constexpr int32_t OnlineProbeVar = 1020300;
    static constexpr int32_t DefaultPollChunk = 62;
    // Largest text copied into a caller's `out` buffer, terminating zero
    // included: getCncFileInf and getCurErrString never write more; longer
    // data gives their read-error result (3, 113).
    static constexpr int32_t OutTextMax = 4096;
    // DNC text goes out in blocks of this size.
    static constexpr int32_t TextBlockSize = 400;
    // While the controller reports its memory full, room is asked for at
    // this pace before a refused block goes again.
    static constexpr int AppendRetryPauseMs = 100;
    // The error-file reader gives up after this many blocks, or this many
    // refused block requests in a row.
    static constexpr int MaxErrorFileBlocks = 1000;
    static constexpr int MaxReadRetries = 5;
    // The current-error reader gives up after this many data replies in a
    // row that bring nothing.
    static constexpr int MaxEmptyReads = 3;
    static constexpr int BinFilePiece = 200;
    static constexpr int ErrorFileWaitMs = 500;
    static constexpr int RunningProgramWaitMs = 200;
    static constexpr int32_t ErrorFileChannelVar = 120139;
    static constexpr int32_t ErrorFileRequestVar = 120138;
    // cmdState of the report of a queued frame that was lost: not sent (as
    // a request on an unconnected socket gives), or sent without a reply it
    // could take (as a blocking request gives).
    static constexpr int32_t LostUnsent = 7;
    static constexpr int32_t LostNoReply = 111;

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
    // Whether the calling thread is inside an error callback of a client.
    static bool inErrorCallback();
    // The host is going away (the library is unloaded, or the process
    // exits): from now on no client calls an error callback. A callback a
    // Python script made is not called either once its interpreter has
    // begun to shut down; any other callback gets every report until then.
    static void endCallbacks();
    // The host is going away: every call of every client that waits (for
    // room in the controller's memory or the queue, for a reply, for a
    // connection) gives up at once and returns, and so does every later one.
    static void abandonCalls();
    // The caller closes this link (a disconnect) or drops the client (its
    // target is removed): a call of this client waiting for room in the
    // controller's memory or in the queue gives up (7; the error callback
    // is told, cmdState 7, the rest of the text not sent), and so does
    // every such wait until the next tcpConnect. Other clients' calls wait
    // on; a text that flows is not cut.
    void endRoomWaits();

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

    // DNC text transfer and program start. A transfer belongs to the client:
    // the callers outside error callbacks are one caller, whatever thread
    // each step comes from, and the callers inside them another (a callback
    // interrupts a call). A text step goes into its caller's transfer, in
    // order, and is refused (1) once the other caller announced one.
    // While a transfer is open (announced, neither ended nor broken):
    // - an announcement ends it with a word and opens its own; when it
    //   comes from a thread that made no step of the open transfer (another
    //   caller on the same client), the threads that did are refused (1)
    //   every further text step and file end until they announce a file
    //   again, so that two callers' programs never mix;
    // - a query naming the open transfer's file goes and belongs to it, as
    //   long as no text has gone or its thread made a step of it; one naming
    //   another file from such a thread ends the transfer (its caller went
    //   on to that file) and goes; any other query is refused (1) and ends
    //   nothing (a controller that takes a query as naming its file would
    //   put the transfer's text into the file queried);
    // - once every thread that made a step of it has ended, it is left to
    //   nobody: a query ends it, with a word, and goes.
    // A refusal or an end is told, whatever the debug flags, to the error
    // callback (errorCmd the call's family, cmdState 1 refused, 0 it went,
    // detail the reason) and to the process's message handler when one is
    // installed (the log file, or the caller's own); never to Qt's default
    // output (standard error may be a pipe nobody reads).
    int32_t setTransFileType(int32_t type, int32_t channel, const char* fileName, bool query);
    int32_t overwrite(const char* txt);
    int32_t append(const char* txt);
    int32_t fileEnd();
    int32_t uploadFile(int32_t type, int32_t channel, const char* fileName, const char* txt);
    int32_t reset(int32_t channel);
    int32_t cycStart(int32_t channel, const char* fileName);

    // Controller files. The text of getCncCurrentError is owned by the
    // client and valid until its next file or information request.
    char* getCncCurrentError(int32_t selector);
    QByteArray getRuningPrg(char channel);

    // Oscilloscope and watchdog.
    int32_t setOscAxis(int32_t tmpChn, int32_t tmpAxis, int32_t tmpType);
    int32_t setOscTransEn(int32_t enable);
    int32_t getOscPoint(int32_t probe, int32_t* points, int count);
    int32_t CheckTcpWdt();

#if ASYNC_CLIENT_NEWEST
    int32_t setCncType(int32_t type, int32_t channel);

    // `out` receives at most OutTextMax bytes, a terminating zero included.
    int32_t getCncFileInf(int32_t type, int32_t channel, const QString& fileName, char* out);
    int32_t binFileOpen(int32_t type, const QString& fileName);
    int32_t binFileWrite(const QString& data);
    int32_t binFileClose();
    int32_t writeCncFile(int32_t type, const QString& fileName, const QString& text);
    int32_t getCurErrString(int32_t channel, int32_t selector, char* out);
    int32_t curErrSelect(int32_t channel, int32_t selector, QString& text);
    int32_t curErrRead(QByteArray& data);
    int32_t binFileReadOpen(int32_t value, int32_t type, const QString& fileName);
    int32_t binFileRead();
    int32_t binFileReRead();

    // Machine commands: jogging, handwheel, homing, program control, bits,
    // axes, static address, field bus.
    int32_t jogMotionV_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir, int32_t tmpIsFast);
    int32_t jogMotionV_Stop(int32_t ch, int32_t tmpAxis);
    int32_t jogMotionV_MfoSet(int32_t ch, int32_t tmpMfo);
    int32_t jogMotionV_FastOnSet(int32_t ch, int32_t tmpIsFast);
    int32_t jogMotionV_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir, int32_t tmpIsFast);
    int32_t jogMotionV_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t jogMotionV_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t jogMotionP_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen, int32_t tmpIsAbs,
                           int32_t tmpIsMecCoord);
    int32_t jogMotionP_Stop(int32_t ch, int32_t tmpAxis);
    int32_t jogMotionP_MfoSet(int32_t ch, int32_t tmpMfo);
    int32_t jogMotionP_MotionIsStop(int32_t ch, int32_t tmpAxis, int32_t tmpMode, int32_t* out);
    int32_t jogMotionP_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen, int32_t tmpIsAbs,
                            int32_t tmpIsMecCoord);
    int32_t jogMotionP_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t jogMotionP_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t jogMotionP_AxesIsStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int32_t tmpMode,
                                  int32_t* out1, int32_t* out2);
    int32_t mpgSelection(int32_t ch, int32_t tmpMpgId);
    int32_t mpgAxesSet(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits);
    int32_t mpgMfoSet(int32_t ch, int32_t tmpMfo);
    int32_t homeRunAxis(int32_t ch, int32_t tmpAxis);
    int32_t homeRunAxes(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int32_t* out1, int32_t* out2);
    int32_t homeAxisIsEnd(int32_t ch, int32_t axis, int32_t* out);
    int32_t homeAxesIsEnd(int32_t ch, int32_t axisHBits, int32_t axisLBits, int32_t* out1, int32_t* out2);
    int32_t homeAxisIsInProcess(int32_t ch, int32_t tmpAxis, int32_t* out);
    int32_t homeAxesIsInProcess(int32_t ch, int32_t axisHBits, int32_t axisLBits, int32_t* out1, int32_t* out2);
    int32_t prgCycleStart(int32_t ch);
    int32_t prgStop(int32_t ch);
    int32_t prgPause(int32_t ch, int32_t a, int32_t b);
    int32_t prgSingleBlockSet(int32_t ch, int32_t value);
    int32_t prgOptionSkipSet(int32_t ch, int32_t value);
    int32_t prgMpgTestSet(int32_t ch, int32_t value);
    int32_t prgMpgTestSimuSet(int32_t ch, int32_t value);
    int32_t emStopSet(int32_t ch, int32_t value);
    int32_t prgReset(int32_t ch);
    int32_t alarmRead(int32_t ch, int32_t* out1, int32_t* out2, int32_t* out3);
    int32_t getXBit(int32_t ch, int32_t area, int32_t bit, int32_t* out);
    int32_t setXBit(int32_t ch, int32_t area, int32_t bit, int32_t value, int32_t extra);
    int32_t getIbits(int32_t ch, const int32_t* list, int32_t n, int32_t* out1, int32_t* out2);
    int32_t setPlcObits(int32_t ch, const int32_t* first, const int32_t* second, int32_t n);
    int32_t setCncObits(int32_t ch, const int32_t* first, const int32_t* second, int32_t n, int32_t value);
    int32_t getAxisMotionStatus(int32_t ch, int32_t axis, int32_t* out);
    int32_t getAxesMotionStatus(int32_t ch, int32_t a, int32_t b, int32_t* out1, int32_t* out2);
    int32_t servoOnAxisSet(int32_t a, int32_t b);
    int32_t servoOnAxesSet(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t servoOnAxisGet(int32_t a, int32_t* out);
    int32_t servoOnAxesGet(int32_t a, int32_t b, int32_t* out1, int32_t* out2);
    int32_t getAxisCoord(int32_t a, int32_t b, int32_t c, int32_t* out);
    int32_t getAxesCoord(int32_t ch, int32_t a, int32_t b, int32_t c, int32_t count, int32_t* out);
    int32_t SetCncStaticIp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
    int32_t busParameterInit();
    int32_t busAxisParameterWr(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    int32_t busAxisParameterRd(int32_t a, int32_t b, int32_t c, int32_t d, int32_t* out);
    int32_t busAxisParameterWrRd(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t* out);
    int32_t busAxisParametersWrRd(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t busAxisParameterFileLS(int32_t a, int32_t b, int32_t c);
    int32_t busAxesParameterFileLS(int32_t a, int32_t b);
    int32_t busAxisMisCmdRun(int32_t a, int32_t b);
    int32_t busGetSlvInfo(int32_t a);
    int32_t busGetSlvHardAxisList();
    int32_t busGetSlvNum(int32_t* out);
    int32_t busIsReady();
    int32_t busIsTimeOut();

    // FTP transfers to the controller: the list (connect, log in, transfers)
    // is started and the method returns 0 before any of it has run; 1 for a
    // bad argument, nothing started. The list runs on the calling thread's
    // event loop, or on a thread of the library's own when the caller has
    // none. An empty or null address means connectedIp.
    int32_t ftpUploadFile(int32_t type, int32_t channel, const char* fileList, const char* ip);
    int32_t ftpUploadFileDes(const char* source, const char* destination, const char* ip);
    int32_t ftpUpdateSystem(const char* source, const char* ip);
    int32_t ftpMkdir(const char* folder, const char* ip);
    // Percent of the newest list's upload or folder creation; 0 before any.
    double getFtpUploadFileProgress();
#endif

    // Carrying frames over a transport of one's own.
    bool feedReply(const char* data, int32_t length);
    void takeSendFrame(char* buffer, int* length);
    int32_t enqueueFrame(const QByteArray& frame);
    // A text-transfer frame of the transfer `textGen`.
    int32_t enqueueFrame(const QByteArray& frame, int32_t textGen);
    void putSendFrame(const QByteArray& frame);
    static int32_t textLength(const char* text);

signals:
    void onLine();

protected:
    void run() override;
    // The run loop's passes until it ends; returns with the mutex held.
    void runPasses();
    // Bytes that came as a reply the client cannot read, header first: one
    // whose header gives a length no reply the receive buffer takes (one too
    // long for it, or none), or a frame no handler could take (too short for
    // its code, a count beyond its values, an unknown code or a bad check
    // sum). Called once per such reply; the exchange goes on as it would
    // without this. A subclass may name what the controller sent, or tell
    // such an answer from a reply that never came.
    virtual void onUnfitReply(const QByteArray& received) { Q_UNUSED(received) }

    // A frame waiting in the queue, with the addresses its reply carries
    // when it is a read (so the reply is stored only under them).
    struct QueuedFrame {
        QByteArray frame;
        QList<int32_t> addrs;
        // The text transfer a text-transfer frame belongs to.
        int32_t textGen = -1;
    };

    // Holds the sequence lock while alive; on the client's own worker only
    // when no other caller holds it.
    class SequenceHold
    {
    public:
        explicit SequenceHold(AsynchronousClient* client);
        ~SequenceHold();
        SequenceHold(const SequenceHold&) = delete;
        SequenceHold& operator=(const SequenceHold&) = delete;

    private:
        AsynchronousClient* m_client;
        bool m_held;
    };
    friend class SequenceHold;

    // Holds the sequence lock and the mutex; on release hands the gathered
    // reports to the callback. The run loop takes the mutex alone. A thread
    // that the callback's host ends (an interpreter shutting down) unwinds
    // out of the release: it may pass, and both locks are free after it.
    class Guard
    {
    public:
        explicit Guard(AsynchronousClient* client, bool sequence = true);
        ~Guard() noexcept(false);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        AsynchronousClient* m_client;
        bool m_sequence;
    };
    friend class Guard;

    // A caller's text sequence (file information and its empty text, a
    // text, an upload, a file end) on the client, counted while it runs.
    class TextSequence
    {
    public:
        explicit TextSequence(AsynchronousClient* client) : m_client(client) {}
        ~TextSequence();
        TextSequence(const TextSequence&) = delete;
        TextSequence& operator=(const TextSequence&) = delete;
        // Under the mutex: false while another sequence runs (a callback of
        // it, or the worker, calling in); true once this one counts.
        bool begin();

    private:
        AsynchronousClient* m_client;
        bool m_active = false;
    };
    friend class TextSequence;

    // An out-parameter and the reply value (1 to 3) it receives.
    struct OutValue {
        int32_t* out;
        int field;
    };
    // The one-request command path under the held Guard: socket test, frame
    // built by `build`, queue, exchange in blocking mode, out-values copied
    // unless the socket test failed or no reply came.
    int32_t runCommand(const char* name, const std::function<int32_t()>& build,
                       std::initializer_list<OutValue> outs = {});
    // Names that would reach outside their controller folder.
    static bool unsafeName(const QString& name);
#if ASYNC_CLIENT_NEWEST
    // The file-open frame for a name in the send buffer, under the held
    // Guard; 0 for a name it cannot carry (beyond Latin-1, or longer
    // than a frame holds).
    int32_t binFileOpenFrame(int32_t type, const QString& fileName);
#endif
    // Copies a text into a caller's buffer of OutTextMax bytes with a
    // terminating zero; false (nothing copied) when it does not fit.
    static bool copyOut(const QByteArray& text, char* out);
    // A zeroed block of at most TextBlockSize bytes of the text from
    // `offset`; `full` tells whether it took TextBlockSize bytes.
    static QByteArray textBlock(const char* text, int32_t offset, bool& full);
    // True when no byte before the terminating zero is 128 or more.
    static bool sevenBitText(const char* text);
    // The steps of a text transfer, for the transfer `gen` (-1: the
    // current one, which `gen` then names), as one sequence.
    int32_t setFileInfo(int32_t type, int32_t channel, const char* fileName, bool query, TextSequence& step,
                        int32_t& gen);
    int32_t overwriteText(const char* txt, int32_t gen, TextSequence& step);
    // `continued`: the step queued the text's first block already (an
    // overwrite), so a full queue makes it wait rather than give 4.
    int32_t appendLocked(const char* txt, int32_t gen, bool continued);
    int32_t fileEndText(int32_t gen, TextSequence& step);
    // The socket and channel (1 to 99) tests of reset and cycStart: 0, 7 or 1.
    int32_t checkChannel(const char* signature, int32_t channel);
    // The calling thread, or its error callbacks, as the steps of a
    // transfer name it.
    static quint64 callerKey();
    // The transfer a step for the current one (-1) belongs to: the one its
    // kind of caller (outside or inside an error callback) announced last
    // (-1: none).
    int32_t callersTransfer() const;
    // The current transfer was announced and is neither ended nor broken.
    bool transferOpen() const;
    // The calling thread (or its callbacks) made a step of the current
    // transfer; and whether it is refused every step until it announces.
    bool stepsCurrent() const;
    bool barred() const;
    // A thread of the process: the system's number for it, which a new
    // thread may be given once it has ended, and when it started (clock
    // ticks since boot; 0 unknown).
    struct ThreadId {
        pid_t number;
        quint64 started;
    };
    // A caller (callerKey) that made a step of a transfer, and its thread.
    struct Stepper {
        quint64 caller;
        ThreadId thread;
    };
    // The calling thread made a step of the current transfer.
    void noteStep();
    // These callers take no step until they announce (those whose threads
    // have ended are forgotten once there are many).
    void bar(const QVector<Stepper>& steppers);
    // Every thread that made a step of the current transfer has ended.
    bool currentAbandoned() const;
    // "NAME on channel N" for a file information's body.
    static QString transferName(const QByteArray& file);
    // A word on a transfer step: to the error callback now (errorCmd,
    // cmdState 1 refused or 0 went), and to `said`, which writes it to the
    // message handler once the client is released.
    struct Said {
        QStringList lines;
        ~Said();
    };
    void say(Said& said, int32_t errorCmd, int32_t cmdState, const QString& text);
    // The tests that open overwrite and append (`errorCmd` their family):
    // 0, 7 or 1 with the reason said.
    int32_t checkTextStep(const char* signature, int32_t errorCmd, const char* txt, int32_t& gen,
                          TextSequence& step, Said& said);
    // A new text transfer of `file` starts (its file information was
    // queued; `file` is that frame from its body on).
    void startTransfer(const QByteArray& file);
    // The transfer `gen`, when current, takes no further text step nor file
    // end until a file information starts a new one; what it queued goes.
    void endTransfer(int32_t gen);
    // Why a step of the transfer `gen` is refused, or empty when it is the
    // current transfer, open, and the caller may step it.
    QString transferRefusal(int32_t gen) const;
    // The result of a text step that offered text: 0 when all of it went
    // (a file end may follow), else the text has a gap.
    int32_t textOffered(int32_t result);
    // A DNC step in blocking mode: the queued frame goes out and its reply
    // is waited for. Ended: no reply (`result` 111) or state 100 (100);
    // Refused: the controller refused it, or with `fullRefuses` had no room
    // (`result` the error result); Done otherwise, and always when not
    // blocking (`result` untouched).
    enum class DncStep { Done, Refused, Ended };
    DncStep awaitDncStep(int32_t& result, bool fullRefuses);
    // setPlcObits and setCncObits: the lists copied, the frame built by
    // `build` from the copies, refused (1) for a count outside 0 to 32 or a
    // frame that does not fit.
    int32_t outputBits(const char* name, const int32_t* first, const int32_t* second, int32_t n,
                       const std::function<int32_t(const int32_t*, const int32_t*)>& build);

    bool sendAndWait();
    bool myReadyRead();
    // The parser's ReplyStatus for the bytes.
    int32_t processReceived(const char* data, int32_t length);
    // processReceived on a reply of 1 to 499 bytes: true when it was handled;
    // a reply that came and could not be read goes to onUnfitReply.
    bool parseReply(const QByteArray& reply);
    // The blocking command path: queue, and in blocking mode exchange the
    // queue's first frame. Result 0/4, 111, or the error result.
    int32_t commandPath(const QByteArray& frame, bool passErrorCode);
    // The verdict of a reply whose handler set errorFlag.
    int32_t errorResult(bool passErrorCode) const;
    QByteArray builtFrame(int32_t length) const;
    void takeQueueStep();
    void pollStep();
    void queueStep();
    // The socket test of the request methods: the link is up, or (blocking
    // mode) a fresh connection is due, which the next exchange opens.
    bool socketConnected();
    // The link is up (asynchronous mode: the run loop has a connection).
    bool linkOpen();
    void logSocketDisconnected(const char* signature, bool always);
    void onErrorOccured(int32_t errorCmd, int32_t cmdState, const char* detail);
    void requestSendNext();
    int32_t fileReadVars(int32_t* addrs, int count, int32_t* values);
    int32_t fileWriteVars(int32_t* addrs, int count, int32_t* values);
    // Reads one reply: the first bytes within the reply wait, then, over TCP,
    // the rest of the frame its header announces within the same wait.
    QByteArray receiveReply();
    // One reply frame cut out by its length (TCP framing).
    QByteArray receiveTcpReply(const QByteArray& request);
    // After a reply was given up: the connection is closed, so the reply,
    // however late, is never read as a later request's answer, and the link
    // goes on over a fresh one (relink). A connection the controller closed
    // is not opened again.
    void giveUpConnection();
    // A connect, a disconnect or the run loop's end: no fresh connection due.
    void endRelink();
    // The PC-online write that announces a connection (empty in the older
    // revision, which announces none). Under the mutex: built in sendBuf.
    QByteArray announceFrame();
    // Opens the fresh connection and sends `announce` on it; `reply` gets
    // its reply. False when the controller took no connection or did not
    // answer: the relink stays due.
    bool reopenLink(const QByteArray& announce, QByteArray& reply);
    // Blocking mode, under the mutex: the one attempt of an exchange to open
    // a due fresh connection; the announcement's reply is handled.
    bool relinkForExchange();
    // Run loop, entered with the mutex held and leaving it released: one
    // paced attempt at a due fresh connection.
    void relinkPass();
#if ASYNC_CLIENT_NEWEST
    // Starts the list of FTP records (connect and login first) on a new
    // runner; 1 when a record was refused (a text too long for its field).
    int32_t startFtpList(const char* ip, bool ftpAccount, const QList<NTeleFileOpreator::NFtpCMD>& transfers);
    // Deletes a replaced runner once its list has ended.
    static void retireFtpOperator(NTeleFileOpreator* runner);
    QByteArray receiveSerialReply();
    void setFraming(TransmissionMode mode);
#endif
    // Whether the calling thread is this client's worker.
    bool onWorker() const;
    // Takes the sequence lock; on the worker only when it is free.
    bool holdSequence();
    void stopLoop();
    void closeSocket();
    // The connection that carried a transfer's file information is gone:
    // that transfer is broken. Called with the mutex held.
    void leaveConnection();
    // One request and its reply are done: the next may go.
    void endExchange();
    // A queued frame that did not reach the controller (state 7) or got no
    // reply it could take (state 111): reported with its kind and body; a
    // text transfer it belonged to is broken. Called with the mutex held.
    void loseFrame(const QueuedFrame& lost, int32_t state, const char* what);
    // The report alone.
    void reportLost(const QByteArray& frame, int32_t state, const char* what);
    // The queued rest of the text transfer `gen` is lost unsent; when it is
    // the current one, overwrite, append and fileEnd refuse until a
    // set-file-info starts a new one.
    void breakText(int32_t gen);
    // Every queued frame, lost unsent.
    void dropQueue();
    // The run loop's verdict on a queued frame's exchange.
    void judgeQueuedReply(const QueuedFrame& sent, bool written, bool noReply, bool parsed, bool reported);
    // The errorCmd of a request frame's family (9 for those the error
    // callback names no family for).
    int32_t frameFamily(const QByteArray& frame) const;
    // The 'd' sub-code of a text-transfer request, or -1.
    int32_t textSubCode(const QByteArray& frame) const;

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
    void onRecCmdCurErrSelect(int32_t state, const QByteArray& data) override;
    void onRecCmdCurErrData(const QByteArray& data) override;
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

    // Shared by the file-transfer-state (`query`) and set-file-info handlers.
    void fileStateReply(const char* name, const char* unknownText, int32_t state, bool query);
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
    QList<int32_t> oscPoints;
    QList<int32_t> axesCoords;
    int32_t replyValues[3] = {0, 0, 0};
    bool currentRdAddressFlag = false;
    bool currentWrAddressFlag = false;
    bool overwriteOk = true;
    bool appendOk = true;
    int32_t pollChunk = DefaultPollChunk;
    // Start of the current poll cycle, and the wait before the next one when
    // the run loop has nothing to send (0: none).
    QElapsedTimer pollCycleClock;
    int pollPauseMs = 0;
    std::atomic<bool> connectedFlag{false};
    // The connection was given up after a late reply and no reply has come
    // on a fresh one yet: a closed socket is opened again, not taken as lost.
    std::atomic<bool> m_relink{false};
    // Meanwhile an attempt at a fresh connection failed: callers of a run
    // loop see no link until one succeeds.
    std::atomic<bool> m_linkDown{false};
    // Started at each of the run loop's attempts at a fresh connection.
    QElapsedTimer m_relinkClock;
    QMutex mutex;
    QByteArray sendFrame;
    // Addresses whose values the frame in sendFrame reads (async mode).
    QList<int32_t> sendFrameAddrs;
    QByteArray binFileBuffer;
    bool dncFull = false;
    int32_t queueLimit = 1;
    bool isSetFileOk = false;
    // A text frame of the current transfer was lost, or its connection went:
    // no further text or file end goes until a set-file-info starts anew.
    bool textBroken = false;
    // The current text transfer: each queued file information starts a new
    // one, a queued file end closes it (no transfer until the next).
    int32_t m_textGen = 0;
    // The file, channel and type the current transfer's file information
    // named (its frame from the body on).
    QByteArray m_textFile;
    // The transfer that callers outside ([0]) and inside ([1]) an error
    // callback announced last (-1: none): a step for "the current transfer"
    // goes into its own kind of caller's announced transfer, never into one
    // that a callback, or the caller it interrupted, started meanwhile.
    int32_t m_announcedGen[2] = {-1, -1};
    // The callers that made a step of the current transfer; at most
    // MaxSteppers, more count as ever running.
    static constexpr int MaxSteppers = 64;
    QVector<Stepper> m_steppers;
    bool m_manySteppers = false;
    // Callers (and their threads) refused every step until they announce:
    // their transfer was ended by another thread's announcement.
    QHash<quint64, ThreadId> m_barred;
    // A block of text of the current transfer was queued.
    bool m_textStarted = false;
    // The last text step of the current transfer offered all of its text: a
    // file end may follow.
    bool m_textOffered = false;
    // Waits for room give up (endRoomWaits) until the next tcpConnect.
    std::atomic<bool> m_roomWaitsEnded{false};
    // Text sequences in progress (TextSequence).
    std::atomic<int> m_textSteps{0};
    // The transfer whose file information went over the current connection
    // (-1: none).
    int32_t m_wireGen = -1;
    // The transfer of the frame in sendFrame, when it was queued as one.
    int32_t sendFrameGen = -1;
    // sendFrame was taken from cmdQueue (not a poll of the run loop).
    bool sendFromQueue = false;
    // Reports made so far, to tell whether a reply's handler made one.
    quint64 reportCount = 0;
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
    // The newest FTP runner; replaced ones are deleted once their list ended.
    NTeleFileOpreator* ftpOperator = nullptr;
    QMutex ftpMutex;
#endif

private:
    struct Report {
        int32_t errorCmd;
        int32_t cmdState;
        QByteArray detail;
    };
    // Called with the mutex held; releases it before calling out. A thread
    // ended from inside the callback unwinds out of here, and the callback
    // gets nothing more from this client. Each report goes to the callback
    // set when it is handed out. An exception a callback throws is passed on
    // once the rest are handed out.
    void deliverReports();

    QList<Report> m_reports;
    // errCallback was made by a Python interpreter, and lives as long as it.
    bool m_scriptCallback = false;
    // The callback a thread was ended from inside: its host is going away.
    ErrCallbackFunc m_goneCallback = nullptr;
    QWaitCondition m_wake;
    // Held for a whole request or sequence of requests (upload, file write,
    // overwrite then append), so other callers' frames cannot interleave.
    QRecursiveMutex m_sequence;
    // Held while tcpConnect replaces the connection, so two callers never
    // swap the socket under each other or under a run loop one of them
    // started.
    QMutex m_link;
    // The console link's TCP reply gathering, shared; the controller's length
    // byte order is learnt per connection.
    TcpReplyGatherer m_gather{BufferSize - 1 - TcpReplyGatherer::HeaderSize};
    char* m_sendBuffer;
    char* m_recvBuffer;
};
