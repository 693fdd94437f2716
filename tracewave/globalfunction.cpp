/*
 * Puts a settings panel between its widgets and a plot. The getters and setters go straight to the
 * widgets, so the widgets hold the settings and no copy can drift from them. Clicks on the lock
 * boxes become range zoom factors on the plot handed in by setPlot, and without a plot they do
 * nothing. Return in the text field and a click on the development box leave as signals, for the
 * owner to act on.
 */
#include "globalfunction.h"

#include "ui_globalfunction.h"

#include <qcustomplot.h>

GlobalFunction::GlobalFunction(QWidget* parent) : QWidget(parent), ui(new Ui::GlobalFunction)
{
    ui->setupUi(this);
    // setupUi connects the slots named on_object_signal by itself; this slot's name does not
    // follow that pattern, so it needs its own connect.
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &GlobalFunction::setXRangeClicked);
}

GlobalFunction::~GlobalFunction()
{
    delete ui;
}

void GlobalFunction::setPlot(QCustomPlot* p)
{
    plot = p;
}

bool GlobalFunction::isLockPro() const { return ui->lockPro->isChecked(); }
void GlobalFunction::setLockPro(bool on) { ui->lockPro->setChecked(on); }
bool GlobalFunction::isLockHorizontal() const { return ui->lockHorizontal->isChecked(); }
// setChecked does not emit clicked, so setting a lock from code leaves the plot's zoom factors as
// they are.
void GlobalFunction::setLockHorizontal(bool on) { ui->lockHorizontal->setChecked(on); }
bool GlobalFunction::isLockVertical() const { return ui->lockVertical->isChecked(); }
void GlobalFunction::setLockVertical(bool on) { ui->lockVertical->setChecked(on); }
bool GlobalFunction::isResDataPro() const { return ui->resDataPro->isChecked(); }
void GlobalFunction::setResDataPro(bool on) { ui->resDataPro->setChecked(on); }
bool GlobalFunction::isKeepTracing() const { return ui->keepTracing->isChecked(); }
void GlobalFunction::setKeepTracing(bool on) { ui->keepTracing->setChecked(on); }
bool GlobalFunction::isDevelopmentMode() const { return ui->developmentMode->isChecked(); }
void GlobalFunction::setDevelopmentMode(bool on) { ui->developmentMode->setChecked(on); }
QString GlobalFunction::xRangeText() const { return ui->lineEdit->text(); }
void GlobalFunction::setDeviceText(const QString& text) { ui->label_3->setText(text); }

void GlobalFunction::setZoomFactors(double horizontal, double vertical)
{
    if (plot && plot->axisRect())
        plot->axisRect()->setRangeZoomFactor(horizontal, vertical);
}

void GlobalFunction::on_lockHorizontal_clicked()
{
    if (!plot || !plot->axisRect())
        return;
    // A ticked box gives this axis factor 0, an unticked one 0.85. The vertical factor is read
    // back and passed on because the setter takes both.
    setZoomFactors(ui->lockHorizontal->isChecked() ? 0 : kZoomFactor, plot->axisRect()->rangeZoomFactor(Qt::Vertical));
}

void GlobalFunction::on_lockVertical_clicked()
{
    if (!plot || !plot->axisRect())
        return;
    setZoomFactors(plot->axisRect()->rangeZoomFactor(Qt::Horizontal), ui->lockVertical->isChecked() ? 0 : kZoomFactor);
}

void GlobalFunction::on_developmentMode_clicked()
{
    emit developmentModeSignal();
}

void GlobalFunction::setXRangeClicked()
{
    emit setXRangeSignal();
}

// Only unticking acts here: it puts both axes back to 0.85, whatever factors they had.
void GlobalFunction::on_lockPro_clicked()
{
    if (!ui->lockPro->isChecked())
        setZoomFactors(kZoomFactor, kZoomFactor);
}
