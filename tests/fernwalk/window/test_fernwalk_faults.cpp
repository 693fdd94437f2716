// The explorer window against a faulty peer: the SSH session dropped in the
// middle of an upload, a download and a folder listing (its sshd child
// killed by PID), a session that stops mid-download with its connection
// open, a full local disk (a file-size limit), a server that answers
// slowly, and one that answers an upload's close late. The window ends
// offline or online with a clear log line, the local files are intact, and
// the next connection works.
#include <QAction>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sftpfixture.h"
#include "testenv.h"
#include "windowprobe.h"

namespace {

constexpr quint16 kProxyPort = 2223;
constexpr quint16 kLateServerPort = 2224;

// Counts the paint events of a widget.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((uint(i) * 131u + uint(i) / 4099u) & 0xffu);
    return data;
}

}  // namespace

class TestFernwalkFaults : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void uploadDropped();
    void downloadDropped();
    void editDownloadDropped();
    void listingDropped();
    void downloadFrozen_data();
    void downloadFrozen();
    void localDiskFull();
    void closedFolderProgress();
    void slowServer();
    void lateUploadClose();

private:
    // Online through the slow proxy (chunk bytes per delay ms) or directly.
    void goOnline(bool slow);
    void startProxy(int chunk, int delayMs);
    void expectOfflineAndReconnect();

    QProcess proxy;
};

void TestFernwalkFaults::initTestCase()
{
    startPeersAndProgramFolder();
    writeFile(remote(orva + "big.bin"), pattern(6 << 20));
    m_sshd->chownToUser(remote(orva + "big.bin"));
    QDir().mkpath(remote(orva + "many"));
    for (int i = 0; i < 400; ++i)
        writeFile(remote(orva + QString("many/f%1.cnc").arg(i)), "G00");
    m_sshd->chownToUser(remote(orva + "many"));
}

void TestFernwalkFaults::cleanupTestCase()
{
    stopPeers();
}

void TestFernwalkFaults::init()
{
    openWindow();
}

void TestFernwalkFaults::cleanup()
{
    w.reset();
    if (proxy.state() != QProcess::NotRunning) {
        proxy.kill();
        proxy.waitForFinished(5000);
    }
}

void TestFernwalkFaults::startProxy(int chunk, int delayMs)
{
    QVERIFY(testenv::startSlowProxy(proxy, {m_sshd->host(), QString::number(kProxyPort), m_sshd->host(),
                                            QString::number(m_sshd->port()), QString::number(chunk),
                                            QString::number(delayMs)}));
}

void TestFernwalkFaults::goOnline(bool slow)
{
    WindowTestBase::goOnline(slow ? kProxyPort : m_sshd->port(), "big.bin", 30000);
}

// After a drop: offline with the error in the log, the remote pane disabled;
// then a direct connection lists, uploads and downloads again.
void TestFernwalkFaults::expectOfflineAndReconnect()
{
    QVERIFY2(waitUntil([&] { return !w->isOnline(); }), qPrintable(w->log()));
    // The channel's failure may reach the window a moment before the connection's.
    QVERIFY2(waitUntil([&] { return w->log().contains("Encountered SSH error") || w->log().contains("Connection closed"); }),
             qPrintable(w->log()));
    QVERIFY(!w->remote()->isEnabled());
    QVERIFY(w->child<QAction>("actionConnect")->isEnabled());

    goOnline(false);
    QCOMPARE(w->list()->topLevelItemCount(), 0);
    writeFile(m_local + "/after.cnc", "M30");
    w->local()->setPath(m_local);
    // The pane takes one remote request at a time: asked again until the
    // listing that coming online started has ended.
    QVERIFY2(waitUntil([&] {
                 if (readFile(remote(orva + "after.cnc")) == "M30")
                     return true;
                 if (w->list()->topLevelItemCount() == 0)
                     paste(w->remote(), QUrl::fromLocalFile(m_local + "/after.cnc"));
                 QTest::qWait(100);
                 return false;
             }),
             qPrintable(w->log()));
    QFile::remove(remote(orva + "after.cnc"));
    QVERIFY(waitUntil([&] { return w->list()->topLevelItemCount() == 0; }));
}

void TestFernwalkFaults::uploadDropped()
{
    startProxy(4096, 20);  // about 200 KB/s: the drop comes long before the end
    goOnline(true);
    const QString source = m_local + "/up.bin";
    writeFile(source, pattern(4 << 20));
    const QByteArray before = testenv::fileDigest(source);
    paste(w->remote(), QUrl::fromLocalFile(source));
    QCOMPARE(w->list()->topLevelItemCount(), 1);
    QVERIFY(waitUntil([&] { return QFileInfo(remote(orva + "up.bin")).size() > 100000; }));
    QVERIFY(m_sshd->signalSessions(SIGKILL) > 0);
    QTest::qWait(50);
    QVERIFY(QFileInfo(remote(orva + "up.bin")).size() < (4 << 20));
    expectOfflineAndReconnect();
    QCOMPARE(testenv::fileDigest(source), before);
    QFile::remove(remote(orva + "up.bin"));
}

void TestFernwalkFaults::downloadDropped()
{
    startProxy(4096, 20);
    goOnline(true);
    writeFile(m_local + "/keep.txt", "keep");
    // The file the download replaces stays as it was until the new one is whole.
    writeFile(m_local + "/down/big.bin", "old version");
    w->local()->setPath(m_local + "/down");
    testenv::answerNextModal([](QWidget* box) {
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->text() == QString::fromUtf8("替换"))
                b->click();
    });
    paste(w->local(), remoteUrl(orva + "big.bin"));
    QCOMPARE(w->list()->topLevelItemCount(), 1);
    const QString partial = QSsh::SftpChannel::partialPath(m_local + "/down/big.bin");
    QVERIFY(waitUntil([&] { return QFileInfo(partial).size() > 100000; }));
    QCOMPARE(readFile(m_local + "/down/big.bin"), QByteArray("old version"));
    QVERIFY(m_sshd->signalSessions(SIGKILL) > 0);
    expectOfflineAndReconnect();
    QCOMPARE(readFile(m_local + "/keep.txt"), QByteArray("keep"));
    QCOMPARE(readFile(m_local + "/down/big.bin"), QByteArray("old version"));
    QVERIFY(!QFileInfo::exists(partial));
    QCOMPARE(testenv::fileDigest(remote(orva + "big.bin")), QCryptographicHash::hash(pattern(6 << 20), QCryptographicHash::Sha256));

    // The same download again, directly, ends whole.
    w->local()->setPath(m_local + "/down");
    QFile::remove(m_local + "/down/big.bin");
    paste(w->local(), remoteUrl(orva + "big.bin"));
    QVERIFY2(waitUntil([&] { return QFileInfo(m_local + "/down/big.bin").size() == (6 << 20)
                                    && w->list()->topLevelItemCount() == 0; }),
             qPrintable(w->log()));
    QCOMPARE(testenv::fileDigest(m_local + "/down/big.bin"), testenv::fileDigest(remote(orva + "big.bin")));
}

// Open-for-edit whose download is cut: no editor opens, the partial copy
// goes, the log and a box say why.
void TestFernwalkFaults::editDownloadDropped()
{
    writeFile(remote(orva + "big.nc"), pattern(6 << 20));
    m_sshd->chownToUser(remote(orva + "big.nc"));
    startProxy(4096, 20);
    goOnline(true);
    QSignalSpy opened(w->remote(), &NFileWidget::openFileRequest);
    w->remote()->fileModel()->openFile(orva + "big.nc");
    const QString copy = cnc::programDir() + "/tmpDownloadFiles/big.nc";
    QVERIFY(waitUntil([&] { return QFileInfo(QSsh::SftpChannel::partialPath(copy)).size() > 100000; }));
    testenv::clickNextMessageBox(QMessageBox::Ok);
    QVERIFY(m_sshd->signalSessions(SIGKILL) > 0);
    QVERIFY2(waitUntil([&] { return testenv::lastModalText().contains(QString::fromUtf8("打开失败! ")); }), qPrintable(w->log()));
    QVERIFY(testenv::lastModalText().contains(orva + "big.nc"));
    QCOMPARE(opened.count(), 0);
    QVERIFY(!w->editor()->isVisible());
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!QFileInfo::exists(QSsh::SftpChannel::partialPath(copy)));
    QVERIFY2(w->log().contains("Error"), qPrintable(w->log()));
    expectOfflineAndReconnect();
    QFile::remove(remote(orva + "big.nc"));
}

void TestFernwalkFaults::listingDropped()
{
    startProxy(512, 40);  // a long listing
    goOnline(true);
    w->remote()->setPath(orva + "many");
    QTest::qWait(100);
    QVERIFY(!w->remoteRows().contains("f399.cnc"));
    QVERIFY(m_sshd->signalSessions(SIGKILL) > 0);
    expectOfflineAndReconnect();
    w->remote()->setPath(orva + "many");
    QVERIFY(waitUntil([&] { return w->remoteRows().size() == 401; }));
}

void TestFernwalkFaults::downloadFrozen_data()
{
    QTest::addColumn<bool>("disconnect");
    QTest::newRow("server silent past the time-out") << false;
    QTest::newRow("disconnected by the user") << true;
}

// The session stops mid-download, its connection open: the window goes
// offline by itself once the server has answered none of three questions
// asked one connection time-out (5 s) apart, or at once when the user
// disconnects; the file the download was to replace is as it was.
void TestFernwalkFaults::downloadFrozen()
{
    QFETCH(bool, disconnect);
    // What the proxy still forwards after the freeze, and a loaded machine.
    constexpr int slackMs = 15000;
    constexpr int silentMs = 4 * 5000;
    startProxy(4096, 20);
    goOnline(true);
    writeFile(m_local + "/frozen/big.bin", "old version");
    w->local()->setPath(m_local + "/frozen");
    testenv::answerNextModal([](QWidget* box) {
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->text() == QString::fromUtf8("替换"))
                b->click();
    });
    paste(w->local(), remoteUrl(orva + "big.bin"));
    const QString partial = QSsh::SftpChannel::partialPath(m_local + "/frozen/big.bin");
    QVERIFY(waitUntil([&] { return QFileInfo(partial).size() > 100000; }));
    {
        const SshdFixture::Freeze freeze(*m_sshd);
        QVERIFY(freeze.count() > 0);
        QElapsedTimer clock;
        clock.start();
        if (disconnect) {
            // "The transfers are not done: disconnect?"
            testenv::clickNextMessageBox(QMessageBox::Ok);
            w->child<QAction>("actionDisconnect")->trigger();
        }
        const int boundMs = disconnect ? slackMs : silentMs + slackMs;
        QVERIFY2(waitUntil([&] { return !w->isOnline(); }, boundMs), qPrintable(w->log()));
        QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString("offline after %1 ms").arg(clock.elapsed())));
    }
    QVERIFY2(w->log().contains(disconnect ? "Connection closed." : "The server did not answer within 20 s"),
             qPrintable(w->log()));
    QCOMPARE(readFile(m_local + "/frozen/big.bin"), QByteArray("old version"));
    QVERIFY(!QFileInfo::exists(partial));
    expectOfflineAndReconnect();
}

void TestFernwalkFaults::localDiskFull()
{
    goOnline(false);
    writeFile(m_local + "/keep.txt", "keep");
    QDir().mkpath(m_local + "/full");
    w->local()->setPath(m_local + "/full");
    // Files of this process may grow to 256 KB: the download hits the limit.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    paste(w->local(), remoteUrl(orva + "big.bin"));
    const bool ended = waitUntil([&] { return w->list()->topLevelItemCount() == 0; });
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY2(ended, qPrintable(w->log()));
    QVERIFY2(w->log().contains("Error"), qPrintable(w->log()));
    QVERIFY(w->isOnline());
    QVERIFY(!QFileInfo::exists(m_local + "/full/big.bin"));
    QVERIFY(!QFileInfo::exists(QSsh::SftpChannel::partialPath(m_local + "/full/big.bin")));
    QCOMPARE(readFile(m_local + "/keep.txt"), QByteArray("keep"));

    // Room again: the same download ends whole.
    QFile::remove(m_local + "/full/big.bin");
    paste(w->local(), remoteUrl(orva + "big.bin"));
    QVERIFY2(waitUntil([&] { return QFileInfo(m_local + "/full/big.bin").size() == (6 << 20)
                                    && w->list()->topLevelItemCount() == 0; }),
             qPrintable(w->log()));
}

// A download into a folder that takes no new entry, over a larger old file,
// is written in place once whole: meanwhile its row shows the bytes
// received, never more than the file holds and never a negative time left.
void TestFernwalkFaults::closedFolderProgress()
{
    const int size = 2 << 20;
    writeFile(remote(orva + "closed.bin"), pattern(size));
    m_sshd->chownToUser(remote(orva + "closed.bin"));
    startProxy(16384, 20);  // about 800 KB/s: several ticks of the list
    goOnline(true);
    const QString dir = m_local + "/closed";
    writeFile(dir + "/closed.bin", QByteArray(2 * size, 'o'));
    testenv::Immutable closed(dir);
    QVERIFY(closed.ok());
    w->local()->setPath(dir);
    testenv::answerNextModal([](QWidget* box) {
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->text() == QString::fromUtf8("替换"))
                b->click();
    });
    paste(w->local(), remoteUrl(orva + "closed.bin"));
    QCOMPARE(w->list()->topLevelItemCount(), 1);
    QList<int> percents;
    QStringList rows;
    QElapsedTimer clock;
    clock.start();
    while (w->list()->topLevelItemCount() == 1 && clock.elapsed() < waitMs) {
        const QTreeWidgetItem* row = w->list()->topLevelItem(0);
        percents << w->bar(0)->value();
        rows << row->text(2) + ' ' + row->text(7);
        const qint64 done = row->text(2).section('/', 0, 0).toLongLong();
        QVERIFY2(done <= size && !row->text(7).contains('-'), qPrintable(rows.join(" | ")));
        QTest::qWait(50);
    }
    QCOMPARE(w->list()->topLevelItemCount(), 0);
    QVERIFY2(std::count_if(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }) >= 2,
             qPrintable(rows.join(" | ")));
    QCOMPARE(testenv::fileDigest(dir + "/closed.bin"), testenv::fileDigest(remote(orva + "closed.bin")));
}

// The window answers while the handshake waits on a slow server: held
// before it sends a byte, the server is let go only once the window has
// painted (a watchdog lets it go in the end, so that a window that waited
// on it fails instead of hanging).
void TestFernwalkFaults::slowServer()
{
    startProxy(4096, 150);
    const pid_t held = pid_t(proxy.processId());
    QVERIFY(::kill(held, SIGSTOP) == 0);
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        ::kill(held, SIGCONT);
    });
    const auto release = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        wake.notify_one();
        if (watchdog.joinable())
            watchdog.join();
    };
    PaintCount painted(w.get());
    ConnectionParDlg::Parameters record = controllerRecord(m_sshd->host(), kProxyPort, m_sshd->user());
    record.timeout = 60;  // the hold is no silence of the server's
    // The handshake's end, or its failure.
    const auto answered = [&] { return w->log().contains("Connected.") || w->log().contains("error"); };
    w->connect2Host(record);
    const bool answeredAtReturn = answered();
    w->update();
    const bool paintedWhileHeld = waitUntil([&] { return painted.count > 0; }) && !answered();
    release();
    QVERIFY2(!answeredAtReturn, qPrintable(w->log()));
    QVERIFY2(paintedWhileHeld, "the window did not paint while the server held the handshake");

    QVERIFY2(waitUntil([&] { return w->remote()->isEnabled() && w->remoteRows().contains("big.bin"); }, 30000),
             qPrintable(w->log()));
    w->local()->setPath(m_local);
    writeFile(m_local + "/slow.cnc", pattern(20000));
    paste(w->remote(), QUrl::fromLocalFile(m_local + "/slow.cnc"));
    QVERIFY2(waitUntil([&] { return readFile(remote(orva + "slow.cnc")) == pattern(20000)
                                    && w->list()->topLevelItemCount() == 0; }, 30000),
             qPrintable(w->log()));
    QVERIFY(w->isOnline());
}

// A controller that flushes a large file answers the upload's close 8 s
// late, past the connection's time-out (5 s), while its connection answers:
// the upload ends done, the file whole there, and nothing is said failed.
void TestFernwalkFaults::lateUploadClose()
{
    SftpFixture server(m_sshd->host());
    QVERIFY(server.start(kLateServerPort, {"close=8"}));
    writeFile(server.localPath(orva + "marker.nc"), "G00");
    w->connect2Host(controllerRecord(m_sshd->host(), kLateServerPort, "root"));
    QVERIFY2(waitUntil([&] { return w->remote()->isEnabled() && w->remoteRows().contains("marker.nc"); }),
             qPrintable(w->log()));
    const QByteArray data = pattern(20 << 20);
    writeFile(m_local + "/flushed.nc", data);
    w->local()->setPath(m_local);
    paste(w->remote(), QUrl::fromLocalFile(m_local + "/flushed.nc"));
    QCOMPARE(w->list()->topLevelItemCount(), 1);
    QVERIFY2(waitUntil([&] { return w->list()->topLevelItemCount() == 0; }, 60000), qPrintable(w->log()));
    QVERIFY2(!w->log().contains("Error"), qPrintable(w->log()));
    QVERIFY(w->isOnline());
    QCOMPARE(testenv::fileDigest(server.localPath(orva + "flushed.nc")), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

NSFTP_TEST_MAIN(TestFernwalkFaults)
#include "test_fernwalk_faults.moc"
