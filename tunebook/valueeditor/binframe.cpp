/*
 * Keeps one int and its 32 cells in step: setValue pushes the value out to the cells, and a
 * clicked cell reports its bit, which is merged into the stored value and sent on as valueChanged.
 */
#include "binframe.h"

#include "bitframe.h"
#include "ui_binframe.h"

#include <QLabel>

BinFrame::BinFrame(QWidget* parent) : QFrame(parent), ui(new Ui::BinFrame)
{
    ui->setupUi(this);
    for (int i = 0; i < 32; ++i) {
        cells[i] = new BitFrame(nullptr);
        cells[i]->setIndex(i);
        connect(cells[i], &BitFrame::bitCahnged, this, &BinFrame::bitChanged);
    }
    // Added from bit 31 down so that the highest bit stands leftmost; gaps follow bits 28, 24 and
    // so on to 4.
    for (int i = 31; i >= 0; --i) {
        ui->horizontalLayout->addWidget(cells[i]);
        if (i != 0 && i % 4 == 0) {
            auto* gap = new QLabel;
            gap->setStyleSheet(QStringLiteral("background-color: rgb(217, 228, 241);"));
            ui->horizontalLayout->addWidget(gap);
        }
    }
    for (int i : {0, 3, 7, 11, 15, 19, 23, 27, 31})
        cells[i]->setShowIndex(true);
}

BinFrame::~BinFrame()
{
    for (BitFrame* cell : cells)
        delete cell;
    delete ui;
}

void BinFrame::setValue(int value)
{
    currentValue = value;
    for (int i = 0; i < 32; ++i)
        cells[i]->setState((quint32(value) >> i) & 1u);
}

void BinFrame::bitChanged(int bit, int state)
{
    // Unsigned, since bit 31 is the sign: setting it on a stored 0 gives 0x80000000, emitted as
    // -2147483648.
    const quint32 mask = 1u << bit;
    quint32 pattern = quint32(currentValue);
    pattern = state == 1 ? (pattern | mask) : (pattern & ~mask);
    currentValue = int(pattern);
    emit valueChanged(currentValue);
}
