#pragma once

// A Modbus slave scripted in the test process, over TCP or a serial line:
// holding registers in a map, function 0x03 (one register) and 0x06, and one
// armed fault for the next request of a function and register: its reply
// lost, sent late, sent twice, refused with an exception, or the link
// dropped instead. It may also be slow, serving one request after the other
// as gateways and serial devices do, and another device's reply may come
// before each of its own.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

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
    void setStray(Stray stray) { m_stray = stray; }
    // The most requests that waited to be taken at once.
    int mostWaiting() const { return m_mostWaiting; }
    // Writes of the register taken.
    int writes(int reg) const { return m_writes.value(reg); }
    // TCP requests to another unit or protocol id: behind a gateway another
    // device's, never served.
    int misdirected() const { return m_misdirected; }

    QMap<int, int> registers;

private:
    void onTcpData();
    void onRtuData();
    // The reply PDU to a request PDU; a write is taken unless refused.
    QByteArray answer(const QByteArray& pdu, bool refuse);
    using Framer = std::function<QByteArray(const QByteArray&)>;
    // Serves one request; `frame` wraps a reply PDU for the link.
    void serve(const QByteArray& pdu, const Framer& frame);
    // Serves a request with the lag set.
    void serveLate(const QByteArray& pdu, const Framer& frame);
    int lagOf(const QByteArray& pdu) const;
    void takeNextWaiting();
    // Sends the reply to a request, another device's first when set.
    void reply(const QByteArray& pdu, const QByteArray& answered, const Framer& frame);
    // A reply frame made another device's.
    QByteArray strayOf(QByteArray frame) const;
    void send(const QByteArray& bytes);

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QextSerialPort* m_port = nullptr;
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
    QList<QPair<QByteArray, Framer>> m_waiting;
    bool m_busy = false;
    int m_mostWaiting = 0;
    // Unanswered requests taken, when each is served as it comes.
    int m_inService = 0;
    QMap<int, int> m_writes;
    Stray m_stray = NoStray;
    int m_misdirected = 0;
};
