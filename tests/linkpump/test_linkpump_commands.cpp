// Machine command families against the simulator: a golden frame for every
// method and the mapping of reply values to out-parameters, then refusals
// and bad input. Newest revision only.

#include "clientprobe.h"
#include "cncsim.h"
#include "testenv.h"

#include <QDir>
#include <QJsonArray>
#include <QtTest>

#include <functional>

namespace {

// 32-bit values, low byte first, as hex.
QString le(std::initializer_list<int32_t> values)
{
    // Each value is cut into four bytes by shifts, so the result does not depend on the byte order
    // of the machine running the test. 5000 is 0x1388 and becomes "88130000".
    QByteArray b;
    // The cast to unsigned keeps the shift well defined for negative values: -1 gives "ffffffff".
    // An empty list gives an empty string.
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.append(char(uint32_t(v) >> (8 * i)));
    return QString::fromLatin1(b.toHex());
}

// Builds the start of an expected body as lowercase hex, the same form toHex() gives the received
// one. A negative sub leaves the second byte out: head('r', 1) is "7201", while head('x') is just
// "78".
QString head(int code, int sub = -1)
{
    QByteArray b(1, char(code));
    if (sub >= 0)
        b.append(char(sub));
    return QString::fromLatin1(b.toHex());
}

}  // namespace

using Call = std::function<int32_t(AsynchronousClient&, int32_t* o)>;
// QtTest keeps test data as meta-type values, so the call itself can be a table column only once
// its type is declared here.
Q_DECLARE_METATYPE(Call)

class TestLinkpumpCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void goldenFrames_data();
    void goldenFrames();
    void refusedStates_data();
    void refusedStates();
    void oscilloscopeAndWatchdog();
    void coordinatesFillOnlyWhatCame();
    void bitsReachTheBitWords();
    void listLimits();
    void notConnected();

private:
    // Body of the newest frame the simulator lists under "protocol", or an empty array if there is
    // none.
    QByteArray lastBody();
    CncSim sim;
    // One connected client serves nearly all tests. It is created in initTestCase, so it is null
    // until then.
    ClientProbe* client = nullptr;
};

// Runs once before the other tests. If a QVERIFY fails here QtTest runs none of them, which is why
// they use the client without checking it. The simulator has to be started before its host is
// asked for and connected to.
void TestLinkpumpCommands::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    client = new ClientProbe(this);
    QVERIFY(client->tcpConnect(sim.host().toLatin1()));
}

// QtTest calls this before each test function and also before each data row. A reply scripted by
// one row, such as a refused state, therefore cannot leak into the next, and a frame found later
// was sent after this point.
void TestLinkpumpCommands::init()
{
    QVERIFY(sim.control({{"cmd", "clear_command_replies"}}).value("ok").toBool());
    QVERIFY(sim.clearReceived());
}

QByteArray TestLinkpumpCommands::lastBody()
{
    // The first seven bytes of a frame are dropped, so the tables hold only the command bytes and
    // arguments. For jogMotionV_Stop(1, 2) ten bytes remain: 72 02, then 1 and 2 in four bytes
    // each. Only the last frame is seen, so a call that sent several would have just its final one
    // compared.
    const QList<QByteArray> frames = sim.received("protocol");
    return frames.isEmpty() ? QByteArray() : frames.last().mid(7);
}

// Each row pairs a call with the exact body it must send and the values it must store through o.
// The arguments mostly differ from one another, so that two swapped parameters change the frame. A
// new row may use at most three out-values, the size of the array in goldenFrames.
void TestLinkpumpCommands::goldenFrames_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QList<int>>("outs");  // out-values after the simulator's reply (values 11, 22, 33)

    using C = AsynchronousClient;
    // Taking the lambda as a Call parameter converts it before it is streamed, so its type matches
    // the declared column. Rows without outs check only the frame and a return of 0.
    auto row = [](const char* name, Call call, const QString& frame, QList<int> outs = {}) {
        QTest::newRow(name) << call << frame << outs;
    };
    row("jogMotionV_Run", [](C& c, int32_t*) { return c.jogMotionV_Run(1, 2, 5000, 1, 0); },
        head('r', 1) + le({1, 2, 5000, 1, 0}));
    row("jogMotionV_Stop", [](C& c, int32_t*) { return c.jogMotionV_Stop(1, 2); }, head('r', 2) + le({1, 2}));
    row("jogMotionV_MfoSet", [](C& c, int32_t*) { return c.jogMotionV_MfoSet(1, 80); }, head('r', 3) + le({1, 80}));
    row("jogMotionV_FastOnSet", [](C& c, int32_t*) { return c.jogMotionV_FastOnSet(1, 1); },
        head('r', 4) + le({1, 1}));
    row("jogMotionV_Para", [](C& c, int32_t*) { return c.jogMotionV_Para(1, 2, 3, 4, 5); },
        head('r', 5) + le({1, 2, 3, 4, 5}));
    row("jogMotionV_AxesRun", [](C& c, int32_t*) { return c.jogMotionV_AxesRun(1, -1, 7); },
        head('r', 6) + le({1, -1, 7}));
    // The sub-codes do not follow the order of the methods: this one is 15, because 7 already
    // belongs to jogMotionP_Run.
    row("jogMotionV_AxesStop", [](C& c, int32_t*) { return c.jogMotionV_AxesStop(1, 0, 7); },
        head('r', 15) + le({1, 0, 7}));
    row("jogMotionP_Run", [](C& c, int32_t*) { return c.jogMotionP_Run(1, 2, 3, 4, 5, 6); },
        head('r', 7) + le({1, 2, 3, 4, 5, 6}));
    row("jogMotionP_Stop", [](C& c, int32_t*) { return c.jogMotionP_Stop(2, 3); }, head('r', 8) + le({2, 3}));
    row("jogMotionP_MfoSet", [](C& c, int32_t*) { return c.jogMotionP_MfoSet(1, 50); }, head('r', 9) + le({1, 50}));
    row("jogMotionP_MotionIsStop", [](C& c, int32_t* o) { return c.jogMotionP_MotionIsStop(1, 2, 3, o); },
        head('r', 10) + le({1, 2, 3}), {11});
    row("jogMotionP_Para", [](C& c, int32_t*) { return c.jogMotionP_Para(1, 2, 3, 4, 5, 6); },
        head('r', 11) + le({1, 2, 3, 4, 5, 6}));
    row("jogMotionP_AxesRun", [](C& c, int32_t*) { return c.jogMotionP_AxesRun(1, 2, 3); },
        head('r', 12) + le({1, 2, 3}));
    row("jogMotionP_AxesStop", [](C& c, int32_t*) { return c.jogMotionP_AxesStop(1, 2, 3); },
        head('r', 13) + le({1, 2, 3}));
    row("jogMotionP_AxesIsStop", [](C& c, int32_t* o) { return c.jogMotionP_AxesIsStop(1, 2, 3, 4, o, o + 1); },
        head('r', 14) + le({1, 2, 3, 4}), {11, 22});
    row("mpgSelection", [](C& c, int32_t*) { return c.mpgSelection(1, 2); }, head('w', 1) + le({1, 2}));
    row("mpgAxesSet", [](C& c, int32_t*) { return c.mpgAxesSet(1, 2, 3); }, head('w', 2) + le({1, 2, 3}));
    row("mpgMfoSet", [](C& c, int32_t*) { return c.mpgMfoSet(1, 100); }, head('w', 3) + le({1, 100}));
    row("homeRunAxis", [](C& c, int32_t*) { return c.homeRunAxis(1, 2); }, head('q', 1) + le({1, 2}));
    row("homeRunAxes", [](C& c, int32_t* o) { return c.homeRunAxes(1, 2, 3, o, o + 1); },
        head('q', 2) + le({1, 2, 3}), {11, 22});
    row("homeAxisIsEnd", [](C& c, int32_t* o) { return c.homeAxisIsEnd(1, 2, o); }, head('q', 3) + le({1, 2}), {11});
    // The two out-values come back crossed: the first parameter receives the second reply value,
    // 22, and the second receives 11. homeAxesIsInProcess does the same, while homeRunAxes keeps
    // the reply order.
    row("homeAxesIsEnd", [](C& c, int32_t* o) { return c.homeAxesIsEnd(1, 2, 3, o, o + 1); },
        head('q', 4) + le({1, 2, 3}), {22, 11});
    row("homeAxisIsInProcess", [](C& c, int32_t* o) { return c.homeAxisIsInProcess(1, 2, o); },
        head('q', 5) + le({1, 2}), {11});
    row("homeAxesIsInProcess", [](C& c, int32_t* o) { return c.homeAxesIsInProcess(1, 2, 3, o, o + 1); },
        head('q', 6) + le({1, 2, 3}), {22, 11});
    row("prgCycleStart", [](C& c, int32_t*) { return c.prgCycleStart(1); }, head('t', 1) + le({1}));
    row("prgStop", [](C& c, int32_t*) { return c.prgStop(1); }, head('t', 2) + le({1}));
    row("prgPause", [](C& c, int32_t*) { return c.prgPause(1, 2, 3); }, head('t', 3) + le({1, 2, 3}));
    row("prgSingleBlockSet", [](C& c, int32_t*) { return c.prgSingleBlockSet(1, 1); }, head('t', 4) + le({1, 1}));
    row("prgOptionSkipSet", [](C& c, int32_t*) { return c.prgOptionSkipSet(1, 0); }, head('t', 5) + le({1, 0}));
    row("prgMpgTestSet", [](C& c, int32_t*) { return c.prgMpgTestSet(1, 1); }, head('t', 6) + le({1, 1}));
    row("prgMpgTestSimuSet", [](C& c, int32_t*) { return c.prgMpgTestSimuSet(1, 1); }, head('t', 7) + le({1, 1}));
    row("emStopSet", [](C& c, int32_t*) { return c.emStopSet(1, 1); }, head('t', 8) + le({1, 1}));
    row("prgReset", [](C& c, int32_t*) { return c.prgReset(1); }, head('t', 9) + le({1}));
    row("alarmRead", [](C& c, int32_t* o) { return c.alarmRead(1, o, o + 1, o + 2); }, head('t', 10) + le({1}),
        {11, 22, 33});
    row("setXBit", [](C& c, int32_t*) { return c.setXBit(1, 3, 70, 1, 0); }, head('u', 2) + le({1, 3, 70, 1, 0}));
    // The reply carries a whole word and the client picks the bit: 70 is 2 * 32 + 6, so bit 6 of
    // the third word. goldenFrames sets exactly that bit beforehand, hence the expected 1.
    row("getXBit", [](C& c, int32_t* o) { return c.getXBit(1, 3, 70, o); }, head('u', 1) + le({1, 3, 70}), {1});
    // The count goes into the frame between the first argument and the list entries, and this
    // command has no sub-code byte.
    row("getIbits", [](C& c, int32_t* o) {
        const int32_t list[] = {5, 6};
        return c.getIbits(1, list, 2, o, o + 1);
    }, head('x') + le({1, 2, 5, 6}), {11, 22});
    // The two arrays are sent interleaved as address and value pairs after the count: 5, 1, 6, 0
    // and not 5, 6, 1, 0.
    row("setPlcObits", [](C& c, int32_t*) {
        const int32_t a[] = {5, 6}, b[] = {1, 0};
        return c.setPlcObits(1, a, b, 2);
    }, head('y') + le({1, 2, 5, 1, 6, 0}));
    // The last argument, 9, travels ahead of the pairs, right after the count.
    row("setCncObits", [](C& c, int32_t*) {
        const int32_t a[] = {5}, b[] = {1};
        return c.setCncObits(1, a, b, 1, 9);
    }, head(0x80) + le({1, 1, 9, 5, 1}));
    row("getAxisMotionStatus", [](C& c, int32_t* o) { return c.getAxisMotionStatus(1, 2, o); },
        head('v', 1) + le({1, 2}), {11});
    row("getAxesMotionStatus", [](C& c, int32_t* o) { return c.getAxesMotionStatus(1, 2, 3, o, o + 1); },
        head('v', 2) + le({1, 2, 3}), {11, 22});
    row("servoOnAxisSet", [](C& c, int32_t*) { return c.servoOnAxisSet(1, 2); }, head('v', 3) + le({1, 2}));
    row("servoOnAxesSet", [](C& c, int32_t*) { return c.servoOnAxesSet(1, 2, 3, 4); },
        head('v', 4) + le({1, 2, 3, 4}));
    row("servoOnAxisGet", [](C& c, int32_t* o) { return c.servoOnAxisGet(1, o); }, head('v', 5) + le({1}), {11});
    row("servoOnAxesGet", [](C& c, int32_t* o) { return c.servoOnAxesGet(1, 2, o, o + 1); },
        head('v', 6) + le({1, 2}), {11, 22});
    row("getAxisCoord", [](C& c, int32_t* o) { return c.getAxisCoord(1, 2, 3, o); }, head('v', 7) + le({1, 2, 3}),
        {11});
    // The count of 2 is not part of the frame. It only limits how many of the returned coordinates
    // are stored.
    row("getAxesCoord", [](C& c, int32_t* o) { return c.getAxesCoord(1, 2, 3, 4, 2, o); },
        head('v', 8) + le({1, 2, 3, 4}), {100, 200});
    row("SetCncStaticIp", [](C& c, int32_t*) { return c.SetCncStaticIp(192, 168, 1, 5, 255, 0); },
        head(0x81) + le({192, 168, 1, 5, 255, 0}));
    row("busParameterInit", [](C& c, int32_t*) { return c.busParameterInit(); }, head(0x82, 1));
    row("busAxisParameterWr", [](C& c, int32_t*) { return c.busAxisParameterWr(1, 2, 3, 4, 5); },
        head(0x82, 2) + le({1, 2, 3, 4, 5}));
    row("busAxisParameterRd", [](C& c, int32_t* o) { return c.busAxisParameterRd(1, 2, 3, 4, o); },
        head(0x82, 3) + le({1, 2, 3, 4}), {11});
    row("busAxisParameterWrRd", [](C& c, int32_t* o) { return c.busAxisParameterWrRd(1, 2, 3, 4, 5, o); },
        head(0x82, 4) + le({1, 2, 3, 4, 5}), {11});
    row("busAxisParametersWrRd", [](C& c, int32_t*) { return c.busAxisParametersWrRd(1, 2, 3, 4); },
        head(0x82, 5) + le({1, 2, 3, 4}));
    row("busAxisParameterFileLS", [](C& c, int32_t*) { return c.busAxisParameterFileLS(1, 2, 3); },
        head(0x82, 6) + le({1, 2, 3}));
    row("busAxesParameterFileLS", [](C& c, int32_t*) { return c.busAxesParameterFileLS(1, 2); },
        head(0x82, 7) + le({1, 2}));
    row("busAxisMisCmdRun", [](C& c, int32_t*) { return c.busAxisMisCmdRun(1, 2); }, head(0x82, 8) + le({1, 2}));
    row("busGetSlvInfo", [](C& c, int32_t*) { return c.busGetSlvInfo(1); }, head(0x82, 9) + le({1}));
    row("busGetSlvHardAxisList", [](C& c, int32_t*) { return c.busGetSlvHardAxisList(); }, head(0x82, 10));
    // Without arguments the body is only the two command bytes, 82 0b, yet a value still comes
    // back.
    row("busGetSlvNum", [](C& c, int32_t* o) { return c.busGetSlvNum(o); }, head(0x82, 11), {11});
    row("busIsReady", [](C& c, int32_t*) { return c.busIsReady(); }, head(0x82, 12));
    row("busIsTimeOut", [](C& c, int32_t*) { return c.busIsTimeOut(); }, head(0x82, 13));
}

void TestLinkpumpCommands::goldenFrames()
{
    QFETCH(Call, call);
    QFETCH(QString, frame);
    QFETCH(QList<int>, outs);
    // Bit 70 of the S area of channel 1 for getXBit.
    sim.setVar(1032242, 1 << 6);
    sim.clearReceived();
    // No row expects -5, so an out-value the call failed to store shows up as a mismatch.
    int32_t o[3] = {-5, -5, -5};
    QCOMPARE(call(*client, o), 0);
    QCOMPARE(QString::fromLatin1(lastBody().toHex()), frame);
    for (int i = 0; i < outs.size(); ++i)
        QCOMPARE(o[i], outs[i]);
}

// Shows how a refusing state in the reply becomes the return value. As a rule it is 100 plus the
// state, so 3 gives 103 and 255 gives 355 for homeRunAxis. jogMotionV_Run is the exception and
// returns 255 unchanged.
void TestLinkpumpCommands::refusedStates_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("state");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("result");
    using C = AsynchronousClient;
    const Call jog = [](C& c, int32_t*) { return c.jogMotionV_Run(1, 2, 5000, 1, 0); };
    const Call home = [](C& c, int32_t*) { return c.homeRunAxis(1, 2); };
    // The int() matters: the column is declared as int, and a streamed char would not match its
    // type.
    QTest::newRow("jog 255") << int('r') << 1 << 255 << jog << 255;
    QTest::newRow("jog 3") << int('r') << 1 << 3 << jog << 103;
    QTest::newRow("home 255") << int('q') << 1 << 255 << home << 355;
    QTest::newRow("home 7") << int('q') << 1 << 7 << home << 107;
    // A bare lambda streamed here would have its own type and not match the column, so it is
    // wrapped in Call.
    QTest::newRow("bus state 9") << 0x82 << 12 << 9 << Call([](C& c, int32_t*) { return c.busIsReady(); }) << 109;
    QTest::newRow("static ip 2") << 0x81 << -1 << 2
                                 << Call([](C& c, int32_t*) { return c.SetCncStaticIp(1, 2, 3, 4, 5, 6); }) << 102;
}

void TestLinkpumpCommands::refusedStates()
{
    QFETCH(int, code);
    QFETCH(int, sub);
    QFETCH(int, state);
    QFETCH(Call, call);
    QFETCH(int, result);
    // Checking that the simulator took the script keeps a rejected script apart from a client that
    // maps the state wrongly. The sub of -1 goes with a command that has no sub-code byte.
    QVERIFY(sim.control({{"cmd", "command_reply"}, {"code", code}, {"sub", sub}, {"state", state}})
                .value("ok")
                .toBool());
    int32_t o[3] = {};
    QCOMPARE(call(*client, o), result);
}

void TestLinkpumpCommands::oscilloscopeAndWatchdog()
{
    QCOMPARE(client->setOscAxis(0, 1, 2), 0);
    QCOMPARE(client->setOscTransEn(1), 102);
    int32_t points[64];
    // The fill marks untouched entries, so points[40] proves that a request for 40 points writes
    // no further than index 39.
    std::fill(points, points + 64, -1);
    QCOMPARE(client->getOscPoint(2, points, 40), 0);
    QCOMPARE(points[0], 2000);
    QCOMPARE(points[39], 2039);
    QCOMPARE(points[40], -1);
    QCOMPARE(client->getOscPoint(2, points, 65), 111);  // no frame for 65

    // A reply with state 0 but no values must not pass as success: the client returns 112. The
    // script names one code and sub-code, so the CheckTcpWdt call that follows still gets its
    // ordinary reply.
    sim.control({{"cmd", "command_reply"}, {"code", 'i'}, {"sub", 3}, {"state", 0}, {"values", QJsonArray()}});
    QCOMPARE(client->getOscPoint(2, points, 40), 112);
    QCOMPARE(client->CheckTcpWdt(), 0);
    // For CheckTcpWdt a scripted state of 0 comes back as 3.
    sim.control({{"cmd", "command_reply"}, {"code", 'p'}, {"sub", -1}, {"state", 0}});
    QCOMPARE(client->CheckTcpWdt(), 3);
}

void TestLinkpumpCommands::coordinatesFillOnlyWhatCame()
{
    // Six coordinates are asked for and four arrive. The call still returns 0 and leaves the last
    // two entries alone, so a caller cannot tell from the result how many were filled and has to
    // preset the array.
    int32_t out[6] = {-1, -1, -1, -1, -1, -1};
    QCOMPARE(client->getAxesCoord(1, 2, 3, 4, 6, out), 0);
    QCOMPARE(QList<int32_t>(out, out + 6), (QList<int32_t>{100, 200, 300, 400, -1, -1}));
}

void TestLinkpumpCommands::bitsReachTheBitWords()
{
    // The word before the target starts at zero. Bit 33 is 1 * 32 + 1, so it lands in the
    // following word, 2032113, as bit 1, which reads as 2.
    sim.setVar(2032112, 0);
    QCOMPARE(client->setXBit(2, 1, 33, 1, 0), 0);
    QCOMPARE(sim.var(2032113), 2);
    int32_t value = -1;
    QCOMPARE(client->getXBit(2, 1, 33, &value), 0);
    QCOMPARE(value, 1);
}

void TestLinkpumpCommands::listLimits()
{
    // The arrays hold 33 entries so that a count one past the limit still points at real memory.
    // 33 and -1 are refused with 1, and 32 is accepted.
    int32_t a[33] = {}, b[33] = {};
    sim.clearReceived();
    QCOMPARE(client->setPlcObits(1, a, b, 33), 1);
    QCOMPARE(client->setCncObits(1, a, b, -1, 0), 1);
    // 200 input-bit entries do not fit a 500-byte frame.
    int32_t list[200] = {};
    int32_t o1 = 0, o2 = 0;
    QCOMPARE(client->getIbits(1, list, 200, &o1, &o2), 1);
    // Must stay ahead of the last call, which does send a frame. It shows that the refusals above
    // happen before anything reaches the link.
    QVERIFY(sim.received().isEmpty());
    QCOMPARE(client->setPlcObits(1, a, b, 32), 0);
}

void TestLinkpumpCommands::notConnected()
{
    // A separate client that never connects, so the shared one keeps its link. Each call returns
    // 7, and homeAxisIsEnd leaves its out-parameter as it was.
    ClientProbe offline;
    int32_t o = -3;
    QCOMPARE(offline.homeAxisIsEnd(1, 2, &o), 7);
    QCOMPARE(o, -3);
    QCOMPARE(offline.getIbits(1, &o, 1, &o, &o), 7);
    QCOMPARE(offline.setOscTransEn(1), 7);
}

QTEST_GUILESS_MAIN(TestLinkpumpCommands)
#include "test_linkpump_commands.moc"
