// Writes and controller commands against the simulator: the value editor,
// page writes, the clock handshake, clear-all, reset and MDI pieces, and the
// variable table's context menu that leads to them.

#include "../mainwindow/consolerig.h"
#include "consolefiles.h"
#include "coordinatedispalymodule.h"
#include "mdidockwidget.h"
#include "nautocommmachine.h"
#include "visiblecolumnsettingdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <functional>

namespace {

QByteArray int32(int value)
{
    QByteArray b;
    PduBuilder::appendInt32(b, value);
    return b;
}

// 'H', channel, pair count, then the pairs.
QByteArray writePdu(int channel, const QList<QPair<int, int>>& pairs)
{
    // The count takes a single byte of the PDU, so a list passed here must stay within 255 pairs.
    QByteArray pdu("H");
    pdu.append(char(channel));
    pdu.append(char(pairs.size()));
    // Each pair is the address first, then the value. Pairs keep the order of the list, so a
    // comparison with this PDU also checks the order in which the variables are written.
    for (const auto& p : pairs)
        pdu += int32(p.first) + int32(p.second);
    return pdu;
}

// The request PDUs the simulator received over TCP that start with code.
QList<QByteArray> received(CncSim& sim, char code)
{
    QList<QByteArray> list;
    for (const QByteArray& f : sim.received("protocol")) {
        // The PDU starts after the first seven bytes of a recorded frame. A frame with nothing
        // beyond them gives an empty PDU, which matches no code and is left out.
        const QByteArray pdu = f.mid(7);
        if (pdu.startsWith(code))
            list << pdu;
    }
    return list;
}

// A message box's answer: the button given.
std::function<void(QWidget*)> clickButton(QMessageBox::StandardButton button)
{
    // The button must be one the box really has, because QMessageBox::button() returns null for
    // others. Any other widget is closed, so that its modal loop ends and the test can go on.
    return [button](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(button)->click();
        else
            w->close();
    };
}

// What the screenshot shows must be whole: header texts in the font they are
// painted with, split hexadecimal texts, and coordinate values at a readable
// size inside their columns.
void expectNothingClipped(Relaydesk& window)
{
    // The checks depend on the caller's state: the page must already show -7, and the table must
    // be laid out at its final size. A failing check returns from this helper only, not from the
    // test that called it.
    const VarDisplayTable* table = window.table();
    const QHeaderView* columns = table->horizontalHeader();
    const QHeaderView* rows = table->verticalHeader();
    // Both header labels have a margin of 2 on each side.
    const int margins = 4;
    for (const QHeaderView* header : {columns, rows}) {
        // The metrics come from the viewport's font, since that is the one the sections are
        // painted with; it can differ from the font of the table.
        const QFontMetrics painted(header->viewport()->font());
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            const QString text = table->model()->headerData(i, header->orientation()).toString();
            // A column label has the width of its own section, while all row labels share the
            // width of the vertical header.
            const int room = header == columns ? header->sectionSize(i) : header->width();
            QVERIFY2(painted.horizontalAdvance(text) + margins <= room, qPrintable(text + " is cut"));
        }
    }
    // The value -7 is FFFFFFF9 in 32 bits. The split form cuts these eight digits into three and
    // five, which gives FFF-FFFF9.
    const QString hex = table->item(0, 1)->text();
    QCOMPARE(hex, QString("FFF-FFFF9"));
    QVERIFY(QFontMetrics(table->font()).horizontalAdvance(hex) < columns->sectionSize(1));

    const QList<CoordinateDisplayItemGroup*> groups = window.coordinates()->groups();
    QCOMPARE(groups.size(), 2);
    for (const CoordinateDisplayItemGroup* group : groups) {
        for (const CoordinateDisplayItem* item : group->items()) {
            for (const QLabel* label : item->findChildren<QLabel*>()) {
                // Padding spaces around a value are not counted, so only its visible characters
                // have to fit.
                const QString text = label->text().trimmed();
                QVERIFY2(label->font().pointSize() >= 8, qPrintable(text + " is too small to read"));
                QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(text) <= label->contentsRect().width(),
                         qPrintable(text + " is cut"));
            }
        }
    }
}

}  // namespace

// Qt Test calls init() before every test function and again for every data row, so each run gets
// its own simulator. A slot ending in _data supplies the rows for the test of the same name.
class TestConsoleWrites : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void commandsReachTheController();
    void mdiPieces_data();
    void mdiPieces();
    void valueEditorWritesOnlyChanges();
    void editorOpensOnlyOnValueCells_data();
    void editorOpensOnlyOnValueCells();
    void refusedWriteShowsTheControllersValue();
    void writesWhileDisconnectedAreRefused();
    void contextMenu();
    void menuChoicesAreKept();

private:
    // Returns false instead of failing by itself, so callers wrap it in QVERIFY, which then leaves
    // the test function.
    bool connectWindow(Relaydesk& window);
    // Does not own the simulator; it points into simOwner and is set again by each init().
    CncSim* sim = nullptr;
    std::unique_ptr<CncSim> simOwner;
};

// A failed check here makes Qt Test skip the test function that would follow, so the tests can
// take a running simulator with known values for granted.
void TestConsoleWrites::init()
{
    // The name comes from the test function alone, so the rows of a data-driven test use the same
    // one.
    consolerig::prepareFolders(QString("writes_") + QTest::currentTestFunction());
    // The assignment destroys the simulator of the previous run. This happens before start()
    // below, so two simulators never run side by side.
    simOwner = std::make_unique<CncSim>();
    sim = simOwner.get();
    QVERIFY(sim->start());
    QVERIFY(consolerig::setSimValues(*sim));
}

bool TestConsoleWrites::connectWindow(Relaydesk& window)
{
    window.show();
    // The answer is set up before the action is triggered, because the slot returns only when
    // connecting is over.
    consolerig::answerConnect(sim->host());
    window.on_actionConnect_triggered();
    // The label is read once, without waiting: the connection must stand when the slot returns, or
    // the test fails at once.
    if (window.statusLabel(1)->text() != "Online")
        return false;
    // The first status tick lays the table out from its settings; the page
    // is stable after it.
    return QTest::qWaitFor([&window] { return window.statusLabel(4)->text() != "FPS: 0"; }, 10000);
}

// Calls the window's command slots directly and compares the exact PDUs that arrive. The received
// list is emptied before each command, so the counts belong to that command alone.
void TestConsoleWrites::commandsReachTheController()
{
    Relaydesk window;
    QVERIFY(connectWindow(window));
    QTRY_VERIFY_WITH_TIMEOUT(window.replies() > 2, 10000);
    // The simulator numbers a channel's variables from this offset, while a PDU carries the
    // channel in its own byte and the plain address. Address 120000 in a PDU is therefore variable
    // ch + 120000 here.
    const int ch = consolerig::kChannel;

    // Clock handshake for a fixed time: three writes in order.
    QVERIFY(sim->clearReceived());
    window.sendCncDateTime(QDateTime(QDate(2026, 12, 13), QTime(16, 5, 9)));
    QTRY_COMPARE_WITH_TIMEOUT(received(*sim, 'H').size(), 3, 5000);
    const QList<QByteArray> clock = received(*sim, 'H');
    QCOMPARE(clock.at(0), writePdu(1, {{120000, 0}}));
    // The date and time travel in one PDU, with the change of 120000 to 1 as its last pair, so the
    // flag follows the data it announces.
    QCOMPARE(clock.at(1), writePdu(1, {{120001, 2026}, {120002, 12}, {120003, 13}, {120004, 16},
                                       {120005, 5}, {120006, 9}, {120000, 1}}));
    QCOMPARE(clock.at(2), writePdu(1, {{120000, 2}}));
    // The first value is 2 because the third write leaves 120000 there, after 0 and 1. The other
    // six are the date and time in the order of their addresses.
    const int expected[] = {2, 2026, 12, 13, 16, 5, 9};
    for (int i = 0; i < 7; ++i)
        QCOMPARE(sim->var(ch + 120000 + i), expected[i]);

    // Clear-all, a page write, reset.
    QVERIFY(sim->clearReceived());
    window.onClearCncAll();
    QTRY_COMPARE_WITH_TIMEOUT(received(*sim, 'H').size(), 1, 5000);
    QCOMPARE(received(*sim, 'H').first(), writePdu(1, {{120136, 0}, {120135, 1999}}));
    QCOMPARE(sim->var(ch + 120135), 1999);

    QVERIFY(sim->clearReceived());
    // The addresses are taken before the write, and the expected PDU is built from them: one pair
    // for each address, in page order, all in a single request.
    const QList<int> page = window.table()->pageAddresses();
    window.onClearPageVars(-7);
    QTRY_COMPARE_WITH_TIMEOUT(received(*sim, 'H').size(), 1, 5000);
    QList<QPair<int, int>> pairs;
    for (int a : page)
        pairs.append({a, -7});
    QCOMPARE(received(*sim, 'H').first(), writePdu(1, pairs));
    // The write went out ahead of the next poll, which reads the written
    // values back.
    QTRY_COMPARE_WITH_TIMEOUT(window.table()->rowValue(page.size() - 1), -7, 5000);
    // Reduces each frame to its code byte, so the order of requests can be compared. The wait
    // above has already seen a poll bring back -7, so a request after the write is on record.
    QList<QByteArray> codes;
    for (const QByteArray& f : sim->received("protocol"))
        codes << f.mid(7, 1);
    const int at = codes.indexOf("H");
    QVERIFY(at >= 0 && at + 1 < codes.size());
    QCOMPARE(codes.at(at + 1), QByteArray("F"));

    QVERIFY(sim->clearReceived());
    window.form()->actionReset->trigger();
    // Looks for the reset PDU among the requests with this code instead of counting them, so
    // others with the same code do not matter.
    QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'f').contains(testenv::hex("66 03 01")), 5000);
    window.resize(1400, 900);
    // Lets the event loop deliver the resize and lay the window out before sizes are measured.
    QTest::qWait(100);
    expectNothingClipped(window);
    testenv::screenshot(&window, "console_writes");
}

void TestConsoleWrites::mdiPieces_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("pieces");
    // 650 characters make two full pieces of 300 and a rest of 50. Exactly 300 must make one
    // piece, with no empty one after it.
    QTest::newRow("650") << 650 << QList<int>{300, 300, 50};
    QTest::newRow("300") << 300 << QList<int>{300};
}

// Types a text into the first MDI tab, presses the button and checks the whole transfer: an
// opening PDU, the pieces in order and a closing PDU.
void TestConsoleWrites::mdiPieces()
{
    QFETCH(int, length);
    QFETCH(QList<int>, pieces);
    Relaydesk window;
    QVERIFY(connectWindow(window));
    QByteArray text;
    // The letters repeat every 26 characters, and 300 is not a multiple of 26. The second piece
    // therefore starts with O and the third with C, so swapped or repeated pieces are noticed.
    for (int i = 0; i < length; ++i)
        text += char('A' + i % 26);
    qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0))->setPlainText(QString::fromLatin1(text));
    QVERIFY(sim->clearReceived());
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    go->click();
    // The button being enabled marks the end of the transfer; the list of sent PDUs is read only
    // after that.
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 10000);
    const QList<QByteArray> sent = received(*sim, 'd');
    // Two more than the pieces, for the opening and closing PDUs: 650 characters give five in all.
    QCOMPARE(sent.size(), pieces.size() + 2);
    QCOMPARE(sent.first(), testenv::hex("64 01 01 05"));
    int offset = 0;
    for (int i = 0; i < pieces.size(); ++i) {
        // The second byte is 3 for the first piece and 2 for each later one. A text of a single
        // piece is sent with 3 only.
        QCOMPARE(int(sent.at(i + 1).at(1)), i == 0 ? 3 : 2);
        QCOMPARE(sent.at(i + 1).mid(2), text.mid(offset, pieces.at(i)));
        offset += pieces.at(i);
    }
    QCOMPARE(sent.last(), testenv::hex("64 04"));
    // The simulator's joined text must equal the input, which shows that nothing was lost at the
    // borders between pieces.
    QCOMPARE(sim->mdi().value("text").toString().toLatin1(), text);
}

void TestConsoleWrites::valueEditorWritesOnlyChanges()
{
    Relaydesk window;
    QVERIFY(connectWindow(window));
    VarDisplayTable* table = window.table();
    const int ch = consolerig::kChannel;
    const int row = 12;
    const int address = table->varAddress(row);
    QVERIFY(sim->setVar(ch + address, 55));
    // The table must show 55 before the editor opens, since the case that types 55 counts as
    // unchanged only against the shown value.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(row), 55, 10000);

    struct Case {
        const char* text;
        bool ok;
        bool sends;
    };
    // In turn: empty text, the same value, a new value with Cancel, a new value with OK. The case
    // that sends has to stay last, because the list is emptied on every pass and the checks after
    // the loop read its write.
    const Case cases[] = {{"", true, false}, {"55", true, false}, {"99", false, false}, {"-123", true, true}};
    for (const Case& c : cases) {
        QVERIFY(sim->clearReceived());
        QString title;
        QVERIFY(consolerig::withModal([&] { window.onVarTableCellClicked(row, 0); }, consolerig::editorAnswer(&title, c.text, c.ok)));
        QCOMPARE(title, QString("Modify USR 12 (V 12)"));
        if (c.sends) {
            QTRY_COMPARE_WITH_TIMEOUT(received(*sim, 'H').size(), 1, 5000);
        } else {
            // Polls go on meanwhile; no write goes out between them.
            QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'F').size() > 3, 5000);
            QCOMPARE(received(*sim, 'H').size(), 0);
        }
    }
    QCOMPARE(received(*sim, 'H').first(), writePdu(1, {{address, -123}}));
    QCOMPARE(sim->var(ch + address), -123);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(row), -123, 5000);

    // Return in the table opens the editor on the current cell; keypad Enter
    // does not; neither does Return while the table lacks the focus.
    QApplication::setActiveWindow(&window);
    table->setFocus();
    // Focus arrives only once the window is active, which can take some turns of the event loop.
    QTRY_VERIFY(table->hasFocus());
    table->setCurrentCell(row, 0);
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool tableFocus;
        bool opens;
    };
    // The case without focus comes last, as the loop takes the focus away and never gives it back.
    const Key keys[] = {{Qt::Key_Enter, Qt::KeypadModifier, true, false},
                        {Qt::Key_Return, Qt::NoModifier, true, true},
                        {Qt::Key_Return, Qt::NoModifier, false, false}};
    for (const Key& k : keys) {
        if (!k.tableFocus) {
            table->clearFocus();
            QVERIFY(!table->hasFocus());
        }
        QString title;
        // The event goes straight to the window's handler and not through the focused widget, so
        // the handler itself has to look at the table's focus and at the kind of key.
        QKeyEvent event(QEvent::KeyPress, k.key, k.modifiers);
        // withModal() returns whether a dialog came up, so the same call serves for keys that open
        // the editor and keys that do not.
        QCOMPARE(consolerig::withModal([&] { window.keyPressEvent(&event); }, consolerig::editorAnswer(&title, "", false)), k.opens);
        if (k.opens)
            QCOMPARE(title, QString("Modify USR 12 (V 12)"));
    }
}

void TestConsoleWrites::editorOpensOnlyOnValueCells_data()
{
    // The settings decide what a column holds. Column 1 opens the editor only when split is on,
    // and column 2 only when ascii adds a third value column.
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("opens");
    const int usr = VarDisplayTable::USR;
    QTest::newRow("single, value cell") << false << false << usr << 0 << true;
    QTest::newRow("single, column 1") << false << false << usr << 1 << false;
    QTest::newRow("single, first text column") << false << false << usr << 2 << false;
    QTest::newRow("single, three values, column 2") << false << true << usr << 2 << true;
    QTest::newRow("single, three values, column 1") << false << true << usr << 1 << false;
    QTest::newRow("split, column 1") << true << false << usr << 1 << true;
    QTest::newRow("split, first text column") << true << false << usr << 2 << false;
    // The enumerators are cast to int because the type streamed into a row must match the type of
    // its column.
    QTest::newRow("COM page") << false << false << int(VarDisplayTable::COM) << 0 << true;
    QTest::newRow("bit page") << false << false << int(VarDisplayTable::IBIT) << 0 << false;
}

void TestConsoleWrites::editorOpensOnlyOnValueCells()
{
    QFETCH(bool, split);
    QFETCH(bool, ascii);
    QFETCH(int, group);
    QFETCH(int, column);
    QFETCH(bool, opens);
    QSettings settings(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat);
    settings.setValue("VarDisplay/splitHex", split);
    settings.setValue("VarDisplay/asciiEnable", ascii);
    // The settings have to be in the file before the window is constructed below, since the table
    // takes its layout from them.
    settings.sync();
    Relaydesk window;
    window.show();
    VarDisplayTable* table = window.table();
    // The first status tick lays the table out; done here, none comes later.
    window.updataSpeedValue();
    // Confirms that the table took up both settings; otherwise the row would test the wrong
    // layout.
    QCOMPARE(table->splitColumns(), split);
    QCOMPARE(table->valueColumnCount(), ascii ? 3 : 2);
    table->setVarType(VarDisplayTable::VarType(group));
    QString title;
    QCOMPARE(consolerig::withModal([&] { window.onVarTableCellClicked(0, column); }, consolerig::editorAnswer(&title, "", false)), opens);
    if (opens)
        QVERIFY(title.startsWith("Modify "));
}

// With the simulator refusing requests, the typed 888 must appear neither in the table nor in the
// controller, and both must keep 321.
void TestConsoleWrites::refusedWriteShowsTheControllersValue()
{
    Relaydesk window;
    QVERIFY(connectWindow(window));
    VarDisplayTable* table = window.table();
    const int address = table->varAddress(3);
    QVERIFY(sim->setVar(consolerig::kChannel + address, 321));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(3), 321, 10000);

    // Every request refused: the write, then the polls that follow it.
    QVERIFY(sim->setFault("error", 0));
    QVERIFY(sim->clearReceived());
    QVERIFY(consolerig::withModal([&] { window.onVarTableCellClicked(3, 0); }, consolerig::editorAnswer(nullptr, "888")));
    // Exactly one write is expected: the refusal does not make the window send it again.
    QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'H').size() == 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'F').size() >= 5, 5000);
    QCOMPARE(table->rowValue(3), 321);
    // Refused channel requests are answered with channel reads, never with
    // plain reads of addresses without their channel.
    QVERIFY(received(*sim, 'B').isEmpty());
    QVERIFY(sim->clearFaults());
    QCOMPARE(sim->var(consolerig::kChannel + address), 321);
    // Polling goes on and shows the controller's value, never the typed one.
    QVERIFY(sim->clearReceived());
    QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'F').size() > 3, 10000);
    QCOMPARE(table->rowValue(3), 321);
}

// Refused with the reason, each in turn, and none goes at the next connect.
void TestConsoleWrites::writesWhileDisconnectedAreRefused()
{
    Relaydesk window;
    window.show();
    window.onClearCncAll();
    QCOMPARE(window.toolMessageText(), QString("Write failed: not connected"));
    // The reset stands between two writes whose messages read the same. Its different text in
    // between shows that the later write message is a fresh one.
    window.form()->actionReset->trigger();
    QCOMPARE(window.toolMessageText(), QString("Reset failed: not connected"));
    window.onClearPageVars(5);
    QCOMPARE(window.toolMessageText(), QString("Write failed: not connected"));
    // Connects the same window that refused the commands, so anything it had kept for later would
    // go out now.
    QVERIFY(connectWindow(window));
    QTRY_VERIFY_WITH_TIMEOUT(window.replies() > 3, 10000);
    QVERIFY(received(*sim, 'H').isEmpty());
    QVERIFY(!received(*sim, 'f').contains(testenv::hex("66 03 01")));
    // Clear-all would have left 1999 in this variable.
    QCOMPARE(sim->var(consolerig::kChannel + 120135), 0);
}

// Triggers the actions of a menu built directly from the table, without a connection, and watches
// the table's signals and its position instead of network traffic.
void TestConsoleWrites::contextMenu()
{
    Relaydesk window;
    window.show();
    window.updataSpeedValue();
    VarDisplayTable* table = window.table();
    QSignalSpy clearPage(table, &VarDisplayTable::clearPageVars);
    QSignalSpy clock(table, &VarDisplayTable::setDateTime);
    QSignalSpy all(table, &VarDisplayTable::clearAll);
    // The caller owns the menu. It is declared after the window and so is deleted before it.
    std::unique_ptr<QMenu> menu(table->buildSettingsMenu());
    QStringList texts;
    // Separators get an entry too, so an index in texts is also the index in menu->actions(),
    // which the lookup below relies on. A text passed to that lookup must be in the list.
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(texts, (QStringList{"设置显示行数", "设置字体大小", "-", "清零当前页变数", "设置当前页变数为",
                                 "更新系统时间为当前时间", "-", "全清", "-", "设置显示列数", "交替显示行颜色"}));
    auto action = [&](const QString& text) {
        return menu->actions().at(texts.indexOf(text));
    };

    action("清零当前页变数")->trigger();
    QCOMPARE(clearPage.size(), 1);
    QCOMPARE(clearPage.last().at(0).toInt(), 0);

    // Set-to-value offers the last value; Cancel emits nothing.
    QVERIFY(consolerig::withModal([&] { action("设置当前页变数为")->trigger(); }, [](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        d->setIntValue(77);
        d->accept();
    }));
    QCOMPARE(clearPage.last().at(0).toInt(), 77);
    int offered = 0;
    QVERIFY(consolerig::withModal([&] { action("设置当前页变数为")->trigger(); }, [&offered](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        offered = d->intValue();
        d->reject();
    }));
    QCOMPARE(offered, 77);
    // Still two, one from clearing with 0 and one from setting 77: the cancelled dialog added
    // none.
    QCOMPARE(clearPage.size(), 2);

    // The clock action moves to COM 50000 and emits once per use.
    action("更新系统时间为当前时间")->trigger();
    QCOMPARE(table->varType(), VarDisplayTable::COM);
    QCOMPARE(table->firstIndex(), 50000);
    // Leaves the clock page first, so the next check proves that the action moves there again.
    table->pageDown();
    action("更新系统时间为当前时间")->trigger();
    QCOMPARE(table->firstIndex(), 50000);
    QCOMPARE(clock.size(), 2);

    // Clear-all: Cancel changes nothing, OK moves to 120135 and emits.
    table->setVarType(VarDisplayTable::USR);
    QVERIFY(consolerig::withModal([&] { action("全清")->trigger(); }, clickButton(QMessageBox::Cancel)));
    // Closing the box without pressing a button has to count as Cancel.
    QVERIFY(consolerig::withModal([&] { action("全清")->trigger(); }, [](QWidget* w) { w->close(); }));
    QCOMPARE(table->varType(), VarDisplayTable::USR);
    QCOMPARE(all.size(), 0);
    QVERIFY(consolerig::withModal([&] { action("全清")->trigger(); }, clickButton(QMessageBox::Ok)));
    QCOMPARE(table->varType(), VarDisplayTable::COM);
    // COM index 50135 stands for address 120135. The difference of 70000 is the same that puts the
    // clock's 120000 at index 50000.
    QCOMPARE(table->firstIndex(), 50135);
    QCOMPARE(all.size(), 1);

    // Row count: Cancel after a change keeps the old count.
    const int rows = table->rowsSetting();
    QVERIFY(consolerig::withModal([&] { action("设置显示行数")->trigger(); }, [](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        d->setIntValue(7);
        d->reject();
    }));
    QCOMPARE(table->rowsSetting(), rows);
    QVERIFY(consolerig::withModal([&] { action("设置显示行数")->trigger(); }, [](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        d->setIntValue(7);
        d->accept();
    }));
    QCOMPARE(table->rowsSetting(), 7);
    // The accepted count applies to the table at once, not only to the setting.
    QCOMPARE(table->rowCount(), 7);

    // A right click opens the menu on a word page only.
    for (VarDisplayTable::VarType group : {VarDisplayTable::IBIT, VarDisplayTable::USR}) {
        table->setVarType(group);
        bool menuShown = false;
        // The timer is armed before the click, since an open menu may hold up the code after it;
        // the timer still fires in the menu's own event loop and closes it.
        QTimer::singleShot(200, [&menuShown] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                menuShown = true;
                popup->close();
            }
        });
        QTest::mouseClick(table->viewport(), Qt::RightButton, {}, QPoint(20, 20));
        // Longer than the timer's 200 ms, so it has fired before menuShown, which it holds by
        // reference, goes out of scope.
        QTest::qWait(400);
        QCOMPARE(menuShown, group == VarDisplayTable::USR);
    }
    // Two clock signals and one clear-all: the steps since then emitted neither.
    QCOMPARE(clock.size() + all.size(), 3);
}

// Changes settings through the menu of one window, destroys that window, then checks both the
// stored file and what a second window offers.
void TestConsoleWrites::menuChoicesAreKept()
{
    {
        // The inner block ends the life of this QSettings object, which writes the value out
        // before the first window is created.
        QSettings display(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat);
        display.setValue("VarDisplay/splitHex", false);
    }
    auto setInt = [](int value) {
        // The value is captured by copy because the returned handler outlives the call to setInt.
        return [value](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            d->setIntValue(value);
            d->accept();
        };
    };
    {
        Relaydesk window;
        window.show();
        VarDisplayTable* table = window.table();
        // The first status tick lays the table out; done here, none comes later.
    window.updataSpeedValue();
        std::unique_ptr<QMenu> menu(table->buildSettingsMenu());
        auto action = [&menu](const QString& text) {
            for (QAction* a : menu->actions()) {
                if (a->text() == text)
                    return a;
            }
            // The cast gives both return statements the type QAction*, which a lambda without a
            // declared return type needs.
            return static_cast<QAction*>(nullptr);
        };

        QVERIFY(consolerig::withModal([&] { action("设置字体大小")->trigger(); }, setInt(14)));
        QCOMPARE(table->pointSize(), 14);
        QCOMPARE(table->font().family(), QString("Times"));
        QCOMPARE(table->font().pointSize(), 14);
        QVERIFY(!table->font().underline());
        QVERIFY(table->horizontalHeader()->font().bold());
        QCOMPARE(table->verticalHeader()->font().pointSize(), 14);

        QVERIFY(consolerig::withModal([&] { action("设置当前页变数为")->trigger(); }, setInt(-77)));

        // Unticking the description hides its column at once; the flag is
        // stored when the chooser closes.
        bool hiddenAtOnce = false;
        // The column has to be visible at first, or finding it hidden after the click would prove
        // nothing.
        QVERIFY(!table->isColumnHidden(7));
        QVERIFY(consolerig::withModal([&] { action("设置显示列数")->trigger(); },
                          [&hiddenAtOnce, table](QWidget* w) {
                              auto* chooser = qobject_cast<VisibleColumnSettingDialog*>(w);
                              chooser->box(7)->click();
                              hiddenAtOnce = table->isColumnHidden(7);
                              chooser->accept();
                          }));
        QVERIFY(hiddenAtOnce);
        // One bit for each column: with bit 7 cleared and bits 0 to 6 set, the flag is 0x7F.
        QCOMPARE(QSettings(consolefiles::dialogProtocol(), QSettings::IniFormat).value("VarDisplay/visibleColumnFlag").toInt(),
                 0x7F);

        QAction* alternate = action("交替显示行颜色");
        QVERIFY(alternate->isChecked());
        alternate->toggle();
        QVERIFY(!table->alternatingRowColors());
    }
    // Kept across a restart.
    const QSettings stored(consolefiles::dialogProtocol(), QSettings::IniFormat);
    QCOMPARE(stored.value("VarDisplay/enAlternatingRowColors").toBool(), false);
    QCOMPARE(stored.value("VarDisplay/varSetVale").toInt(), -77);
    QCOMPARE(stored.value("VarDisplay/pointSize").toInt(), 14);
    Relaydesk window;
    window.show();
    // The first status tick lays the table out; done here, none comes later.
    window.updataSpeedValue();
    std::unique_ptr<QMenu> menu(window.table()->buildSettingsMenu());
    int offered = 0;
    // Index 4 is the set-to-value action, counting separators, in the order that contextMenu()
    // checks; the last action is the one for alternating row colours.
    QVERIFY(consolerig::withModal([&] { menu->actions().at(4)->trigger(); },
                      [&offered](QWidget* w) {
                          auto* d = qobject_cast<QInputDialog*>(w);
                          offered = d->intValue();
                          d->reject();
                      }));
    QCOMPARE(offered, -77);
    QVERIFY(!menu->actions().last()->isChecked());
}

// The class is declared in a source file, so the moc output has to be included here for its slots
// to be known to Qt Test.
QTEST_MAIN(TestConsoleWrites)
#include "test_console_writes.moc"
