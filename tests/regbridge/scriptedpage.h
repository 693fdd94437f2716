#pragma once

// A register-map page whose link page reaches a scripted slave, over TCP or
// over a pty.

#include "ptypair.h"
#include "scriptedslave.h"
#include "testmodepage.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <memory>

namespace scriptedpage {

// Makes the slave with `registers` and a page with `rows` whose link page
// reaches it over `link` ("tcp" or "rtu", through a pty made here); test
// mode not yet on. False when any of them does not start.
// `extraCom` adds to the link settings or replaces them.
inline bool open(std::unique_ptr<ScriptedSlave>& slave, std::unique_ptr<PtyPair>& pty,
                 std::unique_ptr<testmode::Page>& page, const QString& dir, const QString& link,
                 const QList<masterrig::Row>& rows, const QMap<int, int>& registers,
                 const QVariantMap& extraCom = QVariantMap())
{
    const auto with = [&extraCom](QVariantMap com) {
        for (auto it = extraCom.cbegin(); it != extraCom.cend(); ++it)
            com[it.key()] = it.value();
        return com;
    };
    slave = std::make_unique<ScriptedSlave>();
    slave->registers = registers;
    page = std::make_unique<testmode::Page>();
    if (link == QLatin1String("rtu")) {
        pty = std::make_unique<PtyPair>();
        // The copy of a doubled reply comes before the next request (100 ms
        // after a reply): one that came after it could not be told apart
        // on a serial line.
        return pty->start() && slave->openRtu(pty->b(), testmode::Station)
               && page->open(dir, with(masterrig::serialLink(pty->a(), testmode::Station, 100)), rows);
    }
    return slave->listenTcp(testenv::host(), masterrig::TcpPort)
           && page->open(dir, with(masterrig::tcpLink(testenv::host())), rows);
}

}  // namespace scriptedpage

namespace scriptedpage {

// Samples a page's value cells and state every 100 ms against its slave.
// A cell shows nothing, or a value a reply of the slave carried for its
// register (since the page last said the device, or the cell's unit, does
// not answer, or the port is not available: nothing read before is shown
// after it), and never
// goes back to a value the register held before one the cell showed. No
// value is shown under "已连接" once the slave has sent no reply for
// `currentForMs`, or the master's stale time when longer (a reply it saw
// late lengthens it), and the time the page takes to say so. The page says
// the device, or a unit, does not answer only while it has sent nothing
// for a while. Counts blank cells and the values each cell showed.
class Watch
{
public:
    static constexpr int PeriodMs = 100;
    // A row's register (-1: a row that maps nothing, which shows nothing),
    // the second of a 32-bit pair (or -1), and its unit behind a gateway
    // (or -1).
    struct Cell {
        int reg;
        int high = -1;
        int unit = -1;
    };
    // What the slave sent this long ago has reached the page's state.
    static constexpr int SeenWithinMs = 600;
    // How long the page is watched for saying the device does not answer
    // after the slave sent something.
    static constexpr int ShownWithinMs = 1500;
    // A reply sent this long before the page said the device does not
    // answer may still have been taken before it.
    static constexpr int TakenBeforeSilenceMs = 1000;
    // What the page may take, on a loaded machine, to say that it waits.
    static constexpr int SaidWithinMs = 2000;
    // A sample this much later than due follows a stall of the event loop.
    static constexpr int StallMs = 400;
    // Values may be shown as current this long after the device's last
    // reply: the stale time of a prompt device (a row with a slower one
    // sets the longest reply time).
    int currentForMs = 2000;

    Watch(testmode::Page& page, ScriptedSlave& slave, const QList<Cell>& cells)
        : m_page(page), m_slave(slave), m_cells(cells), m_last(cells.size())
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(PeriodMs);
    }
    void stop() { m_timer.stop(); }
    // Counts afresh from now.
    void restartCounts()
    {
        samples = 0;
        blankCells = 0;
        shown.clear();
    }
    // The share of cell samples that were blank since the counts began.
    double blankShare() const { return samples == 0 ? 0 : double(blankCells) / (samples * m_cells.size()); }
    // Every wrong sample, described: values, then words, then values shown
    // as current too long.
    QString wrongText() const
    {
        return QStringLiteral("%1 samples with a wrong value: ").arg(wrongValueSamples) + wrongValues.join("; ")
               + QStringLiteral(" | %1 with a wrong word: ").arg(wrongWordSamples) + wrongWords.join("; ")
               + QStringLiteral(" | %1 with values shown as current too long: ").arg(staleSamples)
               + staleValues.join("; ");
    }
    bool allRight() const { return wrongValueSamples == 0 && wrongWordSamples == 0 && staleSamples == 0; }

    QStringList wrongValues;
    QStringList wrongWords;
    QStringList staleValues;
    int wrongValueSamples = 0;
    int wrongWordSamples = 0;
    int staleSamples = 0;
    // The longest time values were shown as current after the slave's last
    // reply.
    qint64 longestCurrentMs = 0;
    int samples = 0;
    int blankCells = 0;
    // The distinct values each cell showed.
    QMap<int, QSet<QString>> shown;
    // Each state text, as it changed.
    QStringList states;

private:
    // The last value a cell showed: since when its register held it.
    struct Last {
        QString text;
        qint64 heldFrom = -1;
    };

    bool sent(const Cell& c, uint32_t value, qint64 since) const
    {
        if (c.reg < 0)
            return false;
        if (c.high < 0)
            return m_slave.sentSince(c.reg, int(value), since, c.unit);
        return m_slave.sentSince(c.reg, int(value & 0xFFFF), since, c.unit)
               && m_slave.sentSince(c.high, int(value >> 16), since, c.unit);
    }

    // The units the page says do not answer.
    QList<int> silentUnits() const
    {
        static const QRegularExpression unitSilent(QStringLiteral("单元(\\d+)无应答"));
        QList<int> units;
        auto it = unitSilent.globalMatch(m_page.said());
        while (it.hasNext())
            units << it.next().captured(1).toInt();
        return units;
    }

    void sample()
    {
        ++samples;
        const qint64 now = m_slave.clock().elapsed();
        // The event loop stood still (a loaded machine): the master's and
        // the page's timers due meanwhile have not run yet. Words and the
        // state are judged again once the page has refreshed after them.
        if (m_sampledAt >= 0 && now - m_sampledAt > PeriodMs + StallMs)
            m_judgedFrom = now + MdRegMapSettings::RefreshMs + PeriodMs;
        m_sampledAt = now;
        const bool judged = now >= m_judgedFrom;
        const QString state = m_page.state();
        if (states.isEmpty() || states.last() != state)
            states << state;
        // Said not to answer, that its replies were not taken, or that the
        // port is not available: nothing read before may be shown after.
        if (state.endsWith(QStringLiteral("正在重试")) || state.contains(QStringLiteral("不可用")))
            m_silentAt = now;
        const QList<int> silentUnitsNow = silentUnits();
        for (int unit : silentUnitsNow)
            m_unitSilentAt[unit] = now;
        QStringList bad;
        bool anyShown = false;
        for (int r = 0; r < m_cells.size(); ++r) {
            const QString text = m_page.cell(r);
            if (text.isEmpty()) {
                ++blankCells;
                continue;
            }
            shown[r].insert(text);
            anyShown = true;
            const Cell& c = m_cells.at(r);
            const auto value = uint32_t(text.toLongLong());
            const qint64 silentAt = qMax(m_silentAt, m_unitSilentAt.value(c.unit, -1));
            if (!sent(c, value, silentAt < 0 ? -1 : silentAt - TakenBeforeSilenceMs)) {
                bad << QStringLiteral("row %1 shows %2, which no reply since carried").arg(r).arg(text);
                continue;
            }
            Last& last = m_last[r];
            if (text == last.text || c.high >= 0)
                continue;
            qint64 from = 0;
            qint64 until = 0;
            if (m_slave.lastHeld(c.reg, int(value), c.unit, &from, &until) && until <= last.heldFrom)
                bad << QStringLiteral("row %1 shows %2 again after %3").arg(r).arg(text, last.text);
            last.text = text;
            last.heldFrom = from;
        }
        if (!bad.isEmpty()) {
            ++wrongValueSamples;
            if (wrongValues.size() < 12)
                wrongValues << QStringLiteral("at %1 ms: ").arg(now) + bad.join(QStringLiteral(", "));
        }
        const qint64 sentAgo = now - m_slave.lastSentAt();
        if (judged && state.startsWith(QStringLiteral("设备无应答")) && m_slave.lastSentAt() >= 0 && sentAgo < ShownWithinMs
            && sentAgo > SeenWithinMs) {
            ++wrongWordSamples;
            if (wrongWords.size() < 4)
                wrongWords << QStringLiteral("at %1 ms: said not to answer %2 ms after a reply went").arg(now).arg(sentAgo);
        }
        for (int unit : silentUnitsNow) {
            const qint64 unitAgo = now - m_slave.lastSentAt(unit);
            if (judged && m_slave.lastSentAt(unit) >= 0 && unitAgo < ShownWithinMs && unitAgo > SeenWithinMs) {
                ++wrongWordSamples;
                if (wrongWords.size() < 4)
                    wrongWords << QStringLiteral("at %1 ms: unit %2 said not to answer %3 ms after its reply went")
                                      .arg(now)
                                      .arg(unit)
                                      .arg(unitAgo);
            }
        }
        if (anyShown && state == QStringLiteral("已连接") && m_slave.lastSentAt() >= 0) {
            longestCurrentMs = qMax(longestCurrentMs, sentAgo);
            if (judged && sentAgo > qMax(currentForMs, m_page.staleMs()) + SaidWithinMs) {
                ++staleSamples;
                if (staleValues.size() < 4)
                    staleValues << QStringLiteral("at %1 ms: values shown under \"已连接\" %2 ms after the last reply went")
                                       .arg(now)
                                       .arg(sentAgo);
            }
        }
    }

    testmode::Page& m_page;
    ScriptedSlave& m_slave;
    QList<Cell> m_cells;
    QVector<Last> m_last;
    qint64 m_silentAt = -1;
    QMap<int, qint64> m_unitSilentAt;
    qint64 m_sampledAt = -1;
    qint64 m_judgedFrom = 0;
    QTimer m_timer;
};

}  // namespace scriptedpage
