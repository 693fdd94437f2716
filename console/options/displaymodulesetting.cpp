/*
 * Keeps the editor's widgets and the loaded display item in step. updataPars remembers the item,
 * its group and the dock and fills the widgets from them; the change slots carry edits back, the
 * axis to the item, the coordinate type and decimals to the group. While m_updating is set, those
 * slots ignore the signals that filling the widgets raises. The constructor sets it and updataPars
 * clears it, so edits have no effect before the first load.
 */
#include "displaymodulesetting.h"

#include "consolefiles.h"
#include "coordinatedispalymodule.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "ui_displaymodulesetting.h"

#include <QSettings>

#include <cstdint>

namespace {

const QString kDefaultPosKey = QStringLiteral("Defaut Pos");

}  // namespace

DisplayModuleSetting::DisplayModuleSetting(QWidget* parent) : QFrame(parent), ui(new Ui::DisplayModuleSetting)
{
    ui->setupUi(this);
    // The combo index is the axis index and the coordinate-type index.
    m_updating = true;
    {
        // A temporary item serves only as the source of the name lists.
        CoordinateDisplayItem names;
        ui->axisName->clear();
        ui->axisName->addItems(names.axisNames());
        for (QComboBox* box : {ui->pos1_coorType, ui->pos2_coorType, ui->pos3_coorType})
            box->addItems(names.coorTypeNames());
    }
    // Only the decimals an item can show.
    for (QSpinBox* box : {ui->pos1_pointNum, ui->pos2_pointNum, ui->pos3_pointNum})
        box->setRange(0, CoordinateDisplayItem::kMaxDecimals);
    loadDefaultPos();
}

DisplayModuleSetting::~DisplayModuleSetting()
{
    // Must come before the delete, since the index is read from the combo.
    saveDefaultPos();
    delete ui;
}

void DisplayModuleSetting::loadDefaultPos()
{
    const QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    // Without a stored value the first entry, index 0, is selected.
    ui->defautPos->setCurrentIndex(settings.value(kDefaultPosKey, 0).toInt());
}

void DisplayModuleSetting::saveDefaultPos()
{
    QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    settings.setValue(kDefaultPosKey, ui->defautPos->currentIndex());
}

void DisplayModuleSetting::updataPars(CoordinateDisplayItem* item, CoordinateDisplayItemGroup* group,
                                      CoordinateDispalyModule* dock)
{
    m_updating = true;
    m_item = item;
    m_group = group;
    m_dock = dock;
    // Each of the three pointers may be null; the widgets that depend on it then keep their
    // earlier values.
    if (dock)
        ui->groupCount->setValue(dock->groupCount());
    if (group)
        ui->itemCount->setValue(group->itemCount());
    if (item) {
        ui->axisName->setCurrentIndex(item->axisID());
        QComboBox* types[] = {ui->pos1_coorType, ui->pos2_coorType, ui->pos3_coorType};
        QSpinBox* decimals[] = {ui->pos1_pointNum, ui->pos2_pointNum, ui->pos3_pointNum};
        for (int k = 0; k < CoordinateDisplayItem::kPositions; ++k) {
            // The item counts positions from 1, the arrays from 0: k = 0 fills the pos1 widgets
            // from position 1.
            types[k]->setCurrentIndex(item->coorID(k + 1));
            decimals[k]->setValue(item->pointNum(k + 1));
        }
    }
    m_updating = false;
}

void DisplayModuleSetting::on_axisName_currentIndexChanged(int index)
{
    if (m_updating || !m_item)
        return;
    m_item->setAxisID(int8_t(index));
}

void DisplayModuleSetting::setCoorType(int index, int position)
{
    if (m_updating || !m_group)
        return;
    // Goes to the group, not to m_item alone; position is 1 to 3.
    m_group->setCoorType(int16_t(index), position);
}

void DisplayModuleSetting::setPointNum(int decimals, int position)
{
    if (m_updating || !m_group)
        return;
    m_group->setPointNum(int16_t(decimals), position);
}

void DisplayModuleSetting::on_pos1_coorType_currentIndexChanged(int index)
{
    setCoorType(index, 1);
}

void DisplayModuleSetting::on_pos2_coorType_currentIndexChanged(int index)
{
    setCoorType(index, 2);
}

void DisplayModuleSetting::on_pos3_coorType_currentIndexChanged(int index)
{
    setCoorType(index, 3);
}

void DisplayModuleSetting::on_pos1_pointNum_valueChanged(int value)
{
    setPointNum(value, 1);
}

void DisplayModuleSetting::on_pos2_pointNum_valueChanged(int value)
{
    setPointNum(value, 2);
}

void DisplayModuleSetting::on_pos3_pointNum_valueChanged(int value)
{
    setPointNum(value, 3);
}

// The dock rebuilds every group and item: drop the loaded ones first, then
// load the rebuilt default item, if the first group has one.
void DisplayModuleSetting::on_groupCount_valueChanged(int value)
{
    if (m_updating || !m_dock)
        return;
    m_item = nullptr;
    m_group = nullptr;
    // updataPars can reassign m_dock, so the two calls below work on a local pointer.
    CoordinateDispalyModule* dock = m_dock;
    dock->setGroupCount(value);
    dock->selectDefaultItem();
}
