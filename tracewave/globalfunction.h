/*
 * Declares a panel whose settings live in its widgets, with a borrowed plot as its one further
 * piece of state. The owner hands over the plot, reads or sets the boxes, and listens to the two
 * signals.
 */
#pragma once

// The scope settings panel: zoom locks, keep data, background tracing, the
// S80 stop, the X interval and the controller address shown.

#include <QWidget>

class QCustomPlot;

namespace Ui {
// Not the class below but the form class generated from the .ui file; declaring it here keeps the
// generated header out of including files.
class GlobalFunction;
}

class GlobalFunction : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kZoomFactor = 0.85;

    explicit GlobalFunction(QWidget* parent = nullptr);
    ~GlobalFunction() override;

    void setPlot(QCustomPlot* plot);

    bool isLockPro() const;
    void setLockPro(bool on);
    bool isLockHorizontal() const;
    void setLockHorizontal(bool on);
    bool isLockVertical() const;
    void setLockVertical(bool on);
    bool isResDataPro() const;
    void setResDataPro(bool on);
    bool isKeepTracing() const;
    void setKeepTracing(bool on);
    bool isDevelopmentMode() const;
    void setDevelopmentMode(bool on);
    QString xRangeText() const;
    void setDeviceText(const QString& text);

signals:
    void developmentModeSignal();
    void setXRangeSignal();

private slots:
    void on_lockHorizontal_clicked();
    void on_lockVertical_clicked();
    void on_developmentMode_clicked();
    void setXRangeClicked();
    void on_lockPro_clicked();

private:
    void setZoomFactors(double horizontal, double vertical);

    Ui::GlobalFunction* ui;
    // Borrowed, not deleted here; null until setPlot, which the zoom code checks for.
    QCustomPlot* plot = nullptr;
};
