// DNC text transfer, program start, controller files and error texts
// against the simulator, checked against what it received. Built for both
// revisions; the file and error-text readers of the newest only.

#include "clientprobe.h"
#include "cncsim.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Letters repeat every 26 and 400 is not a multiple of 26, so the second 400-byte block starts
// with 'K' where the first starts with 'A'. A block that is lost, doubled or out of order
// therefore shows when the stored text is compared. All bytes are plain ASCII, so none trips the
// high-byte check.
QByteArray text(int n)
{
    QByteArray t;
    for (int i = 0; i < n; ++i)
        t.append(char('A' + i % 26));
    return t;
}

#if ASYNC_CLIENT_NEWEST
// What cycStart returns when the controller refuses to start a file that does not exist. Tests
// also compare it with 3 at run time to tell which revision's result codes to expect.
constexpr int32_t FullRefused = 103;
#else
constexpr int32_t FullRefused = 3;
#endif

}  // namespace

// One simulator and one connected client serve all the test functions, so state outlives each of
// them. init() restores the common settings; a test that changes anything else has to put it back
// itself.
class TestLinkpumpTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void setTransFileTypeFrames();
    void blocksOf400();
    void textEndsAtHighByte();
    void fileNamesWithPathsRefused();
    void namesThatDoNotFitRefused();
    void emptyNamesAreSent();
    void memoryFullThenDrained();
    void controllerRefusingEveryAppend();
    void fileEndClearsAcceptance();
    void refusalsSaidWithDebugOff();
    void queryNamesTheTransfer_data();
    void queryNamesTheTransfer();
    void resetAndCycleStart();
    void currentErrorFile();
    void currentErrorFileBadInput();
    void runningProgram();
#if ASYNC_CLIENT_NEWEST
    void fileInformationPaths();
    void writeFileInPieces();
    void currentErrorText();
    void setCncType();
#endif

private:
    // Text-transfer request bodies ('d' sub-codes with their payload sizes).
    QStringList transfers();
    CncSim sim;
    // Made and connected once in initTestCase(). Tests that need a client with no history or no
    // error callback make their own.
    ClientProbe* client = nullptr;
};

void TestLinkpumpTransfer::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    client = new ClientProbe(this);
    // Installed before connecting, so a report made during the connect is recorded as well; init()
    // then discards it before the first test.
    client->setErrCallback(&ReportLog::callback);
    QVERIFY(client->tcpConnect(sim.host().toLatin1()));
}

// Runs before every test function and every data row. Faults go first, and the records of frames
// and reports are emptied last, so that a test sees only what it caused itself. Only channel 1 is
// reset here: tests that start a program on channel 2 or 3 reset that channel themselves.
void TestLinkpumpTransfer::init()
{
    sim.clearFaults();
    sim.control({{"cmd", "dnc_capacity"}, {"value", 65536}});
    sim.control({{"cmd", "reset"}, {"channel", 1}});
    sim.control({{"cmd", "drain"}});
    sim.control({{"cmd", "dnc_refusal"}, {"state", 3}});
    QVERIFY(sim.clearReceived());
    ReportLog::take();
}

// Turns the recorded 'd' frames into short strings, in order of arrival, so a whole exchange can
// be compared at once. The body follows seven leading bytes: 'd', 3 and 400 text bytes become
// "over:400", while 'd', 1, 1, 3 becomes "set1:3", the last number being the type byte as sent.
// Frames with another request code are left out.
QStringList TestLinkpumpTransfer::transfers()
{
    QStringList out;
    for (const QByteArray& f : sim.received("protocol")) {
        const QByteArray body = f.mid(7);
        if (!body.startsWith('d'))
            continue;
        // A body of the single byte 'd' has no sub-code and is listed as "d-1" instead of being
        // read past its end.
        const int sub = body.size() > 1 ? body[1] : -1;
        if (sub == 2 || sub == 3)
            out << QStringLiteral("%1:%2").arg(sub == 3 ? "over" : "app").arg(body.size() - 2);
        else if (sub == 1 || sub == 6)
            out << QStringLiteral("set%1:%2").arg(sub).arg(int(body[3]));
        else
            out << QStringLiteral("d%1").arg(sub);
    }
    return out;
}

void TestLinkpumpTransfer::setTransFileTypeFrames()
{
    // An unknown type, channel 0 and a null name each give 1 before anything is sent, which the
    // empty list below confirms.
    QCOMPARE(client->setTransFileType(3, 1, "DNC", false), 1);
    QCOMPARE(client->setTransFileType(1, 0, "DNC", false), 1);
    QCOMPARE(client->setTransFileType(1, 1, nullptr, false), 1);
    QVERIFY(transfers().isEmpty());

    // DNC: the file information, then an empty overwrite.
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 0);
    QCOMPARE(transfers(), (QStringList{"set1:1", "over:0"}));
    sim.clearReceived();
    // A program file under its own name: no overwrite.
    QCOMPARE(client->setTransFileType(2, 1, "O1234", false), 0);
    // The caller's type is not the byte on the wire: type 2 goes out as 3 here, and type 16 goes
    // out as 5 below.
    QCOMPARE(transfers(), QStringList{"set1:3"});
    sim.clearReceived();
    // The query's verdict is the controller's transfer state; only the frames count here.
    client->setTransFileType(17, 1, "O1", true);
    // A query uses sub-code 6 where an announcement uses 1, hence "set6" in the expected lists,
    // and no overwrite follows it.
    client->setTransFileType(16, 1, "MDI", true);
#if ASYNC_CLIENT_NEWEST
    QCOMPARE(transfers(), (QStringList{"set6:17", "set6:5"}));
#else
    // The older codec knows no wire type 17.
    QCOMPARE(transfers(), (QStringList{"set6:5", "set6:5"}));
#endif
}

// The first block of an overwrite replaces the text and the rest are appends. A block shorter than
// 400 bytes marks the end: 1000 bytes go as 400, 400 and 200, but 800 divide evenly and need an
// empty append after the two full blocks.
void TestLinkpumpTransfer::blocksOf400()
{
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 0);
    // Announcing "DNC" sends an empty overwrite of its own, which would otherwise head the list
    // compared below.
    sim.clearReceived();
    const QByteArray t1000 = text(1000);
    QCOMPARE(client->overwrite(t1000.constData()), 0);
    QCOMPARE(transfers(), (QStringList{"over:400", "app:400", "app:200"}));
    sim.clearReceived();
    const QByteArray t800 = text(800);
    QCOMPARE(client->append(t800.constData()), 0);
    QCOMPARE(transfers(), (QStringList{"app:400", "app:400", "app:0"}));
    sim.clearReceived();
    const QByteArray t400 = text(400);
    QCOMPARE(client->overwrite(t400.constData()), 0);
    QCOMPARE(transfers(), (QStringList{"over:400", "app:0"}));
    QCOMPARE(client->fileEnd(), 0);
    // Only the last 400 bytes remain although 1800 were sent before them, because the second
    // overwrite started the text anew.
    QCOMPARE(sim.dnc().value("text").toString().toLatin1(), t400);
}

void TestLinkpumpTransfer::textEndsAtHighByte()
{
    // Refused whole: nothing cut short reaches the controller.
    QByteArray t = text(30);
    // Ten valid letters come before the bad byte, so a client that sent the text up to that point
    // would leave a frame in the record.
    t[10] = char(200);
    QCOMPARE(client->uploadFile(1, 1, "DNC", t.constData()), 1);
    QCOMPARE(client->uploadFile(1, 1, "O\xb0", "G0"), 1);
    QCOMPARE(client->cycStart(1, "O1\xc2\xb0"), 1);
    QVERIFY(sim.received().isEmpty());
    // Without an announced file, overwrite gives 1 anyway. Announcing first makes the bad byte the
    // reason for the refusal checked below.
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 0);
    sim.control({{"cmd", "clear_received"}});
    QCOMPARE(client->overwrite(t.constData()), 1);
    QCOMPARE(client->append(t.constData()), 1);
    QVERIFY(sim.received().isEmpty());
}

void TestLinkpumpTransfer::fileNamesWithPathsRefused()
{
    // Either kind of slash and a bare ".." are each enough for a refusal, whether or not the name
    // would lead out of the folder.
    for (const char* name : {"a/b", "..", "x\\y", "../O1"})
        QCOMPARE(client->uploadFile(2, 1, name, "G0"), 1);
#if ASYNC_CLIENT_NEWEST
    char out[16] = {};
    QCOMPARE(client->getCncFileInf(1, 1, "../etc", out), 1);
    QCOMPARE(client->writeCncFile(1, "a/b", "x"), 1);
#endif
    QVERIFY(sim.received().isEmpty());
}

void TestLinkpumpTransfer::namesThatDoNotFitRefused()
{
    // Longer than a name field carries (it would arrive cut to 100 bytes and
    // name another program): nothing sent.
    for (int n : {101, 150}) {
        // 101 is the first length over the limit. The 100-byte name further down shows the other
        // side of the boundary.
        const QByteArray name(n, 'P');
        QCOMPARE(client->cycStart(1, name.constData()), 1);
        for (bool query : {false, true})
            for (int32_t type : {1, 2})
                QCOMPARE(client->setTransFileType(type, 1, name.constData(), query), 1);
        QCOMPARE(client->uploadFile(2, 1, name.constData(), "G0"), 1);
    }
    // Null is refused by the client itself, unlike an empty name, which emptyNamesAreSent shows
    // going out to the controller.
    QCOMPARE(client->cycStart(1, nullptr), 1);
#if ASYNC_CLIENT_NEWEST
    char out[AsynchronousClient::OutTextMax];
    // The information path of a name of 457 bytes passes the 500-byte frame.
    QCOMPARE(client->getCncFileInf(1, 1, QString(457, 'P'), out), 1);
    QCOMPARE(client->writeCncFile(1, QString(487, 'P'), "G0"), 1);
#endif
    QVERIFY(sim.received().isEmpty());

    // A name of 100 bytes goes whole; an unnamed DNC text still goes.
    const QByteArray longest(100, 'Q');
    QCOMPARE(client->uploadFile(2, 1, longest.constData(), "G1\n"), 0);
    QCOMPARE(sim.control({{"cmd", "file"}, {"path", QString::fromLatin1(longest)}}).value("text").toString(),
             "G1\n");
    QCOMPARE(client->cycStart(2, longest.constData()), 0);
    // The name starts at byte 10: seven leading bytes, then 'f', 4 and the channel. last() works
    // only while the cycle start is the newest frame sent.
    QCOMPARE(sim.received("protocol").last().mid(10), longest);
    // Ends the program just started on channel 2, which init() would leave running for later
    // tests.
    client->reset(2);
    QCOMPARE(client->setTransFileType(1, 1, "", false), 0);
#if ASYNC_CLIENT_NEWEST
    sim.clearReceived();
    QCOMPARE(client->getCncFileInf(1, 1, QString(456, 'P'), out), 3);  // no such file
    // The sum is exact: 7 leading bytes, the code 0x84, 36 bytes of
    // "/home/root/orva/usr/sys0001/program/" and 456 of name make 500. One more byte is the 457
    // refused above.
    QCOMPARE(sim.received("protocol").last().size(), 500);
#endif
}

void TestLinkpumpTransfer::emptyNamesAreSent()
{
    // Each frame carries a name of 0 to 100 bytes: an empty one goes, and the
    // controller judges it.
    struct Case {
        const char* what;
        // Held as a function so that the loop can empty the frame and report records right before
        // the call.
        std::function<int32_t()> call;
        int32_t result;
        // The body after the seven leading bytes, compared as hex so that a mismatch is readable.
        QByteArray body;
    };
    // The newest revision tells the refusals apart, 103 for a cycle start and 101 for the file
    // information; the older one gives 3 for both.
    const QList<Case> cases{
        {"cycle start", [&] { return client->cycStart(1, ""); }, FullRefused, QByteArray("f\x04\x01", 3)},
        {"program file", [&] { return client->setTransFileType(2, 1, "", false); }, FullRefused == 3 ? 3 : 101,
         QByteArray("d\x01\x01\x03", 4)},
        {"upload", [&] { return client->uploadFile(2, 1, "", "G0"); }, FullRefused == 3 ? 3 : 101,
         QByteArray("d\x01\x01\x03", 4)},
    };
    for (const Case& c : cases) {
        QVERIFY(sim.clearReceived());
        ReportLog::take();
        QCOMPARE(c.call(), c.result);
        const QList<QByteArray> got = sim.received("protocol");
        // A single frame also proves that the upload stopped at the refused file information and
        // sent none of its text.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().mid(7).toHex(' '), c.body.toHex(' '));
        QVERIFY2(!ReportLog::take().isEmpty(), c.what);
    }
    QVERIFY(sim.clearReceived());
    QCOMPARE(client->cycStart(1, ""), FullRefused);
    // The report carries state 3 in both revisions, even where the call itself returns 103.
    QCOMPARE(ReportLog::take(), (QList<ReportRecord>{{8, 3, "file is not exist."}}));
#if ASYNC_CLIENT_NEWEST
    char out[AsynchronousClient::OutTextMax];
    QVERIFY(sim.clearReceived());
    QCOMPARE(client->getCncFileInf(1, 1, QString(), out), 3);  // no such file
    QCOMPARE(sim.received("protocol").size(), 1);
    // With no name the path ends at the program folder's slash.
    QCOMPARE(sim.received("protocol").first().mid(7), QByteArray("\x84/home/root/orva/usr/sys0001/program/"));
    // A file cannot be made without a name: the open is refused, nothing written.
    QVERIFY(sim.clearReceived());
    QCOMPARE(client->writeCncFile(1, QString(), "G0"), 100);
    QCOMPARE(sim.received("protocol").size(), 1);
    // The explicit length keeps the three zero bytes; built from the literal alone, the array
    // would stop at the first of them.
    QCOMPARE(sim.received("protocol").first().mid(7).toHex(' '), QByteArray("\x83\x01\x01\0\0\0", 6).toHex(' '));
#endif
}

void TestLinkpumpTransfer::memoryFullThenDrained()
{
    // The memory reports full at 1000 bytes; a running program drains it.
    sim.control({{"cmd", "dnc_capacity"}, {"value", 1000}});
    // Four times the capacity, so the overwrite cannot finish unless the memory is drained on the
    // way.
    const QByteArray program = text(4000);
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 0);
    QCOMPARE(client->cycStart(1, "DNC"), 0);
    const QString host = sim.host();
    std::atomic<bool> done{false};
    std::atomic<int> drains{0};
    // Drains the memory each time it reports full.
    std::thread drainer([host, &done, &drains] {
        // The thread talks to the same simulator through an object of its own, so sim is not
        // shared between threads.
        CncSim peer(host);
        while (!done) {
            if (peer.dnc().value("full").toBool()) {
                // Leaves the memory full a little longer, giving the client time to meet the
                // refusal and wait it out.
                QThread::msleep(50);
                peer.control({{"cmd", "drain"}});
                ++drains;
            }
            QThread::msleep(10);
        }
    });
    const int32_t result = client->overwrite(program.constData());
    // The thread is stopped and joined before any check. A failing QCOMPARE returns from the
    // function at once, and destroying a std::thread that is still joinable ends the process.
    done = true;
    drainer.join();
    QCOMPARE(result, 0);
    QCOMPARE(client->fileEnd(), 0);
    // The simulator's text includes what was drained, so all 4000 bytes can be compared although
    // the memory holds only 1000.
    QCOMPARE(sim.dnc().value("text").toString().toLatin1(), program);
    QVERIFY(drains > 0);
    QVERIFY(ReportLog::take().size() > 0);  // "memory full" reports came on the way
}

void TestLinkpumpTransfer::controllerRefusingEveryAppend()
{
    sim.control({{"cmd", "dnc_capacity"}, {"value", 1}});
    const QByteArray program = text(2000);
    // A controller that keeps answering "full" is waited for; only its
    // silence ends the transfer. The transfer is its announcer's.
    std::atomic<int32_t> announced{-1}, result{-1};
    // Announcing and writing happen on one thread because a transfer belongs to the thread that
    // announced it.
    std::thread upload([&] {
        announced = client->setTransFileType(1, 1, "DNC", false);
        result = client->overwrite(program.constData());
    });
    QTest::qWait(1500);
    QCOMPARE(announced.load(), 0);
    // Still -1 after 1.5 seconds: the overwrite has not returned, so repeated "full" answers alone
    // do not end it.
    QCOMPARE(result.load(), -1);
    QVERIFY(sim.setFault("stall"));
    upload.join();
    // 111 is the result for a reply that never came; fileEndClearsAcceptance gets the same from a
    // dropped reply.
    QCOMPARE(result.load(), 111);
    sim.clearFaults();
    // Another request goes through afterwards.
    int32_t a = 20000, v = 0;
    QCOMPARE(client->readVars(&a, 1, &v), 0);
}

void TestLinkpumpTransfer::fileEndClearsAcceptance()
{
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 0);
    QVERIFY(client->fileOk());
    QVERIFY(sim.setFault("drop"));
    QCOMPARE(client->fileEnd(), 111);
    // Acceptance is withdrawn even though the file end failed, so the append below gives 1 until a
    // file is announced again.
    QVERIFY(!client->fileOk());
    sim.clearFaults();
    QCOMPARE(client->append("G0"), 1);
    // A running file refuses the transfer state: 102, and appends give 1.
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 0);
    QCOMPARE(client->append("G1\n"), 0);
    QCOMPARE(client->cycStart(1, "DNC"), 0);
    // Channel 1 is now running "DNC", so announcing it again fails and also takes back the
    // acceptance the earlier announcement had won.
    QCOMPARE(client->setTransFileType(1, 1, "DNC", false), 1);
    QVERIFY(!client->fileOk());
}

void TestLinkpumpTransfer::refusalsSaidWithDebugOff()
{
    // With the debug flags 0, a refused step's reason goes to the message
    // handler the program installed, and to the error callback.
    ClientProbe own;
    QVERIFY(own.tcpConnect(sim.host().toLatin1()));
    {
        DebugCapture capture;
        // This client has announced nothing and has no error callback yet, so the reason can only
        // show up in the captured messages.
        QCOMPARE(own.overwrite("G0\n"), 1);
        const QString lines = DebugCapture::take().join('\n');
        QVERIFY2(lines.contains("announce the file with setTransFileType first"), qPrintable(lines));
    }
    own.setErrCallback(&ReportLog::callback);
    ReportLog::take();
    QCOMPARE(own.fileEnd(), 1);
    const QList<ReportRecord> reports = ReportLog::take();
    QCOMPARE(reports.size(), 1);
    // The report names the file end as command 4, and its state equals the 1 that the call
    // returned.
    QCOMPARE(reports[0].errorCmd, 4);
    QCOMPARE(reports[0].cmdState, 1);
    QVERIFY2(reports[0].detail.contains("announce the file"), reports[0].detail.constData());
}

void TestLinkpumpTransfer::queryNamesTheTransfer_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("name");
    // Expected from both overwrite and fileEnd after the query: 0 only if type, channel and name
    // all match the announced O1, otherwise 1.
    QTest::addColumn<int>("result");
    // O1, a program file on channel 1, is announced; the query names it or
    // another file, channel or type, to a controller that takes a query as
    // a question only and to one that takes it as naming the file.
    for (bool opens : {false, true}) {
        const QByteArray kind = opens ? "a query opens, " : "a query asks, ";
        QTest::newRow(kind + "the same") << opens << 2 << 1 << QByteArray("O1") << 0;
        QTest::newRow(kind + "another file") << opens << 2 << 1 << QByteArray("O2") << 1;
        QTest::newRow(kind + "another channel") << opens << 2 << 2 << QByteArray("O1") << 1;
        QTest::newRow(kind + "another type") << opens << 1 << 1 << QByteArray("O1") << 1;
    }
}

void TestLinkpumpTransfer::queryNamesTheTransfer()
{
    QFETCH(bool, opens);
    QFETCH(int, type);
    QFETCH(int, channel);
    QFETCH(QByteArray, name);
    QFETCH(int, result);
    // Both files start with known text, so one that was wrongly written to differs from one left
    // alone.
    for (const char* program : {"O1", "O2"})
        QVERIFY(sim.control({{"cmd", "file"}, {"path", program}, {"text", "stale"}}).value("ok").toBool());
    QVERIFY(sim.control({{"cmd", "query_opens"}, {"value", opens}}).value("ok").toBool());
    QCOMPARE(client->setTransFileType(2, 1, "O1", false), 0);
    // The query itself succeeds in every row, even when it names something else; the mismatch
    // surfaces only in the text steps that follow.
    QCOMPARE(client->setTransFileType(type, channel, name.constData(), true), 0);
    const QByteArray own = text(900);
    QCOMPARE(client->overwrite(own.constData()), result);
    QCOMPARE(client->fileEnd(), result);
    const auto stored = [&](const char* program) {
        return sim.control({{"cmd", "file"}, {"path", program}}).value("text").toString().toLatin1();
    };
    QCOMPARE(stored("O1"), result == 0 ? own : QByteArray("stale"));
    QCOMPARE(stored("O2"), QByteArray("stale"));
    QCOMPARE(sim.control({{"cmd", "transfer"}}).value("text").toString(), QString());
    // init() does not touch this setting, so it is switched back here. The upload after it shows
    // that a refused transfer does not block the next one.
    QVERIFY(sim.control({{"cmd", "query_opens"}, {"value", false}}).value("ok").toBool());
    QCOMPARE(client->uploadFile(2, 1, "O99", "M30\n"), 0);
}

void TestLinkpumpTransfer::resetAndCycleStart()
{
    QCOMPARE(client->reset(0), 1);
    QCOMPARE(client->cycStart(100, "O1"), 1);
    QCOMPARE(client->cycStart(2, "NOFILE"), FullRefused == 3 ? 3 : 103);
    sim.control({{"cmd", "file"}, {"path", "O77"}, {"text", "G0"}});
    QCOMPARE(client->cycStart(2, "O77"), 0);
    // The first start is still running, so the second is refused: 102 in the newest revision,
    // against 103 for the missing file above.
    QCOMPARE(client->cycStart(2, "O77"), FullRefused == 3 ? 3 : 102);
    QCOMPARE(client->reset(2), 0);
}

void TestLinkpumpTransfer::currentErrorFile()
{
    const QByteArray file = text(250);
    sim.control({{"cmd", "file"}, {"path", "sys0001/error/hisError.error"}, {"text", QString::fromLatin1(file)}});
    sim.setVar(AsynchronousClient::ErrorFileRequestVar, 0);
    // 11 selects folder sys0001 and hisError.error, while 0 in currentErrorFileBadInput selects
    // sys0000 and curError.error. The returned text starts with a status digit, '0' for success,
    // and the file's content follows.
    const char* got = client->getCncCurrentError(11);
    QVERIFY(got);
    QCOMPARE(QByteArray(got), "0" + file);
    QCOMPARE(sim.var(AsynchronousClient::ErrorFileChannelVar), 1);
    QStringList requests;
    for (const QByteArray& f : sim.received("protocol"))
        if (f.mid(7).startsWith('c'))
            requests << QString::number(f[8]);
    // Open, blocks until a short one, close once.
    QCOMPARE(requests.first(), "1");
    // One close, however many blocks were read. The count of block reads is only bounded from
    // below, so the test does not depend on the block size.
    QCOMPARE(requests.count("3"), 1);
    QVERIFY(requests.count("2") >= 2);
    // A variable write ('D') comes before the file is opened: the controller is first told which
    // error file is wanted.
    QVERIFY(sim.received("protocol").first().mid(7).startsWith('D'));
}

void TestLinkpumpTransfer::currentErrorFileBadInput()
{
    // Both selections are rejected with '9' before anything is sent. The digit in front tells the
    // failures apart: '8' for a file that never became ready, '3' for one that could not be opened
    // or read to its end.
    QCOMPARE(QByteArray(client->getCncCurrentError(2)), "9Channel selection error");
    QCOMPARE(QByteArray(client->getCncCurrentError(90)), "9Channel selection error");
    QVERIFY(sim.received().isEmpty());

    sim.control({{"cmd", "error_file_ready"}, {"value", false}});
    QCOMPARE(QByteArray(client->getCncCurrentError(0)), "8timeout get curErrorerror file");
    // init() does not restore this, and the cases below need the file to be ready.
    sim.control({{"cmd", "error_file_ready"}, {"value", true}});

    // A missing file: the open fails, '3'.
    QCOMPARE(QByteArray(client->getCncCurrentError(80)).left(1), "3");

    // A controller that sends full blocks forever: bounded, '3'.
    sim.control({{"cmd", "file"}, {"path", "sys0000/error/curError.error"}, {"text", "x"}});
    sim.control({{"cmd", "endless_file"}, {"value", true}});
    QElapsedTimer t;
    t.start();
    const char* endless = client->getCncCurrentError(0);
    // Switched off before the checks, since a failing one would leave the function and the setting
    // would stay on for later tests.
    sim.control({{"cmd", "endless_file"}, {"value", false}});
    QVERIFY(endless);
    QCOMPARE(endless[0], '3');
    QVERIFY(t.elapsed() < 20000);
}

void TestLinkpumpTransfer::runningProgram()
{
    QCOMPARE(client->getRuningPrg(99), QByteArray());
    sim.control({{"cmd", "file"}, {"path", "O55"}, {"text", "G0"}});
    QCOMPARE(client->cycStart(3, "O55"), 0);
    QCOMPARE(client->getRuningPrg(3), QByteArray("O55"));
    QVERIFY(sim.setFault("drop"));
    // A lost reply gives "o", which a caller can tell from the empty result for the invalid
    // channel 99.
    QCOMPARE(client->getRuningPrg(3), QByteArray("o"));
    sim.clearFaults();
    client->reset(3);
}

#if ASYNC_CLIENT_NEWEST
void TestLinkpumpTransfer::fileInformationPaths()
{
    char out[AsynchronousClient::OutTextMax];
    sim.control({{"cmd", "file"}, {"path", "/home/root/orva/usr/sys0012/program/O1234"}, {"text", "abc"}});
    QCOMPARE(client->getCncFileInf(1, 12, "O1234", out), 0);
    QCOMPARE(QByteArray(out), QByteArray("size=3"));
    QCOMPARE(client->getCncFileInf(1, 3, "O1234", out), 3);  // missing there
    QCOMPARE(client->getCncFileInf(2, 3, "O1234", out), 1);
    // Collects the paths as sent. The channel is padded to four digits, 12 giving sys0012 and 3
    // giving sys0003, and the call refused for its first argument, 2, adds no entry.
    QStringList paths;
    for (const QByteArray& f : sim.received("protocol"))
        if (uint8_t(f[7]) == 0x84)
            paths << QString::fromLatin1(f.mid(8));
    QCOMPARE(paths, (QStringList{"/home/root/orva/usr/sys0012/program/O1234",
                                 "/home/root/orva/usr/sys0003/program/O1234"}));
    // The request stops a transfer's text methods.
    QVERIFY(!client->fileOk());
}

void TestLinkpumpTransfer::writeFileInPieces()
{
    for (int n : {450, 400}) {
        sim.clearReceived();
        const QString body = QString::fromLatin1(text(n));
        QCOMPARE(client->writeCncFile(1, "P" + QString::number(n), body), 0);
        // Lengths announced by the write frames, low byte first: 200 arrives as C8 00. As with
        // text blocks, a piece under 200 bytes ends the file, so 400 bytes need an empty third
        // piece and 450 end with one of 50.
        QList<int> pieces;
        for (const QByteArray& f : sim.received("protocol"))
            if (uint8_t(f[7]) == 0x83 && f[8] == 2)
                pieces << int(uint8_t(f[9]) | uint8_t(f[10]) << 8);
        QCOMPARE(pieces, n == 450 ? (QList<int>{200, 200, 50}) : (QList<int>{200, 200, 0}));
        const QJsonObject file = sim.control({{"cmd", "file"}, {"path", "P" + QString::number(n)}});
        QCOMPARE(file.value("text").toString(), body);
    }
    sim.control({{"cmd", "command_reply"}, {"code", 0x83}, {"sub", 2}, {"state", 0}});
    // A refused piece gives 101, whereas the refused open in emptyNamesAreSent gives 100.
    QCOMPARE(client->writeCncFile(1, "P9", "abc"), 101);
    // The forced reply would otherwise also answer the writes of later tests, as init() does not
    // remove it.
    sim.control({{"cmd", "clear_command_replies"}});
}

void TestLinkpumpTransfer::currentErrorText()
{
    char out[AsynchronousClient::OutTextMax];
    // Filled with a letter first, so the terminator found below must have been written by the
    // call.
    std::fill(out, out + 8, 'z');
    QCOMPARE(client->getCurErrString(1, 0, out), 0);  // length "0": no data request
    QCOMPARE(out[0], '\0');
    const QByteArray msg = text(250);
    sim.control({{"cmd", "cur_error"}, {"channel", 1}, {"selector", 2}, {"text", QString::fromLatin1(msg)}});
    sim.clearReceived();
    QCOMPARE(client->getCurErrString(1, 2, out), 0);
    QCOMPARE(QByteArray(out), msg);
    QCOMPARE(sim.received().size(), 4);  // select and three pieces

    // More than the caller's buffer holds: refused, nothing written.
    sim.control({{"cmd", "cur_error"}, {"channel", 1}, {"selector", 3}, {"text", QString(5000, 'e')}});
    // A marker byte: if it survives, the refused call left the buffer untouched.
    out[0] = 'k';
    QCOMPARE(client->getCurErrString(1, 3, out), 113);
    QCOMPARE(out[0], 'k');
    // A controller that announces text and sends none: bounded.
    sim.control({{"cmd", "cur_error_stall"}, {"value", true}});
    QCOMPARE(client->getCurErrString(1, 2, out), 113);
    sim.control({{"cmd", "cur_error_stall"}, {"value", false}});
    // A refused select.
    sim.control({{"cmd", "command_reply"}, {"code", 0x85}, {"sub", 1}, {"state", 1}});
    // A refused select gives 112, apart from the 113 for text that is too long or never arrives.
    QCOMPARE(client->getCurErrString(1, 2, out), 112);
    sim.control({{"cmd", "clear_command_replies"}});
}

void TestLinkpumpTransfer::setCncType()
{
    QCOMPARE(client->setCncType(3, 1), 0);
    // The body is 'd' (64), sub-code 8 and the two arguments in the order given, with nothing
    // after them.
    QCOMPARE(sim.received("protocol").last().mid(7).toHex(), QByteArray("64080301"));
}
#endif

// Runs on a QCoreApplication, so the test needs no display but still has the application object
// that Qt's event handling relies on.
QTEST_GUILESS_MAIN(TestLinkpumpTransfer)
#include "test_linkpump_transfer.moc"
