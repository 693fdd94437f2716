#pragma once

// One column of the parameter window: the pages of the definition file as
// tables, one controller link of its own, a 200 ms poll of the visible
// page's values, edits through the value editor and paste of copied values.

#include "parxmlfile.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class AsynchronousClient;
class QMenu;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace Ui {
class splitForm;
}

class splitForm : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 200;

    explicit splitForm(QWidget* parent = nullptr);
    ~splitForm() override;

    bool connectDevice(const QByteArray& address);
    void disconnectDevice();
    void setUpdataStart(bool on);
    void setModuleIndex(int module, int page);
    // The current module and page; -1 for none.
    QList<int> currentIndexes() const;
    bool isTableFocused() const;
    // Returns how many texts were no number and so left their cells alone.
    int pasteValues(const QString& columnName, const QStringList& texts);
    void clearModules();
    void loadParameterFile();
    bool isOnline();

    static QVector<int32_t> addressesToVarNumbers(const QStringList& addresses, int channel);

    // Why the definition file could not be read; empty after a good read.
    QString loadError() const { return m_loadError; }
    int channelNumber() const { return m_channel; }
    bool isPolling() const;
    // The table of the visible page, or null.
    QTableWidget* currentTable() const;

signals:
    void copySignal(QStringList texts);
    void pasteSignal();

private slots:
    void on_functionModule_activated(const QString& text);
    void show_menu(const QPoint& pos);
    void copyColumData();
    void pasteColumData();
    void on_channel_activated(int index);
    void updataTimeOutFunction();
    void onVarTableCellClicked(int row, int column);

private:
    struct ModuleEntry {
        QString name;
        int position = 0;
        QList<int> tables;
    };

    void showModule(int index);
    const ModuleEntry* currentModule() const;
    // The records of the visible page, or null.
    const SubFunctionRecord* currentPage() const;
    QTableWidget* buildTable(const SubFunctionRecord& page);
    static int columnNamed(const QTableWidget* table, const QString& name);
    int32_t writeValues(QVector<int32_t> numbers, QVector<int32_t> values);

    Ui::splitForm* ui;
    QTabWidget* m_tabs;
    QList<QTableWidget*> m_tables;
    ParXmlFile::Header m_header;
    QList<FunctionRecord> m_functions;
    QList<ModuleEntry> m_modules;
    QMenu* m_menu = nullptr;
    AsynchronousClient* m_client = nullptr;
    int m_channel = 1;
    QVector<int32_t> m_varNumbers;
    QTimer* m_timer = nullptr;
    bool m_connected = false;
    QString m_loadError;
};
