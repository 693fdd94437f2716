// The source file of an upload: what opens, and which changes make the read
// that reaches its end fail.

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uploadsource.h"

namespace {

const QByteArray kText = QByteArray("N1 G01 X1.5 Y2\n").repeated(1000);

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    return f.open(mode) && f.write(bytes) == bytes.size();
}

// Reads the source on in blocks, as the uploads do, until a read gives
// nothing; "failed" when a read failed.
QByteArray readRest(cnc::UploadSource& source, qint64 block)
{
    QByteArray all;
    QByteArray piece(int(block), 0);
    for (;;) {
        const qint64 n = source.read(piece.data(), block);
        if (n < 0)
            return "failed";
        if (n == 0)
            return all;
        all += piece.left(int(n));
    }
}

}  // namespace

class TestUploadSource : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        path = dir.filePath("O1000.cnc");
        QVERIFY(writeFile(path, kText));
        // Past the clock's tick: a change made now gets another change time.
        QThread::msleep(20);
    }

    void readWholeAndAgain_data()
    {
        QTest::addColumn<qint64>("block");
        QTest::newRow("400") << qint64(400);
        QTest::newRow("a divisor of the size") << qint64(kText.size() / 4);
        QTest::newRow("64 KiB") << qint64(65536);
    }

    void readWholeAndAgain()
    {
        QFETCH(qint64, block);
        cnc::UploadSource source;
        QVERIFY(source.openFile(path));
        QCOMPARE(source.size(), qint64(kText.size()));
        QCOMPARE(readRest(source, block), kText);
        QVERIFY(source.seek(0));
        QCOMPARE(readRest(source, block), kText);
    }

    void emptyFile()
    {
        QVERIFY(writeFile(path, QByteArray()));
        cnc::UploadSource source;
        QVERIFY(source.openFile(path));
        QCOMPARE(source.read(400), QByteArray());
        QVERIFY(source.atEnd());
    }

    void onlyRegularFilesOpen()
    {
        const QString lonely = dir.filePath("lonely.fifo");
        const QString fed = dir.filePath("fed.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(lonely).constData(), 0600), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(fed).constData(), 0600), 0);
        // A writer that never closes: its FIFO never ends.
        const int writer = ::open(QFile::encodeName(fed).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "G01\n", 4), ssize_t(4));
        QElapsedTimer clock;
        clock.start();
        cnc::UploadSource source;
        for (const QString& p : {lonely, fed, QStringLiteral("/dev/zero"), dir.path(), dir.filePath("missing")})
            QVERIFY2(!source.openFile(p), qPrintable(p));
        QVERIFY(!source.isOpen());
        QVERIFY(clock.elapsed() < 1000);
        ::close(writer);
        // A link to a regular file is the file.
        const QString link = dir.filePath("link.cnc");
        QVERIFY(QFile::link(path, link));
        QVERIFY(source.openFile(link));
        QCOMPARE(readRest(source, 400), kText);
    }

    // Each change comes after the first block and before the last; the read
    // that reaches the end fails.
    void changedBeforeTheEnd_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("rewritten in place at the same size") << 0;
        QTest::newRow("the same, its times set back") << 1;
        QTest::newRow("cut short") << 2;
        QTest::newRow("grown") << 3;
        QTest::newRow("grown after the last block was read") << 4;
    }

    void changedBeforeTheEnd()
    {
        QFETCH(int, change);
        cnc::UploadSource source;
        QVERIFY(source.openFile(path));
        QCOMPARE(source.read(400), kText.left(400));
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        if (change == 4)
            QCOMPARE(source.read(kText.size() - 400), kText.mid(400));
        QByteArray other = kText;
        other[5000] = 'Y';
        if (change <= 1)
            QVERIFY(writeFile(path, other, QIODevice::ReadWrite));
        if (change == 1) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        if (change == 2)
            QVERIFY(QFile::resize(path, 1000));
        if (change >= 3)
            QVERIFY(writeFile(path, "G0\n", QIODevice::Append));
        QCOMPARE(readRest(source, 400), QByteArray("failed"));
        QVERIFY(!source.errorString().isEmpty());
    }

    // Saved anew under its name while it is read, as many editors save: the
    // open file keeps its bytes, but it is no longer the file of that name.
    void replacedByRename()
    {
        cnc::UploadSource source;
        QVERIFY(source.openFile(path));
        QCOMPARE(source.read(400), kText.left(400));
        const QString saved = dir.filePath("saved.tmp");
        QVERIFY(writeFile(saved, "O2\n"));
        QCOMPARE(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()), 0);
        QCOMPARE(readRest(source, 400), QByteArray("failed"));
    }

private:
    QTemporaryDir dir;
    QString path;
};

QTEST_GUILESS_MAIN(TestUploadSource)
#include "test_uploadsource.moc"
