/*
 * Runs one explorer pane by turning mouse and menu input into calls on its model. A folder chosen
 * in the path bar arrives through loadPath, goes to the model, and comes back to the bar as
 * currentPathChanged; the bar ignores a path it already holds, which ends the round trip. The
 * local pane loads its last folder at once, while the remote one stays disabled until the SFTP
 * client reports that it is online. Slots that act on the selection share one filter that leaves
 * out the parent entry.
 */
#include "nfilewidget.h"

#include <QCursor>
#include <QDesktopServices>
#include <QDragMoveEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>

#include "nfiledirmanager.h"
#include "nfilemodel.h"
#include "nfilewidgettitle.h"
#include "nsftp.h"
#include "programdir.h"

namespace {

const QString kFirstPathKey = QStringLiteral("LocalExpolor/firstPath");

// Built on each call, so a program folder set at run time still counts. The path bar keeps its
// history in the same file under other keys.
QString settingsFile()
{
    return cnc::programDir() + QStringLiteral("/sftpConfig.ini");
}

// These numbers must match what the model returns for Qt::UserRole. NoEntry has to stay 0, since
// an empty QVariant converts to 0.
enum ItemKind { NoEntry = 0, FileEntry = 1, FolderEntry = 2, ParentEntry = 3 };

}  // namespace

NFileWidget::NFileWidget(NSftp* sftp, bool local, QWidget* parent) : QTreeView(parent), isLocal(local)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDropIndicatorShown(true);
    setDragDropOverwriteMode(true);
    setSortingEnabled(true);
    setRootIsDecorated(false);
    setIconSize(QSize(20, 20));
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &NFileWidget::onCustomContextMenuRequested);

    initalMenu();

    // It has no parent object, so the destructor deletes it.
    fileDirManager = new NFileDirManager;
    fileDirManager->setSftp(sftp);

    model_ = new NFileModel(isLocal, this);
    model_->setFileDirManager(fileDirManager);
    setModel(model_);

    title = new NFileWidgetTitle(this);
    title->setIsLocal(isLocal);
    connect(title, &NFileWidgetTitle::loadPath, this, &NFileWidget::setPath);
    connect(model_, &NFileModel::currentPathChanged, title, &NFileWidgetTitle::updateCurrentPath);

    if (isLocal) {
        QString first = QSettings(settingsFile(), QSettings::IniFormat).value(kFirstPathKey).toString();
        if (first.isEmpty())
            first = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
        model_->setPath(first);
        // If the model has already announced this path, the repeat does nothing: the bar makes no
        // history step for a path equal to its active one.
        title->updateCurrentPath(first);
    } else {
        connect(sftp, &NSftp::onLine, this, &NFileWidget::onRemoteDveOnline);
        connect(sftp, &NSftp::offLine, this, &NFileWidget::onRemoteDveOffline);
        setEnabled(false);
        title->setEnabled(false);
    }
    connect(model_, &NFileModel::openFileRequest, this, &NFileWidget::onModeOpenFileRequest);
}

// The model can still be asked for its folder here, because child objects are destroyed only in
// the base class destructor.
NFileWidget::~NFileWidget()
{
    if (isLocal) {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue(kFirstPathKey, model_->currentFolder());
    }
    delete fileDirManager;
}

void NFileWidget::setLimitPath(QString path)
{
    model_->setLimitPath(path);
}

void NFileWidget::enModify(bool on)
{
    modifyEnabled = on;
    model_->setModifyEnabled(on);
}

// Called once, by the constructor; a second call would append another six entries to the menu.
void NFileWidget::initalMenu()
{
    const auto add = [this](const QString& text, void (NFileWidget::*slot)(bool)) {
        QAction* action = menu.addAction(text);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    actCopy = add(tr("复制"), &NFileWidget::onCopyFilorDir);
    actDelete = add(tr("删除"), &NFileWidget::onDeleteFile);
    actPaste = add(tr("粘贴"), &NFileWidget::onPasteFilorDir);
    actNewFile = add(tr("新建文件"), &NFileWidget::onCreatFile);
    actNewDir = add(tr("新建文件夹"), &NFileWidget::onCreatDir);
    actRename = add(tr("重命名"), &NFileWidget::onRename);
}

// Judges by the suffix alone, ignoring case: "part.CNC" passes, while "README" has an empty suffix
// and fails. For a path that is not native, such as a Qt resource, the text after the last dot of
// the whole path counts.
bool NFileWidget::canOpen(QString path)
{
    static const QStringList suffixes{"cnc", "nc", "sh", "ini", "error", "bus",
                                      "config", "json", "log", "macro", "var", "txt"};
    QString suffix;
    if (QFileInfo(path).isNativePath()) {
        suffix = QFileInfo(path).suffix();
    } else {
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        suffix = dot < 0 ? QString() : path.mid(dot + 1);
    }
    return suffixes.contains(suffix.toLower());
}

void NFileWidget::onCustomContextMenuRequested(QPoint pos)
{
    if (!modifyEnabled)
        return;
    // On an empty spot indexAt() gives an invalid index and the kind is 0, so only paste and the
    // two "new" actions stay visible. The ".." entry shows all six, but the slots skip it.
    const bool overEntry = model_->data(indexAt(pos), Qt::UserRole).toInt() != NoEntry;
    actCopy->setVisible(overEntry);
    actDelete->setVisible(overEntry);
    actRename->setVisible(overEntry);
    // popup() returns at once and the chosen slot runs later, so the position is kept for
    // onRename.
    menuPos = pos;
    menu.popup(QCursor::pos());
}

// On Cancel the name stays untouched. OK on an empty box still returns true, so the empty name
// reaches the model. The preset may be the same string as the result, as in onRename, because it
// is written only after the dialog has closed.
bool NFileWidget::askName(const QString& title, const QString& label, const QString& preset, QString& name)
{
    bool ok = false;
    const QString text = QInputDialog::getText(nullptr, title, label, QLineEdit::Normal, preset, &ok);
    if (ok)
        name = text;
    return ok;
}

bool NFileWidget::isParentEntry(const QModelIndex& index) const
{
    return model_->data(index, Qt::UserRole).toInt() == ParentEntry;
}

QModelIndexList NFileWidget::selectedEntries() const
{
    QModelIndexList entries;
    // selectedIndexes() lists every selected cell. With four columns, two selected rows give eight
    // indexes, and the column 0 test leaves two.
    for (const QModelIndex& index : selectedIndexes())
        if (index.column() == 0 && !isParentEntry(index))
            entries << index;
    return entries;
}

void NFileWidget::onDeleteFile(bool)
{
    const QModelIndexList entries = selectedEntries();
    if (entries.isEmpty())
        return;
    // Cancel is the default button, so pressing Enter by habit deletes nothing.
    const auto answer = QMessageBox::warning(this, tr("警告"), tr("确定要删除选中的文件或文件夹吗？"),
                                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        model_->deleItem(entries);
}

void NFileWidget::onCreatFile(bool)
{
    QString name;
    if (askName(tr("新建文件"), tr("文件名称："), tr("新建文件.cnc"), name))
        model_->creatFileItem(name);
}

void NFileWidget::onCreatDir(bool)
{
    QString name;
    if (askName(tr("新建文件夹"), tr("文件夹名称："), tr("新建文件夹"), name))
        model_->creatDirItem(name);
}

void NFileWidget::onRename(bool)
{
    // Renames the entry under the menu click, not the selection, so one entry is renamed even when
    // several are selected.
    const QModelIndex index = indexAt(menuPos);
    if (!index.isValid() || isParentEntry(index))
        return;
    const QString path = model_->getIndexPath(index);
    // For "/home/root/a.nc" the last slash is at 10 and the name starts at 11. Without a slash, -1
    // + 1 gives 0 and the whole path is taken.
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (askName(tr("重命名"), tr("新名称："), name, name))
        model_->renameItem(index.sibling(index.row(), 0), name);
}

void NFileWidget::onCopyFilorDir(bool)
{
    const QModelIndexList entries = selectedEntries();
    if (!entries.isEmpty())
        model_->copyFilorDir(entries);
}

void NFileWidget::onPasteFilorDir(bool)
{
    model_->pasteFilorDir();
}

void NFileWidget::setPath(QString path)
{
    model_->setPath(path);
}

void NFileWidget::copyFiles(QList<QUrl> sources, QUrl target)
{
    fileDirManager->copyOpr(sources, target);
}

// Each time the client comes online the pane goes to onlinePath, not to the folder it showed
// before going offline.
void NFileWidget::onRemoteDveOnline()
{
    qCDebug(nfilemodelLog) << "remote pane online" << onlinePath;
    setEnabled(true);
    title->setEnabled(true);
    model_->setPath(onlinePath);
    title->updateCurrentPath(onlinePath);
}

void NFileWidget::onRemoteDveOffline()
{
    setEnabled(false);
    title->setEnabled(false);
}

void NFileWidget::onModeOpenFileRequest(QString localPath, QString remotePath)
{
    emit openFileRequest(localPath, remotePath);
}

// The base handler is not called, so its own double click behaviour, such as expanding a row, does
// not take place. A remote file goes through the model, whose openFileRequest this pane passes on;
// a click on an empty spot has kind 0 and does nothing.
void NFileWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    const int kind = model_->data(index, Qt::UserRole).toInt();
    const QString path = model_->getIndexPath(index);
    qCDebug(nfilemodelLog) << "double click" << kind << path;
    if (kind == FolderEntry || kind == ParentEntry) {
        event->accept();
        model_->setPath(path);
    } else if (kind != NoEntry) {
        if (isLocal)
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));  // the desktop's handler, not waited for
        else
            model_->openFile(path);
    }
}

void NFileWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // Makes the entry under the cursor current, so the user sees where a drop would land, before
    // the base class judges the move.
    setCurrentIndex(indexAt(event->pos()));
    QTreeView::dragMoveEvent(event);
}
