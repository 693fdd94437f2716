#pragma once

// One probe panel of the oscilloscope: the probe's choices (on, channel,
// axis, signal type, inversion), its amplitude lock, the shift buttons and
// the measurement table the window fills.

#include <QWidget>

class QCPGraph;
class QCustomPlot;

namespace Ui {
class touchInformationForm;
}

class touchInformationForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kChannels = 16;
    static constexpr int kIdleRed = 10, kIdleGreen = 100, kIdleBlue = 200;

    explicit touchInformationForm(QWidget* parent = nullptr);
    ~touchInformationForm() override;

    void setGraph(QCPGraph* graph);
    void clearGraph();
    void setPlot(QCustomPlot* plot);
    void clearPlot();
    void setProbeName(const QString& text, int number);

    bool isProbeEnabled() const;
    void setProbeEnabled(bool on);
    bool isInvertChecked() const;
    bool isMeasureChecked() const;
    QString channelText() const;
    void setChannelText(const QString& text);
    QString axisText() const;
    void setAxisText(const QString& text);
    // mode 1 appends an item; any other mode selects the item with the text.
    void setTypeText(int mode, const QString& text);
    QString typeText() const;
    int typeIndex() const;
    void setStartPoint(const QString& time, const QString& value);
    void setEndPoint(const QString& time, const QString& value);
    void setDifference(const QString& time, const QString& value);
    QString moveStepText() const;
    // Whether the chosen channel is one the oscilloscope samples (1 to 9).
    bool isChannelSampled() const;

    void applyProbeColor(int red, int green, int blue);
    void applyIdleColor();
    void updateEnabledState();

    QString cellText(int row, int column) const;

signals:
    void clickedLockCheckBox_signal(int mode, long value);
    void clickedLeftMove_signal(int probe);
    void clickedRightMove_signal(int probe);

private slots:
    void on_PB_clicked();
    void on_checkBox_2_clicked();
    void on_lockCheckBox_clicked();
    void on_leftMove_clicked();
    void on_rightMove_clicked();
    void on_lockLineEdit_textChanged(const QString& text);
    void on_lock_activated(const QString& text);
    void on_touchType_activated(const QString& text);
    void on_channel_currentIndexChanged(int index);

private:
    void paintControls(int red, int green, int blue);
    void setRow(int row, const QString& time, const QString& value);
    void emitLock(const QString& comparison, const QString& valueText);
    void refuseDisabled();

    Ui::touchInformationForm* ui;
    QCPGraph* graph = nullptr;
    QCustomPlot* plot = nullptr;
    int probeNumber = 1;
    int red = 0, green = 0, blue = 0;
};
