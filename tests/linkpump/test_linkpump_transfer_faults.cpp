// A DNC transfer whose n-th reply is lost, late, doubled or refused, and a
// disconnect while frames wait, in both modes: no text block goes over a
// connection that had not its transfer's file information, no file end goes
// for a transfer whose text was not all offered, and every frame given up
// unsent is reported. The error callback starts a new transfer meanwhile,
// as a caller restarting on an error would. Built for both revisions.

#include "losshelpers.h"
#include "testenv.h"

#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QtTest>

#include <atomic>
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

struct Transfer {
    QByteArray name;
    QByteArray text;
};

// Walks the text frames the controller received, by connection. Empty when
// every one was sound: text and file end only within a transfer announced on
// the same connection, and a file end only after all of the program's text
// (in "O1", or in "O2" when the restart came before the caller's text).
QString unsoundFrames(const QList<CncSim::Receipt>& receipts, const QByteArray& program, int refusedTextFrame)
{
    QMap<int, Transfer> open;
    int textFrames = 0;
    for (const CncSim::Receipt& r : receipts) {
        const QByteArray body = r.frame.mid(7);
        if (body.size() < 2 || body[0] != 'd')
            continue;
        const int sub = body[1];
        if (sub < 1 || sub > 4)
            continue;
        const bool refused = ++textFrames == refusedTextFrame;
        if (sub == 1) {
            if (!refused)
                open[r.connection] = {body.mid(4), {}};
            continue;
        }
        if (!open.contains(r.connection))
            return QStringLiteral("'d' %1 on connection %2 without its file information").arg(sub).arg(r.connection);
        Transfer& t = open[r.connection];
        if (sub == 4) {
            if (t.text != program)
                return QStringLiteral("file end for %1 after %2 of %3 bytes")
                    .arg(QString::fromLatin1(t.name))
                    .arg(t.text.size())
                    .arg(program.size());
            open.remove(r.connection);
        } else if (!refused) {
            const QByteArray block = body.mid(2);
            t.text = sub == 3 ? block : t.text + block;
        }
    }
    return {};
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
    void disconnectDropsWaitingFrames_data();
    void disconnectDropsWaitingFrames();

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
}

void TestLinkpumpTransferFaults::cleanup()
{
    restarting = nullptr;
}

void TestLinkpumpTransferFaults::nthReplyFails_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("parameters");
    QTest::addColumn<int>("nth");
    const struct {
        const char* name;
        const char* kind;
        QJsonObject parameters;
    } faults[] = {
        {"lost", "drop", {}},
        {"late", "delay", {{"ms", 2100}}},
        {"doubled", "double", {}},
        {"refused", "error", {{"code", 0xE4}}},
    };
    // The transfer's text frames: file information, the overwrite block, an
    // append block, the file end.
    for (int mode : {1, 0})
        for (const auto& f : faults)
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
    const QString unsound = unsoundFrames(receipts, program, kind == "error" ? nth : 0);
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
        std::thread upload([&] { over = client.overwrite(program.constData()); });
        QVERIFY(waitFor([&] { return client.queued() == 2; }, 10000));
        QVERIFY(client.tcpDisconnect());
        upload.join();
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

QTEST_GUILESS_MAIN(TestLinkpumpTransferFaults)
#include "test_linkpump_transfer_faults.moc"
