// The register-map page's test mode against the libmodbus slave and a
// scripted one, over TCP and over a pty: every refused or torn write is
// said, per variable, until that variable is written whole, the value cells
// show only what the device holds, no edit is dropped unsaid, and polling
// goes on once the device answers.

#include "commsetform.h"
#include "masterrig.h"
#include "mdregmapsettings.h"
#include "modalanswer.h"
#include "modbuspeer.h"
#include "programdir.h"
#include "ptypair.h"
#include "scriptedslave.h"
#include "testenv.h"

#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

using masterrig::Row;
Q_DECLARE_METATYPE(Row)

namespace {

// 74565 = 0x12345: 9029 to the low register, 1 to the high one.
constexpr int Wide = 74565;
constexpr int Initial = 11;
constexpr int Station = 1;

struct Rig {
    CommSetForm link;
    MdRegMapSettings page;
};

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
    void everyReplyFault_data();
    void everyReplyFault();
    void silentDeviceIsSaidAndPollingResumes_data();
    void silentDeviceIsSaidAndPollingResumes();
    void editRefusedOnceThePollStopsUnderTheDialog_data();
    void editRefusedOnceThePollStopsUnderTheDialog();
    void sixteenBitCellsAndEdits_data();
    void sixteenBitCellsAndEdits();
    void tornLineOutlastsReadRefusalAndRestart();

private:
    // The slave and a page whose link page reaches it over `link` ("tcp"
    // or "rtu"), with the rows in its table; test mode not yet on.
    bool startPage(const QString& link, const QList<Row>& rows);
    // The same with the scripted slave, registers from `registers`.
    bool startScripted(const QString& link, const QList<Row>& rows, const QMap<int, int>& registers);
    // A page whose link page reads `com`, with the rows in its table.
    bool openPage(const QVariantMap& com, const QList<Row>& rows);
    void toggleTestMode();
    QTableWidget* table() { return m_rig->page.findChild<QTableWidget*>("tableWidget"); }
    QString cell(int row) { return table()->item(row, 7)->text(); }
    QString state() { return m_rig->page.findChild<QLabel*>("comState")->text(); }
    // The refusal texts shown, one line each.
    QString said();
    // The shown line that names the variable, empty when none does.
    QString lineOf(int address);
    // Double-clicks the row's value in test mode and types `value`; a box
    // that refuses the edit instead is confirmed and its text returned.
    QString edit(int row, int value);
    // The 32-bit value the device holds in two registers.
    int held(int low, int high);

    ModbusPeer m_peer;
    std::unique_ptr<ScriptedSlave> m_slave;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<Rig> m_rig;
    QString m_dir;
};

void TestRegbridgeTestMode::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
}

void TestRegbridgeTestMode::init()
{
    m_dir = testenv::scratchDir() + QStringLiteral("/") + QTest::currentTestFunction();
    QDir(m_dir).removeRecursively();
    QDir().mkpath(m_dir);
    cnc::setProgramDir(m_dir);
}

void TestRegbridgeTestMode::cleanup()
{
    m_rig.reset();
    m_peer.stop();
    m_slave.reset();
    m_pty.reset();
}

bool TestRegbridgeTestMode::startPage(const QString& link, const QList<Row>& rows)
{
    QVariantMap com;
    if (link == QLatin1String("rtu")) {
        m_pty = std::make_unique<PtyPair>();
        if (!m_pty->start() || !m_peer.startRtu(m_pty->b(), Station))
            return false;
        com = masterrig::serialLink(m_pty->a(), Station);
    } else {
        if (!m_peer.startTcp(testenv::host(), masterrig::TcpPort))
            return false;
        com = masterrig::tcpLink(testenv::host());
    }
    for (int reg = 0; reg < 20; ++reg) {
        if (!m_peer.setRegister(reg, Initial))
            return false;
    }
    return openPage(com, rows);
}

bool TestRegbridgeTestMode::startScripted(const QString& link, const QList<Row>& rows, const QMap<int, int>& registers)
{
    m_slave = std::make_unique<ScriptedSlave>();
    m_slave->registers = registers;
    if (link == QLatin1String("rtu")) {
        m_pty = std::make_unique<PtyPair>();
        // A copy of a reply that comes before the next request is dropped;
        // one that comes after it on a serial line cannot be told apart.
        return m_pty->start() && m_slave->openRtu(m_pty->b(), Station)
               && openPage(masterrig::serialLink(m_pty->a(), Station, 100), rows);
    }
    return m_slave->listenTcp(testenv::host(), masterrig::TcpPort)
           && openPage(masterrig::tcpLink(testenv::host()), rows);
}

bool TestRegbridgeTestMode::openPage(const QVariantMap& com, const QList<Row>& rows)
{
    const QString path = m_dir + QStringLiteral("/testmode.config");
    QSettings file(path, QSettings::IniFormat);
    for (auto it = com.cbegin(); it != com.cend(); ++it)
        file.setValue("Device00/COM/" + it.key(), it.value());
    file.setValue("Device00/RegMap/Gernal/maxRow", rows.size());
    for (int n = 0; n < rows.size(); ++n) {
        const QString r = QStringLiteral("Device00/RegMap/Row%1/").arg(n);
        file.setValue(r + "Channel", QString::number(rows[n].channel));
        file.setValue(r + "VarAddress", QString::number(rows[n].varAddress));
        file.setValue(r + "Length", QString::number(rows[n].length));
        file.setValue(r + "StationNo", QString::number(Station));
        file.setValue(r + "MdRegAddress", rows[n].regs);
        file.setValue(r + "AccessFlag", rows[n].access);
    }
    file.sync();
    m_rig = std::make_unique<Rig>();
    m_rig->link.loadSettings(&file, QStringLiteral("Device00/COM/"));
    m_rig->page.loadRegMap(path, QStringLiteral("Device00/RegMap/"));
    m_rig->page.setLinkPage(&m_rig->link);
    m_rig->page.resize(900, 420);
    m_rig->page.show();
    return table()->rowCount() == rows.size();
}

void TestRegbridgeTestMode::toggleTestMode()
{
    QTest::mouseClick(m_rig->page.findChild<QPushButton*>("testVar"), Qt::LeftButton);
}

QString TestRegbridgeTestMode::said()
{
    auto* label = m_rig->page.findChild<QLabel*>("comRefusal");
    return label->isVisible() ? label->text() : QString();
}

QString TestRegbridgeTestMode::lineOf(int address)
{
    const QString name = QStringLiteral("通道1变量%1").arg(address);
    for (const QString& line : said().split(QLatin1Char('\n'))) {
        // The name ends where a digit does not follow.
        const int at = line.indexOf(name);
        if (at >= 0 && (at + name.size() >= line.size() || !line.at(at + name.size()).isDigit()))
            return line;
    }
    return QString();
}

QString TestRegbridgeTestMode::edit(int row, int value)
{
    auto box = std::make_shared<QString>();
    testenv::answerNextModal([value, box](QWidget* w) {
        if (auto* message = qobject_cast<QMessageBox*>(w)) {
            *box = message->text();
            testenv::clickMessageBoxButton(message, QMessageBox::Ok);
            return;
        }
        auto* dialog = qobject_cast<QInputDialog*>(w);
        QVERIFY(dialog);
        dialog->setIntValue(value);
        dialog->accept();
    });
    emit table()->cellDoubleClicked(row, 0);
    return *box;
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
    toggleTestMode();
    const QString before = QString::number(Initial << 16 | Initial);
    QTRY_COMPARE(cell(0), before);
    QTRY_COMPARE(cell(1), before);
    QCOMPARE(edit(0, Wide), QString());
    QCOMPARE(edit(1, Wide), QString());
    QTRY_COMPARE(m_peer.registerValue(7), 9029);
    QCOMPARE(m_peer.registerValue(5), 9029);

    QTRY_VERIFY2(lineOf(10).contains("设备现存：") && lineOf(20).contains("设备现存："), qPrintable(said()));
    const QString torn = QString::number(9029 + (Initial << 16));
    for (const auto& expected : {QStringList{"10", "R5=9029 R6=11", "异常码3：非法数据值"},
                                 QStringList{"20", "R7=9029 R8=11", "异常码2：非法数据地址"}}) {
        const QString line = lineOf(expected[0].toInt());
        for (const QString& part : {QStringLiteral("写入不完整"), QStringLiteral("74565"), expected[1], expected[2],
                                    QStringLiteral("变量值") + torn})
            QVERIFY2(line.contains(part), qPrintable(part + " not in: " + line));
    }
    QCOMPARE(cell(0), torn);
    QCOMPARE(cell(1), torn);
    QCOMPARE(state(), QStringLiteral("已连接"));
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
    toggleTestMode();
    QTRY_COMPARE(cell(0), QString::number(Initial));
    QCOMPARE(edit(1, first), QString());
    QTRY_VERIFY2(lineOf(row.varAddress).contains(text), qPrintable(said()));
    QVERIFY2(lineOf(row.varAddress).contains(QStringLiteral("异常码%1").arg(code)), qPrintable(said()));

    QVERIFY(m_peer.refuseWrites(refused, 0));
    if (second != 0)
        QCOMPARE(edit(1, second), QString());
    const int whole = second != 0 ? second : first;
    QTRY_COMPARE(m_peer.registerValue(refused), row.length == 32 ? 0 : whole);
    QTRY_COMPARE(cell(1), QString::number(whole));
    QTRY_COMPARE(said(), QString());
    QCOMPARE(state(), QStringLiteral("已连接"));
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
    toggleTestMode();
    if (stop == "refused") {
        QTRY_COMPARE(state(), stateText);
        QVERIFY2(said().contains("读取被拒绝") && said().contains("R150"), qPrintable(said()));
    } else {
        QTRY_COMPARE(cell(0), QString::number(Initial));
        QVERIFY(edit(1, 8).isEmpty());
        QTRY_COMPARE(m_peer.registerValue(6), 8);
        QTRY_COMPARE(cell(1), QStringLiteral("8"));
        if (stop == "gone") {
            // A refusal said with what the device held no longer says so.
            QVERIFY(m_peer.refuseWrites(5, 3));
            QVERIFY(edit(0, 9).isEmpty());
            QTRY_VERIFY2(lineOf(1).contains("设备现存：R5=11"), qPrintable(said()));
            m_peer.stop();
            QTRY_COMPARE(state(), stateText);
            QVERIFY2(lineOf(1).contains("轮询已停止") && !lineOf(1).contains("设备现存："), qPrintable(said()));
        } else {
            toggleTestMode();
        }
    }
    for (int r = 0; r < rows.size(); ++r)
        QVERIFY2(cell(r).isEmpty(), qPrintable(QStringLiteral("row %1 shows %2").arg(r).arg(cell(r))));
    if (stop == "off")
        return;
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_stopped_" + stop);

    const long served = stop == "refused" ? m_peer.requestCount() : 0;
    const QString box = edit(0, 555);
    QVERIFY2(box.contains("未在轮询"), qPrintable(box));
    QTest::qWait(3 * MdRegMapSettings::RefreshMs);
    QCOMPARE(cell(0), QString());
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
    toggleTestMode();
    QTRY_COMPARE(cell(0), QString::number(Initial << 16 | Initial));
    for (int r = 0; r < vars.size(); ++r)
        QCOMPARE(edit(r, Wide), QString());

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
            const QString line = lineOf(v.address);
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
            QVERIFY2(cell(r) == expected, qPrintable(where + "cell " + cell(r) + ", device " + expected));
        }
        QCOMPARE(state(), QStringLiteral("已连接"));
    };

    QTRY_COMPARE(m_peer.registerValue(5), lowAfter);
    QTRY_COMPARE(m_peer.registerValue(10), highAfter);
    if (refused)
        QTRY_VERIFY2(lineOf(10).contains("设备现存：") && lineOf(20).contains("设备现存：") && !lineOf(30).isEmpty(),
                     qPrintable(said()));
    else
        QTRY_VERIFY(cell(0) == QString::number(Wide) && cell(2) == QString::number(Wide));
    QTRY_COMPARE(cell(0), QString::number(held(5, 6)));
    QTRY_COMPARE(cell(1), QString::number(held(7, 8)));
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
    QCOMPARE(edit(1, 5), QString());
    QTRY_COMPARE(cell(1), QStringLiteral("5"));
    QTRY_COMPARE(cell(2), QString::number(Wide));
    QCOMPARE(m_peer.registerValue(8), 0);
    QTRY_VERIFY2(lineOf(20).isEmpty() && lineOf(30).isEmpty(), qPrintable(said()));
    check({20, 30}, "written whole");
    if (QTest::currentTestFailed())
        return;

    // The device's register changes: what is said and shown follows it.
    QVERIFY(m_peer.setRegister(5, 77));
    QTRY_COMPARE(cell(0), QString::number(held(5, 6)));
    if (refused)
        QTRY_VERIFY2(lineOf(10).contains(deviceSays(vars[0])), qPrintable(said()));
    check({20, 30}, "device changed");
}

// The scripted slave loses, delays, doubles or refuses the n-th reply of a
// read cycle or of a 32-bit write, or drops the link instead. Throughout, a
// cell shows what the device holds or nothing; a poll that stopped refuses
// an edit with a word and polls again once restarted; polling goes on past
// the fault; and the variable being written is either whole on the device
// or named with its registers.
void TestRegbridgeTestMode::everyReplyFault_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("fault");
    const QList<QPair<const char*, int>> faults{{"lost", ScriptedSlave::Lose},
                                                {"late", ScriptedSlave::Late},
                                                {"twice", ScriptedSlave::Twice},
                                                {"refused", ScriptedSlave::Refuse},
                                                {"dropped", ScriptedSlave::Drop}};
    for (const char* link : {"tcp", "rtu"}) {
        for (const auto& fault : faults) {
            // A serial line has no link to drop: that is a lost reply.
            if (fault.second == ScriptedSlave::Drop && QByteArray(link) == "rtu")
                continue;
            for (int n = 1; n <= 3; ++n)
                QTest::addRow("%s read %d %s", link, n, fault.first) << link << 0x03 << n << fault.second;
            for (int n = 1; n <= 2; ++n)
                QTest::addRow("%s write %d %s", link, n, fault.first) << link << 0x06 << n << fault.second;
        }
    }
}

void TestRegbridgeTestMode::everyReplyFault()
{
    QFETCH(QString, link);
    QFETCH(int, function);
    QFETCH(int, n);
    QFETCH(int, fault);
    const int old = 108 << 16 | 106;
    QVERIFY(startScripted(link, {{1, 1, 16, "R1", "RW"}, {1, 9, 32, "R9 R10", "RW"}}, {{1, 105}, {9, 106}, {10, 108}}));
    const auto device = [&] { return m_slave->registers.value(10) << 16 | m_slave->registers.value(9); };
    toggleTestMode();
    QTRY_COMPARE(cell(0), QStringLiteral("105"));
    QTRY_COMPARE(cell(1), QString::number(old));

    // Every value a cell may show at any moment: the device's, before,
    // between and after the two writes.
    const QStringList first{"", "105", "205"};
    const QStringList second{"", QString::number(old), QString::number(108 << 16 | 9029), QString::number(Wide)};
    QStringList states;
    QStringList wrong;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!states.contains(state()))
            states << state();
        if (!first.contains(cell(0)) || !second.contains(cell(1)))
            wrong << cell(0) + " | " + cell(1);
    });
    watch.start(5);

    // Within the reply time on a serial line, where a reply after it could
    // be taken for the next request; past it over TCP.
    const int lateMs = link == "rtu" ? ModbusClient_K4::ReplyTimeoutMs / 3 : ModbusClient_K4::ReplyTimeoutMs * 3 / 2;
    m_slave->arm(function, n, ScriptedSlave::Fault(fault), lateMs);
    if (function == 0x06)
        QCOMPARE(edit(1, Wide), QString());
    QTRY_VERIFY(m_slave->fired());

    const bool stops = fault == ScriptedSlave::Drop || (fault == ScriptedSlave::Refuse && function == 0x03);
    if (stops) {
        const QString stopped = fault == ScriptedSlave::Drop ? "未连接" : "设备返回异常，停止轮询";
        QTRY_COMPARE(state(), stopped);
        QVERIFY2(cell(0).isEmpty() && cell(1).isEmpty(), qPrintable(cell(0) + " | " + cell(1)));
        const QString box = edit(0, 7);
        QVERIFY2(box.contains("未在轮询"), qPrintable(box));
        toggleTestMode();
        toggleTestMode();
    }
    // Polling goes on past the fault: a later change of the device shows.
    m_slave->registers[1] = 205;
    QTRY_COMPARE_WITH_TIMEOUT(cell(0), QStringLiteral("205"), 4 * ModbusClient_K4::ReplyTimeoutMs);
    QTRY_COMPARE(cell(1), QString::number(device()));
    QCOMPARE(state(), QStringLiteral("已连接"));
    watch.stop();
    QVERIFY2(wrong.isEmpty(), qPrintable("cells off the device: " + wrong.join(", ")));
    if (fault == ScriptedSlave::Lose || (fault == ScriptedSlave::Late && link == "tcp"))
        QVERIFY2(states.contains("设备无应答，正在重试"), qPrintable(states.join(", ")));

    if (function == 0x03) {
        QVERIFY2(said().isEmpty(), qPrintable(said()));
        QCOMPARE(device(), old);
        return;
    }
    // The edit is on the device whole, or its variable is named with the
    // registers it spans.
    const QString line = lineOf(9);
    QVERIFY2(line.isEmpty() == (device() == Wide), qPrintable(QStringLiteral("device %1: ").arg(device()) + said()));
    if (!line.isEmpty())
        QVERIFY2(line.contains("R9") && line.contains("R10") && line.contains(QString::number(Wide)), qPrintable(line));
    if (QTest::currentDataTag() == QLatin1String("tcp write 2 dropped"))
        testenv::screenshot(&m_rig->page, "regbridge_test_mode_write_cut");
}

// A device that stops answering: the page says so, shows no value and
// refuses an edit with a word; once the device answers, polling resumes.
void TestRegbridgeTestMode::silentDeviceIsSaidAndPollingResumes_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rtu") << "rtu";
}

void TestRegbridgeTestMode::silentDeviceIsSaidAndPollingResumes()
{
    QFETCH(QString, link);
    QVERIFY(startScripted(link, {{1, 1, 16, "R1", "RW"}}, {{1, 105}}));
    toggleTestMode();
    QTRY_COMPARE(cell(0), QStringLiteral("105"));
    m_slave->setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("设备无应答，正在重试"), 3 * ModbusClient_K4::ReplyTimeoutMs);
    QCOMPARE(cell(0), QString());
    const QString box = edit(0, 7);
    QVERIFY2(box.contains("未在轮询"), qPrintable(box));
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_silent_" + link);

    m_slave->registers[1] = 106;
    m_slave->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(cell(0), QStringLiteral("106"), 3 * ModbusClient_K4::ReplyTimeoutMs);
    QCOMPARE(state(), QStringLiteral("已连接"));
    QCOMPARE(m_slave->registers.value(1), 106);
}

// The poll stops while the value dialog is open: OK is refused with a word
// and nothing reaches the device.
void TestRegbridgeTestMode::editRefusedOnceThePollStopsUnderTheDialog_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("link dropped") << int(ScriptedSlave::Drop);
    QTest::newRow("read refused") << int(ScriptedSlave::Refuse);
    QTest::newRow("device silent") << int(ScriptedSlave::Lose);
}

void TestRegbridgeTestMode::editRefusedOnceThePollStopsUnderTheDialog()
{
    QFETCH(int, fault);
    QVERIFY(startScripted("tcp", {{1, 1, 16, "R1", "RW"}}, {{1, 11}}));
    toggleTestMode();
    QTRY_COMPARE(cell(0), QStringLiteral("11"));
    auto box = std::make_shared<QString>();
    testenv::answerNextModal([this, fault, box](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        QVERIFY(dialog);
        if (fault == ScriptedSlave::Lose)
            m_slave->setSilent(true);
        else
            m_slave->arm(0x03, 1, ScriptedSlave::Fault(fault));
        QTRY_VERIFY_WITH_TIMEOUT(cell(0).isEmpty(), 3 * ModbusClient_K4::ReplyTimeoutMs);
        testenv::answerNextModal([box](QWidget* w) {
            auto* message = qobject_cast<QMessageBox*>(w);
            QVERIFY(message);
            *box = message->text();
            testenv::clickMessageBoxButton(message, QMessageBox::Ok);
        });
        dialog->setIntValue(42);
        dialog->accept();
    });
    emit table()->cellDoubleClicked(0, 0);
    QCOMPARE(*box, QStringLiteral("未在轮询设备，值不会写入设备。"));
    m_slave->setSilent(false);
    toggleTestMode();
    toggleTestMode();
    QTRY_COMPARE(cell(0), QStringLiteral("11"));
    QTest::qWait(3 * MdRegMapSettings::RefreshMs);
    QCOMPARE(m_slave->registers.value(1), 11);
    QCOMPARE(cell(0), QStringLiteral("11"));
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
    toggleTestMode();
    QTRY_COMPARE(cell(row), QString::number(Initial));
    const QString box = edit(row, value);
    const int reg = 5 + row;
    if (held < 0) {
        QVERIFY2(box.contains(word) && box.contains("值不会写入设备"), qPrintable(box));
        QTest::qWait(3 * MdRegMapSettings::RefreshMs);
        QCOMPARE(m_peer.registerValue(reg), Initial);
        QCOMPARE(cell(row), QString::number(Initial));
        return;
    }
    QCOMPARE(box, QString());
    QTRY_COMPARE(m_peer.registerValue(reg), held);
    QTRY_COMPARE(cell(row), QString::number(held));
    // The device changes the register itself: the cell follows it.
    QVERIFY(m_peer.setRegister(reg, 5));
    QTRY_COMPARE(cell(row), QStringLiteral("5"));
    QTest::qWait(3 * MdRegMapSettings::RefreshMs);
    QCOMPARE(cell(row), QStringLiteral("5"));
    QCOMPARE(m_peer.registerValue(reg), 5);
}

// A 32-bit write torn by a refusal keeps its line through a refused read of
// its own register and through a restart of test mode, showing what the
// device holds, until the variable is written whole.
void TestRegbridgeTestMode::tornLineOutlastsReadRefusalAndRestart()
{
    QVERIFY(startScripted("tcp", {{1, 9, 32, "R9 R10", "RW"}}, {{9, 11}, {10, 11}}));
    toggleTestMode();
    QTRY_COMPARE(cell(0), QString::number(Initial << 16 | Initial));
    m_slave->arm(0x06, 2, ScriptedSlave::Refuse);
    QCOMPARE(edit(0, Wide), QString());
    QTRY_VERIFY2(lineOf(9).contains("设备现存：R9=9029 R10=11"), qPrintable(said()));

    m_slave->arm(0x03, 2, ScriptedSlave::Refuse);
    QTRY_COMPARE(state(), QStringLiteral("设备返回异常，停止轮询"));
    QVERIFY2(lineOf(9).contains("写入不完整") && said().contains("读取被拒绝"), qPrintable(said()));

    toggleTestMode();
    toggleTestMode();
    QTRY_COMPARE(cell(0), QString::number(Initial << 16 | 9029));
    QTRY_VERIFY2(lineOf(9).contains("设备现存：R9=9029 R10=11"), qPrintable(said()));
    QVERIFY2(!said().contains("读取被拒绝"), qPrintable(said()));
    QVERIFY2(lineOf(9).contains("写入不完整"), qPrintable(said()));

    QCOMPARE(edit(0, Wide), QString());
    QTRY_COMPARE(cell(0), QString::number(Wide));
    QTRY_COMPARE(said(), QString());
}

QTEST_MAIN(TestRegbridgeTestMode)
#include "test_regbridge_testmode.moc"
