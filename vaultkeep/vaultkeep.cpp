/*
 * Runs the backup window. The constructor restores the settings, builds the toolbar and connects
 * the socket, timer and file operator to the window's slots. readIni turns the list file into tree
 * rows, each carrying its group in a data role, and saveIni turns the rows back into entries to
 * store their check states. channelCount decides which items readIni shows, so it has to be
 * current before that call. Edits of the address and path fields are stored at once.
 */
#include "vaultkeep.h"

#include "backuplist.h"
#include "ui_vaultkeep.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QSettings>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTranslator>

namespace {

const char* const settingsFile = "dialogProtocol.ini";
const char* const deviceIpKey = "/VaultkeepInf/deviceIp";
const char* const kxBinPathKey = "/VaultkeepInf/kxBinFilePath";
const char* const englishKey = "/VaultkeepInf/isEnglish";
// Column 0 of each row keeps its entry's group under this role, unseen by the user, so that its
// check state can be written back to the same group.
constexpr int groupRole = Qt::UserRole;
constexpr int nameColumnWidth = 200;

// The shared settings file, by its bare name: the working folder.
void openSettings(QSettings& settings)
{
    settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
}

QTreeWidgetItem* makeItem(const backuplist::Entry& entry, QTreeWidgetItem* item)
{
    item->setData(0, groupRole, entry.group);
    // An entry with no stored check state gets none here either, so its row shows no box; entryOf
    // recognises such a row by the invalid variant.
    if (entry.check != backuplist::Check::None)
        item->setCheckState(0, entry.check == backuplist::Check::Checked ? Qt::Checked : Qt::Unchecked);
    item->setText(0, entry.name);
    item->setText(1, entry.paths.join(QLatin1Char('\n')));
    return item;
}

// Rebuilds group, check state and children, which is all that saveChecks reads; name and paths
// stay empty.
backuplist::Entry entryOf(const QTreeWidgetItem* item)
{
    backuplist::Entry entry;
    entry.group = item->data(0, groupRole).toString();
    const QVariant state = item->data(0, Qt::CheckStateRole);
    if (state.isValid())
        entry.check = state.toInt() == Qt::Checked ? backuplist::Check::Checked : backuplist::Check::Unchecked;
    for (int i = 0; i < item->childCount(); ++i)
        entry.children << entryOf(item->child(i));
    return entry;
}

}  // namespace

Vaultkeep::Vaultkeep(QWidget* parent) : QMainWindow(parent), ui(new Ui_Vaultkeep)
{
    ui->setupUi(this);
    translator = new QTranslator;
    transferPercent = 0;
    // The list lies beside the program, while the settings file is looked up in the working
    // folder.
    listFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/backUp.config");
    // With a count of 0, items naming channel 0001 or higher are left out of the tree.
    channelCount = 0;

    QSettings settings(QString::fromLatin1(settingsFile), QSettings::IniFormat);
    openSettings(settings);
    // Done before retranslate and the toolbar's tr calls, because tr looks up the language at the
    // moment it runs.
    if (settings.value(QLatin1String(englishKey), false).toBool()) {
        translator->load(QCoreApplication::applicationDirPath() + QStringLiteral("/Vaultkeep_English.qm"));
        QCoreApplication::installTranslator(translator);
    }
    retranslate();
    ui->deviceip->setText(settings.value(QLatin1String(deviceIpKey)).toString());
    ui->kxbinPath->setText(settings.value(QLatin1String(kxBinPathKey)).toString());

    // QT_TR_NOOP only marks the texts for translation; tr in the loop translates them. The order
    // here is the order in the toolbar and in actions.
    const struct {
        const char* text;
        void (Vaultkeep::*slot)();
    } toolActions[] = {
        {QT_TR_NOOP("刷新"), &Vaultkeep::downAndReadIni},
        {QT_TR_NOOP("开始备份"), &Vaultkeep::startVaultkeep},
        {QT_TR_NOOP("一键全部备份"), &Vaultkeep::startAllVaultkeep},
        {QT_TR_NOOP("更新资料"), &Vaultkeep::cncUpdataFunction},
    };
    for (const auto& toolAction : toolActions) {
        auto* action = new QAction(tr(toolAction.text), this);
        ui->mainToolBar->addAction(action);
        ui->mainToolBar->addSeparator();
        connect(action, &QAction::triggered, this, toolAction.slot);
        actions << action;
    }

    progressSocket = new QTcpSocket;
    connect(progressSocket, &QTcpSocket::readyRead, this, &Vaultkeep::onRecBackupInf);
    connect(progressSocket, &QTcpSocket::disconnected, this, &Vaultkeep::onProgressDisconnected);
    setUpdateProcessVisiable(false, 0);
    connect(&requestTimer, &QTimer::timeout, this, &Vaultkeep::onRequireTmrout);
    servicePercent = 0;
    connect(&fileOperator, &NTeleFileOpreator::opreatProgrss, this, &Vaultkeep::updateProgress);
    connect(&fileOperator, &NTeleFileOpreator::stateInf, this, &Vaultkeep::updateState);
    ui->progressBar->setValue(0);
}

Vaultkeep::~Vaultkeep()
{
    // The timer stops first so that no timeout meets deleted objects. Deleting a connected socket
    // can still emit disconnected into this window, so ui is deleted after it.
    requestTimer.stop();
    delete translator;
    delete progressSocket;
    delete ui;
}

// Covers the window title, labels and tree headers; the toolbar texts are set in the constructor.
void Vaultkeep::retranslate()
{
    setWindowTitle(tr("Vaultkeep"));
    ui->device->setText(tr("设备IP："));
    ui->label_3->setText(tr("路径："));
    ui->slePath->setText(tr("选择路径"));
    ui->label->setText(tr("列表："));
    ui->label_2->setText(tr("信息："));
    ui->treeWidget->headerItem()->setText(0, tr("项目名称"));
    ui->treeWidget->headerItem()->setText(1, tr("路径"));
}

void Vaultkeep::setCncIp(QString ip)
{
    // Set first, so that the field already holds the new address when the list is refreshed.
    ui->deviceip->setText(ip);
    downAndReadIni();
}

// Opens the file for a single change; the QSettings destructor writes it out on return, and the
// other keys stay.
void Vaultkeep::storeSetting(const QString& key, const QString& value)
{
    QSettings settings(QString::fromLatin1(settingsFile), QSettings::IniFormat);
    openSettings(settings);
    settings.setValue(key, value);
}

void Vaultkeep::on_deviceip_textChanged(QString arg1)
{
    storeSetting(QLatin1String(deviceIpKey), arg1);
}

void Vaultkeep::on_kxbinPath_textChanged(QString arg1)
{
    storeSetting(QLatin1String(kxBinPathKey), arg1);
}

void Vaultkeep::on_slePath_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, tr("Open Directory"), ui->kxbinPath->text(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, which leaves the old path in place.
    if (!folder.isEmpty())
        ui->kxbinPath->setText(folder);
}

// Hands a row's check state down through all its descendants. It works downwards only: changing a
// child leaves its parent as it was.
void Vaultkeep::on_treeWidget_itemChanged(QTreeWidgetItem* item, int column)
{
    if (column != 0)
        return;
    // The children's own changes are handed down here, not by the signal.
    const QSignalBlocker blocker(ui->treeWidget);
    // A row without a check box has no state to read, which converts to 0, Unchecked.
    const Qt::CheckState state = Qt::CheckState(item->data(0, Qt::CheckStateRole).toInt());
    for (int i = 0; i < item->childCount(); ++i) {
        item->child(i)->setCheckState(0, state);
        on_treeWidget_itemChanged(item->child(i), 0);
    }
}

void Vaultkeep::selectAllTopTree(bool checked)
{
    // Signals stay on here, so a top row whose state changes passes it to its children through
    // on_treeWidget_itemChanged.
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i)
        ui->treeWidget->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void Vaultkeep::updateState(QString inf)
{
    ui->plainTextEdit->appendPlainText(inf);
}

void Vaultkeep::updateProgress(int present)
{
    transferPercent = present;
}

bool Vaultkeep::isChannelExists(QString path)
{
    return backuplist::isChannelExists(path, channelCount);
}

void Vaultkeep::readIni(QString path)
{
    QTreeWidget* tree = ui->treeWidget;
    // Drops the old rows along with check states not yet saved.
    tree->clear();
    tree->setColumnCount(2);
    tree->setColumnWidth(0, nameColumnWidth);
    for (const backuplist::Entry& entry : backuplist::read(path, channelCount)) {
        // The row is filled before its children exist. Setting its check state later would fire
        // itemChanged and overwrite the children's own states with the row's.
        QTreeWidgetItem* row = makeItem(entry, new QTreeWidgetItem(tree));
        for (const backuplist::Entry& child : entry.children)
            makeItem(child, new QTreeWidgetItem(row));
    }
    if (tree->topLevelItemCount() > 0)
        tree->setCurrentItem(tree->topLevelItem(0));
}

// Stores the states of the rows in the tree; items that readIni left out have no row and keep
// their values in the file. The path should name the list the rows came from, as their groups are
// keys of that file.
bool Vaultkeep::saveIni(QString path)
{
    QList<backuplist::Entry> entries;
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i)
        entries << entryOf(ui->treeWidget->topLevelItem(i));
    return backuplist::saveChecks(path, entries);
}
