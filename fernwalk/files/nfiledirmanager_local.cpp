// The local side of the file operation manager: copy, remove, rename,
// create and list on the PC's own disk, asking before replacing.
#include "nfiledirmanager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QMessageBox>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "nativefolder.h"
#include "nfileitem.h"

namespace {

const char* const kFileExists = QT_TRANSLATE_NOOP("NFileDirManager", "文件已经存在，是否替换？");
const char* const kFolderExists = QT_TRANSLATE_NOOP("NFileDirManager", "文件夹已经存在，是否替换？");
const char* const kBadName = QT_TRANSLATE_NOOP("NFileDirManager", "名称无效! ");
const char* const kLinkLoop = QT_TRANSLATE_NOOP("NFileDirManager", "拷贝失败! 链接指向已拷贝的文件夹: ");
const char* const kCopyFailed = QT_TRANSLATE_NOOP("NFileDirManager", "拷贝失败! ");
const char* const kReplacedWithNotes = QT_TRANSLATE_NOOP("NFileDirManager", "已替换，但请注意:");
const char* const kNotAFile = QT_TRANSLATE_NOOP("NFileDirManager", "拷贝失败! 不是文件或文件夹: ");
const char* const kSelfCopy = QT_TRANSLATE_NOOP("NFileDirManager", "不能拷贝到自身! ");
const int kIconSize = 48;
const auto kEntries = QDir::AllEntries | QDir::NoDotAndDotDot;

void failureBox(const QString& text)
{
    QMessageBox::warning(nullptr, NFileDirManager::tr("警告"), text, QMessageBox::Ok);
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "拷贝失败! " with the path the copy stopped at, then, as cp says it, the
// entry that failed and why.
void copyFailedBox(const QString& at, const QByteArray& entry, const QString& why)
{
    failureBox(NFileDirManager::tr(kCopyFailed) + at + QLatin1Char('\n') + NativeFolder::display(entry)
               + QStringLiteral(": ") + why);
}

// The same with errno's reason.
void copyFailedBox(const QByteArray& at, const QByteArray& entry)
{
    const QString why = systemText(errno);
    copyFailedBox(NativeFolder::display(at), entry, why);
}

// A file or folder by its device and inode.
QPair<quint64, quint64> idOf(const struct stat& st)
{
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Hidden entries are not copied, as a listing leaves them out.
bool isHidden(const QByteArray& name)
{
    return name.startsWith('.');
}

// An entry in place, a link (dangling or not) included.
bool entryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A folder of the user's own that the copy cannot write into (closed to
// writing, as a copy of such a folder is made) is opened to its owner while
// it is filled, and given its own bits again after, whatever the outcome.
class FillAccess
{
public:
    FillAccess(const QByteArray& folder, const struct stat& st) : m_folder(folder), m_mode(st.st_mode & 07777)
    {
        const uid_t user = ::geteuid();
        if (user == 0 || st.st_uid != user || (m_mode & S_IRWXU) == S_IRWXU)
            return;
        m_opened = ::chmod(m_folder.constData(), m_mode | S_IRWXU) == 0;
        m_ok = m_opened;
    }
    ~FillAccess() { close(); }
    FillAccess(const FillAccess&) = delete;
    FillAccess& operator=(const FillAccess&) = delete;

    bool ok() const { return m_ok; }
    // False when the folder's own bits could not be given back.
    bool close()
    {
        if (!m_opened)
            return true;
        m_opened = false;
        return ::chmod(m_folder.constData(), m_mode) == 0;
    }

private:
    QByteArray m_folder;
    mode_t m_mode;
    bool m_opened = false;
    bool m_ok = true;
};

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
    // What the files replaced had to add is said once, when the copy ends.
    copyNotes.clear();
    const auto notes = qScopeGuard([this] {
        if (!copyNotes.isEmpty())
            failureBox(tr(kReplacedWithNotes) + QLatin1Char('\n') + copyNotes.join(QLatin1Char('\n')));
        copyNotes.clear();
    });
    bool result = false;
    // The target is cleaned once per copy, before its first file.
    bool cleaned = false;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        qDebug() << "info.absolutePath()" << info.absoluteFilePath();
        const QByteArray from = QFile::encodeName(info.absoluteFilePath());
        struct stat st;
        const bool there = ::stat(from.constData(), &st) == 0;
        if (there && S_ISDIR(st.st_mode)) {
            result = localCpDir(info.absoluteFilePath(), target);
        } else if (there && !S_ISREG(st.st_mode)) {
            // A pipe or a device is never opened: that could block or act on it.
            failureBox(tr(kNotAFile) + source);
            return false;
        } else {
            const QByteArray folder = QFile::encodeName(target);
            if (!cleaned)
                NativeFolder::removeLeftCopies(folder);
            cleaned = true;
            const QByteArray dest = NativeFolder::join(folder, nameOf(from));
            const FileCopied copied = copyOneFile(from, dest, source);
            if (copied == FileCopied::Declined)
                return true;
            result = copied == FileCopied::Yes;
        }
        if (!result)
            return false;
    }
    return result;
}

// One file copied to "to", asking before it replaces an entry there; a
// failure is shown as "拷贝失败! " and failed.
NFileDirManager::FileCopied NFileDirManager::copyOneFile(const QByteArray& from, const QByteArray& to, const QString& failed)
{
    struct stat source;
    struct stat dest;
    if (::stat(from.constData(), &source) == 0 && ::stat(to.constData(), &dest) == 0
        && idOf(source) == idOf(dest)) {
        // Replacing would remove the source itself.
        failureBox(tr(kSelfCopy) + NativeFolder::display(from));
        return FileCopied::Failed;
    }
    // A source that cannot be read is named before anything is asked.
    const int in = NativeFolder::openRegular(from, &source);
    if (in < 0) {
        copyFailedBox(failed, from, systemText(errno));
        return FileCopied::Failed;
    }
    ::close(in);
    bool ok;
    QString reason;
    if (::lstat(to.constData(), &dest) == 0) {
        if (!askReplace(kFileExists))
            return FileCopied::Declined;
        ok = NativeFolder::replaceFile(from, to, &reason) == filereplace::Outcome::Replaced;
        if (ok && !reason.isEmpty())
            copyNotes << NativeFolder::display(to) + QStringLiteral(": ") + reason;
    } else {
        ok = NativeFolder::copyFile(from, to);
        reason = systemText(errno);
    }
    if (ok)
        return FileCopied::Yes;
    // The file refused, or that may be damaged, is named with why (a
    // damaged one with where its old content is kept).
    copyFailedBox(failed, to, reason);
    qDebug() << "copy failed" << NativeFolder::display(from) << NativeFolder::display(to);
    return FileCopied::Failed;
}

// One copy of a folder tree. Folders are known by device and inode, so that
// no route to one, by link or by mount, escapes: a folder is copied once,
// and no folder the copy writes into is one it copies.
struct NFileDirManager::FolderCopy {
    // Every folder of the tree reached so far, with the path of its copy.
    QHash<FileId, QByteArray> folders;
    // The folders the copy writes into.
    QSet<FileId> targets;

    // What a walk of a folder's own tree came upon.
    struct Reach {
        bool target = false;
        bool route = false;
    };

    // Claims a folder reached first and, ahead of any link to them, the
    // folders below it that it holds itself.
    void claim(const QByteArray& source, const QByteArray& folder, const struct stat& st, const Route& route, Reach& reach)
    {
        const FileId id = idOf(st);
        reach.target = reach.target || targets.contains(id);
        if (folders.contains(id)) {
            reach.route = reach.route || route.contains(id);
            return;
        }
        folders.insert(id, folder);
        QByteArrayList names;
        NativeFolder::entries(source, &names);
        for (const QByteArray& name : names) {
            const QByteArray path = NativeFolder::join(source, name);
            struct stat sub;
            if (!isHidden(name) && ::lstat(path.constData(), &sub) == 0 && S_ISDIR(sub.st_mode))
                claim(path, NativeFolder::join(folder, name), sub, route, reach);
        }
    }

    // Whether the copy of the folder id would be made in a folder of the
    // tree at path: that folder itself, by any way, or another one there as
    // no link (a link is replaced, not written through).
    bool landsIn(const QByteArray& path, const FileId& id) const
    {
        struct stat st;
        if (::stat(path.constData(), &st) != 0 || !folders.contains(idOf(st)))
            return false;
        return idOf(st) == id || (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode));
    }

    void writesInto(const QByteArray& path)
    {
        struct stat st;
        if (::stat(path.constData(), &st) == 0)
            targets.insert(idOf(st));
    }
};

bool NFileDirManager::localCpDir(const QString& source, const QString& targetParent)
{
    FolderCopy copy;
    const QByteArray parent = QFile::encodeName(QDir::cleanPath(targetParent));
    copy.writesInto(parent);
    return copyFolder(QFile::encodeName(QDir::cleanPath(source)), parent, Route(), copy);
}

// route: the folders being copied around this one.
bool NFileDirManager::copyFolder(const QByteArray& source, const QByteArray& targetParent, const Route& route,
                                 FolderCopy& copy)
{
    const QByteArray folder = NativeFolder::join(targetParent, nameOf(source));
    struct stat st;
    if (::stat(source.constData(), &st) != 0) {
        copyFailedBox(source, source);
        return false;
    }
    const FileId id = idOf(st);
    const auto known = copy.folders.constFind(id);
    if (known != copy.folders.cend() && *known != folder) {
        // A way back up the current route is a loop.
        if (route.contains(id)) {
            failureBox(tr(kLinkLoop) + NativeFolder::display(source));
            return false;
        }
        return keepAsLink(source, folder, *known);
    }
    FolderCopy::Reach reach;
    copy.claim(source, folder, st, route, reach);
    // Copied into or onto a folder of its own tree, the copy would recurse
    // without end or merge with its own files; a way to a folder above one
    // on the route is a loop.
    if (reach.target || copy.landsIn(folder, id)) {
        failureBox(tr(kSelfCopy) + NativeFolder::display(source));
        return false;
    }
    if (reach.route) {
        failureBox(tr(kLinkLoop) + NativeFolder::display(source));
        return false;
    }
    // A new folder gets the source's permission bits less the umask, and
    // what its parent gives a new folder (a set-group-ID bit), as the
    // user's other new folders do.
    const mode_t mode = st.st_mode & 01777;
    bool made = ::mkdir(folder.constData(), mode) == 0;
    if (!made && !askReplace(kFolderExists))
        return true;
    // A link in the folder's place is replaced, its target left alone.
    struct stat there;
    if (::lstat(folder.constData(), &there) == 0 && S_ISLNK(there.st_mode)) {
        made = ::unlink(folder.constData()) == 0 && ::mkdir(folder.constData(), mode) == 0;
        if (!made) {
            copyFailedBox(source, folder);
            return false;
        }
    }
    const bool found = ::stat(folder.constData(), &there) == 0;
    if (!found || !S_ISDIR(there.st_mode)) {
        if (found)
            errno = ENOTDIR;
        copyFailedBox(source, folder);
        return false;
    }
    QByteArrayList names;
    if (!NativeFolder::entries(source, &names)) {
        copyFailedBox(source, source);
        return false;
    }
    FillAccess access(folder, there);
    if (!access.ok()) {
        copyFailedBox(source, folder);
        return false;
    }
    if (!made)
        NativeFolder::removeLeftCopies(folder);
    copy.targets.insert(idOf(there));
    const Route inner = route + Route{id};
    for (const QByteArray& name : names)
        if (!isHidden(name) && !copyEntry(NativeFolder::join(source, name), folder, inner, copy))
            return false;
    if (!access.close()) {
        copyFailedBox(source, folder);
        return false;
    }
    return true;
}

// One entry of a folder, copied into folder: a folder, or a link to one, as a
// folder; a file, or a link to one, by its content. A link whose target is
// gone (or that leads round to itself) and what is neither folder nor file
// (pipes, sockets, devices) are left out.
bool NFileDirManager::copyEntry(const QByteArray& path, const QByteArray& folder, const Route& route, FolderCopy& copy)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        const bool noTarget = error == ENOENT || error == ENOTDIR || error == ELOOP;
        if (noTarget && ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return true;
        errno = error;
        copyFailedBox(path, path);
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return copyFolder(path, folder, route, copy);
    if (!S_ISREG(st.st_mode))
        return true;
    return copyOneFile(path, NativeFolder::join(folder, nameOf(path)), NativeFolder::display(NativeFolder::parentOf(path)))
        != FileCopied::Failed;
}

// The further route to a folder copied already becomes a link to its copy.
bool NFileDirManager::keepAsLink(const QByteArray& source, const QByteArray& folder, const QByteArray& copied)
{
    struct stat st;
    if (::lstat(folder.constData(), &st) == 0) {
        // A folder there stays: what the route leads to is copied already.
        struct stat target;
        struct stat copyOf;
        if (S_ISDIR(st.st_mode)
            || (::stat(folder.constData(), &target) == 0 && ::stat(copied.constData(), &copyOf) == 0
                && idOf(target) == idOf(copyOf)))
            return true;
        if (!askReplace(kFolderExists))
            return true;
        if (::unlink(folder.constData()) != 0) {
            copyFailedBox(source, folder);
            return false;
        }
    }
    if (::symlink(NativeFolder::relativePath(NativeFolder::parentOf(folder), copied).constData(), folder.constData()) != 0) {
        copyFailedBox(source, folder);
        return false;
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
