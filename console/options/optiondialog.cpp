#include "optiondialog.h"

#include "displaysettingform.h"
#include "ui_optiondialog.h"

OptionDialog::OptionDialog(bool* accepted, QWidget* parent)
    : QDialog(parent), ui(new Ui::OptionDialog), m_accepted(accepted)
{
    ui->setupUi(this);
    *m_accepted = false;
    m_page = new DisplaySettingForm(nullptr);
    // Shown once it is in the layout, so it never flashes up as a window.
    ui->horizontalLayout->addWidget(m_page);
    m_page->show();
}

// The page is a child by now and goes with the dialog.
OptionDialog::~OptionDialog()
{
    delete ui;
}

void OptionDialog::on_Applay_clicked()
{
    m_page->saveSettings();
    *m_accepted = true;
}

void OptionDialog::on_cancel_clicked()
{
    close();
}
