// What the Modbus master shows through the users' bad moments, timed, over
// a pty (RTU) and on loopback (TCP) against the tests' scripted slave, five
// rows sampled every 100 ms:
// - a device serving one request after the other turns slow (2.5 s a reply
//   for 5 s, and 3 to 6 s a reply for a minute), then prompt again: cell
//   samples showing a value their register does not hold, and how long
//   after the device turned prompt the last one was;
// - a device switched off after a minute of 3 to 6 s replies: how long
//   after its last reply (it finishes the request it serves) values were
//   still shown as current, the first word came (any link state but
//   polling) and the device was said not to answer;
// - Stop and Start while the slow device (1.5 s a reply) still serves a
//   copy: how long until the first value, and how long the state said
//   polling while no value was shown; the same 0.8 s into one 1.5 s read
//   of a device answering in 0.2 s (its copy gone), Start 0.3 s later,
//   with the cell samples showing a value their register does not hold;
//   and twelve Stop and Starts at random on a device answering in 50 ms
//   that takes 1.5 s over a read every 5 s: the rounds with a wrong value;
// - a write whose echo is lost twice while reads are answered: how long
//   every cell was blank, and how long the device was said not to answer.
// The reference is the same device prompt, run in the same process: it
// shows no wrong value and no word.
//
//   bench_modbus_episodes [rtu|tcp|both, default both] [slow|off|stop|write: one episode only]
// TCP on env CNC_TEST_HOST (default 127.0.0.2), port 1502.

#include "benchkit.h"
#include "modbuslinerig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <limits>

using linerig::Rig;
using linerig::runEvents;

namespace {

constexpr int SampleEveryMs = 100;
constexpr int PromptMs = 20000;

// Samples a rig every 100 ms while it lives; what happens after `mark`
// (from the start unless `later`) is timed.
class Sampler
{
public:
    explicit Sampler(Rig& rig, bool later = false) : m_rig(rig), m_start(rig.slave().clock().elapsed())
    {
        if (later)
            mark = std::numeric_limits<qint64>::max();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(SampleEveryMs);
    }
    // On the slave's clock, from when the sampler began.
    qint64 now() const { return m_rig.slave().clock().elapsed() - m_start; }

    int samples = 0;
    int wrongSamples = 0;
    qint64 lastWrongAt = -1;
    // Since `mark`: first time the state was not polling, first time it
    // said the device does not answer (or its replies not taken), the
    // longest run of samples with values shown as current, of samples with
    // none shown under polling, and the samples with every cell blank or
    // said not to answer.
    qint64 mark = 0;
    qint64 firstWordAt = -1;
    qint64 silentAt = -1;
    qint64 firstShownAt = -1;
    qint64 currentUntil = -1;
    qint64 blankUnderPolling = 0;
    qint64 blankMs = 0;
    qint64 silentMs = 0;

private:
    void sample()
    {
        const qint64 t = now();
        const int wrong = m_rig.wrongCells();
        samples += linerig::Rows;
        wrongSamples += wrong;
        if (wrong > 0)
            lastWrongAt = t;
        if (t < mark)
            return;
        const int state = m_rig.state();
        const bool shown = m_rig.anyShown();
        const bool polling = state == ModbusClient_K4::Polling;
        const bool silent = state == ModbusClient_K4::NoReply || state == ModbusClient_K4::RepliesNotTaken;
        if (!polling && firstWordAt < 0)
            firstWordAt = t - mark;
        if (silent && silentAt < 0)
            silentAt = t - mark;
        if (shown && firstShownAt < 0)
            firstShownAt = t - mark;
        if (shown && polling && firstWordAt < 0)
            currentUntil = t - mark;
        if (!shown && polling && firstShownAt < 0)
            blankUnderPolling += SampleEveryMs;
        if (!shown)
            blankMs += SampleEveryMs;
        if (silent)
            silentMs += SampleEveryMs;
    }

    Rig& m_rig;
    qint64 m_start;
    QTimer m_timer;
};

// A prompt stretch, the device slow (random lags from minMs to maxMs, one
// request after the other) for slowMs, then prompt again.
void slowForAWhile(bool tcp, const QString& host, int minMs, int maxMs, int slowMs)
{
    Rig rig;
    if (!rig.start(tcp, host)) {
        std::printf("  %s: did not start\n", tcp ? "tcp" : "rtu");
        return;
    }
    Sampler sampler(rig);
    runEvents(PromptMs);
    rig.slave().setRandomLag(minMs, maxMs, 13);
    runEvents(slowMs);
    rig.slave().setRandomLag(0, 0, 0);
    const qint64 promptAt = sampler.now();
    runEvents(qMax(PromptMs, slowMs));
    std::printf("  %s %.1f-%.1f s a reply for %d s: %d of %d cell samples wrong, the last %s\n", tcp ? "tcp" : "rtu",
                minMs / 1000.0, maxMs / 1000.0, slowMs / 1000, sampler.wrongSamples, sampler.samples,
                sampler.lastWrongAt < 0 ? "never"
                                        : qPrintable(QStringLiteral("%1 s after the device turned prompt")
                                                         .arg((sampler.lastWrongAt - promptAt) / 1000.0, 0, 'f', 1)));
}

// A minute of 3-6 s replies, then the device silent.
void switchedOffWhenSlow(bool tcp, const QString& host)
{
    Rig rig;
    if (!rig.start(tcp, host)) {
        std::printf("  %s: did not start\n", tcp ? "tcp" : "rtu");
        return;
    }
    Sampler sampler(rig, true);
    rig.slave().setRandomLag(3000, 6000, 29);
    runEvents(60000);
    rig.slave().setSilent(true);
    sampler.mark = sampler.now();
    runEvents(70000);
    // From the device's last reply, on the sampler's clock.
    const qint64 lastReply = rig.slave().lastSentAt() - (rig.slave().clock().elapsed() - sampler.now()) - sampler.mark;
    const auto after = [lastReply](qint64 sinceMark) {
        return sinceMark < 0 ? QStringLiteral("more than 70 s")
                             : QStringLiteral("%1 s").arg((sinceMark - lastReply) / 1000.0, 0, 'f', 1);
    };
    std::printf("  %s switched off after a minute of 3-6 s replies, after its last reply: values shown as current "
                "until %s, first word %s, said not to answer %s\n",
                tcp ? "tcp" : "rtu", qPrintable(after(qMax(sampler.currentUntil, lastReply))),
                qPrintable(after(sampler.firstWordAt)), qPrintable(after(sampler.silentAt)));
}

// Stop, and Start 50 ms later, while the 1.5 s device serves a copy.
void stopStartWhileCopyOwed(bool tcp, const QString& host)
{
    Rig rig;
    if (!rig.start(tcp, host, false, [](ScriptedSlave& s) { s.setLag(1500, false, true); })) {
        std::printf("  %s: did not start\n", tcp ? "tcp" : "rtu");
        return;
    }
    QElapsedTimer wait;
    wait.start();
    while (!rig.slave().copyInService() && wait.elapsed() < 30000)
        runEvents(10);
    runEvents(100);
    rig.master().stop();
    runEvents(50);
    Sampler sampler(rig);
    if (!rig.startAgain())
        return;
    runEvents(40000);
    std::printf("  %s Stop and Start while a copy is owed: first value after %.1f s, %.1f s of it blank under "
                "polling with nothing said\n",
                tcp ? "tcp" : "rtu", sampler.firstShownAt / 1000.0, sampler.blankUnderPolling / 1000.0);
}

// Stop 0.8 s into one 1.5 s read of a 0.2 s device, Start 0.3 s later.
void stopStartInLongRead(bool tcp, const QString& host)
{
    Rig rig;
    if (!rig.start(tcp, host, false, [](ScriptedSlave& s) { s.setLag(200, false, true); })) {
        std::printf("  %s: did not start\n", tcp ? "tcp" : "rtu");
        return;
    }
    runEvents(3000);
    rig.slave().setNextLags({1500});
    QElapsedTimer wait;
    wait.start();
    while (rig.slave().lagInService() != 1500 && wait.elapsed() < 10000)
        runEvents(5);
    runEvents(800);
    rig.master().stop();
    runEvents(300);
    Sampler sampler(rig);
    if (!rig.startAgain())
        return;
    runEvents(15000);
    std::printf("  %s Stop and Start in a 1.5 s read of a 0.2 s device: %d of %d cell samples wrong, first value "
                "after %.1f s, %.1f s of it blank under polling with nothing said\n",
                tcp ? "tcp" : "rtu", sampler.wrongSamples, sampler.samples, sampler.firstShownAt / 1000.0,
                sampler.blankUnderPolling / 1000.0);
}

// Twelve Stop and Starts at random on a 50 ms device that takes 1.5 s over
// a read every 5 s, each followed for 6 s.
void stopStartAtRandom(bool tcp, const QString& host)
{
    Rig rig;
    if (!rig.start(tcp, host, false, [](ScriptedSlave& s) {
            s.setLag(50, false, true);
            s.setSpikes(1500, 5000);
        })) {
        std::printf("  %s: did not start\n", tcp ? "tcp" : "rtu");
        return;
    }
    runEvents(3000);
    QRandomGenerator random(31);
    int roundsWrong = 0;
    int wrongSamples = 0;
    qint64 firstShown = 0;
    constexpr int Rounds = 12;
    for (int round = 0; round < Rounds; ++round) {
        runEvents(500 + int(random.bounded(2500)));
        rig.master().stop();
        runEvents(100 + int(random.bounded(900)));
        Sampler sampler(rig);
        if (!rig.startAgain())
            return;
        runEvents(6000);
        roundsWrong += sampler.wrongSamples > 0;
        wrongSamples += sampler.wrongSamples;
        firstShown = qMax(firstShown, sampler.firstShownAt);
    }
    std::printf("  %s %d Stop and Starts at random, 1.5 s a read now and then: %d rounds with a wrong value (%d cell "
                "samples), first value at most %.1f s after Start\n",
                tcp ? "tcp" : "rtu", Rounds, roundsWrong, wrongSamples, firstShown / 1000.0);
}

// A write whose echo is lost twice, reads answered.
void writeEchoLostTwice(bool tcp, const QString& host)
{
    Rig rig;
    if (!rig.start(tcp, host)) {
        std::printf("  %s: did not start\n", tcp ? "tcp" : "rtu");
        return;
    }
    runEvents(3000);
    Sampler sampler(rig);
    rig.slave().arm(0x06, 1, ScriptedSlave::Lose);
    rig.master().setVarValue(Rig::key(1), 205);
    QElapsedTimer wait;
    wait.start();
    while (!rig.slave().fired() && wait.elapsed() < 10000)
        runEvents(5);
    rig.slave().arm(0x06, 1, ScriptedSlave::Lose);
    runEvents(20000);
    std::printf("  %s write echo lost twice: every cell blank %.1f s, said not to answer %.1f s, written %d times\n",
                tcp ? "tcp" : "rtu", sampler.blankMs / 1000.0, sampler.silentMs / 1000.0, rig.slave().writes(1, 205));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    const QByteArray hostEnv = qgetenv("CNC_TEST_HOST");
    const QString host = hostEnv.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(hostEnv);
    const char* which = argc > 1 ? argv[1] : "both";
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const auto runs = [&only](const char* episode) { return only.isEmpty() || only == episode; };
    const int cpu = benchkit::pinToOneCpu();
    std::printf("Modbus master through bad moments, wait time %d ms, cells sampled every %d ms", linerig::WaitTimeMs,
                SampleEveryMs);
    if (cpu >= 0)
        std::printf("; pinned to CPU %d\n", cpu);
    else
        std::printf(" (not pinned)\n");
    for (bool tcp : {false, true}) {
        if (std::strcmp(which, "both") != 0 && std::strcmp(which, tcp ? "tcp" : "rtu") != 0)
            continue;
        if (runs("slow")) {
            slowForAWhile(tcp, host, 0, 0, 5000);
            slowForAWhile(tcp, host, 2500, 2500, 5000);
            slowForAWhile(tcp, host, 3000, 6000, 60000);
        }
        if (runs("off"))
            switchedOffWhenSlow(tcp, host);
        if (runs("stop")) {
            stopStartWhileCopyOwed(tcp, host);
            stopStartInLongRead(tcp, host);
            stopStartAtRandom(tcp, host);
        }
        if (runs("write"))
            writeEchoLostTwice(tcp, host);
    }
    return 0;
}
