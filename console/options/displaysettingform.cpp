/*
 * Joins a dock preview, its item editor and the variable-table options into one settings page. The
 * preview's signal hands an item, its group and the dock to the editor, whose edits go straight
 * back to them. loadSettings and saveSettings move the options between the buttons and the ini
 * file and have the preview lay out or save its groups. The editor stores its own value
 * separately, when it is destroyed.
 */
#include "displaysettingform.h"

#include "consolefiles.h"
#include "coordinatedispalymodule.h"
#include "displaymodulesetting.h"
#include "ui_displaysettingform.h"
#include "varvalueframe.h"

#include <QHeaderView>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kSplitHex = QStringLiteral("VarDisplay/splitHex");
const QString kDecEnable = QStringLiteral("VarDisplay/decEnable");
const QString kHexEnable = QStringLiteral("VarDisplay/hexEnable");
const QString kAsciiEnable = QStringLiteral("VarDisplay/asciiEnable");
const QString kBinEnable = QStringLiteral("VarDisplay/binEnable");
const int kSampleValues[] = {9, 2016};

}  // namespace

DisplaySettingForm::DisplaySettingForm(QWidget* parent) : QWidget(parent), ui(new Ui::DisplaySettingForm)
{
    ui->setupUi(this);
    m_axisLayout = new QVBoxLayout;
    m_preview = new CoordinateDispalyModule(nullptr);
    // Needs m_preview, which it lays out again; m_editor is still null here and is not touched.
    loadSettings();
    m_editor = new DisplayModuleSetting(nullptr);
    // Connected before selectDefaultItem runs below, so that a selection it signals reaches the
    // editor.
    connect(m_preview, &CoordinateDispalyModule::onDisplayItemDbCLicked, m_editor,
            &DisplayModuleSetting::updataPars);
    m_axisLayout->addWidget(m_preview);
    m_axisLayout->addWidget(m_editor);
    ui->AxisSetting->setLayout(m_axisLayout);
    m_preview->selectDefaultItem();

    for (int row = 0; row < 2; ++row) {
        auto* cell = new VarValueFrame(this);
        cell->setValue(kSampleValues[row]);
        ui->type2->setCellWidget(row, 0, cell);
    }
    ui->type2->horizontalHeader()->setStretchLastSection(true);
}

// The editor goes first: it stores "Defaut Pos" and holds the preview's items.
DisplaySettingForm::~DisplaySettingForm()
{
    delete m_editor;
    delete m_preview;
    delete ui;
}

void DisplaySettingForm::loadSettings()
{
    m_preview->relayoutGroups();
    const QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    // With nothing stored, the split is off, decimal and hex are on, and ASCII and binary are off.
    ui->selectType1->setChecked(settings.value(kSplitHex, false).toBool());
    ui->decEnable->setChecked(settings.value(kDecEnable, true).toBool());
    ui->hexEnable->setChecked(settings.value(kHexEnable, true).toBool());
    ui->asciiEnable->setChecked(settings.value(kAsciiEnable, false).toBool());
    ui->binEnable->setChecked(settings.value(kBinEnable, false).toBool());
    // A stored Type 1 leaves the button as it was: no toggle to follow.
    on_selectType1_toggled(ui->selectType1->isChecked());
}

void DisplaySettingForm::saveSettings()
{
    m_preview->saveGroups();
    QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    settings.setValue(kSplitHex, ui->selectType1->isChecked());
    settings.setValue(kDecEnable, ui->decEnable->isChecked());
    settings.setValue(kHexEnable, ui->hexEnable->isChecked());
    settings.setValue(kAsciiEnable, ui->asciiEnable->isChecked());
    settings.setValue(kBinEnable, ui->binEnable->isChecked());
}

// Keeps exactly one of the two option boxes enabled. loadSettings also calls it directly, because
// setChecked emits no toggle when the state does not change.
void DisplaySettingForm::on_selectType1_toggled(bool on)
{
    ui->groupBox->setEnabled(on);
    ui->groupBox_2->setEnabled(!on);
}
