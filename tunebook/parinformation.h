#pragma once

// Edits one module of the definition file: its pages as tabs of tables
// (rows headed by their address, columns Name, Value, Type, Access) and the
// columns the panels show.

#include "parxmlfile.h"

#include <QList>
#include <QWidget>

class QTabWidget;
class QTableWidget;

namespace Ui {
class parInformation;
}

class parInformation : public QWidget
{
    Q_OBJECT

public:
    parInformation(const FunctionRecord& record, QWidget* parent = nullptr);
    ~parInformation() override;

    // The module as the tables now show it (id and name as built).
    FunctionRecord functionRecord();
    // Rebuilds the pages from the tables; false (after saying so) when a
    // column is none of the four, and the previous pages stay.
    bool collectPages();

    QTabWidget* tabWidget() const { return m_tabs; }

private slots:
    void setTabName(int index);
    void onVerTableCellClicked(int row);
    void on_addHor_clicked();
    void on_removeHor_clicked();
    void on_addPage_clicked();
    void on_removePage_clicked();

private:
    QTableWidget* newTable(int rows);
    QTableWidget* currentTable() const;
    static void copyRow(QTableWidget* table, int from, int to);

    Ui::parInformation* ui;
    QList<QTableWidget*> m_tables;
    QTabWidget* m_tabs;
    int m_functionId;
    QString m_functionName;
    QList<SubFunctionRecord> m_pages;
};
