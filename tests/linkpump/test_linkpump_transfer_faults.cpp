// A DNC transfer whose n-th reply is lost, late, doubled or refused, and a
// disconnect while frames wait, in both modes: no text block goes over a
// connection that had not its transfer's file information, no file end goes
// for a transfer whose text was not all offered, and every frame given up
// unsent is reported. The error callback starts a new transfer meanwhile,
// as a caller restarting on an error would. Built for both revisions.

#include "losshelpers.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace losses;

namespace {

ClientProbe* restarting = nullptr;
std::atomic<int32_t> restartResult{-1};

// Reports, and on the first of a text transfer a new transfer of "O2" from
// inside the callback.
void restartOnError(int32_t errorCmd, int32_t cmdState, char* detail)
{
    ReportLog::callback(errorCmd, cmdState, detail);
    if (errorCmd >= 1 && errorCmd <= 4 && restarting && restartResult == -1) {
        restartResult = -2;
        restartResult = restarting->setTransFileType(2, 1, "O2", false);
    }
}

// At each report of a text frame, a new transfer of "O2" from inside the
// callback: its file information alone, or an upload of `restartText`.
bool restartUploads = false;
QByteArray restartText;
std::atomic<int> restartsQueued{0};
QElapsedTimer firstReport;
QMutex firstReportMutex;
thread_local bool inRestart = false;

void restartEachReport(int32_t errorCmd, int32_t cmdState, char* detail)
{
    ReportLog::callback(errorCmd, cmdState, detail);
    if (errorCmd < 1 || errorCmd > 4 || !restarting || inRestart)
        return;
    {
        QMutexLocker lock(&firstReportMutex);
        if (!firstReport.isValid())
            firstReport.start();
    }
    inRestart = true;
    // Asynchronous: the upload's text is refused (1) until the file
    // information's reply has come, so its file information alone is queued.
    const int32_t result = restartUploads ? restarting->uploadFile(2, 1, "O2", restartText.constData())
                                          : restarting->setTransFileType(2, 1, "O2", false);
    if (result == 0 || restartUploads)
        ++restartsQueued;
    inRestart = false;
}

// Announces "O2" from inside the callback at every report.
void announceOnReport(int32_t errorCmd, int32_t cmdState, char* detail)
{
    ReportLog::callback(errorCmd, cmdState, detail);
    if (restarting)
        restartResult = restarting->setTransFileType(2, 1, "O2", false);
}

// How long an asynchronous caller offers a refused step again after the first
// report: the restart's file information is answered well within it.
constexpr int RecoveryWaitMs = 5000;
constexpr int CallerPatienceMs = 20000;

// An asynchronous caller's step: offered again while the queue is full (4),
// with `again` from then on; and while refused (1) until `answered` held
// before the try (the file information it waits for was answered).
int32_t retried(const std::function<int32_t()>& first, const std::function<int32_t()>& again,
                const std::function<bool()>& answered)
{
    QElapsedTimer t;
    t.start();
    std::function<int32_t()> call = first;
    for (;;) {
        const bool last = answered() || t.elapsed() > CallerPatienceMs;
        const int32_t result = call();
        if (result == 4 && again)
            call = again;
        else if ((result != 1 && result != 4) || last)
            return result;
        QThread::msleep(10);
    }
}

struct ReplyFault {
    const char* name;
    const char* kind;
    QJsonObject parameters;
};

// What the controller does with the n-th reply of a table's row.
const QList<ReplyFault>& replyFaults()
{
    static const QList<ReplyFault> faults{
        {"lost", "drop", {}},
        {"late", "delay", {{"ms", 2100}}},
        {"doubled", "double", {}},
        {"refused", "error", {{"code", 0xE4}}},
    };
    return faults;
}

void addFaultColumns()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("parameters");
    QTest::addColumn<int>("nth");
}

}  // namespace

class TestLinkpumpTransferFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nthReplyFails_data();
    void nthReplyFails();
    void restartKeepsTransfersApart_data();
    void restartKeepsTransfersApart();
    void callbackAnnouncesBetweenSteps();
    void stepOfferedAgainWhileQueueFull_data();
    void stepOfferedAgainWhileQueueFull();
    void disconnectDropsWaitingFrames_data();
    void disconnectDropsWaitingFrames();
    void settledWaitsForItsOwnMarker();

private:
    CncSim sim;
    QByteArray host;
};

void TestLinkpumpTransferFaults::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    host = sim.host().toLatin1();
}

void TestLinkpumpTransferFaults::init()
{
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.clearReceived());
    ReportLog::take();
    restartResult = -1;
    restartsQueued = 0;
    firstReport.invalidate();
}

void TestLinkpumpTransferFaults::cleanup()
{
    restarting = nullptr;
}

void TestLinkpumpTransferFaults::nthReplyFails_data()
{
    QTest::addColumn<int>("mode");
    addFaultColumns();
    // The transfer's text frames: file information, the overwrite block, an
    // append block, the file end.
    for (int mode : {1, 0})
        for (const ReplyFault& f : replyFaults())
            for (int nth = 1; nth <= 4; ++nth)
                QTest::addRow("%s, %s reply %d", mode ? "blocking" : "asynchronous", f.name, nth)
                    << mode << f.kind << f.parameters << nth;
}

void TestLinkpumpTransferFaults::nthReplyFails()
{
    QFETCH(int, mode);
    QFETCH(QString, kind);
    QFETCH(QJsonObject, parameters);
    QFETCH(int, nth);
    ClientProbe client;
    client.setErrCallback(&restartOnError);
    client.setSyncMode(mode);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    restarting = &client;
    QVERIFY(sim.clearReceived());
    parameters["request"] = 0x64;
    QVERIFY(sim.setFault(kind, nth, parameters));

    // Two blocks: the queue takes them at once, so the caller's overwrite
    // is one call in either mode.
    const QByteArray program = text(600);
    const int32_t info = client.setTransFileType(2, 1, "O1", false);
    // Asynchronous: the text waits for the reply that accepts the file, or
    // the report that it failed.
    if (mode == 0)
        waitFor([&] { return client.fileOk() || restartResult != -1; }, 6000);
    const int32_t over = client.overwrite(program.constData());
    const int32_t end = queuedAtLast([&] { return client.fileEnd(); });
    QVERIFY(settled(sim, client, 20050, 4000 + nth));
    QVERIFY(sim.clearFaults());
    restarting = nullptr;

    const QList<ReportRecord> reports = ReportLog::take();
    const QList<CncSim::Receipt> receipts = sim.receipts("protocol");
    QSet<QByteArray> arrived;
    for (const CncSim::Receipt& r : receipts)
        arrived.insert(r.frame.mid(7));
    const QString seen = QStringLiteral("setTransFileType %1, overwrite %2, fileEnd %3, restart %4; reports %5")
                             .arg(info)
                             .arg(over)
                             .arg(end)
                             .arg(restartResult.load())
                             .arg(reportsText(reports));
    // The restart takes no text: the caller's goes only into O1.
    const QString unsound = walkTransfers(receipts, {{"O1", program}}, kind == "error" ? nth : 0).unsound;
    QVERIFY2(unsound.isEmpty(), qPrintable(unsound + "; " + seen));
    const QList<QByteArray> blocks = {QByteArray("d\x03", 2) + program.left(400),
                                      QByteArray("d\x02", 2) + program.mid(400)};
    const QByteArray endBody("d\x04", 2);
    if (mode == 1) {
        // A call that said 0 had its frames taken.
        if (over == 0)
            for (const QByteArray& b : blocks)
                QVERIFY2(arrived.contains(b), qPrintable(seen));
        if (end == 0)
            QCOMPARE(sim.control({{"cmd", "file"}, {"path", "O1"}}).value("text").toString().toLatin1(), program);
        return;
    }
    // A frame queued (its call said 0) reached the controller or is named.
    if (over == 0)
        for (const QByteArray& b : blocks)
            QVERIFY2(arrived.contains(b) || named(reports, b), qPrintable(seen));
    if (end == 0)
        QVERIFY2(arrived.contains(endBody) || named(reports, endBody), qPrintable(seen));
}

void TestLinkpumpTransferFaults::restartKeepsTransfersApart_data()
{
    addFaultColumns();
    QTest::addColumn<bool>("upload");
    // A lost or refused reply is reported, so the callback restarts; a late
    // one is lost to the client alike, a doubled one reports nothing. The
    // caller's text frames of a 2,000-byte program: the file information,
    // the overwrite, the second append, the last (empty) append, the file end.
    for (const ReplyFault& f : replyFaults()) {
        if (f.kind != QLatin1String("drop") && f.kind != QLatin1String("error"))
            continue;
        for (int nth : {1, 2, 4, 7, 8})
            for (bool upload : {false, true})
                QTest::addRow("%s reply %d, %s", f.name, nth, upload ? "upload" : "file information")
                    << f.kind << f.parameters << nth << upload;
    }
}

void TestLinkpumpTransferFaults::restartKeepsTransfersApart()
{
    // Asynchronous: at each report the callback starts a transfer of its
    // own, while the caller offers each of its steps again, as a caller that
    // waits for the file information's reply must. No step of one transfer
    // goes into the other, and the caller's results say what O1 became.
    QFETCH(QString, kind);
    QFETCH(QJsonObject, parameters);
    QFETCH(int, nth);
    QFETCH(bool, upload);
    ClientProbe client;
    client.setErrCallback(&restartEachReport);
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    QVERIFY(sim.clearReceived());
    parameters["request"] = 0x64;
    QVERIFY(sim.setFault(kind, nth, parameters));
    const QByteArray program = text(2000);
    restartUploads = upload;
    restartText = program.toLower();
    restarting = &client;

    const auto answered = [&] {
        QMutexLocker lock(&firstReportMutex);
        return firstReport.isValid()
               && (firstReport.elapsed() > RecoveryWaitMs || (restartsQueued > 0 && client.fileOk()));
    };
    const int32_t info = retried([&] { return client.setTransFileType(2, 1, "O1", false); }, {}, [] { return true; });
    const int32_t over = retried([&] { return client.overwrite(program.constData()); },
                                 [&] { return client.append(program.constData() + program.size()); }, answered);
    const int32_t end = retried([&] { return client.fileEnd(); }, {}, answered);
    QVERIFY(settled(sim, client, 20052, 5000 + nth));
    QVERIFY(sim.clearFaults());
    restarting = nullptr;

    const QList<ReportRecord> reports = ReportLog::take();
    QMap<QByteArray, QByteArray> programs{{"O1", program}};
    if (upload)
        programs["O2"] = restartText;
    const Walk walk = walkTransfers(sim.receipts("protocol"), programs, kind == "error" ? nth : 0);
    const bool o1Ended = std::any_of(walk.transfers.begin(), walk.transfers.end(),
                                     [](const Transfer& t) { return t.name == "O1" && t.ended; });
    const QString seen = QStringLiteral("setTransFileType %1, overwrite %2, fileEnd %3, O1 %4, restarts %5; reports %6")
                             .arg(info)
                             .arg(over)
                             .arg(end)
                             .arg(o1Ended ? "ended" : "not ended")
                             .arg(restartsQueued.load())
                             .arg(reportsText(reports));
    qInfo().noquote() << seen;
    QVERIFY2(walk.unsound.isEmpty(), qPrintable(walk.unsound + "; " + seen));
    // O1 ended whole only when every call said so; a file end queued reached
    // the controller for a whole O1 or is named as lost.
    if (o1Ended)
        QVERIFY2(info == 0 && over == 0 && end == 0, qPrintable(seen));
    if (end == 0)
        QVERIFY2(o1Ended || named(reports, QByteArray("d\x04", 2)), qPrintable(seen));
}

void TestLinkpumpTransferFaults::callbackAnnouncesBetweenSteps()
{
    // Blocking: a write between the caller's steps is refused, and the
    // callback, on the caller's thread, announces a transfer of its own. The
    // caller's later steps are refused until it announces anew.
    ClientProbe client;
    client.setErrCallback(&announceOnReport);
    client.setSyncMode(1);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.clearReceived());
    QCOMPARE(client.setTransFileType(2, 1, "O1", false), 0);
    QCOMPARE(client.overwrite("N1\n"), 0);
    QVERIFY(sim.setFault("error", 1, {{"request", 0x44}, {"code", 0xC4}}));
    restarting = &client;
    int32_t addr = 20053, value = 1;
    client.writeVars(&addr, 1, &value);
    restarting = nullptr;
    QCOMPARE(restartResult.load(), 0);
    QCOMPARE(client.append("N2\n"), 1);
    QCOMPARE(client.fileEnd(), 1);
    QCOMPARE(client.setTransFileType(2, 1, "O3", false), 0);
    QCOMPARE(client.overwrite("N3\n"), 0);
    QCOMPARE(client.fileEnd(), 0);

    const Walk walk = walkTransfers(sim.receipts("protocol"), {{"O1", "N1\n"}, {"O3", "N3\n"}}, 0);
    QVERIFY2(walk.unsound.isEmpty(), qPrintable(walk.unsound));
    QCOMPARE(walk.transfers.size(), 3);
    QVERIFY(!walk.transfers[0].ended);
    QVERIFY(walk.transfers[2].ended);
}

void TestLinkpumpTransferFaults::stepOfferedAgainWhileQueueFull_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("size");
    // Five full blocks and a last one of 12 bytes, or an empty last one.
    for (bool overwrite : {false, true}) {
        for (int size : {2012, 2000})
            QTest::addRow("%s of %d bytes", overwrite ? "overwrite" : "append", size) << overwrite << size;
    }
}

// Asynchronous, the controller slow to answer: the queue is full when the
// text's last block is offered. A caller that offers its step again while
// it says 4, as 4 asks, has the text stored once: a step says 4 only when
// none of its blocks went into the queue.
void TestLinkpumpTransferFaults::stepOfferedAgainWhileQueueFull()
{
    QFETCH(bool, overwrite);
    QFETCH(int, size);
    ClientProbe client;
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    QVERIFY(sim.setFault("delay", 0, {{"ms", 200}, {"request", 0x64}, {"service", "protocol"}}));
    const QByteArray program = text(size);
    QCOMPARE(client.setTransFileType(2, 1, "O1", false), 0);
    QVERIFY(waitFor([&] { return client.fileOk(); }, 10000));

    // Offered again a few times at most: each offer that leaves blocks in
    // the queue stores them again.
    int fours = 0;
    int32_t step = 4;
    for (; step == 4 && fours < 3; fours += step == 4)
        step = overwrite ? client.overwrite(program.constData()) : client.append(program.constData());
    const int32_t end = queuedAtLast([&] { return client.fileEnd(); });
    QVERIFY(settled(sim, client, 20053, 6000 + size));
    QVERIFY(sim.clearFaults());

    const QJsonObject file = sim.control({{"cmd", "file"}, {"path", "O1"}});
    const QByteArray stored = file.value("text").toString().toLatin1();
    const QString seen = QStringLiteral("step %1 after %2 times 4, fileEnd %3; O1 holds %4 bytes")
                             .arg(step)
                             .arg(fours)
                             .arg(end)
                             .arg(stored.size());
    QVERIFY2(step == 0 && end == 0, qPrintable(seen));
    QVERIFY2(stored == program, qPrintable(seen));
}

void TestLinkpumpTransferFaults::disconnectDropsWaitingFrames_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("blocking") << 1;
    QTest::newRow("asynchronous") << 0;
}

void TestLinkpumpTransferFaults::disconnectDropsWaitingFrames()
{
    QFETCH(int, mode);
    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    client.setSyncMode(mode);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
    QCOMPARE(client.setTransFileType(2, 1, "O3", false), 0);
    QVERIFY(waitFor([&] { return client.fileOk() && client.queued() == 0; }, 10000));
    const QByteArray program = text(4100);
    const int32_t addr = 20040;
    int32_t over = -1;
    if (mode == 0) {
        // The controller goes silent over a write: the next write and the
        // transfer's first block wait in the queue, its caller for room.
        QVERIFY(sim.setFault("stall"));
        int32_t a = addr, v = 5001;
        QCOMPARE(client.writeVars(&a, 1, &v), 0);
        QVERIFY(waitFor([&] { return client.queued() == 0; }, 10000));
        v = 5002;
        QCOMPARE(client.writeVars(&a, 1, &v), 0);
        // The transfer's caller waits; another thread disconnects.
        std::atomic<bool> waited{false}, disconnected{false};
        std::thread disconnecter([&] {
            waited = waitFor([&] { return client.queued() == 2; }, 10000);
            disconnected = client.tcpDisconnect();
        });
        over = client.overwrite(program.constData());
        disconnecter.join();
        QVERIFY(waited);
        QVERIFY(disconnected);
        QCOMPARE(over, 7);
        QCOMPARE(client.fileEnd(), 7);
        QVERIFY(sim.clearFaults());
    } else {
        QCOMPARE(client.overwrite(program.constData()), 0);
        QVERIFY(client.tcpDisconnect());
    }
    const int before = sim.receipts("protocol").size();
    QVERIFY(client.tcpConnect(host));
    // The transfer went with its connection.
    QCOMPARE(client.append("G1\n"), 1);
    QCOMPARE(client.fileEnd(), 1);
    QVERIFY(settled(sim, client, 20041, 77));

    const QList<ReportRecord> reports = ReportLog::take();
    const QList<CncSim::Receipt> receipts = sim.receipts("protocol");
    for (int i = before; i < receipts.size(); ++i) {
        const QByteArray body = receipts[i].frame.mid(7);
        QVERIFY2(!(body.startsWith('d') && body.size() > 1 && body[1] >= 2 && body[1] <= 4),
                 qPrintable("text frame after the reconnect: " + body.left(8).toHex(' ')));
        QVERIFY2(body != writeBody(addr, 5002), "a write queued before the disconnect went over the new connection");
    }
    if (mode == 0) {
        // The frames that waited are named as not sent.
        QVERIFY2(named(reports, writeBody(addr, 5002), AsynchronousClient::LostUnsent), qPrintable(reportsText(reports)));
        QVERIFY2(named(reports, QByteArray("d\x03", 2) + program.left(400), AsynchronousClient::LostUnsent),
                 qPrintable(reportsText(reports)));
    }
}

void TestLinkpumpTransferFaults::settledWaitsForItsOwnMarker()
{
    // The controller holds the marker an earlier row wrote: the wait still
    // ends only when this client's marker write arrived, behind all it queued.
    ClientProbe client;
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.clearReceived());
    QVERIFY(sim.setVar(20054, 7007));
    QVERIFY(settled(sim, client, 20054, 7007));
    const QList<CncSim::Receipt> receipts = sim.receipts("protocol");
    QVERIFY(std::any_of(receipts.begin(), receipts.end(),
                        [](const CncSim::Receipt& r) { return r.frame.mid(7) == writeBody(20054, 7007); }));
}

QTEST_GUILESS_MAIN(TestLinkpumpTransferFaults)
#include "test_linkpump_transfer_faults.moc"
