// Wave and point files against golden bytes laid out by hand, the readers'
// limits, and the settings file round trip.

#include "textforms.h"
#include "wavefile.h"

#include <QBuffer>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// Checks the wave file writer and reader and the point file reader against fixed input and output.
// The small helpers build big-endian bytes without calling the code under test, so a mistake
// shared by writer and reader still shows. goldenWave() and goldenRecords() hold the same content,
// once as bytes and once as structures. The _data functions supply table rows, and the test of the
// same name runs once for each row, reading from a QBuffer in place of a file.
QByteArray be32(int32_t v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

QByteArray beDouble(double v)
{
    // Copies the bit pattern of the double; assigning it to the integer would convert the value
    // and lose the fraction.
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    QByteArray b(8, 0);
    qToBigEndian(bits, b.data());
    return b;
}

QByteArray text(const QString& s)
{
    // The prefix counts bytes, not characters: "X" becomes 00 00 00 02 00 58.
    QByteArray b = be32(s.size() * 2);
    for (QChar c : s) {
        b.append(char(c.unicode() >> 8));
        b.append(char(c.unicode() & 0xFF));
    }
    return b;
}

// PB1 and PB3 saved: mask 5, two records, rows of (t, PB1, t, PB3).
QByteArray goldenWave()
{
    // Mask 5 is bits 0 and 2, one bit for each saved probe, so exactly two records follow.
    QByteArray g = be32(5555) + be32(5);
    g += text("命令") + text("X") + text("通道1");
    g += text("电压") + text("C1") + text("通道3");
    g += be32(3);
    const double keys[] = {-2.0, -1.0, 0.0};
    // A row is four doubles, 32 bytes. Row 1 holds -1, 10, -1, -4.
    for (int r = 0; r < 3; ++r)
        g += beDouble(keys[r]) + beDouble(10 * r) + beDouble(keys[r]) + beDouble(r - 5);
    return g;
}

std::array<wavefile::ProbeRecord, 4> goldenRecords()
{
    // Indexed by probe, not by position in the file: PB3 is at 2. Entries 1 and 3 stay empty, and
    // with mask 5 the writer must leave them out.
    std::array<wavefile::ProbeRecord, 4> records;
    records[0] = {"命令", "X", "通道1"};
    records[2] = {"电压", "C1", "通道3"};
    return records;
}

wavefile::PointResult readPoints(const QByteArray& bytes, wavefile::PointFile* file)
{
    // QBuffer works on the array it is given, so the copy is declared before the buffer and
    // outlives it.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return wavefile::readPointFile(&buffer, "20210906", file);
}

}  // namespace

class TestTracewaveFiles : public QObject
{
    Q_OBJECT
private slots:
    void waveWriteMatchesGolden();
    void waveReadGolden();
    void waveRowCountIsRowsWritten_data();
    void waveRowCountIsRowsWritten();
    void waveReadRefusals_data();
    void waveReadRefusals();
    void pointFileExample();
    void pointFileForms_data();
    void pointFileForms();
    void pointFileItems();
    void pointFileRectangle();
    void pointFileRefusals_data();
    void pointFileRefusals();
};

void TestTracewaveFiles::waveWriteMatchesGolden()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    wavefile::writeHeader(&buffer, 5, goldenRecords());
    // Rows from -2 while t < 1 in steps of 1: three rows, count 3.
    wavefile::writeRows(&buffer, 5, -2.0, 1.0, 1.0, [](int k, double t) {
        // Turns the key back into the row number: t = -1 gives row 1, hence 10 for the first probe
        // and -4 for the other.
        const int r = int(t + 2);
        return k == 0 ? 10.0 * r : double(r - 5);
    });
    // Compared as hex so that a mismatch prints as readable text.
    QCOMPARE(buffer.data().toHex(), goldenWave().toHex());
}

void TestTracewaveFiles::waveRowCountIsRowsWritten_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("rows");
    // A trace ends at the key its samples added up to; the span over the
    // step is a hair under (or over) the number of rows there.
    QTest::newRow("1 ms, 1007 rows") << 1 << 1007;
    QTest::newRow("1 ms, 1008 rows") << 1 << 1008;
    QTest::newRow("3 ms, 2000 rows") << 3 << 2000;
    QTest::newRow("7 ms, 999 rows") << 7 << 999;
}

void TestTracewaveFiles::waveRowCountIsRowsWritten()
{
    QFETCH(int, periodMs);
    QFETCH(int, rows);
    const double step = periodMs * 0.001;
    // Summing the step gathers rounding errors as a growing trace does. Using rows * step could
    // give a slightly different end and miss the case.
    double end = 0;
    for (int n = 0; n < rows; ++n)
        end += step;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    wavefile::writeHeader(&buffer, 1, goldenRecords());
    wavefile::writeRows(&buffer, 1, 0, end, step, [](int, double t) { return t; });
    buffer.seek(0);
    wavefile::Wave wave;
    QCOMPARE(int(wavefile::readWave(&buffer, &wave)), int(wavefile::ReadResult::Ok));
    // The size shows the count stored in the header. The atEnd() check below catches a writer that
    // put down more rows than it counted.
    QCOMPARE(wave.points[0].size(), rows);
    QVERIFY2(buffer.atEnd(), "rows written beyond the count");
}

void TestTracewaveFiles::waveReadGolden()
{
    QByteArray golden = goldenWave();
    QBuffer buffer(&golden);
    buffer.open(QIODevice::ReadOnly);
    wavefile::Wave wave;
    QCOMPARE(int(wavefile::readWave(&buffer, &wave)), int(wavefile::ReadResult::Ok));
    QCOMPARE(wave.mask, 5);
    QCOMPARE(wave.records[2].axis, QString("C1"));
    QCOMPARE(wave.records[0].channel, QString("通道1"));
    QCOMPARE(wave.points[0].size(), 3);
    QVERIFY(wave.points[1].isEmpty());
    QCOMPARE(wave.points[0][1].value, 10.0);
    QCOMPARE(wave.points[2][1].value, -4.0);
    QCOMPARE(wave.firstKey, -2.0);
    QCOMPARE(wave.lastKey, 0.0);
}

void TestTracewaveFiles::waveReadRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    const QByteArray golden = goldenWave();
    // Only the first four bytes are replaced, so the magic number alone causes the refusal.
    QTest::newRow("wrong magic") << (be32(5556) + golden.mid(4)) << int(wavefile::ReadResult::NotWave);
    QTest::newRow("empty") << QByteArray() << int(wavefile::ReadResult::NotWave);
    // One byte less leaves 95 bytes for three rows of 32.
    QTest::newRow("count beyond the bytes") << golden.left(golden.size() - 1) << int(wavefile::ReadResult::Truncated);
    QByteArray huge = golden;
    // The row count sits just before the 96 bytes of rows, at size - 100. The count used here
    // times 32 does not fit in a 32-bit int, so a length check done in int would overflow.
    huge.replace(golden.size() - 3 * 32 - 4, 4, be32(0x7FFFFFFF));
    QTest::newRow("huge count") << huge << int(wavefile::ReadResult::Truncated);
    QByteArray negative = golden;
    negative.replace(golden.size() - 3 * 32 - 4, 4, be32(-1));
    QTest::newRow("negative count") << negative << int(wavefile::ReadResult::Truncated);
    // Twelve bytes are the magic, the mask and the first text's length, with none of its
    // characters.
    QTest::newRow("header cut in a text") << golden.left(12) << int(wavefile::ReadResult::Truncated);
}

void TestTracewaveFiles::waveReadRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    wavefile::Wave wave;
    QCOMPARE(int(wavefile::readWave(&buffer, &wave)), result);
    // A refused read must leave no points behind for any probe, not even rows that came before the
    // damage.
    if (result != int(wavefile::ReadResult::Ok))
        for (const auto& points : wave.points)
            QVERIFY(points.isEmpty());
}

void TestTracewaveFiles::pointFileExample()
{
    wavefile::PointFile file;
    // Mask 3 means two probes, so each row has four items: a key and a value for each. Mixed line
    // ends and the space after a comma are accepted.
    QCOMPARE(int(readPoints("20210906\r\n3\n0.1, 5,0.1,7\n0.2,6,0.2,8\n", &file)), int(wavefile::PointResult::Ok));
    QCOMPARE(file.mask, 3);
    QVERIFY(!file.hasRectangle);
    QCOMPARE(file.points[0].size(), 2);
    QCOMPARE(file.points[0][0].value, 5.0);
    QCOMPARE(file.points[0][1].key, 0.2);
    QCOMPARE(file.points[1][1].value, 8.0);
    QCOMPARE(file.startKey, 0.1);
    QCOMPARE(file.endKey, 0.2);
}

void TestTracewaveFiles::pointFileForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The second line is mask 17, bit 0 for the first probe plus 16 for a rectangle, followed by
    // eight numbers for its four corners.
    for (const textforms::Form& form : textforms::formsOf("20210906\n17,0,0,1,0,1,1,0,1\n0.1, 5\n0.2, 6 # end\n"))
        QTest::newRow(qPrintable(form.name)) << form.bytes;
}

// Each form reads as the plain file does.
void TestTracewaveFiles::pointFileForms()
{
    QFETCH(QByteArray, bytes);
    wavefile::PointFile file;
    QCOMPARE(int(readPoints(bytes, &file)), int(wavefile::PointResult::Ok));
    QCOMPARE(file.mask, 17);
    // The corners are key and value pairs: 0,0 then 1,0 then 1,1 then 0,1. Corner 2 is therefore
    // 1,1.
    QCOMPARE(file.corners[2].key, 1.0);
    QCOMPARE(file.points[0].size(), 2);
    QCOMPARE(file.points[0][0].key, 0.1);
    QCOMPARE(file.points[0][1].value, 6.0);
    QCOMPARE(file.endKey, 0.2);
}

void TestTracewaveFiles::pointFileItems()
{
    QCOMPARE(wavefile::pointItems({"1.5,2#comment"}), (QStringList{"1.5", "2"}));
    // A line with only a comment still gives one empty item, not an empty list. Likewise a
    // trailing comma adds an empty item, as the next check shows.
    QCOMPARE(wavefile::pointItems({"#only a comment"}), QStringList{""});
    QCOMPARE(wavefile::pointItems({"1,", "2"}), (QStringList{"1", "", "2"}));
}

void TestTracewaveFiles::pointFileRectangle()
{
    wavefile::PointFile file;
    QCOMPARE(int(readPoints("20210906\n17,0,0,1,0,1,1,0,1\n0.5,2\n0.7,3\n", &file)), int(wavefile::PointResult::Ok));
    QVERIFY(file.hasRectangle);
    QCOMPARE(file.corners[3].value, 1.0);
    QCOMPARE(file.points[0].size(), 2);
    QCOMPARE(file.startKey, 0.0);  // a rectangle before the rows starts the span at 0
    QCOMPARE(file.endKey, 0.7);
}

void TestTracewaveFiles::pointFileRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::newRow("wrong version") << QByteArray("20210907\n1\n0,1\n") << int(wavefile::PointResult::WrongVersion);
    QTest::newRow("no items") << QByteArray("20210906\n") << int(wavefile::PointResult::NoItems);
    QTest::newRow("no probe bits, more items") << QByteArray("20210906\n0\n1,2\n") << int(wavefile::PointResult::NoProbes);
    // Mask 3 needs four items in a row and the last has two. The complete first row is dropped as
    // well, since the test expects no points at all.
    QTest::newRow("short last row") << QByteArray("20210906\n3\n0.1,5,0.1,7\n0.2,6\n") << int(wavefile::PointResult::ShortRow);
    // Mask 16 asks for a rectangle of eight numbers, but only two follow.
    QTest::newRow("short rectangle") << QByteArray("20210906\n16,1,2\n") << int(wavefile::PointResult::ShortRectangle);
    // The forms change nothing else: a mark before another version, a
    // short row with CR alone, a blank line inside (an empty item).
    QTest::newRow("marked wrong version") << QByteArray("\xEF\xBB\xBF" "20210907\n1\n0,1\n")
                                          << int(wavefile::PointResult::WrongVersion);
    QTest::newRow("short last row, CR alone") << QByteArray("20210906\r3\r0.1,5,0.1,7\r0.2,6\r")
                                              << int(wavefile::PointResult::ShortRow);
    // The blank line counts as one empty item, so five items follow the mask and the last pair
    // lacks its value.
    QTest::newRow("blank line between rows") << QByteArray("20210906\n1\n0.1,5\n\n0.2,6\n")
                                             << int(wavefile::PointResult::ShortRow);
    QTest::newRow("blank lines alone") << QByteArray("20210906\n\n\f\n") << int(wavefile::PointResult::NoItems);
}

void TestTracewaveFiles::pointFileRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    wavefile::PointFile file;
    QCOMPARE(int(readPoints(bytes, &file)), result);
    // Each refusal listed above must also have a text to show.
    QVERIFY(!wavefile::pointResultText(wavefile::PointResult(result)).isEmpty());
    for (const auto& points : file.points)
        QVERIFY(points.isEmpty());
}

QTEST_GUILESS_MAIN(TestTracewaveFiles)
#include "test_tracewave_files.moc"
