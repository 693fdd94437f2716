/*
 * Connects a scripted Modbus slave and a polling master, over TCP or a pty, and compares the
 * values the master shows with the slave's registers. start() creates both objects, so it has to
 * come before the checks, with runEvents() turning the event loop in between.
 */
#include "modbuslinerig.h"

#include <QEventLoop>
#include <QTimer>

namespace linerig {

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Rig::start(bool tcp, const QString& host, bool gateway, const std::function<void(ScriptedSlave&)>& set)
{
    m_gateway = gateway;
    m_slave = std::make_unique<ScriptedSlave>();
    ModbusClient_K4::Settings s;
    s.waitTime = WaitTimeMs;
    if (tcp) {
        if (!m_slave->listenTcp(host, Port))
            return false;
        s.tcpEnable = true;
        s.ipAddress = host;
        s.tcpPort = Port;
    } else {
        m_pty = std::make_unique<PtyPair>();
        if (!m_pty->start() || !m_slave->openRtu(m_pty->b(), Station))
            return false;
        s.serialEnable = true;
        s.serialPort = m_pty->a();
        s.stationNo = Station;
    }
    // Row n of a gateway is register (n - 1) % 2 + 1 of unit (n + 1) / 2: row 4 reads register 2
    // of unit 2, set here to 109.
    if (gateway)
        m_slave->units = {{1, {{1, 105}, {2, 106}}}, {2, {{1, 108}, {2, 109}}}, {3, {{1, 111}}}};
    else
        m_slave->registers = Registers;
    // Runs after the defaults, so it can replace them before the master starts.
    if (set)
        set(*m_slave);
    for (int n = 1; n <= Rows; ++n) {
        ModbusClient_K4::MapRow row;
        row.varAddress = n;
        row.access = QStringLiteral("RW");
        row.regs = QStringLiteral("R%1").arg(gateway ? (n - 1) % 2 + 1 : n);
        if (gateway)
            row.station = (n + 1) / 2;
        s.rows.append(row);
    }
    m_settings = s;
    m_master = std::make_unique<ModbusClient_K4>();
    return m_master->start(s);
}

int Rig::wrongCells() const
{
    int wrong = 0;
    for (int n = 1; n <= Rows; ++n) {
        int value = 0;
        // A row without a value is skipped, so 0 also results when nothing is shown; anyShown()
        // tells the two apart.
        if (!m_master->heldValue(key(n), &value))
            continue;
        const int reg = m_gateway ? (n - 1) % 2 + 1 : n;
        const int unit = m_gateway ? (n + 1) / 2 : -1;
        const QMap<int, int>& regs = unit >= 0 ? m_slave->units[unit] : m_slave->registers;
        wrong += value != regs.value(reg);
    }
    return wrong;
}

bool Rig::anyShown() const
{
    int value = 0;
    for (int n = 1; n <= Rows; ++n) {
        if (m_master->heldValue(key(n), &value))
            return true;
    }
    return false;
}

}  // namespace linerig
