#pragma once

// The register-map page's test mode against a scripted slave over TCP and
// over a pty, one row per device, line or setup a user has. Every row ends
// with the same checks (finish()): each cell, sampled every 100 ms, showed
// nothing or a value a reply of the device carried for its register (none
// from before a silence after it), and never went back to an older one; no
// value was shown as current once the device had sent nothing for the
// stale time; each edit reached the device at most twice or was refused
// with a word; the page said the device, or a unit, does not answer only
// while it sent nothing; and once the device answers promptly again every
// cell follows its register. No verdict rests on a rate: rates are
// measured by bench_modbus_lines.

#include "scriptedpage.h"

#include <functional>

namespace linestable {

const QList<masterrig::Row> Rows{{1, 1, 16, "R1", "RW"}, {1, 2, 16, "R2", "RW"}, {1, 3, 16, "R3", "R"},
                                 {1, 4, 16, "R4", "R"},  {1, 5, 16, "R5", "RW"}};
const QMap<int, int> Values{{1, 105}, {2, 106}, {3, 108}, {4, 109}, {5, 111}};
// A device that answers every request this late, one after the other.
constexpr int SlowMs = 1500;
// A prompt device that serves one request after the other.
constexpr int PromptMs = 200;
// Whatever a row did, a slow device's cycle goes round within this.
constexpr int CycleMs = 60000;
// Values show again this soon after a silence ends: over a serial line the
// copies' replies are waited out first, for at most the longest reply time.
constexpr int BackAfterSilenceMs = 16000;
// The page says a device (or a unit) does not answer well within this.
constexpr int SilenceSaidMs = 12000;
// The longest reply time: the stale time of a slow device.
constexpr int LongestReplyMs = 8000;
// A port nothing listens on.
constexpr int ClosedPort = 1599;
const QString Polling = QStringLiteral("已连接");
const QString Stopped = QStringLiteral("设备返回异常，停止轮询");

}  // namespace linestable

class TestRegbridgeLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unluckyLine_data();
    void unluckyLine();
    void rowAddedInTestModeIsNotPolledYet();

private:
    using Row = masterrig::Row;
    using Watch = scriptedpage::Watch;

    bool startPage(const QList<Row>& rows = linestable::Rows, const QVariantMap& extraCom = QVariantMap());
    static QList<Watch::Cell> cellsOf(const QList<Row>& rows);
    // Watches the page; values may be shown as current for `currentForMs`
    // after the device's last reply.
    void watch(int currentForMs = 2000);
    // Turns test mode on or off; the text of any box it opened.
    QString toggle();
    // The text a cell shows while it follows its register.
    QString expected(int row) const;
    bool allCellsFollow() const;
    // What the cells show against their registers, and what the watch saw.
    QString cellsText() const;
    // Edits a row's value as a user does, keeping what came of it.
    void edit(int row, int value);
    // A device slow to answer, polled until it serves a copy of the request
    // it answered: that copy's reply is still to come.
    void startSlowUntilCopyOwed();
    // Stop, Start `gapMs` later; each cell follows its register, also
    // through a change.
    void restartAndFollow(int gapMs);
    // Watches the page, turns test mode on and waits until every cell shows
    // its register.
    void pollUntilShown(int currentForMs = 2000);
    // For `ms`, a register changes every half second; an edit on the way.
    void changeWhile(int ms, int editRow = 0);
    // The device answers promptly again and each cell follows its register;
    // then the checks every row ends with.
    void finish();

    // Devices and lines, over both links or a serial line.
    void prompt();
    void stopAndStart(int gapMs);
    // A prompt device takes `longMs` over one read; Stop while it is out,
    // Start `gapMs` later.
    void stopInLongRead(int longMs, int gapMs);
    void stopStartAtRandom();
    // A device answering in `lagMs` that takes `spikeMs` every `everyMs`.
    void spikes(int lagMs, int spikeMs, int everyMs);
    void portUnplugged();
    void lossy(double chance);
    void uneven();
    void suddenlySlow();
    void steadySlow();
    void silence(int ms);
    void doubled();
    void exceptionOnOne();
    void editBack();
    void writeConfirmedLate();
    void writeNeverConfirmed();
    void noise(bool badCrc);
    void busyLine(ScriptedSlave::Noise noise);
    void strayByte();
    void emptyRowAndRestart();
    void serialRefusedAfterTcp();
    // Units and ids over TCP, and the sample configurations.
    void otherIds(int unit, int protocol);
    void gateway();
    // A gateway whose unit 3 turns silent (also while an edit of its row
    // is being typed), refuses, or is slow.
    enum UnitFault { UnitSilent, UnitSilentInEdit, UnitRefuses, UnitSlow };
    void gatewayUnit(UnitFault fault);
    void unitZeroOnly();
    void connectionClosed();
    void tcpWithSerial();
    void golden(const QString& file, const QString& device);

    enum Links { Both, Rtu, Tcp };
    struct Scenario {
        const char* name;
        Links links;
        std::function<void(TestRegbridgeLines*)> run;
    };
    static const QList<Scenario>& scenarios();

    struct Edit {
        int row;
        int value;
        QString box;
    };
    std::unique_ptr<ScriptedSlave> m_slave;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<testmode::Page> m_rig;
    std::unique_ptr<Watch> m_watch;
    QString m_dir;
    QString m_link;
    QList<Watch::Cell> m_cells;
    QList<Edit> m_edits;
};
