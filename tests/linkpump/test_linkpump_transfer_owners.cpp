// Two callers of one channel's client, each with a DNC transfer of its own:
// the test thread, and an error callback of the main client that calls in
// from the main client's worker. A transfer-state query comes at each point
// of their steps, by either caller, naming its own program or the other's.
// After each row the controller's transfers are walked: a program takes only
// its own caller's text and ends only after all of it, and every call's
// result agrees with what the controller holds and ended. Built for both
// revisions.

#include "losshelpers.h"
#include "testenv.h"

#include <QDir>
#include <QJsonObject>
#include <QMutex>
#include <QWaitCondition>
#include <QtTest>

#include <algorithm>

using namespace losses;

namespace {

enum class Op { Info, Query, QueryOther, Overwrite, Append, End };

// 'M' the test thread, 'C' the main client's error callback.
struct Step {
    char caller;
    Op op;
};

struct Call {
    Step step;
    int32_t result;
};

// Each caller's program: its name, the text it overwrites, the text it
// appends.
struct Program {
    QByteArray name;
    QByteArray first;
    QByteArray rest;
    QByteArray whole() const { return first + rest; }
};

const Program& programOf(char caller)
{
    static const Program main{"O1", text(1200).left(800), text(1200).mid(800)};
    static const Program callback{"O2", text(580).toLower().left(380), text(580).toLower().mid(380)};
    return caller == 'M' ? main : callback;
}

using Steps = QList<Step>;
// Replies the controller gives to steps (by position) in place of its own.
using Answers = QMap<int, QByteArray>;

QString stepName(const Step& s)
{
    static const char* const names[] = {"info", "query", "query other", "overwrite", "append", "end"};
    return QStringLiteral("%1 %2").arg(s.caller).arg(names[int(s.op)]);
}

constexpr int IdleWaitMs = 10000;
constexpr int CallbackWaitMs = 20000;

// The row's client, simulator and answers; the steps a callback runs,
// handed over by the test thread.
ClientProbe* channel = nullptr;
CncSim* simulator = nullptr;
Answers answers;
// The file information the controller refused (its place among the text
// frames), or 0.
int refusedTextFrame = 0;
// Asynchronous: a caller goes on without waiting for its step's replies,
// except those of its file information, which it must see accepted.
bool hurried = false;
QMutex handoverMutex;
QWaitCondition handover;
Steps callbackSteps;
QList<Call> calls;
bool callbackDone = false;

// The next step, on the caller's thread; false when its answer could not be set.
bool runStep(const Step& s)
{
    ClientProbe& client = *channel;
    if (answers.contains(calls.size())) {
        if (s.op == Op::Info)
            refusedTextFrame = walkTransfers(simulator->receipts("protocol"), {}, 0).textFrames + 1;
        if (!simulator->setFault("reply", 1, {{"request", 0x64}, {"hex", QString::fromLatin1(answers[calls.size()])}}))
            return false;
    }
    const Program& own = programOf(s.caller);
    const Program& other = programOf(s.caller == 'M' ? 'C' : 'M');
    // Offered again while the queue is full, as 4 asks.
    const int32_t result = queuedAtLast([&] {
        switch (s.op) {
        case Op::Info:
            return client.setTransFileType(2, 1, own.name.constData(), false);
        case Op::Query:
            return client.setTransFileType(2, 1, own.name.constData(), true);
        case Op::QueryOther:
            return client.setTransFileType(2, 1, other.name.constData(), true);
        case Op::Overwrite:
            return client.overwrite(own.first.constData());
        case Op::Append:
            return client.append(own.rest.constData());
        case Op::End:
            break;
        }
        return client.fileEnd();
    });
    calls.append({s, result});
    return (hurried && s.op != Op::Info) || waitFor([&] { return client.idle(); }, IdleWaitMs, 1);
}

// The main client's callback: on a refused write, the steps handed over.
void onMainReport(int32_t errorCmd, int32_t, char*)
{
    QMutexLocker lock(&handoverMutex);
    if (errorCmd != 6 || callbackSteps.isEmpty())
        return;
    for (const Step& s : qAsConst(callbackSteps))
        if (!runStep(s))
            break;
    callbackSteps.clear();
    callbackDone = true;
    handover.wakeAll();
}

}  // namespace

Q_DECLARE_METATYPE(Steps)

class TestLinkpumpTransferOwners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void queryAtEachPoint_data();
    void queryAtEachPoint();

private:
    // The controller's transfer target ended, so that no row finds one open.
    bool closeTarget();

    CncSim sim;
    QByteArray host;
};

void TestLinkpumpTransferOwners::initTestCase()
{
    QDir::setCurrent(testenv::scratchDir());
    QVERIFY(sim.start());
    host = sim.host().toLatin1();
    simulator = &sim;
}

bool TestLinkpumpTransferOwners::closeTarget()
{
    ClientProbe client;
    return client.tcpConnect(host) && client.setTransFileType(2, 1, "O9", false) == 0 && client.overwrite("") == 0
           && client.fileEnd() == 0;
}

void TestLinkpumpTransferOwners::init()
{
    QVERIFY(sim.clearFaults());
    QVERIFY(closeTarget());
    for (char caller : {'M', 'C'})
        QVERIFY(sim.control({{"cmd", "file"}, {"path", QString::fromLatin1(programOf(caller).name)}, {"text", "stale"}})
                    .value("ok")
                    .toBool());
    QVERIFY(sim.clearReceived());
    calls.clear();
    callbackSteps.clear();
    refusedTextFrame = 0;
}

void TestLinkpumpTransferOwners::cleanup()
{
    channel = nullptr;
    callbackSteps.clear();
}

void TestLinkpumpTransferOwners::queryAtEachPoint_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hurry");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Answers>("controller");
    int index = 0;
    const auto row = [&index](const QString& name, int mode, bool hurry, const Steps& steps,
                              const Answers& controller = {}) {
        if (testenv::inShard(index++))
            QTest::newRow(qPrintable(name)) << mode << hurry << steps << controller;
    };
    const Step mInfo{'M', Op::Info}, mOver{'M', Op::Overwrite}, mAppend{'M', Op::Append}, mEnd{'M', Op::End};
    const Step cInfo{'C', Op::Info}, cOver{'C', Op::Overwrite}, cAppend{'C', Op::Append}, cEnd{'C', Op::End};
    // The callback appends to and ends a transfer it never announced; the
    // callback announces between the test thread's steps and leaves its
    // transfer open until the test thread is done.
    const QList<QPair<QString, Steps>> bases{
        {"callback's steps in another's transfer", {mInfo, mOver, cAppend, cEnd, mAppend, mEnd}},
        {"callback's transfer between steps", {mInfo, mOver, cInfo, cOver, mAppend, mEnd, cAppend, cEnd}},
    };
    for (int mode : {0, 1}) {
        const QString modeName = mode ? "blocking" : "asynchronous";
        for (bool hurry : {false, true}) {
            if (hurry && mode == 1)
                continue;
            const QString pace = modeName + (hurry ? ", hurried" : "");
            for (const auto& base : bases) {
                row(QStringLiteral("%1, %2, no query").arg(pace, base.first), mode, hurry, base.second);
                for (int at = 0; at <= base.second.size(); ++at)
                    for (char caller : {'M', 'C'})
                        for (Op query : {Op::Query, Op::QueryOther}) {
                            Steps steps = base.second;
                            steps.insert(at, {caller, query});
                            row(QStringLiteral("%1, %2, %3 at %4").arg(pace, base.first, stepName(steps[at])).arg(at),
                                mode, hurry, steps);
                        }
            }
        }
        // The controller allows a transfer where the simulator would not: the
        // owner's query confirms its transfer, another caller's query opens
        // none, not even one the controller refused to announce, and neither
        // does its owner's.
        const QByteArray allowed = "6406010300";
        const QByteArray executing = "6401010302";
        row(modeName + ", owner's query allowed", mode, false, {mInfo, mOver, {'M', Op::Query}, mAppend, mEnd},
            {{2, allowed}});
        row(modeName + ", another's query allowed", mode, false,
            {mInfo, mOver, {'C', Op::Query}, cOver, cAppend, cEnd, mAppend, mEnd}, {{2, allowed}});
        row(modeName + ", another's query allowed after a refused file information", mode, false,
            {cInfo, cOver, mInfo, {'C', Op::Query}, mOver, mAppend, mEnd, cAppend, cEnd},
            {{2, executing}, {3, allowed}});
        row(modeName + ", owner's query allowed after its refused file information", mode, false,
            {cInfo, cOver, mInfo, {'M', Op::Query}, mOver, mAppend, mEnd, cAppend, cEnd},
            {{2, executing}, {3, allowed}});
    }
}

void TestLinkpumpTransferOwners::queryAtEachPoint()
{
    QFETCH(int, mode);
    QFETCH(bool, hurry);
    QFETCH(Steps, steps);
    QFETCH(Answers, controller);
    // The channel's client outlives the main client, whose callback uses it.
    ClientProbe client;
    client.setSyncMode(mode);
    client.setErrCallback(&ReportLog::callback);
    QVERIFY(client.tcpConnect(host));
    ClientProbe main;
    main.setSyncMode(0);
    main.setErrCallback(&onMainReport);
    QVERIFY(main.tcpConnect(host));
    QVERIFY(waitFor([&] { return main.idle() && client.idle(); }, IdleWaitMs, 1));
    channel = &client;
    answers = controller;
    hurried = hurry;

    for (int i = 0; i < steps.size();) {
        if (steps[i].caller == 'M') {
            QVERIFY2(runStep(steps[i++]), "a step did not end");
            continue;
        }
        // The callback's steps run in the report of a refused write.
        QMutexLocker lock(&handoverMutex);
        for (; i < steps.size() && steps[i].caller == 'C'; ++i)
            callbackSteps.append(steps[i]);
        callbackDone = false;
        QVERIFY(sim.setFault("error", 1, {{"request", 0x44}, {"code", 0xC4}}));
        int32_t addr = 20070, value = 1;
        QCOMPARE(main.writeVars(&addr, 1, &value), 0);
        while (!callbackDone)
            QVERIFY2(handover.wait(&handoverMutex, CallbackWaitMs), "no report reached the callback");
    }
    QCOMPARE(calls.size(), steps.size());
    QVERIFY(waitFor([&] { return client.idle(); }, IdleWaitMs));
    QVERIFY(sim.clearFaults());
    channel = nullptr;
    ReportLog::take();

    QMap<QByteArray, QByteArray> programs;
    QStringList seen;
    for (const Call& c : qAsConst(calls))
        seen << QStringLiteral("%1 %2").arg(stepName(c.step)).arg(c.result);
    for (char caller : {'M', 'C'})
        programs[programOf(caller).name] = programOf(caller).whole();
    const Walk walk = walkTransfers(sim.receipts("protocol"), programs, refusedTextFrame);
    const QString context = seen.join(", ");
    QVERIFY2(walk.unsound.isEmpty(), qPrintable(walk.unsound + "; " + context));

    for (char caller : {'M', 'C'}) {
        const Program& own = programOf(caller);
        const bool ended = std::any_of(walk.transfers.begin(), walk.transfers.end(),
                                       [&](const Transfer& t) { return t.name == own.name && t.ended; });
        // Its transfer: from its file information on, the caller's text steps.
        bool announced = false, allZero = true, superseded = false, queriedOwn = false;
        for (const Call& c : qAsConst(calls)) {
            if (c.step.op == Op::Info) {
                if (c.step.caller == caller)
                    announced = true, allZero = allZero && c.result == 0;
                else if (announced)
                    superseded = true;
            } else if (c.step.caller == caller && announced) {
                if (c.step.op == Op::Query || c.step.op == Op::QueryOther)
                    queriedOwn = true;
                else
                    allZero = allZero && c.result == 0;
            }
        }
        const QString stored =
            sim.control({{"cmd", "file"}, {"path", QString::fromLatin1(own.name)}}).value("text").toString();
        const QString what = QStringLiteral("%1: %2; controller holds %3 bytes, %4")
                                 .arg(QString::fromLatin1(own.name))
                                 .arg(context)
                                 .arg(stored.size())
                                 .arg(ended ? "ended" : "not ended");
        // Ended only whole, and only when every call of its transfer said 0;
        // every call said 0 only when it ended whole.
        QVERIFY2(ended == (announced && allZero), qPrintable(what));
        QVERIFY2(stored.toLatin1() == (ended ? own.whole() : QByteArray("stale")), qPrintable(what));
        // Another caller's query, before or during it, leaves a transfer no
        // one else announced over whole.
        if (announced && !superseded && !queriedOwn && controller.isEmpty())
            QVERIFY2(ended, qPrintable(what));
    }
}

QTEST_GUILESS_MAIN(TestLinkpumpTransferOwners)
#include "test_linkpump_transfer_owners.moc"
