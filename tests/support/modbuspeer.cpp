/*
 * Talks to the slave process one line at a time: start() launches it and waits for "ready", and
 * the register calls go through command(), which writes a line and waits for the line that answers
 * it. Each reply has to be read before the next command goes out, as nothing but their order ties
 * the two together.
 */
#include "modbuspeer.h"

namespace {
constexpr int StartWaitMs = 10000;
constexpr int ReplyWaitMs = 5000;
}

ModbusPeer::~ModbusPeer()
{
    stop();
}

bool ModbusPeer::startTcp(const QString& host, int port)
{
    return start({QStringLiteral("tcp"), host, QString::number(port)});
}

bool ModbusPeer::startRtu(const QString& device, int station)
{
    return start({QStringLiteral("rtu"), device, QString::number(station)});
}

bool ModbusPeer::start(const QStringList& args)
{
    // QProcess does not start a second time while its process runs, so a restart ends the old
    // slave first.
    stop();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(MODBUS_PEER_PATH), args);
    if (!m_process.waitForStarted(StartWaitMs))
        return false;
    // Output can arrive in pieces, so the wait goes on until a whole line is buffered.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(StartWaitMs))
            return false;
    }
    return m_process.readLine().trimmed() == "ready";
}

void ModbusPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(StartWaitMs);
}

QByteArray ModbusPeer::command(const QByteArray& line)
{
    if (m_process.state() != QProcess::Running)
        return QByteArray();
    m_process.write(line + '\n');
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(ReplyWaitMs))
            return QByteArray();
    }
    return m_process.readLine().trimmed();
}

bool ModbusPeer::setRegister(int reg, int value)
{
    return command("set " + QByteArray::number(reg) + ' ' + QByteArray::number(value)) == "ok";
}

bool ModbusPeer::refuseWrites(int reg, int code)
{
    return command("refuse " + QByteArray::number(reg) + ' ' + QByteArray::number(code)) == "ok";
}

int ModbusPeer::registerValue(int reg)
{
    // The conversion fails on an empty reply and on "error" (a register outside 0 to 99), so both
    // give -1, which no 16-bit register value can equal.
    bool ok = false;
    const int value = command("get " + QByteArray::number(reg)).toInt(&ok);
    return ok ? value : -1;
}

long ModbusPeer::requestCount()
{
    bool ok = false;
    const long count = command("count").toLong(&ok);
    return ok ? count : -1;
}
