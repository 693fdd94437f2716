#pragma once

// The console's option dialog: one page, the display settings. "确定" stores
// the page and tells the caller through its flag; the dialog stays open.

#include <QDialog>

class DisplaySettingForm;

namespace Ui {
class OptionDialog;
}

class OptionDialog : public QDialog
{
    Q_OBJECT
public:
    // Sets *accepted to false; "确定" sets it to true.
    OptionDialog(bool* accepted, QWidget* parent = nullptr);
    ~OptionDialog() override;

    DisplaySettingForm* displaySettings() const { return m_page; }

private slots:
    void on_Applay_clicked();
    void on_cancel_clicked();

private:
    Ui::OptionDialog* ui;
    bool* m_accepted;
    DisplaySettingForm* m_page;
};
