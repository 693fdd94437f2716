// Cursors, zoom and the view actions of the tool bar and the panels.

#include "globalfunction.h"
#include "scopemath.h"
#include "touchinformationform.h"
#include "tracewave.h"
#include "ui_tracewave.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <QStatusBar>
#include <qcustomplot.h>

#include <cmath>
#include <iterator>

namespace {

constexpr double kMinBandSeconds = 0.02;
constexpr int kEdgeFraction = 40;    // proportion lock: no wheel zoom within 1/40 of either end
// Share of the common span that Zero_clicked adds at each end.
constexpr double kMarginFraction = 0.2;

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double v)
{
    return int(std::floor(v + 0.5));
}

// The graph's last point below t, or its first point; null when it has none.
const QCPGraphData* pointAtOrBefore(const QCPGraph* graph, double t)
{
    const auto data = graph->data();
    if (data->isEmpty())
        return nullptr;
    // With true, findBegin steps back to the point before t if there is one. The pointer leads
    // into the graph's own data and holds only until that data changes.
    return &*data->findBegin(t, true);
}

QString timeText(double t) { return QString::number(t, 'f', 3); }
QString valueText(double v) { return QString::number(v, 'g', 6); }

}  // namespace

QPoint Tracewave::mousePoint(const QMouseEvent* event) const
{
    return QPoint(roundHalfUp(event->localPos().x()), roundHalfUp(event->localPos().y()));
}

bool Tracewave::insidePlot(const QPoint& p) const
{
    return form->widget->geometry().contains(p);
}

bool Tracewave::anyMeasuring() const
{
    for (const touchInformationForm* panel : probePanel)
        if (panel->isMeasureChecked())
            return true;
    return false;
}

// Starts a zoom band with the right button. The band's visibility is the state that the move and
// release handlers go by.
void Tracewave::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = mousePoint(event);
    if (event->button() != Qt::RightButton || !insidePlot(p))
        return;
    bandOrigin = p;
    rubberBand->setGeometry(QRect(bandOrigin, QSize(-1, -1)));
    rubberBand->show();
}

void Tracewave::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = mousePoint(event);
    if (!insidePlot(p))
        return;
    QCustomPlot* plot = form->widget;
    // Normalized, so that dragging up or to the left also gives a rectangle of positive size.
    if (rubberBand->isVisible())
        rubberBand->setGeometry(QRect(bandOrigin, p).normalized());
    if (settingsPanel->isLockPro()) {
        const QCPRange range = plot->xAxis->range();
        const double m = plot->xAxis->pixelToCoord(p.x());
        // For a visible range of 0 to 40 this is 1, so the wheel zooms only while the cursor is
        // between 1 and 39.
        const double v = (range.upper - range.lower) / kEdgeFraction;
        if (m < range.lower + v || m > range.upper - v)
            plot->axisRect()->setRangeZoomFactor(0, 0);
        else
            plot->axisRect()->setRangeZoomFactor(settingsPanel->isLockHorizontal() ? 0 : kWheelZoom,
                                                 settingsPanel->isLockVertical() ? 0 : kWheelZoom);
    }
    if (!anyMeasuring()) {
        mouseTracer->setVisible(false);
        refTracer->setVisible(false);
        return;
    }
    mouseTracer->setVisible(true);
    const float cx = float(plot->xAxis->pixelToCoord(p.x()));
    const float cy = float(plot->yAxis->pixelToCoord(p.y()));
    mouseTracer->setPen(QPen(Qt::DashLine));
    mouseTracer->setStyle(QCPItemTracer::tsCrosshair);
    mouseTracer->position->setCoords(cx, cy);
    plot->replot(QCustomPlot::rpRefreshHint);
    // Without a reference point only the crosshair follows the mouse; end points and differences
    // need refTime and refValue from a double click.
    if (!refPlaced)
        return;
    const float dx = cx - refTime;
    for (int k = 0; k < kProbes; ++k) {
        if (!probeOn[k] || !probeGraph[k] || !probePanel[k]->isMeasureChecked())
            continue;
        // The value is that of a measured point, not interpolated: with points at 1.000 and 1.008,
        // a cursor at 1.005 reads the one at 1.000.
        const QCPGraphData* point = pointAtOrBefore(probeGraph[k], cx);
        if (!point) {
            statusBar()->showMessage(tr("没有曲线数据"));
            continue;
        }
        probePanel[k]->setEndPoint(timeText(cx), valueText(point->value));
        probePanel[k]->setDifference(timeText(dx), valueText(point->value - refValue[k]));
    }
}

void Tracewave::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = mousePoint(event);
    if (event->button() != Qt::RightButton || !insidePlot(p) || !rubberBand->isVisible())
        return;
    QCustomPlot* plot = form->widget;
    const QRect band = rubberBand->geometry();
    const double kLeft = plot->xAxis->pixelToCoord(band.left());
    const double kRight = plot->xAxis->pixelToCoord(band.right());
    // A band of 0.02 or less on the time axis counts as a click: it is hidden below and no axis
    // changes, the value axes included.
    if (std::fabs(kRight - kLeft) > kMinBandSeconds) {
        if (!settingsPanel->isLockHorizontal())
            plot->xAxis->setRange(kLeft, kRight);
        // Each active probe converts the same two pixel rows on its own axis, so every curve is
        // zoomed to the part that lay inside the band.
        for (int k = 0; k < kProbes; ++k) {
            QCPAxis* axis = probeOn[k] ? valueAxis(k) : nullptr;
            // The top pixel normally has the larger value, so the ends arrive swapped; QCPAxis
            // puts them in order. Both are converted before the range changes, as the conversion
            // depends on it.
            if (axis && !settingsPanel->isLockVertical())
                axis->setRange(axis->pixelToCoord(band.top()), axis->pixelToCoord(band.bottom()));
        }
    }
    rubberBand->hide();
    plot->replot(QCustomPlot::rpRefreshHint);
}

// The left button places the reference for the difference readings, provided some panel measures;
// the right button drops it.
void Tracewave::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        refPlaced = false;
        refTracer->setVisible(false);
        return;
    }
    if (event->button() != Qt::LeftButton || !anyMeasuring())
        return;
    QCustomPlot* plot = form->widget;
    const QPoint p = mousePoint(event);
    const float cx = float(plot->xAxis->pixelToCoord(p.x()));
    const float cy = float(plot->yAxis->pixelToCoord(p.y()));
    refTracer->setVisible(true);
    refTracer->setPen(QPen(Qt::DashLine));
    refTracer->setStyle(QCPItemTracer::tsCrosshair);
    refTracer->position->setCoords(cx, cy);
    refTime = cx;
    for (int k = 0; k < kProbes; ++k) {
        if (!probeOn[k] || !probeGraph[k] || !probePanel[k]->isMeasureChecked())
            continue;
        const QCPGraphData* point = pointAtOrBefore(probeGraph[k], refTime);
        if (!point) {
            statusBar()->showMessage(tr("没有曲线数据"));
            continue;
        }
        refValue[k] = point->value;
        probePanel[k]->setStartPoint(timeText(refTime), valueText(refValue[k]));
    }
    // Set after refTime and the reference values are stored, because mouseMoveEvent reads them as
    // soon as this is true.
    refPlaced = true;
}

void Tracewave::clearCurve()
{
    // The graph objects stay in place for further points; only data with times beyond -1 is
    // removed.
    for (int k = 0; k < kProbes; ++k)
        if (probeOn[k] && probeGraph[k])
            probeGraph[k]->data()->removeAfter(-1);
    fileEdited = true;
    form->widget->replot(QCustomPlot::rpRefreshHint);
}

void Tracewave::move_ZeroLine()
{
    for (int k = 0; k < kProbes; ++k) {
        QCPAxis* axis = probeOn[k] ? valueAxis(k) : nullptr;
        // Moves the middle of the range to zero and keeps the span: 2 to 6 is moved by -4 and
        // becomes -2 to 2.
        if (axis)
            axis->moveRange(-(axis->range().lower + axis->range().upper) / 2);
    }
    form->widget->replot();
}

void Tracewave::ZeroUnified_clicked()
{
    move_ZeroLine();
}

void Tracewave::equalProportion_clicked()
{
    Zero_clicked();
}

// Fits each active value axis to its curve. With keep, the fitted ranges are then widened so that
// the spans keep their former proportion to each other. It does not replot; that is left to the
// caller.
void Tracewave::moderation_clicked(bool keep)
{
    double oldSpan[kProbes] = {}, newSpan[kProbes] = {};
    double f = 0;
    for (int k = 0; k < kProbes; ++k) {
        QCPAxis* axis = probeOn[k] ? valueAxis(k) : nullptr;
        if (!axis || !probeGraph[k])
            continue;
        oldSpan[k] = axis->range().size();
        // The arguments let the range shrink as well as grow, and take in the whole curve rather
        // than the visible times only.
        probeGraph[k]->rescaleValueAxis(false, false);
        newSpan[k] = axis->range().size();
        // The largest growth factor decides for all probes. Spans going from 10 to 4 and from 2 to
        // 3 give 0.4 and 1.5, so f is 1.5. A former span of zero has no ratio and is left out.
        if (oldSpan[k] != 0)
            f = std::max(f, newSpan[k] / oldSpan[k]);
    }
    if (!keep)
        return;
    for (int k = 0; k < kProbes; ++k) {
        QCPAxis* axis = probeOn[k] ? valueAxis(k) : nullptr;
        if (!axis || !probeGraph[k])
            continue;
        // Half of the missing span goes to each end, which keeps the curve centred. With f = 1.5,
        // the span 4 that was 10 must become 15, so d is 5.5; the span 3 that was 2 is already
        // right and d is 0. The proportion stays 5 to 1.
        const double d = (f * oldSpan[k] - newSpan[k]) / 2;
        axis->setRange(axis->range().lower - d, axis->range().upper + d);
    }
}

void Tracewave::ViewModerate_clicked()
{
    moderation_clicked(settingsPanel->isLockPro());
    form->widget->replot();
}

void Tracewave::fullDisplay_clicked()
{
    // Does not redraw by itself; the replot in ViewModerate_clicked shows both changes.
    setXaxis(true);
    ViewModerate_clicked();
}

// Gives all active value axes one common scale. The fit comes first, since the common limits are
// gathered from the fitted ranges.
void Tracewave::Zero_clicked()
{
    moderation_clicked(false);
    // Starting from zero keeps the zero line inside the common range even if all curves lie on one
    // side of it.
    double a = 0, b = 0;
    for (int k = 0; k < kProbes; ++k) {
        QCPAxis* axis = probeOn[k] ? valueAxis(k) : nullptr;
        if (!axis)
            continue;
        a = std::min(a, axis->range().lower);
        b = std::max(b, axis->range().upper);
    }
    const double c = (b - a) * kMarginFraction;
    for (int k = 0; k < kProbes; ++k) {
        QCPAxis* axis = probeOn[k] ? valueAxis(k) : nullptr;
        if (!axis)
            continue;
        // Fitted ranges of -1 to 3 and 0 to 5 give a = -1, b = 5 and c = 1.2, so an axis shows
        // -2.2 to 6.2. An inverted probe gets the mirrored range, -6.2 to 2.2.
        if (probePanel[k]->isInvertChecked())
            axis->setRange(-(b + c), -(a - c));
        else
            axis->setRange(a - c, b + c);
    }
    form->widget->replot();
}

void Tracewave::currentSpan(double* from, double* to) const
{
    if (fileView) {
        *from = binFileStartKey;
        *to = binFileEndKey;
    } else {
        *from = 0;
        *to = KeyCount;
    }
}

void Tracewave::setXaxis(bool full)
{
    QCPAxis* timeAxis = form->widget->xAxis;
    if (full) {
        double from, to;
        currentSpan(&from, &to);
        timeAxis->setRange(from, to);
    } else if (fileView) {
        timeAxis->setRange(binFileStartKey, binFileEndKey);
    } else {
        // Brings the right edge to the newest time without changing the zoom: 0 to 10 becomes 15
        // to 25 when KeyCount is 25.
        timeAxis->moveRange(KeyCount - timeAxis->range().upper);
    }
}

void Tracewave::set_XRange_clicked()
{
    const int32_t n = scopemath::toInt32(settingsPanel->xRangeText());
    // An entry of 250 shows the last 2 units: 8 to 10 when KeyCount is 10. With KeyCount at zero
    // the range stays.
    if (KeyCount != 0)
        form->widget->xAxis->setRange(KeyCount - n * 8 / 1000.0, KeyCount);
    form->widget->replot();
}

// Takes the probe number from 1 and returns its graph, or null if there is nothing to shift. The
// step is stored in *s only when a graph is returned: a text of 3 with a periodMs of 8 gives
// 0.024. Text that is no number gives 0.
QCPGraph* Tracewave::shiftTarget(int probe, double* s)
{
    if (probe < 1 || probe > kProbes || !probeGraph[probe - 1])
        return nullptr;
    QCPGraph* graph = probeGraph[probe - 1];
    // A curve without points has nothing to shift.
    if (graph->data()->isEmpty()) {
        statusBar()->showMessage(tr("没有曲线数据"));
        return nullptr;
    }
    *s = probePanel[probe - 1]->moveStepText().toDouble() * 0.001 * periodMs;
    // "inf" and "nan" read as numbers, but move no point anywhere.
    if (!std::isfinite(*s))
        *s = 0;
    return graph;
}

void Tracewave::shiftCurve(int probe, int direction)
{
    double s = 0;
    QCPGraph* graph = shiftTarget(probe, &s);
    if (!graph)
        return;
    // Every point moves by the same step: their order stays, and none is
    // dropped or made up, whatever the step against the period. A step so
    // large that two times apart would no longer differ folds the curve
    // into one time: it moves nothing.
    const double by = direction * s;
    const auto data = graph->data();
    // The whole curve is checked before any point moves, so a refused step leaves it unchanged.
    // Looking one point ahead needs at least one point, which shiftTarget ensures.
    for (auto it = data->constBegin(); std::next(it) != data->constEnd(); ++it) {
        const double next = std::next(it)->key;
        // Keys 0 and 0.008 moved by 1e17 would both become 1e17. Points that already share a time
        // do not count against the step.
        if (it->key < next && !(it->key + by < next + by)) {
            statusBar()->showMessage(tr("移动步长过大，曲线未移动"));
            return;
        }
    }
    // The keys are edited in place without sorting again. The container needs them in ascending
    // order, which an equal step for all keeps.
    for (auto it = data->begin(); it != data->end(); ++it)
        it->key += by;
    fileEdited = true;
    // Counts against the movement: two moves to the left by 0.024 add 0.048.
    shift[probe - 1] -= by;
    form->widget->replot(QCustomPlot::rpRefreshHint);
}

void Tracewave::leftMoveFunction(int probe)
{
    shiftCurve(probe, -1);
}

void Tracewave::rightMoveFunction(int probe)
{
    shiftCurve(probe, 1);
}
