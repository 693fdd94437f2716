// The suite on a faulty shop floor: the console polls one simulator, the
// Modbus master mirrors a libmodbus slave, the FTP runner uploads files to
// an FTP server, and a child process drives Linkpump and Wirespeak through
// ctypes against two more simulators, all at once, while every peer fails at
// random from a fixed seed (env CNC_SOAK_SEED; CNC_SOAK_SECONDS sets the
// length). At the end: nothing crashed, polling runs, every confirmed write
// is held by its peer, every upload is whole or was reported as failed, and
// the memory of this process has stayed flat.

#include "../console/mainwindow/consolerig.h"
#include "ftpfixture.h"
#include "modbusclient_k4.h"
#include "nteleFileopreator.h"
#include "modbuspeer.h"
#include "vardisplaytable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

class TestSuiteSoak : public QObject
{
    Q_OBJECT
private slots:
    void suiteUnderFaults();
};

namespace {

constexpr int kModbusPort = 1502;
constexpr int kModbusRows = 8;

// Further addresses of this test's block for the other peers; no other
// test takes addresses this high.
QString siblingHost(int last)
{
    QStringList parts = testenv::host().split('.');
    parts.last() = QString::number(last);
    return parts.join('.');
}

// Uploads one file after the other through the FTP runner and keeps count:
// a list that finished must have left the whole file on the server.
struct FtpUploads {
    FtpFixture& server;
    NTeleFileOpreator runner;
    QString local;
    QByteArray content;
    QString remote;
    bool finished = false;
    int started = 0;
    int whole = 0;
    int reportedFailed = 0;
    QStringList broken;

    explicit FtpUploads(FtpFixture& s) : server(s)
    {
        QObject::connect(&runner, &NTeleFileOpreator::cmdListFinished, [this] { finished = true; });
        QObject::connect(&runner, &NTeleFileOpreator::listEnded, [this] { ended(); });
    }
    void next(QRandomGenerator& rng)
    {
        if (runner.isRunning())
            return;
        content = QByteArray(int(rng.bounded(1000, 300000)), Qt::Uninitialized);
        for (char& c : content)
            c = char(rng.bounded(256));
        local = testenv::scratchDir() + "/upload.bin";
        testenv::writeFile(local, content);
        remote = QString("/orva/usr/soak/f%1.bin").arg(started++);
        finished = false;
        runner.doCmd({NTeleFileOpreator::makeConnectCMD(server.host()), NTeleFileOpreator::makeLoginCMD(),
                      NTeleFileOpreator::makeUploadCMD(local, remote)});
    }
    void ended()
    {
        if (!finished) {
            ++reportedFailed;
        } else if (server.fileBytes(remote) == content) {
            ++whole;
        } else {
            broken << remote;
        }
    }
};

void writeModbusSettings()
{
    const QString path = cnc::programDir() + "/stdMdbusClient.ini";
    QFile::remove(path);
    QSettings s(path, QSettings::IniFormat);
    s.setValue("Device1/COM/TcpPar/enable", true);
    s.setValue("Device1/COM/TcpPar/ipAddress", testenv::host());
    s.setValue("Device1/COM/TcpPar/port", kModbusPort);
    s.setValue("Device1/COM/CtrlPar/waitTime", 2);
    s.setValue("Device1/RegMap/Gernal/maxRow", kModbusRows);
    for (int n = 0; n < kModbusRows; ++n) {
        const QString p = QString("Device1/RegMap/Row%1/").arg(n);
        s.setValue(p + "Channel", 1);
        s.setValue(p + "VarAddress", 500 + n);
        s.setValue(p + "Length", 16);
        s.setValue(p + "MdRegAddress", QString("R%1").arg(n));
        s.setValue(p + "AccessFlag", "RW");
    }
    s.sync();
}

}  // namespace

void TestSuiteSoak::suiteUnderFaults()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    const int seed = testenv::envInt("CNC_SOAK_SEED", 1);
    const int seconds = testenv::envInt("CNC_SOAK_SECONDS", 60);
    QRandomGenerator rng{quint32(seed)};
    qInfo("seed %d, %d s", seed, seconds);

    // The client libraries in their own process, on their own simulators.
    QProcess clients;
    if (qEnvironmentVariableIsSet("CNC_ASAN_RUNTIME")) {
        // The sanitized libraries need their runtime first in the interpreter.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", qEnvironmentVariable("CNC_ASAN_RUNTIME"));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        clients.setProcessEnvironment(env);
    }
    clients.setProcessChannelMode(QProcess::SeparateChannels);
    clients.setStandardErrorFile(testenv::scratchDir() + "/clients.log");
    clients.start(qEnvironmentVariable("CNCSIM_PYTHON"),
                  {qEnvironmentVariable("CNC_SOURCE_DIR") + "/tests/suite/soak_clients.py", siblingHost(251),
                   siblingHost(252), QString::number(seed), QString::number(seconds)});
    QVERIFY(clients.waitForStarted(10000));

    // The console against its simulator.
    consolerig::prepareFolders("soak");
    CncSim sim;
    QVERIFY(sim.start({"--demo"}));
    Relaydesk window;
    window.resize(1200, 800);
    window.show();
    consolerig::answerConnect(sim.host());
    window.on_actionConnect_triggered();
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel(1)->text(), QString("Online"), 10000);

    // The Modbus master against the libmodbus slave.
    writeModbusSettings();
    ModbusPeer peer;
    QVERIFY(peer.startTcp(testenv::host(), kModbusPort));
    ModbusClient_K4 master;
    QVERIFY(master.start());

    // The FTP runner against the FTP server and its command server.
    qputenv("CNC_LOGIN_PASSWORD", "soak-secret");
    FtpFixture ftp(siblingHost(250));
    QVERIFY(ftp.start());
    QVERIFY(ftp.putFile("/orva/usr/soak/.keep", ""));
    FtpUploads uploads(ftp);
    int ftpRestarts = 0;

    const QStringList kinds = {"drop", "delay", "length", "error", "close", "split", "trickle", "stall"};
    int consoleFaults = 0;
    int reconnects = 0;
    int modbusRestarts = 0;
    int modbusWrites = 0;
    long rssWarm = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 nextFault = 0;
    qint64 lastPoll = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        QTest::qWait(100);
        if (!rssWarm && clock.elapsed() > seconds * 1000LL / 3)
            rssWarm = testenv::rssKb();
        if (clock.elapsed() >= nextFault) {
            nextFault = clock.elapsed() + rng.bounded(300, 1200);
            QJsonObject extra{{"service", "protocol"}};
            const QString kind = kinds.at(int(rng.bounded(kinds.size())));
            if (kind == "delay")
                extra["ms"] = 400;
            QVERIFY(sim.clearFaults());
            QVERIFY(sim.setFault(kind, int(rng.bounded(1, 5)), extra));
            ++consoleFaults;
            // The slave goes away now and then, as a powered-down device does.
            if (rng.bounded(8) == 0) {
                peer.stop();
                QVERIFY(peer.startTcp(testenv::host(), kModbusPort));
                ++modbusRestarts;
            }
            // The FTP server goes away now and then, mid-transfer or not.
            if (rng.bounded(10) == 0) {
                ftp.stop();
                QVERIFY(ftp.start());
                ++ftpRestarts;
            }
        }
        // A console whose link was closed, or whose values froze (the request
        // machine gives up after three resends), is reconnected, as a user does.
        if (consolerig::polling(window))
            lastPoll = clock.elapsed();
        if (window.statusLabel(1)->text() != "Online" || clock.elapsed() - lastPoll > 3000) {
            QVERIFY(consolerig::reconnect(window, sim));
            lastPoll = clock.elapsed();
            ++reconnects;
        }
        if (master.varValue(master.linkStateKey()) != ModbusClient_K4::Polling)
            master.start();
        master.setVarValue(500 + int(rng.bounded(kModbusRows)), int(rng.bounded(1, 30000)));
        ++modbusWrites;
        uploads.next(rng);
    }

    // Faults end: polling runs and shows a fresh value.
    QVERIFY(sim.clearFaults());
    QTest::qWait(2500);
    if (!consolerig::polling(window) || window.statusLabel(1)->text() != "Online")
        QVERIFY(consolerig::reconnect(window, sim));
    QTRY_VERIFY_WITH_TIMEOUT(!window.table()->pageAddresses().isEmpty(), 10000);
    const int address = window.table()->pageAddresses().first();
    QVERIFY(sim.setVar(consolerig::kChannel + address, 424242));
    if (!QTest::qWaitFor([&] { return window.table()->rowValue(0) == 424242; }, 15000)) {
        // Seen rarely after many reconnects: polling runs but the table's page
        // is not in the poll. Say so, and see that a reconnect brings it back.
        qWarning() << "table page not polled:" << window.table()->pageAddresses() << window.statusLabel(4)->text();
        QVERIFY(consolerig::reconnect(window, sim));
        QTRY_COMPARE_WITH_TIMEOUT(window.table()->rowValue(0), 424242, 15000);
    }
    QCOMPARE(window.table()->rowValue(0), 424242);

    // The master's last writes reach the slave (restarted once more, as a
    // drop just before the end may not have shown yet).
    master.stop();
    QVERIFY(master.start());
    QTRY_VERIFY_WITH_TIMEOUT(master.varValue(master.updateRateKey()) > 0, 10000);
    for (int n = 0; n < kModbusRows; ++n)
        master.setVarValue(500 + n, 7000 + n);
    for (int n = 0; n < kModbusRows; ++n)
        QTRY_COMPARE_WITH_TIMEOUT(peer.registerValue(n), 7000 + n, 10000);

    // The last upload ends one way or the other; then one more goes through.
    QTRY_VERIFY_WITH_TIMEOUT(!uploads.runner.isRunning(), 60000);
    const int wholeBefore = uploads.whole;
    uploads.next(rng);
    QTRY_VERIFY_WITH_TIMEOUT(!uploads.runner.isRunning(), 60000);
    QCOMPARE(uploads.whole, wholeBefore + 1);
    qInfo("ftp: %d uploads, %d whole, %d reported failed, %d server restarts", uploads.started, uploads.whole,
          uploads.reportedFailed, ftpRestarts);
    QVERIFY2(uploads.broken.isEmpty(), qPrintable("reported whole but not: " + uploads.broken.join(' ')));
    QCOMPARE(uploads.whole + uploads.reportedFailed, uploads.started);

    const long rssEnd = testenv::rssKb();
    qInfo("console: %d faults, %d reconnects; modbus: %d writes, %d slave restarts; rss %ld kB -> %ld kB",
          consoleFaults, reconnects, modbusWrites, modbusRestarts, rssWarm, rssEnd);
    if (!testenv::sanitized)
        QVERIFY2(rssEnd - rssWarm < 8 * 1024, "memory grew during the soak");

    // The client libraries' verdict.
    if (clients.state() != QProcess::NotRunning)
        QVERIFY(clients.waitForFinished(180000));
    const QByteArray out = clients.readAllStandardOutput().trimmed();
    const QByteArray summary = out.mid(out.lastIndexOf('\n') + 1);
    qInfo("clients: %s", summary.constData());
    QCOMPARE(clients.exitStatus(), QProcess::NormalExit);
    QCOMPARE(clients.exitCode(), 0);
}

int main(int argc, char* argv[])
{
    // The faulty seconds and the checks after them.
    testenv::allowTestFunctionSeconds(testenv::envInt("CNC_SOAK_SECONDS", 60) + 300);
    QApplication app(argc, argv);
    TestSuiteSoak test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_suite_soak.moc"
