// Transfers and removals of several items: one channel job per item, one
// jobFinished per call.
#include "nsftp.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace {

const QString updateFolder = QStringLiteral("/home/ftp/updata/");

// "/C:/data/a.txt" (a drive letter behind a slash) becomes "C:/data/a.txt";
// a Linux path keeps its leading "/".
QString localPath(QString path)
{
    // The lookahead tests for the drive letter without consuming it, so remove() strips only the
    // slashes. The pattern is static and is compiled once.
    static const QRegularExpression slashBeforeDrive(QStringLiteral("^/+(?=[A-Za-z]:)"));
    return path.remove(slashBeforeDrive);
}

}  // namespace

// Blocks in a modal box until the user answers. Its nested event loop still delivers signals, so
// members such as m_channel have to be tested again afterwards. Escape counts as the skip button,
// so dismissing the box never overwrites anything.
NSftp::ReplaceAnswer NSftp::askReplace(const QString& name)
{
    QMessageBox box(QMessageBox::Warning, tr("警告"), name + tr(" 已经存在，是否替换？"));
    QPushButton* all = box.addButton(tr("替换全部"), QMessageBox::AcceptRole);
    QPushButton* one = box.addButton(tr("替换"), QMessageBox::YesRole);
    QPushButton* skip = box.addButton(tr("跳过"), QMessageBox::NoRole);
    box.setDefaultButton(all);
    box.setEscapeButton(skip);
    box.exec();
    if (box.clickedButton() == all)
        return ReplaceAnswer::ReplaceAll;
    return box.clickedButton() == one ? ReplaceAnswer::Replace : ReplaceAnswer::Skip;
}

// Works in two passes: the first settles which paths to send, the second starts one channel job
// for each. The id of the last job started stands for the whole batch; 0 means that none started.
QSsh::SftpJobId NSftp::uploadFilesOrDirs(QStringList paths, QString targetDir)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::uploadFilesOrDirs(QStringList, QString)" << paths << targetDir;
    // A substring test, so folders below the update folder match too.
    const bool packageUpload = targetDir.contains(updateFolder);
    // An empty target means the folder of the last finished listing.
    if (targetDir.isEmpty())
        targetDir = lsDirPath;
    if (!targetDir.endsWith('/'))
        targetDir += '/';

    // Every question is asked before the first job starts, so no job of this
    // call can finish while a box is open.
    QStringList chosen;
    bool replaceAll = false;
    for (const QString& given : paths) {
        const QString path = localPath(given);
        const QString name = QFileInfo(path).fileName();
        if (!replaceAll && hasFileName(name)) {
            const ReplaceAnswer answer = askReplace(name);
            if (answer == ReplaceAnswer::Skip)
                continue;
            // Only "replace all" ends the questions; after a plain "replace" the next name that
            // already exists is asked about again.
            replaceAll = answer == ReplaceAnswer::ReplaceAll;
        }
        chosen << path;
    }

    QList<JobInf> records;
    QSsh::SftpJobId last = 0;
    for (const QString& path : chosen) {
        if (!m_channel)
            break;
        const QFileInfo info(path);
        QString remote = targetDir + info.fileName();
        JobInf record;
        record.isUpload = true;
        record.source = path;
        if (info.isDir()) {
            // uploadDir() takes the parent folder and adds the folder's own name itself, while
            // uploadFile() below needs the full remote path.
            record.jobId = m_channel->uploadDir(path, targetDir);
            record.isDir = true;
            qCDebug(nsftpLog) << "uploadDir:" << path << "--> /home/root/orva";
        } else {
            // A library file is stored under its short name: "libfoo.so.1.0.0" arrives as
            // "libfoo.so.1".
            remote.replace(QLatin1String("so.1.0.0"), QLatin1String("so.1"));
            record.jobId = m_channel->uploadFile(path, remote, QSsh::SftpOverwriteExisting);
            // Only the low 32 bits survive: 5 GiB (5368709120) is stored as 1073741824, and 3 GiB
            // turns negative, so convert back through quint32 before showing or comparing it.
            record.size = int(quint32(info.size()));
            qCDebug(nsftpLog) << "uploadFile:" << path << "--> " << remote;
        }
        record.target = remote;
        qCDebug(nsftpLog) << "######################### jobId=" << record.jobId;
        // The batch map holds the jobs still outstanding, while m_jobs records which kind of
        // operation an id belongs to. A new job needs an entry in both.
        m_upload.jobs.insert(record.jobId, remote);
        m_jobs.insert(record.jobId, Kind::Upload);
        records << record;
        last = record.jobId;
    }
    // Assigned on each call, so an upload to another folder clears a mark left by an earlier one,
    // and a call that started no job never sets it.
    m_packageUpload = packageUpload && last;
    if (m_packageUpload)
        qDebug() << "upload into the update folder" << targetDir;
    m_state = Uploading;
    // Emitted before the id is returned, so directly connected receivers know the jobs before the
    // caller does. The list can be empty.
    emit creatJobs(records);
    if (!last) {
        // With nothing chosen, the list was empty or the user skipped it all, which counts as a
        // cancel. Paths that were chosen but got no job mean the channel was missing, which is an
        // error.
        if (chosen.isEmpty())
            emit jobCanceled();
        else
            finishLater(QStringLiteral("Not connected"));
        return 0;
    }
    m_upload.id = last;
    return last;
}

QSsh::SftpJobId NSftp::downloadFilesOrDirs(QStringList paths, QString targetDir)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::downloadFilesOrDirs(QStringList, QString)" << "paths" << paths
                      << "targetDir=" << targetDir;
    if (!targetDir.endsWith('/'))
        targetDir += '/';
    targetDir = localPath(targetDir);

    QList<QSsh::SftpFileInfo> chosen;
    QStringList sources;
    QStringList refused;
    bool replaceAll = false;
    for (const QString& path : paths) {
        const QSsh::SftpFileInfo entry = findTeleFineInfo(path);
        // The name came from the server: it must not lead out of the target folder.
        if (!isSafeLocalName(entry.name)) {
            // A refused name does not stop the call: the other items are still downloaded.
            refused << QStringLiteral("Refused to download \"%1\": the name \"%2\" is not a plain file name")
                           .arg(path, entry.name);
            continue;
        }
        if (!replaceAll && hasLocalFile(targetDir + entry.name)) {
            const ReplaceAnswer answer = askReplace(entry.name);
            qCDebug(nsftpLog) << "option=" << int(answer);
            if (answer == ReplaceAnswer::Skip)
                continue;
            replaceAll = answer == ReplaceAnswer::ReplaceAll;
        }
        chosen << entry;
        sources << path;
    }
    for (const QString& text : refused)
        reportError(text);

    QList<JobInf> records;
    QSsh::SftpJobId last = 0;
    for (int i = 0; i < chosen.size() && m_channel; ++i) {
        const QSsh::SftpFileInfo& entry = chosen.at(i);
        JobInf record;
        record.source = sources.at(i);
        record.target = targetDir + entry.name;
        if (entry.type == QSsh::FileTypeDirectory) {
            record.isDir = true;
            // Unlike uploadDir(), this takes the full target path, including the folder's own
            // name.
            record.jobId = m_channel->downloadDir(record.source, record.target, QSsh::SftpOverwriteExisting);
        } else {
            record.size = int(quint32(entry.size));
            record.jobId = m_channel->downloadFile(record.source, record.target, QSsh::SftpOverwriteExisting);
        }
        qCDebug(nsftpLog) << "downloadFile:" << record.source << " ->> " << record.target;
        qCDebug(nsftpLog) << "######################### jobId=" << record.jobId << "size = " << entry.size;
        m_download.jobs.insert(record.jobId, record.target);
        m_jobs.insert(record.jobId, Kind::Download);
        records << record;
        last = record.jobId;
    }
    m_state = Downloading;
    emit creatJobs(records);
    if (!last) {
        // A refusal outranks a cancel: if one name is refused and the user skips the rest, the
        // call still ends with the refusal text. Only a call without refusals can end as canceled.
        if (!refused.isEmpty() || (!chosen.isEmpty() && !m_channel))
            finishLater(refused.isEmpty() ? QStringLiteral("Not connected") : refused.join('\n'));
        else
            emit jobCanceled();
        return 0;
    }
    // The refusals join the batch's errors, so they are not lost when the remaining items download
    // without trouble.
    m_download.errors += refused;
    downloadPending = true;
    m_download.id = last;
    return last;
}

QSsh::SftpJobId NSftp::removeFilesOrDirs(QStringList paths)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::removeFilesOrDirs(QStringList)" << "paths" << paths;
    QSsh::SftpJobId last = 0;
    for (const QString& path : paths) {
        if (!m_channel)
            break;
        // The empty parent marks an item the caller named, which is where the upward counting in
        // removalChildDone() stops.
        last = startRemoval(path, findTeleFineInfo(path).type == QSsh::FileTypeDirectory, QString());
    }
    m_state = Removing;
    if (!last) {
        finishLater(paths.isEmpty() ? QString() : QStringLiteral("Not connected"));
        return 0;
    }
    // For a folder this is the id of its listing job. The batch keeps it although the listing ends
    // well before the removals that follow from it.
    m_removal.id = last;
    return last;
}

// A folder is listed first; its entries are removed, then the folder itself.
QSsh::SftpJobId NSftp::startRemoval(const QString& path, bool isDir, const QString& parent)
{
    QSsh::SftpJobId job = 0;
    if (isDir) {
        job = m_channel->listDirectory(path);
        m_removalListings.insert(job, path);
        m_jobs.insert(job, Kind::RemovalListing);
        m_removalPending.insert(path, 0);
        qCDebug(nsftpLog) << "removeDirectory:" << path;
    } else {
        job = m_channel->removeFile(path);
        m_jobs.insert(job, Kind::Removal);
        qCDebug(nsftpLog) << "removeFile:" << path;
    }
    // Kept until the item itself is gone or given up, because its end has to be counted in the
    // parent folder.
    m_removalParent.insert(path, parent);
    m_removal.jobs.insert(job, path);
    qCDebug(nsftpLog) << "######################### jobId=" << job;
    return job;
}

// Turns a finished listing into removal jobs for the entries. All names are checked before the
// first job starts, so one unacceptable name leaves the whole folder untouched.
void NSftp::removalListingDone(QSsh::SftpJobId job, const QString& error)
{
    const QString dir = m_removalListings.take(job);
    const QList<QSsh::SftpFileInfo> entries = m_removalEntries.take(job);
    m_removal.jobs.remove(job);
    // Avoids a double slash when the folder is the root: "/" and "a" give "/a".
    const QString prefix = dir.endsWith('/') ? dir : dir + '/';
    QString problem = error;
    QList<QSsh::SftpFileInfo> children;
    for (const QSsh::SftpFileInfo& e : entries) {
        // Following these entries would list the same folder again or climb into its parent.
        if (e.name == QLatin1String(".") || e.name == QLatin1String(".."))
            continue;
        // An empty name would yield the folder's own path, and one with a slash could point
        // outside the folder.
        if (e.name.isEmpty() || e.name.contains('/')) {
            problem = QStringLiteral("Refused to remove the entry \"%1\" of \"%2\"").arg(e.name, dir);
            break;
        }
        children << e;
    }
    if (!problem.isEmpty()) {
        reportError(problem);
        m_removal.errors << problem;
        m_removalPending.remove(dir);
        removalChildDone(m_removalParent.take(dir), false);
    } else {
        // Set before the children start, since each child's end counts it down. With one file and
        // one subfolder it starts at 2, and the subfolder counts only once its own removal has
        // ended.
        m_removalPending[dir] = children.size();
        for (const QSsh::SftpFileInfo& e : children)
            startRemoval(prefix + e.name, e.type == QSsh::FileTypeDirectory, dir);
        // Without children nothing would ever count down to zero, so the folder is finished here.
        if (children.isEmpty())
            finishFolder(dir);
    }
    // Tested last, because the steps above may have added jobs; an earlier test could end the
    // batch with the folder half removed.
    if (m_removal.jobs.isEmpty())
        finishBatch(m_removal);
}

// All entries of a folder are handled: remove it, unless one of them stayed.
void NSftp::finishFolder(const QString& dir)
{
    m_removalPending.remove(dir);
    // take() yields false for a folder without an entry, so only failures need recording, and it
    // clears the mark as well.
    if (m_removalFailed.take(dir)) {
        m_removal.errors << QStringLiteral("The folder \"%1\" was not removed: not all of its content could be").arg(dir);
        removalChildDone(m_removalParent.take(dir), false);
        return;
    }
    // The folder's parent entry stays in place until this job ends; removalJobDone() then reports
    // to the parent.
    const QSsh::SftpJobId job = m_channel->removeDirectory(dir);
    m_jobs.insert(job, Kind::Removal);
    m_removal.jobs.insert(job, dir);
}

void NSftp::removalChildDone(const QString& parent, bool ok)
{
    // The contains() test also matters because operator[] below would insert a missing folder with
    // 0 and count it to -1.
    if (parent.isEmpty() || !m_removalPending.contains(parent))
        return;
    if (!ok)
        m_removalFailed.insert(parent, true);
    // The last child to end triggers the folder's own removal, whether that child succeeded or
    // not; finishFolder() decides by the failure mark.
    if (--m_removalPending[parent] == 0)
        finishFolder(parent);
}

// Handles the end of both file removals and final folder removals. An error is collected and the
// batch goes on with its other jobs.
void NSftp::removalJobDone(QSsh::SftpJobId job, const QString& error)
{
    const QString path = m_removal.jobs.take(job);
    if (!error.isEmpty())
        m_removal.errors << error;
    qCDebug(nsftpLog) << "removalTeleFileJobs:" << m_removal.jobs.size() << path;
    // Has to run before the emptiness test, as it may start the removal of the parent folder and
    // so add a job to the batch.
    removalChildDone(m_removalParent.take(path), error.isEmpty());
    if (m_removal.jobs.isEmpty())
        finishBatch(m_removal);
}
