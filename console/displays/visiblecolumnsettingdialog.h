#pragma once

// Ticks which of the variable table's first eight columns are shown; every
// tick or untick is emitted at once as the new column mask.

#include <QDialog>

class QCheckBox;

namespace Ui {
class VisibleColumnSettingDialog;
}

class VisibleColumnSettingDialog : public QDialog
{
    Q_OBJECT

public:
    VisibleColumnSettingDialog(int flag, QWidget* parent);
    ~VisibleColumnSettingDialog() override;

    // The boxes in bit order 0 to 7.
    QCheckBox* box(int bit) const { return m_boxes[bit]; }

signals:
    void visiableColumnChanged(int flag);

private slots:
    void onUsrSelected(bool checked);

private:
    Ui::VisibleColumnSettingDialog* ui;
    QCheckBox* m_boxes[8];
};
