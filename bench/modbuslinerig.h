#pragma once

// What the Modbus line benchmarks share: the tests' scripted slave over a
// pty (RTU) or on loopback (TCP) and a master polling it, five read-write
// rows (R1 to R5, or a gateway's units 1, 1, 2, 2 and 3), the wait time
// 20 ms as the link page sets it.

#include "modbusclient_k4.h"
#include "ptypair.h"
#include "scriptedslave.h"

#include <memory>

namespace linerig {

constexpr int Port = 1502;
constexpr int Station = 1;
constexpr int WaitTimeMs = 20;
constexpr int Rows = 5;
// What R1 to R5 hold (a gateway: units 1 and 2 R1 and R2, unit 3 R1).
const QMap<int, int> Registers{{1, 105}, {2, 106}, {3, 108}, {4, 109}, {5, 111}};

void runEvents(int ms);

class Rig
{
public:
    // The slave set up, `set` applied to it, and the master started.
    bool start(bool tcp, const QString& host, bool gateway = false,
               const std::function<void(ScriptedSlave&)>& set = nullptr);
    // The master started again with the same settings.
    bool startAgain() { return m_master->start(m_settings); }
    ScriptedSlave& slave() { return *m_slave; }
    ModbusClient_K4& master() { return *m_master; }
    // Row n's variable key (rows from 1).
    static int key(int row) { return row; }
    // Rows whose value is shown but is not what their register holds.
    int wrongCells() const;
    bool anyShown() const;
    int state() const { return m_master->varValue(m_master->linkStateKey()); }

private:
    std::unique_ptr<ScriptedSlave> m_slave;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<ModbusClient_K4> m_master;
    ModbusClient_K4::Settings m_settings;
    bool m_gateway = false;
};

}  // namespace linerig
