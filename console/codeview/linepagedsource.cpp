/*
 * Cuts a page of lines out of a file around a byte position without loading the rest. setRows()
 * has to split the page first; pageAt() then reads backwards from the position in chunks, counting
 * newlines, and forwards from the same place. The backward pass leaves its line count in
 * m_linesBefore, and the forward pass fills the rows still free.
 */
#include "linepagedsource.h"

#include <QFile>

#include <algorithm>

namespace {

// Bytes fetched per backward step: one read instead of one seek per byte.
constexpr qint64 kBackChunk = 4096;

}  // namespace

LinePagedSource::~LinePagedSource()
{
    close();
}

void LinePagedSource::close()
{
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
}

bool LinePagedSource::open(const QString& name)
{
    close();
    m_path = name;
    if (name.startsWith(QLatin1String("MDI"))) {
        m_mode = MemoryText;
        m_memText.clear();
        m_memPos = 0;
        return true;
    }
    if (name.startsWith(QLatin1String("DNC"))) {
        m_mode = NoSource;
        return true;
    }
    m_mode = FileText;
    m_file = fopen(QFile::encodeName(name).constData(), "rb");
    return m_file != nullptr;
}

void LinePagedSource::setRows(int lineCount)
{
    m_upper = lineCount / 2 + (lineCount % 2 ? 1 : 0);
    m_lower = lineCount - m_upper;
}

QString LinePagedSource::pageAt(qint64 pos)
{
    if (m_mode == FileText) {
        // Opened again for every page, so text appended meanwhile is seen.
        close();
        m_file = fopen(QFile::encodeName(m_path).constData(), "rb");
        if (!m_file)
            return QString();
    }
    // A statement of its own: readAfter() needs m_linesBefore, and the operands of + may be
    // evaluated in either order.
    const QString before = readBefore(pos);
    return before + readAfter(pos);
}

QString LinePagedSource::readBefore(qint64 pos)
{
    m_targetRow = 1;
    m_linesBefore = 0;
    if (m_mode != FileText || !m_file || pos < 1)
        return QString();
    if (fseeko(m_file, 0, SEEK_END) != 0)
        return QString();
    pos = qMin<qint64>(pos, ftello(m_file));

    QByteArray taken;  // in reverse order
    int count = 0;
    bool done = false;
    QByteArray chunk;
    for (qint64 end = pos; end > 0 && !done;) {
        const qint64 start = qMax<qint64>(0, end - kBackChunk);
        chunk.resize(int(end - start));
        if (fseeko(m_file, start, SEEK_SET) != 0
            || fread(chunk.data(), 1, size_t(chunk.size()), m_file) != size_t(chunk.size()))
            break;
        for (int i = chunk.size() - 1; i >= 0; --i) {
            const char c = chunk.at(i);
            if (c == '\n') {
                // The newline beyond m_upper belongs to the line above the page. With m_upper 2
                // and three lines a, b and c, each ended by a newline, read back from the end, the
                // third newline found stops the loop and b and c remain.
                if (++count > m_upper) {
                    done = true;
                    break;
                }
            } else if (c == '\r' || c == '\xff') {
                continue;
            }
            taken.append(c);
        }
        end = start;
    }
    // Bytes were appended last to first, so one reversal restores file order.
    std::reverse(taken.begin(), taken.end());

    if (count >= 1 && count <= m_upper) {
        m_targetRow = count;
        m_linesBefore = count;
    } else if (count > m_upper) {
        m_targetRow = m_upper;
        m_linesBefore = count - 1;
    }
    return QString::fromLatin1(taken);
}

QString LinePagedSource::readAfter(qint64 pos)
{
    int limit = m_lower;
    // Near the top the free rows go below: with 11 above, 10 below and only 3 lines found, the
    // limit is 18.
    if (m_linesBefore != m_upper)
        limit = m_upper + m_lower - m_linesBefore;

    QByteArray out;
    int count = 0;
    auto take = [&](char c, char next, bool hasNext) {
        // Line-end translation: CR LF reads as LF.
        if (c == '\r' && hasNext && next == '\n')
            return true;
        // The newline that reaches the limit is left out, so no empty row follows; limits of 0 and
        // 1 both give one line.
        if (c == '\n' && ++count >= limit)
            return false;
        out.append(c);
        return true;
    };

    if (m_mode == MemoryText) {
        if (pos < 0 || pos > m_memText.size())
            return QString();
        for (qint64 i = pos; i < m_memText.size(); ++i) {
            const bool hasNext = i + 1 < m_memText.size();
            if (!take(m_memText.at(int(i)), hasNext ? m_memText.at(int(i + 1)) : 0, hasNext))
                break;
        }
        m_memPos = pos;
        return QString::fromLatin1(out);
    }
    if (m_mode != FileText || !m_file || pos < 0 || fseeko(m_file, pos, SEEK_SET) != 0)
        return QString();

    char buf[4096];
    size_t got = 0;
    bool more = true;
    // One byte is held back so that a CR ending one buffer can still meet the LF starting the
    // next.
    char pending = 0;
    bool hasPending = false;
    while (more && (got = fread(buf, 1, sizeof buf, m_file)) > 0) {
        for (size_t i = 0; i < got && more; ++i) {
            if (hasPending)
                more = take(pending, buf[i], true);
            pending = buf[i];
            hasPending = true;
        }
    }
    // The last byte has no successor, so a closing CR stays.
    if (more && hasPending)
        take(pending, 0, false);
    return QString::fromLatin1(out);
}
