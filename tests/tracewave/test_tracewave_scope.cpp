// The oscilloscope window against the simulator's oscilloscope service:
// linking, sampling four probes, stop and restart, the sample arithmetic,
// the amplitude lock, the S80 stop and a lost link.

#include "cncsim.h"
#include "globalfunction.h"
#include "modalanswer.h"
#include "programdir.h"
#include "touchinformationform.h"
#include "tracewave.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QtTest>
#include <qcustomplot.h>

#include <cmath>

namespace {

constexpr int32_t kPeriodVar = 1143821;
constexpr int32_t kS80Word = 1032242;  // channel 1, S area, the word of bit 80
constexpr int32_t kS80Mask = 1 << 16;

enum Action { Start = 0, Stop = 1, FullDisplay = 6, Save = 7, Load = 8 };

void answerFile(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return;
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

struct Probe
{
    const char* channel;
    const char* axis;
    const char* type;
    int code;
    int typeValue;
};

const Probe kProbes[4] = {
    {"通道1", "X", "命令", 0, 0}, {"通道2", "Y", "回授", 1001, 1}, {"通道3", "C1", "电压", 2011, 2}, {"通道1", "Z", "实时速度", 2, 7}};

// The simulator's default signals, sample n of probe k at n periods.
int expectedSample(int k, int n, int periodMs)
{
    const double t = n * periodMs / 1000.0;
    const double amplitude[] = {1000, 2000, 500};
    const double hz[] = {1.0, 2.0, 0.5};
    const double phase[] = {0, 90, 45};
    if (k == 3)
        return t >= 0.5 ? 1500 : 0;
    return int(std::floor(amplitude[k] * std::sin(2 * M_PI * hz[k] * t + phase[k] * M_PI / 180) + 0.5));
}

// The window's settings file, in the program folder the test gives it.
QString iniPath()
{
    return Tracewave::iniPath();
}

}  // namespace

class TestTracewaveScope : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void linkAndPeriod();
    void startWithoutLink();
    void sampleFourProbes();
    void repliesOfOtherSizes_data();
    void repliesOfOtherSizes();
    void replyLargerThanABlock_data();
    void replyLargerThanABlock();
    void damagedLongReplyIsNotNamed();
    void slowAndDroppedRepliesKeepTracing();
    void twoMillisecondArithmeticAndLock();
    void s80Stop();
    void lostLinkOneBox();

private:
    void choose(Tracewave& w, int probes);
    int graphSize(Tracewave& w, int k) { return w.graphOf(k) ? w.graphOf(k)->data()->size() : -1; }
    // Each of the first `probes` probes plotted the `count` samples the
    // simulator delivered, in order, each at its own key.
    void checkPlotted(Tracewave& w, int probes, const QJsonArray& delivered, int count)
    {
        for (int k = 0; k < probes; ++k) {
            QCOMPARE(graphSize(w, k), count);
            QCOMPARE(delivered.at(k).toInt(), count);
            auto data = w.graphOf(k)->data();
            int n = 0;
            for (auto it = data->constBegin(); it != data->constEnd(); ++it, ++n) {
                QVERIFY(std::fabs(it->key - n * 0.001) < 1e-6);
                QVERIFY2(std::abs(int(it->value) - expectedSample(k, n, 1)) <= 1,
                         qPrintable(QString("probe %1 sample %2: %3").arg(k).arg(n).arg(it->value)));
            }
        }
    }
    QJsonObject scope() { return sim->control({{"cmd", "scope"}}); }

    CncSim* sim = nullptr;
};

void TestTracewaveScope::init()
{
    const QString program = testenv::scratchDir() + "/program";
    QDir().mkpath(program);
    cnc::setProgramDir(program);
    QFile::remove(iniPath());
    QDir::setCurrent(testenv::scratchDir());
    QFile::remove("threshold.ini");
    sim = new CncSim;
    QVERIFY(sim->start());
    QVERIFY(sim->setVar(kPeriodVar, 1000));
}

void TestTracewaveScope::cleanup()
{
    delete sim;
    sim = nullptr;
}

void TestTracewaveScope::choose(Tracewave& w, int probes)
{
    for (int k = 0; k < 4; ++k) {
        touchInformationForm* panel = w.probePanelAt(k);
        panel->setProbeEnabled(k < probes);
        panel->setChannelText(kProbes[k].channel);
        panel->setAxisText(kProbes[k].axis);
        panel->setTypeText(0, kProbes[k].type);
        panel->updateEnabledState();
    }
}

void TestTracewaveScope::linkAndPeriod()
{
    const QByteArray host = sim->host().toLatin1();
    Tracewave w;
    QVERIFY(!w.isOnline());  // never connected: no exchange
    QCOMPARE(w.port(), 60000);
    QVERIFY(w.connectToCnc(host, 0));
    QCOMPARE(w.port(), 60000);
    QVERIFY(w.isOnline());
    QCOMPARE(w.samplingPeriodMs(), 1);
    QCOMPARE(w.settings()->findChild<QLabel*>("label_3")->text(), sim->host());

    QVERIFY(sim->setVar(kPeriodVar, 2500));
    QVERIFY(w.connectToCnc(host, -5));
    QCOMPARE(w.port(), 60000);
    QCOMPARE(w.samplingPeriodMs(), 2);
    QVERIFY(sim->setVar(kPeriodVar, -3000));
    QVERIFY(w.connectToCnc(host, 0));
    QCOMPARE(w.samplingPeriodMs(), 1);
    QVERIFY(sim->setVar(kPeriodVar, 3000));
    QVERIFY(w.connectToCnc(host, 0));
    QCOMPARE(w.samplingPeriodMs(), 3);

    // Nothing listens on 60010: the link and the period read fail, the port
    // is kept, the period stays.
    QVERIFY(!w.connectToCnc(host, 60010));
    QCOMPARE(w.port(), 60010);
    QCOMPARE(w.samplingPeriodMs(), 3);
    QVERIFY(!w.isOnline());
    w.disConnectCnc();
    QVERIFY(!w.isOnline());
}

void TestTracewaveScope::startWithoutLink()
{
    Tracewave w;
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Start)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\t设备没有到连接。\n\r"));
    QVERIFY(!w.isTracing());
    QVERIFY(!w.samplingTimer()->isActive());
}

void TestTracewaveScope::sampleFourProbes()
{
    Tracewave w;
    w.resize(1302, 905);
    w.show();
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 4);
    w.toolAction(Start)->trigger();
    QVERIFY(w.isTracing());
    QVERIFY(w.samplingTimer()->isActive());
    // Two seconds of tracing, and at least ten blocks on a slow machine.
    QTest::qWait(2000);
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 3) >= 10 * 40, 30000);
    w.toolAction(Stop)->trigger();
    QVERIFY(!w.isTracing());

    // The controller got each probe's axis code and signal type, and
    // transmission is off again.
    const QJsonObject state = scope();
    QCOMPARE(state.value("enabled").toBool(), false);
    const QJsonArray axes = state.value("axes").toArray();
    const QJsonArray delivered = state.value("delivered").toArray();
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(axes.at(k).toArray().at(0).toInt(), kProbes[k].code);
        QCOMPARE(axes.at(k).toArray().at(1).toInt(), kProbes[k].typeValue);
    }
    // No block lost: every sample the controller sent is plotted, in order,
    // at its own key.
    const int count = graphSize(w, 0);
    QVERIFY2(count >= 10 * 40, qPrintable(QString::number(count)));
    QCOMPARE(count % 40, 0);
    checkPlotted(w, 4, delivered, count);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(std::fabs(w.keyCount() - count * 0.001) < 1e-6);
    QCOMPARE(w.probePanelAt(3)->cellText(2, 2), QString::number(expectedSample(3, count - 1, 1)));

    w.toolAction(FullDisplay)->trigger();
    QCOMPARE(w.plot()->xAxis->range().lower, 0.0);
    testenv::screenshot(&w, "tracewave_four_probes");

    // Saved and loaded into another window: the same curves.
    const QString path = testenv::scratchDir() + "/four.nscp";
    QFile::remove(path);
    answerFile(path);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Save)->trigger();
    QCOMPARE(testenv::lastModalText(), QString("\t存储文件成功\n\r"));
    {
        Tracewave other;
        answerFile(path);
        testenv::clickNextMessageBox(QMessageBox::Ok);
        other.toolAction(Load)->trigger();
        QCOMPARE(testenv::lastModalText(), QString("\t文件读取成功\n\r"));
        QCOMPARE(other.probePanelAt(2)->axisText(), QString("C1"));
        QCOMPARE(other.probePanelAt(3)->typeText(), QString("实时速度"));
        for (int k = 0; k < 4; ++k) {
            auto mine = w.graphOf(k)->data();
            auto theirs = other.graphOf(k)->data();
            QVERIFY(std::abs(theirs->size() - count) <= 1);
            for (int n = 0; n < count - 1; n += 97)
                QCOMPARE(theirs->at(n)->value, mine->at(n)->value);
        }
    }

    // A restart without keep-data begins again at key 0 with the
    // controller's first samples.
    w.toolAction(Start)->trigger();
    QCOMPARE(w.keyCount(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 2) >= 80, 10000);
    w.toolAction(Stop)->trigger();
    QCOMPARE(graphSize(w, 2), scope().value("delivered").toArray().at(2).toInt());
    QCOMPARE(int(w.graphOf(1)->data()->constBegin()->value), expectedSample(1, 0, 1));

    // A probe switched off loses its graph at the next start.
    w.probePanelAt(3)->setProbeEnabled(false);
    w.toolAction(Start)->trigger();
    w.toolAction(Stop)->trigger();
    QVERIFY(w.graphOf(3) == nullptr);
    QCOMPARE(w.plot()->axisRect()->axisCount(QCPAxis::atRight), 1);
}

void TestTracewaveScope::repliesOfOtherSizes_data()
{
    QTest::addColumn<int>("samples");
    QTest::newRow("1 of 40") << 1;
    QTest::newRow("10 of 40") << 10;
    QTest::newRow("50 of 40") << 50;
    QTest::newRow("60 of 40") << 60;
}

// A controller that sends another number of samples than asked: each one
// plotted once at its own key, nothing invented, none dropped, and the time
// goes on by the samples that came.
void TestTracewaveScope::repliesOfOtherSizes()
{
    QFETCH(int, samples);
    QVERIFY(sim->control({{"cmd", "scope_block"}, {"samples", samples}}).value("ok").toBool());
    Tracewave w;
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 2);
    w.toolAction(Start)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 1) >= 12 * samples, 30000);
    w.toolAction(Stop)->trigger();

    const QJsonArray delivered = scope().value("delivered").toArray();
    const int count = graphSize(w, 0);
    QCOMPARE(count % samples, 0);
    checkPlotted(w, 2, delivered, count);
    if (QTest::currentTestFailed())
        return;
    for (int k = 0; k < 2; ++k) {
        QCOMPARE(w.probePanelAt(k)->cellText(2, 1), QString::number(count * 0.001, 'f', 3));
        QCOMPARE(w.probePanelAt(k)->cellText(2, 2), QString::number(expectedSample(k, count - 1, 1)));
    }
    QVERIFY(std::fabs(w.keyCount() - count * 0.001) < 1e-6);
    // The time axis scrolls every third tick to the time sampled so far.
    const double upper = w.plot()->xAxis->range().upper;
    QVERIFY2(upper > 0 && upper <= w.keyCount() + 1e-6 && upper >= w.keyCount() - 3 * samples * 0.001 - 1e-6,
             qPrintable(QString("%1 of %2").arg(upper).arg(w.keyCount())));
}

void TestTracewaveScope::replyLargerThanABlock_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("splitAt");
    QTest::newRow("61") << 61 << 0;
    QTest::newRow("122, the largest frame the client reads") << 122 << 0;
    QTest::newRow("123, beyond the client's buffer") << 123 << 0;
    QTest::newRow("128, count byte negative") << 128 << 0;
    QTest::newRow("130") << 130 << 0;
    QTest::newRow("130 in two pieces") << 130 << 12;
    QTest::newRow("255") << 255 << 0;
}

// More samples in a reply than the client takes (60): the fault is named in
// one box, and such a reply is not asked for again and again. Also a reply
// too long for the client's buffer, whose count byte reads negative from
// 128, and one that comes in two pieces.
void TestTracewaveScope::replyLargerThanABlock()
{
    QFETCH(int, samples);
    QFETCH(int, splitAt);
    QVERIFY(sim->control({{"cmd", "scope_block"}, {"samples", samples}}).value("ok").toBool());
    if (splitAt)
        QVERIFY(sim->setFault("split", 1, {{"request", 'i'}, {"k", splitAt}, {"ms", 50}}));
    Tracewave w;
    w.show();
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 2);
    QStringList texts;
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        texts << static_cast<QMessageBox*>(modal)->text();
        testenv::screenshot(modal, "tracewave_reply_too_large");
        static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    };
    testenv::answerNextModal(answer, 30000);
    w.toolAction(Start)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), 30000);
    QTest::qWait(300);
    QCOMPARE(texts, QStringList{QString("\t探针1的回复有%1个点，多于一次能接收的点数。\n\r").arg(samples)});
    QVERIFY(!w.isTracing());
    QVERIFY(!w.samplingTimer()->isActive());
    QCOMPARE(graphSize(w, 0), 0);
    QCOMPARE(graphSize(w, 1), 0);
    // PB1 was asked once; PB2, asked after the stop, got nothing.
    const QJsonArray delivered = scope().value("delivered").toArray();
    QCOMPARE(delivered.at(0).toInt(), samples);
    QCOMPARE(delivered.at(1).toInt(), 0);
    QCOMPARE(scope().value("enabled").toBool(), false);
}

// A long reply whose count byte disagrees with the length in its header is
// not taken for a count of samples: it fails the fetch as any bad reply.
void TestTracewaveScope::damagedLongReplyIsNotNamed()
{
    QVERIFY(sim->control({{"cmd", "scope_block"}, {"samples", 130}}).value("ok").toBool());
    // Byte 10 of a point reply is its count byte: 130 becomes 40.
    QVERIFY(sim->setFault("damage", 0, {{"request", 'i'}, {"at", 10}, {"mask", 130 ^ 40}}));
    Tracewave w;
    w.show();
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 1);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    w.toolAction(Start)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(testenv::lastModalText(), QString("\t探针1没有获取对应轴向的点。\n\r"), 10000);
    QVERIFY(!w.isTracing());
    QCOMPARE(graphSize(w, 0), 0);
    QCOMPARE(scope().value("delivered").toArray().at(0).toInt(), 10 * 130);
}

// A controller that answers late, or once not at all, is waited for and
// asked again: tracing goes on without a box.
void TestTracewaveScope::slowAndDroppedRepliesKeepTracing()
{
    Tracewave w;
    w.show();
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 2);
    // Closes and counts any box while this test runs.
    int boxes = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&boxes] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++boxes;
            modal->close();
        }
    });
    closer.start(10);
    w.toolAction(Start)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 1) >= 80, 10000);
    QVERIFY(sim->setFault("drop", 1, {{"request", 'i'}}));
    QVERIFY(sim->setFault("delay", 0, {{"request", 'i'}, {"ms", 200}}));
    const int before = graphSize(w, 1);
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 1) >= before + 3 * 40, 30000);
    QVERIFY(w.isTracing());
    w.toolAction(Stop)->trigger();
    QCOMPARE(boxes, 0);
}

void TestTracewaveScope::twoMillisecondArithmeticAndLock()
{
    QVERIFY(sim->setVar(kPeriodVar, 2000));
    QJsonArray values{10, 11, -3};
    for (int i = 3; i < 40; ++i)
        values.append(0);
    QVERIFY(sim->control({{"cmd", "command_reply"}, {"code", 'i'}, {"sub", 3}, {"state", 1}, {"values", values}})
                .value("ok")
                .toBool());
    Tracewave w;
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    QCOMPARE(w.samplingPeriodMs(), 2);
    choose(w, 2);
    w.probePanelAt(1)->setTypeText(0, "加速度");
    // PB1 locked at >= 5.
    touchInformationForm* pb1 = w.probePanelAt(0);
    pb1->findChild<QComboBox*>("lock")->setCurrentIndex(1);
    pb1->findChild<QLineEdit*>("lockLineEdit")->setText("5");
    QTest::mouseClick(pb1->findChild<QCheckBox*>("lockCheckBox"), Qt::LeftButton);
    QVERIFY(w.thresholdFlushTimer()->isActive());
    QCOMPARE(w.thresholdFlushTimer()->interval(), 5000);

    w.toolAction(Start)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 0) >= 80, 10000);
    w.toolAction(Stop)->trigger();

    const double keys[] = {0, 0.002, 0.004};
    const int divided[] = {5, 5, -1}, undivided[] = {10, 11, -3};
    auto pb1Data = w.graphOf(0)->data();
    auto pb2Data = w.graphOf(1)->data();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(std::fabs(pb1Data->at(i)->key - keys[i]) < 1e-9);
        QCOMPARE(int(pb1Data->at(i)->value), divided[i]);
        QVERIFY(std::fabs(pb2Data->at(i)->key - keys[i]) < 1e-9);
        QCOMPARE(int(pb2Data->at(i)->value), undivided[i]);
    }
    QVERIFY(std::fabs(pb1Data->at(40)->key - 0.08) < 1e-9);

    // Two hits per block, written at stop under PB1's own key series.
    const int blocks = graphSize(w, 0) / 40;
    QSettings threshold("threshold.ini", QSettings::IniFormat);
    threshold.beginGroup("Touch1");
    QCOMPARE(threshold.childKeys().size(), 2 * blocks);
    QCOMPARE(threshold.value("points0").toString(), QString("0,5"));
    QCOMPARE(threshold.value("points1").toString(), QString("0.002,5"));
    threshold.endGroup();
    QVERIFY(threshold.childGroups() == QStringList{"Touch1"});

    // Unlocking stops the flush timer.
    QTest::mouseClick(pb1->findChild<QCheckBox*>("lockCheckBox"), Qt::LeftButton);
    QVERIFY(!w.thresholdFlushTimer()->isActive());
}

void TestTracewaveScope::s80Stop()
{
    QVERIFY(sim->setVar(kS80Word, kS80Mask));
    Tracewave w;
    w.show();
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 1);
    QTest::mouseClick(w.settings()->findChild<QCheckBox*>("developmentMode"), Qt::LeftButton);
    QVERIFY(w.s80WatchTimer()->isActive());
    QCOMPARE(w.s80WatchTimer()->interval(), 2000);
    w.toolAction(Start)->trigger();
    QVERIFY(QMetaObject::invokeMethod(&w, "s80TimeroutSlot"));
    QVERIFY(w.isTracing());

    QVERIFY(sim->setVar(kS80Word, 0));
    QVERIFY(QMetaObject::invokeMethod(&w, "s80TimeroutSlot"));
    QVERIFY(!w.isTracing());
    QVERIFY(!w.s80WatchTimer()->isActive());
    QVERIFY(!w.settings()->isDevelopmentMode());
    QCOMPARE(scope().value("enabled").toBool(), false);
}

void TestTracewaveScope::lostLinkOneBox()
{
    Tracewave w;
    w.show();
    QVERIFY(w.connectToCnc(sim->host().toLatin1(), 0));
    choose(w, 4);
    w.toolAction(Start)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(graphSize(w, 3) >= 40, 10000);

    int boxes = 0;
    bool timerStoppedFirst = false;
    QString text;
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        ++boxes;
        timerStoppedFirst = !w.samplingTimer()->isActive() && !w.isTracing();
        text = static_cast<QMessageBox*>(modal)->text();
        // A second box would open while this one is up if the tick ran again.
        QTest::qWait(100);
        static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    };
    testenv::answerNextModal(answer, 30000);
    sim->stop();
    QTRY_VERIFY_WITH_TIMEOUT(boxes == 1, 30000);
    QCOMPARE(text, QString("\t探针1没有获取对应轴向的点。\n\r"));
    QVERIFY(timerStoppedFirst);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
    QTest::qWait(300);
    QCOMPARE(boxes, 1);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!w.isTracing());
    QVERIFY(!w.isOnline());
}

QTEST_MAIN(TestTracewaveScope)
#include "test_tracewave_scope.moc"
