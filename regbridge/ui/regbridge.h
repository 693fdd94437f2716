#pragma once

// The main window: the devices of one configuration file as a tree, each
// device's link page and register-map page, file actions and the transfer.

#include <QList>
#include <QMainWindow>

class CommSetForm;
class MdRegMapSettings;
class QLabel;
class QMenu;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

struct DeviceRecord
{
    QTreeWidgetItem* item;
    CommSetForm* commPage;
    MdRegMapSettings* regMapPage;
};

class Regbridge : public QMainWindow
{
    Q_OBJECT
public:
    explicit Regbridge(QWidget* parent = nullptr);
    ~Regbridge() override;

    void openConfigFile(const QString& path);
    void saveConfigFile();
    QString currentFilePath() const { return currentFile; }

public slots:
    void addDevice();
    void deleteDevice();
    void renameDevice();

private slots:
    void on_treeWidget_itemClicked(QTreeWidgetItem* item, int column);
    void on_actionTransmission_triggered();
    void on_treeWidget_customContextMenuRequested(const QPoint& pos);
    void on_actionAddDevice_triggered();
    void on_actionDeleteDevice_triggered();
    void on_actionRename_Device_triggered();
    void on_actionNewfile_triggered();
    void on_actionSaveFile_triggered();
    void on_actionSave_as_triggered();
    void on_actionOpen_triggered();

private:
    void buildForm();
    void createContextMenu();
    void setCurrentFile(const QString& path);
    // A device item with its two children and its two pages, at the end.
    DeviceRecord appendDevice(const QString& name);
    QTreeWidgetItem* currentDeviceItem() const;
    // Asks for a device name; false when the user cancels.
    bool askName(QString* name);
    void showMessage(const QString& text);

    QList<DeviceRecord> devices;
    QString currentFile;
    // Set while the current file could not be read: it is then never written
    // over but by an explicit save.
    bool fileProtected = false;
    QMenu* treeMenu = nullptr;
    QTreeWidget* treeWidget;
    QStackedWidget* stackedWidget;
    QLabel* messageLabel;
};
