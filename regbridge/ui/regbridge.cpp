/*
 * Main window that edits a configuration file of devices, shown as a tree beside a stack holding
 * two pages per device. The list of device records ties each tree item to its pages, and its order
 * decides the group a device is stored under. Opening a file drops all of these and rebuilds them
 * from the bytes read; saving renders the window to text and replaces the file with it. One flag
 * blocks writing over a file that could not be read, and the text last loaded or saved is kept to
 * detect edits. Saving leaves its error or note in members, which the callers then show.
 */
#include "regbridge.h"

#include "commsetform.h"
#include "configfile.h"
#include "filereplace.h"
#include "initext.h"
#include "mdregmapsettings.h"
#include "programdir.h"
#include "regmaprow.h"
#include "style.h"
#include "uploaddialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// These texts both label the child items and recognise them on a click, each time through tr(), so
// the two uses must stay the same.
const char* const LinkChild = "通讯设定";
const char* const RegMapChild = "寄存器地址映射";

}  // namespace

Regbridge::Regbridge(QWidget* parent) : QMainWindow(parent)
{
    // The form comes first: the slot connection below looks up its object names, and opening a
    // file fills its tree, stack and message label.
    buildForm();
    // Connects the slots named on_<object name>_<signal> to the child objects that exist by now;
    // an object created or named later would not be connected.
    QMetaObject::connectSlotsByName(this);
    treeWidget->clear();
    openConfigFile(cnc::programDir() + QLatin1Char('/') + configfile::fileName());
    if (treeWidget->topLevelItemCount() > 0)
        treeWidget->topLevelItem(0)->setExpanded(true);
    createContextMenu();
    statusBar()->addWidget(new QLabel(QStringLiteral("Ver:0.0.2.20170819")));
    statusBar()->addWidget(messageLabel, 1);
}

// Saves what is still in the window unless closing has settled it. The pages are child widgets,
// destroyed only after this body, so they can still be read here. A protected file gives neither
// error nor note, so nothing is logged for it.
Regbridge::~Regbridge()
{
    // A window destroyed without closing (the program's end without a
    // close) can ask nothing; a failed write or a note is at least logged.
    if (closeSettled)
        return;
    const bool saved = saveConfigFile();
    const QString said = saved ? lastSaveNote : lastSaveError;
    if (!said.isEmpty())
        qWarning("Regbridge: %s", qPrintable(said));
}

// The flag set on acceptance keeps the destructor from saving again, which would otherwise write
// edits the user has just chosen to discard.
void Regbridge::closeEvent(QCloseEvent* event)
{
    if (settleEdits()) {
        closeSettled = true;
        event->accept();
    } else {
        event->ignore();
    }
}

void Regbridge::buildForm()
{
    setObjectName(QStringLiteral("Regbridge"));
    resize(903, 637);
    setWindowTitle(tr("标准MODBUS客户端配置"));
    setStyleSheet(regbridgeStyleSheet());

    // A row without a name becomes a separator. The name becomes the action's object name and must
    // match its on_<name>_triggered slot, or the button does nothing.
    const struct {
        const char* name;
        QString text;
        const char* tip;
        const char* icon;
    } actions[] = {
        {"actionNewfile", tr("新建文件"), "new file", ":/image/new.jpg"},
        {"actionOpen", tr("打开文件"), "open file", ":/image/open.jpg"},
        {"actionSaveFile", tr("保存文件"), nullptr, ":/image/save.jpg"},
        {"actionSave_as", tr("另存为"), nullptr, ":/image/save as.jpg"},
        {nullptr, QString(), nullptr, nullptr},
        {"actionTransmission", tr("传输"), "transmission", nullptr},
        {"actionAddDevice", tr("添加设备"), nullptr, nullptr},
        {"actionDeleteDevice", tr("删除设备"), nullptr, nullptr},
        {"actionRename_Device", tr("重命名设备"), nullptr, nullptr},
    };
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(Qt::TopToolBarArea, toolBar);
    for (const auto& a : actions) {
        if (!a.name) {
            toolBar->addSeparator();
            continue;
        }
        auto* action = new QAction(a.text, this);
        action->setObjectName(QLatin1String(a.name));
        if (a.tip)
            action->setToolTip(QLatin1String(a.tip));
        if (a.icon)
            action->setIcon(QIcon(QLatin1String(a.icon)));
        toolBar->addAction(action);
    }

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QHBoxLayout(central);
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);
    // Tree and stack are created without a parent; adding them to the layout of the central widget
    // gives them one, and with it an owner.
    treeWidget = new QTreeWidget;
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setHeaderLabel(tr("设备列表"));
    treeWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // With this policy a right click emits customContextMenuRequested, which the slot below
    // answers with the menu.
    treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    stackedWidget = new QStackedWidget;
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(treeWidget);
    layout->addWidget(stackedWidget, 1);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(bar);
    messageLabel = new QLabel;
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    // A long path must not widen the window: it wraps instead.
    messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    messageLabel->setWordWrap(true);
}

void Regbridge::createContextMenu()
{
    treeMenu = new QMenu(treeWidget);
    treeMenu->addAction(tr("添加设备"), this, &Regbridge::addDevice);
    treeMenu->addAction(tr("删除设备"), this, &Regbridge::deleteDevice);
    treeMenu->addAction(tr("重命名"), this, &Regbridge::renameDevice);
}

void Regbridge::showMessage(const QString& text)
{
    messageLabel->setText(text);
    // A long path may be cut at the window's edge.
    messageLabel->setToolTip(text);
}

void Regbridge::setCurrentFile(const QString& path)
{
    currentFile = path;
    setWindowTitle(path);
}

// Adds the tree item with its two children, both pages and the record at the end of the list. The
// returned record is a copy holding the same pointers. The register-map page keeps a plain pointer
// to the link page, so the two pages of a device must be removed together.
DeviceRecord Regbridge::appendDevice(const QString& name)
{
    auto* item = new QTreeWidgetItem(treeWidget, {name});
    new QTreeWidgetItem(item, {tr(LinkChild)});
    new QTreeWidgetItem(item, {tr(RegMapChild)});
    DeviceRecord record{item, new CommSetForm, new MdRegMapSettings};
    stackedWidget->addWidget(record.commPage);
    stackedWidget->addWidget(record.regMapPage);
    record.regMapPage->setLinkPage(record.commPage);
    devices.append(record);
    item->setExpanded(true);
    return record;
}

// Replaces everything in the window without asking, so callers settle the edits first.
void Regbridge::openConfigFile(const QString& path)
{
    setCurrentFile(path);
    // Taking a page out of the stack does not delete it, hence the explicit delete. The records
    // still point to the deleted pages and items until the list is cleared below.
    while (stackedWidget->count() > 0) {
        QWidget* page = stackedWidget->widget(0);
        stackedWidget->removeWidget(page);
        delete page;
    }
    treeWidget->clear();
    devices.clear();
    // Read whole once: the devices are those of the bytes read, and a read
    // that fails is no file without devices.
    const QFileInfo info(path);
    QByteArray text;
    QString unused;
    // A path that does not exist counts as read with empty text, so a new file starts unprotected.
    // A directory or a failed read counts as unreadable.
    const bool read = !info.exists() || (!info.isDir() && filereplace::readAll(path, &text, &unused));
    fileProtected = !read;
    const bool parsed = read && initext::parse(text, [&](QSettings& settings) { loadDevices(text, settings); }, &unused);
    // Loading may itself have set the flag during the parse, so the parse result is added to it
    // and does not overwrite it.
    fileProtected = fileProtected || !parsed;
    if (fileProtected)
        showMessage(tr("无法读取配置文件，文件未被覆盖：%1").arg(path));
    if (!devices.isEmpty())
        stackedWidget->setCurrentWidget(devices.first().commPage);
    // The reference for later edits is the window's own rendering, not the file's bytes, so a
    // difference in layout alone is no edit.
    if (!windowText(&savedText, &unused))
        savedText.clear();
}

// Runs inside the parse, while the settings are available. The message is cleared first because
// the row check below takes an empty label to mean that no device has been reported yet.
void Regbridge::loadDevices(const QByteArray& text, QSettings& settings)
{
    fileProtected = configfile::isUnreadable(text, settings);
    showMessage(QString());
    const int count = configfile::readDeviceCount(settings);
    // The rows of all devices together are bounded; the first device cut
    // short is named.
    int rowsLeft = regmap::MaxRows;
    for (int i = 0; i < qMin(count, configfile::MaxDevices); ++i) {
        const DeviceRecord record = appendDevice(configfile::readDeviceName(settings, i));
        const QString group = configfile::deviceGroup(i);
        record.commPage->loadSettings(&settings, group + QStringLiteral("/COM/"));
        const int asked = record.regMapPage->loadRegMap(settings, group + QStringLiteral("/RegMap/"), rowsLeft);
        // The bound keeps a negative request from raising the budget. With 10 rows left and 25
        // asked for, 10 are read, the message names 25 and 10, and later devices get a limit of 0.
        const int read = qBound(0, asked, rowsLeft);
        if (asked > read && !fileProtected && messageLabel->text().isEmpty())
            showMessage(tr("寄存器映射最多读入%1行：设备“%2”要求%3行，只读入了%4行")
                            .arg(regmap::MaxRows)
                            .arg(record.item->text(0))
                            .arg(asked)
                            .arg(read));
        rowsLeft -= read;
    }
}

// Renders the devices as settings text, either on its own or, when a path is given, merged into
// that file. Groups follow the position in the list: after the device at index 1 is deleted, the
// one from index 2 is written under index 1.
bool Regbridge::windowText(QByteArray* text, QString* error, const QString& into)
{
    const auto fill = [this](QSettings& settings) {
        for (int i = 0; i < devices.size(); ++i) {
            const QString group = configfile::deviceGroup(i);
            configfile::writeDeviceName(settings, i, devices[i].item->text(0));
            devices[i].commPage->saveSettings(&settings, group + QStringLiteral("/COM/"));
            devices[i].regMapPage->saveRegMap(settings, group + QStringLiteral("/RegMap/"));
        }
        configfile::writeDeviceCount(settings, devices.size());
    };
    return into.isEmpty() ? configfile::draft(fill, text, error) : configfile::merge(into, fill, text, error);
}

// A rendering that fails counts as an edit, so the user is asked and nothing is dropped unnoticed.
bool Regbridge::hasUnsavedEdits()
{
    QByteArray text;
    QString unused;
    return !windowText(&text, &unused) || text != savedText;
}

// Returns false with both texts empty when the file is protected; callers check the flag to tell
// this from a failed write, which sets the error.
bool Regbridge::saveConfigFile()
{
    lastSaveError.clear();
    lastSaveNote.clear();
    if (fileProtected)
        return false;
    // Two renderings are needed: the window alone, to compare with later, and the one merged with
    // the current file, which is written.
    QByteArray shown;
    QByteArray text;
    QString reason;
    // Starting from this value sends a failed rendering down the failure path below, with its
    // reason, without touching the file.
    auto outcome = filereplace::Outcome::Unchanged;
    if (windowText(&shown, &reason) && windowText(&text, &reason, currentFile))
        outcome = filereplace::replace(currentFile, text, &reason);
    const QString path = QDir::toNativeSeparators(currentFile);
    if (outcome == filereplace::Outcome::Replaced) {
        // Saved all the same: the file reads back as the window's devices.
        savedText = shown;
        if (!reason.isEmpty())
            lastSaveNote = tr("已保存（%1）：%2").arg(reason, path);
        return true;
    }
    lastSaveError = outcome == filereplace::Outcome::Damaged ? tr("未保存，文件可能已损坏（%1）：%2").arg(reason, path)
                                                             : tr("未保存（%1）：%2").arg(reason, path);
    return false;
}

void Regbridge::tellSaveFailed()
{
    // Said in the status bar, as every result here; the close asks again.
    showMessage(lastSaveError + tr("  修改仍保留在窗口中。"));
}

void Regbridge::tellSaveNote()
{
    // Also when there is none: what the bar said of an earlier save is no
    // longer true.
    showMessage(lastSaveNote);
}

// Returns the chosen standard button. Escape or closing the box counts as Cancel, so callers treat
// it as a wish to stay.
int Regbridge::askSaveOrDiscard(QMessageBox::Icon icon, const QString& title, const QString& text,
                                const QString& informative, const QString& saveText)
{
    QMessageBox box(icon, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setInformativeText(informative);
    box.button(QMessageBox::Save)->setText(saveText);
    box.button(QMessageBox::Discard)->setText(tr("放弃修改"));
    box.button(QMessageBox::Cancel)->setText(tr("取消"));
    box.setDefaultButton(QMessageBox::Save);
    return box.exec();
}

// True means the window's devices may go, being saved or given up; false means the user wants to
// stay. It saves without asking first and asks only after a failure.
bool Regbridge::settleEdits()
{
    if (saveConfigFile()) {
        // The window's devices go next: a note in the status bar would go
        // with them unseen.
        if (!lastSaveNote.isEmpty())
            QMessageBox::warning(this, tr("保存文件"), lastSaveNote);
        return true;
    }
    // A protected file leaves no error text behind, so the reason is worded here.
    QString text = fileProtected ? tr("无法读取配置文件，文件未被覆盖：%1").arg(currentFile) : lastSaveError;
    for (;;) {
        showMessage(text);
        const int answer = askSaveOrDiscard(QMessageBox::Warning, tr("保存失败"), text, tr("窗口中的设备尚未写入文件。"),
                                            tr("另存为..."));
        if (answer == QMessageBox::Discard)
            return true;
        if (answer != QMessageBox::Save)
            return false;
        // Saved elsewhere: done. A cancelled or failed save asks again,
        // with the reason of the failure.
        if (saveAs())
            return true;
        if (!lastSaveError.isEmpty())
            text = lastSaveError;
    }
}

// Unlike closing, this asks before it saves, and only when the window differs from the text last
// loaded or saved. Cancel returns false and the open is dropped.
bool Regbridge::askAboutEdits()
{
    if (!hasUnsavedEdits())
        return true;
    const int answer = askSaveOrDiscard(QMessageBox::Question, tr("打开文件"),
                                        tr("窗口中的修改尚未保存：%1").arg(QDir::toNativeSeparators(currentFile)),
                                        tr("打开其他文件前是否保存修改？"), tr("保存"));
    if (answer == QMessageBox::Discard)
        return true;
    // A save that fails asks on, as closing does.
    return answer == QMessageBox::Save && settleEdits();
}

// Returns false both when the dialog is cancelled and when the write fails; only a failure sets a
// new error text.
bool Regbridge::saveAs()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save File"), currentFile, tr("config file (*.config )"));
    if (path.isEmpty())
        return false;
    const QString previous = currentFile;
    const bool wasProtected = fileProtected;
    // Saving writes to the current file, so the path is switched before the attempt and put back
    // if it fails. The protection belongs to the previous file and is lifted for the new one.
    setCurrentFile(path);
    fileProtected = false;
    if (saveConfigFile()) {
        showMessage(lastSaveNote);
        return true;
    }
    // The new name holds nothing of the window: the previous file stays
    // current.
    const QString error = lastSaveError;
    setCurrentFile(previous);
    fileProtected = wasProtected;
    lastSaveError = error;
    return false;
}

// The name is assigned even on cancel, so only the return value tells a cancel from an empty name.
bool Regbridge::askName(QString* name)
{
    bool ok = false;
    *name = QInputDialog::getText(nullptr, tr("输入设备名称"), tr("名称："), QLineEdit::Normal, QString(), &ok);
    return ok;
}

void Regbridge::addDevice()
{
    // Loading stops at the same limit, so a device beyond it would not be read back.
    if (devices.size() >= configfile::MaxDevices) {
        showMessage(tr("最多只能配置%1个设备").arg(configfile::MaxDevices));
        return;
    }
    QString name;
    if (askName(&name))
        appendDevice(name);
}

// Maps a child item to its device; the tree is only two levels deep, so one step up is enough.
// Null when no item is current.
QTreeWidgetItem* Regbridge::currentDeviceItem() const
{
    QTreeWidgetItem* item = treeWidget->currentItem();
    return item && item->parent() ? item->parent() : item;
}

void Regbridge::deleteDevice()
{
    QTreeWidgetItem* item = currentDeviceItem();
    for (int i = 0; item && i < devices.size(); ++i) {
        if (devices[i].item != item)
            continue;
        // The record is copied out of the list first, since its pointers are still needed below.
        // Deleting the tree item also deletes its two children.
        const DeviceRecord record = devices.takeAt(i);
        stackedWidget->removeWidget(record.commPage);
        stackedWidget->removeWidget(record.regMapPage);
        delete record.item;
        delete record.commPage;
        delete record.regMapPage;
        break;
    }
    // A deletion is written at once, while adding and renaming wait for a later save. For a
    // protected file nothing is written and nothing is said.
    if (saveConfigFile())
        tellSaveNote();
    else if (!fileProtected)
        tellSaveFailed();
}

// Only the item's text changes; saving reads the device name from there.
void Regbridge::renameDevice()
{
    QTreeWidgetItem* item = currentDeviceItem();
    QString name;
    if (item && askName(&name))
        item->setText(0, name);
}

// Finds the record through the top-level item, then picks the page by the text of the clicked
// item. Clicking a device item with another name leaves the shown page as it is.
void Regbridge::on_treeWidget_itemClicked(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column);
    QTreeWidgetItem* device = item->parent() ? item->parent() : item;
    const DeviceRecord* found = nullptr;
    for (const DeviceRecord& record : devices) {
        if (record.item == device)
            found = &record;
    }
    if (!found) {
        qDebug() << "can't find. item=" << item << "device=" << device;
        return;
    }
    // A device item named like a child shows that page too.
    if (item->text(0) == tr(LinkChild))
        stackedWidget->setCurrentWidget(found->commPage);
    else if (item->text(0) == tr(RegMapChild))
        stackedWidget->setCurrentWidget(found->regMapPage);
}

void Regbridge::on_treeWidget_customContextMenuRequested(const QPoint& pos)
{
    Q_UNUSED(pos);
    // Opens at the cursor, so the position given in the tree's coordinates needs no mapping.
    treeMenu->popup(QCursor::pos());
}

void Regbridge::on_actionAddDevice_triggered()
{
    addDevice();
}

void Regbridge::on_actionDeleteDevice_triggered()
{
    deleteDevice();
}

void Regbridge::on_actionRename_Device_triggered()
{
    renameDevice();
}

void Regbridge::on_actionNewfile_triggered()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("New File"), currentFile, tr("config file (*.config )"));
    // The edits go to the old file and must be settled before opening, which deletes the pages
    // holding them. A cancelled dialog skips this and changes nothing.
    if (path.isEmpty() || !settleEdits())
        return;
    openConfigFile(path);
}

void Regbridge::on_actionSaveFile_triggered()
{
    // An explicit save may write over a file that could not be read.
    fileProtected = false;
    if (saveConfigFile())
        showMessage(lastSaveNote);
    else
        tellSaveFailed();
}

void Regbridge::on_actionSave_as_triggered()
{
    if (!saveAs() && !lastSaveError.isEmpty())
        tellSaveFailed();
}

void Regbridge::on_actionOpen_triggered()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("file selected:"), currentFile, tr("config file(*config);;all(*)"));
    // Open saves nothing by itself: edits are asked about.
    if (!path.isEmpty() && askAboutEdits())
        openConfigFile(path);
}

void Regbridge::on_actionTransmission_triggered()
{
    // After a failed save the file holds the old devices, not the window's:
    // nothing is moved. A file left alone because it could not be read may
    // still be replaced by a download.
    const bool saved = saveConfigFile();
    if (!saved && !fileProtected) {
        tellSaveFailed();
        return;
    }
    if (saved)
        tellSaveNote();
    uploadDialog dialog;
    dialog.localFilePath = currentFile;
    dialog.exec();
    // A completed download has replaced the file, so the window is rebuilt from it; otherwise the
    // devices stay as they are.
    if (dialog.downloadCompleted())
        openConfigFile(currentFile);
}
