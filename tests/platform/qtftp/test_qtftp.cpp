// The FTP client layer against a real FTP server on loopback, in passive and
// active mode.

#include "ftpfixture.h"
#include "qftp.h"
#include "testenv.h"

#include <QBuffer>
#include <QSaveFile>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Upper bound in milliseconds for each wait; the QTRY macros return as soon as their condition
// holds, so a passing run does not spend it.
constexpr int kWait = 15000;
// Put into the environment before the fixture is created and given to the logins that should
// succeed; both must stay the same string.
const char* const kPassword = "Qf-7pass";

// Records every finished command with the kind it had.
struct Journal
{
    // The lambdas hold the address of this journal and of the client, so a Journal must stay where
    // it was built and both must live as long as signals can arrive.
    explicit Journal(QFtp& ftp)
    {
        // Kind and error text are copied while the signal is being delivered, so a test can check
        // them after the client has moved on to later commands.
        QObject::connect(&ftp, &QFtp::commandFinished, [this, &ftp](int id, bool error) {
            finished.append({id, ftp.currentCommand(), error, ftp.errorString()});
        });
        // Goes up once per run of the queue: the tests wait for 1, and for 2 after they queue a
        // further command on the same client.
        QObject::connect(&ftp, &QFtp::done, [this](bool) { ++doneCount; });
    }
    struct Entry
    {
        int id;
        QFtp::Command kind;
        bool error;
        QString text;
    };
    QList<Entry> finished;
    int doneCount = 0;
};

// A source whose reads fail once `good` bytes have been read.
class FailingSource : public QBuffer
{
public:
    // Opens itself, so it can be handed to put() at once. The buffer holds all the bytes and
    // size() reports them all; the failure shows only on reading.
    FailingSource(const QByteArray& bytes, qint64 good) : m_good(good)
    {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }

protected:
    // Clips the read that crosses the limit, then reports an error (-1) instead of an end of data.
    // With a limit of 204800, a request for 16384 bytes at position 200000 yields 4800, and the
    // next one fails.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= m_good)
            return -1;
        return QBuffer::readData(data, qMin(maxSize, m_good - pos()));
    }

private:
    qint64 m_good;
};

// Repeatable content, so a test can rebuild what it expects. The first term alone repeats after
// 256 bytes; i / 251 shifts it, so index 0 gives 0 but index 256 gives 1, and a lost or swapped
// block shows up in a comparison.
QByteArray pattern(int size)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}
}  // namespace

// All tests share one server and its folder, and what they store there stays for the tests after
// them. So each test, and each data row that writes, uses names of its own, and each test makes
// its own client.
class TestQtFtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void putGetMkdir_data();
    void putGetMkdir();
    void wrongPasswordKeepsItOutOfErrors();
    void failedCommandDropsQueue();
    void sourceFailingMidwayIsAborted_data();
    void sourceFailingMidwayIsAborted();
    void downloadCheckedAgainstSize_data();
    void downloadCheckedAgainstSize();
    void sizeReplyWithWords_data();
    void sizeReplyWithWords();
    void commandFromFinishedSlot();
    void refusedConnectionAndLineBreaks();

private:
    // Owned by this class: made in initTestCase() and deleted in cleanupTestCase(), which QtTest
    // runs even when the former fails; deleting a null pointer does nothing.
    FtpFixture* m_server = nullptr;
};

void TestQtFtp::initTestCase()
{
    // Must come before the fixture is created and started, so that the password is already in
    // place for whatever start() reads or launches.
    qputenv("CNC_LOGIN_PASSWORD", kPassword);
    m_server = new FtpFixture;
    QVERIFY(m_server->start());
}

void TestQtFtp::cleanupTestCase()
{
    delete m_server;
}

void TestQtFtp::putGetMkdir_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    // 300 * 1024 + 17 is 307217 bytes, no multiple of a usual block size, so the last block is a
    // short one. Each row has its own directory because making one that exists already would fail.
    QTest::newRow("passive, 300 KB") << int(QFtp::Passive) << 300 * 1024 + 17 << "/p300" << "f.bin";
    QTest::newRow("active, 300 KB") << int(QFtp::Active) << 300 * 1024 + 17 << "/a300" << "f.bin";
    // An empty file still needs a data connection that opens and ends without a byte, and must be
    // stored as a file of size 0.
    QTest::newRow("passive, empty") << int(QFtp::Passive) << 0 << "/p0" << "f.bin";
    QTest::newRow("active, empty") << int(QFtp::Active) << 0 << "/a0" << "f.bin";
    // Names go out as UTF-8: the server lists them as given, not as '?'.
    QTest::newRow("passive, Chinese names") << int(QFtp::Passive) << 1000 << QStringLiteral("/加工程序p")
                                            << QStringLiteral("零件程序.txt");
    QTest::newRow("active, Chinese names") << int(QFtp::Active) << 1000 << QStringLiteral("/加工程序a")
                                           << QStringLiteral("零件程序.txt");
}

// Queues a whole session at once and lets the client work through it in order; the get can read
// back the file only because the put before it has finished.
void TestQtFtp::putGetMkdir()
{
    QFETCH(int, mode);
    QFETCH(int, size);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    const QByteArray bytes = pattern(size);
    const QString file = dir + '/' + name;

    QFtp ftp;
    Journal journal(ftp);
    QSignalSpy progress(&ftp, &QFtp::dataTransferProgress);
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    QBuffer target;
    target.open(QIODevice::WriteOnly);

    ftp.setTransferMode(QFtp::TransferMode(mode));
    ftp.connectToHost(m_server->host());
    ftp.login("root", kPassword);
    ftp.mkdir(dir);
    ftp.put(&source, file);
    const int getId = ftp.get(file, &target);
    ftp.close();
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);

    // Seven, because setting the transfer mode and closing are queued commands with a finished
    // signal of their own, like the others.
    QCOMPARE(journal.finished.size(), 7);
    const QList<QFtp::Command> kinds{QFtp::SetTransferMode, QFtp::ConnectToHost, QFtp::Login, QFtp::Mkdir,
                                     QFtp::Put, QFtp::Get, QFtp::Close};
    for (int i = 0; i < kinds.size(); ++i) {
        QCOMPARE(journal.finished[i].kind, kinds[i]);
        QVERIFY2(!journal.finished[i].error, qPrintable(journal.finished[i].text));
    }
    QCOMPARE(journal.finished[5].id, getId);
    // mid(1) drops the leading slash: "/p300" is listed as "p300" in the server's root.
    QVERIFY(QDir(m_server->root()).entryList(QDir::Dirs).contains(dir.mid(1)));
    // Compares the full listing, so a wrongly encoded name or a stray file beside the upload fails
    // here as well.
    QCOMPARE(QDir(m_server->localPath(dir)).entryList(QDir::Files), QStringList{name});
    QCOMPARE(m_server->fileBytes(file), bytes);
    QCOMPARE(target.data(), bytes);
    QCOMPARE(ftp.state(), QFtp::Unconnected);
    if (size > 0) {
        // Upload and download both end at their total; the counts only rise.
        int ends = 0;
        // Starts below 0 so that a first report of 0 bytes passes the check.
        qint64 last = -1;
        for (const auto& report : progress) {
            const qint64 done = report.at(0).toLongLong();
            if (done < last)
                last = -1;  // the download starts from 0 again
            QVERIFY(done >= last);
            last = done;
            QCOMPARE(report.at(1).toLongLong(), qint64(size));
            // Adds 1 for a report that stands at the total. The sum must be 2, one for the put and
            // one for the get, so a total reported twice or left out fails. An empty file is kept
            // out of this block, as a report of 0 would already equal its total.
            ends += done == size;
        }
        QCOMPARE(ends, 2);
    }
}

// The login fails after a good connect, so the journal holds two entries. The error text must say
// something yet not repeat the password, and the connection stays open: the state is Connected,
// neither logged in nor unconnected.
void TestQtFtp::wrongPasswordKeepsItOutOfErrors()
{
    const QString wrong = QStringLiteral("NotThePassword42");
    QFtp ftp;
    Journal journal(ftp);
    ftp.connectToHost(m_server->host());
    ftp.login("root", wrong);
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
    QCOMPARE(journal.finished.size(), 2);
    QVERIFY(journal.finished[1].error);
    QCOMPARE(journal.finished[1].kind, QFtp::Login);
    QVERIFY(!journal.finished[1].text.isEmpty());
    QVERIFY(!journal.finished[1].text.contains(wrong));
    QCOMPARE(ftp.state(), QFtp::Connected);
}

// The get of a missing file is the third command; its failure ends the run, and the mkdir queued
// behind it is dropped without a finished signal. The folder is checked too, to show that the
// command did not reach the server unannounced.
void TestQtFtp::failedCommandDropsQueue()
{
    QFtp ftp;
    Journal journal(ftp);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    ftp.connectToHost(m_server->host());
    ftp.login("root", kPassword);
    ftp.get("/no/such/file", &target);
    ftp.mkdir("/never-made");
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
    QCOMPARE(journal.finished.size(), 3);
    QVERIFY(journal.finished[2].error);
    QCOMPARE(journal.finished[2].kind, QFtp::Get);
    QVERIFY(!ftp.hasPendingCommands());
    QVERIFY(!QFileInfo::exists(m_server->localPath("/never-made")));
}

void TestQtFtp::sourceFailingMidwayIsAborted_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("passive") << int(QFtp::Passive);
    QTest::newRow("active") << int(QFtp::Active);
}

void TestQtFtp::sourceFailingMidwayIsAborted()
{
    // The server is told the file is cut (ABOR), not handed an ended data
    // connection that would store the part as the whole file.
    QFETCH(int, mode);
    // The mode's number in the name keeps the two rows apart, so a record left by the first cannot
    // satisfy the second.
    const QString file = QStringLiteral("/cut%1.bin").arg(mode);
    QFtp ftp;
    Journal journal(ftp);
    // 307200 bytes of which the first 204800 can be read, so the error comes when part of the file
    // is already on its way.
    FailingSource source(pattern(300 * 1024), 200 * 1024);
    ftp.setTransferMode(QFtp::TransferMode(mode));
    ftp.connectToHost(m_server->host());
    ftp.login("root", kPassword);
    ftp.put(&source, file);
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
    QCOMPARE(journal.finished.size(), 4);
    QCOMPARE(journal.finished[3].kind, QFtp::Put);
    QVERIFY(journal.finished[3].error);
    QVERIFY2(journal.finished[3].text.startsWith("Reading the local file failed"), qPrintable(journal.finished[3].text));
    // Polled, since the server may record the cut upload somewhat after the client has reported
    // its failure.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->incompleteUploads().contains(m_server->localPath(file)), kWait);
    // Both replies of the abort were taken: the next command gets its own.
    ftp.mkdir(file + ".after");
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 2, kWait);
    QCOMPARE(journal.finished.last().kind, QFtp::Mkdir);
    QVERIFY2(!journal.finished.last().error, qPrintable(journal.finished.last().text));
    QVERIFY(QFileInfo(m_server->localPath(file + ".after")).isDir());
}

// A send of -1 means the whole file, otherwise the number of bytes sent; claimed counts for the
// ClaimedSize rows; an empty error means the download must succeed. The file has 300000 bytes
// throughout.
void TestQtFtp::downloadCheckedAgainstSize_data()
{
    using Fault = FtpFixture::GetFault;
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("send");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("claimed");
    QTest::addColumn<QString>("error");
    const int half = 150000;
    for (const int mode : {int(QFtp::Passive), int(QFtp::Active)}) {
        const char* name = mode == QFtp::Passive ? "passive" : "active";
        // The server reports success with 226 although half is missing, so the count against SIZE
        // is all that can reveal it.
        QTest::addRow("%s, half the bytes then 226", name)
            << mode << half << int(Fault::TrueSize) << 0 << "Downloading file failed: received 150000 of 300000 bytes";
        // One byte too many is enough: the comparison must be exact and work in both directions,
        // not just catch short files.
        QTest::addRow("%s, more bytes than SIZE said", name)
            << mode << -1 << int(Fault::ClaimedSize) << 299999
            << "Downloading file failed: received 300000 of 299999 bytes";
        // A size known to be 0 must be kept apart from no size at all, or this download would pass
        // unchecked.
        QTest::addRow("%s, SIZE 0 yet bytes sent", name)
            << mode << -1 << int(Fault::ClaimedSize) << 0 << "Downloading file failed: received 300000 of 0 bytes";
        // Without a size nothing tells a short file from a whole one.
        QTest::addRow("%s, no SIZE, half the bytes", name) << mode << half << int(Fault::NoSize) << 0 << "";
        QTest::addRow("%s, no SIZE, whole file", name) << mode << -1 << int(Fault::NoSize) << 0 << "";
    }
}

void TestQtFtp::downloadCheckedAgainstSize()
{
    QFETCH(int, mode);
    QFETCH(int, send);
    QFETCH(int, size);
    QFETCH(int, claimed);
    QFETCH(QString, error);
    const QByteArray bytes = pattern(300000);
    // Built from the row's tag, so each row gets its own file; spaces become underscores.
    const QString file = QStringLiteral("/sized%1.bin").arg(QTest::currentDataTag()).replace(' ', '_');
    QVERIFY(m_server->putFile(file, bytes));
    QVERIFY(m_server->setGetFault(file, {send, FtpFixture::GetFault::Reply226, FtpFixture::GetFault::Size(size),
                                         claimed}));
    QFtp ftp;
    Journal journal(ftp);
    QSignalSpy progress(&ftp, &QFtp::dataTransferProgress);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    ftp.setTransferMode(QFtp::TransferMode(mode));
    ftp.connectToHost(m_server->host());
    ftp.login("root", kPassword);
    ftp.get(file, &target);
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
    // Done ahead of the comparisons below, since a failed one returns from the test at once and
    // would leave the fault set.
    QVERIFY(m_server->clearGetFaults());
    QCOMPARE(journal.finished.size(), 4);
    QCOMPARE(journal.finished[3].kind, QFtp::Get);
    QCOMPARE(journal.finished[3].text, error);
    QCOMPARE(journal.finished[3].error, !error.isEmpty());
    // Bytes go to the target as they come, even when the download then fails; discarding them is
    // up to the caller, as sizeReplyWithWords() does with its QSaveFile.
    QCOMPARE(target.data(), send < 0 ? bytes : bytes.left(send));
    // A total of 0 in the progress signal stands for an unknown size.
    if (size == FtpFixture::GetFault::NoSize)
        QCOMPARE(progress.last().at(1).toLongLong(), 0);

    // Both the data connection and the reply were taken: the session goes on.
    ftp.mkdir(file + ".after");
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 2, kWait);
    QVERIFY2(!journal.finished.last().error, qPrintable(journal.finished.last().text));
    QVERIFY(QFileInfo(m_server->localPath(file + ".after")).isDir());
    if (mode == QFtp::Active)
        FtpFixture::settle();
}

// The rows settle when a size counts as known. A number alone on its line is taken even if another
// line starts with a count ("1 file matches"). Two numbers of equal standing, as in "213-1" and
// "213 300000", or a fraction such as 292.97, leave the size unknown.
void TestQtFtp::sizeReplyWithWords_data()
{
    QTest::addColumn<QString>("sizeReply");
    QTest::addColumn<bool>("known");
    struct Reply
    {
        const char* name;
        QString text;  // empty: SIZE is not understood
        bool known;
    };
    const QList<Reply> replies{
        {"number and a word", "213 300000 bytes", true},
        {"two lines, number last", "213-File size\r\n213 300000", true},
        {"two lines, number first", "213-300000\r\n213 End", true},
        {"plain number", "213 300000", true},
        {"number on a middle line", "213-Status\r\n213-300000\r\n213 End of status", true},
        {"leading count, then the number padded", "213-1 file matches\r\n 300000\r\n213 End", true},
        {"two lines, leading count and a word", "213-1 file matches\r\n213 300000 bytes", false},
        {"two lines, two numbers", "213-1\r\n213 300000", false},
        {"no number", "213 unknown", false},
        {"no whole number", "213 292.97 KB", false},
        {"SIZE not understood", QString(), false},
    };
    // Every reply runs twice, with the file sent whole and cut. The test reads the end of the tag
    // to tell which, so the word "cut" must stay last.
    for (const Reply& reply : replies) {
        QTest::addRow("%s, whole", reply.name) << reply.text << reply.known;
        QTest::addRow("%s, cut", reply.name) << reply.text << reply.known;
    }
}

// The local file is written through a QSaveFile kept only when the download
// succeeded.
void TestQtFtp::sizeReplyWithWords()
{
    QFETCH(QString, sizeReply);
    QFETCH(bool, known);
    using Fault = FtpFixture::GetFault;
    const bool cut = QByteArray(QTest::currentDataTag()).endsWith("cut");
    const int half = 150000;
    const QByteArray bytes = pattern(300000);
    const QString file = QStringLiteral("/worded%1.bin").arg(QTest::currentDataTag()).replace(' ', '_');
    QVERIFY(m_server->putFile(file, bytes));
    // An empty reply text selects NoSize, where SIZE is refused; otherwise the wording set below
    // goes out in answer to SIZE.
    QVERIFY(m_server->setGetFault(
        file, {cut ? half : -1, Fault::Reply226, sizeReply.isEmpty() ? Fault::NoSize : Fault::TrueSize, 0}));
    if (!sizeReply.isEmpty())
        QVERIFY(m_server->setSizeReply(file, sizeReply));
    const QString local = testenv::scratchDir() + "/worded.bin";
    // Gives the local file earlier content, so that a discarded download can be told from one that
    // replaced it.
    QVERIFY(testenv::writeFile(local, "the user's earlier file"));

    QFtp ftp;
    Journal journal(ftp);
    QSignalSpy progress(&ftp, &QFtp::dataTransferProgress);
    QSaveFile target(local);
    QVERIFY(target.open(QIODevice::WriteOnly));
    ftp.connectToHost(m_server->host());
    ftp.login("root", kPassword);
    ftp.get(file, &target);
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
    QVERIFY(m_server->clearGetFaults());
    QCOMPARE(journal.finished.size(), 3);
    const Journal::Entry& get = journal.finished[2];
    QCOMPARE(get.kind, QFtp::Get);
    // Until commit() the bytes sit in a temporary file and the earlier one is untouched; commit()
    // puts the new file in its place, cancelWriting() gives it up.
    if (!get.error)
        QVERIFY(target.commit());
    else
        target.cancelWriting();

    // Of the four combinations only a cut file of known size fails. A cut file of unknown size is
    // accepted, and its 150000 bytes replace the earlier file.
    if (known && cut) {
        QCOMPARE(get.text, QStringLiteral("Downloading file failed: received 150000 of 300000 bytes"));
        QVERIFY(get.error);
        QCOMPARE(testenv::readFile(local), QByteArray("the user's earlier file"));
    } else {
        // Without a size nothing tells a cut file from a whole one.
        QVERIFY2(!get.error, qPrintable(get.text));
        QCOMPARE(testenv::readFile(local), cut ? bytes.left(half) : bytes);
    }
    QCOMPARE(progress.last().at(1).toLongLong(), known ? qint64(bytes.size()) : 0);

    // The reply, however many lines, was taken whole: the session goes on.
    ftp.mkdir(file + ".after");
    QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 2, kWait);
    QVERIFY2(!journal.finished.last().error, qPrintable(journal.finished.last().text));
    QVERIFY(QFileInfo(m_server->localPath(file + ".after")).isDir());
}

// Each next command is queued from the slot that hears of the last one's end. This relies on
// currentCommand() still naming the finished command there, and on the client picking up what was
// added before it goes idle.
void TestQtFtp::commandFromFinishedSlot()
{
    QFtp ftp;
    QList<QFtp::Command> started;
    connect(&ftp, &QFtp::commandStarted, [&](int) { started.append(ftp.currentCommand()); });
    connect(&ftp, &QFtp::commandFinished, [&](int, bool error) {
        if (!error && ftp.currentCommand() == QFtp::ConnectToHost)
            ftp.login("root", kPassword);
        else if (!error && ftp.currentCommand() == QFtp::Login)
            ftp.mkdir("/fromslot");
    });
    QSignalSpy done(&ftp, &QFtp::done);
    ftp.connectToHost(m_server->host());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_server->localPath("/fromslot")), kWait);
    // The exact list shows that each command was started once and in order.
    QCOMPARE(started, (QList<QFtp::Command>{QFtp::ConnectToHost, QFtp::Login, QFtp::Mkdir}));
}

// Three separate cases, each in its own block so that its client is gone before the next begins.
void TestQtFtp::refusedConnectionAndLineBreaks()
{
    {
        QFtp ftp;
        Journal journal(ftp);
        ftp.connectToHost(m_server->host(), 2121);  // nothing listens there
        QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
        QVERIFY(journal.finished[0].error);
        QCOMPARE(ftp.error(), QFtp::ConnectionRefused);
        QVERIFY(journal.finished[0].text.contains(m_server->host()));
    }
    {
        // A name with a line break would smuggle a second command.
        QFtp ftp;
        Journal journal(ftp);
        ftp.connectToHost(m_server->host());
        ftp.login("root", kPassword);
        ftp.mkdir("/a\r\nDELE /victim");
        QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
        // Connect and login are entries 0 and 1, so entry 2 is the mkdir. It must fail as a whole:
        // "/a", the part before the line break, must not be made either.
        QVERIFY(journal.finished[2].error);
        QVERIFY(!QFileInfo::exists(m_server->localPath("/a")));
    }
    {
        QFtp ftp;
        Journal journal(ftp);
        QBuffer buffer;
        buffer.open(QIODevice::ReadOnly);
        // Queued without any connect. The buffer is open and readable, so the failure comes from
        // the missing connection and not from the source.
        ftp.put(&buffer, "/x");
        QTRY_COMPARE_WITH_TIMEOUT(journal.doneCount, 1, kWait);
        QCOMPARE(ftp.error(), QFtp::NotConnected);
    }
}

// Runs the tests under a QCoreApplication: the sockets and the QTRY waits need an event loop, but
// no display.
QTEST_GUILESS_MAIN(TestQtFtp)
#include "test_qtftp.moc"
