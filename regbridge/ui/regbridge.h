#pragma once

// The main window: the devices of one configuration file as a tree, each
// device's link page and register-map page, file actions and the transfer.

#include <QList>
#include <QMainWindow>
#include <QMessageBox>

class CommSetForm;
class MdRegMapSettings;
class QCloseEvent;
class QLabel;
class QMenu;
class QSettings;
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
    // True when the file now holds the window's devices (with, it may be, a
    // note of what the save had to add); false when the write failed
    // (saveError() says why) or the file is left alone because it could not
    // be read. A failed write keeps the old file whole, or saveError() says
    // that it may not.
    bool saveConfigFile();
    QString saveError() const { return lastSaveError; }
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

protected:
    void closeEvent(QCloseEvent* event) override;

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
    // Says that a save failed and that the edits stay in the window.
    void tellSaveFailed();
    // Says what the last save, which replaced the file, had to add.
    void tellSaveNote();
    // The devices of a file's text, `settings` holding its keys.
    void loadDevices(const QByteArray& text, QSettings& settings);
    // Saves before the window's devices are dropped; when the file cannot
    // be written, asks whether to save elsewhere, discard or cancel. True
    // when the devices may go.
    // A box with save (titled saveText), discard and cancel; the answer.
    int askSaveOrDiscard(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& informative,
                         const QString& saveText);
    bool settleEdits();
    // Asks for a name and saves into it; the current file changes only when
    // the save succeeds.
    bool saveAs();
    // The file's text for the window's devices; merged into the text of
    // the file `into` when one is named.
    bool windowText(QByteArray* text, QString* error, const QString& into = QString());
    // Whether the window holds edits its file does not: its text differs
    // from the one it had when the file was last loaded or saved.
    bool hasUnsavedEdits();
    // Before a file is opened in place of the current one: edits not yet
    // saved are asked about (save, discard or cancel). True when the
    // devices may go.
    bool askAboutEdits();

    QList<DeviceRecord> devices;
    QString currentFile;
    // Set while the current file could not be read: it is then never written
    // over but by an explicit save.
    bool fileProtected = false;
    // The path and reason of the last failed save; empty after a good one.
    QString lastSaveError;
    // What the last good save had to add (its folder not synced, the old
    // bytes' copy left), with the path; empty when nothing.
    QString lastSaveNote;
    // The window's text as last loaded or saved.
    QByteArray savedText;
    // Set once closing has saved or the user chose to discard: the
    // destructor then writes nothing.
    bool closeSettled = false;
    QMenu* treeMenu = nullptr;
    QTreeWidget* treeWidget;
    QStackedWidget* stackedWidget;
    QLabel* messageLabel;
};
