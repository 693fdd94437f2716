// The blocking client's DNC-full wait against the simulator: it asks again
// each second while the memory is full, goes on once it drains, and gives up
// (result 3) when the memory stays full past its limit.

#include "cncsim.h"
#include "ncommunication.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

namespace {
QList<QPair<int, int>> reports;
void record(int32_t errorCmd, int32_t cmdState, char*)
{
    reports << qMakePair(int(errorCmd), int(cmdState));
}

QByteArray writeProgram(const QString& name, int bytes)
{
    const QString path = testenv::scratchDir() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    QByteArray text;
    while (text.size() < bytes)
        text += "G01 X1 Y2\n";
    file.write(text.left(bytes));
    return path.toLocal8Bit();
}
}  // namespace

class TestNCommunication : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        reports.clear();
        QVERIFY(m_sim.isRunning() || m_sim.start());
        QVERIFY(m_sim.clearFaults());
        QVERIFY(m_sim.clearReceived());
        QVERIFY(m_sim.control({{"cmd", "reset"}, {"channel", 1}}).value("ok").toBool());
        QVERIFY(m_sim.control({{"cmd", "drain"}, {"rate", 0}}).value("ok").toBool());
        QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", 500}}).value("ok").toBool());
    }

    void fullMemoryDrainsThenGoesOn()
    {
        NCommunication client;
        client.errCallback = record;
        QVERIFY(client.tcpConnect(m_sim.host().toLatin1().constData()));
        const QByteArray path = writeProgram("drains.txt", 1000);
        QElapsedTimer clock;
        clock.start();
        // The client blocks this thread: the program drains from another one,
        // after a little over two asks.
        QThread* drainer = QThread::create([this] {
            QThread::msleep(2300);
            m_sim.control({{"cmd", "drain"}});
        });
        drainer->start();
        QCOMPARE(client.uploadDncFile(1, path.constData(), 2000), int(NCommunication::Done));
        drainer->wait();
        delete drainer;
        QVERIFY(clock.elapsed() >= 2000);
        QVERIFY(!client.errorFlag());
        QVERIFY(reports.isEmpty());
    }

    void fullMemoryPastTheLimitFails()
    {
        NCommunication client;
        client.errCallback = record;
        client.dncFullLimitMs = 2500;
        QVERIFY(client.tcpConnect(m_sim.host().toLatin1().constData()));
        const QByteArray path = writeProgram("stays.txt", 1000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(client.uploadDncFile(1, path.constData(), 2000), int(NCommunication::Failed));
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY(client.errorFlag());
        QCOMPARE(reports, (QList<QPair<int, int>>{{NCommunication::ErrRequestSendNext, 4}}));
        // Nothing after the failed step: no file end.
        const QList<QByteArray> frames = m_sim.received();
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.last().mid(7, 2), QByteArray("d\x05"));
    }

private:
    CncSim m_sim;
};

QTEST_GUILESS_MAIN(TestNCommunication)
#include "test_ncommunication.moc"
