// Frames an asynchronous link client could not deliver: each is named in the
// error callback, and a text transfer with a gap never ends as if whole.
// Built for both revisions.

#include "losshelpers.h"
#include "testenv.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <stdexcept>

using namespace losses;

namespace {

// Records each report; the first one after `throwNext` is set throws.
std::atomic<bool> throwNext{false};

void throwingCallback(int32_t errorCmd, int32_t cmdState, char* detail)
{
    ReportLog::callback(errorCmd, cmdState, detail);
    if (throwNext.exchange(false))
        throw std::runtime_error("callback failed");
}

// On its first report, sets `replacement` on `replacing` in its place.
ClientProbe* replacing = nullptr;
ErrCallbackFunc replacement = nullptr;
std::atomic<int> replacedCalls{0};

void replacedCallback(int32_t, int32_t, char*)
{
    if (replacedCalls++ == 0)
        replacing->setErrCallback(replacement);
}

}  // namespace

class TestLinkpumpAsyncLosses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void faultlessRunsAsBlocking();
    void textOverGivenUpConnection();
    void writesLostAreNamed();
    void textRefusedBreaksTransfer();
    void throwingCallbackGetsEveryReport();
    void callbackReplacedFromInside_data();
    void callbackReplacedFromInside();

private:
    CncSim sim;
    QByteArray host;
};

void TestLinkpumpAsyncLosses::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    host = sim.host().toLatin1();
}

void TestLinkpumpAsyncLosses::init()
{
    QVERIFY(sim.clearFaults());
    sim.control({{"cmd", "reset"}, {"channel", 1}});
    QVERIFY(sim.clearReceived());
    ReportLog::take();
}

void TestLinkpumpAsyncLosses::faultlessRunsAsBlocking()
{
    // Without faults both modes send the same frames, and nothing is reported.
    const QByteArray program = text(12100);
    QList<QList<QByteArray>> sent;
    for (int mode : {1, 0}) {
        ClientProbe client;
        client.setErrCallback(&ReportLog::callback);
        client.setSyncMode(mode);
        QVERIFY(client.tcpConnect(host));
        QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
        QVERIFY(sim.clearReceived());
        QCOMPARE(client.setTransFileType(2, 1, "O7781", false), 0);
        QVERIFY(waitFor([&] { return client.fileOk() && client.queued() == 0; }, 10000));
        // A full queue refuses the last, partial block (4): the caller
        // offers it again, as it does the file end and the write.
        const char* last = program.constData() + program.size() / 400 * 400;
        QCOMPARE(queuedAtLast([&] { return client.overwrite(program.constData()); },
                              [&] { return client.append(last); }),
                 0);
        QCOMPARE(queuedAtLast([&] { return client.fileEnd(); }), 0);
        int32_t addrs[2] = {20013, 20014}, values[2] = {mode + 10, mode + 20};
        QCOMPARE(queuedAtLast([&] { return client.writeVars(addrs, 2, values); }), 0);
        QVERIFY(waitFor([&] { return sim.var(20014) == mode + 20; }, 10000));
        QCOMPARE(sim.control({{"cmd", "file"}, {"path", "O7781"}}).value("text").toString().toLatin1(), program);
        QList<QByteArray> bodies;
        for (const QByteArray& f : sim.received("protocol"))
            bodies << f.mid(7);
        sent << bodies;
        QCOMPARE(ReportLog::take(), QList<ReportRecord>{});
    }
    QCOMPARE(sent[1].size(), sent[0].size());
    for (int i = 0; i < sent[0].size() - 1; ++i)
        QCOMPARE(sent[1][i].toHex(' '), sent[0][i].toHex(' '));
}

void TestLinkpumpAsyncLosses::textOverGivenUpConnection()
{
    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QCOMPARE(client.setTransFileType(2, 1, "O7777", false), 0);
    QVERIFY(waitFor([&] { return client.fileOk() && client.queued() == 0; }, 10000));
    QVERIFY(sim.clearReceived());
    // The third append's reply comes too late: the connection is given up,
    // and fresh ones are turned away while the controller still serves the
    // old one.
    QVERIFY(sim.setFault("busy", 0, {{"open", 1}}));
    QVERIFY(sim.setFault("delay", 4, {{"ms", 4000}, {"request", 0x64}}));
    const QByteArray program = text(12100);
    const int32_t over = client.overwrite(program.constData());
    const int32_t end = client.fileEnd();
    QVERIFY(settled(sim, client, 20010, 4242));
    sim.clearFaults();

    QByteArray stored;
    int ends = 0;
    QSet<int> connections;
    for (const CncSim::Receipt& r : sim.receipts("protocol")) {
        connections.insert(r.connection);
        const QByteArray body = r.frame.mid(7);
        if (!body.startsWith('d'))
            continue;
        QCOMPARE(ends, 0);  // nothing of the text after its end
        if (body[1] == 2 || body[1] == 3)
            stored += body.mid(2);
        else if (body[1] == 4)
            ++ends;
    }
    const QList<ReportRecord> reports = ReportLog::take();
    const QString seen = QStringLiteral("overwrite %1, fileEnd %2, %3 bytes, %4 ends, reports %5")
                             .arg(over)
                             .arg(end)
                             .arg(stored.size())
                             .arg(ends)
                             .arg(reportsText(reports));
    qInfo().noquote() << seen;
    QVERIFY2(connections.size() > 1, qPrintable(seen));
    // In order and without a gap, as far as it went.
    QVERIFY2(program.startsWith(stored), qPrintable(seen));
    if (ends > 0) {
        QVERIFY2(stored == program && ends == 1 && over == 0 && end == 0, qPrintable(seen));
        return;
    }
    // Not whole: the caller was told, and every text frame lost is named.
    QVERIFY2(over != 0 || end != 0, qPrintable(seen));
    const int named = int(std::count_if(reports.begin(), reports.end(), [](const ReportRecord& r) {
        return (r.errorCmd == 2 || r.errorCmd == 3)
               && (r.cmdState == 7 || r.cmdState == 111);
    }));
    QVERIFY2(named > 0, qPrintable(seen));
    // A new transfer starts whole.
    QCOMPARE(client.setTransFileType(2, 1, "O7778", false), 0);
    QVERIFY(waitFor([&] { return client.fileOk() && client.queued() == 0; }, 10000));
    QCOMPARE(client.overwrite("G1\n"), 0);
    QCOMPARE(client.fileEnd(), 0);
    QVERIFY(waitFor([&] { return sim.control({{"cmd", "file"}, {"path", "O7778"}}).value("text") == "G1\n"; },
                    10000));
}

void TestLinkpumpAsyncLosses::writesLostAreNamed()
{
    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    // A controller gone silent: writes every 0.25 s meanwhile.
    QVERIFY(sim.setFault("stall"));
    const int32_t addr = 20011;
    QList<int32_t> queued;
    for (int i = 0; i < 16; ++i) {
        int32_t a = addr, v = 5000 + i;
        if (client.writeVars(&a, 1, &v) == 0)
            queued << v;
        QThread::msleep(250);
    }
    QVERIFY(sim.clearFaults());
    QVERIFY(settled(sim, client, addr, 4343));

    QSet<QByteArray> arrived;
    for (const QByteArray& f : sim.received("protocol"))
        arrived.insert(f.mid(7));
    const QList<ReportRecord> reports = ReportLog::take();
    QVERIFY(!queued.isEmpty());
    // Each queued write reached the controller or is named in a report.
    for (int32_t v : queued) {
        const QByteArray body = writeBody(addr, v);
        const bool named = std::any_of(reports.begin(), reports.end(), [&](const ReportRecord& r) {
            return r.errorCmd == 6 && r.detail.contains(body.toHex(' '));
        });
        QVERIFY2(arrived.contains(body) || named,
                 qPrintable(QStringLiteral("write of %1 lost unnamed; reports %2").arg(v).arg(reportsText(reports))));
    }
}

void TestLinkpumpAsyncLosses::textRefusedBreaksTransfer()
{
    // A block the controller answers with an error reply is not stored: the
    // transfer stops there and says so.
    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QCOMPARE(client.setTransFileType(2, 1, "O7779", false), 0);
    QVERIFY(waitFor([&] { return client.fileOk() && client.queued() == 0; }, 10000));
    QVERIFY(sim.clearReceived());
    QVERIFY(sim.setFault("error", 3, {{"request", 0x64}, {"code", 0xE4}}));
    const QByteArray program = text(4100);
    const int32_t over = client.overwrite(program.constData());
    const int32_t end = client.fileEnd();
    QVERIFY(settled(sim, client, 20012, 4444));
    QByteArray stored;
    int ends = 0;
    int refusedSeen = 0;
    for (const QByteArray& f : sim.received("protocol")) {
        const QByteArray body = f.mid(7);
        if (!body.startsWith('d'))
            continue;
        if (body[1] == 4)
            ++ends;
        else if (++refusedSeen != 3)
            stored += body.mid(2);
    }
    QCOMPARE(ends, 0);
    QVERIFY(over != 0 || end != 0);
    QVERIFY(program.startsWith(stored));
    const QList<ReportRecord> reports = ReportLog::take();
    QVERIFY2(std::any_of(reports.begin(), reports.end(),
                         [](const ReportRecord& r) { return r.errorCmd == 3 && r.cmdState == 111; }),
             qPrintable(reportsText(reports)));
    QCOMPARE(client.append("G0"), 1);
    QCOMPARE(client.fileEnd(), 1);
}

void TestLinkpumpAsyncLosses::throwingCallbackGetsEveryReport()
{
    // A callback that throws is not going away: the exception reaches the
    // call that delivered the report, and the reports after it still come.
    ClientProbe client;
    client.setErrCallback(&throwingCallback);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    QVERIFY(sim.setFault("stall"));
    const int32_t addr = 20015;
    int32_t a = addr, v = 6000;
    QCOMPARE(client.writeVars(&a, 1, &v), 0);
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    QList<int32_t> waiting;
    for (int32_t value : {6001, 6002}) {
        v = value;
        QCOMPARE(client.writeVars(&a, 1, &v), 0);
        waiting << value;
    }
    QCOMPARE(client.queued(), 2);
    ReportLog::take();
    throwNext = true;
    // The disconnect drops both waiting writes, one report each.
    bool thrown = false;
    try {
        client.tcpDisconnect();
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    QVERIFY(thrown);
    const QList<ReportRecord> reports = ReportLog::take();
    for (int32_t value : waiting)
        QVERIFY2(named(reports, writeBody(addr, value), AsynchronousClient::LostUnsent),
                 qPrintable(QStringLiteral("write of %1 unnamed; reports %2").arg(value).arg(reportsText(reports))));
}

void TestLinkpumpAsyncLosses::callbackReplacedFromInside_data()
{
    QTest::addColumn<bool>("another");
    QTest::newRow("unset") << false;
    QTest::newRow("another set") << true;
}

void TestLinkpumpAsyncLosses::callbackReplacedFromInside()
{
    // A callback that unsets itself, or sets another, gets no further report:
    // the rest of the reports handed out with its first go to the callback
    // set then, if any.
    QFETCH(bool, another);
    ClientProbe client;
    replacing = &client;
    replacement = another ? &ReportLog::callback : nullptr;
    replacedCalls = 0;
    client.setErrCallback(&replacedCallback);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    QVERIFY(sim.setFault("stall"));
    const int32_t addr = 20016;
    int32_t a = addr, v = 7000;
    QCOMPARE(client.writeVars(&a, 1, &v), 0);
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    for (int32_t value : {7001, 7002}) {
        v = value;
        QCOMPARE(client.writeVars(&a, 1, &v), 0);
    }
    QCOMPARE(client.queued(), 2);
    ReportLog::take();
    // The disconnect drops both waiting writes, one report each.
    client.tcpDisconnect();
    QCOMPARE(replacedCalls.load(), 1);
    const QList<ReportRecord> reports = ReportLog::take();
    QCOMPARE(named(reports, writeBody(addr, 7002), AsynchronousClient::LostUnsent), another);
}

QTEST_GUILESS_MAIN(TestLinkpumpAsyncLosses)
#include "test_linkpump_async_losses.moc"
