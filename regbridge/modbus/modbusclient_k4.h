#pragma once

// Modbus master that mirrors holding registers of one device into a map of
// controller variable values: reads every mapped register with function
// 0x03, one per request, and writes changed values back with 0x06. Settings
// come from "stdMdbusClient.ini" in the program folder, or from the caller.
// Runs on its owner's event loop; each reply produces the next request, and
// a request left unanswered for the reply time goes again: a reply to any
// copy answers it.

#include "modbusframecodec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdint>

class QTcpSocket;
class QextSerialPort;

class ModbusClient_K4 : public QObject
{
    Q_OBJECT
public:
    // Values of the link state under its key.
    // ExceptionReply: the device refused a read with an exception reply;
    // polling stopped. NoReply: a request went unanswered for the reply
    // time; it is sent again until the device answers.
    enum ComState {
        NotConnected = 0,
        Polling = 1,
        ReceiveLengthError = 2,
        ReceiveCheckError = 3,
        ExceptionReply = 4,
        NoReply = 5
    };
    static constexpr int MaxPduSize = 256;
    static constexpr int Rs232GapMs = 10;
    static constexpr int FpsPeriodMs = 1000;
    static constexpr int TcpConnectWaitMs = 3000;
    static constexpr int SerialReadTimeoutMs = 200;
    // A request unanswered for the reply time is sent again and the device
    // is said not to answer until it does. The reply time starts at this;
    // a reply that comes after its request was sent again makes it twice
    // that wait, and replies well within it halve it again.
    static constexpr int ReplyTimeoutMs = 1000;
    // The reply time and the wait between copies of a request grow up to
    // this.
    static constexpr int MaxReplyTimeMs = 8000;
    // Each further copy of an unanswered request waits this many times
    // longer than the one before: a device still busy with the first is not
    // flooded, and a write confirmed some seconds late went twice at most.
    static constexpr int ResendGrowth = 4;
    // Rows read from the settings file at most.
    static constexpr int MaxRows = 10000;

    // One TCP read; above any reply the master takes.
    static constexpr int TcpReadSize = 1024;

    // One register-map row as the settings file stores it.
    struct MapRow {
        int channel = 1;
        int varAddress = 1;
        int length = 16;
        QString regs = QStringLiteral("R0");
        QString access = QStringLiteral("R");
    };
    // The link, timing, state variables and register map.
    struct Settings {
        int waitTime = 100;
        bool decodeOrder = true;
        bool tcpEnable = false;
        QString ipAddress;
        int tcpPort = 60000;
        bool serialEnable = false;
        int stationNo = 0;
        QString serialPort;
        int comStateKey = 100;
        int fpsKey = 101;
        QList<MapRow> rows;
    };
    // A request the device refused with an exception reply, or a write cut
    // short when polling stopped. A write is kept per variable until that
    // variable is written whole, through restarts while the variable maps
    // to the same registers; after a restart also until the device is read
    // holding its value whole. A refused write leaves the rest of its
    // variable unwritten and polling goes on, so each read cycle shows what
    // the device holds; a refused read stops polling and is kept until the
    // next start.
    struct Refusal {
        int function = 0;  // of the refused request: 0x03 or 0x06
        // 0: not refused; polling stopped before the write of `reg` was
        // answered, and skippedRegs begins with it.
        int exceptionCode = 0;
        int reg = 0;
        int key = 0;    // the variable the register belongs to
        int value = 0;  // a write: the variable's value being written
        QList<int> writtenRegs;  // registers of the variable the device took before
        QList<int> skippedRegs;  // registers of the variable not written after it
        bool readable = false;   // the variable's registers are read
        bool readBack = false;   // and have been read since the refusal
        QList<QPair<int, int>> deviceRegs;  // register and the value the last read cycle found
        bool restarted = false;  // kept over a restart
    };
    // The writes that stand, one per variable in key order, then a refused
    // read.
    QList<Refusal> refusals() const;

    // The settings as stored under "Device1/" of an INI file.
    static Settings readSettings(const QString& iniPath);
    // A stored "CtrlPar/decodeOrder" as `decodeOrder`: a true value (1, the
    // link page's "2-1") sends the high byte first, the Modbus order.
    static bool highByteFirst(const QVariant& stored) { return stored.toBool(); }

    ModbusClient_K4();
    ~ModbusClient_K4() override;

    // Reads the settings file afresh, rebuilds the map and opens the link,
    // waiting for a TCP connection; false when no link opens or no register
    // is mapped for reading.
    bool start();
    bool start(const Settings& settings);
    // The same without waiting: returns false when nothing can be polled,
    // else polling begins once the link opens and the link state turns 1.
    bool startConnecting(const Settings& settings);
    bool openAndPoll();
    void stop();

    int varValue(int key) const;
    void setVarValue(int key, int value);
    // What the device is known to hold for a mapped variable: read in the
    // last read cycle, with the writes it took since as their echoes say; a
    // 16-bit variable as its register holds it, from 0 to 65535. False once
    // polling has stopped, while the device does not answer, before the
    // variable was read or written whole, and after a refused write until
    // it is read back.
    bool heldValue(int key, int* value) const;
    // A chain of requests runs and the device answers: a changed value will
    // be written.
    bool isPolling() const { return polling && !silent; }
    // The bits a set value of the variable is written with: 16 or 32; 0
    // when it is not written.
    int writeWidth(int key) const;
    // Keys of the link state and the update rate in the value map.
    int linkStateKey() const { return comStateKey; }
    int updateRateKey() const { return fpsKey; }

private slots:
    void reciveAndDeal();
    void onDataRecive();
    void onDelaySendTmrOut();
    void onFPSCalTmrOut();
    void onRs232RecTmrOut();
    void onConnected();
    void onConnectFailed();
    void onReplyDeadline();

private:
    struct RegItem {
        int key;
        int reg;
        bool highHalf;
    };
    struct RegLink {
        int count = 1;
        int reg1 = 0;
        bool high1 = false;
        int reg2 = 0;
        bool high2 = true;
    };
    struct RegWrite {
        int reg;
        int value;
        int key;
        int varValue;
    };
    // A variable's value as far as the device's registers are known.
    struct Held {
        uint32_t value = 0;
        int halves = 0;  // LowHalf | HighHalf known
    };
    enum { LowHalf = 1, HighHalf = 2 };
    // stopPolling leaves the link state as it is.
    static constexpr int KeepState = -1;
    enum LinkType { SerialLink = 0, TcpLink = 1 };

    bool loadRegMap();
    // false when nothing can be polled; else opens, waiting for TCP or not.
    bool open(bool wait);
    void beginTcpConnect();
    bool openTcpSocket();
    bool openSerialPort();
    void beginPolling();
    // What was known of the device's registers may have changed.
    void forgetDevice();
    // Ends the chain of requests; a write cut short is recorded.
    void stopPolling(int state);
    void recordStoppedWrite();
    // A write of the queue with the registers of its variable queued before
    // it (written) and after it (skipped).
    Refusal writeRecord(int at) const;
    bool isRead(int key) const;
    QByteArray makeReadRequest(int reg) const;
    QByteArray makeWriteRequest(int reg, int value) const;
    static void appendWord(QByteArray& buffer, int word, bool highFirst);
    // A register's word in a reply, in the link's byte order.
    int wordAt(const uint8_t* bytes) const;
    // Sends the request in sendBuffer after the wait time, once the copies
    // of the last request answered are settled.
    void sendRequest();
    // Sends a copy of the request in flight.
    void sendCopy();
    // Sets the reply deadline `ms` from now.
    void armDeadline(int ms);
    // Appends what arrived to tcpPending; false when the link is gone.
    bool readTcp();
    // Takes the frame at the front of tcpPending when it carries the id of
    // a copy of the request in flight, and its protocol and unit id.
    void takeTcpFrame(int size);
    // Takes one RTU frame when it is the station's, as a reply to the
    // request in flight or to a copy of the one answered.
    void takeRtuFrame(const QByteArray& frame);
    // What the serial line holds.
    QByteArray readFrame();
    // Takes a received PDU (null on a failed check) that answers the
    // copy numbered `copy` (from 0) of the request in flight, or an unknown
    // one (0): next request or stop.
    void dealPdu(const char* pdu, int size, int copy);
    // A reply to the request in flight was taken.
    void replyTaken(int copy);
    // A request was sent and no reply taken for it yet.
    bool awaitingReply() const { return awaiting; }
    // A reply to another copy of the request answered came and was dropped.
    void copyReplyDropped();
    // The reply time of requests of the function.
    int& replyTimeOf(int function);
    // How long the line may stay quiet before the replies still owed are
    // taken as lost: over TCP the longer reply time; over a serial line,
    // where such a reply would be taken for the next request, the longest
    // (a device may take longer for a later copy than for the first).
    int owedWait() const
    {
        return linkType == SerialLink ? MaxReplyTimeMs : qMax(readReplyTime, writeReplyTime);
    }
    // The reply answers the request in sendBuffer and is long enough.
    bool replyFits(const char* pdu, int size) const;
    QByteArray dealReply(const char* pdu, int length);
    // The function of the request in flight.
    int requestFunction() const;
    bool isExceptionReply(const char* pdu, int size) const;
    void dealException(int code);
    // The write in flight was taken, the device storing `stored`; a
    // variable's last register taken completes it.
    void writeTaken(int stored);
    // Sets the half or halves of the variable that the register carries.
    void holdRegister(int key, int reg, int value);
    void forgetRegister(int key, int reg);
    // The next write of the write phase, or the first read of a new cycle.
    QByteArray nextAfterWrite();
    void queueChangedWrites();
    void storeReadValues();
    void onLinkLost();

    QMap<int, int> valueMap;
    QMap<int, int> deviceValues;
    QMap<int, RegLink> regLinks;
    QList<RegItem> readItems;
    QList<RegWrite> writeQueue;
    QList<int16_t> readValues;
    QMap<int, Refusal> refused;
    Refusal readRefused;
    QMap<int, Held> held;
    int rdSize = 0;
    int rdIndex = 0;
    int wrSize = 0;
    int wrIndex = 0;
    int linkType = TcpLink;
    QTcpSocket* tcpSocket;
    QextSerialPort* rs232;
    QString ipAddress;
    int port = 0;
    uint8_t stationNo = 0;
    bool decodeOrder = true;
    int waitTime = 100;
    ModbusFrameCodec codec;
    QByteArray sendBuffer;
    QString iniPath;
    Settings settings;
    int comStateKey = 100;
    int fpsKey = 101;
    int frameCount = 0;
    QTimer rs232RecTimer;
    QTimer delaySendTimer;
    QTimer fpsTimer;
    // Runs while a TCP connection is made without waiting.
    QTimer connectTimer;
    // Checks the reply deadline; not restarted for each request, so that a
    // request costs no timer registration.
    QTimer replyTimer;
    QElapsedTimer clock;
    // On `clock`, when the request in flight goes again, or when the copies
    // still owed are taken as lost; -1 while neither is awaited.
    qint64 replyDeadline = -1;
    // The reply times of reads and of writes, apart: a device may store a
    // register far slower than it reads one. Each as its own replies set
    // it; a write waits at least a read's.
    int readReplyTime = ReplyTimeoutMs;
    int writeReplyTime = ReplyTimeoutMs;
    // The request last sent as framed, when it first went, how many copies
    // went, the wait before the next copy, and whether a reply is awaited.
    QByteArray sentFrame;
    qint64 firstSentAt = 0;
    int copiesSent = 0;
    int resendAfter = ReplyTimeoutMs;
    bool awaiting = false;
    // Replies still owed to later copies of the request last answered. Over
    // a serial line one of them would be taken for the next request, and a
    // device serving one request after the other would keep the next
    // waiting behind them: that waits until they came, or until none came
    // for owedWait().
    int repliesOwed = 0;
    // The request in flight went unanswered for the reply time.
    bool silent = false;
    // TCP transaction ids: of the first copy of the request last sent (each
    // copy has the next) and of the next copy.
    uint16_t firstCopyId = 0;
    uint16_t nextId = 0;
    // Bytes of a TCP reply that has not fully arrived; kept allocated.
    QByteArray tcpPending;
    // What one read takes, reused.
    QByteArray readBuffer;
    // Set while a chain of requests runs; a dropped TCP link then reads as
    // "not connected" instead of polling.
    bool polling = false;
};
