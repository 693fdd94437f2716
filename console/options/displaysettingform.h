#pragma once

// The display settings page of the option dialog: a preview of the
// coordinate dock with the coordinate-item editor under it, and the choice
// of how the variable table shows values. Its settings live in the display
// settings file, which the dock, the table and the value cells read.

#include <QWidget>

class CoordinateDispalyModule;
class DisplayModuleSetting;
class QVBoxLayout;

namespace Ui {
class DisplaySettingForm;
}

class DisplaySettingForm : public QWidget
{
    Q_OBJECT
public:
    explicit DisplaySettingForm(QWidget* parent = nullptr);
    ~DisplaySettingForm() override;

    void saveSettings();
    void loadSettings();

    // The preview is never polled: its items keep their sample values.
    CoordinateDispalyModule* preview() const { return m_preview; }
    DisplayModuleSetting* editor() const { return m_editor; }

private slots:
    void on_selectType1_toggled(bool on);

private:
    Ui::DisplaySettingForm* ui;
    QVBoxLayout* m_axisLayout;
    CoordinateDispalyModule* m_preview;
    DisplayModuleSetting* m_editor = nullptr;
};
