#pragma once

// Edits one row of a parameter page: its address (area and number), name,
// value, type and access texts.

#include <QDialog>
#include <QString>

struct ParRowRecord {
    QString addressType;
    QString address;
    QString name;
    QString value;
    QString type;
    QString access;
};

namespace Ui {
class parInforDialog;
}

class parInforDialog : public QDialog
{
    Q_OBJECT

public:
    // OK fills *row; Cancle leaves it as it was.
    parInforDialog(ParRowRecord* row, QWidget* parent = nullptr);
    ~parInforDialog() override;

private slots:
    void on_OK_clicked();
    void on_Cancle_clicked();

private:
    Ui::parInforDialog* ui;
    ParRowRecord* m_row;
};
