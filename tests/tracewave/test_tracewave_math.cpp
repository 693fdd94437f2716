// The sampling arithmetic, without a window.

#include "scopemath.h"

#include <QtTest>

// Checks the scopemath functions that turn channel, axis and signal texts into codes, and that
// work out the period, the scaled samples and the lock condition. Tests with a _data function run
// once for each table row; the others loop over fixed lists. The functions are called directly
// with plain values, and the rows do not depend on each other.
class TestTracewaveMath : public QObject
{
    Q_OBJECT
private slots:
    void axisCode_data();
    void axisCode();
    void axisIndexTable();
    void signalType();
    void period_data();
    void period();
    void scaling_data();
    void scaling();
    void lock_data();
    void lock();
};

void TestTracewaveMath::axisCode_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("axis");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("sampled");
    // The code is (channel - 1) * 1000 plus the axis index. Channel 3 with C1 gives 2000 + 11, and
    // channel 9 with C6 gives 8000 + 41. X8 lies outside the known groups and counts as index 0.
    QTest::newRow("channel 1 X8") << "通道1" << "X8" << 0 << true;
    QTest::newRow("channel 3 C1") << "通道3" << "C1" << 2011 << true;
    QTest::newRow("channel 9 C6") << "通道9" << "C6" << 8041 << true;
    QTest::newRow("channel 2 y lower case") << "通道2" << "y" << 1000 << true;
    // Channels 10 to 16 are not read as channel 1: they are not sampled.
    QTest::newRow("channel 10") << "通道10" << "Y" << 1 << false;
    QTest::newRow("channel 12") << "通道12" << "Y" << 1 << false;
    QTest::newRow("channel 16") << "通道16" << "Z" << 2 << false;
    // Without a channel number only the axis index remains, here 3 for A.
    QTest::newRow("no channel text") << "" << "A" << 3 << false;
}

void TestTracewaveMath::axisCode()
{
    QFETCH(QString, channel);
    QFETCH(QString, axis);
    QFETCH(int, code);
    QFETCH(bool, sampled);
    QCOMPARE(scopemath::oscAxisCode(channel, axis), code);
    QCOMPARE(scopemath::channelSampled(channel), sampled);
}

void TestTracewaveMath::axisIndexTable()
{
    const QStringList letters = {"X", "Y", "Z", "A", "B", "C"};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(scopemath::axialSelection(letters[i]), i);
    // Plain letters take 0 to 5 and group n starts at n * 6, so Y2 is 13.
    for (int group = 1; group <= 6; ++group)
        for (int i = 0; i < 6; ++i)
            QCOMPARE(scopemath::axialSelection(letters[i] + QString::number(group)), group * 6 + i);
    // Unknown names give 0, the same as X, so a caller cannot tell the two apart from the result.
    for (const char* other : {"X7", "C9", "x", "", "XY"})
        QCOMPARE(scopemath::axialSelection(QString::fromUtf8(other)), 0);
}

void TestTracewaveMath::signalType()
{
    const QStringList types = {"命令", "回授", "电压", "加速度", "加加速度", "合成命令", "合成回授", "实时速度"};
    // The position in this list is the expected code, so its order matters.
    for (int i = 0; i < types.size(); ++i)
        QCOMPARE(scopemath::axiaTypeSelection(types[i]), i);
    // A text that is only part of a known name does not match and falls back to 0.
    QCOMPARE(scopemath::axiaTypeSelection("速度"), 0);

    const QMap<QString, QString> table = {{"命令", "0"}, {"电压", "12"}, {"其他", "x"}};
    // The table entry wins over the item index: 12, not 2.
    QCOMPARE(scopemath::oscSignalType(table, "电压", 2), 12);
    QCOMPARE(scopemath::oscSignalType(table, "其他", 5), 0);   // not a number
    QCOMPARE(scopemath::oscSignalType(table, "回授", 7), 7);   // not in the table: the item index
}

void TestTracewaveMath::period_data()
{
    QTest::addColumn<bool>("readOk");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("period");
    // The value is divided by 1000, the fraction is dropped and the result is raised to at least
    // 1: 2500 gives 2, 999 gives 1.
    QTest::newRow("999") << true << 999 << 1 << 1;
    QTest::newRow("2500") << true << 2500 << 1 << 2;
    // The read succeeded, so the previous 3 is not kept; the negative result is raised to 1.
    QTest::newRow("negative") << true << -4000 << 3 << 1;
    QTest::newRow("failed read keeps") << false << 0 << 4 << 4;
    QTest::newRow("failed read at least 1") << false << 0 << 0 << 1;
}

void TestTracewaveMath::period()
{
    QFETCH(bool, readOk);
    QFETCH(int, value);
    QFETCH(int, previous);
    QFETCH(int, period);
    QCOMPARE(scopemath::periodFromRead(readOk, value, previous), period);
}

void TestTracewaveMath::scaling_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<int>>("values");
    // The division by 2 truncates toward zero: 11 gives 5 and -3 gives -1, where rounding down
    // would give -2.
    QTest::newRow("命令 divided") << "命令" << QList<int>{5, 5, -1};
    QTest::newRow("加速度 undivided") << "加速度" << QList<int>{10, 11, -3};
    QTest::newRow("加加速度 undivided") << "加加速度" << QList<int>{10, 11, -3};
    QTest::newRow("电压 divided") << "电压" << QList<int>{5, 5, -1};
}

void TestTracewaveMath::scaling()
{
    QFETCH(QString, type);
    QFETCH(QList<int>, values);
    const int divisor = scopemath::sampleDivisor(2, type);
    const int samples[] = {10, 11, -3};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(scopemath::scaledSample(samples[i], divisor), values[i]);
}

void TestTracewaveMath::lock_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("hit");
    // Mode 2 hits at or above the threshold of 100, mode 1 at or below it, and mode 0 at no value
    // here.
    QTest::newRow(">= at the threshold") << 2 << 100 << true;
    QTest::newRow(">= below") << 2 << 99 << false;
    QTest::newRow("<= above") << 1 << 101 << false;
    QTest::newRow("<= at the threshold") << 1 << 100 << true;
    QTest::newRow("no lock") << 0 << 100 << false;
}

void TestTracewaveMath::lock()
{
    QFETCH(int, mode);
    QFETCH(int, value);
    QFETCH(bool, hit);
    QCOMPARE(scopemath::lockHit(mode, 100, value), hit);
    QCOMPARE(scopemath::lockMode("大于等于"), 2);
    QCOMPARE(scopemath::lockMode("小于等于"), 1);
    QCOMPARE(scopemath::lockMode(""), 0);
    // The whole text has to be a number; the leading 12 is not used.
    QCOMPARE(scopemath::toInt32("12a"), 0);
    QCOMPARE(scopemath::toInt32("-7"), -7);
}

QTEST_GUILESS_MAIN(TestTracewaveMath)
#include "test_tracewave_math.moc"
