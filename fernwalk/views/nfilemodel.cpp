/*
 * Presents one folder listing, local or remote, as an item model and passes file operations on to
 * an NFileDirManager. setPath asks for a listing, onListFinished swaps in the root that arrives,
 * and onJobFinished asks again after a job without error. A remote file is first copied to the
 * temporary folder and announced for opening when that job is done. Views reach the entries
 * through rootItem, so replacing or sorting it is wrapped in a model reset. The manager has to be
 * set before a path, or nothing is listed.
 */
#include "nfilemodel.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>

#include "nfiledirmanager.h"
#include "nfileitem.h"
#include "programdir.h"

Q_LOGGING_CATEGORY(nfilemodelLog, "nfilemodel")

namespace {

const QString kShortcut = QStringLiteral(".lnk");
// A value of NFileItem::itemType, not a row number.
const int kParentRow = 3;

// A file name from the server that stays inside the temporary folder.
bool isPlainName(const QString& name)
{
    // A slash needs no test here, since openFile passes only what follows the last one. A
    // backslash is refused because it separates folders on Windows.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

}  // namespace

NFileModel::NFileModel(bool local, QObject* parent)
    : QAbstractItemModel(parent),
      rootItem(new NFileItem),
      headerTexts{tr("名称"), tr("大小"), tr("类型"), tr("修改时间")},
      tempFilePath(cnc::programDir() + QStringLiteral("/tmpDownloadFiles/")),
      isLocal(local)
{
    // openFile appends bare file names to this path, so its trailing slash is needed.
    QDir().mkpath(tempFilePath);
}

NFileModel::~NFileModel()
{
    // The root is created without a parent, so the model has to free it; its children go with it.
    delete rootItem;
}

void NFileModel::setFileDirManager(NFileDirManager* manager)
{
    if (!manager)
        return;
    fileDirManager = manager;
    connect(manager, &NFileDirManager::listFinished, this, &NFileModel::onListFinished);
    connect(manager, &NFileDirManager::finished, this, &NFileModel::onJobFinished);
}

// True means that a listing was asked for, not that the rows have changed; that happens in
// onListFinished.
bool NFileModel::setPath(QString path)
{
    qCDebug(nfilemodelLog) << "setPath" << path << isLocal;
    path = lnkToAbspath(path);
    // The limit is tested on the cleaned path, so ".." cannot climb out of it.
    if (!isLocal && !(QDir::cleanPath(path) + QLatin1Char('/')).contains(limitPath))
        path = currentPath;
    if (!fileDirManager)
        return false;
    // Done for an unchanged path as well, which is how onJobFinished refreshes the folder.
    fileDirManager->listDirOpr(mkUrl(path), nullptr);
    if (path != currentPath) {
        // Stored before the signal goes out, so a slot that calls setPath with the same path does
        // not set off a second signal.
        currentPath = path;
        emit currentPathChanged(path);
    }
    return true;
}

// The scheme tells the two sides apart, file for local and ftp for remote. DecodedMode keeps a
// percent sign in a name literal.
QUrl NFileModel::mkUrl(const QString& path) const
{
    QUrl url;
    url.setScheme(isLocal ? QStringLiteral("file") : QStringLiteral("ftp"));
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

// An invalid index stands for the listed folder itself.
QString NFileModel::getIndexPath(const QModelIndex& index) const
{
    NFileItem* item = itemOf(index);
    return item ? item->path : rootItem->path;
}

// Replaces each shortcut within the path by its target. If "C:/a/x.lnk" leads to "D:/real", then
// "C:/a/x.lnk/sub" becomes "D:/real/sub", and the search goes on at index 7.
QString NFileModel::lnkToAbspath(QString path) const
{
    // Shortcuts are links on the local disk; remote paths are not looked up there.
    if (!isLocal)
        return path;
    int from = 0;
    for (int at = path.indexOf(kShortcut, from); at >= 0; at = path.indexOf(kShortcut, from)) {
        const int cut = at + kShortcut.size();
        const QString resolved = QFileInfo(path.left(cut)).canonicalFilePath();
        path = resolved + path.mid(cut);
        // Go on behind the resolved part: a real folder named "x.lnk" resolves to itself.
        from = resolved.size();
    }
    return path;
}

// Returns true when the name is refused, after telling the user; the callers then stop.
bool NFileModel::refuseName(const QString& name) const
{
    // This is the manager's check, not the isPlainName above, which serves names coming from the
    // server.
    if (NFileDirManager::isPlainName(name))
        return false;
    QMessageBox::warning(nullptr, tr("警告"), tr("名称无效! ") + name, QMessageBox::Ok);
    return true;
}

bool NFileModel::creatFileItem(const QString& name)
{
    if (refuseName(name))
        return false;
    // No row is added here: the new entry appears with the listing that onJobFinished requests.
    if (fileDirManager)
        fileDirManager->creatFileOpr(mkUrl(currentPath + QLatin1Char('/') + name));
    return true;
}

bool NFileModel::creatDirItem(const QString& name)
{
    if (refuseName(name))
        return false;
    if (fileDirManager)
        fileDirManager->creatDirOpr(mkUrl(currentPath + QLatin1Char('/') + name));
    return true;
}

bool NFileModel::renameItem(const QModelIndex& index, const QString& newName)
{
    NFileItem* item = itemOf(index);
    if (!item || refuseName(newName))
        return false;
    // The new path is built from currentPath, so the item is expected to be an entry of the listed
    // folder.
    if (fileDirManager)
        fileDirManager->renameOpr(mkUrl(item->path), mkUrl(currentPath + QLatin1Char('/') + newName));
    return true;
}

bool NFileModel::deleItem(const QList<QModelIndex>& indexes)
{
    if (fileDirManager)
        fileDirManager->deleteOpr(urlsOf(indexes));
    return false;
}

bool NFileModel::copyFilorDir(const QList<QModelIndex>& indexes)
{
    const QList<QUrl> urls = urlsOf(indexes);
    qCDebug(nfilemodelLog) << "copyFilorDir" << urls;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* mime = new QMimeData;
    // The URLs keep their scheme, so a paste in the other pane can tell a remote source from a
    // local one.
    mime->setUrls(urls);
    // The clipboard takes ownership of the object, so it is not deleted here.
    clipboard->setMimeData(mime);
    return true;
}

bool NFileModel::pasteFilorDir()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
    qCDebug(nfilemodelLog) << "pasteFilorDir" << urls;
    if (fileDirManager)
        fileDirManager->copyOpr(urls, mkUrl(currentPath));
    return false;
}

// A local file is announced at once, with an empty remote path. A remote one is copied first, and
// onJobFinished announces it when the job openJobId ends.
void NFileModel::openFile(QString path)
{
    if (isLocal) {
        openLocalPath = path;
        openRemotePath.clear();
        emit openFileRequest(path, QString());
        return;
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!isPlainName(name) || !fileDirManager) {
        qCDebug(nfilemodelLog) << "openFile refused" << path;
        return;
    }
    // One open is tracked at a time: a second one started before the first has finished takes over
    // these fields, and the first is then not announced.
    isOpenFile = true;
    openLocalPath = tempFilePath + name;
    openRemotePath = path;
    // An older copy of the same name is removed first, so that it cannot be taken for the result
    // of this download.
    QFile::remove(openLocalPath);
    QUrl target;
    target.setScheme(QStringLiteral("file"));
    // The target is the folder, as in pasteFilorDir; openLocalPath relies on the copy keeping its
    // name.
    target.setPath(tempFilePath, QUrl::DecodedMode);
    openJobId = fileDirManager->copyOpr({mkUrl(path)}, target);
}

void NFileModel::onListFinished(NFileItem* item)
{
    if (!item)
        return;
    beginResetModel();
    // Existing indexes point into the old items, so the delete must lie between the begin and the
    // end of the reset. The model owns the new root from here on.
    delete rootItem;
    rootItem = item;
    // A new listing starts out sorted by name, whatever column was sorted before.
    rootItem->sort(0, Qt::AscendingOrder);
    endResetModel();
}

void NFileModel::onJobFinished(quint32 jobId, QString error)
{
    qCDebug(nfilemodelLog) << "onJobFinished" << jobId << error << openJobId << isOpenFile;
    // The flag is tested along with the id, because openJobId keeps its old value after the open
    // is over.
    if (isOpenFile && jobId == openJobId) {
        // Cleared before the signal and the message box: the box runs an event loop, in which
        // further jobs may finish.
        isOpenFile = false;
        // A copy that did not arrive whole is never opened for editing: saved
        // back, it would replace the controller's file.
        if (error.isEmpty()) {
            emit openFileRequest(openLocalPath, openRemotePath);
        } else {
            QFile::remove(openLocalPath);
            qCWarning(nfilemodelLog).noquote() << "not opened:" << openRemotePath << error;
            QMessageBox::warning(nullptr, tr("警告"), tr("打开失败! ") + openRemotePath + QLatin1Char('\n') + error,
                                 QMessageBox::Ok);
        }
    }
    // A finished job may have changed the folder, so it is listed again. After an error the
    // present rows stay.
    if (error.isEmpty())
        setPath(currentPath);
}

NFileItem* NFileModel::itemOf(const QModelIndex& index) const
{
    // The pointer is the one index() and parent() store through createIndex; it is valid until the
    // next listing replaces the root.
    return index.isValid() ? static_cast<NFileItem*>(index.internalPointer()) : nullptr;
}

QList<QUrl> NFileModel::urlsOf(const QModelIndexList& indexes) const
{
    // Selecting a whole row yields an index for each of its columns. Only column 0 counts, or each
    // path would be listed four times.
    QList<QUrl> urls;
    // The ".." row stands for the folder above: never part of a copy, a drag or a removal.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.column() == 0 && itemOf(index)->itemType != kParentRow)
            urls << mkUrl(itemOf(index)->path);
    return urls;
}

QModelIndex NFileModel::index(int row, int column, const QModelIndex& parent) const
{
    // Checks row and column against rowCount and columnCount, so calls out of range get an invalid
    // index.
    if (!hasIndex(row, column, parent))
        return {};
    NFileItem* parentItem = parent.isValid() ? itemOf(parent) : rootItem;
    NFileItem* child = parentItem->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex NFileModel::parent(const QModelIndex& index) const
{
    NFileItem* item = itemOf(index);
    NFileItem* parentItem = item ? item->parent() : nullptr;
    // Top-level entries have rootItem as their parent, which views know only as the invalid index.
    if (!parentItem || parentItem == rootItem)
        return {};
    return createIndex(parentItem->row(), 0, parentItem);
}

int NFileModel::rowCount(const QModelIndex& parent) const
{
    // Children hang on column 0 only, so the other columns report none.
    if (parent.column() > 0)
        return 0;
    return parent.isValid() ? itemOf(parent)->childCount() : rootItem->childCount();
}

int NFileModel::columnCount(const QModelIndex&) const
{
    // Has to agree with headerTexts, the switch in data and the cases in NFileItem::sort.
    return 4;
}

QVariant NFileModel::data(const QModelIndex& index, int role) const
{
    NFileItem* item = itemOf(index);
    if (!item)
        return {};
    // The entry type is the same in each column, so this comes before the column is looked at.
    if (role == Qt::UserRole)
        return item->itemType;
    if (role == Qt::DecorationRole && index.column() == 0)
        return item->pixmapName();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return item->fileName();
    case 1:
        return item->fileSize();
    case 2:
        return item->fileType();
    case 3:
        return item->fileModifyTime();
    default:
        return {};
    }
}

QVariant NFileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section >= 0 && section < 4 ? headerTexts[section] : QString();
}

Qt::ItemFlags NFileModel::flags(const QModelIndex& index) const
{
    // The invalid index is the listing as a whole. Drops are accepted there and not on single
    // rows, so they go to the listed folder.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // The ".." row can be selected but not dragged, in line with urlsOf, which leaves it out.
    if (itemOf(index)->itemType == kParentRow)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

void NFileModel::sort(int column, Qt::SortOrder order)
{
    if (!rootItem)
        return;
    // Sorting changes the row numbers behind existing indexes. The reset makes views drop them,
    // and the selection too.
    beginResetModel();
    rootItem->sort(column, order);
    endResetModel();
}

Qt::DropActions NFileModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList NFileModel::mimeTypes() const
{
    return QStringList{QStringLiteral("text/uri-list")} + QAbstractItemModel::mimeTypes();
}

QMimeData* NFileModel::mimeData(const QModelIndexList& indexes) const
{
    auto* mime = new QMimeData;
    mime->setUrls(urlsOf(indexes));
    return mime;
}

QMimeData* NFileModel::mimeData(const QModelIndex& index) const
{
    // An index outside column 0 gives an empty URL list, since urlsOf skips it.
    return mimeData(QModelIndexList{index});
}

bool NFileModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex&)
{
    qCDebug(nfilemodelLog) << "dropMimeData" << data->urls() << action << row << column;
    // Reported as handled although nothing is copied, for an ignored action as for a pane that may
    // not be modified.
    if (action == Qt::IgnoreAction || !modifyEnabled)
        return true;
    if (column > 0)
        return false;
    // The copy goes to the listed folder, wherever in the view the drop fell; row serves the log
    // only.
    if (fileDirManager)
        fileDirManager->copyOpr(data->urls(), mkUrl(currentPath));
    return true;
}
