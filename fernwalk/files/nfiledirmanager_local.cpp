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

int clampedSize(qint64 bytes)
{
    return int(qMin<qint64>(bytes, std::numeric_limits<int>::max()));
}

}  // namespace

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
            result = localCpDir(info.absoluteFilePath(), target);
        } else {
            const QString dest = target + QLatin1Char('/') + info.fileName();
            if (QFileInfo::exists(dest) && canonical(dest) == canonical(source)) {
                // Replacing would remove the source itself.
                failureBox(tr("不能拷贝到自身! ") + source);
                return false;
            }
            if (QFileInfo::exists(dest)) {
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
    if (!QDir(targetParent).mkdir(name) && !askReplace(kFolderExists))
        return true;
    if (!QFileInfo(folder).isDir()) {
        failureBox(tr("拷贝失败! ") + source);
        return false;
    }
    for (const QFileInfo& entry : QDir(source).entryInfoList(kEntries, QDir::Unsorted)) {
        if (entry.isDir()) {
            if (!localCpDir(entry.absoluteFilePath(), folder))
                return false;
            continue;
        }
        const QString dest = folder + QLatin1Char('/') + entry.fileName();
        if (QFileInfo::exists(dest)) {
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
    if (QFile::exists(path) && !askReplace(kFileExists))
        return true;
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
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
