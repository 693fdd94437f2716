#pragma once

// Modbus master that mirrors holding registers of one device into a map of
// controller variable values: reads every mapped register with function
// 0x03, one per request, and writes changed values back with 0x06. Settings
// come from "stdMdbusClient.ini" in the program folder, or from the caller.
// Runs on its owner's event loop.
//
// How it talks to the device
//
// One request at a time. At most one request is in flight: a read or a
// write of one register, addressed to its row's station (over TCP the unit
// id, so that each unit behind a gateway is asked for its own rows, and a
// device that answers unit 0 only is asked with its rows at station 0:
// asked at another unit it is said not to answer, naming the unit asked;
// a serial line is polled only while every row names one station, as its
// station byte). Each reply taken makes the next request, sent the wait
// time later.
//
// Reply time, per unit (over a serial line, of the one station). Twice the
// longest of the unit's last four replies, reads and writes apart (a write
// waits at least a read's), and beyond the device's own spread: longer
// than the longest reply of the last 12 to 16 seconds of replies by a
// prompt device's jitter (0.1 s) or a quarter, whichever is more, so that
// a device whose replies are a little uneven (every few seconds two to
// five times its usual delay) gets no copy for them. At most eight seconds
// and at least 0.1 s for a read (one second for a write, and for any
// request before the unit first answered). A reply is timed from the copy it
// answers: over TCP the id tells which; over a serial line from its only
// copy, else from the last copy, or from the first when a later copy's
// reply came too (then the device was slow, not the line lossy). Kept over
// Stop and Start on the same link. Its patience is the reply time, one
// second at least.
//
// Copies. A request left unanswered for its reply time goes again, then
// every three patiences (at most eight seconds), so that a device busy with
// them, or with an earlier request's copies, is not flooded. A reply to any
// copy answers the request. A write goes twice at most: once its second
// copy has gone unanswered as long as a later copy would wait, it is given
// up, said as not confirmed (until a read finds the device holding its
// value), the writes queued behind it likewise, and polling goes on with
// the reads. A write never makes the device or its unit silent.
//
// Which frame answers the request in flight.
// - TCP: one with the transaction id of one of its copies (each copy has an
//   id of its own), protocol id 0 and the unit asked. A frame with the id of
//   an earlier request (a late or doubled reply), or with another protocol
//   or unit id, answers nothing: it is dropped and noted.
// - Serial line: one that passes its CRC, comes from the station asked and
//   fits the request (function, byte count 2 for a read, the register a
//   write's echo names). Anything else (noise, a bad CRC, another station,
//   a reply that does not fit) is dropped and noted. Bytes that ran into
//   the front of a frame of the station that passes its check (noise in
//   the gap before the reply) are dropped apart from it. A serial frame
//   carries no id: one that fits is taken whichever copy it answers.
// A frame is never guessed at: what cannot be placed is dropped, and the
// request is asked again.
//
// When the next request may go.
// - TCP: once the reply is taken: ids tell every later frame apart. A new
//   connection carries no reply of the old one.
// - Serial line: only when no reply to an earlier request can still come.
//   What could be such a reply is a frame of the station, or five bytes or
//   more (the shortest reply) that fail their check; fewer bytes (a noise
//   byte, a stray byte after a reply as a driver turns round) and another
//   station's frames cannot be, and change nothing. What came before a
//   request goes is looked at first, also what has not waited out the gap
//   that ends a frame or is not read yet (a doubled reply read only as the
//   next request falls due, on a loaded machine): it is never that
//   request's reply. A request that went once and was answered leaves the
//   line settled. After a request that
//   went more than once, after what could be the device's reply while no
//   request was in flight, after a frame of the station that did not fit
//   the request in flight, after a write given up, and after polling
//   stopped while a request was in flight, the line is let go quiet: the
//   next request goes once nothing that could be the device's reply has
//   come for the quiet time since it last came and since the last copy
//   went (the quiet time as known when it last came: once every reply
//   that could still come has come, it may be shorter). The quiet time is
//   twice the longer of the reply time and the delay just seen, timed from
//   the first copy: the reply may be the
//   first copy's (a reply carries no id), and a device that serves one
//   request after the other then serves each later copy, taking about as
//   long for each; as the reply time is, it is longer than any reply of
//   the device's spread. It is the longest reply time when the master
//   knows nothing yet of how fast the device answers; when the reply came
//   clearly sooner after the last copy than the device ever answered (by
//   more than the time a frame takes to be taken, or an eighth: so the
//   device is still serving that copy); and when it came clearly later
//   after the last copy than the device lately answered (by more than
//   0.1 s, or a half: the device slowed down, and may be slower still for
//   each copy it serves next). The longest reply time here is eight
//   seconds and a prompt device's jitter: a reply is timed when taken,
//   after the device sent it, so the next one it serves for the longest
//   reply time is taken up to that much later.
//   A request that got no reply at all, cut short by a Stop (or a port
//   that failed) or a write given up, tells nothing of how long the device
//   takes now: it may be slower than ever seen. Each of its copies' replies
//   is owed: the line is let go quiet for the longest reply time, or, once
//   every owed reply has come, for the quiet time after the last. So a
//   Stop and Start costs the user the wait for the replies still owed (at
//   most the longest reply time when one never comes), said at once, as
//   no value is shown yet. Stop and Start on the same line keep all this:
//   a reply still on its way when polling stopped goes by before the
//   first request.
//
// What the page may show. A variable's value only as the device holds it:
// each register as the last read reply taken carried it, or as a write's
// echo said the device stored it. A register whose write is in flight (of
// another value than it is known to hold), or was given up or refused, is
// unknown until read again. A lost or dropped reply changes nothing shown,
// and a late copy changes nothing at all.
//
// How old a value may be while shown as current. A request is due from
// when it first goes, or, over a serial line, from when its wait time ended
// while the line is let go quiet. Once a request has been due for the stale
// time (two seconds, or its reply time when longer) with no reply taken,
// the link state says that the master waits, for which unit's reply or for
// a quiet line, and how long that request has been due; every value is
// then shown marked as last read until a reply is taken, also while the
// requests after one given up (a write, a silent unit's read) wait. A
// request held back for a quiet line while no value is shown (after Start)
// is said at once.
//
// Silence. Once a read has gone unanswered for five patiences since it
// first went (its first two copies too):
// - Over TCP, when another unit of the rows has answered since polling
//   began and is neither silent nor refused, only the read's unit is
//   silent: its values are forgotten (its rows show nothing, its edits are
//   refused with a word naming it), its reads of the cycle are not stored,
//   and its reads are skipped, the other units polled as before. Every ten
//   seconds its next read goes once, for its reply time; a reply to that
//   read, or to the last one unanswered before, however late, ends its
//   silence, and its values show again as they are read anew.
// - Otherwise the device is silent: the link state says it does not answer
//   and names the unit (over a serial line the station) asked, or, when
//   frames came but none could be taken, that its replies were not taken,
//   and why; no value is shown, the reads of the cycle so far are not
//   stored, and edits are refused. The first reply taken ends it; every
//   value is shown again as it is read again, so nothing read before the
//   silence is shown after it.
// - Over a serial line, a request held back for sixteen seconds because
//   what could be the device's replies keep coming: the device is silent
//   as above, said as replies not taken. The line is not used meanwhile.
//
// The serial port. A port that fails while polling (a read or write
// error, its device node gone: an adapter unplugged) is the port's
// trouble, not the device's: the link state says the port is not
// available and why, polling stops as at a Stop (no value is shown, edits
// and writes not confirmed are said so), and the port is opened again
// under its name every second; once it opens, polling starts again as at
// a Start, with what is known of the line kept. A port that cannot be
// opened at Start fails the Start, as before.
//
// Refusals. A read the device refuses with an exception reply stops the
// rows of its unit until the next start: its values are forgotten, the
// refusal is kept with the unit, and the other units are polled as before.
// When no other unit's rows are left, polling stops.
//
// Edits. An edit of a read-write variable is written at the next cycle end,
// whatever the device was last read holding: an edit back to the value
// before is written like any other. Edits and writes not yet confirmed when
// polling stops, or when their unit turns silent or refused, are said as
// not confirmed.
//
// Update rate. Read cycles ended in the last second since polling began:
// a Stop and Start counts afresh.

#include "modbusframecodec.h"
#include "modbusreplytimes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <vector>

class QTcpSocket;
class QextSerialPort;

class ModbusClient_K4 : public QObject
{
    Q_OBJECT
public:
    // Values of the link state under its key.
    // ExceptionReply: the device refused a read with an exception reply;
    // polling stopped. NoReply: nothing came for a request for five
    // patiences; it goes on being asked. RepliesNotTaken: the same, but
    // frames came that could not be taken (notTaken() says which).
    // Waiting: a request has been due for the stale time; due() says which.
    // PortLost: the serial port failed; portError() says why, and it is
    // opened again once it can be.
    enum ComState {
        NotConnected = 0,
        Polling = 1,
        ReceiveLengthError = 2,
        ReceiveCheckError = 3,
        ExceptionReply = 4,
        NoReply = 5,
        RepliesNotTaken = 6,
        Waiting = 7,
        PortLost = 8
    };
    static constexpr int MaxPduSize = 256;
    static constexpr int Rs232GapMs = 10;
    static constexpr int FpsPeriodMs = 1000;
    static constexpr int TcpConnectWaitMs = 3000;
    static constexpr int SerialReadTimeoutMs = 200;
    // The first reply time and the shortest patience, and the longest.
    static constexpr int ReplyTimeoutMs = ModbusReplyTimes::MinMs;
    static constexpr int MaxReplyTimeMs = ModbusReplyTimes::MaxMs;
    // Patiences a read goes unanswered before the device (or its unit) is
    // said not to answer: two of its copies too, so that a lossy line
    // seldom is.
    static constexpr int SilentAfter = 5;
    // A write goes this many times at most.
    static constexpr int WriteCopies = 2;
    // Patiences between later copies of a request.
    static constexpr int LaterCopyWaits = 3;
    // A value is shown as current while the request due has waited less
    // than this, or its reply time when longer.
    static constexpr int StaleMs = 2000;
    // A silent unit's next read goes this often.
    static constexpr int ProbeEveryMs = 10000;
    // A request held back this long for a quiet serial line: the device is
    // said silent.
    static constexpr int LineBusyMs = 2 * MaxReplyTimeMs;
    // How much a prompt device's replies may vary on a loaded machine.
    static constexpr int ReplyJitterMs = ModbusReplyTimes::JitterMs;
    // The longest a serial line is let go quiet: the longest reply time
    // from when the frame before was taken.
    static constexpr int LongQuietMs = MaxReplyTimeMs + ReplyJitterMs;
    // A failed serial port is tried this often.
    static constexpr int PortRetryMs = 1000;
    // The shortest reply on a serial line: station, exception, code, CRC.
    // Fewer bytes are never the device's.
    static constexpr int MinRtuReplySize = 5;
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
        // The row's station; -1: the serial line's station, unit 0 over TCP.
        int station = -1;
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
    // A request the device refused with an exception reply, or a write not
    // confirmed: cut short when polling stopped, given up unanswered, or an
    // edit not yet sent. A write is kept per variable until that variable is
    // written whole, through restarts while the variable maps to the same
    // registers; one not confirmed, and any after a restart, also until the
    // device is read holding its value whole. A refused write leaves the
    // rest of its variable unwritten and polling goes on, so each read cycle
    // shows what the device holds; a refused read stops polling and is kept
    // until the next start.
    struct Refusal {
        int function = 0;  // of the refused request: 0x03 or 0x06
        // 0: not refused but not confirmed, and skippedRegs begins with `reg`.
        int exceptionCode = 0;
        int reg = 0;
        int unit = 0;   // a read: the unit (over a serial line the station) asked
        int key = 0;    // the variable the register belongs to
        int value = 0;  // a write: the variable's value being written
        QList<int> writtenRegs;  // registers of the variable the device took before
        QList<int> skippedRegs;  // registers of the variable not written after it
        bool readable = false;   // the variable's registers are read
        bool readBack = false;   // and have been read since the refusal
        QList<QPair<int, int>> deviceRegs;  // register and the value the last read cycle found
        bool goesOnReadBack = false;  // also goes once read holding its value whole
    };
    // The writes that stand, one per variable in key order, then the
    // refused reads, one per unit.
    QList<Refusal> refusals() const;
    // Frames dropped while the request in flight waits (or while the device
    // is said not to answer), the last one's kind: another unit or protocol
    // id (TCP, `value` the id, `asked` the unit asked), another station
    // (serial, likewise), a failed check, a reply that does not fit the
    // request, or one of an earlier request (`value` its transaction id
    // over TCP, -1 over a serial line).
    struct NotTaken {
        enum Kind { None, OtherUnit, OtherProtocol, OtherStation, BadCheck, NotFitting, EarlierRequest };
        Kind kind = None;
        int value = 0;
        int asked = 0;
    };
    NotTaken notTaken() const { return lastNotTaken; }
    // The request due: its unit (over a serial line the station), how long
    // it has been due, and whether it is held back for a quiet line.
    struct Due {
        int unit = 0;
        int ms = 0;
        bool forQuiet = false;
    };
    Due due() const;
    // How long the request due may wait before the values turn stale: the
    // stale time, or the unit's reply time when longer.
    int staleMs() const;
    // Over TCP with rows of several units: those said not to answer.
    QList<int> silentUnits() const;
    // The unit a variable is asked at (over a serial line the station).
    int unitOfKey(int key) const;
    // The variable's unit is neither silent nor refused.
    bool unitAnswers(int key) const;
    // The rows name more than one unit (TCP).
    bool severalUnits() const { return units.size() > 1; }
    // The link opened last is TCP.
    bool overTcp() const { return linkType == TcpLink; }
    // The serial port of the settings, and why it failed (link state
    // PortLost): its device is gone, or the error the port gave.
    QString serialPortName() const { return settings.serialPort; }
    bool portGone() const { return portMissing; }
    QString portError() const { return portFailure; }

    // The settings as stored under "Device1/" of an INI file.
    static Settings readSettings(const QString& iniPath);
    // A stored "CtrlPar/decodeOrder" as `decodeOrder`: a true value (1, the
    // link page's "2-1") sends the high byte first, the Modbus order.
    static bool highByteFirst(const QVariant& stored) { return stored.toBool(); }
    // The station a row is asked at over a serial line.
    static int serialStation(const Settings& settings, const MapRow& row)
    {
        return row.station >= 0 ? row.station : settings.stationNo;
    }
    // The first row whose serial station differs from the first row's, or
    // -1: a serial line is asked at one station.
    static int otherStationRow(const Settings& settings);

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
    // The row (of the settings' rows) that kept the serial line from being
    // opened at the last start, as otherStationRow() gives it; -1 when none.
    int refusedStationRow() const { return stationRefusal; }

    int varValue(int key) const;
    // Stores a value; for a variable read and written, the value is written
    // at the next cycle end while polling runs.
    void setVarValue(int key, int value);
    // What the device is known to hold for a mapped variable: each register
    // as read or as a write's echo stored it; a 16-bit variable as its
    // register holds it, from 0 to 65535. False once polling has stopped,
    // while the device does not answer, and while any of its registers is
    // unknown (not read since, or being written).
    bool heldValue(int key, int* value) const;
    // A chain of requests runs and the device answers: a changed value will
    // be written.
    bool isPolling() const { return polling && !silent; }
    // The variable is in the map being polled.
    bool isMapped(int key) const { return regLinks.contains(key); }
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
    void onPortFailed();
    void onPortRetry();

private:
    struct RegItem {
        int key;
        int reg;
        bool highHalf;
        int station;
    };
    struct RegLink {
        int count = 1;
        int reg1 = 0;
        bool high1 = false;
        int reg2 = 0;
        bool high2 = true;
        int station = -1;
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
    static constexpr int ReadHoldingRegisters = 0x03;
    static constexpr int WriteSingleRegister = 0x06;

    bool loadRegMap();
    // false when nothing can be polled; else opens, waiting for TCP or not.
    bool open(bool wait);
    void beginTcpConnect();
    bool openTcpSocket();
    bool openSerialPort();
    // The link that opened is `id`: what is known of another is forgotten.
    void linkOpened(const QString& id);
    void beginPolling();
    // What was known of the device's registers may have changed.
    void forgetDevice();
    // Ends the chain of requests; writes not confirmed are recorded.
    void stopPolling(int state);
    // Records the write in flight and the writes queued behind it as not
    // confirmed; the edits not yet queued likewise (of one unit, or of all:
    // -1).
    void recordQueuedWrites();
    void recordPendingEdits(int unit = -1);
    // A write of the queue with the registers of its variable queued before
    // it (written) and after it (skipped).
    Refusal writeRecord(int at) const;
    bool isRead(int key) const;
    // The unit a TCP request of the row's station goes to.
    static int unitOf(int station) { return station >= 0 ? station : 0; }
    // The unit a request of the row's station goes to on the link opened
    // (over a serial line the station).
    int unitOnLink(int station) const { return linkType == SerialLink ? stationNo : unitOf(station); }
    // The reply times of the unit.
    ModbusReplyTimes& timesOf(int unit) { return replyTimes[unit]; }
    ModbusReplyTimes timesOf(int unit) const { return replyTimes.value(unit); }
    // Sets the next request: a read of the item, or a write of the queue's.
    void setReadRequest(const RegItem& item);
    void setWriteRequest(const RegWrite& write);
    static void appendWord(QByteArray& buffer, int word, bool highFirst);
    // A register's word in a reply, in the link's byte order.
    int wordAt(const uint8_t* bytes) const;
    // Sends the request in sendBuffer after the wait time, over a serial
    // line once the line has settled.
    void sendRequest();
    // The request in sendBuffer goes out as a new request.
    void sendNew();
    // Sends a copy of the request in flight.
    void sendCopy();
    // Sets the reply timer for the next copy, the stale time, the silence
    // or the line said busy.
    void armDeadline();
    // The request due has waited the stale time.
    void beStale();
    // Nothing came for the request in flight for five patiences, or the
    // serial line kept the request due back for LineBusyMs.
    void beSilent();
    // The request in flight was the silent unit's: its rows stop until it
    // is asked again.
    void unitSilent(int unit);
    // A silent unit's read went unanswered for its reply time.
    void probeUnanswered();
    // A TCP frame that answers no request in flight carries the id of a
    // silent unit's last read, or of a copy of it: the unit answers again.
    bool silentUnitAnswered(int id, int protocol, int unit);
    // Another unit than `unit` answers: it is neither silent nor refused.
    bool otherUnitAnswers(int unit) const;
    // The unit's reads are skipped in the cycle.
    bool skipsUnit(int unit) const;
    // The values of the unit, and its reads of the cycle so far, are
    // forgotten; its edits and writes not confirmed are recorded.
    void dropUnit(int unit);
    // The read in flight goes without its value (kept as not stored), and
    // the unit's rows are dropped when `dropRows`; the next read, or the
    // cycle end, follows.
    void passRead(int unit, bool dropRows);
    // The silent unit's read in flight is asked again later; a reply to it,
    // however late, still ends the silence.
    void askUnitLater(int unit);
    // How long a serial line must stay quiet before it is settled.
    int quietMs() const;
    // A frame that answers no request in flight was dropped.
    void noteNotTaken(NotTaken::Kind kind, int value = 0, int asked = 0);
    // Appends what arrived to tcpPending; false when the link is gone.
    bool readTcp();
    // Takes the frame at the front of tcpPending when it carries the id of
    // a copy of the request in flight, and its protocol and unit id.
    void takeTcpFrame(int size);
    // Takes one RTU frame when it answers the request in flight.
    void takeRtuFrame(const QByteArray& frame);
    // How many bytes at the front of what came at once are noise before a
    // frame of the station that passes its check; 0 when the front frame
    // passes, or no such frame follows.
    int noiseBeforeFrame(const QByteArray& bytes) const;
    // What the serial line holds.
    QByteArray readFrame();
    // Takes what came on the serial line and is not read yet (the port's
    // and the system's buffer), without waiting for the frame gap.
    void takeWhatCame();
    // Takes a PDU placed as the reply to the copy numbered `copy` (from 0;
    // -1 over a serial line, where a reply does not tell): next request or
    // stop.
    void dealPdu(const char* pdu, int size, int copy);
    // A reply to the request in flight was taken.
    void replyTaken(int copy);
    // The reply answers the request in sendBuffer and is long enough.
    bool replyFits(const char* pdu, int size) const;
    // Takes a reply: sets the next request.
    void dealReply(const char* pdu);
    // The function of the request in flight.
    int requestFunction() const;
    bool requestIsWrite() const;
    bool isExceptionReply(const char* pdu, int size) const;
    void dealException(int code);
    // The write in flight went twice and was not answered.
    void giveUpWrites();
    // The write in flight was taken, the device storing `stored`; a
    // variable's last register taken completes it.
    void writeTaken(int stored);
    // Sets the half or halves of the variable that the register carries.
    void holdRegister(int key, int reg, int value);
    void forgetRegister(int key, int reg);
    // The register is known to hold the value, in each half it carries.
    bool holdsRegister(int key, int reg, int value) const;
    // The next write of the write phase, or the first read of a new cycle.
    void nextAfterWrite();
    // Sets the first read of a new cycle; false when no unit's rows are
    // left to read.
    bool startCycle();
    // Sets the next read of the cycle (read items skipped are kept as not
    // stored); false at the cycle end.
    bool setNextRead();
    // Queues the writes and stores the cycle's reads; sets the first write
    // or the first read of the next cycle.
    void endCycle();
    void queueChangedWrites();
    void storeReadValues();
    void onLinkLost();

    QMap<int, int> valueMap;
    QMap<int, int> deviceValues;
    // Edits of variables read and written, to be written at the cycle end.
    QMap<int, int> pendingEdits;
    QMap<int, RegLink> regLinks;
    QList<RegItem> readItems;
    QSet<int> readKeys;
    QList<RegWrite> writeQueue;
    QList<int16_t> readValues;
    // Per read value: not stored (its unit skipped or silent since). Keeps
    // its capacity when cleared: a cycle allocates nothing for it.
    std::vector<bool> readDropped;
    QMap<int, Refusal> refused;
    // Reads refused, per unit.
    QMap<int, Refusal> refusedReads;
    // What is known of each unit of the read rows since polling began.
    struct Unit {
        bool answered = false;
        bool silent = false;
        // A silent unit: when its next read goes, and the ids of the last
        // read it left unanswered (first and one past the last copy) with
        // when it first went.
        qint64 askAt = 0;
        uint16_t lastIdFirst = 0;
        uint16_t lastIdEnd = 0;
        qint64 lastSentAt = 0;
    };
    QMap<int, Unit> units;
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
    // The next request (serial: station byte and PDU; TCP: the PDU) and
    // its unit (over a serial line the station).
    QByteArray sendBuffer;
    int sendUnit = 0;
    QString iniPath;
    Settings settings;
    int comStateKey = 100;
    int fpsKey = 101;
    int frameCount = 0;
    int stationRefusal = -1;
    QTimer rs232RecTimer;
    // The wait before a request, and over a serial line the wait for quiet.
    QTimer delaySendTimer;
    QTimer fpsTimer;
    // Runs while a TCP connection is made without waiting.
    QTimer connectTimer;
    // Runs while a failed serial port is opened again; why it failed.
    QTimer portRetryTimer;
    bool portMissing = false;
    QString portFailure;
    // Checks the reply deadline; not restarted for each request, so that a
    // request costs no timer registration.
    QTimer replyTimer;
    QElapsedTimer clock;

    // The request in flight as framed, when each copy went (the first when
    // it first went), its reply time, when its next copy goes and when the
    // device is said not to answer it; whether a reply is awaited, and
    // whether it is a silent unit's read, which goes once.
    QByteArray sentFrame;
    std::vector<qint64> copySentAt;
    int requestReplyTime = ReplyTimeoutMs;
    qint64 nextCopyAt = 0;
    qint64 silentAt = 0;
    bool awaiting = false;
    bool asking = false;
    // The request due: since when (0: none), since when it is held back
    // for a quiet serial line (0: it is not), and whether it has waited the
    // stale time.
    qint64 dueSince = 0;
    qint64 heldSince = 0;
    bool stale = false;
    // The request in flight went unanswered for five patiences, or the line
    // kept it back.
    bool silent = false;
    NotTaken lastNotTaken;
    // TCP transaction ids: of the first copy of the request last sent (each
    // copy has the next) and of the next copy.
    uint16_t firstCopyId = 0;
    uint16_t nextId = 0;

    // The link and what is known of it; kept over Stop and Start.
    QString linkId;
    QMap<int, ModbusReplyTimes> replyTimes;
    // Over a serial line: a reply to an earlier request may still come, so
    // the next request waits for quiet (the longest reply time when
    // `quietLong`, or while replies owed are of a request that got none);
    // how many replies may still come (of the copies of a request cut
    // short or given up, or the other copies of one answered); when what
    // could be the device's reply last came and the last copy went;
    // whether the last request sent was a write.
    bool unsettled = false;
    bool quietLong = false;
    int owedReplies = 0;
    bool owedUnanswered = false;
    qint64 lastDeviceFrameAt = 0;
    qint64 lastSendAt = 0;
    bool lastSentWrite = false;
    // A reply taken after copies went, timed from the first and the last
    // copy: which one counts is known once the line has settled.
    struct CopiedReply {
        bool pending = false;
        bool write = false;
        int fromFirst = 0;
        int fromLast = 0;
    } copiedReply;

    // Bytes of a TCP reply that has not fully arrived; kept allocated.
    QByteArray tcpPending;
    // What one read takes, reused.
    QByteArray readBuffer;
    // Set while a chain of requests runs; a dropped TCP link then reads as
    // "not connected" instead of polling.
    bool polling = false;
};
