// The register-map page's test mode against the libmodbus slave, over TCP
// and over a pty: every refused or torn write is said, per variable, until
// that variable is written whole, and the value cells show only what the
// device holds, a 16-bit one as its register holds it.

#include "modbuspeer.h"
#include "ptypair.h"
#include "testmodepage.h"

#include <QLoggingCategory>

#include <limits>

using masterrig::Row;
Q_DECLARE_METATYPE(Row)

namespace {

// 74565 = 0x12345: 9029 to the low register, 1 to the high one.
constexpr int Wide = 74565;
constexpr int Initial = 11;

}  // namespace

class TestRegbridgeTestMode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyRefusedWriteIsSaid();
    void refusalGoesOnceWrittenWhole_data();
    void refusalGoesOnceWrittenWhole();
    void stoppedPollingShowsNoValues_data();
    void stoppedPollingShowsNoValues();
    void thirtyTwoBitWriteSteps_data();
    void thirtyTwoBitWriteSteps();
    void sixteenBitCellsAndEdits_data();
    void sixteenBitCellsAndEdits();
    void unchangedEditKeepsWhatTheDeviceHolds_data();
    void unchangedEditKeepsWhatTheDeviceHolds();

private:
    // The slave and a page whose link page reaches it over `link` ("tcp"
    // or "rtu"), with the rows in its table; test mode not yet on.
    bool startPage(const QString& link, const QList<Row>& rows);
    // The 32-bit value the device holds in two registers.
    int held(int low, int high);

    ModbusPeer m_peer;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<testmode::Page> m_rig;
    QString m_dir;
};

void TestRegbridgeTestMode::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
}

void TestRegbridgeTestMode::init()
{
    m_dir = testmode::freshDir();
}

void TestRegbridgeTestMode::cleanup()
{
    m_rig.reset();
    m_peer.stop();
    m_pty.reset();
}

bool TestRegbridgeTestMode::startPage(const QString& link, const QList<Row>& rows)
{
    QVariantMap com;
    if (link == QLatin1String("rtu")) {
        m_pty = std::make_unique<PtyPair>();
        if (!m_pty->start() || !m_peer.startRtu(m_pty->b(), testmode::Station))
            return false;
        com = masterrig::serialLink(m_pty->a(), testmode::Station);
    } else {
        if (!m_peer.startTcp(testenv::host(), masterrig::TcpPort))
            return false;
        com = masterrig::tcpLink(testenv::host());
    }
    for (int reg = 0; reg < 20; ++reg) {
        if (!m_peer.setRegister(reg, Initial))
            return false;
    }
    m_rig = std::make_unique<testmode::Page>();
    return m_rig->open(m_dir, com, rows);
}

int TestRegbridgeTestMode::held(int low, int high)
{
    return m_peer.registerValue(high) << 16 | m_peer.registerValue(low);
}

// Two 32-bit variables set at once; the device refuses the high half of
// each, with different exceptions: both are said, with what it holds.
void TestRegbridgeTestMode::everyRefusedWriteIsSaid()
{
    QVERIFY(startPage("tcp", {{1, 10, 32, "R5 R6", "RW"}, {1, 20, 32, "R7 R8", "RW"}}));
    QVERIFY(m_peer.refuseWrites(6, 3));
    QVERIFY(m_peer.refuseWrites(8, 2));
    m_rig->toggleTestMode();
    const QString before = QString::number(Initial << 16 | Initial);
    QTRY_COMPARE(m_rig->cell(0), before);
    QTRY_COMPARE(m_rig->cell(1), before);
    QCOMPARE(m_rig->edit(0, Wide), QString());
    QCOMPARE(m_rig->edit(1, Wide), QString());
    QTRY_COMPARE(m_peer.registerValue(7), 9029);
    QCOMPARE(m_peer.registerValue(5), 9029);

    QTRY_VERIFY2(m_rig->lineOf(10).contains("设备现存：") && m_rig->lineOf(20).contains("设备现存："), qPrintable(m_rig->said()));
    const QString torn = QString::number(9029 + (Initial << 16));
    for (const auto& expected : {QStringList{"10", "R5=9029 R6=11", "异常码3：非法数据值"},
                                 QStringList{"20", "R7=9029 R8=11", "异常码2：非法数据地址"}}) {
        const QString line = m_rig->lineOf(expected[0].toInt());
        for (const QString& part : {QStringLiteral("写入不完整"), QStringLiteral("74565"), expected[1], expected[2],
                                    QStringLiteral("变量值") + torn})
            QVERIFY2(line.contains(part), qPrintable(part + " not in: " + line));
    }
    QCOMPARE(m_rig->cell(0), torn);
    QCOMPARE(m_rig->cell(1), torn);
    QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_two_refusals");
}

// A refusal is said until its variable is written whole: a read-write
// variable written again by the user, a write-only one whose repeated write
// the device takes once the refusal lifts.
void TestRegbridgeTestMode::refusalGoesOnceWrittenWhole_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<int>("refused");  // the register the device refuses
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("first");   // the value refused
    QTest::addColumn<int>("second");  // the value written whole; 0: the first again
    QTest::addColumn<QString>("text");
    QTest::newRow("read-write, high half") << Row{1, 20, 32, "R7 R8", "RW"} << 8 << 2 << Wide << 5 << "写入不完整";
    QTest::newRow("write-only") << Row{1, 30, 16, "R9", "W"} << 9 << 4 << 7 << 0 << "写入被拒绝";
}

void TestRegbridgeTestMode::refusalGoesOnceWrittenWhole()
{
    QFETCH(Row, row);
    QFETCH(int, refused);
    QFETCH(int, code);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QString, text);
    // A read row shows when polling runs.
    QVERIFY(startPage("tcp", {{1, 1, 16, "R0", "R"}, row}));
    QVERIFY(m_peer.refuseWrites(refused, code));
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QString::number(Initial));
    QCOMPARE(m_rig->edit(1, first), QString());
    QTRY_VERIFY2(m_rig->lineOf(row.varAddress).contains(text), qPrintable(m_rig->said()));
    QVERIFY2(m_rig->lineOf(row.varAddress).contains(QStringLiteral("异常码%1").arg(code)), qPrintable(m_rig->said()));

    QVERIFY(m_peer.refuseWrites(refused, 0));
    if (second != 0)
        QCOMPARE(m_rig->edit(1, second), QString());
    const int whole = second != 0 ? second : first;
    QTRY_COMPARE(m_peer.registerValue(refused), row.length == 32 ? 0 : whole);
    QTRY_COMPARE(m_rig->cell(1), QString::number(whole));
    QTRY_COMPARE(m_rig->said(), QString());
    QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
}

// Polling stopped by a refused read, by a device that went away, or by
// leaving test mode: no cell shows a value, and an edit is not taken.
void TestRegbridgeTestMode::stoppedPollingShowsNoValues_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("stateText");
    QTest::newRow("read refused") << "refused" << "设备返回异常，停止轮询";
    QTest::newRow("device gone") << "gone" << "未连接";
    QTest::newRow("test mode off") << "off" << "";
}

void TestRegbridgeTestMode::stoppedPollingShowsNoValues()
{
    QFETCH(QString, stop);
    QFETCH(QString, stateText);
    QList<Row> rows{{1, 1, 16, "R5", "RW"}, {1, 2, 16, "R6", "W"}};
    // Register 150 is beyond the slave's: a read of it is refused.
    if (stop == "refused")
        rows << Row{1, 3, 16, "R150", "R"};
    QVERIFY(startPage("tcp", rows));
    m_rig->toggleTestMode();
    if (stop == "refused") {
        QTRY_COMPARE(m_rig->state(), stateText);
        QVERIFY2(m_rig->said().contains("读取被拒绝") && m_rig->said().contains("R150"), qPrintable(m_rig->said()));
    } else {
        QTRY_COMPARE(m_rig->cell(0), QString::number(Initial));
        QVERIFY(m_rig->edit(1, 8).isEmpty());
        QTRY_COMPARE(m_peer.registerValue(6), 8);
        QTRY_COMPARE(m_rig->cell(1), QStringLiteral("8"));
        if (stop == "gone") {
            // A refusal said with what the device held no longer says so.
            QVERIFY(m_peer.refuseWrites(5, 3));
            QVERIFY(m_rig->edit(0, 9).isEmpty());
            QTRY_VERIFY2(m_rig->lineOf(1).contains("设备现存：R5=11"), qPrintable(m_rig->said()));
            m_peer.stop();
            QTRY_COMPARE(m_rig->state(), stateText);
            QVERIFY2(m_rig->lineOf(1).contains("轮询已停止") && !m_rig->lineOf(1).contains("设备现存："),
                     qPrintable(m_rig->said()));
        } else {
            m_rig->toggleTestMode();
        }
    }
    for (int r = 0; r < rows.size(); ++r)
        QVERIFY2(m_rig->cell(r).isEmpty(), qPrintable(QStringLiteral("row %1 shows %2").arg(r).arg(m_rig->cell(r))));
    if (stop == "off")
        return;
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_stopped_" + stop);

    const long served = stop == "refused" ? m_peer.requestCount() : 0;
    const QString box = m_rig->edit(0, 555);
    QVERIFY2(box.contains("未在轮询"), qPrintable(box));
    QTest::qWait(3 * MdRegMapSettings::RefreshMs);
    QCOMPARE(m_rig->cell(0), QString());
    if (stop == "refused") {
        QCOMPARE(m_peer.registerValue(5), Initial);
        QCOMPARE(m_peer.requestCount(), served);
    }
}

// The steps of a 32-bit write, over both links: the device refuses the
// first register's write, the second's, both or none, with exception 2, 3
// or 4, for two read-write variables and a write-only one set at once.
// After the writes, after the refusals lift and one variable is written
// whole, and after the device changes a register, every refused or torn
// variable is named with what the device holds, variables written whole say
// nothing, and the cells show what the device holds and nothing else.
void TestRegbridgeTestMode::thirtyTwoBitWriteSteps_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QList<int>>("refusedHalves");  // 0 the low register, 1 the high one
    QTest::addColumn<int>("code");
    for (const char* link : {"tcp", "rtu"}) {
        QTest::addRow("%s none", link) << link << QList<int>{} << 0;
        for (int code : {2, 3, 4}) {
            QTest::addRow("%s first %d", link, code) << link << QList<int>{0} << code;
            QTest::addRow("%s second %d", link, code) << link << QList<int>{1} << code;
            QTest::addRow("%s both %d", link, code) << link << QList<int>{0, 1} << code;
        }
    }
}

void TestRegbridgeTestMode::thirtyTwoBitWriteSteps()
{
    QFETCH(QString, link);
    QFETCH(QList<int>, refusedHalves);
    QFETCH(int, code);
    struct Var {
        int address;
        int low;
        int high;
        bool readable;
    };
    const QList<Var> vars{{10, 5, 6, true}, {20, 7, 8, true}, {30, 9, 10, false}};
    QList<Row> rows;
    for (const Var& v : vars)
        rows << Row{1, v.address, 32, QStringLiteral("R%1 R%2").arg(v.low).arg(v.high), v.readable ? "RW" : "W"};
    QVERIFY(startPage(link, rows));
    for (const Var& v : vars) {
        for (int half : refusedHalves)
            QVERIFY(m_peer.refuseWrites(half == 0 ? v.low : v.high, code));
    }
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QString::number(Initial << 16 | Initial));
    for (int r = 0; r < vars.size(); ++r)
        QCOMPARE(m_rig->edit(r, Wide), QString());

    const bool lowRefused = refusedHalves.contains(0);
    const bool refused = !refusedHalves.isEmpty();
    const int lowAfter = lowRefused ? Initial : 9029;
    // A refused low half leaves the high one unwritten.
    const int highAfter = refused ? Initial : 1;
    const auto deviceSays = [&](const Var& v) {
        return QStringLiteral("设备现存：R%1=%2 R%3=%4，变量值%5")
            .arg(v.low)
            .arg(m_peer.registerValue(v.low))
            .arg(v.high)
            .arg(m_peer.registerValue(v.high))
            .arg(held(v.low, v.high));
    };
    // Every variable's text and cell against the device: `whole` is set for
    // the variables written whole since their refusal.
    const auto check = [&](const QList<int>& whole, const char* step) {
        for (int r = 0; r < vars.size(); ++r) {
            const Var& v = vars[r];
            const QString line = m_rig->lineOf(v.address);
            const QString where = QStringLiteral("%1, variable %2: ").arg(step).arg(v.address);
            if (!refused || whole.contains(v.address)) {
                QVERIFY2(line.isEmpty(), qPrintable(where + line));
            } else {
                QVERIFY2(line.contains(lowRefused ? "写入被拒绝" : "写入不完整"), qPrintable(where + line));
                QVERIFY2(line.contains(QStringLiteral("拒绝了寄存器R%1（异常码%2")
                                           .arg(lowRefused ? v.low : v.high)
                                           .arg(code)),
                         qPrintable(where + line));
                QVERIFY2(line.contains(QStringLiteral("未写寄存器R%1").arg(v.high)) == lowRefused,
                         qPrintable(where + line));
                const QString holds = v.readable ? deviceSays(v) : QStringLiteral("该变量只写，读不回设备现存的值");
                QVERIFY2(line.contains(holds), qPrintable(where + line + " lacks " + holds));
            }
            // Only a read-back or a whole write tells what the device holds.
            const bool known = v.readable || !refused || whole.contains(v.address);
            const QString expected = known ? QString::number(held(v.low, v.high)) : QString();
            QVERIFY2(m_rig->cell(r) == expected, qPrintable(where + "cell " + m_rig->cell(r) + ", device " + expected));
        }
        QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
    };

    QTRY_COMPARE(m_peer.registerValue(5), lowAfter);
    QTRY_COMPARE(m_peer.registerValue(10), highAfter);
    if (refused)
        QTRY_VERIFY2(m_rig->lineOf(10).contains("设备现存：") && m_rig->lineOf(20).contains("设备现存：")
                         && !m_rig->lineOf(30).isEmpty(),
                     qPrintable(m_rig->said()));
    else
        QTRY_VERIFY(m_rig->cell(0) == QString::number(Wide) && m_rig->cell(2) == QString::number(Wide));
    QTRY_COMPARE(m_rig->cell(0), QString::number(held(5, 6)));
    QTRY_COMPARE(m_rig->cell(1), QString::number(held(7, 8)));
    check({}, "after the writes");
    if (QTest::currentTestFailed())
        return;
    if (link == "tcp" && refusedHalves == QList<int>{1} && code == 3)
        testenv::screenshot(&m_rig->page, "regbridge_test_mode_torn_writes");

    // The refusals lift; variable 20 is written whole, and so is the
    // write-only 30, which goes out again in every cycle.
    for (const Var& v : vars) {
        QVERIFY(m_peer.refuseWrites(v.low, 0));
        QVERIFY(m_peer.refuseWrites(v.high, 0));
    }
    QCOMPARE(m_rig->edit(1, 5), QString());
    QTRY_COMPARE(m_rig->cell(1), QStringLiteral("5"));
    QTRY_COMPARE(m_rig->cell(2), QString::number(Wide));
    QCOMPARE(m_peer.registerValue(8), 0);
    QTRY_VERIFY2(m_rig->lineOf(20).isEmpty() && m_rig->lineOf(30).isEmpty(), qPrintable(m_rig->said()));
    check({20, 30}, "written whole");
    if (QTest::currentTestFailed())
        return;

    // The device's register changes: what is said and shown follows it.
    QVERIFY(m_peer.setRegister(5, 77));
    QTRY_COMPARE(m_rig->cell(0), QString::number(held(5, 6)));
    if (refused)
        QTRY_VERIFY2(m_rig->lineOf(10).contains(deviceSays(vars[0])), qPrintable(m_rig->said()));
    check({20, 30}, "device changed");
}

// A 16-bit cell shows what its register holds; an edit the register cannot
// hold, or of a read-only row, is refused with a word and not written.
void TestRegbridgeTestMode::sixteenBitCellsAndEdits_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("held");  // -1: refused
    QTest::addColumn<QString>("word");
    QTest::newRow("70000") << 0 << 70000 << -1 << "16位寄存器";
    QTest::newRow("-70000") << 0 << -70000 << -1 << "16位寄存器";
    QTest::newRow("65536") << 0 << 65536 << -1 << "16位寄存器";
    QTest::newRow("-32769") << 0 << -32769 << -1 << "16位寄存器";
    QTest::newRow("65535") << 0 << 65535 << 65535 << "";
    QTest::newRow("-1") << 0 << -1 << 65535 << "";
    QTest::newRow("-32768") << 0 << -32768 << 32768 << "";
    QTest::newRow("read-only row") << 1 << 65541 << -1 << "只读";
}

void TestRegbridgeTestMode::sixteenBitCellsAndEdits()
{
    QFETCH(int, row);
    QFETCH(int, value);
    QFETCH(int, held);
    QFETCH(QString, word);
    QVERIFY(startPage("tcp", {{1, 1, 16, "R5", "RW"}, {1, 2, 16, "R6", "R"}}));
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(row), QString::number(Initial));
    const QString box = m_rig->edit(row, value);
    const int reg = 5 + row;
    if (held < 0) {
        QVERIFY2(box.contains(word) && box.contains("值不会写入设备"), qPrintable(box));
        QTest::qWait(3 * MdRegMapSettings::RefreshMs);
        QCOMPARE(m_peer.registerValue(reg), Initial);
        QCOMPARE(m_rig->cell(row), QString::number(Initial));
        return;
    }
    QCOMPARE(box, QString());
    QTRY_COMPARE(m_peer.registerValue(reg), held);
    QTRY_COMPARE(m_rig->cell(row), QString::number(held));
    // The device changes the register itself: the cell follows it.
    QVERIFY(m_peer.setRegister(reg, 5));
    QTRY_COMPARE(m_rig->cell(row), QStringLiteral("5"));
    QTest::qWait(3 * MdRegMapSettings::RefreshMs);
    QCOMPARE(m_rig->cell(row), QStringLiteral("5"));
    QCOMPARE(m_peer.registerValue(reg), 5);
}

// The value dialog opens on what the device holds, whatever a register pair
// holds; confirming it unchanged writes nothing new.
void TestRegbridgeTestMode::unchangedEditKeepsWhatTheDeviceHolds_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");  // -1: a 16-bit row
    QTest::addColumn<int>("shown");
    QTest::newRow("32-bit lowest") << Row{1, 1, 32, "R5 R6", "RW"} << 0 << 0x8000 << std::numeric_limits<int>::min();
    QTest::newRow("32-bit highest") << Row{1, 1, 32, "R5 R6", "RW"} << 0xFFFF << 0x7FFF
                                    << std::numeric_limits<int>::max();
    QTest::newRow("32-bit -1") << Row{1, 1, 32, "R5 R6", "RW"} << 0xFFFF << 0xFFFF << -1;
    QTest::newRow("16-bit 65535") << Row{1, 1, 16, "R5", "RW"} << 0xFFFF << -1 << 65535;
}

void TestRegbridgeTestMode::unchangedEditKeepsWhatTheDeviceHolds()
{
    QFETCH(Row, row);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(int, shown);
    // A read-only row whose changes tell that the poll went round.
    QVERIFY(startPage("tcp", {row, {1, 2, 16, "R7", "R"}}));
    QVERIFY(m_peer.setRegister(5, low));
    if (high >= 0)
        QVERIFY(m_peer.setRegister(6, high));
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QString::number(shown));
    int opened = 0;
    QCOMPARE(m_rig->edit(0, std::nullopt, &opened), QString());
    // Writes go out between read cycles: two cycles after the edit, any
    // write of it has been made.
    for (int mark : {1, 2}) {
        QVERIFY(m_peer.setRegister(7, mark));
        QTRY_COMPARE(m_rig->cell(1), QString::number(mark));
    }
    QCOMPARE(m_peer.registerValue(5), low);
    if (high >= 0)
        QCOMPARE(m_peer.registerValue(6), high);
    QCOMPARE(m_rig->cell(0), QString::number(shown));
    QCOMPARE(opened, shown);
}

QTEST_MAIN(TestRegbridgeTestMode)
#include "test_regbridge_testmode.moc"
