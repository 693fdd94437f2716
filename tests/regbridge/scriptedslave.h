#pragma once

// A Modbus slave scripted in the test process, over TCP or a serial line:
// holding registers in a map, function 0x03 (one register) and 0x06, and one
// armed fault for the next request of a function and register: its reply
// lost, sent late, sent twice, refused with an exception, or the link
// dropped instead.

#include <QByteArray>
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
    // The copy of a doubled reply follows after this gap.
    static constexpr int CopyGapMs = 30;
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

    QMap<int, int> registers;

private:
    void onTcpData();
    void onRtuData();
    // The reply PDU to a request PDU; a write is taken unless refused.
    QByteArray answer(const QByteArray& pdu, bool refuse);
    // Serves one request; `frame` wraps a reply PDU for the link.
    void serve(const QByteArray& pdu, const std::function<QByteArray(const QByteArray&)>& frame);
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
};
