// The DNC dock against the simulator: the frame sequences of a transfer,
// hold and stop at each step, the memory-full wait, refusals, the event
// loop during a fast transfer, a late, silent or closing controller,
// missing, empty and vanishing files, the running line and the settings.

#include "codedisplay.h"
#include "dncrig.h"
#include "modalanswer.h"
#include "myprotocol.h"

#include <QFileDialog>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <memory>

using namespace dncrig;
using CODE_DISPLAY::CodeDisplay;

namespace {

// The dock names each step in its window title, and these strings are the hooks by which the tests
// act in the middle of a transfer. They must match the dock's own titles exactly, or the hooked
// action does not run.
const QString kTitleOverwrite = QStringLiteral("sendOverWriteCmd");
const QString kTitleCycStart = QStringLiteral("sendCycStartCmd");
const QString kTitleAppend = QStringLiteral("sendAppendCmd");
const QString kTitleSendNext = QStringLiteral("sendRequestSendNextCmd");

// Compares whole frames byte for byte, header included, so an append counts only if its block is
// the same too.
int countOf(const QList<QByteArray>& frames, const QByteArray& frame)
{
    return int(std::count(frames.begin(), frames.end(), frame));
}

}  // namespace

// One simulator serves the whole run, while init() gives every test row a new dock that is already
// connected. A test starts a transfer with send(), steps in through onTitle() or a simulator
// fault, waits for the closing title, and then compares the frames the simulator received with
// those built from the same text.
class TestDncDock : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase() once and init() and cleanup() around every data row, not just
    // around every function. A slot whose name ends in _data fills the table for the slot of the
    // same name without the ending.
    void initTestCase();
    void init();
    void cleanup();
    void frameSequences_data();
    void frameSequences();
    void stopAtEachStep_data();
    void stopAtEachStep();
    void holdAtEachStep_data();
    void holdAtEachStep();
    void memoryFullWait();
    void sentViewFollowsTheBlocks();
    void refusals_data();
    void refusals();
    void repliesToAnotherStep_data();
    void repliesToAnotherStep();
    void fastTransferLeavesTheLoopRunning();
    void lateReplyMidTransfer();
    void replyTimeoutCountsFromTheLastRequest();
    void silentController();
    void replyAfterTheDockGaveUp();
    void connectionClosedMidTransfer();
    void connectionClosedWhileIdle();
    void splitReplies();
    void missingAndEmptyFiles();
    void fileVanishesMidTransfer();
    void runningLine();
    void settingsKept();

private:
    DncTransWidget& dock() { return *m_dock; }
    DockForm& form() { return *m_form; }
    // Asks for the frames of the "protocol" service, the same service name the tests put in their
    // faults.
    QList<QByteArray> received() { return m_sim.received("protocol"); }
    // Starts a transfer of `text`; the title hook runs `action` once, when
    // the n-th title equal to `title` is set (before that step's frame).
    void send(const QByteArray& text);
    void onTitle(const QString& title, int nth, std::function<void()> action);
    bool waitTitle(const QString& title, int ms = 15000);
    bool controlsIdle(bool connected = true);
    bool waitForFrames(const QByteArray& frame, int count, int ms = 10000);

    CncSim m_sim;
    std::unique_ptr<DncTransWidget> m_dock;
    // Holds plain pointers to the dock's child widgets, so it has to be rebuilt whenever m_dock is
    // replaced.
    std::unique_ptr<DockForm> m_form;
    // The connection made by onTitle(), kept so that cleanup() can cut it. It holds one
    // connection, so a test should set one title hook.
    QMetaObject::Connection m_hook;
};

// The program and current folders are pointed at the scratch folder before the first dock exists,
// because the dock keeps its settings there. Removing the ini file keeps the values of an earlier
// run out of this one.
void TestDncDock::initTestCase()
{
    cnc::setProgramDir(testenv::scratchDir());
    QDir::setCurrent(testenv::scratchDir());
    QFile::remove(testenv::scratchDir() + "/dialogProtocol.ini");
    QVERIFY(m_sim.start());
}

void TestDncDock::init()
{
    // A test that stopped the simulator and failed before starting it again.
    if (!m_sim.isRunning())
        QVERIFY(m_sim.start());
    // Puts the shared simulator back to a known state: no faults, channel 1 reset, a memory of 1
    // << 30 bytes that no test program fills, and a drain rate of 0, so text stays in memory until
    // a test asks for it to be consumed.
    QVERIFY(m_sim.clearFaults());
    QVERIFY(m_sim.control({{"cmd", "reset"}, {"channel", 1}}).value("ok").toBool());
    QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", 1 << 30}}).value("ok").toBool());
    QVERIFY(m_sim.control({{"cmd", "drain"}, {"rate", 0}}).value("ok").toBool());
    m_dock.reset(new DncTransWidget);
    m_form.reset(new DockForm(m_dock.get()));
    m_dock->resize(640, 720);
    m_dock->show();
    // Set on every new dock, since the settings file may hold an address left by an earlier test.
    m_dock->setIp(m_sim.host());
    m_dock->on_connect_clicked();
    QCOMPARE(m_dock->windowTitle(), QStringLiteral("connect success!"));
    QVERIFY(controlsIdle());
    // Comes last, so that the frame lists the tests compare start with the first request of their
    // own transfer.
    QVERIFY(m_sim.clearReceived());
}

void TestDncDock::cleanup()
{
    // Cut before the dock goes, so that a title change while it is being destroyed cannot run a
    // test's action.
    QObject::disconnect(m_hook);
    m_dock.reset();
}

// Writes the text to the same file name each time, replacing the earlier program, and clicks Send
// To CNC. It does not wait for the transfer, so the caller follows it with waitTitle(),
// waitForFrames() or a click of its own.
void TestDncDock::send(const QByteArray& text)
{
    const QString path = writeProgram("program.cnc", text);
    QVERIFY(!path.isEmpty());
    dock().setFilePath(path);
    QTest::mouseClick(form().send2Cnc, Qt::LeftButton);
}

// Counts how often the title is set and runs the action inside the signal, while the dock is still
// in that step. With nth 2 and the append title, the first append only clears the title and the
// second runs the action; later ones clear the title again.
void TestDncDock::onTitle(const QString& title, int nth, std::function<void()> action)
{
    // Shared through a pointer because the lambda captures by value and cannot change its own
    // copies.
    auto seen = std::make_shared<int>(0);
    m_hook = connect(m_dock.get(), &QWidget::windowTitleChanged, this, [=](const QString& t) {
        // Also ends the nested call that clearing the title below sets off, as the empty title
        // differs from the one looked for.
        if (t != title)
            return;
        // Qt emits windowTitleChanged only when the text differs. Two appends in a row would set
        // the same title and give one signal, hence the clearing in the other branch.
        if (++*seen == nth)
            action();
        else
            m_dock->setWindowTitle(QString());  // so that the same step again is seen
    });
}

// Samples the title about every 10 ms, so it suits titles that stay, such as the closing status. A
// step's title may come and go between two samples; onTitle() is there for those. It returns true
// at once if the title already stands from before.
bool TestDncDock::waitTitle(const QString& title, int ms)
{
    return dncrig::waitFor([&] { return dock().windowTitle() == title; }, ms);
}

// Send and Open follow the connection, Hold and Stop must be off in both cases, and Connect must
// stay enabled so that a lost connection can be made again.
bool TestDncDock::controlsIdle(bool connected)
{
    return form().send2Cnc->isEnabled() == connected && form().openFile->isEnabled() == connected
           && !form().holdOn->isEnabled() && !form().Stop->isEnabled() && form().connect->isEnabled()
           && dock().isConnected() == connected;
}

// Fetches the whole received list at each check and accepts more than count frames, since the dock
// may send another between two checks.
bool TestDncDock::waitForFrames(const QByteArray& frame, int count, int ms)
{
    return dncrig::waitFor([&] { return countOf(received(), frame) >= count; }, ms);
}

// The sizes sit around the 400-byte block. 1000 gives an overwrite of 400 and appends of 400 and
// 200; 800 must not end with an empty append; 400 and 1 go out in the overwrite alone, followed by
// cycle start and transfer end.
void TestDncDock::frameSequences_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("1000 bytes: two appends") << 1000;
    QTest::newRow("700 bytes: one short append") << 700;
    QTest::newRow("800 bytes: one full append") << 800;
    QTest::newRow("400 bytes: overwrite only") << 400;
    QTest::newRow("1 byte") << 1;
}

void TestDncDock::frameSequences()
{
    QFETCH(int, size);
    const QByteArray text = program(size);
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    const QList<QByteArray> frames = received();
    // Compared by name first, because a failure then reads as a list of steps; the next line
    // compares the exact bytes.
    QCOMPARE(describe(frames), describe(plainSequence(text)));
    QCOMPARE(frames, plainSequence(text));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
    QCOMPARE(testenv::readFile(DncTransWidget::sentRecordFile()), text);
    QCOMPARE(form().transProgress->value(), 100);
    QCOMPARE(form().sendBytes->value(), size);
    QCOMPARE(form().totalBytes->value(), size);
    QCOMPARE(dock().state(), int(DncTransWidget::Idle));
    QVERIFY(controlsIdle());
}

void TestDncDock::stopAtEachStep_data()
{
    const QByteArray text = program(1000);
    // A Stop before the first append still lets the overwrite and the cycle start go out, and the
    // transfer end follows them.
    const QList<QByteArray> startOnly{setFileInf(1), overwrite(text.left(400)), cycStart(1), tranEnd()};
    const QList<QByteArray> oneAppend{setFileInf(1), overwrite(text.left(400)), cycStart(1),
                                      append(text.mid(400, 400)), tranEnd()};
    QTest::addColumn<QString>("title");  // empty: right after Send To CNC
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<bool>("later");  // pressed 100 ms after the step, not during it
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("before the set-file-info reply") << QString() << 1 << (1 << 30) << false << startOnly;
    QTest::newRow("at the overwrite") << kTitleOverwrite << 1 << (1 << 30) << false << startOnly;
    QTest::newRow("at the cycle start") << kTitleCycStart << 1 << (1 << 30) << false << startOnly;
    QTest::newRow("at the first append") << kTitleAppend << 1 << (1 << 30) << false << startOnly;
    // The title is set before its frame is sent, so a Stop at the second append leaves just the
    // first one in the list.
    QTest::newRow("at the second append") << kTitleAppend << 2 << (1 << 30) << false << oneAppend;
    // With a capacity of 600 the first block leaves room and the first append brings the text to
    // 800, so the wait starts there. Stop during the title comes before the request-send-next
    // frame, which is then not sent.
    QTest::newRow("at the memory-full wait") << kTitleSendNext << 1 << 600 << false << oneAppend;
    // After 100 ms one request-send-next is out and the next is not due until 500 ms, so exactly
    // one is expected. mid(0, 4) drops the transfer end of oneAppend to make room for it.
    QTest::newRow("during the memory-full wait")
        << kTitleSendNext << 1 << 600 << true << (QList<QByteArray>(oneAppend).mid(0, 4) << sendNext() << tranEnd());
}

void TestDncDock::stopAtEachStep()
{
    QFETCH(QString, title);
    QFETCH(int, nth);
    QFETCH(int, capacity);
    QFETCH(bool, later);
    QFETCH(QList<QByteArray>, expected);
    QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", capacity}}).value("ok").toBool());
    const QByteArray text = program(1000);
    auto stop = [this] { QTest::mouseClick(form().Stop, Qt::LeftButton); };
    // The delayed press runs from a timer, outside the title signal, and so reaches the dock while
    // it waits rather than while it changes step.
    if (!title.isEmpty())
        onTitle(title, nth, later ? std::function<void()>([=] { QTimer::singleShot(100, this, stop); }) : stop);
    send(text);
    // send() has returned but the reply to set-file-info has not been handled yet, so this is the
    // earliest Stop a user could make.
    if (title.isEmpty())
        stop();
    // The transfer-end reply ends it; the last title is its status.
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(describe(received()), describe(expected));
    QCOMPARE(received(), expected);
    QCOMPARE(dock().state(), int(DncTransWidget::Idle));
    QVERIFY(controlsIdle());
}

// The frames before the hold are set-file-info 0, overwrite 1 and cycle start 2. A hold at the
// cycle start lets that frame out, and one at the first append keeps the append back, so both give
// index 3; at the second append one block has gone out and the index is 4.
void TestDncDock::holdAtEachStep_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("firstSendNext");  // index of the first request-send-next
    QTest::newRow("held at the cycle start") << kTitleCycStart << 1 << 3;
    QTest::newRow("held at the first append") << kTitleAppend << 1 << 3;
    QTest::newRow("held at the second append") << kTitleAppend << 2 << 4;
}

void TestDncDock::holdAtEachStep()
{
    QFETCH(QString, title);
    QFETCH(int, nth);
    QFETCH(int, firstSendNext);
    const QByteArray text = program(1000);
    // Hold is a checkable button: checking it holds the transfer and unchecking it lets the
    // transfer go on.
    onTitle(title, nth, [this] { form().holdOn->setChecked(true); });
    send(text);
    // Held: each allowed reply is answered with another request, 500 ms on.
    QVERIFY(waitForFrames(sendNext(), 2));
    QCOMPARE(dock().windowTitle(), kTitleSendNext);
    QCOMPARE(dock().state(), int(DncTransWidget::Hold));
    form().holdOn->setChecked(false);
    // Releasing the hold sets the title to a single space at once, before the next reply is
    // handled.
    QCOMPARE(dock().windowTitle(), QStringLiteral(" "));
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));

    QList<QByteArray> frames = received();
    const int held = countOf(frames, sendNext());
    QVERIFY(held >= 2);
    QCOMPARE(frames.indexOf(sendNext()), firstSendNext);
    // First and last index together show that the requests form one unbroken run: with two of them
    // from index 3, the last must be at 3 + 2 - 1 = 4. No block slipped out during the hold.
    QCOMPARE(frames.lastIndexOf(sendNext()), firstSendNext + held - 1);
    frames.removeAll(sendNext());
    // Without the waiting requests the list must equal an undisturbed transfer, so no block was
    // lost or sent twice around the hold.
    QCOMPARE(frames, plainSequence(text));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
}

void TestDncDock::memoryFullWait()
{
    // The memory is full after the second block: the dock asks every 500 ms
    // until the program has consumed text, then sends on.
    QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", 700}}).value("ok").toBool());
    const QByteArray text = program(2000);
    send(text);
    // Nothing is consumed yet, as init() set the drain rate to 0, so the memory stays full and the
    // second request is sure to come.
    QVERIFY(waitForFrames(sendNext(), 2));
    QCOMPARE(dock().protocol()->statusText(), QStringLiteral("命令:RequestSendNext  状态:不允许发送，缓存区已满 "));
    // While the feed waits, the shown figures are those of the blocks sent.
    QTRY_COMPARE(form().sendBytes->value(), int(dock().bytesSent()));
    // Two blocks of the 2000 bytes are out at this point, which makes 800 * 100 / 2000 = 40
    // percent.
    QCOMPARE(form().transProgress->value(), int(dock().bytesSent() * 100 / text.size()));
    QVERIFY(m_sim.control({{"cmd", "drain"}, {"rate", 4000}}).value("ok").toBool());
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));

    QList<QByteArray> frames = received();
    // Set-file-info, overwrite, cycle start and the first append take indexes 0 to 3. That append
    // brings the text to 800, past the capacity of 700.
    QCOMPARE(frames.indexOf(sendNext()), 4);  // after the append that filled it
    QVERIFY(countOf(frames, sendNext()) >= 2);
    frames.removeAll(sendNext());
    QCOMPARE(frames, plainSequence(text));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
    QCOMPARE(testenv::readFile(DncTransWidget::sentRecordFile()), text);
}

void TestDncDock::sentViewFollowsTheBlocks()
{
    // Lines of 30 bytes; line 13 made one longer, so the first block's last
    // line feed is at index 390.
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += "N" + QByteArray::number(100 + i) + " G01 X1 Y2 Z3 F100 (pad.)\n";
    QCOMPARE(text.indexOf('\n', 360), 389);
    text.insert(365, 'x');
    QCOMPARE(text.left(400).lastIndexOf('\n'), 390);
    const QString path = writeProgram("program.cnc", text);
    // Must be set before the click, since the file dialog is modal and the click does not return
    // until it is closed.
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return;
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::mouseClick(form().openFile, Qt::LeftButton);
    QCOMPARE(dock().filePath(), path);
    QCOMPARE(dock().runningView()->getTxt().split('\n').first().toLatin1(), text.left(29));
    QTest::mouseClick(form().send2Cnc, Qt::LeftButton);
    QTest::mouseClick(form().Stop, Qt::LeftButton);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    // The sent view shows the page at 391 with line 13 as the current row.
    CodeDisplay* view = dock().sentView();
    const QStringList rows = view->getTxt().split('\n');
    QCOMPARE(rows.at(view->currentRow() - 1).toLatin1(), text.mid(360, 30));
    QCOMPARE(view->lineOffset() + view->currentRow(), 13);
    QCOMPARE(dock().linesSent(), 13);
    testenv::screenshot(&dock(), "dnc_dock_stopped");
}

// nth is the request that gets the bad reply: 1 is set-file-info, 3 the cycle start, 4 the first
// append. The frame count equals it, because the refused request is the last one sent; no transfer
// end follows.
void TestDncDock::refusals_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("frames");
    QTest::newRow("error reply to set-file-info")
        << "error" << 1 << 0xE4 << "Refused by the controller (0xe4)" << 1;
    QTest::newRow("error reply to cycle start")
        << "error" << 3 << 0xE6 << "Refused by the controller (0xe6)" << 3;
    QTest::newRow("unknown reply to an append") << "error" << 4 << 0x55 << "命令:Unknown" << 4;
    // An empty fault name selects the other path in the test, where a real program left running
    // causes the refusal.
    QTest::newRow("program already running")
        << "" << 0 << 0 << "命令:SetFileInf  状态:正在执行中，不允许传输 " << 1;
}

void TestDncDock::refusals()
{
    QFETCH(QString, fault);
    QFETCH(int, nth);
    QFETCH(int, code);
    QFETCH(QString, status);
    QFETCH(int, frames);
    const QByteArray text = program(1000);
    if (fault.isEmpty()) {
        // A first transfer leaves its program running (nothing consumes it).
        send(program(300));
        QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
        QVERIFY(m_sim.clearReceived());
    } else {
        QVERIFY(m_sim.setFault(fault, nth, {{"code", code}, {"service", "protocol"}}));
    }
    send(text);
    QVERIFY2(waitTitle(status), qPrintable(dock().windowTitle()));
    QCOMPARE(received().size(), frames);
    QVERIFY(controlsIdle());

    // The dock is usable again at once.
    QVERIFY(m_sim.clearFaults());
    QVERIFY(m_sim.control({{"cmd", "reset"}, {"channel", 1}}).value("ok").toBool());
    QVERIFY(m_sim.clearReceived());
    // Sent on the same connection with the same dock, which shows that a refusal leaves no
    // transfer state behind.
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(received(), plainSequence(text));
}

void TestDncDock::repliesToAnotherStep_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("request");
    QTest::addColumn<QJsonObject>("extra");
    // The cycle start's reply 66 04 01 00 with its code damaged to 'd' reads
    // as the reply to a transfer end.
    QTest::newRow("cycle start answered as transfer end") << "damage" << int('f') << QJsonObject{{"at", 7}, {"mask", 2}};
    // The bytes repeat the codes of the request frames: 64 04 belongs to transfer end and 64 03 to
    // overwrite.
    QTest::newRow("append answered as transfer end") << "reply" << int('d') << QJsonObject{{"hex", "6404"}};
    QTest::newRow("append answered as overwrite") << "reply" << int('d') << QJsonObject{{"hex", "640300"}};
}

void TestDncDock::repliesToAnotherStep()
{
    QFETCH(QString, fault);
    QFETCH(int, request);
    QFETCH(QJsonObject, extra);
    // A reply the step did not ask for ends nothing and sends nothing: the
    // transfer waits for its reply and fails, never "done" with a part sent.
    dock().setReplyTimeout(800);
    extra["service"] = "protocol";
    extra["request"] = request;
    // The cycle start is the first 'f' request; the 4th 'd' one is the second append.
    QVERIFY(m_sim.setFault(fault, request == 'f' ? 1 : 4, extra));
    const QByteArray text = program(2000);
    send(text);
    QVERIFY2(waitTitle("No valid reply from the controller!", 10000), qPrintable(dock().windowTitle()));
    QVERIFY(controlsIdle());
    QCOMPARE(received().size(), request == 'f' ? 3 : 5);
    QVERIFY(m_sim.dnc().value("text").toString().toLatin1() != text);
}

void TestDncDock::fastTransferLeavesTheLoopRunning()
{
    // The simulator answers at once, and still each block goes out in a
    // turn of the event loop of its own (an event posted as one goes out is
    // delivered before the next), and a timer's Hold holds the transfer long
    // before its end.
    const QByteArray text = program(1600000);
    int ticks = 0;
    qint64 sentAtHold = -1;
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [&] {
        // Ticks count only while the dock is sending, and the comparison with 2 makes the hold
        // happen once. The bytes sent are read before the hold is set.
        if (dock().state() == DncTransWidget::Sending && ++ticks == 2) {
            sentAtHold = dock().bytesSent();
            form().holdOn->setChecked(true);
        }
    });
    // Used as the context of the connection and the posted calls. The dock lives on until
    // cleanup(), so the hook on its title must end with this function's local variables.
    QObject turns;
    bool turned = true;
    int blocks = 0;
    int blocksWithoutATurn = 0;
    connect(&dock(), &QWidget::windowTitleChanged, &turns, [&](const QString& title) {
        if (title != kTitleAppend)
            return;
        if (++blocks == 1)
            ticker.start();
        // turned is still false here if the call posted for the block before has not been
        // delivered, meaning that two blocks went out without a return to the event loop.
        blocksWithoutATurn += turned ? 0 : 1;
        turned = false;
        QMetaObject::invokeMethod(&turns, [&] { turned = true; }, Qt::QueuedConnection);
        dock().setWindowTitle(QString());  // so that the next block's title is seen
    });
    send(text);
    QVERIFY(waitForFrames(sendNext(), 1, 20000));
    ticker.stop();
    QCOMPARE(dock().state(), int(DncTransWidget::Hold));
    // A quarter of the program is 400000 bytes. A transfer that starved the timer would show a far
    // larger figure, or no hold at all.
    QVERIFY2(sentAtHold > 0 && sentAtHold < text.size() / 4, qPrintable(QString::number(sentAtHold)));
    form().holdOn->setChecked(false);
    QVERIFY2(waitTitle(kDone, 60000), qPrintable(dock().windowTitle()));
    // 1600000 bytes make 4000 blocks of 400; the first goes out as the overwrite, which leaves
    // 3999 appends. It also proves that the hook saw the blocks, without which the zero below
    // would mean nothing.
    QVERIFY2(blocks >= text.size() / DncTransWidget::kBlockSize - 1, qPrintable(QString::number(blocks)));
    QCOMPARE(blocksWithoutATurn, 0);
    QList<QByteArray> frames = received();
    frames.removeAll(sendNext());
    QCOMPARE(frames, plainSequence(text));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
}

void TestDncDock::lateReplyMidTransfer()
{
    // One reply mid-transfer comes late after fast ones: the transfer waits
    // for it and goes on.
    QVERIFY(m_sim.setFault("delay", 6, {{"ms", 150}, {"service", "protocol"}}));
    const QByteArray text = program(4000);
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(received(), plainSequence(text));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
}

void TestDncDock::replyTimeoutCountsFromTheLastRequest()
{
    // Every reply 150 ms late and 400 ms allowed: the whole transfer takes
    // far longer than that, and no reply is missing.
    dock().setReplyTimeout(400);
    // 4000 bytes take 13 requests: three to start, nine appends and the transfer end. At 150 ms
    // each that is nearly 2 s, so a limit of 400 ms for the whole transfer would fail, while one
    // counted per request does not.
    QVERIFY(m_sim.setFault("delay", 0, {{"ms", 150}, {"service", "protocol"}}));
    const QByteArray text = program(4000);
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(received(), plainSequence(text));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
}

void TestDncDock::silentController()
{
    dock().setReplyTimeout(600);
    // The fourth request, the first append, gets no reply, so the program has already been started
    // when the dock gives up.
    QVERIFY(m_sim.setFault("stall", 4, {{"service", "protocol"}}));
    const QByteArray text = program(2000);
    send(text);
    QVERIFY2(waitTitle("No reply from the controller!", 10000), qPrintable(dock().windowTitle()));
    QVERIFY(controlsIdle());
    QCOMPARE(dock().state(), int(DncTransWidget::Idle));

    QVERIFY(m_sim.clearFaults());
    QVERIFY(m_sim.control({{"cmd", "reset"}, {"channel", 1}}).value("ok").toBool());
    QVERIFY(m_sim.clearReceived());
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
}

void TestDncDock::replyAfterTheDockGaveUp()
{
    // The overwrite's reply comes after the dock ended the transfer: it
    // starts no program and the title keeps saying why the transfer ended.
    dock().setReplyTimeout(300);
    QVERIFY(m_sim.setFault("delay", 2, {{"ms", 800}, {"service", "protocol"}}));
    const QByteArray text = program(1000);
    send(text);
    QVERIFY2(waitTitle("No reply from the controller!", 10000), qPrintable(dock().windowTitle()));
    // The delayed reply is due 800 ms after its request and the dock gives up after 300, so this
    // wait lets the reply arrive before the checks.
    QTest::qWait(1200);
    QCOMPARE(dock().windowTitle(), QStringLiteral("No reply from the controller!"));
    QVERIFY(controlsIdle());
    // Neither a cycle start nor a transfer end may follow the overwrite.
    QCOMPARE(received(), (QList<QByteArray>{setFileInf(1), overwrite(text.left(400))}));
}

void TestDncDock::connectionClosedMidTransfer()
{
    QVERIFY(m_sim.setFault("close", 4, {{"service", "protocol"}}));
    const QByteArray text = program(2000);
    send(text);
    QVERIFY2(waitTitle("Connection lost!", 10000), qPrintable(dock().windowTitle()));
    // Unlike a missing reply, a closed connection also disables Send and Open until Connect is
    // pressed.
    QVERIFY(controlsIdle(false));

    // Connecting again restores the controls.
    QVERIFY(m_sim.clearFaults());
    QVERIFY(m_sim.control({{"cmd", "reset"}, {"channel", 1}}).value("ok").toBool());
    QTest::mouseClick(form().connect, Qt::LeftButton);
    QCOMPARE(dock().windowTitle(), QStringLiteral("connect success!"));
    QVERIFY(controlsIdle());
    QVERIFY(m_sim.clearReceived());
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(received(), plainSequence(text));
}

void TestDncDock::connectionClosedWhileIdle()
{
    // A controller that goes away between transfers takes the send controls
    // with it; the title still shows the last step.
    m_sim.stop();
    // Waits for the controls, because no title tells that the connection has gone.
    QVERIFY(dncrig::waitFor([&] { return controlsIdle(false); }, 5000));
    QCOMPARE(dock().windowTitle(), QStringLiteral("connect success!"));

    QVERIFY(m_sim.start());
    QTest::mouseClick(form().connect, Qt::LeftButton);
    QVERIFY(controlsIdle());
    const QByteArray text = program(1000);
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
}

void TestDncDock::splitReplies()
{
    // Every reply arrives in two pieces; each is still parsed whole.
    QVERIFY(m_sim.setFault("split", 0, {{"k", 8}, {"ms", 20}, {"service", "protocol"}}));
    const QByteArray text = program(1000);
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    // Equal frames also show that half a reply made the dock neither repeat a request nor skip
    // one.
    QCOMPARE(received(), plainSequence(text));
}

void TestDncDock::missingAndEmptyFiles()
{
    dock().setFilePath(testenv::scratchDir() + "/no-such-program.cnc");
    QTest::mouseClick(form().send2Cnc, Qt::LeftButton);
    // Checked without waiting: the dock refuses the file during the click itself.
    QCOMPARE(dock().windowTitle(), QStringLiteral("File is not exist!"));
    QVERIFY(controlsIdle());

    send(QByteArray());
    QCOMPARE(dock().windowTitle(), QStringLiteral("File is empty!"));
    QVERIFY(controlsIdle());
    QCOMPARE(form().transProgress->value(), 0);
    // Gives a wrongly sent frame time to reach the simulator; the empty list then covers both
    // attempts.
    QTest::qWait(200);
    QVERIFY(received().isEmpty());
}

void TestDncDock::fileVanishesMidTransfer()
{
    const QByteArray text = program(20000);
    // Both views get the file first, so that each has a page to keep once the file is gone. send()
    // then writes the same text under the same name.
    for (CodeDisplay* view : {dock().sentView(), dock().runningView()})
        QVERIFY(view->openFile(writeProgram("program.cnc", text)));
    // Removes the file before the third append is sent, with most of the 50 blocks still to be
    // read.
    onTitle(kTitleAppend, 3, [] { QFile::remove(testenv::scratchDir() + "/program.cnc"); });
    send(text);
    QVERIFY2(waitTitle(kDone), qPrintable(dock().windowTitle()));
    QVERIFY(!QFile::exists(testenv::scratchDir() + "/program.cnc"));
    // The open file is sent whole; the views keep their last page.
    QCOMPARE(m_sim.dnc().value("text").toString().toLatin1(), text);
    QVERIFY(!dock().sentView()->getTxt().isEmpty());
    // With the file gone the dock must still take its two values from the list, or they would be
    // left for the next reader.
    QList<int> values{7, 700};
    dock().setVarValues(values);
    QVERIFY(values.isEmpty());
}

void TestDncDock::runningLine()
{
    QByteArray text;
    for (int i = 1; i <= 300; ++i)
        text += "N" + QByteArray::number(i).rightJustified(4, '0') + " G01\n";  // 10 bytes a line
    QVERIFY(dock().runningView()->openFile(writeProgram("running.cnc", text)));
    CodeDisplay* view = dock().runningView();

    struct Step {
        int line, position;
        bool moves;
    };
    const Step steps[] = {{11, 110, false}, {12, 120, true}, {12, 130, false}, {30, 120, false}, {40, 400, true}};
    for (const Step& s : steps) {
        const QString before = view->getTxt();
        const int offset = view->lineOffset();
        QList<int> values{s.line, s.position, 99};
        dock().setVarValues(values);
        // The dock takes its line and position from the front of the list and leaves the rest,
        // here 99, for others.
        QCOMPARE(values, QList<int>{99});
        if (s.moves) {
            QCOMPARE(view->lineOffset() + view->currentRow(), s.line);
            QCOMPARE(view->getTxt().split('\n').at(view->currentRow() - 1),
                     QString("N%1 G01").arg(s.line, 4, 10, QChar('0')));
        } else if (&s != &steps[0]) {
            // The first step has nothing to compare with, so it is left out and only its values
            // are checked.
            QCOMPARE(view->getTxt(), before);
            QCOMPARE(view->lineOffset(), offset);
        }
    }
    // The addresses stand in the order in which setVarValues() takes the values: line first, then
    // position.
    QCOMPARE(dock().varAddrList(), (QList<int>{20229, 20228}));
    dock().hide();
    QCOMPARE(dock().varAddrList(), QList<int>());
    QList<int> values{1, 2};
    dock().setVarValues(values);
    // A hidden dock asks for no variables, so it must take none either; otherwise it would eat
    // values meant for another reader of the list.
    QCOMPARE(values.size(), 2);
}

void TestDncDock::settingsKept()
{
    const QString path = writeProgram("kept.cnc", program(100));
    dock().setIp("10.1.2.3");
    dock().setFilePath(path);
    // The dock is destroyed before the file is read, so the check covers what remains after it has
    // closed.
    m_dock.reset();
    QSettings settings(testenv::scratchDir() + "/dialogProtocol.ini", QSettings::IniFormat);
    // The codec has to be set before values are read, or a path with non-ASCII letters could come
    // back changed.
    settings.setIniCodec("UTF-8");
    QCOMPARE(settings.value("DNCTrans/IP").toString(), QStringLiteral("10.1.2.3"));
    QCOMPARE(settings.value("DNCTrans/UploadPath").toString(), path);
    m_dock.reset(new DncTransWidget);
    // The old form points at widgets that went with the first dock, so it is rebuilt before the
    // fields are read.
    m_form.reset(new DockForm(m_dock.get()));
    QCOMPARE(form().ipAddress->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(dock().filePath(), path);
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDncDock)
#include "test_dnc_dock.moc"
