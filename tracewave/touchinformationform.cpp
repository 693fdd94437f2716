/*
 * Runs one probe's panel: it fills the choice lists, reports the user's choices, and recolours and
 * enables its controls with the probe's checkbox PB. The window sets the probe number and colour
 * and lends a plot and a graph, which the slots test for null before use. Lock and shift requests
 * leave as signals, while inversion and showing or hiding the curve are applied directly to the
 * plot. The stored colour is shared by the table, the curve's pen and the enabled look, so
 * applyProbeColor should come before these are used.
 */
#include "touchinformationform.h"

#include "scopemath.h"
#include "ui_touchinformationform.h"

#include <QMessageBox>
#include <qcustomplot.h>

namespace {

// %1 takes the widget class and the rest the colour: "QLineEdit" with 255, 0, 0 gives
// "QLineEdit{color:rgb(255,0,0)}".
const QString kRgb = QStringLiteral("%1{color:rgb(%2,%3,%4)}");

}  // namespace

touchInformationForm::touchInformationForm(QWidget* parent) : QWidget(parent), ui(new Ui::touchInformationForm)
{
    ui->setupUi(this);
    ui->gridLayout_6->setSpacing(0);
    ui->channelNote->hide();
    ui->channelNote->setStyleSheet(QStringLiteral("QLabel{color:rgb(200,0,0)}"));
    // The list offers 16 channels though fewer can be sampled; choosing one beyond those shows
    // channelNote.
    for (int n = 1; n <= kChannels; ++n)
        ui->channel->addItem(QStringLiteral("通道") + QString::number(n));
    const QStringList letters = {"X", "Y", "Z", "A", "B", "C"};
    for (int group = 0; group <= 9; ++group)
        for (const QString& letter : letters)
            ui->axies->addItem(group == 0 ? letter : letter + QString::number(group));
    // scopemath::lockMode compares these very texts, so a changed wording here must be changed
    // there too, or the lock gets mode 0.
    ui->lock->addItem(QStringLiteral("小于等于"));
    ui->lock->addItem(QStringLiteral("大于等于"));

    QTableWidget* table = ui->measurement;
    table->setRowCount(4);
    table->setColumnCount(3);
    for (int c = 0; c < 3; ++c)
        table->setColumnWidth(c, 50);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    const char* const cells[4][3] = {
        {"测量", "时间", "幅值"}, {"起点", "null", "null"}, {"终点", "null", "null"}, {"差值", "null", "null"}};
    // The table takes ownership of the items. Row 0 and column 0 hold titles; the "null" cells are
    // placeholders until setRow overwrites them.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::fromUtf8(cells[r][c])));
}

touchInformationForm::~touchInformationForm()
{
    delete ui;
}

void touchInformationForm::setGraph(QCPGraph* g) { graph = g; }
// The graph is borrowed. Whoever deletes it must call this first, since the slots can only
// recognise a null pointer, not a stale one.
void touchInformationForm::clearGraph() { graph = nullptr; }
void touchInformationForm::setPlot(QCustomPlot* p) { plot = p; }
void touchInformationForm::clearPlot() { plot = nullptr; }

// The number, 1 to 4, picks the value axis in on_checkBox_2_clicked and goes out with the shift
// signals.
void touchInformationForm::setProbeName(const QString& text, int number)
{
    ui->PB->setText(text);
    probeNumber = number;
}

bool touchInformationForm::isProbeEnabled() const { return ui->PB->isChecked(); }
// Does not emit clicked, so on_PB_clicked does not run; updateEnabledState has to be called for
// the other controls to follow.
void touchInformationForm::setProbeEnabled(bool on) { ui->PB->setChecked(on); }
bool touchInformationForm::isInvertChecked() const { return ui->checkBox_2->isChecked(); }
bool touchInformationForm::isMeasureChecked() const { return ui->checkBox->isChecked(); }
QString touchInformationForm::channelText() const { return ui->channel->currentText(); }
// In a combo box that is not editable, a text without a matching item leaves the selection
// unchanged.
void touchInformationForm::setChannelText(const QString& text) { ui->channel->setCurrentText(text); }
QString touchInformationForm::axisText() const { return ui->axies->currentText(); }
void touchInformationForm::setAxisText(const QString& text) { ui->axies->setCurrentText(text); }
QString touchInformationForm::typeText() const { return ui->touchType->currentText(); }
int touchInformationForm::typeIndex() const { return ui->touchType->currentIndex(); }
QString touchInformationForm::moveStepText() const { return ui->valueMove->text(); }

void touchInformationForm::setTypeText(int mode, const QString& text)
{
    if (mode == 1)
        ui->touchType->addItem(text);
    else
        ui->touchType->setCurrentText(text);
}

bool touchInformationForm::isChannelSampled() const
{
    return scopemath::channelSampled(channelText());
}

QString touchInformationForm::cellText(int row, int column) const
{
    // A cell that never got an item yields a null pointer, reported as empty text.
    const QTableWidgetItem* item = ui->measurement->item(row, column);
    return item ? item->text() : QString();
}

void touchInformationForm::setRow(int row, const QString& time, const QString& value)
{
    // The cells' items are kept: the end point changes with every sampling
    // tick.
    const QBrush brush(QColor(red, green, blue), Qt::SolidPattern);
    // Columns 1 and 2 take time and value; column 0 keeps the row's title, hence the column - 1
    // below.
    const QString* texts[] = {&time, &value};
    for (int column = 1; column <= 2; ++column) {
        QTableWidgetItem* item = ui->measurement->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            ui->measurement->setItem(row, column, item);
        }
        item->setText(*texts[column - 1]);
        item->setForeground(brush);
    }
}

void touchInformationForm::setStartPoint(const QString& time, const QString& value) { setRow(1, time, value); }
void touchInformationForm::setEndPoint(const QString& time, const QString& value) { setRow(2, time, value); }
void touchInformationForm::setDifference(const QString& time, const QString& value) { setRow(3, time, value); }

// Paints without storing the colour. That lets applyIdleColor grey the panel over while red, green
// and blue still hold the probe's own colour for the next enabling.
void touchInformationForm::paintControls(int r, int g, int b)
{
    const QString rgb[3] = {QString::number(r), QString::number(g), QString::number(b)};
    auto sheet = [&](const char* prefix) { return kRgb.arg(QLatin1String(prefix), rgb[0], rgb[1], rgb[2]); };
    for (QWidget* w : {static_cast<QWidget*>(ui->PB), static_cast<QWidget*>(ui->checkBox),
                       static_cast<QWidget*>(ui->checkBox_2), static_cast<QWidget*>(ui->lockCheckBox)})
        w->setStyleSheet(sheet("QCheckBox"));
    for (QWidget* w : {ui->channel, ui->axies, ui->lock, ui->touchType})
        w->setStyleSheet(sheet("QComboBox"));
    ui->lockLineEdit->setStyleSheet(sheet("QLineEdit"));
    ui->valueMove->setStyleSheet(sheet("QLineEdit"));
    ui->leftMove->setStyleSheet(sheet("QPushButton"));
    ui->rightMove->setStyleSheet(sheet("QPushButton"));
    const QBrush brush(QColor(r, g, b), Qt::SolidPattern);
    // The table's cells are coloured item by item through their foreground, not by a style sheet.
    for (int row = 0; row < ui->measurement->rowCount(); ++row)
        for (int c = 0; c < ui->measurement->columnCount(); ++c)
            if (QTableWidgetItem* item = ui->measurement->item(row, c))
                item->setForeground(brush);
}

void touchInformationForm::applyProbeColor(int r, int g, int b)
{
    paintControls(r, g, b);
    red = r;
    green = g;
    blue = b;
}

void touchInformationForm::applyIdleColor()
{
    paintControls(kIdleRed, kIdleGreen, kIdleBlue);
}

void touchInformationForm::updateEnabledState()
{
    const bool on = ui->PB->isChecked();
    // PB is left out of the list, otherwise a disabled probe could not be switched on again. The
    // casts give the braced list one element type, as the widgets are of different classes.
    for (QWidget* w : {static_cast<QWidget*>(ui->touchType), static_cast<QWidget*>(ui->channel),
                       static_cast<QWidget*>(ui->axies), static_cast<QWidget*>(ui->lock),
                       static_cast<QWidget*>(ui->checkBox_2), static_cast<QWidget*>(ui->checkBox),
                       static_cast<QWidget*>(ui->lockCheckBox), static_cast<QWidget*>(ui->leftMove),
                       static_cast<QWidget*>(ui->rightMove)})
        w->setEnabled(on);
    if (on)
        applyProbeColor(red, green, blue);
    else
        applyIdleColor();
}

void touchInformationForm::on_PB_clicked()
{
    if (graph) {
        QColor color(red, green, blue);
        // The curve is hidden by a fully transparent pen, so the graph and its data stay and
        // reappear when the probe is enabled again.
        color.setAlpha(ui->PB->isChecked() ? 255 : 0);
        graph->setPen(QPen(color));
    }
    updateEnabledState();
    if (plot)
        plot->replot();
}

void touchInformationForm::refuseDisabled()
{
    QMessageBox::information(nullptr, QStringLiteral("错误警告"), QStringLiteral("没有使能该探针，不允许设定参数"));
}

void touchInformationForm::on_checkBox_2_clicked()
{
    // updateEnabledState disables this box with the probe; the test covers a probe switched off
    // from code without that call.
    if (!ui->PB->isChecked()) {
        refuseDisabled();
        return;
    }
    if (!graph || !plot)
        return;
    QCPAxis* axis = nullptr;
    QCPAxisRect* rect = plot->axisRect();
    switch (probeNumber) {
    // Probes 1 and 2 use the two left axes, 3 and 4 the two right ones. A missing axis comes back
    // null and is skipped below.
    case 1: axis = rect->axis(QCPAxis::atLeft, 0); break;
    case 2: axis = rect->axis(QCPAxis::atLeft, 1); break;
    case 3: axis = rect->axis(QCPAxis::atRight, 0); break;
    case 4: axis = rect->axis(QCPAxis::atRight, 1); break;
    default: break;
    }
    if (axis) {
        const int lower = int(axis->range().lower);
        const int upper = int(axis->range().upper);
        axis->setRangeReversed(ui->checkBox_2->isChecked());
        // Reversing the axis and negating its bounds mirrors the curve about zero while the zero
        // line keeps its height. A range of 10 to 50 becomes -50 to -10, and the next click
        // restores 10 to 50. The int casts drop fractions of the bounds.
        axis->setRange(-upper, -lower);
    }
    plot->replot();
}

// Shared by the three lock slots, so a change of box, comparison or value sends the whole lock
// anew. With the box ticked, "大于等于" and "250" send (2, 250).
void touchInformationForm::emitLock(const QString& comparison, const QString& valueText)
{
    if (!ui->lockCheckBox->isChecked()) {
        // Mode 0 never hits in scopemath::lockHit, so this switches the lock off.
        emit clickedLockCheckBox_signal(0, 0);
        return;
    }
    emit clickedLockCheckBox_signal(scopemath::lockMode(comparison), scopemath::toInt32(valueText));
}

void touchInformationForm::on_lockCheckBox_clicked()
{
    emitLock(ui->lock->currentText(), ui->lockLineEdit->text());
}

void touchInformationForm::on_lockLineEdit_textChanged(const QString& text)
{
    // Runs on each edit, so typing 250 with the lock on sends 2, 25 and then 250 as thresholds.
    emitLock(ui->lock->currentText(), text);
}

void touchInformationForm::on_lock_activated(const QString& text)
{
    emitLock(text, ui->lockLineEdit->text());
}

void touchInformationForm::on_leftMove_clicked()
{
    // Without a graph there is no curve to shift, so no request goes out.
    if (graph)
        emit clickedLeftMove_signal(probeNumber);
}

void touchInformationForm::on_rightMove_clicked()
{
    if (graph)
        emit clickedRightMove_signal(probeNumber);
}

void touchInformationForm::on_touchType_activated(const QString&)
{
    if (!ui->PB->isChecked())
        refuseDisabled();
}

// currentIndexChanged also fires for changes made in code, so the note follows setChannelText as
// well as the user.
void touchInformationForm::on_channel_currentIndexChanged(int)
{
    // The oscilloscope addresses channels 1 to 9 only; say so instead of
    // sampling another channel's data.
    if (isChannelSampled()) {
        ui->channelNote->hide();
        return;
    }
    ui->channelNote->setText(QStringLiteral("示波器只采样通道1至通道9"));
    ui->channelNote->show();
}
