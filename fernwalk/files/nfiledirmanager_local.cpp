// The local side of the file operation manager: copy, remove, rename,
// create and list on the PC's own disk, asking before replacing.
#include "nfiledirmanager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>

#include <limits>

#include "nfileitem.h"

namespace {

const char* const kFileExists = QT_TRANSLATE_NOOP("NFileDirManager", "文件已经存在，是否替换？");
const char* const kFolderExists = QT_TRANSLATE_NOOP("NFileDirManager", "文件夹已经存在，是否替换？");
const char* const kBadName = QT_TRANSLATE_NOOP("NFileDirManager", "名称无效! ");
const char* const kLinkLoop = QT_TRANSLATE_NOOP("NFileDirManager", "拷贝失败! 链接指向已拷贝的文件夹: ");
const int kIconSize = 48;
const auto kEntries = QDir::AllEntries | QDir::NoDotAndDotDot;

void failureBox(const QString& text)
{
    QMessageBox::warning(nullptr, NFileDirManager::tr("警告"), text, QMessageBox::Ok);
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// True when dir is folder itself or lies below it.
bool isSameOrBelow(const QString& dir, const QString& folder)
{
    return !folder.isEmpty() && (dir == folder || dir.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')));
}

// True when following a link to folder would come back to a folder on the
// copy's current route: that folder itself or one above it.
bool leadsBack(const QString& folder, const QStringList& route)
{
    for (const QString& dir : route)
        if (isSameOrBelow(dir, folder))
            return true;
    return false;
}

// An entry in place, a link (dangling or not) included.
bool entryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

int clampedSize(qint64 bytes)
{
    return int(qMin<qint64>(bytes, std::numeric_limits<int>::max()));
}

}  // namespace

bool NFileDirManager::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The last part of a path a create or replace acts on must be a plain name:
// "", "." or ".." would name the folder shown or one above it.
bool NFileDirManager::refuseBadName(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (isPlainName(name))
        return false;
    failureBox(tr(kBadName) + name);
    return true;
}

bool NFileDirManager::askReplace(const char* text)
{
    const auto answer = QMessageBox::warning(nullptr, tr("警告"), tr(text), QMessageBox::Ok | QMessageBox::Cancel);
    return answer == QMessageBox::Ok;
}

bool NFileDirManager::copyLocal2local(const QStringList& sources, const QString& target)
{
    bool result = false;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        qDebug() << "info.absolutePath()" << info.absoluteFilePath();
        if (info.isDir()) {
            result = localCpDir(info.absoluteFilePath(), target, QStringList());
        } else {
            const QString dest = target + QLatin1Char('/') + info.fileName();
            if (QFileInfo::exists(dest) && canonical(dest) == canonical(source)) {
                // Replacing would remove the source itself.
                failureBox(tr("不能拷贝到自身! ") + source);
                return false;
            }
            if (entryExists(dest)) {
                if (!askReplace(kFileExists))
                    return true;
                QFile::remove(dest);
            }
            result = QFile::copy(source, dest);
        }
        if (!result)
            return false;
    }
    return result;
}

bool NFileDirManager::localCpDir(const QString& source, const QString& targetParent)
{
    return localCpDir(source, targetParent, QStringList());
}

// route: the canonical paths of the folders being copied around this one.
bool NFileDirManager::localCpDir(const QString& source, const QString& targetParent, const QStringList& route)
{
    const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
    const QString folder = targetParent + QLatin1Char('/') + name;
    // A folder copied onto itself, into itself or below itself would merge
    // with its own files or recurse without end.
    const QString from = canonical(source);
    const QString into = canonical(targetParent);
    if (isSameOrBelow(into, from) || (QFileInfo::exists(folder) && canonical(folder) == from)) {
        failureBox(tr("不能拷贝到自身! ") + source);
        return false;
    }
    // Another route to a folder copied already is copied again; only a way
    // back up the current route is a loop.
    if (leadsBack(from, route)) {
        failureBox(tr(kLinkLoop) + source);
        return false;
    }
    if (!QDir(targetParent).mkdir(name) && !askReplace(kFolderExists))
        return true;
    // A link in the folder's place is replaced, its target left alone.
    if (QFileInfo(folder).isSymLink() && !(QFile::remove(folder) && QDir(targetParent).mkdir(name))) {
        failureBox(tr("拷贝失败! ") + source);
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        failureBox(tr("拷贝失败! ") + source);
        return false;
    }
    const QStringList inner = route + QStringList(from);
    for (const QFileInfo& entry : QDir(source).entryInfoList(kEntries, QDir::Unsorted)) {
        if (entry.isDir()) {
            if (!localCpDir(entry.absoluteFilePath(), folder, inner))
                return false;
            continue;
        }
        const QString dest = folder + QLatin1Char('/') + entry.fileName();
        if (entryExists(dest)) {
            if (!askReplace(kFileExists))
                continue;
            QFile::remove(dest);
        }
        if (!QFile::copy(entry.absoluteFilePath(), dest)) {
            failureBox(tr("拷贝失败! ") + entry.absolutePath());
            qDebug() << "copy failed" << entry.absoluteFilePath() << dest;
            return false;
        }
    }
    return true;
}

bool NFileDirManager::deleteLocalFD(const QStringList& paths)
{
    qCDebug(nfiledirmanagerLog) << "deleteLocalFD" << state << paths;
    bool result = false;
    for (const QString& path : paths) {
        qDebug() << path;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            result = localRmDir(path);
        } else if (info.exists() || info.isSymLink()) {
            // A link goes as an entry of its own; its target is never touched.
            QFile file(path);
            result = file.remove();
            localError = file.errorString();
        } else {
            continue;
        }
        if (!result)
            return false;
    }
    return result;
}

bool NFileDirManager::localRmDir(const QString& folder)
{
    for (const QFileInfo& entry : QDir(folder).entryInfoList(kEntries, QDir::Unsorted)) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (!localRmDir(entry.absoluteFilePath()))
                return false;
            continue;
        }
        QFile file(entry.absoluteFilePath());
        if (!file.remove()) {
            localError = file.errorString();
            return false;
        }
    }
    const QFileInfo info(folder);
    return info.dir().rmdir(info.fileName());
}

bool NFileDirManager::renameLocalFD(const QString& oldPath, const QString& newPath)
{
    const QFileInfo old(oldPath);
    const QString newName = QFileInfo(newPath).fileName();
    const QString target = old.dir().filePath(newName);
    if (newName.isEmpty() || QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return false;
    return old.dir().rename(old.fileName(), newName);
}

bool NFileDirManager::creatLocalDir(const QString& folder)
{
    qCDebug(nfiledirmanagerLog) << "creatLocalDir" << folder;
    if (refuseBadName(folder))
        return false;
    const QFileInfo info(folder);
    if (info.isDir()) {
        if (!askReplace(kFolderExists))
            return true;
        if (info.isSymLink())
            QFile::remove(folder);
        else
            localRmDir(info.absoluteFilePath());
    }
    return QDir().mkpath(folder);
}

bool NFileDirManager::creatLcalFile(const QString& path)
{
    if (refuseBadName(path))
        return false;
    if (entryExists(path)) {
        if (!askReplace(kFileExists))
            return true;
        // The entry goes, a link as itself: its target is never emptied.
        QFile::remove(path);
    }
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    file.close();
    return ok;
}

NFileItem* NFileDirManager::listLocaltDir(const QString& folder, NFileItem* parent)
{
    auto* root = new NFileItem(parent);
    root->path = folder;
    const QDir dir(folder);
    QFileIconProvider icons;
    for (const QFileInfo& entry : dir.entryInfoList(kEntries, QDir::DirsFirst | QDir::Name)) {
        auto* item = new NFileItem(root);
        item->setFileName(entry.fileName());
        item->setFileModifyTime(entry.lastModified().toString(QStringLiteral("yyyy/MM/dd,hh:mm")));
        if (entry.isDir()) {
            item->setFileType(tr("文件夹"));
            item->setPixmap(icons.icon(entry).pixmap(kIconSize, kIconSize));
            item->path = entry.absoluteFilePath();
            item->isDir = true;
            item->itemType = 2;
        } else if (entry.isFile()) {
            item->setFileType(entry.suffix() + tr(" 文件"));
            item->setPixmap(icons.icon(entry).pixmap(kIconSize, kIconSize));
            item->setFileSize(clampedSize(entry.size()));
            item->path = entry.absoluteFilePath();
            item->itemType = 1;
        }
        root->appendChild(item);
    }
    if (!dir.isRoot()) {
        const QString up = QFileInfo(QDir::cleanPath(dir.absolutePath())).absolutePath();
        auto* item = new NFileItem(root);
        item->setFileName(QStringLiteral(".."));
        item->setFileType(tr("文件夹"));
        item->setPixmap(icons.icon(QFileInfo(up)).pixmap(kIconSize, kIconSize));
        item->path = up;
        item->isDir = true;
        item->itemType = 3;
        root->appendChild(item);
    }
    qCDebug(nfiledirmanagerLog) << "listLocaltDir" << root;
    return root;
}
