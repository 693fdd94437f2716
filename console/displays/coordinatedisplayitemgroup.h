#pragma once

// A column of the coordinate dock: by convention a header row followed by the
// axis rows X, Y, Z, A, B, C. Loads and saves its items, takes part in the
// poll, highlights a double-clicked row and lets the user hide axis rows.

#include "coordinatedisplayitem.h"

#include <QFrame>
#include <QList>

class QMenu;
class QSettings;
class QVBoxLayout;
class QHBoxLayout;

class CoordinateDisplayItemGroup : public QFrame
{
    Q_OBJECT
public:
    // Rows 1 to 6 are the axes these letters name.
    static constexpr int kAxisRows = 6;
    // A larger item count in the settings is read as this many (the option
    // dialog's largest).
    static constexpr int kMaxItems = 99;

    explicit CoordinateDisplayItemGroup(QWidget* parent = nullptr);
    // A group with the items stored under the prefix, and no default items.
    CoordinateDisplayItemGroup(const QString& prefix, QSettings& settings, QWidget* parent = nullptr);
    ~CoordinateDisplayItemGroup() override;

    void loadItems(const QString& prefix, QSettings& settings);
    void saveItems(const QString& prefix, QSettings& settings) const;

    QList<int> addressList() const;
    // Appends the addresses of addressList() to `list`.
    void appendAddresses(QList<int>& list) const;
    bool updateValues(QList<int>& values);

    void setCoorType(int index, int position);
    void setPointNum(int decimals, int position);

    // Always the number of axis rows, whatever the group holds.
    int itemCount() const { return kAxisRows; }
    const QList<CoordinateDisplayItem*>& items() const { return m_items; }
    const QList<CoordinateDisplayItem*>& highlighted() const { return m_highlighted; }

    void selectDefaultItem();
    void clearSelection();

    // The menu a right press opens; built anew each time.
    QMenu* buildVisibilityMenu();

signals:
    void onDisplayItemDbCLicked(CoordinateDisplayItem* item, CoordinateDisplayItemGroup* group);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private slots:
    void setXCoorVisible(bool visible);
    void setYCoorVisible(bool visible);
    void setZCoorVisible(bool visible);
    void setACoorVisible(bool visible);
    void setBCoorVisible(bool visible);
    void setCCoorVisible(bool visible);
    void sendDbClickedSignal(CoordinateDisplayItem* item);

private:
    void buildForm();
    void addItem(CoordinateDisplayItem* item);
    void hideFlaggedRows();
    void setAxisRowVisible(int row, bool visible);

    QVBoxLayout* m_layout;
    QHBoxLayout* m_headerLayout;
    QList<CoordinateDisplayItem*> m_items;
    QList<CoordinateDisplayItem*> m_highlighted;
};
