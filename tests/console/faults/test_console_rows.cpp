// Every row of the variable page shows its own variable's value, however the
// page switches while a request is out and whatever the controller doubles:
// a reply's values go only to the addresses of the request they answer.

#include "../mainwindow/consolerig.h"

#include <QHash>
#include <QJsonObject>

namespace {

const VarDisplayTable::VarType kGroups[2] = {VarDisplayTable::MCM, VarDisplayTable::USR};

// The console polling unthrottled, each variable of both groups' first
// pages holding a value of its own; the page ends on the first group.
struct RowsRig
{
    CncSim sim;
    Relaydesk window;
    QHash<int, int> own;

    bool start()
    {
        if (!sim.start() || !consolerig::setSimValues(sim))
            return false;
        window.show();
        consolerig::connectTo(window, sim.host(), 500);
        if (!consolerig::pageFollows(window, sim, 1))
            return false;
        for (VarDisplayTable::VarType group : {kGroups[1], kGroups[0]}) {
            window.onVarTypeChannged(Relaydesk::VarTablePage, group);
            for (int address : window.table()->pageAddresses()) {
                own.insert(address, 7000000 + address);
                if (!sim.setVar(consolerig::kChannel + address, 7000000 + address))
                    return false;
            }
        }
        return settled(10000);
    }

    // Every row shows its own variable's value.
    bool settled(int timeoutMs)
    {
        return QTest::qWaitFor([&] { return allOwn(); }, timeoutMs);
    }

    bool allOwn() const
    {
        const QList<int> rows = window.table()->pageAddresses();
        for (int r = 0; r < rows.size(); ++r) {
            if (window.table()->rowValue(r) != own.value(rows.at(r)))
                return false;
        }
        return !rows.isEmpty();
    }

    // Rows showing neither their own value nor what they showed before
    // (`before`: the values at the page switch; empty: every row own).
    QStringList foreignRows(const QList<int>& before) const
    {
        QStringList odd;
        const QList<int> rows = window.table()->pageAddresses();
        for (int r = 0; r < rows.size(); ++r) {
            const int shown = window.table()->rowValue(r);
            if (shown == own.value(rows.at(r)) || (r < before.size() && shown == before.at(r)))
                continue;
            odd << QString("row %1 (%2) shows %3 (the value of %4)")
                       .arg(r)
                       .arg(rows.at(r))
                       .arg(shown)
                       .arg(own.key(shown, -1));
        }
        return odd;
    }

    QList<int> shownValues() const
    {
        QList<int> values;
        for (int r = 0; r < window.table()->pageAddresses().size(); ++r)
            values << window.table()->rowValue(r);
        return values;
    }

    // Watches the rows for `ms`: the first foreign cells seen, if any.
    QStringList watch(int ms, const QList<int>& before)
    {
        QStringList odd;
        consolerig::watchFor(ms, [&] {
            odd = foreignRows(before);
            return !odd.isEmpty();
        });
        return odd;
    }
};

}  // namespace

class TestConsoleRows : public QObject
{
    Q_OBJECT
private slots:
    void pageSwitchesAtEveryStep_data();
    void pageSwitchesAtEveryStep();
    void doubledReplyInOwnRead_data();
    void doubledReplyInOwnRead();
};

void TestConsoleRows::pageSwitchesAtEveryStep_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("switchAt");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("switches");
    // The next request's reply `lateMs` late (1300: past the resend); the
    // page switches once the simulator has `switchAt` requests more, and
    // `waitMs` after that.
    struct Step
    {
        const char* name;
        int lateMs, switchAt, waitMs;
    };
    const Step steps[] = {{"before the send", 0, 0, 0},
                          {"on the wire", 400, 1, 0},
                          {"reply late", 1300, 1, 700},
                          {"after a resend", 1300, 2, 0}};
    for (const Step& s : steps) {
        for (int switches : {1, 2})
            QTest::addRow("%s, %d switches", s.name, switches) << s.lateMs << s.switchAt << s.waitMs << switches;
    }
}

// One or two group switches at each step of a request: no value of the
// request asked for the page before lands in a row of the page after.
void TestConsoleRows::pageSwitchesAtEveryStep()
{
    QFETCH(int, lateMs);
    QFETCH(int, switchAt);
    QFETCH(int, waitMs);
    QFETCH(int, switches);
    consolerig::prepareFolders(QString("rows_switch_") + QTest::currentDataTag());
    RowsRig rig;
    QVERIFY(rig.start());

    const int first = rig.sim.received("protocol").size();
    if (lateMs > 0) {
        for (int nth = 1; nth <= switchAt; ++nth)
            QVERIFY(rig.sim.setFault("delay", nth, {{"ms", lateMs}, {"service", "protocol"}}));
        QVERIFY(QTest::qWaitFor([&] { return rig.sim.received("protocol").size() >= first + switchAt; }, 10000));
        QTest::qWait(waitMs);
    }
    // Each switch back and forth within one turn of the event loop, so
    // that their polls queue behind the request out.
    QList<int> before;
    for (int i = 1; i <= switches; ++i) {
        before = rig.shownValues();
        rig.window.onVarTypeChannged(Relaydesk::VarTablePage, kGroups[i % 2]);
    }
    const QStringList odd = rig.watch(4000, before);
    QVERIFY2(odd.isEmpty(), qPrintable(odd.join("; ")));
    QVERIFY(rig.sim.clearFaults());
    QVERIFY2(rig.settled(10000), qPrintable(rig.foreignRows(QList<int>()).join("; ")));
}

void TestConsoleRows::doubledReplyInOwnRead_data()
{
    QTest::addColumn<int>("copyMs");
    QTest::addColumn<bool>("otherShape");
    for (int ms : {0, 5, 50, 300}) {
        QTest::addRow("copy %d ms later", ms) << ms << false;
        QTest::addRow("copy %d ms later, next read of another size", ms) << ms << true;
    }
}

// Replies go out twice, the copy `copyMs` after the first, while the page
// switches: every row shows its own variable's value throughout. A copy
// that does not fit the read out now (another number of values: here the
// page switched to a bit group while the doubled reply was on its way) is
// dropped, so the controller never holds a second request while it answers
// one. A copy in a read of its own that fits the next read is told by its
// transaction id, which the simulator echoes.
void TestConsoleRows::doubledReplyInOwnRead()
{
    QFETCH(int, copyMs);
    QFETCH(bool, otherShape);
    consolerig::prepareFolders(QString("rows_double_%1_%2").arg(copyMs).arg(otherShape));
    RowsRig rig;
    QVERIFY(rig.start());

    QVERIFY(rig.sim.clearReceived());
    QStringList odd;
    if (otherShape) {
        // The doubled reply is late, so the page switches while it is out.
        QVERIFY(rig.sim.setFault("delay", 1, {{"ms", 300}, {"service", "protocol"}}));
        QVERIFY(rig.sim.setFault("double", 1, {{"ms", copyMs}, {"service", "protocol"}}));
        QVERIFY(QTest::qWaitFor([&] { return rig.sim.received("protocol").size() >= 1; }, 10000));
        const QList<int> before = rig.shownValues();
        rig.window.onVarTypeChannged(Relaydesk::VarTablePage, VarDisplayTable::IBIT);
        odd = rig.watch(1500, before);
        QVERIFY2(odd.isEmpty(), qPrintable(odd.join("; ")));
        rig.window.onVarTypeChannged(Relaydesk::VarTablePage, kGroups[0]);
    } else {
        for (int nth : {1, 3, 6})
            QVERIFY(rig.sim.setFault("double", nth, {{"ms", copyMs}, {"service", "protocol"}}));
        for (int i = 1; i <= 4; ++i) {
            const QList<int> before = rig.shownValues();
            rig.window.onVarTypeChannged(Relaydesk::VarTablePage, kGroups[i % 2]);
            odd = rig.watch(1000, before);
            QVERIFY2(odd.isEmpty(), qPrintable(QString("switch %1: %2").arg(i).arg(odd.join("; "))));
        }
    }
    QVERIFY(QTest::qWaitFor([&] { return rig.sim.received("protocol").size() >= 12; }, 10000));
    const int queued = rig.sim.queued();
    QVERIFY(rig.sim.clearFaults());
    QVERIFY2(rig.settled(10000), qPrintable(rig.foreignRows(QList<int>()).join("; ")));
    QVERIFY2(queued == 0, qPrintable(QString("%1 replies went out with another request waiting").arg(queued)));
}

QTEST_MAIN(TestConsoleRows)
#include "test_console_rows.moc"
