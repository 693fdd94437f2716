// The console against a controller whose replies go wrong: a damaged or
// unexpected reply answers nothing and the request goes again, so the
// variable page keeps following the controller without a reconnect, and an
// MDI transfer either arrives whole or ends as failed, saying why.

#include "../mainwindow/consolerig.h"
#include "coordinatedispalymodule.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "mdidockwidget.h"
#include "mypduanalyzer.h"
#include "nautocommmachine.h"
#include "nprotocol.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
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

// A 650-byte text: start, overwrite 300, append 300, append 50, end; a
// text of `size` bytes goes in as many pieces of 300 as it needs.
QByteArray mdiText(int size = 650)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += QByteArray("N") + QByteArray::number(10000 + i) + " G01 X" + QByteArray::number(i) + "\n";
    text.truncate(size - 1);
    return text + '\n';
}

// The MDI requests since the given index, by code and sub-code.
QStringList mdiSteps(CncSim& sim, int first)
{
    QStringList steps;
    for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
        if (pdu.startsWith('d'))
            steps << toHex(pdu.left(2));
    }
    return steps;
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

// Whether this part of the test (CNC_TEST_SHARD) takes the next row of a
// table; every part takes every nth.
bool ownRow(int& row)
{
    return testenv::inShard(row++);
}

}  // namespace

class TestConsoleFaults : public QObject
{
    Q_OBJECT
private slots:
    void oddReplyKeepsPolling_data();
    void oddReplyKeepsPolling();
    void oddMdiReplyStartsTransferOver();
    void lastValuesShownWhenRepliesStop();
    void lateRepliesKeepOneRequestChain();
    void mdiStepFaults_data();
    void mdiStepFaults();
    void refusalAfterDoubledReply_data();
    void refusalAfterDoubledReply();
    void refusalWhilePageSwitchOut_data();
    void refusalWhilePageSwitchOut();
    void goAfterSilentControllerSaysWhy();
    void writeBehindLateReplyAtReconnect();
};

void TestConsoleFaults::oddReplyKeepsPolling_data()
{
    QTest::addColumn<QByteArray>("reply");
    const QList<QPair<const char*, const char*>> replies{
        {"unknown code", "5A 01 02"},
        {"code 0", "00"},
        {"refused plain read", "C2"},
        {"refused plain write", "C4"},
        {"B reply", "42 01 05 00 00 00"},
        {"D reply", "44 00"},
        {"f 1 reply", "66 01 07 00 00 00"},
        {"f 2 reply", "66 02"},
        {"f unknown sub-code", "66 09"},
        {"d unknown sub-code", "64 09 00"},
        // Outside a transfer an MDI step must not reach the controller: an
        // end request would end a text transfer of another program.
        {"d 1 accepted, no transfer", "64 01 01 05 00"},
        {"d 2, no transfer", "64 02 00"},
    };
    int row = 0;
    for (const auto& reply : replies) {
        if (ownRow(row))
            QTest::newRow(reply.first) << hex(reply.second);
    }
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

// A piece answered with something else has no answer: the transfer starts
// over from its start request, and the text arrives whole, once.
void TestConsoleFaults::oddMdiReplyStartsTransferOver()
{
    if (!testenv::inShard(1))
        QSKIP("in another part of the test");
    consolerig::prepareFolders("mdi_odd_reply");
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(40);
    editor->setPlainText(QString::fromLatin1(text));

    const int first = injectReply(sim, kMdiRequest, hex("5A"), 2);
    go->click();
    QVERIFY(!go->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 10000);
    QVERIFY(!window.mdiTransferRunning());
    QVERIFY(window.mdi()->pendingText().isEmpty());
    QCOMPARE(window.toolMessageText(), QString());
    QStringList steps;
    for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
        if (pdu.startsWith('d'))
            steps << toHex(pdu.left(2));
    }
    QCOMPARE(steps, (QStringList{"64 01", "64 03", "64 01", "64 03", "64 02", "64 02", "64 04"}));
    const QJsonObject mdi = sim.mdi();
    QCOMPARE(mdi.value("text").toString().toLatin1(), text);
    QVERIFY(mdi.value("ended").toBool());
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
}

// Replies faster than the screen are shown together; the last reply's values
// reach the table, the coordinate dock and the status bar at the end of the
// display period even when no reply follows it.
void TestConsoleFaults::lastValuesShownWhenRepliesStop()
{
    if (!testenv::inShard(1))
        QSKIP("in another part of the test");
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

// Replies that come after the request was sent again, or twice: the late
// reply and the reply to the resend answer one request, a doubled reply
// answers nothing, so the controller never holds two requests of the
// console at once, every row shows its own variable's value while the page
// switches between groups, and MDI text sent afterwards arrives whole.
void TestConsoleFaults::lateRepliesKeepOneRequestChain()
{
    if (!testenv::inShard(0))
        QSKIP("in another part of the test");
    consolerig::prepareFolders("late_replies");
    CncSim sim;
    Relaydesk window;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    window.show();
    // Unthrottled, so that every request goes out as soon as it is built.
    consolerig::connectTo(window, sim.host(), 500);
    QVERIFY(consolerig::pageFollows(window, sim, 1));

    // Each variable of two groups' first pages holds a value of its own.
    const int pageType = window.pageType();
    QHash<int, int> own;
    for (VarDisplayTable::VarType group : {VarDisplayTable::MCM, VarDisplayTable::USR}) {
        window.onVarTypeChannged(pageType, group);
        for (int address : window.table()->pageAddresses()) {
            own.insert(address, 7000000 + address);
            QVERIFY(sim.setVar(consolerig::kChannel + address, 7000000 + address));
        }
    }
    // Rows that showed their own variable's value since the page switched
    // and then another variable's, sampled as the page switches (until its
    // first reply a row may still show what the last page showed). One
    // switch per request at most: the polls of two switches queued behind
    // one request would both go out.
    int foreign = 0;
    QString example;
    QSet<int> settled;
    const auto sample = [&] {
        VarDisplayTable* table = window.table();
        const QList<int> rows = table->pageAddresses();
        for (int r = 0; r < rows.size(); ++r) {
            const int shown = table->rowValue(r);
            if (shown == own.value(rows.at(r))) {
                settled.insert(r);
            } else if (settled.contains(r) && own.values().contains(shown)) {
                if (example.isEmpty())
                    example = QString("row %1 (%2) shows the value of %3").arg(r).arg(rows.at(r)).arg(own.key(shown));
                ++foreign;
            }
        }
    };
    const auto switchPages = [&](int times) {
        for (int i = 0; i < times; ++i) {
            window.onVarTypeChannged(pageType, i % 2 ? VarDisplayTable::USR : VarDisplayTable::MCM);
            settled.clear();
            consolerig::watchFor(3000, [&] {
                sample();
                return false;
            });
        }
    };

    // Three requests answered late, three request and resend pairs both
    // late one after the other, as a busy controller answers, and three
    // replies sent twice.
    const int lateMs = 1300;
    const int first = sim.received("protocol").size();
    for (int nth : {1, 30, 31, 60, 90, 91, 120, 150, 151})
        QVERIFY(sim.setFault("delay", nth, {{"ms", lateMs}, {"service", "protocol"}}));
    for (int nth : {40, 70, 100})
        QVERIFY(sim.setFault("double", nth, {{"service", "protocol"}}));
    while (sim.received("protocol").size() < first + 160)
        switchPages(1);
    QVERIFY(sim.clearFaults());
    switchPages(2);
    QVERIFY2(foreign == 0, qPrintable(QString("%1 foreign values, %2").arg(foreign).arg(example)));
    const int queued = consolerig::requestsQueued(sim);
    QVERIFY2(queued == 0, qPrintable(QString("%1 replies went out with another request waiting").arg(queued)));

    // When the controller stops answering, one request waits for its reply:
    // it is sent again, and nothing else goes out.
    const int stalled = sim.received("protocol").size();
    QVERIFY(sim.setFault("stall", 1, {{"service", "protocol"}}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.received("protocol").size() >= stalled + 4, 10000);
    QTest::qWait(1500);
    const QList<QByteArray> held = sim.received("protocol").mid(stalled);
    QCOMPARE(held.size(), 4);
    QCOMPARE(held.count(held.first()), 4);
    QVERIFY(consolerig::reconnect(window, sim));
    window.onVarTypeChannged(pageType, VarDisplayTable::USR);
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));

    // MDI text after more late replies.
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(40);
    editor->setPlainText(QString::fromLatin1(text));
    const int again = sim.received("protocol").size();
    for (int nth : {1, 2, 10})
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
    QCOMPARE(consolerig::requestsQueued(sim), 0);
}

void TestConsoleFaults::mdiStepFaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("nth");
    int row = 0;
    for (int nth = 1; nth <= 5; ++nth) {
        for (const char* kind : {"drop", "delay", "double", "refuse"})
            if (ownRow(row))
                QTest::addRow("reply %d %s", nth, kind) << QString(kind) << nth;
    }
}

// Whatever happens to one reply of an MDI transfer, the controller ends no
// text but the whole one, GO comes back and says why when the text did not
// go, no end request follows a step that failed, and polling goes on with
// one request at a time.
void TestConsoleFaults::mdiStepFaults()
{
    QFETCH(QString, kind);
    QFETCH(int, nth);
    consolerig::prepareFolders(QString("mdi_step_") + QTest::currentDataTag());
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = mdiText();
    editor->setPlainText(QString::fromLatin1(text));

    const QList<char> subCodes{1, 3, 2, 2, 4};
    QJsonObject params{{"request", kMdiRequest}, {"service", "protocol"}};
    QString fault = kind;
    if (kind == "delay") {
        params.insert("ms", 1300);
    } else if (kind == "refuse") {
        fault = "reply";
        const char sub = subCodes.at(nth - 1);
        params.insert("hex", toHex(sub == 1 ? hex("64 01 01 05 01") : hex("64 00 01").replace(1, 1, QByteArray(1, sub))));
    }
    const int first = sim.received("protocol").size();
    QVERIFY(sim.setFault(fault, nth, params));
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 30000);
    QVERIFY(sim.clearFaults());

    const QStringList steps = mdiSteps(sim, first);
    const QJsonObject mdi = sim.mdi();
    const QString message = window.toolMessageText();
    const QString said = QString("%1; sent %2; controller %3 bytes%4")
                             .arg(message, steps.join(", "))
                             .arg(mdi.value("text").toString().size())
                             .arg(mdi.value("ended").toBool() ? ", ended" : "");
    // Never a text ended but the whole one.
    QVERIFY2(!mdi.value("ended").toBool() || mdi.value("text").toString().toLatin1() == text, qPrintable(said));
    if (message.startsWith("MDI transfer failed: ")) {
        // No end request, unless the end itself went unanswered.
        QVERIFY2(!steps.contains("64 04") || nth == 5, qPrintable(said));
    } else {
        QVERIFY2(mdi.value("ended").toBool() && mdi.value("text").toString().toLatin1() == text, qPrintable(said));
    }
    QVERIFY(window.mdi()->pendingText().isEmpty());
    QVERIFY(!window.mdiTransferRunning());
    QVERIFY(consolerig::pageFollows(window, sim, 2, 10000));
    QCOMPARE(consolerig::requestsQueued(sim), 0);
}

void TestConsoleFaults::refusalAfterDoubledReply_data()
{
    QTest::addColumn<int>("nth");
    int row = 0;
    for (int nth = 2; nth <= 4; ++nth) {
        if (ownRow(row))
            QTest::addRow("MDI request %d refused", nth) << nth;
    }
}

// Replies without a request number; the reply to the MDI request before the
// nth comes again after the nth went out, and the nth, a text step, is
// refused 100 ms later. The copy is taken for the step's answer, but the
// refusal is not lost: GO says the text was refused, and no end follows
// it; an end that went out on the copy is reported as a text not stored
// whole.
void TestConsoleFaults::refusalAfterDoubledReply()
{
    QFETCH(int, nth);
    consolerig::prepareFolders(QString("mdi_refused_after_copy_%1").arg(nth));
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0))->setPlainText(QString::fromLatin1(mdiText()));
    QVERIFY(sim.setFault("unnumbered", 0, {{"service", "protocol"}}));
    QVERIFY(consolerig::pageFollows(window, sim, 2, 10000));

    const QJsonObject mdiOnly{{"request", kMdiRequest}, {"service", "protocol"}};
    QJsonObject copy = mdiOnly;
    copy.insert("ms", 30);
    QJsonObject refusal = mdiOnly;
    refusal.insert("hex", nth == 2 ? "64 03 01" : "64 02 01");
    QJsonObject late = mdiOnly;
    late.insert("ms", 100);
    const int first = sim.received("protocol").size();
    QVERIFY(sim.setFault("double", nth - 1, copy) && sim.setFault("reply", nth, refusal)
            && sim.setFault("delay", nth, late));
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 30000);
    QVERIFY(sim.clearFaults());

    const QStringList steps = mdiSteps(sim, first);
    const QString message = window.toolMessageText();
    const QString said = QString("%1; sent %2").arg(message, steps.join(", "));
    const bool endWent = steps.mid(nth).contains("64 04");
    QVERIFY2(message == (endWent ? "MDI transfer failed: the controller did not store the text whole"
                                 : "MDI transfer failed: the controller refused it"),
             qPrintable(said));
    QVERIFY2(steps.mid(0, nth).count("64 04") == 0 && steps.mid(nth).count("64 04") <= 1, qPrintable(said));
    QVERIFY(consolerig::pageFollows(window, sim, 3, 10000));
}

void TestConsoleFaults::refusalWhilePageSwitchOut_data()
{
    QTest::addColumn<int>("nth");
    QTest::addColumn<bool>("errorReply");
    // MDI requests: 1 the start, 2-5 the text steps, 6 the end.
    int row = 0;
    for (int nth : {4, 5}) {
        for (bool errorReply : {false, true}) {
            if (ownRow(row))
                QTest::addRow("MDI request %d refused by %s", nth, errorReply ? "error reply" : "state")
                    << nth << errorReply;
        }
    }
}

// As above, and the page is switched the moment the nth request goes out:
// the poll of the new page goes before the request that the copy brought
// (the next text step or the end), which waits behind it. The refusal then
// fits only the poll; in either form it ends the transfer, and nothing of
// that transfer goes after it. GO then sends the text whole.
void TestConsoleFaults::refusalWhilePageSwitchOut()
{
    QFETCH(int, nth);
    QFETCH(bool, errorReply);
    consolerig::prepareFolders(QString("mdi_refused_page_%1_%2").arg(nth).arg(errorReply));
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = mdiText(950);
    editor->setPlainText(QString::fromLatin1(text));
    QVERIFY(sim.setFault("unnumbered", 0, {{"service", "protocol"}}));
    QVERIFY(consolerig::pageFollows(window, sim, 2, 10000));

    const QJsonObject mdiOnly{{"request", kMdiRequest}, {"service", "protocol"}};
    QJsonObject copy = mdiOnly;
    copy.insert("ms", 30);
    QJsonObject late = mdiOnly;
    late.insert("ms", 100);
    QJsonObject refusal = mdiOnly;
    refusal.insert("hex", "64 02 01");
    const int first = sim.received("protocol").size();
    QVERIFY(sim.setFault("double", nth - 1, copy) && sim.setFault("delay", nth, late)
            && (errorReply ? sim.setFault("error", nth, mdiOnly) : sim.setFault("reply", nth, refusal)));
    auto* pageDown = window.findChild<QAction*>("actionPageDown");
    QVERIFY(pageDown);
    int mdiSent = 0;
    const QMetaObject::Connection pageSwitch = connect(
        window.machine(), &NClientAutoCommMachine::sendRequest, &window,
        [&](const QByteArray& frame) {
            if (frame.mid(NModbusProtocol::TcpHeaderSize).startsWith('d') && ++mdiSent == nth)
                pageDown->trigger();
        },
        Qt::DirectConnection);
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 30000);
    disconnect(pageSwitch);
    QVERIFY(sim.clearFaults());
    // Replies come again: whatever waited in the queue went by now.
    QVERIFY(consolerig::pageFollows(window, sim, 3, 10000));

    const QStringList steps = mdiSteps(sim, first);
    const QString message = window.toolMessageText();
    const bool ended = sim.mdi().value("ended").toBool();
    const QString said = QString("%1; sent %2; controller %3")
                             .arg(message, steps.join(", "))
                             .arg(ended ? "ended" : "not ended");
    // Never a text ended but the whole one.
    QVERIFY2(!ended || sim.mdi().value("text").toString().toLatin1() == text, qPrintable(said));
    // Nothing of the refused transfer after its nth request; a console
    // stalled past the reply time starts over instead.
    QVERIFY2(steps.size() == nth || steps.at(nth) == "64 01", qPrintable(said));
    if (steps.size() == nth)
        QVERIFY2(message == "MDI transfer failed: the controller refused it" && !ended, qPrintable(said));

    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 30000);
    QCOMPARE(window.toolMessageText(), QString());
    QVERIFY(sim.mdi().value("ended").toBool());
    QCOMPARE(sim.mdi().value("text").toString().toLatin1(), text);
}

// The controller stops answering: the console gives up sending, the status
// bar says so instead of "Online", and GO comes back at once and says why.
void TestConsoleFaults::goAfterSilentControllerSaysWhy()
{
    if (!testenv::inShard(2))
        QSKIP("in another part of the test");
    consolerig::prepareFolders("mdi_silent");
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    editor->setPlainText("G01 X1\n");
    const int stalled = sim.received("protocol").size();
    QVERIFY(sim.setFault("stall", 1, {{"service", "protocol"}}));
    // Four sends, then nothing: the status says so and asks for a connect,
    // also once the controller could answer again.
    QTRY_VERIFY_WITH_TIMEOUT(sim.received("protocol").size() >= stalled + 4, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(1)->text(), QString("No answer: reconnect"), 5000);
    QVERIFY(sim.clearFaults());
    QTest::qWait(1500);
    QCOMPARE(window.statusLabel(1)->text(), QString("No answer: reconnect"));
    testenv::screenshot(&window, "console_no_answer");
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 5000);
    QCOMPARE(window.toolMessageText(), QString("MDI transfer failed: the controller does not answer"));
    QVERIFY(!window.mdiTransferRunning());

    // The same when the controller falls silent while the text goes.
    QVERIFY(consolerig::reconnect(window, sim));
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
    QVERIFY(sim.setFault("stall", 1, {{"service", "protocol"}, {"request", kMdiRequest}}));
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 15000);
    QCOMPARE(window.toolMessageText(), QString("MDI transfer failed: the controller does not answer"));
    QVERIFY(consolerig::reconnect(window, sim));
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));
}

void TestConsoleFaults::writeBehindLateReplyAtReconnect()
{
    // A poll's reply is lost, its resend answered: the write queued behind it
    // then waits for the reply owed to the first copy. A reconnect meanwhile
    // sends the write once or says it was not done.
    if (!testenv::inShard(0))
        QSKIP("in another part of the test");
    consolerig::prepareFolders("late_write");
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    QVERIFY(sim.clearReceived());
    QVERIFY(sim.setFault("drop", 1, {{"service", "protocol"}, {"request", kChannelRead}}));
    QVERIFY(QTest::qWaitFor([&] { return !sim.received("protocol").isEmpty(); }, 5000));
    window.onClearCncAll();
    QVERIFY(!window.toolMessageText().contains("Write"));
    NClientAutoCommMachine* machine = window.machine();
    QVERIFY(QTest::qWaitFor([&] { return machine->unanswered().isEmpty() && machine->state() != 0; }, 5000));
    const auto writes = [&sim] {
        int n = 0;
        for (const QByteArray& pdu : consolerig::requestsSince(sim, 0))
            n += pdu.startsWith('H');
        return n;
    };
    QCOMPARE(writes(), 0);
    consolerig::connectTo(window, sim.host());
    QVERIFY(consolerig::pageFollows(window, sim, 9, 10000));
    const int sent = writes();
    QVERIFY2(sent == 1 || (sent == 0 && window.toolMessageText().contains("Write failed")),
             qPrintable(QStringLiteral("%1 writes went, the status says '%2'").arg(sent).arg(window.toolMessageText())));
}

QTEST_MAIN(TestConsoleFaults)
#include "test_console_faults.moc"
