#include "lineends.h"

#include <QHash>
#include <QStringView>

#include <algorithm>

namespace {

// In the order a tie for the most common end is settled.
enum Kind : quint8 { Lf, CrLf, Cr, ParagraphEnd, FrameStart, FrameEnd, KindCount };

QString endText(quint8 kind)
{
    switch (kind) {
    case CrLf:
        return QStringLiteral("\r\n");
    case Cr:
        return QStringLiteral("\r");
    case ParagraphEnd:
        return QString(QChar(0x2029));
    case FrameStart:
        return QString(QChar(0xFDD0));
    case FrameEnd:
        return QString(QChar(0xFDD1));
    default:
        return QStringLiteral("\n");
    }
}

// The lines between the LFs; one more than there are LFs.
QVector<QStringView> linesOf(const QString& text)
{
    QVector<QStringView> lines;
    const QStringView all(text);
    int start = 0;
    for (int at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), start)) {
        lines.append(all.mid(start, at - start));
        start = at + 1;
    }
    lines.append(all.mid(start));
    return lines;
}

// Runs of unique lines anchor the rest (few lines of an NC program repeat);
// past this depth, and between anchors, lines pair from the end of a run.
constexpr int kMaxDepth = 8;

// Gives each line of the new text the end of the old line it stands for:
// the lines both texts begin and end with pair in order, then the lines
// found once in each, in the longest order both keep, and so on between
// them; what is left of a run pairs from its end.
class Pairing
{
public:
    Pairing(const QVector<QStringView>& old, const QVector<quint8>& oldEnds, const QVector<QStringView>& now,
            QVector<quint8>& ends)
        : m_old(old), m_oldEnds(oldEnds), m_now(now), m_ends(ends)
    {
    }

    void run(int a0, int a1, int b0, int b1, int depth)
    {
        while (a0 < a1 && b0 < b1 && m_old.at(a0) == m_now.at(b0))
            pair(a0++, b0++);
        while (a0 < a1 && b0 < b1 && m_old.at(a1 - 1) == m_now.at(b1 - 1))
            pair(--a1, --b1);
        const QVector<QPair<int, int>> anchors =
            a0 < a1 && b0 < b1 && depth < kMaxDepth ? uniqueInOrder(a0, a1, b0, b1) : QVector<QPair<int, int>>();
        for (const auto& anchor : anchors) {
            run(a0, anchor.first, b0, anchor.second, depth + 1);
            pair(anchor.first, anchor.second);
            a0 = anchor.first + 1;
            b0 = anchor.second + 1;
        }
        if (!anchors.isEmpty()) {
            run(a0, a1, b0, b1, depth + 1);
            return;
        }
        for (int n = std::min(a1 - a0, b1 - b0); n > 0; --n)
            pair(--a1, --b1);
    }

private:
    // The old line's end for the new line; the last line of either has none.
    void pair(int a, int b)
    {
        if (b < m_ends.size() && a < m_oldEnds.size())
            m_ends[b] = m_oldEnds.at(a);
    }

    // Lines found exactly once in each run, as (old, new) in the longest
    // order both runs keep.
    QVector<QPair<int, int>> uniqueInOrder(int a0, int a1, int b0, int b1) const
    {
        struct Seen
        {
            int inOld = 0;
            int oldAt = 0;
            int inNew = 0;
        };
        QHash<QStringView, Seen> seen;
        for (int a = a0; a < a1; ++a) {
            Seen& s = seen[m_old.at(a)];
            ++s.inOld;
            s.oldAt = a;
        }
        for (int b = b0; b < b1; ++b) {
            auto it = seen.find(m_now.at(b));
            if (it != seen.end())
                ++it->inNew;
        }
        QVector<QPair<int, int>> candidates;
        for (int b = b0; b < b1; ++b) {
            const Seen s = seen.value(m_now.at(b));
            if (s.inOld == 1 && s.inNew == 1)
                candidates.append({s.oldAt, b});
        }
        // Longest run rising in the old text: tails[k] ends the best run of
        // k + 1 candidates, before[] links each candidate to the one ahead.
        QVector<int> tails;
        QVector<int> before(candidates.size(), -1);
        for (int i = 0; i < candidates.size(); ++i) {
            const auto at = std::lower_bound(tails.begin(), tails.end(), candidates.at(i).first,
                                             [&](int t, int a) { return candidates.at(t).first < a; });
            if (at != tails.begin())
                before[i] = *(at - 1);
            if (at == tails.end())
                tails.append(i);
            else
                *at = i;
        }
        QVector<QPair<int, int>> chosen;
        for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = before.at(i))
            chosen.prepend(candidates.at(i));
        return chosen;
    }

    const QVector<QStringView>& m_old;
    const QVector<quint8>& m_oldEnds;
    const QVector<QStringView>& m_now;
    QVector<quint8>& m_ends;
};

}  // namespace

QString LineEnds::take(const QString& text)
{
    QString out;
    out.reserve(text.size());
    QVector<quint8> ends;
    int counts[KindCount] = {};
    const QChar* chars = text.constData();
    const int size = text.size();
    int from = 0;
    for (int i = 0; i < size; ++i) {
        quint8 kind;
        switch (chars[i].unicode()) {
        case '\n':
            kind = Lf;
            break;
        case '\r':
            kind = i + 1 < size && chars[i + 1] == QLatin1Char('\n') ? CrLf : Cr;
            break;
        case 0x2029:
            kind = ParagraphEnd;
            break;
        case 0xFDD0:
            kind = FrameStart;
            break;
        case 0xFDD1:
            kind = FrameEnd;
            break;
        default:
            continue;
        }
        out.append(chars + from, i - from);
        out.append(QLatin1Char('\n'));
        if (kind == CrLf)
            ++i;
        from = i + 1;
        ends.append(kind);
        ++counts[kind];
    }
    out.append(chars + from, size - from);
    m_common = quint8(std::max_element(counts, counts + KindCount) - counts);
    if (counts[m_common] == ends.size()) {
        m_base.clear();
        m_ends.clear();
    } else {
        m_base = out;
        m_ends = ends;
    }
    return out;
}

QString LineEnds::give(const QString& text) const
{
    if (m_ends.isEmpty()) {
        if (m_common == Lf)
            return text;
        QString out = text;
        return out.replace(QLatin1Char('\n'), endText(m_common));
    }
    const QVector<quint8> ends = endsFor(text);
    QString out;
    out.reserve(text.size() + ends.size());
    int from = 0;
    for (quint8 kind : ends) {
        const int at = text.indexOf(QLatin1Char('\n'), from);
        out.append(text.constData() + from, at - from);
        out.append(endText(kind));
        from = at + 1;
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

void LineEnds::rebase(const QString& text)
{
    if (m_ends.isEmpty())
        return;
    m_ends = endsFor(text);
    m_base = text;
}

QVector<quint8> LineEnds::endsFor(const QString& text) const
{
    const QVector<QStringView> old = linesOf(m_base);
    const QVector<QStringView> now = linesOf(text);
    QVector<quint8> ends(now.size() - 1, m_common);
    Pairing(old, m_ends, now, ends).run(0, old.size(), 0, now.size(), 0);
    return ends;
}
