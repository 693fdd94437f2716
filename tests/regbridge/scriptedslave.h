#pragma once

// A Modbus slave scripted in the test process, over TCP or a serial line:
// holding registers in a map, function 0x03 (one register) and 0x06, and one
// armed fault for the next request of a function and register: its reply
// lost, sent late (on a serial line the requests that come meanwhile are
// served after it), sent twice, refused with an exception, or the link
// dropped instead. It may also be slow (by a set or a random lag), serving
// one request after the other as gateways and serial devices do, lose a
// share of its replies, answer with another unit or protocol id, put noise
// on the line, or be a TCP gateway to several units; another device's reply
// may come before each of its own, and now and then a reply may be much
// slower than the rest. Over TCP it serves every unit alike unless it is a
// gateway, whose units may be slow, silent or refuse. On a serial line it
// may put noise or another station's frames on the line at random, a stray
// byte after each reply, and double replies, and its port may be opened
// again after the line was gone. Every value a register takes is kept with
// its time.

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QList>
#include <QPair>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;
class QextSerialPort;

class ScriptedSlave : public QObject
{
    Q_OBJECT
public:
    enum Fault { Lose, Late, Twice, Refuse, Drop };
    // A reply of another device: over RTU another station's, over TCP one
    // with the request's transaction id and another unit or protocol id.
    enum Stray { NoStray, OtherStation, OtherUnit, OtherProtocol };
    // The copy of a doubled reply follows after this gap.
    static constexpr int CopyGapMs = 30;
    // Another device's reply comes this long before the slave's own: apart
    // on a serial line, where a 10 ms gap ends a frame.
    static constexpr int StrayGapMs = 30;
    // What another device's read reply carries.
    static constexpr int StrayValue = 999;
    static constexpr int StrayUnit = 7;
    static constexpr int RefusalCode = 4;

    ScriptedSlave();
    ~ScriptedSlave() override;

    bool listenTcp(const QString& host, int port);
    bool openRtu(const QString& device, int station);
    // The serial port opened again (after its line was gone and came
    // back); the requests being served go on.
    bool reopenRtu();

    // The next request of `function` for register `reg` gets `fault`; a
    // late reply goes out `lateMs` after the request.
    void arm(int function, int reg, Fault fault, int lateMs = 0);
    bool fired() const { return m_fired; }
    // While set, no request is answered or taken.
    void setSilent(bool silent) { m_silent = silent; }
    // Each reply, or only each write's echo, goes `lagMs` after its request
    // is taken (a write is stored when taken); one after the other: a
    // request is taken once the one before is answered, else each when it
    // comes.
    void setLag(int lagMs, bool writesOnly, bool oneAfterTheOther);
    // The next requests taken wait these lags, one each in turn, one after
    // the other; then the lag set applies again.
    void setNextLags(const QList<int>& lagsMs) { m_nextLags = lagsMs; }
    // The first request taken once `everyMs` have gone by since the last
    // such one (or since this call) waits `spikeMs` instead of its lag,
    // one after the other; 0 ends it.
    void setSpikes(int spikeMs, int everyMs);
    // The lag of the request being served one after the other (0 when
    // none), and the requests waiting behind it.
    int lagInService() const { return m_lagInService; }
    int waitingRequests() const { return m_waiting.size(); }
    void setStray(Stray stray) { m_stray = stray; }
    // Each reply lag drawn from minMs to maxMs (one after the other), from
    // a generator seeded with `seed`; 0 and 0 ends it.
    void setRandomLag(int minMs, int maxMs, quint32 seed);
    // Each reply is lost with this chance (the request is taken all the
    // same), drawn from a generator seeded with `seed`.
    void setLoss(double chance, quint32 seed);
    // Every TCP reply carries this unit or protocol id instead of the
    // request's; -1 echoes the request's.
    void setReplyIds(int unit, int protocol);
    // A gateway: requests to a unit listed are served from its registers,
    // to any other not at all. Empty: every unit is served from `registers`.
    QMap<int, QMap<int, int>> units;
    // Words low byte first in requests and replies, and the CRC high byte
    // first, as a master with that byte order sends them.
    void setLowByteFirst(bool words, bool crc);
    // Puts bytes on the line as they are.
    void sendRaw(const QByteArray& bytes) { send(bytes); }
    // What goes on the line at random times between minMs and maxMs, from a
    // generator seeded with `seed`: a noise byte, or a read reply of
    // another station. NoNoise ends it.
    enum Noise { NoNoise, NoiseByte, OtherStationFrame };
    void setNoise(Noise noise, int minMs, int maxMs, quint32 seed);
    // A byte follows each reply at once, as a driver turning round puts it.
    void setStrayByteAfterReplies(bool on) { m_strayAfter = on; }
    // Each reply goes twice (CopyGapMs apart) with this chance. With
    // `stallMs`, the process stands still that long once the copy went (a
    // loaded machine): the copy is then read as the master's next request
    // falls due.
    void setDoubling(double chance, quint32 seed, int stallMs = 0);
    // Reads of the register (of a gateway's unit: every request to it) are
    // refused with the exception code; 0 takes them again.
    void refuseReads(int reg, int code) { m_refusedReads[reg] = code; }
    void refuseUnit(int unit, int code) { m_refusedUnits[unit] = code; }
    // A gateway's unit that takes requests but never answers them.
    QSet<int> silentUnits;
    // A gateway's unit whose replies go this late (one after the other,
    // behind the gateway's other requests).
    QMap<int, int> unitLags;
    // A frame of this station, a read reply whose CRC is wrong.
    QByteArray badCrcFrame() const;
    // A request is being served that is the same as the one served before
    // it: a copy whose reply is still to come.
    bool copyInService() const { return m_copyInService; }
    // The most requests that waited to be taken at once.
    int mostWaiting() const { return m_mostWaiting; }
    // Writes of the register taken, of any value or of one value.
    int writes(int reg) const { return m_writes.value(reg); }
    int writes(int reg, int value) const { return m_valueWrites.value(qMakePair(reg, value)); }
    // TCP requests to another unit or protocol id: behind a gateway another
    // device's, never served.
    int misdirected() const { return m_misdirected; }
    // Replies sent (own or another device's) and when the last went, on
    // clock(); and when the last reply of a gateway's unit went (-1: none).
    int repliesSent() const { return m_repliesSent; }
    qint64 lastSentAt() const { return m_lastSentAt; }
    qint64 lastSentAt(int unit) const { return m_unitSentAt.value(unit, -1); }
    const QElapsedTimer& clock() const { return m_clock; }
    // Sets a register of `registers` (or of a gateway's unit), keeping
    // its history.
    void setRegister(int reg, int value, int unit = -1);
    // Whether the register held the value at some time from `sinceMs` (on
    // clock()) to now; a register never set holds 0.
    bool heldSince(int reg, int value, qint64 sinceMs, int unit = -1) const;
    // Whether a reply carrying the value for the register (a read's, or a
    // write's echo) went out at `sinceMs` or later.
    bool sentSince(int reg, int value, qint64 sinceMs, int unit = -1) const;
    // When the register last began to hold the value and until when (the
    // largest time while it still does); false when it never did.
    bool lastHeld(int reg, int value, int unit, qint64* from, qint64* until) const;

    QMap<int, int> registers;

private:
    void onTcpData();
    void onRtuData();
    // The reply PDU to a request PDU of a unit; a write is taken unless
    // refused.
    QByteArray answer(const QByteArray& pdu, bool refuse, int unit = -1);
    // The register map of a unit: a gateway's, else `registers`.
    QMap<int, int>& registersOf(int unit);
    int word(const QByteArray& bytes, int at) const;
    void putWord(QByteArray& bytes, int value) const;
    using Framer = std::function<QByteArray(const QByteArray&)>;
    // Serves one request of a unit; `frame` wraps a reply PDU for the
    // link.
    void serve(const QByteArray& pdu, const Framer& frame, int unit = -1);
    // Serves a request with the lag set.
    void serveLate(const QByteArray& pdu, const Framer& frame, int unit);
    int lagOf(const QByteArray& pdu, int unit);
    void takeNextWaiting();
    // Sends the reply to a request, another device's first when set.
    void reply(const QByteArray& pdu, const QByteArray& answered, const Framer& frame, int unit);
    // Sends the slave's own reply, keeping the value it carries.
    void sendAnswer(const QByteArray& pdu, const QByteArray& answered, const Framer& frame, int unit);
    // A reply frame made another device's.
    QByteArray strayOf(QByteArray frame) const;
    void send(const QByteArray& bytes);
    void sendNoise();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QextSerialPort* m_port = nullptr;
    QString m_device;
    int m_station = 0;
    QByteArray m_pending;
    int m_armedFunction = 0;
    int m_armedReg = 0;
    Fault m_fault = Lose;
    int m_lateMs = 0;
    bool m_fired = false;
    bool m_silent = false;
    int m_lagMs = 0;
    bool m_lagWritesOnly = false;
    bool m_oneAfterTheOther = true;
    QList<int> m_nextLags;
    int m_spikeMs = 0;
    int m_spikeEveryMs = 0;
    qint64 m_lastSpikeAt = 0;
    int m_lagInService = 0;
    struct Waiting {
        QByteArray pdu;
        Framer frame;
        int unit;
    };
    QList<Waiting> m_waiting;
    bool m_busy = false;
    int m_mostWaiting = 0;
    // Unanswered requests taken, when each is served as it comes.
    int m_inService = 0;
    QMap<int, int> m_writes;
    QMap<QPair<int, int>, int> m_valueWrites;
    Stray m_stray = NoStray;
    int m_misdirected = 0;
    int m_randomMin = 0;
    int m_randomMax = 0;
    QRandomGenerator m_lagRandom;
    double m_loss = 0;
    QRandomGenerator m_lossRandom;
    int m_replyUnit = -1;
    int m_replyProtocol = -1;
    bool m_wordsLowFirst = false;
    bool m_crcHighFirst = false;
    QByteArray m_lastTaken;
    bool m_copyInService = false;
    int m_repliesSent = 0;
    qint64 m_lastSentAt = -1;
    QMap<int, qint64> m_unitSentAt;
    Noise m_noise = NoNoise;
    int m_noiseMin = 0;
    int m_noiseMax = 0;
    QRandomGenerator m_noiseRandom;
    QTimer m_noiseTimer;
    bool m_strayAfter = false;
    double m_doubling = 0;
    int m_doublingStallMs = 0;
    QRandomGenerator m_doublingRandom;
    QMap<int, int> m_refusedReads;
    QMap<int, int> m_refusedUnits;
    QElapsedTimer m_clock;
    // Every value each register of each unit (-1: `registers`) took since
    // it was first set, with its time; a register starts at what the map
    // held when first set or written.
    QMap<QPair<int, int>, QList<QPair<qint64, int>>> m_history;
    // The values replies carried for each register of each unit, with
    // their times.
    QMap<QPair<int, int>, QList<QPair<qint64, int>>> m_sent;
};
