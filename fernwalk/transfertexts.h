#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// The texts of one row of the transfer list and the local measurement of a
// download, free of widgets.
namespace TransferTexts {

// "h:m:s" without leading zeros, hours at most 99: 3725 gives "1:2:5".
QString getTimeStr(int seconds);

// The largest unit of bytes, KB, MB, GB per second that keeps the integer
// part above zero, three significant digits: 1500 gives "1KB/s".
QString getSpeedStr(int bytesPerSecond);

// Every file under a local folder: its own files (links left out, hidden
// ones included), then each visible sub-folder's, depth first. Empty for a
// path that is not a folder.
QList<QFileInfo> GetFileList(const QString& path);

// What one measurement of a job puts into its row.
struct RowUpdate
{
    int percent = 0;    // at most 100, also when done passes size
    QString sizeText;   // column 2
    QString spent;      // column 8
    QString left;       // column 7
    QString speed;      // column 6; empty: leave the column as it is
};

// done: bytes measured; files: files found by a folder download; elapsed:
// whole seconds since the job's batch started.
RowUpdate rowUpdate(int done, int files, int size, bool isUpload, bool isDir, int elapsed);

}  // namespace TransferTexts
