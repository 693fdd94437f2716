// The whole console against the simulator, over TCP and over a pty pair:
// connect through the dialog, poll, show the values, change the channel,
// survive a silent controller and resume after reconnecting.

#include "consolerig.h"
#include "coordinatedisplayitemgroup.h"
#include "mdidockwidget.h"
#include "nautocommmachine.h"
#include "ntransmissionmode.h"
#include "ptypair.h"
#include "tracewave.h"

#include <QJsonObject>
#include <QPlainTextEdit>

#include <memory>

namespace {

enum Transport { Tcp, Serial };

// The link PDU of a recorded request frame.
QByteArray pduOf(const QByteArray& frame, Transport transport)
{
    return transport == Tcp ? frame.mid(7) : frame.mid(1, frame.size() - 3);
}

// An address as the request carries it, low byte first.
QByteArray pdubytes(int address)
{
    QByteArray b;
    PduBuilder::appendInt32(b, address);
    return b;
}

}  // namespace

Q_DECLARE_METATYPE(Transport)

class TestConsoleE2e : public QObject
{
    Q_OBJECT
private slots:
    void connectPollAndShow_data();
    void connectPollAndShow();
    void failedConnectStillPollsAndWaits();
    void disconnectKeepsTheChannelAndShowsOffline();
    void mdiTextReachesTheController();
    void scopePageLinksToTheController();

private:
    bool startSim(CncSim& sim, PtyPair& pty, Transport transport, QString* target);
    QList<QByteArray> polls(CncSim& sim, Transport transport);
};

bool TestConsoleE2e::startSim(CncSim& sim, PtyPair& pty, Transport transport, QString* target)
{
    if (transport == Serial) {
        if (!pty.start() || !sim.start({"--serial", pty.b()}))
            return false;
        // The port name field holds 19 characters: the pty's device path fits.
        *target = QFileInfo(pty.a()).canonicalFilePath();
    } else {
        if (!sim.start())
            return false;
        *target = sim.host();
    }
    return consolerig::setSimValues(sim);
}

QList<QByteArray> TestConsoleE2e::polls(CncSim& sim, Transport transport)
{
    QList<QByteArray> list;
    for (const QByteArray& f : sim.received(transport == Tcp ? "protocol" : "serial")) {
        const QByteArray pdu = pduOf(f, transport);
        if (pdu.startsWith('F'))
            list << pdu;
    }
    return list;
}

void TestConsoleE2e::connectPollAndShow_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("tcp") << Tcp;
    QTest::newRow("serial") << Serial;
}

void TestConsoleE2e::connectPollAndShow()
{
    QFETCH(Transport, transport);
    consolerig::prepareFolders(QString("connect_") + QTest::currentDataTag());
    CncSim sim;
    PtyPair pty;
    QString target;
    QVERIFY(startSim(sim, pty, transport, &target));

    Relaydesk window;
    window.show();
    consolerig::answerConnect(target, transport == Serial);
    window.on_actionConnect_triggered();
    QCOMPARE(window.address(), target);
    QCOMPARE(window.statusLabel(0)->text(), transport == Tcp ? "TCP: " + target : QString("RS232"));
    QCOMPARE(window.statusLabel(1)->text(), QString("Online"));
    QCOMPARE(window.port(), transport == Tcp ? 60000 : 115200);

    // Polling runs; the status bar and the coordinate dock show the values.
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(7)->text(), QString("Scan Time:777"), 10000);
    QCOMPARE(window.statusLabel(8)->text(), QString("Key Code:42"));
    CoordinateDispalyModule* dock = window.coordinates();
    QTRY_COMPARE_WITH_TIMEOUT(dock->groupCount(), 2, 5000);
    CoordinateDisplayItem* y = dock->groups().at(0)->items().at(2);
    QTRY_COMPARE_WITH_TIMEOUT(y->positionText(1), QString("101.005"), 10000);
    QCOMPARE(y->positionText(2), QString("201.005"));
    QCOMPARE(dock->groups().at(1)->items().at(6)->positionText(1), QString("305.005"));
    QVERIFY(sim.setVar(consolerig::kChannel + 20222, 1234));
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(7)->text(), QString("Scan Time:1234"), 10000);
    QVERIFY(!polls(sim, transport).isEmpty());
    const QByteArray poll = polls(sim, transport).last();
    QCOMPARE(poll.at(1), char(1));
    VarDisplayTable* table = window.table();
    const QList<int> page = table->pageAddresses();
    QVERIFY(!page.isEmpty());
    QCOMPARE(int(uchar(poll.at(2))), 7 + 2 * 18 + 2 + page.size());

    // The variable page shows the simulator's values. The first row's is set
    // last: a reply that carries it carries the second row's too (one poll
    // reads the page).
    QVERIFY(sim.setVar(consolerig::kChannel + page.at(1), -5));
    QVERIFY(sim.setVar(consolerig::kChannel + page.at(0), 4711));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(0), 4711, 10000);
    QCOMPARE(table->rowValue(1), -5);

    // A page change changes what is polled.
    window.form()->actionPageDown->trigger();
    const QList<int> next = table->pageAddresses();
    QVERIFY(next != page);
    QVERIFY(sim.setVar(consolerig::kChannel + next.at(0), 815));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(0), 815, 10000);
    QVERIFY(polls(sim, transport).last().contains(pdubytes(next.at(0))));
    window.form()->actionHome->trigger();

    // Hiding the coordinate view takes its addresses out of the poll.
    window.form()->actionCoordinate_view->setChecked(false);
    QVERIFY(sim.clearReceived());
    // Requests queued before the change may still go out first.
    QTRY_VERIFY_WITH_TIMEOUT(polls(sim, transport).size() >= 3
                                 && int(uchar(polls(sim, transport).last().at(2))) == 2 + page.size(),
                             5000);
    QCOMPARE(polls(sim, transport).last().mid(3, 8), testenv::hex("fe 4e 00 00 f2 4e 00 00"));
    window.form()->actionCoordinate_view->setChecked(true);

    // A channel change changes what is polled; 0 and 100 are refused.
    for (int refused : {0, 100})
        window.onSideBarSetChannel(refused);
    QCOMPARE(window.channelNumber(), qint8(1));
    QVERIFY(sim.setVar(2 * consolerig::kChannel + 20222, 2222));
    window.onSideBarSetChannel(2);
    QCOMPARE(window.channelNumber(), qint8(2));
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(7)->text(), QString("Scan Time:2222"), 10000);
    QCOMPARE(polls(sim, transport).last().at(1), char(2));
    window.onSideBarSetChannel(1);

    // A silent controller: the last request goes out once more three times,
    // then nothing. (A request already queued when the controller fell silent
    // may go out before it.)
    QTest::qWait(1500);
    QVERIFY(sim.setFault("stall", 0));
    QTest::qWait(300);
    QVERIFY(sim.clearReceived());
    QTest::qWait(5000);
    const QList<QByteArray> during = polls(sim, transport);
    QVERIFY2(during.size() >= 3, qPrintable(QString::number(during.size())));
    const QList<QByteArray> tail = during.mid(qMax(0, during.size() - 4));
    for (const QByteArray& p : tail)
        QCOMPARE(p, during.last());
    QTest::qWait(1500);
    QCOMPARE(polls(sim, transport).size(), during.size());

    // Reconnecting resumes polling.
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.setVar(consolerig::kChannel + 20222, 4321));
    consolerig::answerConnect(target, transport == Serial);
    window.on_actionConnect_triggered();
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(7)->text(), QString("Scan Time:4321"), 10000);
}

void TestConsoleE2e::failedConnectStillPollsAndWaits()
{
    consolerig::prepareFolders("failed");
    Relaydesk window;
    // Nothing listens on this address.
    consolerig::answerConnect(testenv::host());
    window.on_actionConnect_triggered();
    QCOMPARE(window.statusLabel(0)->text(), QString("Waiting for connection"));
    QCOMPARE(window.statusLabel(1)->text(), QString("Offline"));
    QCOMPARE(window.address(), testenv::host());
    QCOMPARE(window.machine()->state(), int(NClientAutoCommMachine::InFlight));
}

void TestConsoleE2e::disconnectKeepsTheChannelAndShowsOffline()
{
    consolerig::prepareFolders("disconnect");
    CncSim sim;
    QVERIFY(sim.start());
    QVERIFY(consolerig::setSimValues(sim));
    Relaydesk window;
    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    NTransmissionClient* channel = window.channel();
    QCOMPARE(window.statusLabel(1)->text(), QString("Online"));

    // The online text follows the link at every status tick.
    sim.stop();
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(1)->text(), QString("Offline"), 5000);

    QVERIFY(sim.start());
    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    QCOMPARE(window.channel(), channel);
    QCOMPARE(window.statusLabel(1)->text(), QString("Online"));
    consolerig::answerDisconnect();
    window.on_actionConnect_triggered();
    QCOMPARE(window.channel(), channel);
    QCOMPARE(window.statusLabel(0)->text(), QString("Waiting for connection"));
    QCOMPARE(window.statusLabel(1)->text(), QString("Offline"));
}

void TestConsoleE2e::mdiTextReachesTheController()
{
    consolerig::prepareFolders("mdi");
    CncSim sim;
    QVERIFY(sim.start());
    QVERIFY(consolerig::setSimValues(sim));
    Relaydesk window;
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += "G01 X" + QByteArray::number(i * 10) + " Y-5 F1000\n";
    editor->setPlainText(QString::fromLatin1(text));

    // Without a link GO gives the text back at once.
    go->click();
    QVERIFY(go->isEnabled());
    QVERIFY(window.mdi()->pendingText().isEmpty());

    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    go->click();
    QVERIFY(!go->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 10000);
    const QJsonObject mdi = sim.mdi();
    QCOMPARE(mdi.value("text").toString().toLatin1(), text);
    QVERIFY(mdi.value("ended").toBool());
    QFile saved(cnc::programDir() + "/MDI.cnc");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), text);
}

void TestConsoleE2e::scopePageLinksToTheController()
{
    consolerig::prepareFolders("scope");
    CncSim sim;
    QVERIFY(sim.start());
    QVERIFY(consolerig::setSimValues(sim));
    Relaydesk window;
    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    QCOMPARE(window.statusLabel(1)->text(), QString("Online"));

    // The scope page is the oscilloscope window, linked to the console's
    // controller on its own client.
    window.onVarTypeChannged(Relaydesk::ScopePage, VarDisplayTable::USR);
    auto* scope = qobject_cast<Tracewave*>(window.page());
    QVERIFY(scope);
    QVERIFY(!scope->isHidden());
    QVERIFY(scope->isOnline());
    QCOMPARE(scope->address(), sim.host().toLatin1());
    QCOMPARE(scope->port(), 60000);

    consolerig::answerDisconnect();
    window.on_actionConnect_triggered();
    QVERIFY(!scope->isOnline());
}

QTEST_MAIN(TestConsoleE2e)
#include "test_console_e2e.moc"
