// The link client shared between threads, meant to run under
// AddressSanitizer: no reply reaches the wrong caller, polling survives
// registrations from other threads, a callback may call back in, rapid
// disconnects and connects end cleanly, and a link given up after a late
// reply is opened again once, whoever calls.

#include "clientprobe.h"
#include "cncsim.h"
#include "testenv.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// How long the link may take to come back once the controller takes
// connections again: an exchange still waiting for its reply ends first,
// then one connection and one exchange. (Tens of milliseconds as a rule,
// a quarter of a second beside busy loops.)
constexpr int kRecoveryMs = AsynchronousClient::ConnectWaitMs + 2 * AsynchronousClient::ReplyWaits * AsynchronousClient::ReplyWaitMs;

// The client's debug lines with the time since start(), while alive.
class TimedLog
{
public:
    TimedLog()
    {
        lines().clear();
        clock().start();
        m_previous = qInstallMessageHandler(&TimedLog::handler);
    }
    ~TimedLog() { qInstallMessageHandler(m_previous); }
    // The last lines: a failure message holds about a thousand characters.
    static QString text()
    {
        QMutexLocker lock(&mutex());
        constexpr int kShown = 12;
        return QString("(%1 lines)\n").arg(lines().size()) + lines().mid(qMax(0, lines().size() - kShown)).join('\n');
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        lines().append(QString("%1 ms: %2").arg(clock().elapsed()).arg(message));
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static QElapsedTimer& clock()
    {
        static QElapsedTimer c;
        return c;
    }
    QtMessageHandler m_previous;
};

AsynchronousClient* g_reentrant = nullptr;
std::atomic<int> g_reentered{0};

void reentrantCallback(int32_t, int32_t, char* detail)
{
    // Calls back into the client whose report this is.
    int32_t a = 20000, v = 0;
    g_reentrant->readVars(&a, 1, &v);
    if (detail && *detail)
        ++g_reentered;
}

}  // namespace

class TestLinkpumpClientThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sharedBlockingClient();
    void pollingWhileOthersRegister();
    void callbackCallsBackIn();
    void rapidDisconnectConnect();
    void freshConnectionSharedByThreads();

private:
    CncSim sim;
    QByteArray host;
};

void TestLinkpumpClientThreads::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    host = sim.host().toLatin1();
}

void TestLinkpumpClientThreads::sharedBlockingClient()
{
    ClientProbe client;
    QVERIFY(client.tcpConnect(host));
    constexpr int threads = 4, rounds = 40;
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            int32_t addr = 70000 + t;
            for (int i = 0; i < rounds; ++i) {
                int32_t value = t * 100000 + i, back = -1;
                if (client.writeVars(&addr, 1, &value) != 0 || client.readVars(&addr, 1, &back) != 0)
                    ++failed;
                else if (back != value)
                    ++wrong;
            }
        });
    }
    for (auto& th : pool)
        th.join();
    QCOMPARE(failed.load(), 0);
    QCOMPARE(wrong.load(), 0);
}

void TestLinkpumpClientThreads::pollingWhileOthersRegister()
{
    ClientProbe client;
    client.setSyncMode(0);
    QVERIFY(client.tcpConnect(host));
    for (int i = 0; i < 200; ++i)
        sim.setVar(80000 + i, 80000 + i);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t) {
        pool.emplace_back([&, t] {
            std::vector<int32_t> addrs(50);
            for (int i = 0; i < 50; ++i)
                addrs[i] = 80000 + t * 50 + i;
            std::vector<int32_t> got(50);
            while (!stop) {
                client.registerVars(addrs.data(), 50);
                client.readVars(addrs.data(), 50, got.data());
                for (int i = 0; i < 50; ++i)
                    if (got[i] != 0 && got[i] != addrs[i])
                        ++wrong;
                client.removeVars(addrs.data(), 25);
            }
        });
    }
    QThread::msleep(1500);
    stop = true;
    for (auto& th : pool)
        th.join();
    QCOMPARE(wrong.load(), 0);
    // Every cached value sits under the address it was read from.
    const QMap<int32_t, int32_t> cache = client.cache();
    for (auto it = cache.begin(); it != cache.end(); ++it)
        QVERIFY(it.value() == 0 || it.value() == it.key());
}

void TestLinkpumpClientThreads::callbackCallsBackIn()
{
    ClientProbe client;
    g_reentrant = &client;
    client.setErrCallback(&reentrantCallback);
    QVERIFY(client.tcpConnect(host));
    QVERIFY(sim.setFault("error", 1, {{"code", 0xC4}}));
    int32_t a = 20000, v = 1;
    QCOMPARE(client.writeVars(&a, 1, &v), 111);
    QCOMPARE(g_reentered.load(), 1);
    sim.clearFaults();
    g_reentrant = nullptr;
}

void TestLinkpumpClientThreads::rapidDisconnectConnect()
{
    for (int mode : {1, 0}) {
        ClientProbe client;
        client.setSyncMode(mode);
        int32_t a = 20001;
        client.registerVars(&a, 1);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            int32_t v;
            while (!stop)
                client.readVars(&a, 1, &v);
        });
        for (int i = 0; i < 15; ++i) {
            client.tcpConnect(host);
            client.tcpDisconnect();
        }
        stop = true;
        reader.join();
    }
}

void TestLinkpumpClientThreads::freshConnectionSharedByThreads()
{
    for (int mode : {1, 0}) {
        // With a user calling connect meanwhile, only that the link comes
        // back and nothing hangs.
        for (bool connector : {false, true}) {
            QVERIFY(sim.clearFaults());
            ClientProbe client;
            client.setSyncMode(mode);
            QVERIFY(client.tcpConnect(host));
            QTRY_VERIFY(client.queued() == 0);
            // Polled but written by no thread: writes still queued when the
            // faults end go out over the fresh connection and would
            // overwrite a value the threads write.
            int32_t a = 71010, v = 0;
            client.registerVars(&a, 1);
            // A late reply while the controller serves one connection at a time.
            QVERIFY(sim.setFault("busy", 0, {{"open", 1}}));
            QVERIFY(sim.setFault("delay", 3, {{"ms", 3000}}));
            QVERIFY(sim.clearReceived());
            std::atomic<bool> stop{false};
            std::atomic<int> wrong{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < 4; ++t) {
                pool.emplace_back([&, t] {
                    int32_t addr = 71000 + t;
                    client.registerVars(&addr, 1);
                    for (int32_t i = 1; !stop; ++i) {
                        int32_t value = t * 100000 + i, back = -1;
                        if (client.writeVars(&addr, 1, &value) == 0 && client.readVars(&addr, 1, &back) == 0
                            && mode == 1 && back != value)
                            ++wrong;
                    }
                });
            }
            if (connector)
                pool.emplace_back([&] {
                    while (!stop) {
                        client.tcpConnect(host);
                        QThread::msleep(300);
                    }
                });
            QThread::msleep(5000);
            stop = true;
            for (auto& th : pool)
                th.join();
            QCOMPARE(wrong.load(), 0);
#if ASYNC_CLIENT_NEWEST
            if (!connector) {
                // Each fresh connection was opened by one caller and
                // announced before anything else went over it.
                QMap<int, QByteArray> firsts;
                for (const CncSim::Receipt& r : sim.receipts("protocol"))
                    if (!firsts.contains(r.connection))
                        firsts.insert(r.connection, r.frame.mid(7));
                QVERIFY(firsts.size() >= 2);
                firsts.erase(firsts.begin());
                for (const QByteArray& first : firsts)
                    QCOMPARE(first.toHex(), pcOnlineWriteBody().toHex());
            }
#endif
            QVERIFY(sim.clearFaults());
            QVERIFY(sim.setVar(a, 5));
            // A link slow to come back names what the client did meanwhile.
            QString log;
            {
                TimedLog timed;
                // The older revision's tcpConnect always connects anew: called
                // on every turn it would end each fresh loop before its first
                // poll on a loaded machine.
                QElapsedTimer sinceConnect;
                bool linked = false;
                const auto back = [&] {
                    if (!sinceConnect.isValid() || sinceConnect.elapsed() > AsynchronousClient::RelinkPauseMs) {
                        linked = client.tcpConnect(host);
                        sinceConnect.start();
                    }
                    return linked && client.readVars(&a, 1, &v) == 0 && v == 5;
                };
                if (!QTest::qWaitFor(back, kRecoveryMs))
                    log = TimedLog::text();
            }
            QVERIFY2(log.isEmpty(), qPrintable(QString("mode %1: link not back within %2 ms; the client's log:\n%3")
                                                   .arg(mode).arg(kRecoveryMs).arg(log)));
        }
    }
}

QTEST_GUILESS_MAIN(TestLinkpumpClientThreads)
#include "test_linkpump_client_threads.moc"
