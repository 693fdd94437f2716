#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "testenv.h"

// Runs the controller simulator (tools/cncsim) on a loopback address and
// talks to its control port. The interpreter comes from env CNCSIM_PYTHON,
// the script from env CNCSIM.
class CncSim
{
public:
    static constexpr quint16 protocolPort = 60000;
    static constexpr quint16 controlPort = 60099;

    explicit CncSim(const QString& host = testenv::host());
    ~CncSim();
    CncSim(const CncSim&) = delete;
    CncSim& operator=(const CncSim&) = delete;

    // Starts the simulator and waits for "cncsim ready"; prints its stderr
    // on failure.
    bool start(const QStringList& extraArgs = {});
    void stop();
    bool isRunning() const;
    QString host() const { return m_host; }

    // One control request and its reply; {"ok":false,"error":...} when the
    // control port cannot be reached.
    QJsonObject control(const QJsonObject& request);

    bool setVar(int32_t address, int32_t value);
    int32_t var(int32_t address, bool* ok = nullptr);
    // kind and nth as the control port takes them; extra holds the kind's
    // parameters (ms, k, delta, code, service).
    bool setFault(const QString& kind, int nth = 0, const QJsonObject& extra = {});
    bool clearFaults();
    // Request frames received, oldest first; service "protocol" or "serial",
    // or all when empty.
    QList<QByteArray> received(const QString& service = {});
    // The same with the TCP connection each came on (numbered from 1 as the
    // simulator accepted them; 0 for other services) and the simulator's
    // clock in ms when it came.
    struct Receipt {
        QByteArray frame;
        int connection = 0;
        qint64 ms = 0;
    };
    QList<Receipt> receipts(const QString& service = {});
    bool clearReceived();
    // Replies of the service that went out while a further request of their
    // connection had already arrived, a copy of the one answered (a resend)
    // not counted (zeroed by clearReceived); -1 on error.
    int queued(const QString& service = QStringLiteral("protocol"));
    QJsonObject dnc();
    QJsonObject mdi();

private:
    QString m_host;
    QProcess m_process;
};
