// The console against a controller that stops answering: every write,
// reset and MDI text the user asks for is done once or said not to be (or
// not confirmed), whether it was asked while the console had given up,
// waited behind the unanswered request or was that request, and whether
// the console then gave up or the user connected again first. A controller
// that is merely slow takes them all, and no word is said. Each word is read
// as the status bar shows it, and none outlasts a reconnect or the same
// request asked again, where it would read as the new one's. The words never
// change the window's size, on a small panel's screen or a large one, while
// they show nor once they are gone.

#include "../mainwindow/consolerig.h"
#include "mdidockwidget.h"
#include "nautocommmachine.h"
#include "nprotocol.h"

#include <QJsonObject>
#include <QPlainTextEdit>

#include <limits>

using testenv::toHex;

namespace {

constexpr int kWrite = 0x48;
constexpr int kControl = 0x66;
constexpr int kValue = 4321;
// The page row the value editor writes; the tests' page checks use row 0.
constexpr int kRow = 1;
const char kMdiText[] = "G01 X1\n";

// A console polling a fresh simulator; false when it does not come alive.
bool startPolling(CncSim& sim, Relaydesk& window)
{
    if (!sim.start() || !consolerig::setSimValues(sim))
        return false;
    window.show();
    consolerig::connectTo(window, sim.host());
    qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0))->setPlainText(kMdiText);
    return consolerig::pageFollows(window, sim, 1);
}

QPushButton* goButton(Relaydesk& window)
{
    return window.mdi()->findChild<QPushButton*>("MDIGo");
}

// What the user does, by name: a value typed in the editor, a value for
// the whole page, the clock, clear-all, reset, GO; "A then B" one after
// the other.
void ask(Relaydesk& window, const QString& what, int value = kValue)
{
    const int then = what.indexOf(" then ");
    if (then >= 0) {
        ask(window, what.left(then), value);
        ask(window, what.mid(then + 6), value);
    } else if (what == "value") {
        consolerig::withModal([&] { window.onVarTableCellClicked(kRow, 0); },
                              consolerig::editorAnswer(nullptr, QString::number(value)));
    } else if (what == "page") {
        window.onClearPageVars(value);
    } else if (what == "clock") {
        window.onSetCncDateTime();
    } else if (what == "clear all") {
        window.onClearCncAll();
    } else if (what == "reset") {
        window.form()->actionReset->trigger();
    } else if (what == "GO") {
        goButton(window)->click();
    }
}

// Whether the controller holds what was asked (a reset: one received from
// the index `since` on).
bool done(Relaydesk& window, CncSim& sim, const QString& what, int value = kValue, int since = 0)
{
    const int ch = consolerig::kChannel;
    if (what == "value")
        return sim.var(ch + window.table()->varAddress(kRow)) == value;
    if (what == "page") {
        for (int address : window.table()->pageAddresses()) {
            if (sim.var(ch + address) != value)
                return false;
        }
        return true;
    }
    if (what == "clock")
        return sim.var(ch + 120000) == 2;
    if (what == "clear all")
        return sim.var(ch + 120135) == 1999;
    if (what == "reset")
        return consolerig::requestsSince(sim, since).contains(testenv::hex("66 03 01"));
    if (what == "GO")
        return sim.mdi().value("ended").toBool() && sim.mdi().value("text").toString() == kMdiText;
    return false;
}

// The user's requests (writes, reset, MDI) that reached the controller
// from the given index on, over connections numbered `connection` or later.
QStringList asked(CncSim& sim, int first, int connection = 0)
{
    QStringList list;
    const QList<CncSim::Receipt> receipts = sim.receipts("protocol");
    for (int i = first; i < receipts.size(); ++i) {
        const QByteArray pdu = receipts.at(i).frame.mid(NModbusProtocol::TcpHeaderSize);
        const bool user = pdu.startsWith(char(kWrite)) || pdu.startsWith(char(kControl)) || pdu.startsWith('d');
        if (user && receipts.at(i).connection >= connection)
            list << toHex(pdu);
    }
    return list;
}

// Stalls the controller, every request or those of one code, and asks once
// the console waits on a stalled request: behind it (code 0), or as it.
// With `silentMs` the stall ends by itself: the console sends a copy each
// second, and the copy sent `silentMs` after the first is answered.
bool askWhileStalled(CncSim& sim, int code, const std::function<void()>& ask, int silentMs = -1)
{
    QJsonObject which{{"service", "protocol"}};
    if (code)
        which.insert("request", code);
    QJsonObject late = which;
    late.insert("ms", silentMs % 1000);
    bool set = silentMs < 0 ? sim.setFault("stall", 1, which) : sim.setFault("delay", silentMs / 1000 + 1, late);
    for (int nth = 1; nth <= silentMs / 1000; ++nth)
        set = set && sim.setFault("drop", nth, which);
    if (!set)
        return false;
    // Every request recorded from now on is stalled.
    const int first = sim.received("protocol").size();
    if (code) {
        ask();
        return QTest::qWaitFor([&] { return !asked(sim, first).isEmpty(); }, 5000);
    }
    if (!QTest::qWaitFor([&] { return sim.received("protocol").size() > first; }, 5000))
        return false;
    ask();
    return true;
}

// The message as the status bar shows it: of each line what the window
// leaves room for, a cut marked with "…"; lines it has no height for
// dropped. The words are said one a line.
QString shownWord(Relaydesk& window)
{
    const QLabel* label = window.findChild<QLabel*>("toolMessage");
    if (!label->isVisible() || label->text().isEmpty())
        return QString();
    const QRect room = label->contentsRect().intersected(QRect(label->mapFrom(&window, QPoint()), window.size()));
    const QFontMetrics metrics = label->fontMetrics();
    const QRect block = metrics.boundingRect(label->contentsRect(), int(label->alignment()), label->text());
    QStringList shown;
    const QStringList lines = label->text().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int top = block.top() + i * metrics.lineSpacing();
        if (top < room.top() || top + metrics.height() > room.bottom() + 1)
            continue;
        shown << metrics.elidedText(lines.at(i), Qt::ElideRight, room.width());
    }
    return shown.join('\n');
}

// Whether the status bar has laid the message out: as wide and high as it
// asks, inside the bar, over none of its other widgets.
bool messageLaidOut(Relaydesk& window)
{
    const QLabel* label = window.findChild<QLabel*>("toolMessage");
    const QWidget* bar = label->parentWidget();
    if (label->width() < label->minimumWidth() || label->height() < label->sizeHint().height()
        || !bar->rect().contains(label->geometry()))
        return false;
    for (const QWidget* other : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != label && other->isVisible() && other->geometry().intersects(label->geometry()))
            return false;
    }
    return true;
}

bool givenUp(Relaydesk& window)
{
    return QTest::qWaitFor([&] { return window.statusLabel(1)->text() == "No answer: reconnect"; }, 15000);
}

}  // namespace

class TestConsoleSilence : public QObject
{
    Q_OBJECT
private slots:
    void init() { consolerig::prepareFolders(QString("silence_%1").arg(++m_folder)); }
    void askedWhileGivenUp();
    void askedAroundTheSilence_data();
    void askedAroundTheSilence();

private:
    int m_folder = 0;
};

// While the status bar asks for a reconnect, each request is refused at
// once with its reason; after the reconnect the controller answers again,
// none of them reaches it, and a new one goes once.
void TestConsoleSilence::askedWhileGivenUp()
{
    if (!testenv::inShard(0))
        QSKIP("in another part of the test");
    CncSim sim;
    Relaydesk window;
    QVERIFY(startPolling(sim, window));
    const int first = sim.received("protocol").size();
    QVERIFY(askWhileStalled(sim, 0, [] {}) && givenUp(window));
    QVERIFY(sim.clearFaults());

    // Each differs from the one before, so that each is seen said.
    const QList<QPair<QString, QString>> steps{
        {"value", "Write failed: the controller does not answer"},
        {"reset", "Reset failed: the controller does not answer"},
        {"page", "Write failed: the controller does not answer"},
        {"GO", "MDI transfer failed: the controller does not answer"},
        {"clock", "Write failed: the controller does not answer"},
        {"reset", "Reset failed: the controller does not answer"},
        {"clear all", "Write failed: the controller does not answer"},
    };
    for (const auto& step : steps) {
        ask(window, step.first);
        QTRY_VERIFY(messageLaidOut(window));
        QVERIFY2(shownWord(window) == step.second, qPrintable(step.first + ": " + shownWord(window)));
        QVERIFY(goButton(window)->isEnabled());
    }
    // The status bar makes room for the message whole.
    const QLabel* message = window.findChild<QLabel*>("toolMessage");
    QTRY_VERIFY(message->width() >= message->sizeHint().width()
                && message->geometry().right() < message->parentWidget()->width());
    testenv::screenshot(&window, "console_write_refused");

    QVERIFY(consolerig::reconnect(window, sim));
    // Left, it would read as a failure of what is asked from now on.
    QCOMPARE(shownWord(window), QString());
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
    QCOMPARE(asked(sim, first), QStringList());
    const int reconnected = sim.received("protocol").size();
    ask(window, "value");
    QTRY_VERIFY_WITH_TIMEOUT(done(window, sim, "value"), 5000);
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));
    // Copies of it, should a resend bring any, are the same request.
    const QStringList again = asked(sim, reconnected);
    QCOMPARE(QSet<QString>(again.begin(), again.end()).size(), 1);
}

void TestConsoleSilence::askedAroundTheSilence_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("isDone");
    // The screen the window fills; none: the window's own size.
    QTest::addColumn<QSize>("screen");
    // Row 0 is the test above.
    int row = 1;
    auto add = [&row](const QString& when, const QString& what, const QString& said, bool isDone,
                      const QSize& screen = QSize()) {
        if (!testenv::inShard(row++))
            return;
        if (screen.isValid())
            QTest::addRow("%s, %s, %dx%d", qPrintable(when), qPrintable(what), screen.width(), screen.height())
                << when << what << said << isDone << screen;
        else
            QTest::addRow("%s, %s", qPrintable(when), qPrintable(what)) << when << what << said << isDone << screen;
    };
    const QString writeFailed = "Write failed: the controller does not answer";
    // Asked while the request on the wire goes unanswered: it waits behind
    // it, and is dropped and said when the console gives up.
    const QList<QPair<QString, QString>> queued{
        {"value", writeFailed},
        {"page", writeFailed},
        {"clock", writeFailed},
        {"reset", "Reset failed: the controller does not answer"},
        {"GO", "MDI transfer failed: the controller does not answer"},
    };
    for (const auto& asked : queued)
        add("queued", asked.first, asked.second, false);
    // Itself unanswered: it went out and the controller may hold it. One
    // asked behind it never went: both are said, each as it is, a line each.
    const QString notAnswered = "the controller does not answer";
    const QString dialog = "stopped by the connection dialog";
    const QList<QPair<QString, QString>> unanswered{
        {"value", "Write not confirmed: %1"},
        {"reset", "Reset not confirmed: %1"},
        {"value then page", "Write not confirmed: %1\nWrite failed: %1"},
        {"value then reset", "Write not confirmed: %1\nReset failed: %1"},
        {"value then clock", "Write not confirmed: %1\nWrite failed: %1"},
        {"reset then value", "Write failed: %1\nReset not confirmed: %1"},
        // The handshake's first write went, the other two did not.
        {"clock", "Write not confirmed: %1\nWrite failed: %1"},
    };
    for (const auto& asked : unanswered)
        add("unanswered", asked.first, asked.second.arg(notAnswered), asked.first != "clock");
    // The user connects again before the console gives up.
    add("reconnected while queued", "value", "Write failed: stopped by the connection dialog", false);
    add("reconnected while queued", "reset", "Reset failed: stopped by the connection dialog", false);
    add("reconnected while queued", "GO", "MDI transfer failed: stopped by the connection dialog", false);
    add("reconnected while queued", "GO then value",
        "MDI transfer failed: stopped by the connection dialog\nWrite failed: stopped by the connection dialog", false);
    for (const auto& asked : unanswered)
        add("reconnected while unanswered", asked.first, asked.second.arg(dialog), asked.first != "clock");
    // Four words at once, on the screens of small panels and a large one.
    for (const QSize& screen : {QSize(1024, 600), QSize(1024, 768), QSize(800, 600), QSize(1920, 1080)})
        add("reconnected while unanswered", "value then GO then page then reset",
            QString("MDI transfer failed: %1\nWrite not confirmed: %1\nWrite failed: %1\nReset failed: %1").arg(dialog),
            true, screen);
    // Handed to the link, which paces frames and still holds it back; the
    // connection dialog comes, or the controller closes the connection.
    add("reconnected while held back", "value", "Write failed: stopped by the connection dialog", false);
    add("link down while held back", "value", "Write failed: not connected", false);
    add("link down while queued", "reset", "Reset failed: not connected", false);
    add("link down while unanswered", "value then page",
        "Write not confirmed: not connected\nWrite failed: not connected", true);
    // Every reply 1.5 s late and the request's own 2.5 s: resends, never a
    // give-up, nothing said.
    for (const char* what : {"value", "page", "clock", "reset"})
        add("slow", what, QString(), true);
    // The request on the wire, or the first asked, unanswered for a while;
    // a copy of it is answered before the console gives up.
    for (const char* when : {"silent 1.5 s", "silent 3 s", "silent 3 s as asked"})
        add(when, "value then clock then reset", QString(), true);
}

void TestConsoleSilence::askedAroundTheSilence()
{
    QFETCH(QString, when);
    QFETCH(QString, what);
    QFETCH(QString, said);
    QFETCH(bool, isDone);
    QFETCH(QSize, screen);
    if (screen.isValid())
        consolerig::useSmallPanel();
    CncSim sim;
    Relaydesk window;
    // The size the window was given: the screen's, or its own at first.
    QSize given;
    if (screen.isValid()) {
        QVERIFY(consolerig::placeOnScreen(window, screen));
        given = window.size();
    }
    QVERIFY(startPolling(sim, window));
    consolerig::settle();
    if (!given.isValid())
        given = window.size();
    const int barHeight = window.statusBar()->height();
    const QString row = QTest::currentDataTag();
    if (screen.isValid()) {
        QVERIFY2(consolerig::statusBarFault(window, given, barHeight, {}).isEmpty(),
                 qPrintable(consolerig::statusBarFault(window, given, barHeight, {})));
        if (screen == QSize(1024, 600))
            testenv::screenshot(&window, "console_1024x600_no_words");
    }
    const bool heldBack = when.endsWith("held back");
    if (heldBack) {
        // One frame a second: a request waits up to a second in the link.
        consolerig::connectTo(window, sim.host(), 1);
        QVERIFY(consolerig::pageFollows(window, sim, 3, 20000));
    }
    const int first = sim.received("protocol").size();

    const int code = what.startsWith("reset") ? kControl : kWrite;
    const QStringList parts = what.split(" then ");
    if (when == "slow" || when.startsWith("silent")) {
        if (when == "slow") {
            QVERIFY(sim.setFault("delay", 0, {{"ms", 1500}, {"service", "protocol"}})
                    && sim.setFault("delay", 1, {{"ms", 1000}, {"service", "protocol"}, {"request", code}}));
            ask(window, what);
        } else {
            const int silentMs = int(when.section(' ', 1, 1).toDouble() * 1000);
            QVERIFY(askWhileStalled(sim, when.endsWith("as asked") ? code : 0, [&] { ask(window, what); }, silentMs));
        }
        for (const QString& part : parts)
            QTRY_VERIFY_WITH_TIMEOUT(done(window, sim, part), 20000);
        QCOMPARE(window.statusLabel(1)->text(), QString("Online"));
        QCOMPARE(shownWord(window), said);
        QVERIFY(sim.clearFaults());
        // Copies of a late request may still come and write again: the
        // page is not set here, only seen polled.
        QTRY_VERIFY_WITH_TIMEOUT(consolerig::polling(window), 5000);
        return;
    }
    const int connection = sim.receipts("protocol").last().connection;
    const bool atOnce = when.startsWith("reconnected");
    const bool linkDown = when.startsWith("link down");
    if (heldBack) {
        ask(window, what);
        QVERIFY(QTest::qWaitFor([&] { return window.machine()->unanswered().startsWith(char(code)); }, 10000));
    } else {
        QVERIFY(askWhileStalled(sim, when.endsWith("unanswered") ? code : 0, [&] { ask(window, what); }));
    }
    if (linkDown)
        QVERIFY(sim.control({{"cmd", "disconnect"}}).value("ok").toBool());
    if (atOnce)
        consolerig::connectTo(window, sim.host());
    else if (linkDown)
        QVERIFY(QTest::qWaitFor([&] { return !window.toolMessageText().isEmpty(); }, 15000));
    else
        QVERIFY(givenUp(window));
    if (heldBack && window.toolMessageText().startsWith("Write not confirmed")) {
        // True only if the link let it go before the dialog or the close (a
        // slow machine).
        QVERIFY2(QTest::qWaitFor([&] { return !asked(sim, first).isEmpty(); }, 5000),
                 "said not confirmed, but it never reached the controller");
        qInfo("the link let it go first");
        said = window.toolMessageText();
        isDone = true;
    }
    // Once the status bar is laid out for it, the message names the first
    // word and how many more there are, its tool tip (shown also when the
    // message is tapped) all of them, and the window keeps its size.
    QTRY_VERIFY(messageLaidOut(window));
    consolerig::settle();
    const QStringList words = said.split('\n');
    QVERIFY2(consolerig::statusBarFault(window, given, barHeight, words).isEmpty(),
             qPrintable(consolerig::statusBarFault(window, given, barHeight, words)));
    QCOMPARE(window.toolMessageDetail(), said);
    QCOMPARE(consolerig::tapMessage(window), said);
    const QMap<QString, QString> shots{
        {"unanswered, value then page", "console_write_not_confirmed"},
        {"unanswered, value then reset", "console_write_reset_cut"},
        {"reconnected while queued, GO then value", "console_mdi_write_cut"},
        {"reconnected while unanswered, value then GO then page then reset, 1024x600", "console_1024x600_four_words"}};
    if (shots.contains(row))
        testenv::screenshot(screen.isValid() ? static_cast<QWidget*>(&window) : window.statusBar(), shots.value(row));
    QVERIFY(goButton(window)->isEnabled());
    if (screen.isValid()) {
        // The key code, whose label may have stepped aside for the words,
        // grows meanwhile; it shows whole when they go.
        QVERIFY(sim.setVar(consolerig::kChannel + Relaydesk::kKeyCode, std::numeric_limits<int32_t>::min()));
        QTRY_COMPARE(window.statusLabel(8)->text(), QString("Key Code:%1").arg(std::numeric_limits<int32_t>::min()));
        // The words go after their time, and the window is as it was.
        QVERIFY(window.toolMessageClock().isActive());
        QCOMPARE(window.toolMessageClock().interval(), Relaydesk::kToolMessageMs);
        window.toolMessageClock().start(0);
        QTRY_COMPARE(window.toolMessageText(), QString());
        consolerig::settle();
        QVERIFY2(consolerig::statusBarFault(window, given, barHeight, {}).isEmpty(),
                 qPrintable(consolerig::statusBarFault(window, given, barHeight, {})));
    }

    QVERIFY(atOnce ? sim.clearFaults() : consolerig::reconnect(window, sim));
    // A word said before this connect would read as a failure of what is
    // asked from now on.
    if (!atOnce)
        QCOMPARE(shownWord(window), QString());
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
    // The first asked done or not, those behind it not done; nothing of
    // them after the reconnect. One request said not confirmed reached the
    // controller (it and its copies only); those said failed did not.
    QCOMPARE(done(window, sim, parts.first()), isDone);
    for (const QString& part : parts.mid(1))
        QVERIFY2(!done(window, sim, part), qPrintable(part));
    QCOMPARE(asked(sim, first, connection + 1), QStringList());
    const QStringList reached = asked(sim, first);
    QCOMPARE(QSet<QString>(reached.begin(), reached.end()).size(), said.contains("not confirmed") ? 1 : 0);

    // Asked again, each goes, and the word about the earlier ones is gone
    // at once: it is not this one's.
    const int again = sim.received("protocol").size();
    if (parts.contains("clock"))
        QVERIFY(sim.setVar(consolerig::kChannel + 120000, 0));
    ask(window, what, kValue + 1);
    QCOMPARE(shownWord(window), QString());
    for (const QString& part : parts)
        QTRY_VERIFY_WITH_TIMEOUT(done(window, sim, part, kValue + 1, again), 10000);
    QCOMPARE(shownWord(window), QString());
    if (row == "unanswered, value then reset")
        testenv::screenshot(window.statusBar(), "console_asked_again");
}

QTEST_MAIN(TestConsoleSilence)
#include "test_console_silence.moc"
