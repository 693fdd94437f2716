#include "wavefile.h"

#include <QDataStream>

#include <cstring>

namespace wavefile {

namespace {

int probeCount(int32_t mask)
{
    int n = 0;
    for (int k = 0; k < kProbes; ++k)
        n += (mask >> k) & 1;
    return n;
}

constexpr qint64 kRowPairBytes = 16;  // two doubles per probe and row

// The lines of a point file, without their ends: LF (a CR before it
// dropped), or in a file without LF, CR alone (old controllers). An end at
// the very end of the text starts no line.
QList<QByteArray> pointLines(const QByteArray& text)
{
    const char end = text.contains('\n') ? '\n' : '\r';
    QList<QByteArray> lines = text.split(end);
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (end == '\n' && line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// The row count, then the rows of the probes of mask.
void writeRowsOf(QIODevice* device, const Wave& wave, int32_t mask)
{
    int32_t rows = 0;
    for (int k = 0; k < kProbes; ++k)
        if (mask & (1 << k))
            rows = int32_t(wave.points[k].size());
    QDataStream out(device);
    out << rows;
    for (int32_t r = 0; r < rows; ++r)
        for (int k = 0; k < kProbes; ++k)
            if (mask & (1 << k))
                out << wave.points[k].at(r).key << wave.points[k].at(r).value;
}

}  // namespace

void writeHeader(QIODevice* device, int32_t mask, const std::array<ProbeRecord, kProbes>& records)
{
    QDataStream out(device);
    out << kMagic << mask;
    for (int k = 0; k < kProbes; ++k)
        if (mask & (1 << k))
            out << records[k].type << records[k].axis << records[k].channel;
}

Wave sampled(int32_t mask, const std::array<ProbeRecord, kProbes>& records, double start, double end, double step,
             const std::function<double(int, double)>& value)
{
    Wave wave;
    wave.mask = mask;
    wave.records = records;
    // Stepped, not counted as (end - start) / step, which may fall a hair
    // short of the steps and drop the last row.
    for (double t = start; t < end; t += step)
        for (int k = 0; k < kProbes; ++k)
            if (mask & (1 << k))
                wave.points[k].append({t, value(k, t)});
    return wave;
}

void writeRows(QIODevice* device, int32_t mask, double start, double end, double step,
               const std::function<double(int, double)>& value)
{
    writeRowsOf(device, sampled(mask, {}, start, end, step, value), mask);
}

void writeWave(QIODevice* device, const Wave& wave, int32_t mask)
{
    writeHeader(device, mask, wave.records);
    writeRowsOf(device, wave, mask);
}

bool sameWave(const Wave& a, const Wave& b)
{
    if (a.mask != b.mask)
        return false;
    for (int k = 0; k < kProbes; ++k) {
        if (!(a.mask & (1 << k)))
            continue;
        const ProbeRecord& r = a.records[k];
        const ProbeRecord& s = b.records[k];
        if (r.type != s.type || r.axis != s.axis || r.channel != s.channel)
            return false;
        const QVector<Point>& p = a.points[k];
        const QVector<Point>& q = b.points[k];
        // Bit for bit: a value that is no number is kept too.
        if (p.size() != q.size()
            || (!p.isEmpty() && std::memcmp(p.constData(), q.constData(), size_t(p.size()) * sizeof(Point)) != 0))
            return false;
    }
    return true;
}

ReadResult readWave(QIODevice* device, Wave* wave)
{
    QDataStream in(device);
    int32_t magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != kMagic)
        return ReadResult::NotWave;
    in >> wave->mask;
    for (int k = 0; k < kProbes; ++k)
        if (wave->mask & (1 << k))
            in >> wave->records[k].type >> wave->records[k].axis >> wave->records[k].channel;
    int32_t rows = 0;
    in >> rows;
    if (in.status() != QDataStream::Ok || rows < 0)
        return ReadResult::Truncated;
    const int probes = probeCount(wave->mask);
    const qint64 rowBytes = probes * kRowPairBytes;
    if (probes > 0 && device->bytesAvailable() < qint64(rows) * rowBytes)
        return ReadResult::Truncated;
    // The previous version counted one row short at times but wrote it:
    // exactly one row's bytes past the count are that row.
    if (probes > 0 && rows < INT32_MAX && device->bytesAvailable() == qint64(rows + 1) * rowBytes)
        ++rows;
    for (int32_t r = 0; r < rows && probes > 0; ++r) {
        for (int k = 0; k < kProbes; ++k) {
            if (!(wave->mask & (1 << k)))
                continue;
            Point p;
            in >> p.key >> p.value;
            wave->points[k].append(p);
            if (r == 0)
                wave->firstKey = p.key;
            wave->lastKey = p.key;
        }
    }
    return in.status() == QDataStream::Ok ? ReadResult::Ok : ReadResult::Truncated;
}

QStringList pointItems(const QList<QByteArray>& lines)
{
    QStringList items;
    for (const QByteArray& line : lines) {
        const int hash = line.indexOf('#');
        const QByteArray part = hash < 0 ? line : line.left(hash);
        for (const QByteArray& item : part.split(','))
            items.append(QString::fromLatin1(item));
    }
    return items;
}

PointResult readPointFile(QIODevice* device, const QString& version, PointFile* file)
{
    QByteArray text = device->readAll();
    // A byte order mark before the version line is no part of it.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    QList<QByteArray> lines = pointLines(text);
    if (lines.isEmpty() || QString::fromLatin1(lines.first()) != version)
        return PointResult::WrongVersion;
    lines.removeFirst();
    // White space that ends the file (blank lines, a form feed) holds no
    // item.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    const QStringList items = pointItems(lines);
    if (items.isEmpty())
        return PointResult::NoItems;
    auto number = [&](int i) { return items.at(i).trimmed().toDouble(); };
    file->mask = items.at(0).trimmed().toInt();
    file->hasRectangle = file->mask & 16;
    const int probes = probeCount(file->mask);
    int i = 1;
    if (file->hasRectangle) {
        if (items.size() < 9)
            return PointResult::ShortRectangle;
        for (int c = 0; c < 4; ++c)
            file->corners[c] = {number(1 + 2 * c), number(2 + 2 * c)};
        i = 9;
    }
    const int rowItems = 2 * probes;
    const int rest = items.size() - i;
    if (rest > 0 && probes == 0)
        return PointResult::NoProbes;
    if (rowItems > 0 && rest % rowItems != 0)
        return PointResult::ShortRow;
    const bool rowsFirst = !file->hasRectangle;
    double end = 0;
    bool firstRow = true;
    while (i < items.size()) {
        for (int k = 0; k < kProbes; ++k) {
            if (!(file->mask & (1 << k)))
                continue;
            const Point p{number(i), number(i + 1)};
            file->points[k].append(p);
            end = std::max(end, p.key);
            if (firstRow && rowsFirst)
                file->startKey = p.key;
            i += 2;
        }
        firstRow = false;
    }
    file->endKey = end;
    return PointResult::Ok;
}

QString pointResultText(PointResult result)
{
    switch (result) {
    case PointResult::Ok: return {};
    case PointResult::WrongVersion: return QStringLiteral("\t加载的不是示波器CNC点文件。\n\r");
    case PointResult::NoItems: return QStringLiteral("\tCNC点文件没有数据\n\r");
    case PointResult::NoProbes: return QStringLiteral("\tCNC点文件没有使能探针\n\r");
    case PointResult::ShortRow: return QStringLiteral("\tCNC点文件最后一行的点不完整\n\r");
    case PointResult::ShortRectangle: return QStringLiteral("\tCNC点文件的矩形不完整\n\r");
    }
    return {};
}

}  // namespace wavefile
