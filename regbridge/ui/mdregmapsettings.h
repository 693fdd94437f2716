#pragma once

// The register-map page of one device: a table of rows edited in the row
// dialog, stored under the device's "RegMap" group. In test mode the page
// polls the device of its link page through its Modbus master, as its rows
// map it, and a double click sets a variable's value.

#include "modbusclient_k4.h"
#include "regmaprow.h"

#include <QTimer>
#include <QWidget>

class CommSetForm;
class QFrame;
class QLabel;
class QPushButton;
class QSettings;
class QTableWidget;

class MdRegMapSettings : public QWidget
{
    Q_OBJECT
public:
    // How often the test mode shows the master's values.
    static constexpr int RefreshMs = 200;

    explicit MdRegMapSettings(QWidget* parent = nullptr);
    ~MdRegMapSettings() override;

    // Returns the row count the file asks for; at most maxRows are read.
    int loadRegMap(const QSettings& settings, const QString& prefix, int maxRows = regmap::MaxRows);
    // Writes the table into the settings of the whole file.
    void saveRegMap(QSettings& settings, const QString& prefix);
    // The page whose device the test mode polls.
    void setLinkPage(const CommSetForm* page) { linkPage = page; }
    // The master that polls in test mode.
    const ModbusClient_K4& master() const { return modbusClient; }

private slots:
    void onTmrOut();
    void on_addRow_clicked();
    void on_deleteCurrentRow_clicked();
    void on_clearAll_clicked();
    void on_tableWidget_cellDoubleClicked(int row, int column);
    void on_testVar_toggled(bool checked);

private:
    void buildForm();
    void initTable(int rows);
    void setRowCells(int row, const regmap::Cells& cells, int columns);
    regmap::Cells rowCells(int row) const;
    void setRowFromRecord(int row, const RegMapRow& record);
    RegMapRow recordFromRow(int row) const;
    void editRow(int row);
    void setRowValue(int row);
    // A row never filled in (as a new row is).
    bool isEmptyRow(int row) const;
    ModbusClient_K4::Settings testSettings();
    // Why test mode did not poll over the serial line, or empty.
    QString stationRefusalText() const;
    // What the state says when the device's replies were not taken, when
    // it does not answer, and while the master waits (with values shown as
    // last read, or none).
    QString notTakenText() const;
    QString noReplyText() const;
    QString waitingText(bool valuesShown) const;
    // Why an edit is refused while the master does not poll.
    QString notPollingText() const;
    // Why an edit of the unit's rows is refused.
    QString unitStoppedText(int unit) const;
    // A refusal of the device as a sentence: the variable, the exception
    // and what the device holds now.
    QString refusalText(const ModbusClient_K4::Refusal& refusal) const;

    const CommSetForm* linkPage = nullptr;
    // The table row and station of each row the master polls, in its order.
    QList<QPair<int, int>> testRows;
    ModbusClient_K4 modbusClient;
    QTimer refreshTimer;
    QFrame* testStateFrame;
    QLabel* comState;
    QLabel* comFps;
    QLabel* comRefusal;
    QTableWidget* tableWidget;
    QPushButton* testVar;
};
