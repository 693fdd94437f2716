// Sampling: the plot, the probe graphs, start and stop, the 10 ms tick, the
// S80 watch and the amplitude locks.

#include "globalfunction.h"
#include "scopeclient.h"
#include "scopemath.h"
#include "touchinformationform.h"
#include "tracewave.h"
#include "ui_tracewave.h"

#include <QThread>
#include <QTimer>
#include <qcustomplot.h>

#include <algorithm>

// Runs live sampling from start to stop. Start_clicked fits the graphs to the probe panels, tells
// the controller what to sample and starts the tick; on each tick bracketDataSlot fetches a block
// per active probe through getAxiaData, scales it, checks it against the probe's lock and adds it
// to the graph. KeyCount and probeKey hold the time reached. The file loaders share the graph
// handling through uploadGraph_Form_BinFile. Probes 0 and 2 use the plot's own left and right
// axes, 1 and 3 an added second one.
void Tracewave::setupPlot()
{
    QCustomPlot* plot = form->widget;
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes);
    // The crosshair follows the mouse without a button pressed.
    plot->setMouseTracking(true);
    QSharedPointer<QCPAxisTickerTime> ticker(new QCPAxisTickerTime);
    ticker->setTimeFormat(QStringLiteral("%m:%s:%z"));
    ticker->setTickCount(8);
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setLabel(QStringLiteral("M:S:MS"));
    plot->xAxis->setRange(-20, 0);
    plot->axisRect()->setupFullAxesBox(false);
    plot->yAxis->setTickLabels(true);
}

// Returns null for probes 1 and 3 while their second axis does not exist; createGraph adds it and
// removeGraph takes it away.
QCPAxis* Tracewave::valueAxis(int k) const
{
    QCPAxisRect* rect = form->widget->axisRect();
    switch (k) {
    case 0: return rect->axis(QCPAxis::atLeft, 0);
    case 1: return rect->axisCount(QCPAxis::atLeft) > 1 ? rect->axis(QCPAxis::atLeft, 1) : nullptr;
    case 2: return rect->axis(QCPAxis::atRight, 0);
    case 3: return rect->axisCount(QCPAxis::atRight) > 1 ? rect->axis(QCPAxis::atRight, 1) : nullptr;
    default: return nullptr;
    }
}

void Tracewave::createGraph(int k, bool atStart)
{
    QCustomPlot* plot = form->widget;
    QCPAxisRect* rect = plot->axisRect();
    QCPAxis* axis = nullptr;
    switch (k) {
    case 0: axis = rect->axis(QCPAxis::atLeft, 0); break;
    case 1: axis = rect->addAxis(QCPAxis::atLeft); break;
    case 2:
        axis = rect->axis(QCPAxis::atRight, 0);
        axis->setTickLabels(true);
        break;
    default: axis = rect->addAxis(QCPAxis::atRight); break;
    }
    QCPGraph* graph = plot->addGraph(plot->xAxis, axis);
    graph->setPen(QPen(probeColor(k)));
    if (k == 0 && atStart)
        axis->setRange(-20.002, 20.001);
    else
        axis->setRange(-20, 20);
    if (k != 0 || atStart)
        axis->setTickLabelColor(probeColor(k));
    probeGraph[k] = graph;
    probePanel[k]->setGraph(graph);
    probeOn[k] = true;
}

void Tracewave::removeGraph(int k, bool atStart)
{
    QCustomPlot* plot = form->widget;
    QCPAxisRect* rect = plot->axisRect();
    if (k == 0 && atStart)
        rect->axis(QCPAxis::atLeft, 0)->setTickLabelColor(QColor(255, 255, 255));
    if (k == 2)
        rect->axis(QCPAxis::atRight, 0)->setTickLabels(false);
    // Looked up before the graph goes, and removed after it, because the graph still refers to its
    // axis. If the added axis stayed, the next createGraph would put another behind it, while
    // valueAxis would go on returning the old one at index 1.
    QCPAxis* second = (k == 1 || k == 3) ? valueAxis(k) : nullptr;
    plot->removeGraph(probeGraph[k]);
    if (second)
        rect->removeAxis(second);
    probeGraph[k] = nullptr;
    probePanel[k]->clearGraph();
    probeOn[k] = false;
}

// Brings the graphs in line with the panels and collects the axes of the active probes, which the
// callers hand to the plot for dragging and zooming.
void Tracewave::applyProbeChoices(bool atStart, QList<QCPAxis*>* horizontal, QList<QCPAxis*>* vertical)
{
    const bool keepData = settingsPanel->isResDataPro();
    for (int k = 0; k < kProbes; ++k) {
        // A channel the oscilloscope cannot address is not sampled: its panel
        // says so, and no other channel's data stands in for it.
        if (probePanel[k]->isProbeEnabled() && probePanel[k]->isChannelSampled()) {
            if (!probeOn[k])
                createGraph(k, atStart);
            else if (!keepData)
                probeGraph[k]->data()->removeAfter(atStart ? -1 : 0);
            horizontal->append(form->widget->xAxis);
            // Must follow createGraph, since the axis of probe 1 or 3 may only just have been
            // added.
            vertical->append(valueAxis(k));
        } else if (probeOn[k]) {
            removeGraph(k, atStart);
        }
    }
}

// Sends each active probe's axis and signal type to the controller. The result is true when no
// probe is on, not when the setup succeeded.
bool Tracewave::setChannelInformation()
{
    bool none = true;
    for (int k = 0; k < kProbes; ++k) {
        if (!probeOn[k])
            continue;
        none = false;
        touchInformationForm* panel = probePanel[k];
        client->setOscAxis(k, scopemath::oscAxisCode(panel->channelText(), panel->axisText()),
                           scopemath::oscSignalType(typeTable, panel->typeText(), panel->typeIndex()));
    }
    return none;
}

void Tracewave::Start_clicked()
{
    if (!client->isConnected() && !connectToCnc(cncIp, 0)) {
        error(QStringLiteral("\t设备没有到连接。\n\r"));
        return;
    }
    tracing = true;
    for (double& s : shift)
        s = 0;
    saveIniFile();
    {
        QSettings threshold(QStringLiteral("threshold.ini"), QSettings::IniFormat);
        threshold.clear();
    }
    clearAllGraphRectangleData();

    QList<QCPAxis*> horizontal, vertical;
    applyProbeChoices(true, &horizontal, &vertical);
    QCPAxis* timeAxis = form->widget->xAxis;
    // When data is kept, the new trace continues after the loaded file. A file shown from 12 to 15
    // s with KeyCount at 12 gives a span of 3, so sampling goes on from 15. Without a loaded file
    // the span is 0 and KeyCount stays where the last trace ended.
    if (settingsPanel->isResDataPro()) {
        const double span = binFileEndKey - binFileStartKey;
        timeAxis->moveRange(span);
        KeyCount += span;
    } else {
        KeyCount = 0;
        timeAxis->setRange(-20, 0);
    }
    // Cleared once used, so the next start does not add the same span again.
    binFileStartKey = binFileEndKey = 0;
    // The transfer is switched on only after the axes are set, and not at all when no probe is
    // active.
    if (!setChannelInformation()) {
        client->setOscTransEn(0);
        client->setOscTransEn(1);
    }
    fileView = false;
    form->widget->axisRect()->setRangeDragAxes(horizontal, vertical);
    form->widget->axisRect()->setRangeZoomAxes(horizontal, vertical);
    setXaxis(false);
    // All probes start from the same key; from here each advances by the samples it receives.
    for (double& key : probeKey)
        key = KeyCount;
    scrolledKey = KeyCount;
    sampleTimer->start(kSampleTickMs);
    form->label->hide();
}

// Also called from within a tick when a fetch fails for good, and by the S80 watch. The threshold
// slot is run at once instead of waiting for its 5 s timer.
void Tracewave::Stop_clicked()
{
    sampleTimer->stop();
    tickCount = 0;
    client->setOscTransEn(0);
    tracing = false;
    thresholdTimeroutSlot();
}

// Blocks the GUI thread while it retries. At a period of 4 ms each failed try sleeps 20 ms, so ten
// failures cost 200 ms on top of the fetches themselves. Giving up stops the trace and returns an
// empty list.
QList<int32_t> Tracewave::getAxiaData(long probe)
{
    QVector<int32_t> block;
    QString fault;
    for (int attempt = 0; attempt < kFetchTries; ++attempt) {
        if (client->fetchPoints(int32_t(probe), kBlock, &block) == 0)
            return QList<int32_t>(block.cbegin(), block.cend());
        // Not asked again: the controller would send as many again, and the
        // samples of each such reply are lost to the time axis.
        if (const int refused = client->refusedPoints()) {
            fault = QStringLiteral("\t探针") + QString::number(probe + 1) + QStringLiteral("的回复有")
                    + QString::number(refused) + QStringLiteral("个点，多于一次能接收的点数。\n\r");
            break;
        }
        // Wait before asking again; after a block the 10 ms tick paces the
        // fetches, and the GUI thread does not sleep.
        QThread::msleep(unsigned(kSleepPeriods * periodMs));
    }
    if (fault.isEmpty())
        fault = QStringLiteral("\t探针") + QString::number(probe + 1) + QStringLiteral("没有获取对应轴向的点。\n\r");
    // Stop first: a box runs its own event loop, and the tick must not run
    // again underneath it (a second box would open on top of the first).
    const bool wasTracing = tracing;
    Stop_clicked();
    // The remaining probes of the same tick are still fetched after a failure. Tracing is already
    // false by then, so their failures open no further box.
    if (wasTracing)
        error(fault);
    return {};
}

void Tracewave::bracketDataSlot()
{
    const double step = periodMs * 0.001;
    // Each probe's time goes on from its own last sample: a controller may
    // send fewer samples than asked, and not as many for every probe.
    double next = KeyCount;
    bool any = false;
    for (int k = 0; k < kProbes; ++k) {
        if (!probeOn[k] || !probeGraph[k])
            continue;
        const QList<int32_t> samples = getAxiaData(k);
        double key = probeKey[k];
        // The graph is checked again because the error box inside getAxiaData runs an event loop,
        // in which the graph may have been removed. An empty block leaves the probe's time where
        // it was.
        if (samples.isEmpty() || !probeGraph[k])
            continue;
        const int32_t divisor = scopemath::sampleDivisor(periodMs, probePanel[k]->typeText());
        Lock& lock = locks[k];
        QVector<double> keys, values;
        keys.reserve(samples.size());
        values.reserve(samples.size());
        for (int32_t s : samples) {
            const int32_t value = scopemath::scaledSample(s, divisor);
            keys.append(key);
            values.append(value);
            if (scopemath::lockHit(lock.lockMode, lock.lockValue, value)) {
                lock.hitTimes.append(key);
                lock.hitValues.append(value);
            }
            key += step;
        }
        // The keys rise by one step per sample, so they are passed as already sorted and the graph
        // need not sort them.
        probeGraph[k]->addData(keys, values, true);
        probePanel[k]->setEndPoint(QString::number(key, 'f', 3),
                                   QString::number(scopemath::scaledSample(samples.last(), divisor)));
        probeKey[k] = key;
        // KeyCount follows the probe that got furthest. From 2.000 at 1 ms, blocks of 40 and 38
        // samples end at 2.040 and 2.038, and KeyCount becomes 2.040. If no probe delivered
        // anything it does not move.
        next = any ? std::max(next, key) : key;
        any = true;
    }
    if (any)
        KeyCount = next;
    tickCount += 1;
    // The count must exceed kScrollTicks, so the plot scrolls and redraws on every third tick,
    // about every 30 ms. Samples added in between show at that redraw.
    if (tickCount > kScrollTicks) {
        // The time axis follows the time the samples of these ticks cover.
        form->widget->xAxis->moveRange(KeyCount - scrolledKey);
        scrolledKey = KeyCount;
        form->widget->replot(QCustomPlot::rpRefreshHint);
        tickCount = 0;
    }
}

// Prepares the graphs for a loaded file once its panels are set. It may reset KeyCount, so callers
// must read KeyCount for their offset only afterwards.
void Tracewave::uploadGraph_Form_BinFile()
{
    QList<QCPAxis*> horizontal, vertical;
    applyProbeChoices(false, &horizontal, &vertical);
    if (!settingsPanel->isResDataPro()) {
        KeyCount = 0;
        binFileStartKey = binFileEndKey = 0;
        form->widget->xAxis->setRange(-20, 0);
    }
    form->widget->axisRect()->setRangeDragAxes(horizontal, vertical);
    form->widget->axisRect()->setRangeZoomAxes(horizontal, vertical);
}

void Tracewave::cleanAllGraph()
{
    for (int k = 0; k < kProbes; ++k)
        if (probeOn[k])
            removeGraph(k, false);
}

void Tracewave::setLock(int k, int mode, long value)
{
    locks[k].lockMode = mode;
    locks[k].lockValue = int32_t(value);
    // One timer serves all four locks. With locks on probes 0 and 2, clearing the first leaves it
    // running and clearing the second stops it. The new mode is stored above, before the check
    // looks at it.
    if (mode > 0)
        thresholdTimer->start(kThresholdTickMs);
    else if (!checkAllLockCheckValue())
        thresholdTimer->stop();
}

void Tracewave::lockCheckValue1(int mode, long value) { setLock(0, mode, value); }
void Tracewave::lockCheckValue2(int mode, long value) { setLock(1, mode, value); }
void Tracewave::lockCheckValue3(int mode, long value) { setLock(2, mode, value); }
void Tracewave::lockCheckValue4(int mode, long value) { setLock(3, mode, value); }

bool Tracewave::checkAllLockCheckValue()
{
    for (const Lock& lock : locks)
        if (lock.lockMode != 0)
            return true;
    return false;
}

// The S80 watch runs only in development mode, polling every 2 s.
void Tracewave::developmentModeSignalFunction()
{
    if (settingsPanel->isDevelopmentMode())
        s80Timer->start(kS80TickMs);
    else
        s80Timer->stop();
}

void Tracewave::s80TimeroutSlot()
{
    if (!online)
        return;
    int32_t bit = kS80Bit;
    // Starts at 1 so that only a 0 actually read from the controller ends the trace; a failed read
    // changes nothing and the timer tries again.
    int32_t value = 1;
    if (client->readBits(1, AsynchronousClient::SBIT, &bit, 1, &value) == 0 && value == 0) {
        // A cleared bit ends the trace and the watch together, and the settings panel is switched
        // back to match.
        Stop_clicked();
        s80Timer->stop();
        settingsPanel->setDevelopmentMode(false);
    }
}
