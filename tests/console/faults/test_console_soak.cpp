// The whole console on a faulty controller: the main window polls the
// simulator while the simulator fails at random from a fixed seed (env
// CNC_SOAK_SEED; CNC_SOAK_SECONDS sets the length): replies dropped, delayed,
// damaged, cut short or split, error codes, connections closed, the peer
// stalled. Meanwhile the test writes values through the value editor and
// page writes, sends MDI text, and drip-feeds programs through the DNC page
// over the dock's own connection. At the end: nothing crashed, polling runs,
// every write the controller confirmed is held by it, no write reached it
// twice but as the request machine's resend, every program arrived whole or
// the dock said it did not, and the memory of this process stayed flat.

#include "../dnc/dncrig.h"
#include "../mainwindow/consolerig.h"
#include "mdidockwidget.h"
#include "mypduanalyzer.h"
#include "nautocommmachine.h"
#include "ntransmissionmode.h"

#include <QFileDialog>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSet>

class TestConsoleSoak : public QObject
{
    Q_OBJECT
private slots:
    void consoleUnderFaults();
};

namespace {

// The request machine's resend rule: a reply missing for this long brings
// the same frame again, at most this many times.
constexpr int kResponseMs = 1000;
constexpr int kMaxResends = 3;
// Timer slack between the console's clock and the simulator's.
constexpr int kClockSlackMs = 100;
// A transfer the dock has not ended by then is stuck.
constexpr int kDncStuckMs = 120000;
// The dock's reply timeout, shortened so that more programs fit the run;
// above the longest delay fault.
constexpr int kDncReplyTimeoutMs = 3000;
constexpr int kMaxDelayMs = 1600;
// What the run takes besides its faulty seconds: start, and the checks at
// the end, each bounded by its own wait.
constexpr int kBesidesFaultsS = 300;

int soakSeconds()
{
    return testenv::envInt("CNC_SOAK_SECONDS", testenv::sanitized ? 45 : 75);
}

// One write the test made: its pairs (channel offsets) as the console sent
// them, and whether the controller's confirmation reached the console.
struct Write {
    VarPairList pairs;
    bool confirmed = false;
};

// Writes by their value: every write carries a value of its own.
struct Writes {
    QList<Write> list;
    QHash<int, int> byValue;
    VarPairList lastSeen;

    void issued(const VarPairList& pairs)
    {
        byValue.insert(pairs.first().second, list.size());
        list.append({pairs, false});
    }
    // The analyzer's last write results; a change is a confirmation.
    void seen(const VarPairList& results)
    {
        if (results.isEmpty() || results == lastSeen)
            return;
        lastSeen = results;
        const auto it = byValue.constFind(results.first().second);
        if (it != byValue.constEnd() && list.at(*it).pairs == results)
            list[*it].confirmed = true;
    }
    int confirmed() const
    {
        int n = 0;
        for (const Write& w : list)
            n += w.confirmed ? 1 : 0;
        return n;
    }
    // Addresses whose value the simulator does not explain: it must be the
    // last confirmed write's or that of a write made after it.
    QStringList notHeld(CncSim& sim) const
    {
        QMap<int, QList<int>> written;  // address -> indexes into list
        for (int i = 0; i < list.size(); ++i) {
            for (const VarPair& p : list.at(i).pairs)
                written[p.first] << i;
        }
        QStringList wrong;
        for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
            int last = -1;
            for (int i : it.value()) {
                if (list.at(i).confirmed)
                    last = i;
            }
            if (last < 0)
                continue;
            const int held = sim.var(consolerig::kChannel + it.key());
            bool explained = false;
            for (int i : it.value())
                explained = explained || (i >= last && list.at(i).pairs.first().second == held);
            if (!explained)
                wrong << QString("%1 holds %2, confirmed %3").arg(it.key()).arg(held).arg(list.at(last).pairs.first().second);
        }
        return wrong;
    }
};

// The frames the request machine sent, in order, with the time: the PDU of
// a write, an empty one for any other request.
struct Sent {
    QByteArray write;
    qint64 ms;
};

// Only a resend sends a write again: the very next frame, a response time
// later or more, at most three times. Counts the resends.
QStringList resendViolations(const QList<Sent>& sent, QHash<QByteArray, int>& times, int& resends)
{
    QStringList wrong;
    resends = 0;
    for (int i = 0; i < sent.size(); ++i) {
        const Sent& s = sent.at(i);
        if (s.write.isEmpty() || ++times[s.write] == 1)
            continue;
        ++resends;
        const QString what = QString("write %1 at %2 ms: ").arg(testenv::toHex(s.write.left(16))).arg(s.ms);
        const Sent& before = sent.at(i - 1);
        if (before.write != s.write)
            wrong << what + "sent again, not as a resend";
        else if (s.ms - before.ms < kResponseMs - kClockSlackMs)
            wrong << what + QString("resent after %1 ms").arg(s.ms - before.ms);
        else if (times[s.write] > 1 + kMaxResends)
            wrong << what + "sent more than four times";
    }
    return wrong;
}

// A write reaches the controller no more often than the machine sent it, and
// only on the connection it was sent on.
QStringList receivedMoreThanSent(const QList<CncSim::Receipt>& receipts, const QHash<QByteArray, int>& times)
{
    QHash<QByteArray, int> received;
    QHash<QByteArray, int> connection;
    QStringList wrong;
    for (const CncSim::Receipt& r : receipts) {
        const QByteArray pdu = r.frame.mid(7);
        if (!pdu.startsWith(WR_CH_DISCON_VAR))
            continue;
        const QString what = QString("write %1: ").arg(testenv::toHex(pdu.left(16)));
        if (++received[pdu] > times.value(pdu))
            wrong << what + QString("received %1 times, sent %2").arg(received[pdu]).arg(times.value(pdu));
        if (connection.value(pdu, r.connection) != r.connection)
            wrong << what + "received on two connections";
        connection.insert(pdu, r.connection);
    }
    return wrong;
}

// Programs fed one after the other through the DNC page; each ends either
// whole at the controller with the dock's "transfer done", or with the dock
// saying something else. A user starts each on the DNC page and goes back to
// the variable table (whose page is polled only while shown) meanwhile.
struct DncFeeds {
    Relaydesk& window;
    VarDisplayTable::VarType group;
    DncTransWidget* dock = nullptr;
    CncSim& sim;
    QByteArray text;
    bool running = false;
    qint64 startedAt = 0;
    int started = 0;
    int whole = 0;
    int reportedFailed = 0;
    int reconnects = 0;
    QStringList broken;
    QMap<QString, int> endings;

    DncFeeds(Relaydesk& w, CncSim& s) : window(w), group(w.table()->varType()), sim(s) {}

    void showDock()
    {
        window.onVarTypeChannged(Relaydesk::DncPage, VarDisplayTable::VarType(0));
        dock = window.dnc();
    }
    void showTable() { window.onVarTypeChannged(Relaydesk::VarTablePage, group); }

    bool idle() const { return dock->findChild<QPushButton*>("send2Cnc")->isEnabled(); }

    // Ends the running transfer once the dock has; true when one ended.
    bool collect()
    {
        if (!running || (!idle() && dock->isConnected()))
            return false;
        running = false;
        const QString title = dock->windowTitle();
        ++endings[title.left(24)];
        if (title != dncrig::kDone)
            ++reportedFailed;
        else if (sim.dnc().value("text").toString().toLatin1() == text)
            ++whole;
        else
            broken << QString("transfer %1 of %2 bytes").arg(started).arg(text.size());
        return true;
    }

    // The next program, once the dock is idle; a dock whose connection
    // closed is connected again first, as a user does.
    void start(QRandomGenerator& rng, qint64 now, int size = 0)
    {
        if (running)
            return;
        if (!dock->isConnected()) {
            ++reconnects;
            showDock();
            dock->findChild<QPushButton*>("connect")->click();
            showTable();
            return;
        }
        if (!idle())
            return;
        showDock();
        // The controller runs one program at a time: the last one goes.
        sim.control({{"cmd", "reset"}, {"channel", 1}});
        text = "(SOAK " + QByteArray::number(started) + ")\n"
               + dncrig::program(size ? size : int(rng.bounded(2000, 16000)));
        const QString path = dncrig::writeProgram("soak.cnc", text);
        testenv::answerNextModal([path](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        dock->findChild<QPushButton*>("openFile")->click();
        if (dock->filePath() != path)
            qFatal("DNC program not chosen: %s", qPrintable(dock->filePath()));
        dock->findChild<QPushButton*>("send2Cnc")->click();
        showTable();
        running = true;
        startedAt = now;
        ++started;
    }
};

// MDI text of `size` letters and line ends, different each time.
QByteArray mdiText(QRandomGenerator& rng, int size)
{
    QByteArray text;
    while (text.size() < size)
        text += "G01 X" + QByteArray::number(rng.bounded(1000)) + " Y" + QByteArray::number(rng.bounded(1000)) + "\n";
    return text.left(size);
}

// A random fault on the protocol port, with random parameters.
QJsonObject randomFault(QRandomGenerator& rng, QString& kind)
{
    static const QStringList kinds = {"drop", "delay", "damage", "truncate", "error",
                                      "close", "stall", "split", "trickle"};
    kind = kinds.at(int(rng.bounded(kinds.size())));
    QJsonObject extra{{"service", "protocol"}};
    if (kind == "delay") {
        extra["ms"] = int(rng.bounded(200, kMaxDelayMs));
    } else if (kind == "damage") {
        // The length field, the unit byte or the reply's code.
        extra["at"] = int(rng.bounded(4, 8));
        extra["mask"] = int(rng.bounded(1, 256));
    } else if (kind == "truncate") {
        extra["k"] = int(rng.bounded(1, 12));
    } else if (kind == "error" && rng.bounded(3) == 0) {
        extra["code"] = int(rng.bounded(256));
    } else if (kind == "split") {
        extra["k"] = int(rng.bounded(1, 12));
        extra["ms"] = int(rng.bounded(10, 300));
    } else if (kind == "trickle") {
        extra["ms"] = 2;
    }
    return extra;
}

}  // namespace

void TestConsoleSoak::consoleUnderFaults()
{
    const int seed = testenv::envInt("CNC_SOAK_SEED", 1);
    const int seconds = soakSeconds();
    QRandomGenerator rng{quint32(seed)};
    qInfo("seed %d, %d s", seed, seconds);

    consolerig::prepareFolders("soak");
    CncSim sim;
    QVERIFY(sim.start());
    QVERIFY(consolerig::setSimValues(sim));
    // A small DNC memory that the running program drains: feeds wait on it.
    QVERIFY(sim.control({{"cmd", "dnc_capacity"}, {"value", 4000}}).value("ok").toBool());
    QVERIFY(sim.control({{"cmd", "drain"}, {"rate", 4000}}).value("ok").toBool());

    Relaydesk window;
    window.resize(1200, 900);
    window.show();
    consolerig::connectTo(window, sim.host());
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(1)->text(), QString("Online"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(consolerig::polling(window), 10000);

    // Write confirmations: the analyzer's results after each chunk it took;
    // and every frame the request machine sends.
    Writes writes;
    QList<Sent> sent;
    QElapsedTimer clock;
    clock.start();
    QObject tap;
    connect(window.channel(), &NTransmissionClient::reciveDatas, &tap,
            [&] { writes.seen(window.analyzer()->writeResults()); }, Qt::DirectConnection);
    connect(window.machine(), &NClientAutoCommMachine::sendRequest, &tap, [&](const QByteArray& frame) {
        const bool write = frame.size() > 7 && frame.at(7) == WR_CH_DISCON_VAR;
        sent.append({write ? frame.mid(7) : QByteArray(), clock.elapsed()});
    }, Qt::DirectConnection);

    // The DNC page connects the dock.
    DncFeeds dnc(window, sim);
    dnc.showDock();
    QVERIFY(dnc.dock && dnc.dock->isConnected());
    dnc.dock->setReplyTimeout(kDncReplyTimeoutMs);
    dnc.showTable();

    auto* mdiEditor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    auto* mdiGo = window.mdi()->findChild<QPushButton*>("MDIGo");
    QVERIFY(mdiEditor && mdiGo);
    int mdiSent = 0;

    VarDisplayTable* table = window.table();
    QTRY_VERIFY_WITH_TIMEOUT(!table->pageAddresses().isEmpty(), 10000);
    const int rows = table->pageAddresses().size();
    const int valueBase = (seed % 1000) * 100000 + 1;

    QMap<QString, int> faults;
    int reconnects = 0;
    int idleStops = 0;
    long rssWarm = 0;
    const qint64 begin = clock.elapsed();
    qint64 nextFault = begin;
    qint64 nextWrite = begin;
    qint64 nextMdi = begin + 2000;
    qint64 lastPoll = begin;
    while (clock.elapsed() - begin < seconds * 1000LL) {
        QTest::qWait(50);
        const qint64 now = clock.elapsed();
        if (!rssWarm && now - begin > seconds * 1000LL / 3)
            rssWarm = testenv::rssKb();
        if (now >= nextFault) {
            nextFault = now + rng.bounded(300, 1200);
            QString kind;
            const QJsonObject extra = randomFault(rng, kind);
            QVERIFY(sim.clearFaults());
            QVERIFY(sim.setFault(kind, int(rng.bounded(1, 5)), extra));
            ++faults[kind];
        }
        // Values that froze while online: the request machine gave up after
        // its resends (it stays in flight), or nothing was left to send
        // (idle, which no reply may cause). A user connects again.
        if (consolerig::polling(window))
            lastPoll = now;
        if (window.statusLabel(1)->text() != "Online" || now - lastPoll > 3000) {
            if (window.statusLabel(1)->text() == "Online"
                && window.machine()->state() == NClientAutoCommMachine::Idle) {
                qWarning("polling stopped with nothing in flight at %lld ms", now);
                ++idleStops;
            }
            QVERIFY(consolerig::reconnect(window, sim));
            lastPoll = clock.elapsed();
            ++reconnects;
        }
        if (now >= nextWrite) {
            nextWrite = now + rng.bounded(200, 700);
            const int value = valueBase + writes.list.size();
            VarPairList pairs;
            if (rng.bounded(8) == 0) {
                for (int address : table->pageAddresses())
                    pairs.append({address, value});
                window.onClearPageVars(value);
            } else {
                const int row = int(rng.bounded(rows));
                pairs.append({table->varAddress(row), value});
                QVERIFY(consolerig::withModal([&] { window.onVarTableCellClicked(row, 0); },
                                              consolerig::editorAnswer(nullptr, QString::number(value))));
            }
            writes.issued(pairs);
        }
        // The controller takes one text transfer at a time: MDI text goes
        // between programs, and a program waits for the MDI text.
        dnc.collect();
        QVERIFY2(!dnc.running || now - dnc.startedAt < kDncStuckMs, qPrintable(dnc.dock->windowTitle()));
        if (now >= nextMdi && !dnc.running && mdiGo->isEnabled()) {
            nextMdi = now + rng.bounded(1000, 4000);
            mdiEditor->setPlainText(QString::fromLatin1(mdiText(rng, int(rng.bounded(20, 700)))));
            mdiGo->click();
            ++mdiSent;
        } else if (mdiGo->isEnabled()) {
            dnc.start(rng, now);
        }
    }
    const long rssEnd = testenv::rssKb();

    // Faults end: polling runs and shows a fresh value.
    QVERIFY(sim.clearFaults());
    QTest::qWait(2500);
    if (!consolerig::polling(window) || window.statusLabel(1)->text() != "Online") {
        QVERIFY(consolerig::reconnect(window, sim));
        ++reconnects;
    }
    // Whether every write the console had confirmed is held, before the
    // test writes a value of its own.
    const QStringList notHeld = writes.notHeld(sim);
    QVERIFY(consolerig::pageFollows(window, sim, 424242));

    // The last program ends one way or the other. (The checks end a
    // transfer as they see it, so each is asked once.)
    const auto ended = [&dnc] {
        dnc.collect();
        return !dnc.running;
    };
    QVERIFY(dncrig::waitFor(ended, 30000));

    // The controller takes one text transfer at a time: with the program
    // ended, the MDI transfer ends and the next one arrives whole.
    QTRY_VERIFY_WITH_TIMEOUT(mdiGo->isEnabled(), 10000);
    const QByteArray lastMdi = mdiText(rng, 650);
    mdiEditor->setPlainText(QString::fromLatin1(lastMdi));
    const int received = sim.receipts("protocol").size();
    mdiGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(mdiGo->isEnabled(), 10000);
    // GO comes back with the text at the controller or with the console
    // saying why it is not; either way what reached the controller shows.
    QStringList steps;
    const QList<CncSim::Receipt> receipts = sim.receipts("protocol");
    for (int i = received; i < receipts.size(); ++i) {
        const QByteArray pdu = receipts.at(i).frame.mid(7);
        if (pdu.startsWith('d'))
            steps << QString("%1 on %2").arg(testenv::toHex(pdu.left(2))).arg(receipts.at(i).connection);
    }
    const QString sentAs = "console: \"" + window.toolMessageText() + "\"; controller got " + steps.join(", ");
    QVERIFY2(!window.toolMessageText().startsWith("MDI transfer failed"), qPrintable(sentAs));
    QVERIFY2(sim.mdi().value("text").toString().toLatin1() == lastMdi, qPrintable(sentAs));

    // Then one more program goes through.
    QVERIFY(dncrig::waitFor(
        [&] {
            dnc.start(rng, clock.elapsed(), 4000);
            return dnc.running;
        },
        5000));
    const int wholeBefore = dnc.whole;
    QVERIFY2(dncrig::waitFor(ended, 60000), qPrintable(dnc.dock->windowTitle()));
    QVERIFY2(dnc.whole == wholeBefore + 1, qPrintable(dnc.dock->windowTitle()));
    testenv::screenshot(&window, "console_soak_end");

    // No write came twice but as a resend.
    int resends = 0;
    QHash<QByteArray, int> times;
    QStringList repeated = resendViolations(sent, times, resends);
    repeated += receivedMoreThanSent(sim.receipts("protocol"), times);

    QStringList faultText;
    for (auto it = faults.constBegin(); it != faults.constEnd(); ++it)
        faultText << QString("%1 %2").arg(it.key()).arg(it.value());
    QStringList endText;
    for (auto it = dnc.endings.constBegin(); it != dnc.endings.constEnd(); ++it)
        endText << QString("\"%1\" %2").arg(it.key()).arg(it.value());
    qInfo("faults: %s", qPrintable(faultText.join(", ")));
    qInfo("console: %d reconnects, %d idle stops; writes: %d made, %d confirmed, %d resent; mdi: %d sent",
          reconnects, idleStops, int(writes.list.size()), writes.confirmed(), resends, mdiSent);
    qInfo("dnc: %d programs, %d whole, %d reported failed, %d reconnects; endings %s", dnc.started, dnc.whole,
          dnc.reportedFailed, dnc.reconnects, qPrintable(endText.join(", ")));
    qInfo("rss %ld kB -> %ld kB", rssWarm, rssEnd);

    QVERIFY2(notHeld.isEmpty(), qPrintable("confirmed but not held: " + notHeld.join("; ")));
    QVERIFY2(repeated.isEmpty(), qPrintable(repeated.join("; ")));
    QVERIFY2(dnc.broken.isEmpty(), qPrintable("reported whole but not: " + dnc.broken.join("; ")));
    QCOMPARE(dnc.whole + dnc.reportedFailed, dnc.started);
    QCOMPARE(idleStops, 0);
    QVERIFY(writes.confirmed() > 0);
    if (!testenv::sanitized)
        QVERIFY2(rssEnd - rssWarm < 8 * 1024, "memory grew during the soak");
}

int main(int argc, char* argv[])
{
    testenv::allowTestFunctionSeconds(soakSeconds() + kBesidesFaultsS);
    QApplication app(argc, argv);
    TestConsoleSoak test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_console_soak.moc"
