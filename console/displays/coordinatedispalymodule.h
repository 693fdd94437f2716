#pragma once

// The console's coordinate dock: a status label, columns of coordinate items
// and the error banner. Its share of the poll is the status word, the
// banner's six numbers and three numbers per visible coordinate row; a hidden
// dock adds and takes nothing.

#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"

#include <QDockWidget>
#include <QList>

class NErrorDisplay;
class QHBoxLayout;
class QLabel;

namespace Ui {
class CoordinateDispalyModule;
}

class CoordinateDispalyModule : public QDockWidget
{
    Q_OBJECT
public:
    static constexpr int kStatusWord = 32242;
    static constexpr int kStatusBit = 0x10000;
    // A larger group count in the settings is read as this many: a damaged
    // file must not build widgets without end.
    static constexpr int kMaxGroups = 16;

    explicit CoordinateDispalyModule(QWidget* parent = nullptr);
    ~CoordinateDispalyModule() override;

    QList<int> addressList() const;
    bool updateValues(QList<int>& values);

    void relayoutGroups();
    void saveGroups();
    void setGroupCount(int count);
    int groupCount() const { return m_groups.size(); }
    const QList<CoordinateDisplayItemGroup*>& groups() const { return m_groups; }
    const QList<CoordinateDisplayItemGroup*>& selectedGroups() const { return m_selected; }
    void selectDefaultItem();

    QLabel* statusLabel() const { return m_status; }
    NErrorDisplay* errorDisplay() const { return m_banner; }

signals:
    void onDisplayItemDbCLicked(CoordinateDisplayItem* item, CoordinateDisplayItemGroup* group,
                                CoordinateDispalyModule* module);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private slots:
    void sendDbClickedSignal(CoordinateDisplayItem* item, CoordinateDisplayItemGroup* group);

private:
    void clearSelection();
    void fitWidth();

    Ui::CoordinateDispalyModule* ui;
    int m_formMinWidth = 0;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    QLabel* m_status;
    NErrorDisplay* m_banner;
    QList<CoordinateDisplayItemGroup*> m_groups;
    QList<CoordinateDisplayItemGroup*> m_selected;
};
