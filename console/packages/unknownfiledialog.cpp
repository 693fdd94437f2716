/*
 * Shows a list of file names in a dialog; each setFiles call replaces the names listed before.
 */
#include "unknownfiledialog.h"

#include "ui_unknownfiledialog.h"

UnknownFileDialog::UnknownFileDialog(QWidget* parent) : QDialog(parent), ui(new Ui::UnknownFileDialog)
{
    ui->setupUi(this);
}

UnknownFileDialog::~UnknownFileDialog()
{
    delete ui;
}

void UnknownFileDialog::setFiles(const QStringList& names)
{
    ui->fileList->clear();
    ui->fileList->addItems(names);
}
