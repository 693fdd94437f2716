// The serial-port layer on a socat pty pair: a pty has no modem lines, the
// port must open and carry data all the same.

#include "ptypair.h"
#include "qextserialenumerator.h"
#include "qextserialport.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Upper limit in milliseconds for a wait. The QTRY macros go on as soon as their condition holds,
// so a large value costs time only when a test fails.
constexpr int kWait = 10000;

// Gives both ends the same settings before they are opened. The short time-out of 20 ms is what
// the polling test later raises to 200.
void configure(QextSerialPort& port)
{
    port.setBaudRate(BAUD115200);
    port.setDataBits(DATA_8);
    port.setParity(PAR_NONE);
    port.setStopBits(STOP_1);
    port.setFlowControl(FLOW_OFF);
    port.setTimeout(20);
}

// Both ends configured and opened.
bool openBoth(QextSerialPort& a, QextSerialPort& b)
{
    configure(a);
    configure(b);
    // If a does not open, b is not tried.
    return a.open(QIODevice::ReadWrite) && b.open(QIODevice::ReadWrite);
}
}  // namespace

class TestQextSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void eventDrivenBothWays();
    void pollingReadWaitsForTimeout();
    void settingsChangeOnOpenPort();
    void openFailsWithErrorText();
    void unpluggedPortFailsAndOpensAgain();
    void enumeratorListsNoPty();
};

void TestQextSerialPort::eventDrivenBothWays()
{
    PtyPair pty;
    QVERIFY(pty.start());
    // No query mode is given here, yet the way back below expects readyRead from a, so the default
    // mode must be one that announces data.
    QextSerialPort a(pty.a());
    QextSerialPort b(pty.b(), QextSerialPort::EventDriven);
    configure(a);
    configure(b);
    QVERIFY2(a.open(QIODevice::ReadWrite), qPrintable(a.errorString()));
    QVERIFY2(b.open(QIODevice::ReadWrite), qPrintable(b.errorString()));
    QVERIFY(a.open(QIODevice::ReadWrite));  // already open
    QSignalSpy ready(&b, &QIODevice::readyRead);
    QCOMPARE(a.write("G01 X10\n"), qint64(8));
    QVERIFY(a.flush());
    QTRY_VERIFY_WITH_TIMEOUT(ready.count() > 0, kWait);
    QByteArray got;
    // The bytes may come in pieces, so each try adds what is there. The macro evaluates the
    // condition once more after it has come true; by then readAll() returns nothing and got stays
    // equal.
    QTRY_VERIFY_WITH_TIMEOUT((got += b.readAll()) == "G01 X10\n", kWait);
    QCOMPARE(b.bytesAvailable(), qint64(0));

    QSignalSpy back(&a, &QIODevice::readyRead);
    b.write("ok");
    b.flush();
    QTRY_VERIFY_WITH_TIMEOUT(back.count() > 0, kWait);
    got.clear();
    QTRY_VERIFY_WITH_TIMEOUT((got += a.readAll()) == "ok", kWait);
    a.close();
    QVERIFY(!a.isOpen());
    // A closed port must report that it could not flush, not claim success.
    QVERIFY(!a.flush());
}

void TestQextSerialPort::pollingReadWaitsForTimeout()
{
    PtyPair pty;
    QVERIFY(pty.start());
    QextSerialPort a(pty.a());
    QextSerialPort b(pty.b(), QextSerialPort::Polling);
    configure(a);
    configure(b);
    // Replaces the 20 ms from configure(). The check below asks for 150 ms, not 200, to leave room
    // for coarse timers.
    b.setTimeout(200);
    QVERIFY(a.open(QIODevice::ReadWrite));
    QVERIFY(b.open(QIODevice::ReadWrite));
    QSignalSpy ready(&b, &QIODevice::readyRead);
    // Nothing there: the read waits out the time-out and returns nothing.
    QElapsedTimer clock;
    clock.start();
    char c;
    // The result must be 0, not -1: no data within the time-out is not an error.
    QCOMPARE(b.read(&c, 1), qint64(0));
    QVERIFY(clock.elapsed() >= 150);
    a.write("x");
    a.flush();
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += b.read(1)) == "x", kWait);
    QCOMPARE(ready.count(), 0);  // polling mode announces nothing
}

void TestQextSerialPort::settingsChangeOnOpenPort()
{
    PtyPair pty;
    QVERIFY(pty.start());
    QextSerialPort a(pty.a());
    QextSerialPort b(pty.b());
    QVERIFY(openBoth(a, b));
    // Only a is changed, so the two ends now disagree. On a real line that would garble the data;
    // a pty has no line speed or framing, so the text must still arrive, which shows that changing
    // an open port does not break it.
    a.setBaudRate(BAUD9600);
    a.setParity(PAR_EVEN);
    a.setStopBits(STOP_2);
    a.setDataBits(DATA_7);
    a.setFlowControl(FLOW_XONXOFF);
    a.setQueryMode(QextSerialPort::EventDriven);
    a.write("still");
    a.flush();
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += b.readAll()) == "still", kWait);
}

// The pty pair gone, as an adapter unplugged: the open port says it failed,
// once, with a reason; back under its name, it opens and carries data.
void TestQextSerialPort::unpluggedPortFailsAndOpensAgain()
{
    PtyPair pty;
    QVERIFY(pty.start());
    QextSerialPort a(pty.a());
    QextSerialPort b(pty.b());
    QVERIFY(openBoth(a, b));
    // Attached before the pair stops, so that the signal cannot be missed.
    QSignalSpy failed(&a, &QextSerialPort::failed);
    pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, kWait);
    QVERIFY(!a.errorString().isEmpty());
    a.close();
    b.close();
    QVERIFY(!a.open(QIODevice::ReadWrite));
    // Port a keeps the name it was built with, so the restarted pair has to appear under the same
    // path.
    QVERIFY(pty.start());
    QVERIFY2(a.open(QIODevice::ReadWrite), qPrintable(a.errorString()));
    QVERIFY(b.open(QIODevice::ReadWrite));
    a.write("back");
    a.flush();
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += b.readAll()) == "back", kWait);
    // Counted at the very end: neither the close, the refused open nor the new session may
    // announce a second failure.
    QCOMPARE(failed.count(), 1);
}

void TestQextSerialPort::openFailsWithErrorText()
{
    QextSerialPort port(testenv::scratchDir() + "/missing-port");
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QVERIFY(!port.isOpen());
    QVERIFY(!port.errorString().isEmpty());
    // A port whose open failed must accept another name and try again.
    port.setPortName(testenv::scratchDir() + "/other-missing-port");
    QVERIFY(!port.open(QIODevice::ReadWrite));
}

void TestQextSerialPort::enumeratorListsNoPty()
{
    PtyPair pty;
    QVERIFY(pty.start());
    // Resolves links to the real device, since the path handed out by the pair need not be the
    // device's own name.
    const QString device = QFileInfo(pty.a()).canonicalFilePath();
    for (const QextPortInfo& info : QextSerialEnumerator::getPorts()) {
        // Checked first because each string ends with an empty one, so an empty name would make
        // the next check fail misleadingly. That check compares the end, so it works for bare
        // names and full paths alike.
        QVERIFY(!info.portName.isEmpty());
        QVERIFY(!device.endsWith(info.portName));
    }
}

QTEST_GUILESS_MAIN(TestQextSerialPort)
#include "test_qextserialport.moc"
