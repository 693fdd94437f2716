// The register-map page's test mode against a scripted slave, over TCP and
// over a pty, for every reply that goes missing, comes late, twice or
// refused, or a link that drops: the value cells show what the device holds
// or nothing, no edit is dropped unsaid, every torn write keeps its line,
// and polling goes on once the device answers.

#include "scriptedpage.h"

#include <QLoggingCategory>
#include <QTimer>

using masterrig::Row;

namespace {

// 74565 = 0x12345: 9029 to the low register, 1 to the high one.
constexpr int Wide = 74565;
constexpr int Initial = 11;
// Two registers' values, and a later one of the second.
constexpr int Before = 105;
constexpr int Other = 106;
constexpr int Changed = 306;
// A request the device did not answer goes again within the longest wait
// between copies; over a serial line the copies' replies are then waited
// out as long again.
constexpr int ResumeMs = 2 * ModbusClient_K4::MaxReplyTimeMs;
// The device is said not to answer after a few reply times.
constexpr int SilenceSaidMs = (ModbusClient_K4::SilentAfter + 1) * ModbusClient_K4::ReplyTimeoutMs;

}  // namespace

class TestRegbridgeReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyReplyFault_data();
    void everyReplyFault();
    void silentDeviceIsSaidAndPollingResumes_data();
    void silentDeviceIsSaidAndPollingResumes();
    void editRefusedOnceThePollStopsUnderTheDialog_data();
    void editRefusedOnceThePollStopsUnderTheDialog();
    void tornLineOutlastsReadRefusalAndRestart();
    void deviceSlowerForAWhile_data();
    void deviceSlowerForAWhile();
    void rowsOfTwoStationsOnASerialLine();
    void deviceFastAfterSlowReadsResendsALateWrite();

private:
    // The scripted slave with `registers` and a page whose link page
    // reaches it over `link` ("tcp" or "rtu"); test mode not yet on.
    bool startPage(const QString& link, const QList<Row>& rows, const QMap<int, int>& registers);

    std::unique_ptr<ScriptedSlave> m_slave;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<testmode::Page> m_rig;
    QString m_dir;
};

void TestRegbridgeReplies::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
}

void TestRegbridgeReplies::init()
{
    m_dir = testmode::freshDir();
}

void TestRegbridgeReplies::cleanup()
{
    m_rig.reset();
    m_slave.reset();
    m_pty.reset();
}

bool TestRegbridgeReplies::startPage(const QString& link, const QList<Row>& rows, const QMap<int, int>& registers)
{
    return scriptedpage::open(m_slave, m_pty, m_rig, m_dir, link, rows, registers);
}

// The scripted slave loses, delays, doubles or refuses the reply to each
// read of a cycle (R1, then R9 and R10 of a 32-bit variable) and to each
// write of that variable, or drops the link instead. Throughout, a
// cell shows what the device holds or nothing; a poll that stopped refuses
// an edit with a word and polls again once restarted; polling goes on past
// the fault; and the variable being written is either whole on the device
// or named with its registers.
void TestRegbridgeReplies::everyReplyFault_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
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
            for (int reg : {1, 9, 10})
                QTest::addRow("%s read R%d %s", link, reg, fault.first) << link << 0x03 << reg << fault.second;
            for (int reg : {9, 10})
                QTest::addRow("%s write R%d %s", link, reg, fault.first) << link << 0x06 << reg << fault.second;
        }
    }
}

void TestRegbridgeReplies::everyReplyFault()
{
    QFETCH(QString, link);
    QFETCH(int, function);
    QFETCH(int, reg);
    QFETCH(int, fault);
    const int old = 108 << 16 | 106;
    QVERIFY(startPage(link, {{1, 1, 16, "R1", "RW"}, {1, 9, 32, "R9 R10", "RW"}}, {{1, 105}, {9, 106}, {10, 108}}));
    const auto device = [&] { return m_slave->registers.value(10) << 16 | m_slave->registers.value(9); };
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QStringLiteral("105"));
    QTRY_COMPARE(m_rig->cell(1), QString::number(old));

    // Every value a cell may show at any moment: the device's, before,
    // between and after the two writes.
    const QStringList first{"", "105", "205"};
    const QStringList second{"", QString::number(old), QString::number(108 << 16 | 9029), QString::number(Wide)};
    QStringList wrong;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!first.contains(m_rig->cell(0)) || !second.contains(m_rig->cell(1)))
            wrong << m_rig->cell(0) + " | " + m_rig->cell(1);
    });
    watch.start(5);

    // Past the reply time of a prompt device: a copy goes. On a serial
    // line the device serves it after the late reply; over TCP at once.
    const int lateMs = link == "rtu" ? ModbusClient_K4::ReplyTimeoutMs / 3 : ModbusClient_K4::ReplyTimeoutMs * 3 / 2;
    m_slave->arm(function, reg, ScriptedSlave::Fault(fault), lateMs);
    if (function == 0x06)
        QCOMPARE(m_rig->edit(1, Wide), QString());
    QTRY_VERIFY(m_slave->fired());

    const bool stops = fault == ScriptedSlave::Drop || (fault == ScriptedSlave::Refuse && function == 0x03);
    if (stops) {
        const QString stopped = fault == ScriptedSlave::Drop ? "未连接" : "设备返回异常，停止轮询";
        QTRY_COMPARE(m_rig->state(), stopped);
        QVERIFY2(m_rig->cell(0).isEmpty() && m_rig->cell(1).isEmpty(),
                 qPrintable(m_rig->cell(0) + " | " + m_rig->cell(1)));
        const QString box = m_rig->edit(0, 7);
        QVERIFY2(box.contains("未在轮询"), qPrintable(box));
        m_rig->toggleTestMode();
        m_rig->toggleTestMode();
    }
    // Polling goes on past the fault: a later change of the device shows.
    m_slave->registers[1] = 205;
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("205"), ResumeMs);
    QTRY_COMPARE(m_rig->cell(1), QString::number(device()));
    QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
    watch.stop();
    QVERIFY2(wrong.isEmpty(), qPrintable("cells off the device: " + wrong.join(", ")));

    if (function == 0x03) {
        QVERIFY2(m_rig->said().isEmpty(), qPrintable(m_rig->said()));
        QCOMPARE(device(), old);
        return;
    }
    // The edit is on the device whole, or its variable is named with the
    // registers it spans.
    const QString line = m_rig->lineOf(9);
    QVERIFY2(line.isEmpty() == (device() == Wide),
             qPrintable(QStringLiteral("device %1: ").arg(device()) + m_rig->said()));
    if (!line.isEmpty())
        QVERIFY2(line.contains("R9") && line.contains("R10") && line.contains(QString::number(Wide)), qPrintable(line));
    if (QTest::currentDataTag() == QLatin1String("tcp write R10 dropped"))
        testenv::screenshot(&m_rig->page, "regbridge_test_mode_write_cut");
}

// A device that stops answering: the page says so, shows no value and
// refuses an edit with a word; once the device answers, polling resumes,
// and a later silence is said as soon.
void TestRegbridgeReplies::silentDeviceIsSaidAndPollingResumes_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rtu") << "rtu";
}

void TestRegbridgeReplies::silentDeviceIsSaidAndPollingResumes()
{
    QFETCH(QString, link);
    // The word names what was asked.
    const QString silent = link == "tcp" ? QStringLiteral("设备无应答（询问的是单元1），正在重试")
                                         : QStringLiteral("设备无应答（询问的是站号1），正在重试");
    QVERIFY(startPage(link, {{1, 1, 16, "R1", "RW"}}, {{1, 105}}));
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QStringLiteral("105"));
    m_slave->setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->state(), silent, SilenceSaidMs);
    QCOMPARE(m_rig->cell(0), QString());
    const QString box = m_rig->edit(0, 7);
    QVERIFY2(box.contains("未在轮询"), qPrintable(box));
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_silent_" + link);

    m_slave->registers[1] = 106;
    m_slave->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("106"), ResumeMs);
    QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
    QCOMPARE(m_slave->registers.value(1), 106);

    // Prompt replies bring the reply time back: a new silence is said as
    // soon as the first was.
    for (int value : {107, 108, 109}) {
        m_slave->registers[1] = value;
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QString::number(value), ResumeMs);
    }
    m_slave->setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->state(), silent, SilenceSaidMs);
}

// The poll stops while the value dialog is open: OK is refused with a word
// and nothing reaches the device.
void TestRegbridgeReplies::editRefusedOnceThePollStopsUnderTheDialog_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("link dropped") << int(ScriptedSlave::Drop);
    QTest::newRow("read refused") << int(ScriptedSlave::Refuse);
    QTest::newRow("device silent") << int(ScriptedSlave::Lose);
}

void TestRegbridgeReplies::editRefusedOnceThePollStopsUnderTheDialog()
{
    QFETCH(int, fault);
    QVERIFY(startPage("tcp", {{1, 1, 16, "R1", "RW"}}, {{1, 11}}));
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QStringLiteral("11"));
    // The fault strikes while the dialog is open; OK is pressed once it
    // shows (or the wait runs out), so that no dialog is left open.
    bool stopped = false;
    QString box;
    testenv::answerModalsDuring(
        [&](QWidget* w) {
            if (auto* message = qobject_cast<QMessageBox*>(w)) {
                box = message->text();
                testenv::clickMessageBoxButton(message, QMessageBox::Ok);
                return;
            }
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog || dialog->intValue() == 42)
                return;
            if (fault == ScriptedSlave::Lose)
                m_slave->setSilent(true);
            else
                m_slave->arm(0x03, 1, ScriptedSlave::Fault(fault));
            stopped = QTest::qWaitFor([this] { return m_rig->cell(0).isEmpty(); }, SilenceSaidMs);
            dialog->setIntValue(42);
            dialog->accept();
        },
        [this] { emit m_rig->table()->cellDoubleClicked(0, 0); });
    QVERIFY(stopped);
    QCOMPARE(box, QStringLiteral("未在轮询设备，值不会写入设备。"));
    m_slave->setSilent(false);
    m_rig->toggleTestMode();
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QStringLiteral("11"));
    QTest::qWait(3 * MdRegMapSettings::RefreshMs);
    QCOMPARE(m_slave->registers.value(1), 11);
    QCOMPARE(m_rig->cell(0), QStringLiteral("11"));
}

// A 32-bit write torn by a refusal keeps its line through a refused read of
// its own register and through a restart of test mode, showing what the
// device holds, until the variable is written whole.
void TestRegbridgeReplies::tornLineOutlastsReadRefusalAndRestart()
{
    QVERIFY(startPage("tcp", {{1, 9, 32, "R9 R10", "RW"}}, {{9, 11}, {10, 11}}));
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QString::number(Initial << 16 | Initial));
    m_slave->arm(0x06, 10, ScriptedSlave::Refuse);
    QCOMPARE(m_rig->edit(0, Wide), QString());
    QTRY_VERIFY2(m_rig->lineOf(9).contains("设备现存：R9=9029 R10=11"), qPrintable(m_rig->said()));

    m_slave->arm(0x03, 10, ScriptedSlave::Refuse);
    QTRY_COMPARE(m_rig->state(), QStringLiteral("设备返回异常，停止轮询"));
    QVERIFY2(m_rig->lineOf(9).contains("写入不完整") && m_rig->said().contains("读取被拒绝"), qPrintable(m_rig->said()));

    m_rig->toggleTestMode();
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QString::number(Initial << 16 | 9029));
    QTRY_VERIFY2(m_rig->lineOf(9).contains("设备现存：R9=9029 R10=11"), qPrintable(m_rig->said()));
    QVERIFY2(!m_rig->said().contains("读取被拒绝"), qPrintable(m_rig->said()));
    QVERIFY2(m_rig->lineOf(9).contains("写入不完整"), qPrintable(m_rig->said()));

    QCOMPARE(m_rig->edit(0, Wide), QString());
    QTRY_COMPARE(m_rig->cell(0), QString::number(Wide));
    QTRY_COMPARE(m_rig->said(), QString());
}

// A device serving one request after the other takes longer for a while:
// a request is sent again while its first copy waits, and the second copy's
// reply comes well after the first's, yet within the longest reply time.
// That reply is dropped, never taken for the next request: the cells show
// each its own register.
void TestRegbridgeReplies::deviceSlowerForAWhile_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rtu") << "rtu";
}

void TestRegbridgeReplies::deviceSlowerForAWhile()
{
    QFETCH(QString, link);
    QVERIFY(startPage(link, {{1, 1, 16, "R1", "R"}, {1, 5, 16, "R5", "R"}}, {{1, Before}, {5, Other}}));
    // Well within the reply time.
    m_slave->setLag(ModbusClient_K4::ReplyTimeoutMs / 4, false, true);
    m_rig->toggleTestMode();
    QTRY_COMPARE(m_rig->cell(0), QString::number(Before));
    QTRY_COMPARE(m_rig->cell(1), QString::number(Other));
    QStringList wrong;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const QString shown = m_rig->cell(0) + " | " + m_rig->cell(1);
        const bool fits =
            QStringList{"", QString::number(Before)}.contains(m_rig->cell(0))
            && QStringList{"", QString::number(Other), QString::number(Changed)}.contains(m_rig->cell(1));
        if (!fits && !wrong.contains(shown))
            wrong << shown;
    });
    watch.start(5);

    // The first copy past the first reply time; the second past the reply
    // time that the first's reply sets.
    const int firstLag = ModbusClient_K4::ReplyTimeoutMs * 6 / 5;
    m_slave->setNextLags({firstLag, 3 * firstLag + ModbusClient_K4::ReplyTimeoutMs / 2});
    // The second copy waits behind the first.
    QTRY_VERIFY_WITH_TIMEOUT(m_slave->mostWaiting() > 0, 4 * ModbusClient_K4::MaxReplyTimeMs);
    // Polling goes on: a later change shows.
    m_slave->registers[5] = Changed;
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(1), QString::number(Changed), 4 * ModbusClient_K4::MaxReplyTimeMs);
    QTRY_COMPARE(m_rig->cell(0), QString::number(Before));
    watch.stop();
    QVERIFY2(wrong.isEmpty(), qPrintable("cells off the device: " + wrong.join(", ")));
    QVERIFY2(m_slave->mostWaiting() <= 2,
             qPrintable(QStringLiteral("%1 requests waited at once").arg(m_slave->mostWaiting())));
    QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
}

// Rows of two stations on one serial line: test mode asks one station only,
// so it is refused with a word and no row shows another station's value;
// once the rows name one station it polls.
void TestRegbridgeReplies::rowsOfTwoStationsOnASerialLine()
{
    QVERIFY(startPage("rtu", {{1, 1, 16, "R1", "RW"}, {1, 2, 16, "R1", "RW"}}, {{1, Before}}));
    m_rig->table()->item(1, regmap::StationNo)->setText(QString::number(testmode::Station + 1));
    auto* button = m_rig->page.findChild<QPushButton*>("testVar");
    QString box;
    const auto answer = [&box](QWidget* w) {
        if (auto* message = qobject_cast<QMessageBox*>(w)) {
            box = message->text();
            testenv::clickMessageBoxButton(message, QMessageBox::Ok);
        }
    };
    testenv::answerModalsDuring(answer, [this] { m_rig->toggleTestMode(); });
    // Time for a few polls had it started.
    QTest::qWait(ModbusClient_K4::ReplyTimeoutMs);
    QVERIFY2(m_rig->cell(1).isEmpty(), qPrintable("the row of station 2 shows " + m_rig->cell(1)));
    QVERIFY2(box.contains("第2行") && box.contains("站号2"), qPrintable(box));
    QVERIFY(!button->isChecked());

    m_rig->table()->item(1, regmap::StationNo)->setText(QString::number(testmode::Station));
    box.clear();
    testenv::answerModalsDuring(answer, [this] { m_rig->toggleTestMode(); });
    QCOMPARE(box, QString());
    QTRY_COMPARE(m_rig->cell(1), QString::number(Before));
}

// A device slow to read, then fast for longer than its spread is kept: the
// reply time comes back down for writes too, so a write it then confirms
// seconds late goes again after a second, and twice at most.
void TestRegbridgeReplies::deviceFastAfterSlowReadsResendsALateWrite()
{
    QVERIFY(startPage("tcp", {{1, 1, 16, "R1", "RW"}}, {{1, Before}}));
    const int slow = 3 * ModbusClient_K4::ReplyTimeoutMs;
    m_slave->setLag(slow, false, true);
    m_rig->toggleTestMode();
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QString::number(Before), 4 * slow);
    // Fast: reads well within the reply time, until the slow ones are
    // forgotten.
    m_slave->setLag(0, false, true);
    for (int value : {Before + 1, Before + 2, Before + 3, Before + 4}) {
        m_slave->registers[1] = value;
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QString::number(value), 4 * slow);
    }
    QTest::qWait(ModbusReplyTimes::SpreadStretches * ModbusReplyTimes::SpreadStretchMs);
    m_slave->setLag(slow * 5 / 6, true, true);
    QCOMPARE(m_rig->edit(0, Changed), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QString::number(Changed), 4 * slow);
    QVERIFY2(m_slave->writes(1) == 2,
             qPrintable(QStringLiteral("written %1 times: the reply time stayed long").arg(m_slave->writes(1))));
}

QTEST_MAIN(TestRegbridgeReplies)
#include "test_regbridge_replies.moc"
