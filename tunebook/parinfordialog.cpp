/*
 * Edits one parameter row: the constructor copies its fields into the widgets, and OK copies them
 * back and closes. Cancel closes without touching the row. The dialog keeps only a pointer, so the
 * row must outlive it.
 */
#include "parinfordialog.h"
#include "ui_parinfordialog.h"

parInforDialog::parInforDialog(ParRowRecord* row, QWidget* parent)
    : QDialog(parent), ui(new Ui::parInforDialog), m_row(row)
{
    ui->setupUi(this);
    const int type = ui->comboBox->findText(row->addressType, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 for a type not in the list; the combo box then keeps its current entry.
    if (type >= 0)
        ui->comboBox->setCurrentIndex(type);
    ui->lineEdit_address->setText(row->address);
    ui->lineEdit_name->setText(row->name);
    ui->lineEdit_value->setText(row->value);
    ui->lineEdit_type->setText(row->type);
    ui->lineEdit_access->setText(row->access);
}

parInforDialog::~parInforDialog()
{
    delete ui;
}

void parInforDialog::on_OK_clicked()
{
    m_row->addressType = ui->comboBox->currentText();
    m_row->address = ui->lineEdit_address->text();
    m_row->name = ui->lineEdit_name->text();
    m_row->value = ui->lineEdit_value->text();
    m_row->type = ui->lineEdit_type->text();
    m_row->access = ui->lineEdit_access->text();
    close();
}

void parInforDialog::on_Cancle_clicked()
{
    close();
}
