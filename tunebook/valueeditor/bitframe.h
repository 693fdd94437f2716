#pragma once

#include <QFrame>

namespace Ui {
class BitFrame;
}

// One bit cell of the value editor's bit row: shows its state and, when
// asked, its bit number; a click flips the state.
class BitFrame : public QFrame
{
    Q_OBJECT

public:
    explicit BitFrame(QWidget* parent);
    ~BitFrame() override;

    int state() const { return bitState; }
    void setState(int state);
    int index() const { return bitIndex; }
    void setIndex(int index) { bitIndex = index; }
    bool showIndex() const { return showIndexFlag; }
    void setShowIndex(bool show) { showIndexFlag = show; }

signals:
    void bitCahnged(int bit, int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::BitFrame* ui;
    int bitState = 0;
    int bitIndex = 0;
    bool showIndexFlag = false;
};
