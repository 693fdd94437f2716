/*
 * Draws one bit as text and flips it on a mouse press. Only a press emits the signal, so a state
 * set from code does not echo back to the owner.
 */
#include "bitframe.h"

#include "ui_bitframe.h"

#include <QPainter>

BitFrame::BitFrame(QWidget* parent) : QFrame(parent), ui(new Ui::BitFrame)
{
    ui->setupUi(this);
}

BitFrame::~BitFrame()
{
    delete ui;
}

void BitFrame::setState(int state)
{
    bitState = state;
    update();
}

void BitFrame::mousePressEvent(QMouseEvent* event)
{
    bitState = bitState == 0 ? 1 : 0;
    update();
    emit bitCahnged(bitIndex, bitState);
    QFrame::mousePressEvent(event);
}

void BitFrame::paintEvent(QPaintEvent* event)
{
    const int w = width();
    const int half = height() / 2;
    {
        // The inner scope ends this painter before the base class paints, because a widget can
        // have just one active painter at a time.
        QPainter painter(this);
        painter.setFont(QFont(QStringLiteral("Arial"), 8));
        painter.setPen(QColor(30, 57, 91));
        painter.drawText(QRect(0, 0, w, half), Qt::AlignCenter, QString::number(bitState));
        if (showIndexFlag) {
            painter.setPen(QColor(159, 123, 102));
            painter.drawText(QRect(0, half, w, half), Qt::AlignCenter, QString::number(bitIndex));
        }
    }
    QFrame::paintEvent(event);
}
