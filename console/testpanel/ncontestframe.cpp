/*
 * Keeps its tabs hidden until the configured code is entered, then lets a repeating timer drive
 * the channel number. The current channel lives in the currentCh field itself, which every tick
 * reads, advances and writes back. Stopping, by button or by hiding the panel, returns it to
 * channel 1.
 */
#include "ncontestframe.h"

#include "programdir.h"
#include "ui_ncontestframe.h"

#include <QSettings>

NConTestFrame::NConTestFrame(QWidget* parent) : QFrame(parent), ui(new Ui::NConTestFrame)
{
    ui->setupUi(this);
    connect(&switchTimer, &QTimer::timeout, this, &NConTestFrame::chTestTmrOut);
    ui->tabWidget->hide();
}

NConTestFrame::~NConTestFrame()
{
    switchTimer.stop();
    delete ui;
}

QString NConTestFrame::settingsFile()
{
    return cnc::programDir() + QStringLiteral("/OptionSettingIni/testAssistant.ini");
}

void NConTestFrame::on_password_returnPressed()
{
    const QString code =
        QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("TestAssistant/accessCode")).toString();
    // No configured code keeps the panel locked.
    if (code.isEmpty() || ui->password->text() != code)
        return;
    ui->groupBox->hide();
    ui->tabWidget->show();
}

void NConTestFrame::on_startChTest_clicked()
{
    const int start = ui->startCh->value();
    const int end = ui->endCh->value();
    if (start >= end)
        return;
    startChannel = start;
    endChannel = end;
    // The field is a rate in steps per second: 4 gives a period of 250 ms.
    switchTimer.start(1000 / ui->interval->value());
}

void NConTestFrame::chTestTmrOut()
{
    int next = ui->currentCh->value() + 1;
    // With channels 1 to 3 and 3 showing, next becomes 4 and wraps to 1.
    if (next > endChannel)
        next = startChannel;
    emit chChanged(next);
    ui->currentCh->setValue(next);
}

void NConTestFrame::on_stopChTest_clicked()
{
    emit chChanged(1);
    switchTimer.stop();
    ui->currentCh->setValue(1);
}

void NConTestFrame::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // A hidden panel must not go on switching channels. This announces channel 1 even when no test
    // was running.
    on_stopChTest_clicked();
}
