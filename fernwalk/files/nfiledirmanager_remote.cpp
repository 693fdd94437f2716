// The remote side of the file operation manager: one SFTP client job per
// request, at most one at a time; the client's jobFinished ends it.
#include "nfiledirmanager.h"

#include <QDebug>

#include <limits>

#include "ncncicoprovider.h"
#include "nfileitem.h"
#include "nsftp.h"

namespace {

const int kListIconSize = 42;
const int kParentIconSize = 48;

}  // namespace

void NFileDirManager::setSftp(NSftp* client)
{
    sftp = client;
    connect(client, &NSftp::jobCanceled, this, &NFileDirManager::onSftpJobCanceled);
    connect(client, &NSftp::jobFinished, this, &NFileDirManager::onSftpJobFinished);
    // A lost connection ends none of its jobs: the request under way is given
    // up, so that the next connection finds the manager free.
    connect(client, &NSftp::offLine, this, [this] {
        // With state 0 and the map empty, an end that still arrives for a lost job emits nothing
        // from onSftpJobFinished.
        state = 0;
        sftpId2jobid.clear();
    });
}

// True means only that the job was handed to the client; how it went comes later with finished().
// False means nothing was started, because another request holds state or there is no client.
bool NFileDirManager::copyTele2local(const QStringList& sources, const QString& target)
{
    qCDebug(nfiledirmanagerLog) << "copyTele2local" << state << sources << target;
    if (state != 0 || !sftp)
        return false;
    state = 3;
    activeDownloadJob = sftp->downloadFilesOrDirs(sources, target);
    // finished() must carry the manager's jobId, not the client's number, so the pair is kept here
    // until onSftpJobFinished takes it out.
    sftpId2jobid.insert(activeDownloadJob, jobId);
    qCDebug(nfiledirmanagerLog) << activeDownloadJob << sftpId2jobid << jobId;
    return true;
}

bool NFileDirManager::copyLocal2Tele(const QStringList& sources, const QString& target)
{
    qCDebug(nfiledirmanagerLog) << "copyLocal2Tele" << state << sources << target;
    if (state != 0 || !sftp)
        return false;
    state = 2;
    activeUploadJob = sftp->uploadFilesOrDirs(sources, target);
    sftpId2jobid.insert(activeUploadJob, jobId);
    return true;
}

void NFileDirManager::deleteTeleFD(const QStringList& paths)
{
    if (state != 0 || !sftp)
        return;
    state = 4;
    activeDeleteJob = sftp->removeFilesOrDirs(paths);
    sftpId2jobid.insert(activeDeleteJob, jobId);
}

void NFileDirManager::renameTeleFD(const QString& oldPath, const QString& newPath)
{
    if (state != 0 || !sftp)
        return;
    state = 5;
    activeRenameJob = sftp->renameFileOrDir(oldPath, newPath);
    sftpId2jobid.insert(activeRenameJob, jobId);
}

void NFileDirManager::creatTeleFile(const QString& path)
{
    qCDebug(nfiledirmanagerLog) << "creatTeleFile" << state << path;
    if (state != 0 || !sftp)
        return;
    // Set ahead of the call, since creatFile can emit jobCanceled before it returns, when the user
    // declines to replace an entry.
    state = 6;
    activeCreatJob = sftp->creatFile(path);
    sftpId2jobid.insert(activeCreatJob, jobId);
}

void NFileDirManager::creatTeleDir(const QString& path)
{
    qCDebug(nfiledirmanagerLog) << "creatTeleDir" << state << path;
    if (state != 0 || !sftp)
        return;
    state = 6;
    // Without a connection the client returns 0 and queues its jobFinished, so the pair below is
    // stored before that end arrives.
    activeCreatJob = sftp->creatDirs(path);
    sftpId2jobid.insert(activeCreatJob, jobId);
}

void NFileDirManager::listTeleDir(const QString& path, NFileItem* item)
{
    qCDebug(nfiledirmanagerLog) << "listTeleDir" << state << path;
    if (!sftp)
        return;
    // Unlike the other requests, a listing is not refused while state is nonzero: it takes over,
    // and the end of the earlier job is then dropped in onSftpJobFinished because its id is not
    // activeListJob.
    state = 1;
    listParentItem = item;
    activeListJob = sftp->listPath(path);
    qCDebug(nfiledirmanagerLog) << activeListJob;
    sftpId2jobid.insert(activeListJob, jobId);
}

void NFileDirManager::onSftpJobFinished(QSsh::SftpJobId job, const QString& error)
{
    // take() also removes the pair, so an id is translated once; an unknown job gives 0.
    const quint32 id = sftpId2jobid.take(job);
    qCDebug(nfiledirmanagerLog) << "onSftpJobFinished" << state << job << id;
    // A job that a newer listing took over ends unseen: the listing ends
    // with its own job, not with the entries gathered so far.
    if (state == 1 && job != activeListJob)
        return;
    if (state == 1) {
        // state is freed before the signal goes out, here and below, so that a slot connected to
        // it can start the next request at once.
        state = 0;
        onlistTeleDirFinished();
    } else if (state >= 2 && state <= 6) {
        state = 0;
        emit finished(id, error);
    }
}

void NFileDirManager::onlistTeleDirFinished()
{
    // A Qt child of the given item, deleted with it, but not one of its rows.
    auto* root = new NFileItem(listParentItem);
    // The closing slash lets names be appended directly, and the cutting of the parent path below
    // counts on it. An empty path becomes "/", which gets no ".." row.
    if (!listingPath.endsWith(QLatin1Char('/')))
        listingPath += QLatin1Char('/');
    root->path = listingPath;
    const NCncIcoProvider icons;
    for (const QSsh::SftpFileInfo& entry : sftp->lsDirInfoList) {
        // The server's own dot entries are dropped; the ".." row is built below with a resolved
        // path.
        if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
            continue;
        // Other types get no row, so the rows made in this loop are files (itemType 1) or folders
        // (itemType 2).
        if (entry.type != QSsh::FileTypeRegular && entry.type != QSsh::FileTypeDirectory)
            continue;
        auto* item = new NFileItem(root);
        item->setFileName(entry.name);
        item->path = listingPath + entry.name;
        if (entry.type == QSsh::FileTypeRegular) {
            // The type shown is what follows the last dot: "a.tar.gz" gives "gz", ".profile" gives
            // "profile", and a name without a dot gives an empty suffix.
            const int dot = entry.name.lastIndexOf(QLatin1Char('.'));
            item->setFileType((dot < 0 ? QString() : entry.name.mid(dot + 1)) + tr(" 文件"));
            // The row holds an int, so a 3 GiB file (3221225472 bytes) is shown as 2147483647
            // instead of wrapping to a negative size.
            item->setFileSize(int(qMin<quint64>(entry.size, std::numeric_limits<int>::max())));
            item->setPixmap(icons.getFileIco(item->path).pixmap(kListIconSize, kListIconSize));
            item->itemType = 1;
        } else {
            item->setFileType(tr("文件夹"));
            item->setPixmap(icons.getDirIco(item->path).pixmap(kListIconSize, kListIconSize));
            item->isDir = true;
            item->itemType = 2;
        }
        root->appendChild(item);
    }
    if (listingPath != QLatin1String("/")) {
        // For "/srv/data/" trimmed is "/srv/data" and up is "/srv/"; for "/srv/" up is "/", with
        // its slash kept.
        const QString trimmed = listingPath.left(listingPath.size() - 1);
        const QString up = trimmed.left(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
        auto* item = new NFileItem(root);
        item->setFileName(QStringLiteral(".."));
        item->setFileType(tr("文件夹"));
        item->path = up;
        item->setPixmap(icons.getDirIco(up).pixmap(kParentIconSize, kParentIconSize));
        item->isDir = true;
        item->itemType = 3;
        root->appendChild(item);
    }
    emit listFinished(root);
}

// The first entry of both lists is the download that has just ended. With three sources, the first
// call drops one and starts the second; when a single one is left, the lists are emptied and no
// job starts. The two lists must stay the same length, as they are read in step.
void NFileDirManager::onCopyTele2LocalQueue()
{
    qCDebug(nfiledirmanagerLog) << "onCopyTele2LocalQueue" << "----------------";
    if (downloadSources.size() == 1) {
        downloadSources.clear();
        downloadTargets.clear();
    } else if (downloadSources.size() > 1 && sftp) {
        downloadSources.removeFirst();
        downloadTargets.removeFirst();
        activeDownloadJob = sftp->downloadFilesOrDirs({downloadSources.first()}, downloadTargets.first());
        sftpId2jobid.insert(activeDownloadJob, jobId);
        state = 3;
    }
}
