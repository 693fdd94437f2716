#pragma once

// The console's navigation dock: a tree of variable groups, bit groups and
// pages, the controller's name, a channel field and a goto field with its
// history. A click on a group or page item is emitted as
// onTypeChannged(page type, group); the dock holds no controller data.

#include <QDockWidget>
#include <QStringList>

#include "vardisplaytable.h"

class QCompleter;
class QStringListModel;
class QTreeWidgetItem;

namespace Ui {
class InfSideBar;
}

class InfSideBar : public QDockWidget
{
    Q_OBJECT

public:
    // Saved entries of the goto history at most.
    static constexpr int HistoryCap = 100;
    // Indentation of the tree, in pixels.
    static constexpr int kTreeIndentation = 14;

    explicit InfSideBar(QWidget* parent);
    ~InfSideBar() override;

    void setIpText(const QString& text);
    void setChannel(int channel);
    void setItemMarked(QTreeWidgetItem* item, bool marked);

    QTreeWidgetItem* markedItem() const { return m_marked; }
    QStringList gotoHistory() const { return m_history; }
    // "OptionSettingIni/infSideBar.ini" in the program folder.
    static QString settingsPath();

signals:
    void onTypeChannged(int id, VarDisplayTable::VarType type);
    void onChannelChanged(int value);
    void onGotoReturn(int value);

private slots:
    void on_treeWidget_itemClicked(QTreeWidgetItem* item, int column);
    void on_Channel_returnPressed();
    void on_Goto_returnPressed();

private:
    void loadHistory();
    void saveHistory();

    Ui::InfSideBar* ui;
    QStringList m_groupNames;
    QList<VarDisplayTable::VarType> m_groupTypes;
    QTreeWidgetItem* m_marked = nullptr;
    QStringList m_history;
    QStringListModel* m_historyModel;
    QCompleter* m_completer;
};
