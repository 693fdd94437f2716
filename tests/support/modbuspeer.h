#pragma once

#include <QProcess>
#include <QString>

// The libmodbus slave (modbus_peer) as a child process: 100 holding
// registers, read and set through its stdin. Killed on destruction.
class ModbusPeer
{
public:
    static constexpr int RegisterCount = 100;

    ModbusPeer() = default;
    ~ModbusPeer();
    ModbusPeer(const ModbusPeer&) = delete;
    ModbusPeer& operator=(const ModbusPeer&) = delete;

    // Each returns once the slave listens (or has opened the device).
    bool startTcp(const QString& host, int port);
    bool startRtu(const QString& device, int station);
    void stop();

    bool setRegister(int reg, int value);
    // Writes to the register get the exception reply `code` from now on
    // (0: taken again).
    bool refuseWrites(int reg, int code);
    // -1 when the slave does not answer.
    int registerValue(int reg);
    // Requests answered since the start.
    long requestCount();

private:
    bool start(const QStringList& args);
    QByteArray command(const QByteArray& line);

    QProcess m_process;
};
