// The console against a controller whose replies go wrong: each damaged or
// unexpected reply is answered with the channel poll, so the variable page
// keeps following the controller without a reconnect, and an MDI transfer
// that the controller drops ends as failed instead of hanging.

#include "../mainwindow/consolerig.h"
#include "coordinatedispalymodule.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "mdidockwidget.h"
#include "mypduanalyzer.h"

#include <QJsonObject>
#include <QPlainTextEdit>

using testenv::hex;
using testenv::toHex;

namespace {

constexpr int kChannelRead = 0x46;
constexpr int kMdiRequest = 0x64;

// A console polling a fresh simulator; false when it does not come alive.
bool startPolling(CncSim& sim, Relaydesk& window)
{
    if (!sim.start() || !consolerig::setSimValues(sim))
        return false;
    window.show();
    consolerig::connectTo(window, sim.host());
    return consolerig::pageFollows(window, sim, 1);
}

// The nth request with that code byte from now on gets the reply given;
// returns the index of the first request recorded after this call.
int injectReply(CncSim& sim, int requestCode, const QByteArray& reply, int nth = 1)
{
    const int before = sim.received("protocol").size();
    if (!sim.setFault("reply", nth, {{"hex", toHex(reply)}, {"request", requestCode}}))
        qWarning("injectReply: the simulator refused the fault");
    return before;
}

QStringList requestsOtherThanPolls(CncSim& sim, int first)
{
    QStringList odd;
    for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
        if (!pdu.startsWith(QByteArray("F\x01", 2)))
            odd << toHex(pdu.left(8));
    }
    return odd;
}

// Requests the simulator receives over the next `ms` of its clock.
int requestsOver(CncSim& sim, int ms)
{
    const QList<CncSim::Receipt> before = sim.receipts("protocol");
    const qint64 from = before.isEmpty() ? 0 : before.last().ms;
    QTest::qWait(ms);
    int count = 0;
    for (const CncSim::Receipt& r : sim.receipts("protocol")) {
        if (r.ms > from && r.ms <= from + ms)
            ++count;
    }
    return count;
}

}  // namespace

class TestConsoleFaults : public QObject
{
    Q_OBJECT
private slots:
    void oddReplyKeepsPolling_data();
    void oddReplyKeepsPolling();
    void droppedMdiTransferFails();
    void lastValuesShownWhenRepliesStop();
    void lateRepliesKeepOneRequestChain();
};

void TestConsoleFaults::oddReplyKeepsPolling_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("unknown code") << hex("5A 01 02");
    QTest::newRow("code 0") << hex("00");
    QTest::newRow("refused plain read") << hex("C2");
    QTest::newRow("refused plain write") << hex("C4");
    QTest::newRow("B reply") << hex("42 01 05 00 00 00");
    QTest::newRow("D reply") << hex("44 00");
    QTest::newRow("f 1 reply") << hex("66 01 07 00 00 00");
    QTest::newRow("f 2 reply") << hex("66 02");
    QTest::newRow("f unknown sub-code") << hex("66 09");
    QTest::newRow("d unknown sub-code") << hex("64 09 00");
    // Outside a transfer an MDI step must not reach the controller: an end
    // request would end a text transfer of another program.
    QTest::newRow("d 1 accepted, no transfer") << hex("64 01 01 05 00");
    QTest::newRow("d 2, no transfer") << hex("64 02 00");
}

void TestConsoleFaults::oddReplyKeepsPolling()
{
    QFETCH(QByteArray, reply);
    consolerig::prepareFolders(QString("odd_") + QTest::currentDataTag());
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));

    const int first = injectReply(sim, kChannelRead, reply);
    // Let the fault hit and the console answer it; a console that stops
    // asking is caught below.
    const bool asking = QTest::qWaitFor([&] { return sim.received("protocol").size() >= first + 4; }, 2000);
    Q_UNUSED(asking)
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
    QCOMPARE(requestsOtherThanPolls(sim, first), QStringList());
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));
}

void TestConsoleFaults::droppedMdiTransferFails()
{
    consolerig::prepareFolders("mdi_dropped");
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(40);
    editor->setPlainText(QString::fromLatin1(text));

    // The controller answers the first piece with something else and goes
    // on answering polls only.
    const int first = injectReply(sim, kMdiRequest, hex("5A"), 2);
    go->click();
    QVERIFY(!go->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 5000);
    QVERIFY(!window.mdiTransferRunning());
    QVERIFY(window.mdi()->pendingText().isEmpty());
    QCOMPARE(window.toolMessageText(), QString("MDI transfer failed: the controller dropped it"));
    // Wide enough for the status bar's message.
    window.resize(1800, 900);
    QVERIFY(QFile::exists(testenv::screenshot(&window, "console_mdi_dropped")));
    // No end request: the controller never takes the first piece as the text.
    QStringList steps;
    for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
        if (pdu.startsWith('d'))
            steps << toHex(pdu.left(2));
    }
    QCOMPARE(steps, (QStringList{"64 01", "64 03"}));
    QVERIFY(!sim.mdi().value("ended").toBool());
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));

    // The next transfer runs whole.
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 10000);
    const QJsonObject mdi = sim.mdi();
    QCOMPARE(mdi.value("text").toString().toLatin1(), text);
    QVERIFY(mdi.value("ended").toBool());
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));
}

// Replies faster than the screen are shown together; the last reply's values
// reach the table, the coordinate dock and the status bar at the end of the
// display period even when no reply follows it.
void TestConsoleFaults::lastValuesShownWhenRepliesStop()
{
    consolerig::prepareFolders("last_values");
    CncSim sim;
    Relaydesk window;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    window.show();
    consolerig::connectTo(window, sim.host(), 500);
    QVERIFY(consolerig::pageFollows(window, sim, 1));
    CoordinateDisplayItem* item = nullptr;
    for (CoordinateDisplayItemGroup* group : window.coordinates()->groups()) {
        for (CoordinateDisplayItem* i : group->items()) {
            if (!item && !i->addressList().isEmpty())
                item = i;
        }
    }
    QVERIFY(item);
    const QList<int> addresses{window.table()->pageAddresses().first(), item->addressList().first(),
                               Relaydesk::kScanTime, Relaydesk::kKeyCode};
    const auto setAll = [&](int value) {
        bool ok = true;
        for (int a : addresses)
            ok = ok && sim.setVar(consolerig::kChannel + a, value);
        return ok;
    };
    const auto shown = [&](int value) {
        return window.table()->rowValue(0) == value
               && item->positionText(1) == CoordinateDisplayItem::valueText(value, item->pointNum(1))
               && window.statusLabel(7)->text() == "Scan Time:" + QString::number(value)
               && window.statusLabel(8)->text() == "Key Code:" + QString::number(value);
    };
    // Values moving while the console polls at its highest rate.
    for (int value = 100; value < 160; ++value) {
        QVERIFY(setAll(value));
        QCoreApplication::processEvents();
    }
    // The controller answers nothing more; two replies then come within one
    // display period, the second with the last values.
    QVERIFY(sim.setFault("stall", 0, {{"service", "protocol"}}));
    QTest::qWait(300);
    const QList<int> order = window.pollAddressList();
    const auto reply = [&](int value) {
        QList<int> values;
        for (int a : order)
            values << (addresses.contains(a) ? value : 0);
        return values;
    };
    const int last = 987654;
    QList<int> first = reply(last - 1);
    QList<int> second = reply(last);
    window.onPollValues(first);
    window.onPollValues(second);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return shown(last); }, 2000));
    qInfo("shown %lld ms after the reply (display period %d ms)", clock.elapsed(), Relaydesk::kDisplayPeriodMs);
}

// Replies that come after the request was sent again: the late reply and the
// reply to the resend answer one request, so the console still has one
// request on the wire at a time, and MDI text sent afterwards arrives whole.
void TestConsoleFaults::lateRepliesKeepOneRequestChain()
{
    consolerig::prepareFolders("late_replies");
    CncSim sim;
    Relaydesk window;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    window.show();
    // Unthrottled, so that every request goes out as soon as it is built.
    consolerig::connectTo(window, sim.host(), 500);
    QVERIFY(consolerig::pageFollows(window, sim, 1));
    const int window_ms = 1000;
    const int before = requestsOver(sim, window_ms);
    QVERIFY(before > 0);

    // Three replies come later than the resend of their request.
    const int lateMs = 1300;
    const int first = sim.received("protocol").size();
    for (int nth : {1, 30, 60})
        QVERIFY(sim.setFault("delay", nth, {{"ms", lateMs}, {"service", "protocol"}}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.received("protocol").size() >= first + 100, 30000);
    QVERIFY(sim.clearFaults());
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
    const int after = requestsOver(sim, window_ms);
    qInfo("requests per %d ms: %d before the late replies, %d after", window_ms, before, after);
    QVERIFY2(after * 2 < before * 3, qPrintable(QString("%1 then %2").arg(before).arg(after)));

    // When the controller stops answering, one request waits for its reply:
    // it is sent again, and nothing else goes out.
    const int stalled = sim.received("protocol").size();
    QVERIFY(sim.setFault("stall", 1, {{"service", "protocol"}}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.received("protocol").size() >= stalled + 4, 10000);
    QList<QByteArray> held = sim.received("protocol").mid(stalled);
    QTest::qWait(1500);
    held = sim.received("protocol").mid(stalled);
    QCOMPARE(held.size(), 4);
    QCOMPARE(held.count(held.first()), 4);
    QVERIFY(consolerig::reconnect(window, sim));
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));

    // MDI text after more late replies.
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(40);
    editor->setPlainText(QString::fromLatin1(text));
    const int again = sim.received("protocol").size();
    for (int nth : {1, 10})
        QVERIFY(sim.setFault("delay", nth, {{"ms", lateMs}, {"service", "protocol"}}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.received("protocol").size() >= again + 40, 30000);
    QVERIFY(sim.clearFaults());
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 20000);
    QVERIFY2(!window.toolMessageText().startsWith("MDI transfer failed"), qPrintable(window.toolMessageText()));
    const QJsonObject mdi = sim.mdi();
    QCOMPARE(mdi.value("text").toString().toLatin1(), text);
    QVERIFY(mdi.value("ended").toBool());
    QVERIFY(consolerig::pageFollows(window, sim, 4, 5000));
}

QTEST_MAIN(TestConsoleFaults)
#include "test_console_faults.moc"
