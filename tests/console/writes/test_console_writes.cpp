// Writes and controller commands against the simulator: the value editor,
// page writes, the clock handshake, clear-all, reset and MDI pieces, and the
// variable table's context menu that leads to them.

#include "../mainwindow/consolerig.h"
#include "mdidockwidget.h"
#include "nautocommmachine.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>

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
    QByteArray pdu("H");
    pdu.append(char(channel));
    pdu.append(char(pairs.size()));
    for (const auto& p : pairs)
        pdu += int32(p.first) + int32(p.second);
    return pdu;
}

// The request PDUs the simulator received over TCP that start with code.
QList<QByteArray> received(CncSim& sim, char code)
{
    QList<QByteArray> list;
    for (const QByteArray& f : sim.received("protocol")) {
        const QByteArray pdu = f.mid(7);
        if (pdu.startsWith(code))
            list << pdu;
    }
    return list;
}

// Answers the next value editor with a decimal text (empty: leave it) and
// OK, or Cancel; records its title.
void answerEditor(QString* title, const QString& text, bool ok = true)
{
    testenv::answerNextModal([title, text, ok](QWidget* w) {
        if (title)
            *title = w->windowTitle();
        if (!text.isEmpty())
            w->findChild<QLineEdit*>("lineEditDec")->setText(text);
        auto* box = w->findChild<QDialogButtonBox*>("buttonBox");
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

}  // namespace

class TestConsoleWrites : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void commandsReachTheController();
    void mdiPieces_data();
    void mdiPieces();
    void valueEditorWritesOnlyChanges();
    void editorOpensOnlyOnValueCells();
    void refusedWriteShowsTheControllersValue();
    void writesWhileDisconnectedAreForgotten();
    void contextMenu();

private:
    bool connectWindow(Relaydesk& window);
    CncSim* sim = nullptr;
    std::unique_ptr<CncSim> simOwner;
};

void TestConsoleWrites::init()
{
    consolerig::prepareFolders(QString("writes_") + QTest::currentTestFunction());
    simOwner = std::make_unique<CncSim>();
    sim = simOwner.get();
    QVERIFY(sim->start());
    QVERIFY(consolerig::setSimValues(*sim));
}

bool TestConsoleWrites::connectWindow(Relaydesk& window)
{
    window.show();
    consolerig::answerConnect(sim->host());
    window.on_actionConnect_triggered();
    return window.statusLabel(1)->text() == "Online";
}

void TestConsoleWrites::commandsReachTheController()
{
    Relaydesk window;
    QVERIFY(connectWindow(window));
    QTRY_VERIFY_WITH_TIMEOUT(window.replies() > 2, 10000);
    const int ch = consolerig::kChannel;

    // Clock handshake for a fixed time: three writes in order.
    QVERIFY(sim->clearReceived());
    window.sendCncDateTime(QDateTime(QDate(2026, 12, 13), QTime(16, 5, 9)));
    QTRY_COMPARE_WITH_TIMEOUT(received(*sim, 'H').size(), 3, 5000);
    const QList<QByteArray> clock = received(*sim, 'H');
    QCOMPARE(clock.at(0), writePdu(1, {{120000, 0}}));
    QCOMPARE(clock.at(1), writePdu(1, {{120001, 2026}, {120002, 12}, {120003, 13}, {120004, 16},
                                       {120005, 5}, {120006, 9}, {120000, 1}}));
    QCOMPARE(clock.at(2), writePdu(1, {{120000, 2}}));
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
    const QList<int> page = window.table()->pageAddresses();
    window.onClearPageVars(-7);
    QTRY_COMPARE_WITH_TIMEOUT(received(*sim, 'H').size(), 1, 5000);
    QList<QPair<int, int>> pairs;
    for (int a : page)
        pairs.append({a, -7});
    QCOMPARE(received(*sim, 'H').first(), writePdu(1, pairs));
    // The next poll reads the written values back.
    QTRY_COMPARE_WITH_TIMEOUT(window.table()->rowValue(page.size() - 1), -7, 5000);

    QVERIFY(sim->clearReceived());
    window.form()->actionReset->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'f').contains(testenv::hex("66 03 01")), 5000);
    testenv::screenshot(&window, "console_writes");
}

void TestConsoleWrites::mdiPieces_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("650") << 650 << QList<int>{300, 300, 50};
    QTest::newRow("300") << 300 << QList<int>{300};
}

void TestConsoleWrites::mdiPieces()
{
    QFETCH(int, length);
    QFETCH(QList<int>, pieces);
    Relaydesk window;
    QVERIFY(connectWindow(window));
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text += char('A' + i % 26);
    qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0))->setPlainText(QString::fromLatin1(text));
    QVERIFY(sim->clearReceived());
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    go->click();
    QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 10000);
    const QList<QByteArray> sent = received(*sim, 'd');
    QCOMPARE(sent.size(), pieces.size() + 2);
    QCOMPARE(sent.first(), testenv::hex("64 01 01 05"));
    int offset = 0;
    for (int i = 0; i < pieces.size(); ++i) {
        QCOMPARE(int(sent.at(i + 1).at(1)), i == 0 ? 3 : 2);
        QCOMPARE(sent.at(i + 1).mid(2), text.mid(offset, pieces.at(i)));
        offset += pieces.at(i);
    }
    QCOMPARE(sent.last(), testenv::hex("64 04"));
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
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(row), 55, 10000);

    struct Case {
        const char* text;
        bool ok;
        bool sends;
    };
    const Case cases[] = {{"", true, false}, {"55", true, false}, {"99", false, false}, {"-123", true, true}};
    for (const Case& c : cases) {
        QVERIFY(sim->clearReceived());
        QString title;
        answerEditor(&title, c.text, c.ok);
        window.onVarTableCellClicked(row, 0);
        QCOMPARE(title, QString("Modify USR 12 (V 12)"));
        QTest::qWait(300);
        QCOMPARE(received(*sim, 'H').size(), c.sends ? 1 : 0);
    }
    QCOMPARE(received(*sim, 'H').first(), writePdu(1, {{address, -123}}));
    QCOMPARE(sim->var(ch + address), -123);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(row), -123, 5000);

    // Return in the table opens the editor on the current cell; keypad Enter does not.
    table->setFocus();
    table->setCurrentCell(row, 0);
    QString title;
    answerEditor(&title, "", false);
    QKeyEvent keypad(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    window.keyPressEvent(&keypad);
    QVERIFY(title.isEmpty());
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    if (table->hasFocus()) {
        window.keyPressEvent(&ret);
        QCOMPARE(title, QString("Modify USR 12 (V 12)"));
    }
}

void TestConsoleWrites::editorOpensOnlyOnValueCells()
{
    Relaydesk window;
    window.show();
    VarDisplayTable* table = window.table();
    struct Case {
        int group;
        int column;
        bool opens;
    };
    // Default layout: single cell, two value columns.
    QVERIFY(!table->splitColumns());
    const Case cases[] = {{VarDisplayTable::USR, 0, true}, {VarDisplayTable::USR, 1, false},
                          {VarDisplayTable::USR, table->valueColumnCount(), false},
                          {VarDisplayTable::IBIT, 0, false}};
    for (const Case& c : cases) {
        table->setVarType(VarDisplayTable::VarType(c.group));
        bool opened = false;
        testenv::answerNextModal([&opened](QWidget* w) {
            opened = w->inherits("DialogModify");
            w->close();
        }, 300);
        window.onVarTableCellClicked(0, c.column);
        QTest::qWait(400);
        QVERIFY2(opened == c.opens, qPrintable(QString("group %1 column %2").arg(c.group).arg(c.column)));
    }
}

void TestConsoleWrites::refusedWriteShowsTheControllersValue()
{
    Relaydesk window;
    QVERIFY(connectWindow(window));
    VarDisplayTable* table = window.table();
    const int address = table->varAddress(3);
    QVERIFY(sim->setVar(consolerig::kChannel + address, 321));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(3), 321, 10000);

    QVERIFY(sim->setFault("error", 0));
    QVERIFY(sim->clearReceived());
    answerEditor(nullptr, "888");
    window.onVarTableCellClicked(3, 0);
    QTRY_VERIFY_WITH_TIMEOUT(received(*sim, 'H').size() == 1, 5000);
    QTest::qWait(200);
    QVERIFY(sim->clearFaults());
    QCOMPARE(sim->var(consolerig::kChannel + address), 321);
    // Polling resumes and shows the controller's value, never the typed one.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowValue(3), 321, 10000);
}

void TestConsoleWrites::writesWhileDisconnectedAreForgotten()
{
    Relaydesk window;
    window.show();
    window.onClearCncAll();
    window.onClearPageVars(5);
    window.form()->actionReset->trigger();
    QVERIFY(connectWindow(window));
    QTRY_VERIFY_WITH_TIMEOUT(window.replies() > 3, 10000);
    QVERIFY(received(*sim, 'H').isEmpty());
    QVERIFY(!received(*sim, 'f').contains(testenv::hex("66 03 01")));
    QCOMPARE(sim->var(consolerig::kChannel + 120135), 0);
}

void TestConsoleWrites::contextMenu()
{
    Relaydesk window;
    window.show();
    VarDisplayTable* table = window.table();
    QSignalSpy clearPage(table, &VarDisplayTable::clearPageVars);
    QSignalSpy clock(table, &VarDisplayTable::setDateTime);
    QSignalSpy all(table, &VarDisplayTable::clearAll);
    std::unique_ptr<QMenu> menu(table->buildSettingsMenu());
    QStringList texts;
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
    testenv::answerNextModal([](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        d->setIntValue(77);
        d->accept();
    });
    action("设置当前页变数为")->trigger();
    QCOMPARE(clearPage.last().at(0).toInt(), 77);
    int offered = 0;
    testenv::answerNextModal([&offered](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        offered = d->intValue();
        d->reject();
    });
    action("设置当前页变数为")->trigger();
    QCOMPARE(offered, 77);
    QCOMPARE(clearPage.size(), 2);

    // The clock action moves to COM 50000 and emits once per use.
    action("更新系统时间为当前时间")->trigger();
    QCOMPARE(table->varType(), VarDisplayTable::COM);
    QCOMPARE(table->firstIndex(), 50000);
    table->pageDown();
    action("更新系统时间为当前时间")->trigger();
    QCOMPARE(table->firstIndex(), 50000);
    QCOMPARE(clock.size(), 2);

    // Clear-all: Cancel changes nothing, OK moves to 120135 and emits.
    table->setVarType(VarDisplayTable::USR);
    testenv::clickNextMessageBox(QMessageBox::Cancel);
    action("全清")->trigger();
    QCOMPARE(table->varType(), VarDisplayTable::USR);
    QCOMPARE(all.size(), 0);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    action("全清")->trigger();
    QCOMPARE(table->varType(), VarDisplayTable::COM);
    QCOMPARE(table->firstIndex(), 50135);
    QCOMPARE(all.size(), 1);

    // Row count: Cancel after a change keeps the old count.
    const int rows = table->rowsSetting();
    testenv::answerNextModal([](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        d->setIntValue(7);
        d->reject();
    });
    action("设置显示行数")->trigger();
    QCOMPARE(table->rowsSetting(), rows);
    testenv::answerNextModal([](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        d->setIntValue(7);
        d->accept();
    });
    action("设置显示行数")->trigger();
    QCOMPARE(table->rowsSetting(), 7);
    QCOMPARE(table->rowCount(), 7);

    // A right click opens the menu on a word page only.
    for (VarDisplayTable::VarType group : {VarDisplayTable::IBIT, VarDisplayTable::USR}) {
        table->setVarType(group);
        bool menuShown = false;
        QTimer::singleShot(200, [&menuShown] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                menuShown = true;
                popup->close();
            }
        });
        QTest::mouseClick(table->viewport(), Qt::RightButton, {}, QPoint(20, 20));
        QTest::qWait(400);
        QCOMPARE(menuShown, group == VarDisplayTable::USR);
    }
    QCOMPARE(clock.size() + all.size(), 3);
}

QTEST_MAIN(TestConsoleWrites)
#include "test_console_writes.moc"
