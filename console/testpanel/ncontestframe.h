#pragma once

// The channel-switch test panel: once unlocked with the access code, steps a
// channel from a start to an end channel at a chosen rate, over and over,
// and announces every step through chChanged. It sends nothing itself.

#include <QFrame>
#include <QTimer>

namespace Ui {
class NConTestFrame;
}

class NConTestFrame : public QFrame
{
    Q_OBJECT
public:
    explicit NConTestFrame(QWidget* parent = nullptr);
    ~NConTestFrame() override;

    // "OptionSettingIni/testAssistant.ini" in the program folder; the access
    // code is its "TestAssistant/accessCode".
    static QString settingsFile();
    bool isRunning() const { return switchTimer.isActive(); }
    int period() const { return switchTimer.interval(); }

signals:
    void chChanged(int channel);

private slots:
    void on_startChTest_clicked();
    void on_stopChTest_clicked();
    void on_password_returnPressed();
    void chTestTmrOut();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    Ui::NConTestFrame* ui;
    QTimer switchTimer;
    int startChannel = 1;
    int endChannel = 2;
};
