// The register-map page's test mode against a scripted slave that answers
// every request, however late, over TCP and over a pty, serving one request
// after the other as gateways and serial devices do; and against one whose
// replies come after another device's. Each row edits both variables: the
// cells show what the device holds or nothing, each edit is taken and
// written at most twice, the requests waiting at the device stay few, and
// the page says the device does not answer at its first late replies only.

#include "scriptedpage.h"

#include <QLoggingCategory>
#include <QTimer>

using masterrig::Row;

Q_DECLARE_METATYPE(ScriptedSlave::Stray)

namespace {

// What the device holds, and the edits made to it.
constexpr int First = 105;
constexpr int Second = 106;
constexpr int FirstEdit = 205;
constexpr int SecondEdit = 306;
// A write goes at most twice: once more when its first echo came after it
// was sent again.
constexpr int MostWrites = 2;
// A request sent again may wait behind its first copy.
constexpr int MostWaiting = 2;
// Said not to answer while the first late read, and the first late write,
// is awaited; never for every request.
constexpr int MostSilences = 2;
const QString Silent = QStringLiteral("设备无应答");

}  // namespace

class TestRegbridgeSlowDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slowOrStrayDevice_data();
    void slowOrStrayDevice();

private:
    std::unique_ptr<ScriptedSlave> m_slave;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<testmode::Page> m_rig;
    QString m_dir;
};

void TestRegbridgeSlowDevice::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
}

void TestRegbridgeSlowDevice::init()
{
    m_dir = testmode::freshDir();
}

void TestRegbridgeSlowDevice::cleanup()
{
    m_rig.reset();
    m_slave.reset();
    m_pty.reset();
}

void TestRegbridgeSlowDevice::slowOrStrayDevice_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("lagMs");
    QTest::addColumn<bool>("writesOnly");
    QTest::addColumn<bool>("oneAfterTheOther");
    QTest::addColumn<ScriptedSlave::Stray>("stray");
    int row = 0;
    const auto add = [&row](const QString& name, const QString& link, int lagMs, bool writesOnly, bool queued,
                            ScriptedSlave::Stray stray) {
        if (testenv::inShard(row++))
            QTest::newRow(qPrintable(name)) << link << lagMs << writesOnly << queued << stray;
    };
    // The slowest rows first, so that each run side by side has its share.
    for (bool writesOnly : {false, true}) {
        for (int lagMs : {3000, 1500, 1200, 900}) {
            for (const char* link : {"tcp", "rtu"}) {
                const char* late = writesOnly ? "write echoes" : "every reply";
                add(QStringLiteral("%1 %2 %3 ms").arg(link, late).arg(lagMs), link, lagMs, writesOnly, true,
                    ScriptedSlave::NoStray);
            }
        }
        if (!writesOnly)
            add("tcp every request answered 1200 ms after it came", "tcp", 1200, false, false, ScriptedSlave::NoStray);
    }
    add("rtu another station first", "rtu", 0, false, true, ScriptedSlave::OtherStation);
    add("tcp another unit first", "tcp", 0, false, true, ScriptedSlave::OtherUnit);
    add("tcp another protocol first", "tcp", 0, false, true, ScriptedSlave::OtherProtocol);
}

void TestRegbridgeSlowDevice::slowOrStrayDevice()
{
    QFETCH(QString, link);
    QFETCH(int, lagMs);
    QFETCH(bool, writesOnly);
    QFETCH(bool, oneAfterTheOther);
    QFETCH(ScriptedSlave::Stray, stray);
    const QList<Row> rows{{1, 1, 16, "R1", "RW"}, {1, 5, 16, "R5", "RW"}};
    QVERIFY(scriptedpage::open(m_slave, m_pty, m_rig, m_dir, link, rows, {{1, First}, {5, Second}}));
    m_slave->setLag(lagMs, writesOnly, oneAfterTheOther);
    m_slave->setStray(stray);

    // Every value a cell may show at any moment: the register's, before
    // and after its edit.
    const QStringList first{"", QString::number(First), QString::number(FirstEdit)};
    const QStringList second{"", QString::number(Second), QString::number(SecondEdit)};
    QStringList wrong;
    int wrongSamples = 0;
    int silences = 0;
    QString state;
    const auto offDevice = [&] {
        return QStringLiteral("cells off the device in %1 samples: ").arg(wrongSamples) + wrong.join(", ");
    };
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (m_rig->state() != state) {
            state = m_rig->state();
            silences += state.startsWith(Silent);
        }
        if (first.contains(m_rig->cell(0)) && second.contains(m_rig->cell(1)))
            return;
        ++wrongSamples;
        const QString shown = m_rig->cell(0) + " | " + m_rig->cell(1);
        if (!wrong.contains(shown))
            wrong << shown;
    });
    watch.start(5);

    // A few requests' time, each as slow as the device: generous.
    const int patience = 12 * qMax(lagMs, ModbusClient_K4::ReplyTimeoutMs);
    m_rig->toggleTestMode();
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QString::number(First), patience);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(1), QString::number(Second), patience);
    QVERIFY2(wrong.isEmpty(), qPrintable(offDevice()));

    // The second edit comes while the device confirms the first.
    QCOMPARE(m_rig->edit(0, FirstEdit), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_slave->registers.value(1), FirstEdit, patience);
    QCOMPARE(m_rig->edit(1, SecondEdit), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(1), QString::number(SecondEdit), patience);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->cell(0), QString::number(FirstEdit), patience);
    watch.stop();

    QVERIFY2(wrong.isEmpty(), qPrintable(offDevice()));
    QCOMPARE(m_slave->registers.value(5), SecondEdit);
    QVERIFY2(m_slave->writes(1) <= MostWrites && m_slave->writes(5) <= MostWrites,
             qPrintable(QStringLiteral("R1 written %1 times, R5 %2").arg(m_slave->writes(1)).arg(m_slave->writes(5))));
    QVERIFY2(m_slave->mostWaiting() <= MostWaiting,
             qPrintable(QStringLiteral("%1 requests waited at once").arg(m_slave->mostWaiting())));
    QVERIFY2(silences <= MostSilences, qPrintable(QStringLiteral("said not to answer %1 times").arg(silences)));
    QCOMPARE(m_slave->misdirected(), 0);
    QCOMPARE(m_rig->state(), QStringLiteral("已连接"));
    QCOMPARE(m_rig->said(), QString());
}

QTEST_MAIN(TestRegbridgeSlowDevice)
#include "test_regbridge_slowdevice.moc"
