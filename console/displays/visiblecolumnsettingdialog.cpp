/*
 * Turns a column mask into eight tick boxes and back, bit n belonging to m_boxes[n]; a mask of 5
 * ticks value and defaultCk.
 */
#include "visiblecolumnsettingdialog.h"

#include "ui_visiblecolumnsettingdialog.h"

VisibleColumnSettingDialog::VisibleColumnSettingDialog(int flag, QWidget* parent)
    : QDialog(parent), ui(new Ui::VisibleColumnSettingDialog)
{
    ui->setupUi(this);
    // The order here fixes the bit of each box, for reading the mask and for building it.
    QCheckBox* const boxes[8] = {ui->value, ui->rw,        ui->defaultCk, ui->unit,
                                 ui->bakup, ui->immediate, ui->range,     ui->description};
    for (int bit = 0; bit < 8; ++bit) {
        m_boxes[bit] = boxes[bit];
        m_boxes[bit]->setChecked((flag >> bit) & 1);
    }
    // Connected after ticking, so opening emits nothing.
    for (QCheckBox* box : m_boxes)
        connect(box, &QCheckBox::toggled, this, &VisibleColumnSettingDialog::onUsrSelected);
}

VisibleColumnSettingDialog::~VisibleColumnSettingDialog()
{
    delete ui;
}

void VisibleColumnSettingDialog::onUsrSelected(bool)
{
    // Built afresh from all the boxes, so bits above 7 in the opening mask are not passed on.
    int flag = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (m_boxes[bit]->isChecked())
            flag |= 1 << bit;
    }
    emit visiableColumnChanged(flag);
}
