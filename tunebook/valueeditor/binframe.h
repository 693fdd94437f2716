#pragma once

#include <QFrame>

class BitFrame;

namespace Ui {
class BinFrame;
}

// The 32 bit cells of a value, bit 31 on the left, in groups of four.
class BinFrame : public QFrame
{
    Q_OBJECT

public:
    explicit BinFrame(QWidget* parent);
    ~BinFrame() override;

    // Shows a value; emits nothing.
    void setValue(int value);
    int value() const { return currentValue; }
    BitFrame* cell(int bit) const { return cells[bit]; }

signals:
    void valueChanged(int value);

private slots:
    void bitChanged(int bit, int state);

private:
    Ui::BinFrame* ui;
    BitFrame* cells[32];
    int currentValue = 0;
};
