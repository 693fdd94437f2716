/*
 * Works out the figures and texts of a transfer row, and lists the files under a local folder so
 * that a folder download can be measured. No state is kept between calls.
 */
#include "transfertexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>

namespace TransferTexts {

QString getTimeStr(int seconds)
{
    const int hours = qMin(seconds / 3600, 99);
    const int minutes = (seconds / 60) % 60;
    const int secs = seconds % 60;
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes).arg(secs);
}

QString getSpeedStr(int bytesPerSecond)
{
    static const char* const units[] = {" Bytes/s", "KB/s", "MB/s", "GB/s"};
    int unit = 0;
    // For 2560000 the divisions by 1024 and 1048576 give 2500 and 2, the one by 2^30 gives 0, so
    // the unit is MB/s and the text "2MB/s". The bound of 3 keeps the index inside the table.
    while (unit < 3 && bytesPerSecond / (qint64(1) << (10 * (unit + 1))) > 0)
        ++unit;
    const qint64 value = bytesPerSecond / (qint64(1) << (10 * unit));
    return QString::asprintf("%.3g", double(value)) + QLatin1String(units[unit]);
}

namespace {

// Linked folders are followed, each real folder once, so a link loop ends.
void collectFiles(const QString& path, QList<QFileInfo>& files, QSet<QString>& seen)
{
    const QFileInfo folder(path);
    if (path.isEmpty() || !folder.isDir())
        return;
    const QString real = folder.canonicalFilePath();
    if (seen.contains(real))
        return;
    seen.insert(real);
    const QDir dir(path);
    files << dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
        collectFiles(sub.absoluteFilePath(), files, seen);
}

// Looks the texts up in the window's context, the one its own tr calls use.
QString tr(const char* text)
{
    return QCoreApplication::translate("SftpExpolorWindow", text);
}

}  // namespace

QList<QFileInfo> GetFileList(const QString& path)
{
    QList<QFileInfo> files;
    QSet<QString> seen;
    collectFiles(path, files, seen);
    return files;
}

RowUpdate rowUpdate(int done, int files, int size, bool isUpload, bool isDir, int elapsed)
{
    RowUpdate row;
    // With size 0 no share can be worked out, and the bar stands at half. The product needs 64
    // bits: 30000000 * 100 does not fit an int.
    row.percent = size == 0 ? 50 : int(qMin<qint64>(qint64(done) * 100 / size, 100));
    if (!isDir)
        row.sizeText = QString::number(done) + QLatin1Char('/') + QString::number(size);
    else if (isUpload)
        row.sizeText = tr("正在上传文件夹...");
    else
        row.sizeText = tr("已下载文件：") + QString::number(files);
    row.spent = getTimeStr(elapsed);
    // At 25 percent after 30 seconds, 75 * 30 / 25 leaves 90 seconds, "0:1:30". Below 1 percent
    // the divisor would be zero.
    row.left = row.percent < 1 ? QStringLiteral("??:??:??")
                               : getTimeStr(int(qint64(100 - row.percent) * elapsed / row.percent));
    if (elapsed > 0)
        row.speed = getSpeedStr(done / elapsed);
    return row;
}

}  // namespace TransferTexts
