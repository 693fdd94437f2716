// The transfer list of the explorer window: one row per transfer job,
// measured every 500 ms, a file download by the bytes its job has received,
// a folder download by what has arrived on the local disk, an upload by a
// stat of the remote file.
#include "sftpexpolorwindow.h"
#include "ui_sftpexpolorwindow.h"

#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QProgressBar>
#include <QTreeWidgetItem>

#include "ncncicoprovider.h"
#include "transfertexts.h"

namespace {

constexpr int kProgressTickMs = 500;

// The values are column numbers of the tree, from Name at 0 to TimeSpent at 8, so the order has to
// follow the columns of the form.
enum Column { Name, Progress, Size, LocalPath, Direction, RemotePath, Speed, TimeLeft, TimeSpent };

// Trailing slashes go first, so "/a/b/" gives "b" just as "/a/b" does. A path without a slash
// comes back whole, because lastIndexOf gives -1 and mid then starts at 0.
QString lastPart(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QString SftpExpolorWindow::getTimeStr(int seconds)
{
    return TransferTexts::getTimeStr(seconds);
}

QString SftpExpolorWindow::getSpeedStr(int bytesPerSecond)
{
    return TransferTexts::getSpeedStr(bytesPerSecond);
}

QList<QFileInfo> SftpExpolorWindow::GetFileList(QString path)
{
    return TransferTexts::GetFileList(path);
}

// Adds one row for each job of a batch. The jobs share one timer, so time spent and speed count
// from the start of the batch, not of the single job.
void SftpExpolorWindow::onCreatJobs(QList<NSftp::JobInf> jobs)
{
    auto* start = new QElapsedTimer;
    start->start();
    startTimes.insert(start);
    NCncIcoProvider remoteIcons;
    QFileIconProvider localIcons;
    QList<QTreeWidgetItem*> rows;
    for (const NSftp::JobInf& job : jobs) {
        auto* row = new QTreeWidgetItem;
        const QString name = lastPart(job.source);
        row->setText(Name, job.isDir ? tr("文件夹：") + name : name);
        row->setText(Size, job.isDir && job.isUpload ? tr("正在上传文件夹...")
                                                      : QStringLiteral("0/") + QString::number(job.size));
        if (job.isUpload) {
            row->setIcon(Name, localIcons.icon(QFileInfo(job.source)));
            row->setText(LocalPath, job.source);
            row->setIcon(Direction, QIcon(QStringLiteral(":/fileIco/upload.png")));
            row->setText(RemotePath, job.target);
        } else {
            row->setIcon(Name, job.isDir ? remoteIcons.getDirIco(job.source) : remoteIcons.getFileIco(job.source));
            row->setText(LocalPath, job.target);
            row->setIcon(Direction, QIcon(QStringLiteral(":/fileIco/download.png")));
            row->setText(RemotePath, job.source);
        }
        row->setText(TimeLeft, QStringLiteral("00:00:00"));
        row->setText(TimeSpent, QStringLiteral("00:00:00"));
        jobId2Item.insert(job.jobId, row);
        jobId2StartTime.insert(job.jobId, start);
        jobId2Inf.insert(job.jobId, job);
        rows << row;
    }
    // The rows must be in the tree before setItemWidget can place a bar in them, hence the second
    // loop. From here on the tree owns the rows, and later the bars.
    ui->treeWidget->addTopLevelItems(rows);
    for (QTreeWidgetItem* row : rows) {
        auto* bar = new QProgressBar;
        ui->treeWidget->setItemWidget(row, Progress, bar);
        item2Bar.insert(row, bar);
        bar->setValue(0);
        bar->setAutoFillBackground(true);
    }
    // If the timer already runs for an earlier batch, this restarts its interval.
    progressTimer.start(kProgressTickMs);
}

// Downloads are measured on this side and update their row at once. For an upload only a stat is
// sent here; its answer reaches the row through onHandleFileInfo.
void SftpExpolorWindow::onCheckProgressTmrout()
{
    QElapsedTimer tick;
    tick.start();
    const QList<NSftp::JobInf> jobs = jobId2Inf.values();
    for (const NSftp::JobInf& job : jobs) {
        if (!job.isUpload) {
            // Stays empty for a single file, which does no harm: rowUpdate uses the count for
            // folder downloads only.
            QList<QFileInfo> files;
            qint64 done = 0;
            if (job.isDir) {
                // The folder is walked anew on each tick; the time this takes shows up in the log
                // line at the end.
                files = GetFileList(job.target);
                for (const QFileInfo& f : files)
                    done += f.size();
            } else if (sftp->m_channel) {
                // The bytes received: the target holds the old file until the new one is whole.
                done = qint64(sftp->m_channel->downloadReceived(job.jobId));
            }
            qCDebug(nsftpLog) << "download" << job.target << done << job.jobId;
            updateProgress(int(done), files.size(), job.jobId);
        } else if (!statingTargets.contains(job.target) && sftp->m_channel) {
            // One stat for each target at a time: while an answer is outstanding, later ticks skip
            // the upload instead of piling up requests.
            const QSsh::SftpJobId stat = sftp->m_channel->statFile(job.target);
            // Leads from the id of the answer back to the upload, while statingTargets marks the
            // target as busy.
            statejobId2UploadJobId.insert(stat, job.jobId);
            statingTargets.insert(job.target, stat);
            qCDebug(nsftpLog) << "upload stat" << job.target << stat << job.jobId;
        }
    }
    qCDebug(nsftpLog) << "progress tick:" << statingTargets.size() << "stats," << tick.elapsed() << "ms";
}

void SftpExpolorWindow::onHandleFileInfo(QSsh::SftpJobId id, const QList<QSsh::SftpFileInfo>& infos)
{
    // Ids that do not belong to a stat sent by onCheckProgressTmrout are ignored.
    const auto stat = statejobId2UploadJobId.constFind(id);
    if (infos.isEmpty() || stat == statejobId2UploadJobId.constEnd())
        return;
    const QSsh::SftpJobId uploadId = stat.value();
    // The entry in statejobId2UploadJobId is left in place, because onSingleJobFinished needs it
    // to tell a finished stat from a finished transfer.
    updateProgress(int(infos.first().size), statejobId2UploadJobId.size(), uploadId);
    // Frees the target for the next tick. The map is keyed by target, so the id has to be searched
    // among the values; the loop ends at the erase, which makes the iterator invalid.
    for (auto it = statingTargets.begin(); it != statingTargets.end(); ++it) {
        if (it.value() == id) {
            statingTargets.erase(it);
            break;
        }
    }
}

void SftpExpolorWindow::updateProgress(int done, int count, quint32 jobId)
{
    // A late result for a job that is gone finds no row, and after clearMeasurements no timer or
    // job data, and is dropped.
    QTreeWidgetItem* row = jobId2Item.value(jobId);
    QElapsedTimer* start = jobId2StartTime.value(jobId);
    const auto inf = jobId2Inf.constFind(jobId);
    if (!row || !start || inf == jobId2Inf.constEnd())
        return;
    const int elapsed = int(start->elapsed() / 1000);
    const TransferTexts::RowUpdate update =
        TransferTexts::rowUpdate(done, count, inf->size, inf->isUpload, inf->isDir, elapsed);
    if (QProgressBar* bar = item2Bar.value(row))
        bar->setValue(update.percent);
    row->setText(Size, update.sizeText);
    row->setText(TimeSpent, update.spent);
    row->setText(TimeLeft, update.left);
    // During the first second rowUpdate gives no speed, as it would have to divide by zero.
    if (!update.speed.isEmpty())
        row->setText(Speed, update.speed);
}

void SftpExpolorWindow::onSingleJobFinished(QSsh::SftpJobId id)
{
    // Stats end in this slot too. remove gives the number of entries taken out, so non-zero means
    // the id was a stat and no row is concerned.
    if (statejobId2UploadJobId.remove(id)) {
        // A stat that failed brought no result: its target may be asked again.
        for (auto it = statingTargets.begin(); it != statingTargets.end(); ++it) {
            if (it.value() == id) {
                statingTargets.erase(it);
                break;
            }
        }
        return;
    }
    // Ids without a row are ignored.
    QTreeWidgetItem* row = jobId2Item.take(id);
    if (!row)
        return;
    item2Bar.remove(row);
    // Both maps have let go of the row by now; its bar leaves the tree with it.
    delete row;
    jobId2Inf.remove(id);
    QElapsedTimer* start = jobId2StartTime.take(id);
    // The shared timer lives as long as one job of its batch does: in a batch of three it survives
    // the first two and is deleted with the third.
    if (start && !jobId2StartTime.values().contains(start)) {
        startTimes.remove(start);
        delete start;
    }
    // No timer left means that no batch is running, so there is nothing to measure.
    if (startTimes.isEmpty())
        progressTimer.stop();
}
