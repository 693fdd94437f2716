#pragma once

// The coordinate-item editor under the preview of the display settings page:
// shows the loaded item's axis, the coordinate type and decimals of its three
// positions and the counts, and changes the preview at once. It also holds
// the dock area the main window puts its docks in at start ("Defaut Pos").

#include "coordinatedispalymodule.h"

#include <QFrame>
#include <QPointer>

namespace Ui {
class DisplayModuleSetting;
}

class DisplayModuleSetting : public QFrame
{
    Q_OBJECT
public:
    explicit DisplayModuleSetting(QWidget* parent = nullptr);
    ~DisplayModuleSetting() override;

    void loadDefaultPos();
    void saveDefaultPos();

    CoordinateDisplayItem* item() const { return m_item; }
    CoordinateDisplayItemGroup* group() const { return m_group; }
    CoordinateDispalyModule* dock() const { return m_dock; }

public slots:
    void updataPars(CoordinateDisplayItem* item, CoordinateDisplayItemGroup* group, CoordinateDispalyModule* dock);

private slots:
    void on_axisName_currentIndexChanged(int index);
    void on_pos1_coorType_currentIndexChanged(int index);
    void on_pos2_coorType_currentIndexChanged(int index);
    void on_pos3_coorType_currentIndexChanged(int index);
    void on_pos1_pointNum_valueChanged(int value);
    void on_pos2_pointNum_valueChanged(int value);
    void on_pos3_pointNum_valueChanged(int value);
    void on_groupCount_valueChanged(int value);

private:
    void setCoorType(int index, int position);
    void setPointNum(int decimals, int position);

    Ui::DisplayModuleSetting* ui;
    // Guarded: a rebuild of the dock deletes every item and group.
    QPointer<CoordinateDisplayItem> m_item;
    QPointer<CoordinateDisplayItemGroup> m_group;
    QPointer<CoordinateDispalyModule> m_dock;
    bool m_updating = false;
};
