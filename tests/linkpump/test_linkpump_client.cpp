// The link client without a peer: reply verdicts and reports, the queue,
// bit addressing, texts and the communication log. Built for both revisions.

#include "clientprobe.h"
#include "commlog.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Exercises the link client with no peer: reply bodies are handed straight to a ClientProbe, and
// the tests then look at its parse result, error flag, cache, queue and captured output. Reports
// reach the shared ReportLog through a static callback, so init() empties that log before each
// test and each data row. Message handler, log clock and current directory are process-wide too,
// so tests that change them depend on the order of set-up and restore. The two revisions differ in
// stored result codes, a few reply types and the log's time format, chosen by ASYNC_CLIENT_NEWEST.
QDateTime g_now;
// Handed to commlog::setClock as a plain function pointer, which can carry no state; that is why
// the time it returns sits in g_now.
QDateTime fixedClock()
{
    return g_now;
}

}  // namespace

class TestLinkpumpClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void versionLineOnConstruction();
    void replyVerdicts_data();
    void replyVerdicts();
    void callbackSilencesDebugReports();
    void reportWithoutCallbackNeedsBitZero();
    void dncFullFlagClearedByNextBlock();
    void requestSendNextGoesFirst();
    void readReplyStoresOnlyMatchingCount();
    void asyncReplyStoresOnlyRegisteredKeys();
    void oscilloscopePointsLimit();
    void queueLimit();
    void bitAddressing_data();
    void bitAddressing();
    void textLengthStopsAtHighBytes();
    void notConnectedGivesSeven();
    void registerBitsNeedsAsyncMode();
    void commLogLineAndFile();
    void commLogHandlerInstalledAndRemoved();

private:
    // Takes ints so that values above 127 such as 0xC2 or 255 can stand in a braced list without a
    // narrowing error; each is cut to one byte. Zero bytes are kept, which a string literal would
    // make easy to lose.
    static QByteArray body(std::initializer_list<int> bytes)
    {
        QByteArray b;
        for (int x : bytes)
            b.append(char(x));
        return b;
    }
};

void TestLinkpumpClient::init()
{
    ReportLog::take();
    // The expected log paths are built from the current directory, so it is set to the scratch
    // directory before a client creates its logs folder.
    QDir::setCurrent(testenv::scratchDir());
}

void TestLinkpumpClient::versionLineOnConstruction()
{
    // Must exist before the client, because the version line is printed while the client is
    // constructed.
    DebugCapture capture;
    ClientProbe client;
    QVERIFY(capture.take().contains(" ver 20180822 17:42"));
    QVERIFY(QDir(QDir::currentPath() + "/logs").exists());
}

// Each row gives one reply body and its outcome. The parse result and the error flag are separate:
// "cycle start 1" parses but sets the flag, while "E4 no handler" does neither. With errorCmd -1,
// cmdState and detail are only placeholders, since replyVerdicts() then just checks that no report
// came.
void TestLinkpumpClient::replyVerdicts_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("code");  // -1: not checked (older revision stores none)
    QTest::addColumn<int>("errorCmd");  // -1: no report
    QTest::addColumn<int>("cmdState");
    QTest::addColumn<QByteArray>("detail");

    QTest::newRow("write ok") << body({'D', 1}) << true << false << -1 << -1 << 0 << QByteArray();
    // The error replies carry the request's code byte with the high bit set: 'B' is 0x42 and gives
    // 0xC2, 'D' is 0x44 and gives 0xC4.
    QTest::newRow("read error") << body({0xC2}) << false << true << 101 << 0 << 1 << QByteArray("parameters error.");
    QTest::newRow("write error") << body({0xC4}) << false << true << 101 << 6 << 1 << QByteArray("parameters error.");
    QTest::newRow("E4 no handler") << body({0xE4}) << false << false << -1 << -1 << 0 << QByteArray();
    QTest::newRow("cycle start 0") << body({'f', 4, 1, 0}) << true << false << -1 << -1 << 0 << QByteArray();
    QTest::newRow("cycle start 1") << body({'f', 4, 1, 1}) << true << true << 101 << 8 << 1
                                   << QByteArray("parameters error.");
    // The stored code is 100 plus the state byte, here 100 + 2 = 102. The same sum gives 200 for
    // state 100 in the "set file 100" row.
    QTest::newRow("cycle start 2") << body({'f', 4, 1, 2}) << true << true << 102 << 8 << 2
                                   << QByteArray("program is runing.");
    QTest::newRow("cycle start 3") << body({'f', 4, 1, 3}) << true << true << 103 << 8 << 3
                                   << QByteArray("file is not exist.");
    // A state without a text of its own still sets the flag and is reported, with an empty detail.
    QTest::newRow("cycle start 9") << body({'f', 4, 1, 9}) << true << true << -1 << 8 << 9 << QByteArray();
    QTest::newRow("reset 2") << body({'f', 3, 1, 2}) << true << true << 102 << 7 << 2 << QByteArray("program is runing.");
    QTest::newRow("set file 1") << body({'d', 1, 1, 1, 1}) << true << true << 101 << 1 << 1
                                << QByteArray("parameters error.");
    QTest::newRow("set file 2") << body({'d', 1, 1, 1, 2}) << true << true << 102 << 1 << 2
                                << QByteArray("target file is been executing.file transmission denied.");
    QTest::newRow("set file 100") << body({'d', 1, 1, 1, 100}) << true << true << 200 << 1 << 100
                                  << QByteArray("CNC系统执行错误报警");
    QTest::newRow("set file 4") << body({'d', 1, 1, 1, 4}) << true << true << 104 << 1 << 4
                                << QByteArray("CmdSetFileInf:unknow state. state=4");
    QTest::newRow("transfer state 7") << body({'d', 6, 1, 1, 7}) << true << true << 107 << 1 << 7
                                      << QByteArray("CmdGetFileTransState:unknow state. state=7");
    QTest::newRow("overwrite 2") << body({'d', 3, 2}) << true << false << -1 << 2 << 2
                                 << QByteArray("DNC 内存已满，此笔数据复写成功");
    // A full memory is reported and stores 103, yet leaves the error flag clear;
    // dncFullFlagClearedByNextBlock() covers the separate full flag this reply sets.
    QTest::newRow("overwrite 3") << body({'d', 3, 3}) << true << false << 103 << 2 << 3
                                 << QByteArray("DNC 内存已满，此笔数据复写失败");
    // State 100 is reported under command 1, not under command 2 like the other reported overwrite
    // states.
    QTest::newRow("overwrite 100") << body({'d', 3, 100}) << true << true << 200 << 1 << 100
                                   << QByteArray("CNC系统执行错误报警");
    QTest::newRow("overwrite 5") << body({'d', 3, 5}) << true << true << 105 << -1 << 0 << QByteArray();
    QTest::newRow("append 3") << body({'d', 2, 3}) << true << false << 103 << 3 << 3
                              << QByteArray("DNC内存已满，此笔数据追加失败");
    QTest::newRow("file end 1") << body({'d', 4}) << true << false << -1 << -1 << 0 << QByteArray();
    QTest::newRow("send next 1") << body({'d', 5, 1}) << false << false << -1 << -1 << 0 << QByteArray();
    // Here 0 is the failing state, so the code is 100 + 0 = 100. The close and watchdog rows
    // likewise take 1 as success.
    QTest::newRow("open file 0") << body({'c', 1, 0}) << true << true << 100 << 11 << 0
                                 << QByteArray("opening file error.");
    QTest::newRow("close file 1") << body({'c', 3, 1}) << true << false << -1 << -1 << 0 << QByteArray();
    QTest::newRow("watchdog 1") << body({'p', 1}) << true << false << -1 << -1 << 0 << QByteArray();
    QTest::newRow("watchdog 0") << body({'p', 0}) << true << true << 100 << -1 << 0 << QByteArray();
    // Stores code 100 and reports, but the flag stays clear, unlike "open file 0".
    QTest::newRow("osc axis 0") << body({'i', 1, 0}) << true << false << 100 << 13 << 0
                                << QByteArray("SetOscAxis error.");
    QTest::newRow("unknown code") << body({0x55, 1}) << false << true << -1 << 9 << 0 << QByteArray("unknown command.");
#if ASYNC_CLIENT_NEWEST
    // Jog and home replies set the flag without a report. State 255 is outside the 100 + state
    // rule and differs between the two: 255 for jog, 355 for home. State 7 gives 107 in both.
    QTest::newRow("jog 255") << body({'r', 1, 255}) << true << true << 255 << -1 << 0 << QByteArray();
    QTest::newRow("jog 7") << body({'r', 1, 7}) << true << true << 107 << -1 << 0 << QByteArray();
    QTest::newRow("home 255") << body({'q', 1, 255}) << true << true << 355 << -1 << 0 << QByteArray();
    QTest::newRow("home 7") << body({'q', 1, 7}) << true << true << 107 << -1 << 0 << QByteArray();
    QTest::newRow("bin file 0") << body({0x83, 1, 0}) << true << true << 100 << 13 << 0
                                << QByteArray("onRecCmdBinFile error.");
#endif
}

void TestLinkpumpClient::replyVerdicts()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, parsed);
    QFETCH(bool, flag);
    QFETCH(int, code);
    QFETCH(int, errorCmd);
    QFETCH(int, cmdState);
    QFETCH(QByteArray, detail);

    ClientProbe client;
    client.setErrCallback(&ReportLog::callback);
    QCOMPARE(client.feedBody(reply), parsed);
    QCOMPARE(client.flag(), flag);
#if ASYNC_CLIENT_NEWEST
    if (code >= 0)
        QCOMPARE(client.code(), code);
#else
    Q_UNUSED(code)
#endif
    const QList<ReportRecord> reports = ReportLog::take();
    if (errorCmd < 0) {
        QVERIFY(reports.isEmpty());
    } else {
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].errorCmd, errorCmd);
        QCOMPARE(reports[0].cmdState, cmdState);
        // Compared as UTF-8 text because some details are Chinese.
        QCOMPARE(QString::fromUtf8(reports[0].detail), QString::fromUtf8(detail));
    }
}

void TestLinkpumpClient::callbackSilencesDebugReports()
{
    ClientProbe client;
    client.setErrorDebug(1);
    client.setErrCallback(&ReportLog::callback);
    {
        // Opened after setErrorDebug(1), which installs a message handler of its own and would
        // replace an earlier capture.
        DebugCapture capture;
        QVERIFY(!client.feedBody(body({0xC2})));
        for (const QString& line : DebugCapture::take())
            QVERIFY2(!line.startsWith("onErrorOccured"), qPrintable(line));
    }
    // Takes the log handler out again, so that later tests do not write to the log file.
    client.setErrorDebug(0);
    QCOMPARE(ReportLog::take().size(), 1);
}

void TestLinkpumpClient::reportWithoutCallbackNeedsBitZero()
{
    ClientProbe client;
    DebugCapture capture;
    client.feedBody(body({'f', 4, 1, 3}));
    QVERIFY(!DebugCapture::take().join('\n').contains("onErrorOccured"));
    // Bit 0 set through the flags without installing the file handler here:
    // setErrorDebug would replace the capture.
    client.setErrorDebug(1);
    // Passing null brings back Qt's default handler, removing the one setErrorDebug just
    // installed. The new capture then takes its place while bit 0 stays set in the client.
    qInstallMessageHandler(nullptr);
    DebugCapture again;
    client.feedBody(body({'f', 4, 1, 3}));
    const QString lines = DebugCapture::take().join('\n');
    QVERIFY2(lines.contains("onErrorOccured") && lines.contains("file is not exist."), qPrintable(lines));
}

void TestLinkpumpClient::dncFullFlagClearedByNextBlock()
{
    ClientProbe client;
    client.feedBody(body({'d', 3, 3}));
    QVERIFY(client.full());
    // State 0 of an append reply is enough to clear the full flag; no new connection or reset is
    // needed.
    client.feedBody(body({'d', 2, 0}));
    QVERIFY(!client.full());
}

void TestLinkpumpClient::requestSendNextGoesFirst()
{
    ClientProbe client;
    QCOMPARE(client.enqueueFrame("x"), 0);
    // A blocking caller asks again itself: nothing goes before its frame.
    client.feedBody(body({'d', 5, 1}));
    QCOMPARE(client.queued(), 1);
    // Mode 0 is the asynchronous one. Only there does a "send next" reply with state 1 queue a
    // frame; state 0 leaves the queue alone.
    client.setMode(0);
    client.feedBody(body({'d', 5, 0}));
    QCOMPARE(client.queued(), 1);
    client.feedBody(body({'d', 5, 1}));
    QCOMPARE(client.queued(), 2);
    // The new request has moved ahead of "x". mid(7) skips the frame's 7-byte header, leaving the
    // body 'd', 5.
    QCOMPARE(client.queuedFrame(0).mid(7), body({'d', 5}));
    QCOMPARE(client.queuedFrame(1), QByteArray("x"));
}

void TestLinkpumpClient::readReplyStoresOnlyMatchingCount()
{
    ClientProbe client;
    client.setReplyAddrs({100, 200});
    // A 'B' body is the code, a count, then four bytes per value, lowest byte first, so 5, 0, 0, 0
    // is 5. This one holds one value for two awaited addresses, and nothing is stored, not even
    // the first.
    QByteArray reply = body({'B', 1, 5, 0, 0, 0});
    client.feedBody(reply);
    QVERIFY(client.cache().isEmpty());
    // The addresses are not set again: the mismatched reply left them in place, and values are
    // matched to them by position.
    client.feedBody(body({'B', 2, 5, 0, 0, 0, 6, 0, 0, 0}));
    QCOMPARE(client.cache().value(100), 5);
    QCOMPARE(client.cache().value(200), 6);
    // A read reply after an earlier failure clears the flag.
    client.setFlag(true);
    client.feedBody(body({'D', 0}));
    QVERIFY(!client.flag());
}

void TestLinkpumpClient::asyncReplyStoresOnlyRegisteredKeys()
{
    ClientProbe client;
    client.setMode(0);
    // Only 100 is registered while the reply answers 100 and 200. In mode 0 the second value is
    // dropped, where the blocking test above stores both without registering.
    int32_t reg[] = {100};
    client.registerVars(reg, 1);
    client.setReplyAddrs({100, 200});
    client.feedBody(body({'B', 2, 5, 0, 0, 0, 6, 0, 0, 0}));
    QCOMPARE(client.cache().value(100), 5);
    QVERIFY(!client.cache().contains(200));
}

void TestLinkpumpClient::oscilloscopePointsLimit()
{
    ClientProbe client;
    // Builds a reply announcing n points with four bytes for each, so the count always agrees with
    // the data and only the limit is tested.
    auto points = [](int n) {
        QByteArray b = body({'i', 3, 1, n});
        for (int i = 0; i < n; ++i)
            b += body({i, 0, 0, 0});
        return b;
    };
    QVERIFY(client.feedBody(points(60)));
    QCOMPARE(client.oscillo().size(), 60);
    // Either outcome is accepted for 61 points, refusal or no growth; the check that follows
    // requires 60 stored points in both cases.
    QVERIFY(!client.feedBody(points(61)) || client.oscillo().size() == 60);
    QCOMPARE(client.oscillo().size(), 60);
}

void TestLinkpumpClient::queueLimit()
{
    ClientProbe client;
    QCOMPARE(client.enqueueFrame("a"), 0);
    QCOMPARE(client.enqueueFrame("b"), 0);
    // Two frames fit. The third gets result 4 and is not stored, so the queue keeps its size.
    QCOMPARE(client.enqueueFrame("c"), 4);
    QCOMPARE(client.queued(), 2);
}

void TestLinkpumpClient::bitAddressing_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("address");
    QTest::newRow("I0") << 1 << 0 << 0 << 1032048;
    QTest::newRow("I31") << 1 << 0 << 31 << 1032048;
    QTest::newRow("I32") << 1 << 0 << 32 << 1032049;
    // The address is channel * 1000000 + the type's base + bit / 32. For channel 2 and bit 65 that
    // is 2000000 + 32112 + 2 = 2032114.
    QTest::newRow("O") << 2 << 1 << 65 << 2032114;
    QTest::newRow("C") << 1 << 2 << 0 << 1032176;
    QTest::newRow("S80") << 1 << 3 << 80 << 1032242;
    QTest::newRow("A") << 1 << 4 << 0 << 1032304;
    QTest::newRow("TM") << 1 << 5 << 0 << 1032592;
    QTest::newRow("CN") << 1 << 6 << 0 << 1032560;
    // An unknown type adds no base and yields the bare channel offset instead of an error value.
    QTest::newRow("bad type") << 1 << 7 << 0 << 1000000;
}

void TestLinkpumpClient::bitAddressing()
{
    QFETCH(int, channel);
    QFETCH(int, type);
    QFETCH(int, bit);
    QFETCH(int, address);
    QCOMPARE(AsynchronousClient::bitWordAddress(channel, bit, type), address);
    // Bit numbers run over the whole type, so bitValue reduces them to a place in the word: 65
    // becomes 1. Bit 31 covers the sign bit. The inverted word in the next check has every other
    // bit set, which catches a wrong mask.
    QVERIFY(AsynchronousClient::bitValue(int32_t(1u << (bit % 32)), bit));
    QVERIFY(!AsynchronousClient::bitValue(~int32_t(1u << (bit % 32)), bit));
}

void TestLinkpumpClient::textLengthStopsAtHighBytes()
{
    QCOMPARE(AsynchronousClient::textLength("abc"), 3);
    // The hex escape ends at 'z', which is no hex digit, so the bytes are 'a', 'b', 0x80, 'z'.
    // Counting stops before 0x80 and leaves out the 'z' as well.
    QCOMPARE(AsynchronousClient::textLength("ab\x80z"), 2);
    QCOMPARE(AsynchronousClient::textLength(""), 0);
    QCOMPARE(AsynchronousClient::textLength(nullptr), 0);
}

void TestLinkpumpClient::notConnectedGivesSeven()
{
    ClientProbe client;
    int32_t a = 1020300, v = 0;
    QCOMPARE(client.readVars(&a, 1, &v), 7);
    QCOMPARE(client.writeVars(&a, 1, &v), 7);
    QCOMPARE(client.readBits(1, AsynchronousClient::IBIT, &a, 1, &v), 7);
    QVERIFY(!client.isConnected());
    // Disconnecting without a link counts as success.
    QVERIFY(client.tcpDisconnect());
}

void TestLinkpumpClient::registerBitsNeedsAsyncMode()
{
    ClientProbe client;
    int32_t bit = 3;
    // Without a link the socket test comes first.
    QCOMPARE(client.registerBits(1, AsynchronousClient::IBIT, &bit, 1), 7);
}

void TestLinkpumpClient::commLogLineAndFile()
{
    // The two times are one millisecond apart across a full hour, which shows that the file name
    // changes with the hour.
    const QDateTime before(QDate(2018, 8, 22), QTime(17, 59, 59, 999));
    const QDateTime after(QDate(2018, 8, 22), QTime(18, 0, 0, 0));
    QCOMPARE(commlog::filePath(before), QDir::currentPath() + "/logs/CommLog_2018-08-22-17.txt");
    QCOMPARE(commlog::filePath(after), QDir::currentPath() + "/logs/CommLog_2018-08-22-18.txt");
    // The weekday name depends on the default locale, so it is computed here rather than written
    // out.
    const QString weekday = QLocale().toString(before, "ddd");
#if ASYNC_CLIENT_NEWEST
    QCOMPARE(commlog::line(before, "hello"), "2018-08-22 17:59:59.999 " + weekday + ": hello");
#else
    QCOMPARE(commlog::line(before, "hello"), "2018-08-22 17:59:59 " + weekday + ": hello");
#endif
}

void TestLinkpumpClient::commLogHandlerInstalledAndRemoved()
{
    // Removed before the client is constructed, since the constructor creates the folder. Old hour
    // files would otherwise add lines and upset the checks on how each file starts and ends.
    QDir(QDir::currentPath() + "/logs").removeRecursively();
    ClientProbe client;  // creates logs/
    g_now = QDateTime(QDate(2018, 8, 22), QTime(17, 59, 59, 999));
    commlog::setClock(&fixedClock);
    client.setErrorDebug(2);  // bit 0 clear, still installed
    qDebug() << "first";
    // Moves 17:59:59.999 to 18:00:00.000, so the next message must go to the next hour's file
    // while the same handler stays installed.
    g_now = g_now.addMSecs(1);
    qWarning("second");
    client.setErrorDebug(0);
    qDebug() << "not logged";
    // Done before the checks, because a failing QVERIFY returns at once and would leave the fixed
    // clock in place for later tests.
    commlog::setClock(nullptr);

    QFile h17(QDir::currentPath() + "/logs/CommLog_2018-08-22-17.txt");
    QFile h18(QDir::currentPath() + "/logs/CommLog_2018-08-22-18.txt");
    QVERIFY(h17.open(QIODevice::ReadOnly));
    QVERIFY(h18.open(QIODevice::ReadOnly));
    const QByteArray a = h17.readAll();
    const QByteArray b = h18.readAll();
    // The prefix stops at the seconds, so it holds with and without the milliseconds that only the
    // newest revision writes. Lines end in CR LF.
    QVERIFY2(a.endsWith(": first\r\n") && a.startsWith("2018-08-22 17:59:59"), a.constData());
    QVERIFY2(b.endsWith(": second\r\n") && b.startsWith("2018-08-22 18:00:00"), b.constData());
    QVERIFY(!a.contains("not logged") && !b.contains("not logged"));
}

QTEST_GUILESS_MAIN(TestLinkpumpClient)
#include "test_linkpump_client.moc"
