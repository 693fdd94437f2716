#pragma once

// Edits one register-map row: variable, width, access, station and device
// registers. The row is written back only by OK; the flag tells the caller.

#include <QDialog>

class QComboBox;
class QSpinBox;
struct RegMapRow;

class RegMapSetDlg : public QDialog
{
    Q_OBJECT
public:
    // `row->length` comes in as the list index (0: 16 bits, 1: 32 bits) and
    // goes back in bits.
    RegMapSetDlg(bool* cancelled, RegMapRow* row, QWidget* parent = nullptr);

private slots:
    void on_OK_clicked();
    void on_cancel_clicked();
    void on_length_currentIndexChanged(int index);

private:
    void buildForm();
    void showRecord();

    RegMapRow* m_row;
    bool* m_cancelled;
    QComboBox* channel;
    QSpinBox* address;
    QComboBox* length;
    QComboBox* accessOption;
    QSpinBox* stationNo;
    QSpinBox* reg1;
    QSpinBox* reg2;
};
