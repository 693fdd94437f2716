// The update-package page's packing actions: system and application data
// packages, the application folders and emptying the source folder.
#include "filemanagerhmi.h"

#include "ui_filemanagerhmi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QTemporaryDir>

#include "controllerpaths.h"
#include "folderwalk.h"
#include "packagenotes.h"
#include "packagetool.h"
#include "unknownfiledialog.h"

namespace {

const char* const kPackageInfo = "/packageInf.json";

// Controller programs of every spelling are stored together.
QString kindOf(const QFileInfo& file)
{
    // Only the part after the last dot counts, in lower case: "O1.NC" becomes "program" and
    // "a.tar.gz" becomes "gz". A name without a dot gives an empty kind, which copyFilesByKind
    // skips.
    const QString kind = file.suffix().toLower();
    if (kind == "cnc" || kind == "nc" || kind == "dnc" || kind == "ncd")
        return QStringLiteral("program");
    return kind;
}

// Unpacks the system package beside it, in a hidden folder of its own so
// nothing of the user's there is touched, and copies its "orva" tree over
// the staged one.
bool mergeSystemPackage(const QString& folder, const QString& name, const QString& stagedOrva, QString* error)
{
    // The folder is deleted with this object, so every return below also removes what was
    // unpacked. The X's are replaced by random characters, which keeps the name from meeting an
    // existing one.
    QTemporaryDir unpacked(folder + QStringLiteral("/.unpack-XXXXXX"));
    if (!unpacked.isValid()) {
        *error = unpacked.errorString();
        return false;
    }
    if (!PackageTool::unzipPackage(folder + QLatin1Char('/') + name, unpacked.path(), error))
        return false;
    const QString orva = unpacked.filePath(QStringLiteral("orva"));
    if (!QFileInfo(orva).isDir()) {
        *error = QStringLiteral("the package holds no orva tree");
        return false;
    }
    if (!PackageTool::copyFolder(orva, stagedOrva, true)) {
        *error = QStringLiteral("cannot copy its files into ") + stagedOrva;
        return false;
    }
    return true;
}

}  // namespace

QString FileManagerHMI::channelFolder(int channel) const
{
    // The number appears twice, plain and padded to four digits: channel 3 gives
    // "/通道3用户资料(sys0003)". The leading slash lets callers append the result straight to the source
    // folder.
    return QStringLiteral("/通道%1用户资料(sys%2)").arg(channel).arg(channel, 4, 10, QLatin1Char('0'));
}

void FileManagerHMI::removeStagingRoot()
{
    PackageTool::removeStagedTree(stagingRoot());
}

void FileManagerHMI::packingDone()
{
    removeStagingRoot();
    // The package lies beside the source folder, not in it: for /work/a it is /work/a.kxBin.
    // Showing the parent, /work, brings it into view.
    const QString parent = QFileInfo(sourceFolder()).absolutePath();
    fileModel->setRootPath(parent);
    ui->treeView->setRootIndex(fileModel->index(parent));
    if (!autoSendOn)
        QMessageBox::warning(nullptr, tr("消息!"), tr("打包完成!"), QMessageBox::Ok);
}

// Packs the source folder as it stands: notes, staging, zipping and, with auto-send on, sending.
// The notes come first because OK writes packageInf.json into the folder about to be staged. From
// there on each way out removes that file again, so it does not stay among the user's files.
void FileManagerHMI::on_zip_clicked()
{
    ui->zip->setEnabled(false);
    ui->updateProcess->hide();
    ui->updateState->hide();
    ui->treeView->show();
    const QString source = sourceFolder();
    if (source.isEmpty()) {
        ui->zip->setEnabled(true);
        return;
    }
    PackageNotes notes;
    notes.setPackagePath(source);
    notes.exec();
    if (!notes.isAccepted()) {
        ui->zip->setEnabled(true);
        return;
    }
    QString notStaged;
    // Two different failures come back: notStaged names a file that could not be staged, while
    // unknown lists files that no rule places. Either one abandons the packing and removes the
    // staged tree.
    const QStringList unknown = packageTool->stageFiles(source, stagingRoot(), &notStaged);
    // A file left out would be missing from the package.
    if (!notStaged.isEmpty()) {
        removeStagingRoot();
        QMessageBox::warning(nullptr, tr("错误"), tr("打包终止：%1").arg(notStaged), QMessageBox::Ok);
        ui->zip->setEnabled(true);
        QFile::remove(source + kPackageInfo);
        return;
    }
    if (!unknown.isEmpty()) {
        removeStagingRoot();
        UnknownFileDialog dialog;
        dialog.setFiles(unknown);
        dialog.exec();
        ui->zip->setEnabled(true);
        QFile::remove(source + kPackageInfo);
        return;
    }
    const bool packed = packageTool->zipStagedTree(stagingRoot(), packageFile());
    if (packed)
        packingDone();
    ui->zip->setEnabled(true);
    // Only a package that was just built goes out: never a stale one left
    // from an earlier run.
    if (autoSendOn && packed)
        on_ftpSendBtn_clicked();
    QFile::remove(source + kPackageInfo);
}

void FileManagerHMI::on_generateCncPath_clicked()
{
    const QString source = sourceFolder();
    if (source.isEmpty())
        return;
    // mkpath also succeeds for a folder that already exists, so generating twice does no harm. A
    // failure is reported and the remaining folders are still tried.
    auto make = [](const QString& path) {
        if (!QDir().mkpath(path))
            QMessageBox::warning(nullptr, tr("错误"), tr("生成路径错误：") + path, QMessageBox::Ok);
    };
    for (const QString& name : stagingFolders)
        make(source + QLatin1Char('/') + name);
    // Channels count from 1, since sys0000 is the common folder already in stagingFolders. A count
    // of 2 adds the folders for sys0001 and sys0002.
    for (int n = 1; n <= ui->channelCnt->value(); ++n)
        make(source + channelFolder(n));
    fileModel->setRootPath(source);
}

// Sorts the files directly in from into one subfolder of to per kind; folders inside from are not
// entered. The kind is appended to the path as it is, so to must end in a slash: "O1.NC" for
// ".../usr/sys0001/" lands in ".../usr/sys0001/program/O1.NC".
bool FileManagerHMI::copyFilesByKind(const QString& from, const QString& to, QString* error)
{
    QDir().mkpath(to);
    // A folder that is not there has nothing to pack; one that cannot be
    // read stops the packing.
    QFileInfoList entries;
    if (!folderEntries(from, &entries, error))
        return false;
    for (const QFileInfo& file : entries) {
        if (!file.isFile())
            continue;
        const QString kind = kindOf(file);
        // Files without a suffix and .bin files are left out without a message, and do not count
        // as a failure.
        if (kind.isEmpty() || kind == "bin")
            continue;
        const QString folder = to + kind;
        QDir().mkpath(folder);
        if (!ControllerPaths::stageCopy(file.absoluteFilePath(), folder + QLatin1Char('/') + file.fileName(), error))
            return false;
    }
    return true;
}

// Builds a package from the folders that on_generateCncPath_clicked creates. The interface, common
// and channel files are staged first, then an optional system package is merged over them, and the
// result is zipped. Each failure before zipping is shown and removes the staged tree, so no
// partial package is made.
void FileManagerHMI::on_packageCncPath_clicked()
{
    ui->treeView->show();
    const QString source = sourceFolder();
    if (source.isEmpty())
        return;
    // stagingRoot already ends in "/orva", and the paths below add another: files go to
    // source/orva/orva/usr/hmi and so on. The inner orva is the tree that a system package is
    // merged into.
    const QString staging = stagingRoot();
    QString notStaged;
    // The chain and the loop below both stop at the first failure, so notStaged still holds the
    // reason for that one when it is shown.
    bool staged = copyFilesByKind(source + QStringLiteral("/人机界面资料(hmi)"),
                                  staging + QStringLiteral("/orva/usr/hmi/"), &notStaged)
                  && copyFilesByKind(source + QStringLiteral("/通道公用(sys0000)"),
                                     staging + QStringLiteral("/orva/usr/sys0000/"), &notStaged);
    for (int n = 1; staged && n <= ui->channelCnt->value(); ++n)
        staged = copyFilesByKind(source + channelFolder(n),
                                 staging + QStringLiteral("/orva/usr/sys%1/").arg(n, 4, 10, QLatin1Char('0')),
                                 &notStaged);
    if (!staged) {
        QMessageBox::warning(nullptr, tr("错误"), tr("打包终止：%1").arg(notStaged), QMessageBox::Ok);
        removeStagingRoot();
        return;
    }

    const QString systemFolder = source + QStringLiteral("/系统资料更新包(sys)");
    // A missing folder gives an empty list, which makes the system package optional. One match is
    // merged; with two or more the choice would be a guess, so packing ends.
    const QStringList systemPackages = QDir(systemFolder).entryList({QStringLiteral("*kxBin")}, QDir::Files);
    if (systemPackages.size() > 1) {
        QMessageBox::warning(nullptr, tr("警告!"), tr("发现多个系统更新包，不知道应该选择哪一个，打包终止。"),
                             QMessageBox::Ok);
        removeStagingRoot();
        return;
    }
    if (systemPackages.size() == 1) {
        QString error;
        // Merging comes after the user's files and replaces existing ones, so where both hold the
        // same path the system package's file ends up in the new package.
        if (!mergeSystemPackage(systemFolder, systemPackages.first(), staging + QStringLiteral("/orva"), &error)) {
            QMessageBox::warning(nullptr, tr("错误"),
                                 tr("系统资料更新包 %1 合并失败，打包终止：\n%2").arg(systemPackages.first(), error),
                                 QMessageBox::Ok);
            removeStagingRoot();
            return;
        }
    }
    if (packageTool->zipStagedTree(staging, packageFile()))
        packingDone();
}

void FileManagerHMI::on_clearCncPath_clicked()
{
    const QString source = sourceFolder();
    if (source.isEmpty())
        return;
    // Everything inside the folder goes: ask first, naming it.
    if (QMessageBox::warning(nullptr, tr("警告"), tr("确定删除文件夹 %1 中的全部文件和文件夹?").arg(source),
                             QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // Reached only with a non-empty path and after an explicit OK; closing the box counts as a
    // refusal.
    PackageTool::clearFolder(source);
}
