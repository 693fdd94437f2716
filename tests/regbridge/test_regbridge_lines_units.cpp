// The table's rows of units and ids over TCP (replies of another unit or
// protocol id, a gateway of several units, one of them silent, refusing or
// slow, a device that answers unit 0 only, the connection closed
// mid-request, TCP with the serial line enabled too) and of the sample
// configurations.

#include "linestable.h"

#include <QElapsedTimer>

using namespace linestable;

namespace {

// A gateway's rows: units 1, 1, 2, 2 and 3.
const QList<masterrig::Row> GatewayRows{{1, 1, 16, "R1", "RW", 1}, {1, 2, 16, "R2", "R", 1}, {1, 3, 16, "R1", "RW", 2},
                                        {1, 4, 16, "R2", "R", 2},  {1, 5, 16, "R1", "RW", 3}};
const QMap<int, QMap<int, int>> GatewayUnits{
    {1, {{1, 105}, {2, 106}}}, {2, {{1, 108}, {2, 109}}}, {3, {{1, 111}}}};

}  // namespace

// Every reply with unit 255, or protocol id 1: not taken, and said so.
void TestRegbridgeLines::otherIds(int unit, int protocol)
{
    QVERIFY(startPage());
    m_slave->setReplyIds(unit, protocol);
    watch();
    QCOMPARE(toggle(), QString());
    const QString word = unit >= 0 ? QStringLiteral("应答来自单元255（询问的是单元1），未采用")
                                   : QStringLiteral("应答的协议号为1（应为0），未采用");
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->state().startsWith(word), SilenceSaidMs);
    for (int r = 0; r < m_cells.size(); ++r)
        QCOMPARE(m_rig->cell(r), QString());
    for (const QString& state : qAsConst(m_watch->states))
        QVERIFY2(!state.startsWith("设备无应答"), qPrintable(m_watch->states.join(" / ")));
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_other_unit_" + QString::number(unit));
}

// A gateway to units 1 and 2, rows of both: each row shows its own unit's
// register, and an edit goes to its unit.
void TestRegbridgeLines::gateway()
{
    const QList<Row> rows{{1, 1, 16, "R1", "RW", 1}, {1, 2, 16, "R2", "RW", 1}, {1, 3, 16, "R1", "R", 2},
                          {1, 4, 16, "R2", "R", 2},  {1, 5, 16, "R3", "RW", 2}};
    QVERIFY(startPage(rows));
    m_slave->units = {{0, {{1, 7}, {2, 0}, {3, 0}}}, {1, {{1, 105}, {2, 106}}}, {2, {{1, 108}, {2, 109}, {3, 111}}}};
    for (int r = 0; r < rows.size(); ++r)
        m_cells[r].unit = rows[r].station;
    pollUntilShown();
    edit(4, 311);
    QTRY_COMPARE(m_slave->units[2].value(3), 311);
    QTRY_COMPARE(m_rig->cell(4), QStringLiteral("311"));
    QCOMPARE(m_slave->units[0].value(3), 0);
    QCOMPARE(m_slave->misdirected(), 0);
}

// A gateway whose unit 3 turns silent, refuses every read (exception 11:
// the gateway's target does not respond) or turns slow: units 1 and 2 go
// on being shown and written, unit 3's row shows nothing while it does not
// answer, and the page names unit 3; an edit of its row is refused naming
// it, also one whose value dialog was open while unit 3 fell silent and is
// answered after. A refusing unit is polled again after a Stop and Start.
void TestRegbridgeLines::gatewayUnit(UnitFault fault)
{
    QVERIFY(startPage(GatewayRows));
    m_slave->units = GatewayUnits;
    for (int r = 0; r < GatewayRows.size(); ++r)
        m_cells[r].unit = GatewayRows[r].station;
    pollUntilShown(fault == UnitSlow ? LongestReplyMs : 2000);
    if (fault == UnitSilent || fault == UnitSilentInEdit)
        m_slave->silentUnits.insert(3);
    else if (fault == UnitRefuses)
        m_slave->refuseUnit(3, 11);
    else
        m_slave->unitLags[3] = SlowMs;
    if (fault == UnitSilentInEdit) {
        // Answered once the page names unit 3 silent, or would have.
        QElapsedTimer typing;
        typing.start();
        const QString box = m_rig->edit(4, 333, nullptr, [this, &typing] {
            return m_rig->said().contains("单元3无应答") || typing.elapsed() > SilenceSaidMs;
        });
        QVERIFY2(box.contains("单元3无应答"), qPrintable(box));
    }
    if (fault != UnitSlow) {
        const QString word = fault == UnitRefuses ? QStringLiteral("单元3拒绝读寄存器R1") : QStringLiteral("单元3无应答");
        QTRY_VERIFY2_WITH_TIMEOUT(m_rig->said().contains(word), qPrintable(m_rig->said() + " | " + m_rig->state()),
                                  SilenceSaidMs);
        QCOMPARE(m_rig->cell(4), QString());
        const QString box = m_rig->edit(4, 333);
        QVERIFY2(box.contains("单元3"), qPrintable(box));
        if (fault != UnitSilentInEdit)
            testenv::screenshot(&m_rig->page, fault == UnitSilent ? "regbridge_test_mode_unit_silent"
                                                                  : "regbridge_test_mode_unit_refuses");
    }
    // The other units: a change shows, an edit is written.
    m_slave->setRegister(2, 206, 1);
    m_slave->setRegister(2, 209, 2);
    edit(0, 215);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(1), QStringLiteral("206"), CycleMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(3), QStringLiteral("209"), CycleMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_slave->units[1].value(1), 215, CycleMs);
    QCOMPARE(m_rig->state(), Polling);
    if (fault == UnitRefuses) {
        m_slave->refuseUnit(3, 0);
        QCOMPARE(toggle(), QString());
        QCOMPARE(toggle(), QString());
    }
}

// A device that answers unit 0 only, its rows at station 1 as the sample
// configurations have them: polled, or said not to answer naming unit 1;
// with the rows at station 0 it is polled.
void TestRegbridgeLines::unitZeroOnly()
{
    QVERIFY(startPage());
    m_slave->units = {{0, Values}};
    for (Watch::Cell& cell : m_cells)
        cell.unit = 0;
    watch();
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow() || m_rig->state().contains("单元1"),
                              qPrintable(cellsText()), SilenceSaidMs);
    if (!allCellsFollow()) {
        testenv::screenshot(&m_rig->page, "regbridge_test_mode_unit_not_answered");
        for (int r = 0; r < m_cells.size(); ++r)
            QCOMPARE(m_rig->cell(r), QString());
        QCOMPARE(toggle(), QString());
        for (int r = 0; r < m_cells.size(); ++r)
            m_rig->table()->item(r, regmap::StationNo)->setText(QStringLiteral("0"));
        QCOMPARE(toggle(), QString());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    edit(0, 205);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("205"), CycleMs);
}

// The device closes the connection while a read is in flight, as a
// restarting device does: said not connected, nothing shown; polled again
// after a Stop and Start.
void TestRegbridgeLines::connectionClosed()
{
    QVERIFY(startPage());
    pollUntilShown();
    m_slave->arm(0x03, 3, ScriptedSlave::Drop);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->state(), QStringLiteral("未连接"), SilenceSaidMs);
    for (int r = 0; r < m_cells.size(); ++r)
        QCOMPARE(m_rig->cell(r), QString());
    QCOMPARE(toggle(), QString());
    QCOMPARE(toggle(), QString());
}

// TCP and the serial line both enabled, rows of several stations: TCP is
// used, and nothing is refused on the serial line's account.
void TestRegbridgeLines::tcpWithSerial()
{
    QList<Row> rows = Rows;
    rows[2].station = 2;
    QVERIFY(startPage(rows, {{"SerialPar/enable", true}, {"SerialPar/port", m_dir + "/no-such-tty"}}));
    pollUntilShown();
    QCOMPARE(m_rig->said(), QString());
}

// A device of a sample configuration, its link pointed at the slave (over
// the serial line: TCP tried first and refused), as it is otherwise: its
// byte order, wait time, stations and empty row. A device without rows or
// links does not start, and says it is not connected.
void TestRegbridgeLines::golden(const QString& file, const QString& device)
{
    const bool overSerial = m_link == "rtu";
    const QString path = m_dir + "/" + file + ".config";
    QVERIFY(QFile::copy(QStringLiteral(CNC_GOLDEN_DIR "/") + file + ".config", path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    m_slave = std::make_unique<ScriptedSlave>();
    bool lowFirst = false;
    bool tcp = false;
    {
        QSettings config(path, QSettings::IniFormat);
        config.beginGroup(device + "/COM");
        lowFirst = config.value("CtrlPar/decodeOrder").toInt() == 0;
        tcp = config.value("TcpPar/enable").toBool();
        config.setValue("TcpPar/ipAddress", testenv::host());
        config.setValue("TcpPar/port", overSerial ? ClosedPort : masterrig::TcpPort);
        if (overSerial) {
            m_pty = std::make_unique<PtyPair>();
            QVERIFY(m_pty->start());
            config.setValue("SerialPar/port", m_pty->a());
            QVERIFY(m_slave->openRtu(m_pty->b(), testmode::Station));
        } else {
            QVERIFY(m_slave->listenTcp(testenv::host(), masterrig::TcpPort));
        }
    }
    // A master that tried TCP sends the serial CRC in its byte order.
    m_slave->setLowByteFirst(lowFirst, lowFirst && tcp);
    m_slave->registers = {{0, 1234}, {10, 0x5678}, {11, 0x0001}};
    m_rig = std::make_unique<testmode::Page>();
    m_rig->load(path, device);
    const int rows = m_rig->table()->rowCount();
    m_cells.clear();
    for (int r = 0; r < rows; ++r) {
        const RegMapRow row = regmap::recordFromCells({m_rig->table()->item(r, 0)->text(), m_rig->table()->item(r, 1)->text(),
                                                       m_rig->table()->item(r, 2)->text(), "<->",
                                                       m_rig->table()->item(r, 4)->text(), m_rig->table()->item(r, 5)->text(),
                                                       m_rig->table()->item(r, 6)->text()});
        const bool empty = m_rig->table()->item(r, 0)->text().isEmpty();
        m_cells << Watch::Cell{empty ? -1 : row.reg1, row.length == 1 ? row.reg2 : -1, -1};
    }
    watch();
    QCOMPARE(toggle(), QString());
    if (rows == 0) {
        QTest::qWait(2 * MdRegMapSettings::RefreshMs);
        QCOMPARE(m_rig->state(), QStringLiteral("未连接"));
        QCOMPARE(m_slave->repliesSent(), 0);
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    QCOMPARE(m_rig->said(), QString());
    // 144470 = 0x23456: the 32-bit row's edit, in the device's byte order.
    edit(1, 144470);
    QTRY_COMPARE(m_slave->registers.value(10), 0x3456);
    QTRY_COMPARE(m_slave->registers.value(11), 2);
    QTRY_COMPARE(m_rig->cell(1), QStringLiteral("144470"));
    finish();
}
