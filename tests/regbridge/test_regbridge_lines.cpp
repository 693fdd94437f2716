// The register-map page's test mode against a scripted slave over TCP and
// over a pty, one row per unlucky line or setup a user has: noise or a bad
// CRC while a copy's reply is still to come, Stop and Start meanwhile, lost
// replies, uneven delays, a silence, edits back to the value before, a write
// confirmed late, replies of another unit or protocol id, a gateway of two
// units, TCP with the serial line enabled too, a new empty row, the sample
// configurations. Every row ends with the same checks: each cell, sampled
// every 100 ms, showed nothing or a value a reply of the device carried for
// its register (none from before a silence after it), and never went back
// to an older one; each edit reached the device at most twice or was
// refused with a word; the page said the device does not answer only while
// it sent nothing; and once the device answers promptly again every cell
// follows its register.

#include "scriptedpage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <functional>

using masterrig::Row;
using scriptedpage::Watch;

namespace {

const QList<Row> Rows{{1, 1, 16, "R1", "RW"}, {1, 2, 16, "R2", "RW"}, {1, 3, 16, "R3", "R"}, {1, 4, 16, "R4", "R"},
                      {1, 5, 16, "R5", "RW"}};
const QMap<int, int> Values{{1, 105}, {2, 106}, {3, 108}, {4, 109}, {5, 111}};
// A device that answers every request this late, one after the other.
constexpr int SlowMs = 1500;
// Whatever a row did, a slow device's cycle goes round within this.
constexpr int CycleMs = 60000;
// Values show again this soon after a silence ends.
constexpr int BackAfterSilenceMs = 8000;
// A port nothing listens on.
constexpr int ClosedPort = 1599;
const QString Silent = QStringLiteral("设备无应答，正在重试");
const QString Polling = QStringLiteral("已连接");

}  // namespace

class TestRegbridgeLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unluckyLine_data();
    void unluckyLine();
    void rowAddedInTestModeIsNotPolledYet();

private:
    bool startPage(const QList<Row>& rows = Rows, const QVariantMap& extraCom = QVariantMap());
    static QList<Watch::Cell> cellsOf(const QList<Row>& rows);
    void watch();
    // Turns test mode on or off; the text of any box it opened.
    QString toggle();
    // The text a cell shows while it follows its register.
    QString expected(int row) const;
    bool allCellsFollow() const;
    // What the cells show against their registers, and what the watch saw.
    QString cellsText() const;
    // Edits a row's value as a user does, keeping what came of it.
    void edit(int row, int value);
    // A device slow to answer, polled until it serves a copy of the request
    // it answered: that copy's reply is still to come.
    void startSlowUntilCopyOwed();
    // Watches the page, turns test mode on and waits until every cell shows
    // its register.
    void pollUntilShown();
    // The device answers promptly again and each cell follows its register;
    // then the checks every row ends with.
    void finish();

    void stopAndStart(int gapMs);
    void lossy(double chance);
    void uneven();
    void silence();
    void editBack();
    void writeConfirmedLate();
    void writeNeverConfirmed();
    void noise(bool badCrc);
    void otherIds(int unit, int protocol);
    void gateway();
    void tcpWithSerial();
    void emptyRowAndRestart();
    void serialRefusedAfterTcp();
    void golden(const QString& file, const QString& device);

    enum Links { Both, Rtu, Tcp };
    struct Scenario {
        const char* name;
        Links links;
        std::function<void(TestRegbridgeLines*)> run;
    };
    static const QList<Scenario>& scenarios();

    struct Edit {
        int row;
        int value;
        QString box;
    };
    std::unique_ptr<ScriptedSlave> m_slave;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<testmode::Page> m_rig;
    std::unique_ptr<Watch> m_watch;
    QString m_dir;
    QString m_link;
    QList<Watch::Cell> m_cells;
    QList<Edit> m_edits;
};

void TestRegbridgeLines::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
}

void TestRegbridgeLines::init()
{
    m_dir = testmode::freshDir();
    m_edits.clear();
}

void TestRegbridgeLines::cleanup()
{
    m_watch.reset();
    m_rig.reset();
    m_slave.reset();
    m_pty.reset();
}

QList<Watch::Cell> TestRegbridgeLines::cellsOf(const QList<Row>& rows)
{
    QList<Watch::Cell> cells;
    for (const Row& row : rows) {
        const QStringList regs = QString(row.regs).remove('R').split(' ');
        const bool pair = row.length == 32 && regs.size() == 2;
        cells << Watch::Cell{regs.first().toInt(), pair ? regs.last().toInt() : -1, -1};
    }
    return cells;
}

bool TestRegbridgeLines::startPage(const QList<Row>& rows, const QVariantMap& extraCom)
{
    m_cells = cellsOf(rows);
    return scriptedpage::open(m_slave, m_pty, m_rig, m_dir, m_link, rows, Values, extraCom);
}

void TestRegbridgeLines::watch()
{
    m_watch = std::make_unique<Watch>(*m_rig, *m_slave, m_cells);
}

QString TestRegbridgeLines::toggle()
{
    QString box;
    testenv::answerModalsDuring(
        [&box](QWidget* w) {
            if (auto* message = qobject_cast<QMessageBox*>(w)) {
                box = message->text();
                testenv::clickMessageBoxButton(message, QMessageBox::Ok);
            }
        },
        [this] { m_rig->toggleTestMode(); });
    return box;
}

QString TestRegbridgeLines::expected(int row) const
{
    const Watch::Cell& c = m_cells.at(row);
    if (c.reg < 0)
        return QString();
    const QMap<int, int>& regs = c.unit >= 0 ? m_slave->units[c.unit] : m_slave->registers;
    if (c.high < 0)
        return QString::number(regs.value(c.reg));
    return QString::number(int(uint32_t(regs.value(c.high)) << 16 | uint32_t(regs.value(c.reg))));
}

bool TestRegbridgeLines::allCellsFollow() const
{
    for (int r = 0; r < m_cells.size(); ++r) {
        if (m_rig->cell(r) != expected(r))
            return false;
    }
    return true;
}

QString TestRegbridgeLines::cellsText() const
{
    QStringList cells;
    for (int r = 0; r < m_cells.size(); ++r)
        cells << QStringLiteral("%1 (device %2)").arg(m_rig->cell(r), expected(r));
    return QStringLiteral("cells ") + cells.join(", ") + "; state " + m_rig->state()
           + (m_watch ? "; " + m_watch->wrongText() : QString());
}

void TestRegbridgeLines::edit(int row, int value)
{
    m_edits.append({row, value, m_rig->edit(row, value)});
}

void TestRegbridgeLines::pollUntilShown()
{
    watch();
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

void TestRegbridgeLines::startSlowUntilCopyOwed()
{
    QVERIFY(startPage());
    m_slave->setLag(SlowMs, false, true);
    watch();
    QCOMPARE(toggle(), QString());
    QVERIFY(QTest::qWaitFor([this] { return m_slave->copyInService(); }, 15000));
    QTest::qWait(100);
}

void TestRegbridgeLines::finish()
{
    m_slave->setLag(0, false, true);
    m_slave->setRandomLag(0, 0, 0);
    m_slave->setLoss(0, 0);
    m_slave->setSilent(false);
    m_slave->setReplyIds(-1, -1);
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    QTRY_COMPARE(m_rig->state(), Polling);
    m_watch->stop();
    // Each edit taken reached the device, twice at most; one refused was
    // said in a box.
    QStringList badEdits;
    for (const Edit& e : m_edits) {
        if (!e.box.isEmpty())
            continue;
        const Watch::Cell& c = m_cells.at(e.row);
        const int low = m_slave->writes(c.reg, e.value & 0xFFFF);
        const int high = c.high < 0 ? low : m_slave->writes(c.high, (e.value >> 16) & 0xFFFF);
        if (low < 1 || low > 2 || high < 1 || high > 2)
            badEdits << QStringLiteral("row %1 edited to %2: written %3 and %4 times").arg(e.row).arg(e.value).arg(low).arg(high);
    }
    QVERIFY2(m_watch->allRight() && badEdits.isEmpty(), qPrintable(badEdits.join("; ") + " | " + m_watch->wrongText()));
}

// Each row: its name, the links it runs over, and what it does.
const QList<TestRegbridgeLines::Scenario>& TestRegbridgeLines::scenarios()
{
    using T = TestRegbridgeLines;
    // The longest first, so that each run side by side has its share.
    static const QList<Scenario> all{
        {"uneven delays", Both, [](T* t) { t->uneven(); }},
        {"33 % lost", Both, [](T* t) { t->lossy(0.33); }},
        {"write confirmed 5.5 s late", Both, [](T* t) { t->writeConfirmedLate(); }},
        {"stop start 50 ms", Both, [](T* t) { t->stopAndStart(50); }},
        {"stop start 500 ms", Both, [](T* t) { t->stopAndStart(500); }},
        {"edit back", Both, [](T* t) { t->editBack(); }},
        {"write never confirmed", Both, [](T* t) { t->writeNeverConfirmed(); }},
        {"silence", Both, [](T* t) { t->silence(); }},
        {"10 % lost", Both, [](T* t) { t->lossy(0.1); }},
        {"new empty row", Both, [](T* t) { t->emptyRowAndRestart(); }},
        {"noise byte", Rtu, [](T* t) { t->noise(false); }},
        {"bad crc", Rtu, [](T* t) { t->noise(true); }},
        {"sample two_devices Device00 serial", Rtu, [](T* t) { t->golden("two_devices", "Device00"); }},
        {"serial refused", Rtu, [](T* t) { t->serialRefusedAfterTcp(); }},
        {"unit 255", Tcp, [](T* t) { t->otherIds(255, -1); }},
        {"protocol 1", Tcp, [](T* t) { t->otherIds(-1, 1); }},
        {"gateway", Tcp, [](T* t) { t->gateway(); }},
        {"tcp with serial", Tcp, [](T* t) { t->tcpWithSerial(); }},
        {"sample two_devices Device00", Tcp, [](T* t) { t->golden("two_devices", "Device00"); }},
        {"sample two_devices Device01", Tcp, [](T* t) { t->golden("two_devices", "Device01"); }},
        {"sample default Device00", Tcp, [](T* t) { t->golden("default", "Device00"); }},
    };
    return all;
}

void TestRegbridgeLines::unluckyLine_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("scenario");
    QList<QPair<QString, int>> rows;
    for (const char* link : {"tcp", "rtu"}) {
        for (int k = 0; k < scenarios().size(); ++k) {
            if (scenarios().at(k).links == Both)
                rows << qMakePair(QString(link), k);
        }
    }
    for (Links only : {Rtu, Tcp}) {
        for (int k = 0; k < scenarios().size(); ++k) {
            if (scenarios().at(k).links == only)
                rows << qMakePair(QString(only == Rtu ? "rtu" : "tcp"), k);
        }
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (testenv::inShard(i))
            QTest::newRow(qPrintable(rows[i].first + " " + scenarios().at(rows[i].second).name))
                << rows[i].first << rows[i].second;
    }
}

void TestRegbridgeLines::unluckyLine()
{
    QFETCH(QString, link);
    QFETCH(int, scenario);
    m_link = link;
    scenarios().at(scenario).run(this);
    // The sample configurations end their rows themselves.
    if (QTest::currentTestFailed() || QString(scenarios().at(scenario).name).startsWith("sample"))
        return;
    finish();
}

// Stop, then Start, while the slow device still owes the reply to a copy
// of the first read: that reply is not taken for any request after Start.
void TestRegbridgeLines::stopAndStart(int gapMs)
{
    startSlowUntilCopyOwed();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(toggle(), QString());
    QTest::qWait(gapMs);
    QCOMPARE(toggle(), QString());
    // The slow device's cycle, then a change, each cell its own register.
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    m_slave->setRegister(4, 409);
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

// Replies lost now and then: the page stays alive, cells mostly not blank,
// a changing register shows its changes, and an edit gets through.
void TestRegbridgeLines::lossy(double chance)
{
    QVERIFY(startPage());
    m_slave->setLoss(chance, 7);
    pollUntilShown();
    m_watch->restartCounts();
    const int sentBefore = m_slave->repliesSent();
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; clock.elapsed() < 30000; ++n) {
        m_slave->setRegister(3, 300 + n);
        QTest::qWait(500);
        if (n == 10)
            edit(0, 205);
    }
    qInfo("%.0f %% lost: %.1f replies sent a second, %.0f %% of cell samples blank, row 2 showed %d values",
          100 * chance, (m_slave->repliesSent() - sentBefore) * 1000.0 / clock.elapsed(), 100 * m_watch->blankShare(),
          int(m_watch->shown.value(2).size()));
    // Alive: cells mostly show a value, and a changing one changes.
    QVERIFY2(m_watch->blankShare() < 0.5, qPrintable(QStringLiteral("%1 of cell samples blank").arg(m_watch->blankShare())));
    // A floor on updates: one in three seconds when one reply in ten is
    // lost (over a serial line a loss costs about three seconds).
    const int floor = chance < 0.2 ? 10 : 2;
    QVERIFY2(m_watch->shown.value(2).size() >= floor,
             qPrintable(QStringLiteral("row 2 showed %1 values").arg(m_watch->shown.value(2).size())));
}

// A device answering each request after 0 to 2.5 s, one after the other,
// on a serial line with noise bursts now and then: no value of another
// register, cells mostly not blank.
void TestRegbridgeLines::uneven()
{
    QVERIFY(startPage());
    m_slave->setRandomLag(0, 2500, 11);
    pollUntilShown();
    m_watch->restartCounts();
    QRandomGenerator random(5);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 25000) {
        QTest::qWait(500 + int(random.bounded(1500)));
        if (m_link == "rtu")
            m_slave->sendRaw(QByteArray(1 + int(random.bounded(3)), char(random.bounded(256))));
    }
    qInfo("uneven delays: %.0f %% of cell samples blank", 100 * m_watch->blankShare());
    QVERIFY2(m_watch->blankShare() < 0.5, qPrintable(QStringLiteral("%1 of cell samples blank").arg(m_watch->blankShare())));
}

// A silence: said, no value shown (a register changes meanwhile), an edit
// refused with a word; the values are back within a few seconds after.
void TestRegbridgeLines::silence()
{
    QVERIFY(startPage());
    pollUntilShown();
    m_slave->setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->state(), Silent, 2 * ModbusClient_K4::SilentAfter * ModbusClient_K4::ReplyTimeoutMs);
    for (int r = 0; r < m_cells.size(); ++r)
        QCOMPARE(m_rig->cell(r), QString());
    m_slave->setRegister(3, 1108);
    edit(1, 206);
    QVERIFY2(m_edits.last().box.contains("未在轮询"), qPrintable(m_edits.last().box));
    QTest::qWait(5000);
    m_slave->setSilent(false);
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), BackAfterSilenceMs);
    qInfo("values back %lld ms after the device answered again", back.elapsed());
}

// An edit, and 200 ms after it is shown an edit back to the value before:
// both reach the device, and the value before the first never comes back.
void TestRegbridgeLines::editBack()
{
    QVERIFY(startPage());
    m_slave->setLag(SlowMs, false, true);
    pollUntilShown();
    edit(4, 42);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(4), QStringLiteral("42"), CycleMs);
    QTest::qWait(200);
    edit(4, 111);
    QTRY_COMPARE_WITH_TIMEOUT(m_slave->registers.value(5), 111, CycleMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(4), QStringLiteral("111"), CycleMs);
    m_slave->setRegister(1, 101);
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

// Writes confirmed 5.5 s late, reads at once: an edit goes twice at most.
void TestRegbridgeLines::writeConfirmedLate()
{
    QVERIFY(startPage());
    m_slave->setLag(5500, true, true);
    pollUntilShown();
    edit(0, 205);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("205"), CycleMs);
}

// A device that takes writes but confirms them only after 20 s, reads at
// once: an edit goes twice, is said not confirmed (over a serial line long
// enough to be seen: over TCP the next cycle, a few milliseconds later,
// reads the value back), and the word goes once the device is read holding
// the value.
void TestRegbridgeLines::writeNeverConfirmed()
{
    QVERIFY(startPage());
    m_slave->setLag(20000, true, false);
    pollUntilShown();
    edit(0, 205);
    if (m_link == "rtu") {
        QTRY_VERIFY2_WITH_TIMEOUT(m_rig->lineOf(1).contains("未确认写入"), qPrintable(m_rig->said()),
                                  ModbusClient_K4::ReplyTimeoutMs + ModbusClient_K4::MaxReplyTimeMs + 5000);
        testenv::screenshot(&m_rig->page, "regbridge_test_mode_write_not_confirmed");
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("205"), CycleMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->said(), QString(), CycleMs);
    QCOMPARE(m_slave->writes(1, 205), ModbusClient_K4::WriteCopies);
}

// A noise byte, or a frame of the station with a bad CRC, while the slow
// device still owes the reply to a copy: every cell keeps to its register.
void TestRegbridgeLines::noise(bool badCrc)
{
    startSlowUntilCopyOwed();
    if (QTest::currentTestFailed())
        return;
    m_slave->sendRaw(badCrc ? m_slave->badCrcFrame() : QByteArray(1, '\0'));
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    m_slave->setRegister(2, 206);
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

// Every reply with unit 255, or protocol id 1: not taken, and said so.
void TestRegbridgeLines::otherIds(int unit, int protocol)
{
    QVERIFY(startPage());
    m_slave->setReplyIds(unit, protocol);
    watch();
    QCOMPARE(toggle(), QString());
    const QString word = unit >= 0 ? QStringLiteral("应答来自单元255（询问的是单元1），未采用")
                                   : QStringLiteral("应答的协议号为1（应为0），未采用");
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->state().startsWith(word), 2 * ModbusClient_K4::SilentAfter * ModbusClient_K4::ReplyTimeoutMs);
    for (int r = 0; r < m_cells.size(); ++r)
        QCOMPARE(m_rig->cell(r), QString());
    QVERIFY2(!m_watch->states.contains(Silent), qPrintable(m_watch->states.join(" / ")));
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

// A new row added and left empty (station 0), with the serial line also
// enabled over TCP: test mode starts, and starts again after Stop; the
// empty row shows nothing.
void TestRegbridgeLines::emptyRowAndRestart()
{
    QVariantMap both;
    if (m_link == "tcp")
        both = {{"SerialPar/enable", true}, {"SerialPar/port", m_dir + "/no-such-tty"}};
    QVERIFY(startPage(Rows, both));
    QTest::mouseClick(m_rig->page.findChild<QPushButton*>("addRow"), Qt::LeftButton);
    m_cells << Watch::Cell{-1, -1, -1};
    pollUntilShown();
    QCOMPARE(toggle(), QString());
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

// TCP enabled but not reachable, the serial line enabled, rows of two
// stations: the serial line is not used, and the page says why, naming it.
void TestRegbridgeLines::serialRefusedAfterTcp()
{
    QList<Row> rows = Rows;
    rows[1].station = 2;
    const QVariantMap tcpDown{{"TcpPar/enable", true}, {"TcpPar/ipAddress", testenv::host()}, {"TcpPar/port", ClosedPort}};
    QVERIFY(startPage(rows, tcpDown));
    watch();
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(m_rig->said().contains("TCP未连接") && m_rig->said().contains("串口")
                                  && m_rig->said().contains("第2行是站号2"),
                              qPrintable(m_rig->said()), 2 * ModbusClient_K4::TcpConnectWaitMs);
    QCOMPARE(m_rig->state(), QStringLiteral("未连接"));
    QCOMPARE(m_slave->repliesSent(), 0);
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_serial_refused");
    // The row mended: the word still says what was refused, until test
    // mode starts again and polls over the serial line.
    m_rig->table()->item(1, regmap::StationNo)->setText(QString::number(testmode::Station));
    QTest::qWait(2 * MdRegMapSettings::RefreshMs);
    QVERIFY2(m_rig->said().contains("第2行是站号2"), qPrintable(m_rig->said()));
    QCOMPARE(toggle(), QString());
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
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

// A row added while test mode runs is not polled yet: an edit of it says
// so, not that it is read-only.
void TestRegbridgeLines::rowAddedInTestModeIsNotPolledYet()
{
    // In one run side by side only: the one with the shortest rows.
    if (!testenv::inShard(4))
        QSKIP("run by another part of this test");
    m_link = "tcp";
    QVERIFY(startPage());
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2(allCellsFollow(), qPrintable(cellsText()));
    QTest::mouseClick(m_rig->page.findChild<QPushButton*>("addRow"), Qt::LeftButton);
    const QString box = m_rig->edit(Rows.size(), 5);
    QVERIFY2(box.contains("不在本次测试中") && !box.contains("只读"), qPrintable(box));
    const QString readOnly = m_rig->edit(2, 5);
    QVERIFY2(readOnly.contains("只读"), qPrintable(readOnly));
}

int main(int argc, char** argv)
{
    // A run's rows take a few minutes, more in an instrumented build.
    testenv::allowTestFunctionSeconds(900);
    QApplication app(argc, argv);
    TestRegbridgeLines test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_regbridge_lines.moc"
