#pragma once

// One column of the parameter window: the pages of the definition file as
// tables, one controller link of its own, a 200 ms poll of the visible
// page's values, edits through the value editor and paste of copied values.
// A read or write blocks the GUI thread until its reply or the client gives
// up; after a give-up the panel shows its controller as not answering and
// pauses its poll, so a silent controller does not freeze the window.

#include "panelclient.h"
#include "parxmlfile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class QMenu;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace Ui {
class splitForm;
}

class splitForm : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 200;
    // After a read or write found the controller not answering, the poll
    // waits this long before it asks again.
    static constexpr int NotAnsweringPauseMs = 5000;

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

    // False from a read or write that got no answer, a refusal, a reply that
    // could not be read or no link until one is answered.
    bool isAnswering() const { return m_linkState == LinkState::Answering; }
    // The address given to the last connect.
    QByteArray deviceAddress() const { return m_address; }
    // Another panel found this panel's controller not answering: show it so
    // and pause the poll as after a give-up of its own.
    void pauseForSilentController();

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
    // A read or write on the controller waited and got no answer.
    void controllerNotAnswering(const QByteArray& address);
    // After each write of an edit or paste: empty when it was taken, else
    // what failed and why.
    void writeEnded(const QString& failure);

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
    // Records a client result and how the controller answered a failure:
    // the label tells a silent or refusing controller, an unreadable reply
    // or a lost link, and a silent one pauses the poll.
    void noteResult(int32_t result, PanelClient::Failure failure);
    // What the label says of the controller; Silent also pauses the poll.
    enum class LinkState { Answering, Silent, Refusing, Unreadable, NoLink };
    void setLinkState(LinkState state);
    static LinkState linkStateOf(int32_t result, PanelClient::Failure failure);
    static QString failureReason(int32_t result, PanelClient::Failure failure);
    // What the label and a failed write say of a state; empty for Answering.
    static QString troubleText(LinkState state);
    // Writes the values of the Value cells of `rows`; the cells show those
    // the controller took, the others keep their texts and are marked until
    // a write of theirs is taken. False when not all were taken.
    bool writeCells(QTableWidget* table, int column, const QList<int>& rows, const QVector<int32_t>& values);
    static void markCell(QTableWidgetItem* cell, const QString& failure);

    Ui::splitForm* ui;
    QTabWidget* m_tabs;
    QList<QTableWidget*> m_tables;
    ParXmlFile::Header m_header;
    QList<FunctionRecord> m_functions;
    QList<ModuleEntry> m_modules;
    QMenu* m_menu = nullptr;
    PanelClient* m_client = nullptr;
    int m_channel = 1;
    QVector<int32_t> m_varNumbers;
    QTimer* m_timer = nullptr;
    bool m_connected = false;
    QByteArray m_address;
    LinkState m_linkState = LinkState::Answering;
    // Runs from the last give-up while the controller is silent.
    QElapsedTimer m_pauseClock;
    // The label's text before it said the controller does not answer.
    QString m_deviceText;
    QString m_loadError;
};
