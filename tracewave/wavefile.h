#pragma once

// Wave files (*.nscp, *.bin: QDataStream, magic 5555) and controller point
// files (*.CNC: a version line, then comma items). No widgets: the window
// feeds and takes plain data.

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>

namespace wavefile {

constexpr int32_t kMagic = 5555;
constexpr int kProbes = 4;

struct ProbeRecord
{
    QString type, axis, channel;
};

struct Point
{
    double key = 0;
    double value = 0;
};

// What a wave file holds: the mask, one record per set bit, and per probe
// with a set bit its (t, value) pairs in file order.
struct Wave
{
    int32_t mask = 0;
    std::array<ProbeRecord, kProbes> records;
    std::array<QVector<Point>, kProbes> points;
    double firstKey = 0;  // t read last in the first row
    double lastKey = 0;   // t read last overall
};

enum class ReadResult { Ok, NotWave, Truncated };

// Writes magic, mask and the records of the set bits.
void writeHeader(QIODevice* device, int32_t mask, const std::array<ProbeRecord, kProbes>& records);
// The rows t = start, start + step, ... while t < end of the probes of
// mask, value(k, t) giving probe k's value at t.
Wave sampled(int32_t mask, const std::array<ProbeRecord, kProbes>& records, double start, double end, double step,
             const std::function<double(int, double)>& value);
// Writes the row count and the rows of sampled().
void writeRows(QIODevice* device, int32_t mask, double start, double end, double step,
               const std::function<double(int, double)>& value);

// Writes a wave as it was read: the records and rows of the probes of
// `mask` (a subset of wave.mask), whose point counts are one.
void writeWave(QIODevice* device, const Wave& wave, int32_t mask);

// Whether b holds a's mask, its records and points, bit for bit.
bool sameWave(const Wave& a, const Wave& b);

// Reads a whole wave file. A row count beyond the bytes left gives
// Truncated and no rows; exactly one row's bytes beyond the count are a
// row the count left out.
ReadResult readWave(QIODevice* device, Wave* wave);

struct PointFile
{
    int32_t mask = 0;
    bool hasRectangle = false;
    std::array<Point, 4> corners;
    std::array<QVector<Point>, kProbes> points;
    double startKey = 0;
    double endKey = 0;
};

enum class PointResult { Ok, WrongVersion, NoItems, NoProbes, ShortRow, ShortRectangle };

// Items of the lines after the first: each line's part before '#', split at
// ',' with empty parts kept.
QStringList pointItems(const QList<QByteArray>& lines);
// Reads a point file: the first line must equal version (a byte order
// mark before it skipped). Lines end at LF, or at CR in a file without LF;
// blank lines at the end hold no item.
PointResult readPointFile(QIODevice* device, const QString& version, PointFile* file);
QString pointResultText(PointResult result);

}  // namespace wavefile
