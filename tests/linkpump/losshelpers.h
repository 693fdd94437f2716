#pragma once

// Helpers of the tests that make a link client lose frames: waits, texts
// and the report list as a readable line.

#include "clientprobe.h"
#include "cncsim.h"

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace losses {

inline bool waitFor(const std::function<bool()>& done, int ms, int pollMs = 20)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(pollMs);
    }
    return true;
}

// n bytes of A to Z over and over: blocks of 400 start with different letters.
inline QByteArray text(int n)
{
    QByteArray t;
    for (int i = 0; i < n; ++i)
        t.append(char('A' + i % 26));
    return t;
}

inline QByteArray le32(int32_t value)
{
    QByteArray out;
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((uint32_t(value) >> shift) & 0xFF));
    return out;
}

inline QByteArray writeBody(int32_t addr, int32_t value)
{
    return QByteArray("D\x01", 2) + le32(addr) + le32(value);
}

// Everything queued before has been sent or dropped: a marker write reaches
// the controller (the link back after its faults). The address is cleared
// first: a marker an earlier test left there proves nothing of this one.
inline bool settled(CncSim& sim, ClientProbe& client, int32_t addr, int32_t marker)
{
    if (!sim.setVar(addr, ~marker))
        return false;
    return waitFor(
        [&] {
            int32_t a = addr, v = marker;
            if (sim.var(addr) == marker && client.queued() == 0)
                return true;
            client.writeVars(&a, 1, &v);
            QThread::msleep(200);
            return false;
        },
        60000);
}

// A call, then `again` for as long as a full queue refuses (4).
inline int32_t queuedAtLast(const std::function<int32_t()>& call, std::function<int32_t()> again = {})
{
    if (!again)
        again = call;
    int32_t result = call();
    for (int i = 0; result == 4 && i < 1000; ++i) {
        QThread::msleep(10);
        result = again();
    }
    return result;
}

inline QString reportsText(const QList<ReportRecord>& reports)
{
    QStringList out;
    for (const ReportRecord& r : reports)
        out << QStringLiteral("(%1,%2,%3)").arg(r.errorCmd).arg(r.cmdState).arg(QString::fromUtf8(r.detail.left(60)));
    return out.join(' ');
}

// Whether a report names the request body (its first bytes in hex).
inline bool named(const QList<ReportRecord>& reports, const QByteArray& body, int32_t state = -1)
{
    const QByteArray hex = body.left(24).toHex(' ');
    for (const ReportRecord& r : reports)
        if ((state < 0 || r.cmdState == state) && r.detail.contains(hex))
            return true;
    return false;
}

// What one connection's text frames did: the transfers announced on it, the
// text each took and whether it was ended.
struct Transfer {
    QByteArray name;
    QByteArray text;
    bool ended = false;
};

struct Walk {
    QList<Transfer> transfers;
    // The first unsound frame, or empty: text and file end only within a
    // transfer announced on the same connection, only the text of that
    // program (as far as it went), and a file end only after all of it.
    QString unsound;
    // File informations, text blocks and file ends walked.
    int textFrames = 0;
};

// Walks the text frames the controller received; `programs` holds the text
// each name may take (a name it lacks takes none) and `refusedTextFrame` the
// text frame the controller refused (not stored).
inline Walk walkTransfers(const QList<CncSim::Receipt>& receipts, const QMap<QByteArray, QByteArray>& programs,
                          int refusedTextFrame)
{
    Walk walk;
    QMap<int, int> open;
    for (const CncSim::Receipt& r : receipts) {
        const QByteArray body = r.frame.mid(7);
        if (body.size() < 2 || body[0] != 'd')
            continue;
        const int sub = body[1];
        if (sub < 1 || sub > 4)
            continue;
        const bool refused = ++walk.textFrames == refusedTextFrame;
        if (sub == 1) {
            if (!refused) {
                QByteArray name = body.mid(4);
                const int zero = name.indexOf('\0');
                if (zero >= 0)
                    name.truncate(zero);
                walk.transfers.append({name, {}});
                open[r.connection] = walk.transfers.size() - 1;
            }
            continue;
        }
        if (!open.contains(r.connection)) {
            walk.unsound =
                QStringLiteral("'d' %1 on connection %2 without its file information").arg(sub).arg(r.connection);
            return walk;
        }
        Transfer& t = walk.transfers[open[r.connection]];
        const QString name = QString::fromLatin1(t.name);
        if (!programs.contains(t.name)) {
            walk.unsound = QStringLiteral("'d' %1 for %2, which takes no text").arg(sub).arg(name);
            return walk;
        }
        const QByteArray program = programs.value(t.name);
        if (sub == 4) {
            if (t.text != program) {
                walk.unsound = QStringLiteral("file end for %1 after %2 of %3 bytes")
                                   .arg(name)
                                   .arg(t.text.size())
                                   .arg(program.size());
                return walk;
            }
            if (!refused) {
                t.ended = true;
                open.remove(r.connection);
            }
        } else if (!refused) {
            const QByteArray block = body.mid(2);
            t.text = sub == 3 ? block : t.text + block;
            if (!program.startsWith(t.text)) {
                walk.unsound = QStringLiteral("%1 holds text that is not its program's start").arg(name);
                return walk;
            }
        }
    }
    return walk;
}

}  // namespace losses
