// The table of devices, lines and users' setups, and the lines' rows:
// prompt, slow, suddenly slow, uneven, now and then slower, lossy, silent,
// doubled replies, an exception on one register, noise and another
// station's traffic, a stray byte after each reply, Stop and Start while a
// copy's reply is owed or a read is long, edits and late write echoes, a
// new empty row, the serial line refused, the serial port unplugged and
// plugged in again. The TCP units' rows and the sample configurations are
// in test_regbridge_lines_units.cpp.

#include "linestable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>

using namespace linestable;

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

QList<scriptedpage::Watch::Cell> TestRegbridgeLines::cellsOf(const QList<Row>& rows)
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

void TestRegbridgeLines::watch(int currentForMs)
{
    m_watch = std::make_unique<Watch>(*m_rig, *m_slave, m_cells);
    m_watch->currentForMs = currentForMs;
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

void TestRegbridgeLines::pollUntilShown(int currentForMs)
{
    watch(currentForMs);
    QCOMPARE(toggle(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

void TestRegbridgeLines::changeWhile(int ms, int editRow)
{
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; clock.elapsed() < ms; ++n) {
        m_slave->setRegister(3, 300 + n);
        QTest::qWait(500);
        if (n == 4)
            edit(editRow, 205);
    }
}

void TestRegbridgeLines::startSlowUntilCopyOwed()
{
    QVERIFY(startPage());
    m_slave->setLag(SlowMs, false, true);
    watch(LongestReplyMs);
    QCOMPARE(toggle(), QString());
    QVERIFY(QTest::qWaitFor([this] { return m_slave->copyInService(); }, 15000));
    QTest::qWait(100);
}

void TestRegbridgeLines::finish()
{
    m_slave->setLag(0, false, true);
    m_slave->setRandomLag(0, 0, 0);
    m_slave->setSpikes(0, 0);
    m_slave->setLoss(0, 0);
    m_slave->setSilent(false);
    m_slave->setReplyIds(-1, -1);
    m_slave->setDoubling(0, 0);
    m_slave->silentUnits.clear();
    m_slave->unitLags.clear();
    // Each edit taken reaches the device, or is said not confirmed; one
    // refused was said in a box.
    const auto writes = [this](const Edit& e, bool high) {
        const Watch::Cell& c = m_cells.at(e.row);
        return high && c.high >= 0 ? m_slave->writes(c.high, (e.value >> 16) & 0xFFFF)
                                   : m_slave->writes(c.reg, e.value & 0xFFFF);
    };
    const auto unconfirmedSaid = [this] { return m_rig->said().contains("未确认写入"); };
    const auto editsLanded = [&] {
        for (const Edit& e : qAsConst(m_edits)) {
            if (e.box.isEmpty() && (writes(e, false) < 1 || writes(e, true) < 1) && !unconfirmedSaid())
                return false;
        }
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(editsLanded(), qPrintable(cellsText()), CycleMs);
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    QTRY_COMPARE(m_rig->state(), Polling);
    m_watch->stop();
    // Written twice at most.
    QStringList badEdits;
    for (const Edit& e : qAsConst(m_edits)) {
        const int low = writes(e, false);
        const int high = writes(e, true);
        if (e.box.isEmpty() && (low > 2 || high > 2))
            badEdits << QStringLiteral("row %1 edited to %2: written %3 and %4 times").arg(e.row).arg(e.value).arg(low).arg(high);
    }
    qInfo("values shown as current at most %lld ms after the device's last reply", m_watch->longestCurrentMs);
    QVERIFY2(m_watch->allRight() && badEdits.isEmpty(), qPrintable(badEdits.join("; ") + " | " + m_watch->wrongText()));
}

// Each row: its name, the links it runs over, and what it does.
const QList<TestRegbridgeLines::Scenario>& TestRegbridgeLines::scenarios()
{
    using T = TestRegbridgeLines;
    // The longest first, so that each run side by side has its share.
    static const QList<Scenario> all{
        {"suddenly 2.5-6 s", Both, [](T* t) { t->suddenlySlow(); }},
        {"silent 20 s", Both, [](T* t) { t->silence(20000); }},
        {"slow 1-3 s", Both, [](T* t) { t->steadySlow(); }},
        {"uneven delays", Both, [](T* t) { t->uneven(); }},
        {"33 % lost", Both, [](T* t) { t->lossy(0.33); }},
        {"write confirmed 5.5 s late", Both, [](T* t) { t->writeConfirmedLate(); }},
        {"stop start 50 ms", Both, [](T* t) { t->stopAndStart(50); }},
        {"stop start 500 ms", Both, [](T* t) { t->stopAndStart(500); }},
        {"stop start at random in a 1.5 s read", Both, [](T* t) { t->stopStartAtRandom(); }},
        {"stop start 300 ms in a 1.5 s read", Both, [](T* t) { t->stopInLongRead(1500, 300); }},
        {"stop start 100 ms in a 2.2 s read", Rtu, [](T* t) { t->stopInLongRead(2200, 100); }},
        {"100 ms, 300 ms every 3 s", Rtu, [](T* t) { t->spikes(100, 300, 3000); }},
        {"300 ms, 1.5 s every 4 s", Rtu, [](T* t) { t->spikes(300, 1500, 4000); }},
        {"port unplugged 5 s", Rtu, [](T* t) { t->portUnplugged(); }},
        {"edit back", Both, [](T* t) { t->editBack(); }},
        {"10 % lost", Both, [](T* t) { t->lossy(0.1); }},
        {"1 % lost", Both, [](T* t) { t->lossy(0.01); }},
        {"write never confirmed", Both, [](T* t) { t->writeNeverConfirmed(); }},
        {"doubled replies", Both, [](T* t) { t->doubled(); }},
        {"silent 3 s", Both, [](T* t) { t->silence(3000); }},
        {"exception on one register", Both, [](T* t) { t->exceptionOnOne(); }},
        {"prompt", Both, [](T* t) { t->prompt(); }},
        {"new empty row", Both, [](T* t) { t->emptyRowAndRestart(); }},
        {"never quiet", Rtu, [](T* t) { t->busyLine(ScriptedSlave::NoiseByte); }},
        {"another station's traffic", Rtu, [](T* t) { t->busyLine(ScriptedSlave::OtherStationFrame); }},
        {"stray byte after replies", Rtu, [](T* t) { t->strayByte(); }},
        {"noise byte", Rtu, [](T* t) { t->noise(false); }},
        {"bad crc", Rtu, [](T* t) { t->noise(true); }},
        {"sample two_devices Device00 serial", Rtu, [](T* t) { t->golden("two_devices", "Device00"); }},
        {"serial refused", Rtu, [](T* t) { t->serialRefusedAfterTcp(); }},
        {"gateway unit 3 silent", Tcp, [](T* t) { t->gatewayUnit(UnitSilent); }},
        {"gateway unit 3 silent while its edit is typed", Tcp, [](T* t) { t->gatewayUnit(UnitSilentInEdit); }},
        {"gateway unit 3 refuses", Tcp, [](T* t) { t->gatewayUnit(UnitRefuses); }},
        {"gateway unit 3 slow", Tcp, [](T* t) { t->gatewayUnit(UnitSlow); }},
        {"unit 0 only", Tcp, [](T* t) { t->unitZeroOnly(); }},
        {"unit 255", Tcp, [](T* t) { t->otherIds(255, -1); }},
        {"protocol 1", Tcp, [](T* t) { t->otherIds(-1, 1); }},
        {"gateway", Tcp, [](T* t) { t->gateway(); }},
        {"connection closed mid-request", Tcp, [](T* t) { t->connectionClosed(); }},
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

// A prompt device: a change shows, an edit is written.
void TestRegbridgeLines::prompt()
{
    QVERIFY(startPage());
    pollUntilShown();
    m_slave->setRegister(4, 409);
    edit(0, 205);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("205"), CycleMs);
}

// Stop, then Start, while the slow device still owes the reply to a copy
// of the first read: that reply is not taken for any request after Start.
void TestRegbridgeLines::stopAndStart(int gapMs)
{
    startSlowUntilCopyOwed();
    if (QTest::currentTestFailed())
        return;
    restartAndFollow(gapMs);
}

void TestRegbridgeLines::restartAndFollow(int gapMs)
{
    QCOMPARE(toggle(), QString());
    QTest::qWait(gapMs);
    QCOMPARE(toggle(), QString());
    // The device's cycle, then a change, each cell its own register.
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
    m_slave->setRegister(4, 409);
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), CycleMs);
}

// Stop while a device that answers every read in 200 ms, one after the
// other, takes `longMs` over one, once its copy waits behind it; Start
// `gapMs` later: neither reply still owed is taken for a request after
// Start.
void TestRegbridgeLines::stopInLongRead(int longMs, int gapMs)
{
    QVERIFY(startPage());
    m_slave->setLag(PromptMs, false, true);
    pollUntilShown();
    m_slave->setNextLags({longMs});
    QVERIFY(QTest::qWaitFor([this, longMs] { return m_slave->lagInService() == longMs; }, CycleMs));
    QVERIFY(QTest::qWaitFor([this] { return m_slave->waitingRequests() > 0; }, longMs));
    QTest::qWait(PromptMs / 2);
    restartAndFollow(gapMs);
}

// A device mostly prompt that now and then takes 1.5 s over a read; Stop
// at a random moment of such a read (after its copy went, if one goes),
// Start at random soon after.
void TestRegbridgeLines::stopStartAtRandom()
{
    QVERIFY(startPage());
    m_slave->setLag(50, false, true);
    m_slave->setSpikes(SlowMs, 5000);
    pollUntilShown();
    QRandomGenerator random(29);
    for (int round = 0; round < 4; ++round) {
        QVERIFY(QTest::qWaitFor([this] { return m_slave->lagInService() == SlowMs; }, CycleMs));
        // A copy may not go in this round: waiting for one is a chance, not a condition.
        (void)QTest::qWaitFor([this] { return m_slave->waitingRequests() > 0; }, SlowMs / 2);
        QTest::qWait(int(random.bounded(SlowMs / 2)));
        QCOMPARE(toggle(), QString());
        QTest::qWait(100 + int(random.bounded(900)));
        QCOMPARE(toggle(), QString());
        m_slave->setRegister(4, 400 + round);
    }
}

// A device whose replies are a little uneven: now and then three or five
// times its usual delay.
void TestRegbridgeLines::spikes(int lagMs, int spikeMs, int everyMs)
{
    QVERIFY(startPage());
    m_slave->setLag(lagMs, false, true);
    m_slave->setSpikes(spikeMs, everyMs);
    pollUntilShown();
    changeWhile(8000);
}

// The serial port gone for 5 s (a USB adapter unplugged), then back under
// its name: the page says the port is not available, shows no value and
// refuses an edit with that word meanwhile, and polls again by itself.
void TestRegbridgeLines::portUnplugged()
{
    QVERIFY(startPage());
    pollUntilShown();
    QElapsedTimer gone;
    gone.start();
    m_pty->stop();
    const QString word = QStringLiteral("串口") + m_pty->a() + QStringLiteral("不可用");
    QTRY_VERIFY2_WITH_TIMEOUT(m_rig->state().startsWith(word), qPrintable(cellsText()), SilenceSaidMs);
    for (int r = 0; r < m_cells.size(); ++r)
        QCOMPARE(m_rig->cell(r), QString());
    const QString box = m_rig->edit(1, 206);
    QVERIFY2(box.startsWith(word), qPrintable(box));
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_port_unplugged");
    m_slave->setRegister(3, 1108);
    QTest::qWait(int(qMax<qint64>(0, 5000 - gone.elapsed())));
    QVERIFY(m_pty->start());
    QVERIFY(m_slave->reopenRtu());
}

// Replies lost now and then, a register changing and an edit on the way.
// What the page shows is judged, not how often: rates are the benchmark's.
void TestRegbridgeLines::lossy(double chance)
{
    QVERIFY(startPage());
    m_slave->setLoss(chance, 7);
    pollUntilShown();
    const int sentBefore = m_slave->repliesSent();
    QElapsedTimer clock;
    clock.start();
    changeWhile(15000);
    qInfo("%.0f %% lost: %.1f replies sent a second, row 2 showed %d values", 100 * chance,
          (m_slave->repliesSent() - sentBefore) * 1000.0 / clock.elapsed(), int(m_watch->shown.value(2).size()));
}

// A device answering each request after 0 to 2.5 s, one after the other,
// on a serial line with noise bursts now and then.
void TestRegbridgeLines::uneven()
{
    QVERIFY(startPage());
    m_slave->setRandomLag(0, 2500, 11);
    pollUntilShown(LongestReplyMs);
    QRandomGenerator random(5);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        QTest::qWait(500 + int(random.bounded(1500)));
        if (m_link == "rtu")
            m_slave->sendRaw(QByteArray(1 + int(random.bounded(3)), char(random.bounded(256))));
    }
}

// A prompt device, one request after the other, that turns 2.5 to 6 s
// slow for a while, then prompt again: the reply to a copy it serves after
// the original's is never taken for the next request.
void TestRegbridgeLines::suddenlySlow()
{
    QVERIFY(startPage());
    pollUntilShown();
    m_watch->currentForMs = LongestReplyMs;
    m_slave->setRandomLag(2500, 6000, 13);
    changeWhile(12000);
}

// A device slow at a steady 1 to 3 s.
void TestRegbridgeLines::steadySlow()
{
    QVERIFY(startPage());
    m_slave->setRandomLag(1000, 3000, 17);
    pollUntilShown(LongestReplyMs);
    changeWhile(6000);
}

// A prompt device silent for a while: past the stale time the page says it
// waits; a longer silence is said, shows nothing (a register changes
// meanwhile) and refuses an edit with a word; the values are back within a
// few seconds after.
void TestRegbridgeLines::silence(int ms)
{
    QVERIFY(startPage());
    pollUntilShown();
    m_slave->setSilent(true);
    QElapsedTimer silent;
    silent.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->state() != Polling, m_watch->currentForMs + Watch::SaidWithinMs);
    if (ms > SilenceSaidMs) {
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->state().startsWith("设备无应答"), SilenceSaidMs);
        for (int r = 0; r < m_cells.size(); ++r)
            QCOMPARE(m_rig->cell(r), QString());
        m_slave->setRegister(3, 1108);
        edit(1, 206);
        QVERIFY2(m_edits.last().box.contains("未在轮询"), qPrintable(m_edits.last().box));
    }
    QTest::qWait(int(qMax<qint64>(0, ms - silent.elapsed())));
    m_slave->setSilent(false);
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY2_WITH_TIMEOUT(allCellsFollow(), qPrintable(cellsText()), BackAfterSilenceMs);
    qInfo("values back %lld ms after the device answered again", back.elapsed());
}

// One reply in five goes twice, the machine standing still between the
// two (loaded) until the next request falls due: the copy, which came
// before that request went, is not taken for it.
void TestRegbridgeLines::doubled()
{
    QVERIFY(startPage());
    m_slave->setDoubling(0.2, 19, 150);
    pollUntilShown();
    changeWhile(8000);
}

// The device refuses reads of one register: said, naming it; polling
// stops; once it reads it again, a Stop and Start polls every row.
void TestRegbridgeLines::exceptionOnOne()
{
    QVERIFY(startPage());
    pollUntilShown();
    m_slave->refuseReads(3, 2);
    QTRY_VERIFY2_WITH_TIMEOUT(m_rig->said().contains("读取被拒绝") && m_rig->said().contains("R3"),
                              qPrintable(m_rig->said()), SilenceSaidMs);
    QCOMPARE(m_rig->state(), Stopped);
    testenv::screenshot(&m_rig->page, "regbridge_test_mode_read_refused_" + m_link);
    m_slave->refuseReads(3, 0);
    QCOMPARE(toggle(), QString());
    QCOMPARE(toggle(), QString());
}

// An edit, and 200 ms after it is shown an edit back to the value before:
// both reach the device, and the value before the first never comes back.
void TestRegbridgeLines::editBack()
{
    QVERIFY(startPage());
    m_slave->setLag(SlowMs, false, true);
    pollUntilShown(LongestReplyMs);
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
    pollUntilShown(LongestReplyMs);
    edit(0, 205);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QStringLiteral("205"), CycleMs);
}

// A device that takes writes but confirms them only after 20 s, reads at
// once: an edit goes twice, is said not confirmed (over a serial line long
// enough to be seen: over TCP the next cycle, a few milliseconds later,
// reads the value back), and the word goes once the device is read holding
// the value. The device is never said not to answer, nor are the values
// dropped: it answers every read.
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
    QCOMPARE(m_slave->writes(1, 205), 2);
    for (const QString& state : qAsConst(m_watch->states))
        QVERIFY2(!state.startsWith("设备无应答"), qPrintable(m_watch->states.join(" / ")));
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

// A line never quiet: a noise byte, or another station's frame, every 100
// to 500 ms, throughout the row. The page polls (its cells follow a change
// and an edit is written) or says it cannot.
void TestRegbridgeLines::busyLine(ScriptedSlave::Noise noise)
{
    QVERIFY(startPage());
    m_slave->setNoise(noise, 100, 500, 23);
    pollUntilShown();
    changeWhile(8000);
}

// One stray byte after every reply, as an RS-485 driver turning round puts
// it, throughout the row.
void TestRegbridgeLines::strayByte()
{
    QVERIFY(startPage());
    m_slave->setStrayByteAfterReplies(true);
    pollUntilShown();
    changeWhile(5000);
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
