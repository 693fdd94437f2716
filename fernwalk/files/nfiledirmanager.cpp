/*
 * Sends each file request to the local disk or to the SFTP side, chosen by URL scheme, and numbers
 * it. Copy and delete first sort their URLs into two member lists, which the next such request
 * overwrites. Local work is done and its result signalled before the call returns, while remote
 * work is only started here. A receiver connected directly therefore sees a local result before
 * the caller has the id.
 */
#include "nfiledirmanager.h"

#include <QDebug>

#include "nfileitem.h"

Q_LOGGING_CATEGORY(nfiledirmanagerLog, "    NFileDirManager")

namespace {

const QString kLocal = QStringLiteral("file");
const QString kRemote = QStringLiteral("ftp");

// Decoded, because the file functions need real names: "a%20b" becomes "a b".
QString pathOf(const QUrl& url)
{
    return url.path(QUrl::FullyDecoded);
}

}  // namespace

NFileDirManager::NFileDirManager(QObject* parent) : QObject(parent) {}

// The lists are emptied first, so nothing is left from an earlier request. URLs of any other
// scheme are left out.
void NFileDirManager::separateUrls(const QList<QUrl>& urls)
{
    telePaths.clear();
    localPaths.clear();
    for (const QUrl& url : urls) {
        if (url.scheme() == kRemote)
            telePaths << pathOf(url);
        else if (url.scheme() == kLocal)
            localPaths << pathOf(url);
    }
}

quint32 NFileDirManager::copyOpr(const QList<QUrl>& sources, const QUrl& target)
{
    // Counted up before use, so the first request gets 1.
    const quint32 id = ++jobId;
    qCDebug(nfiledirmanagerLog) << "copyOpr" << sources << target << id;
    separateUrls(sources);
    const QString targetPath = pathOf(target);
    // The remote list is looked at first; local sources are used only when it is empty.
    if (!telePaths.isEmpty()) {
        if (target.scheme() == kLocal)
            copyTele2local(telePaths, targetPath);
        else if (target.scheme() == kRemote)
            qDebug() << "can't copy telefile to telefile";
    } else if (!localPaths.isEmpty()) {
        if (target.scheme() == kLocal) {
            const bool ok = copyLocal2local(localPaths, targetPath);
            // An empty error text means success, here and in the other local operations.
            emit finished(id, ok ? QString() : QStringLiteral("copyLocal2local faild!"));
        } else if (target.scheme() == kRemote) {
            copyLocal2Tele(localPaths, targetPath);
        }
    }
    return id;
}

quint32 NFileDirManager::deleteOpr(const QList<QUrl>& urls)
{
    const quint32 id = ++jobId;
    qCDebug(nfiledirmanagerLog) << "deleteOpr" << urls << id;
    separateUrls(urls);
    if (!telePaths.isEmpty()) {
        deleteTeleFD(telePaths);
    } else if (!localPaths.isEmpty()) {
        const bool ok = deleteLocalFD(localPaths);
        // localError adds the detail behind the general message.
        emit finished(id, ok ? QString() : QStringLiteral("deleteLocalFD faild!") + localError);
    }
    qDebug() << "deleteOpr:" << id;
    return id;
}

quint32 NFileDirManager::renameOpr(const QUrl& oldUrl, const QUrl& newUrl)
{
    const quint32 id = ++jobId;
    qCDebug(nfiledirmanagerLog) << "renameOpr" << oldUrl << newUrl << id;
    // The new URL's scheme alone picks the side, so both URLs have to lie on the same one.
    if (newUrl.scheme() == kLocal) {
        const bool ok = renameLocalFD(pathOf(oldUrl), pathOf(newUrl));
        emit finished(id, ok ? QString() : QStringLiteral("renameLocalFD faild!"));
    } else if (newUrl.scheme() == kRemote) {
        renameTeleFD(pathOf(oldUrl), pathOf(newUrl));
    }
    return id;
}

quint32 NFileDirManager::creatDirOpr(const QUrl& url)
{
    const quint32 id = ++jobId;
    qCDebug(nfiledirmanagerLog) << "creatDirOpr" << url << id;
    if (url.scheme() == kLocal) {
        const bool ok = creatLocalDir(pathOf(url));
        emit finished(id, ok ? QString() : QStringLiteral("creatLocalDir faild!"));
    } else if (url.scheme() == kRemote) {
        creatTeleDir(pathOf(url));
    }
    return id;
}

quint32 NFileDirManager::creatFileOpr(const QUrl& url)
{
    const quint32 id = ++jobId;
    qCDebug(nfiledirmanagerLog) << "creatFileOpr" << url << id;
    if (url.scheme() == kLocal) {
        const bool ok = creatLcalFile(pathOf(url));
        emit finished(id, ok ? QString() : QStringLiteral("creatLcalFile faild!"));
    } else if (url.scheme() == kRemote) {
        creatTeleFile(pathOf(url));
    }
    return id;
}

quint32 NFileDirManager::listDirOpr(const QUrl& url, NFileItem* item)
{
    const quint32 id = ++jobId;
    qCDebug(nfiledirmanagerLog) << "listDirOpr" << url << id;
    // Kept as a member, so the path is still there after this call has returned.
    listingPath = pathOf(url);
    // The local tree is built and signalled within the call; listFinished carries the tree but no
    // id.
    if (url.scheme() == kLocal)
        emit listFinished(listLocaltDir(listingPath, item));
    else if (url.scheme() == kRemote)
        listTeleDir(listingPath, item);
    return id;
}

void NFileDirManager::onSftpJobCanceled()
{
    // Changes only what currentState() returns; the active job ids and the id map stay as they
    // are.
    state = 0;
    qCDebug(nfiledirmanagerLog) << "onSftpJobCanceled" << state;
}
