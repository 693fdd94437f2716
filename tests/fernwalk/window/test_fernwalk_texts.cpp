// The transfer list's texts: time and speed, one row's measurement, and the
// walk over a local download folder.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "testenv.h"
#include "transfertexts.h"

using namespace TransferTexts;

namespace {
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    return testenv::writeFile(path, bytes);
}
}  // namespace

class TestFernwalkTexts : public QObject
{
    Q_OBJECT
private slots:
    void timeText_data();
    void timeText();
    void speedText_data();
    void speedText();
    void rowUpdate_data();
    void rowUpdate();
    void fileListWalksFoldersOnce();
};

void TestFernwalkTexts::timeText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0:0:0";
    QTest::newRow("five") << 5 << "0:0:5";
    QTest::newRow("3599") << 3599 << "0:59:59";
    QTest::newRow("3600") << 3600 << "1:0:0";
    QTest::newRow("3725") << 3725 << "1:2:5";
    // 400000 s are 111 hours and 400 s. Only the hours are cut to 99; minutes and seconds come
    // from the 400 s left over, 6:40.
    QTest::newRow("hours capped") << 400000 << "99:6:40";
    // C++ division rounds toward zero, so -65 / 60 is -1 and -65 % 60 is -5.
    QTest::newRow("negative truncates toward zero") << -65 << "0:-1:-5";
}

void TestFernwalkTexts::timeText()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(getTimeStr(seconds), text);
}

void TestFernwalkTexts::speedText_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0 Bytes/s";
    QTest::newRow("512") << 512 << "512 Bytes/s";
    // Numbers are written with three significant digits, so one of four digits, 1000 to 1023,
    // turns to exponent form.
    QTest::newRow("1023 in exponent form") << 1023 << "1.02e+03 Bytes/s";
    QTest::newRow("1024") << 1024 << "1KB/s";
    QTest::newRow("1500") << 1500 << "1KB/s";
    QTest::newRow("2500") << 2500 << "2KB/s";
    QTest::newRow("1048575") << 1048575 << "1.02e+03KB/s";
    QTest::newRow("1 MiB") << 1048576 << "1MB/s";
    QTest::newRow("1 GiB") << 1073741824 << "1GB/s";
    QTest::newRow("int max") << 2147483647 << "1GB/s";
}

void TestFernwalkTexts::speedText()
{
    QFETCH(int, bytes);
    QFETCH(QString, text);
    QCOMPARE(getSpeedStr(bytes), text);
}

// The first six columns are the arguments of rowUpdate in their order, the other five the fields
// expected back.
void TestFernwalkTexts::rowUpdate_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("dir");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("spent");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("speed");
    // 5000 bytes in 2 s are 2500 a second, shown as 2KB/s. The time left fits spent x (100 -
    // percent) / percent, here 2 x 50 / 50.
    QTest::newRow("10000-byte upload, 5000 after 2 s")
        << 5000 << 1 << 10000 << true << false << 2 << 50 << "5000/10000" << "0:0:2" << "0:0:2" << "2KB/s";
    QTest::newRow("30 MB half done")
        << 15000000 << 0 << 30000000 << false << false << 10 << 50 << "15000000/30000000" << "0:0:10"
        << "0:0:10" << "1MB/s";
    // With no second gone there is nothing to divide by, so speed and time left have their own
    // texts.
    QTest::newRow("first second: no speed, unknown time left")
        << 0 << 0 << 10000 << true << false << 0 << 0 << "0/10000" << "0:0:0" << "??:??:??" << "";
    // With size 0 no percentage can be computed; 50 stands in, which makes the time left equal to
    // the time spent.
    QTest::newRow("empty file shows 50")
        << 0 << 0 << 0 << false << false << 4 << 50 << "0/0" << "0:0:4" << "0:0:4" << "0 Bytes/s";
    QTest::newRow("folder upload")
        << 700 << 3 << 0 << true << true << 1 << 50 << "正在上传文件夹..." << "0:0:1" << "0:0:1" << "700 Bytes/s";
    QTest::newRow("folder download counts files")
        << 4096 << 7 << 0 << false << true << 2 << 50 << "已下载文件：7" << "0:0:2" << "0:0:2" << "2KB/s";
    // 200 percent is held at 100, which leaves 0 s; the speed uses the real bytes, 20000 / 3 =
    // 6666, or 6KB/s.
    QTest::newRow("more than announced shows 100")
        << 20000 << 0 << 10000 << false << false << 3 << 100 << "20000/10000" << "0:0:3" << "0:0:0"
        << "6KB/s";
    // 2000000000 x 100 does not fit in a 32-bit int, so the percentage must not be computed that
    // way in int. 95.2 is cut to 95, and 20000000 bytes a second to 19MB/s.
    QTest::newRow("large file no overflow")
        << 2000000000 << 0 << 2100000000 << false << false << 100 << 95 << "2000000000/2100000000"
        << "0:1:40" << "0:0:5" << "19MB/s";
}

void TestFernwalkTexts::rowUpdate()
{
    QFETCH(int, done);
    QFETCH(int, files);
    QFETCH(int, size);
    QFETCH(bool, upload);
    QFETCH(bool, dir);
    QFETCH(int, elapsed);
    // The namespace has to be named: inside this class the plain name finds the test method, which
    // hides the function.
    const RowUpdate row = TransferTexts::rowUpdate(done, files, size, upload, dir, elapsed);
    QTEST(row.percent, "percent");
    QTEST(row.sizeText, "sizeText");
    QTEST(row.spent, "spent");
    QTEST(row.left, "left");
    QTEST(row.speed, "speed");
}

void TestFernwalkTexts::fileListWalksFoldersOnce()
{
    const QString root = testenv::scratchDir() + "/walk";
    // Files left by an earlier run would spoil the list, and QFile::link fails where the link
    // already exists.
    QDir(root).removeRecursively();
    QVERIFY(writeFile(root + "/a.cnc", "12345"));
    QVERIFY(writeFile(root + "/.hidden", "12"));
    QVERIFY(writeFile(root + "/sub/b.cnc", "1234567"));
    QVERIFY(writeFile(root + "/sub/deeper/c.cnc", "1"));
    QVERIFY(writeFile(root + "/.dotdir/skipped", "1"));
    QVERIFY(QFile::link(root + "/a.cnc", root + "/alink.cnc"));   // file links left out
    QVERIFY(QFile::link(root, root + "/sub/loop"));               // a loop ends

    QStringList names;
    qint64 bytes = 0;
    for (const QFileInfo& f : GetFileList(root)) {
        names << f.absoluteFilePath().mid(root.size() + 1);
        bytes += f.size();
    }
    names.sort();
    // Each file appears once, though sub/loop leads back to root. A hidden file is listed, a
    // hidden folder is not entered.
    QCOMPARE(names, (QStringList{".hidden", "a.cnc", "sub/b.cnc", "sub/deeper/c.cnc"}));
    QCOMPARE(bytes, qint64(15));
    QVERIFY(GetFileList(root + "/a.cnc").isEmpty());
    QVERIFY(GetFileList(root + "/missing").isEmpty());
    QVERIFY(GetFileList(QString()).isEmpty());
}

QTEST_GUILESS_MAIN(TestFernwalkTexts)
#include "test_fernwalk_texts.moc"
