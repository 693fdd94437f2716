#include "packagetool.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSettings>

#include "folderwalk.h"
#include "setfilechdlg.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PackageTool", text);
}

}  // namespace

bool PackageTool::zipFolder(const QString& folder, const QString& zipPath)
{
    return zipNames(folder, listEntries(folder, QString()), zipPath);
}

bool PackageTool::zipStagedTree(const QString& stagingRoot, const QString& zipPath)
{
    return zipNames(stagingRoot, ControllerPaths::stagedEntries(stagingRoot), zipPath);
}

bool PackageTool::zipNames(const QString& folder, const QStringList& names, const QString& zipPath)
{
    if (names.isEmpty()) {
        QMessageBox::warning(nullptr, tr("waring!"), folder + tr(" is empty!."), QMessageBox::Ok);
        return false;
    }
    if (!autoSend && QFile::exists(zipPath)) {
        const auto answer = QMessageBox::warning(nullptr, tr("警告!"), zipPath + tr("已经存在,你想替换吗？"),
                                                 QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
    }
    return zipEntries(QDir(folder), names, zipPath);
}

QStringList PackageTool::stageFiles(const QString& source, const QString& stagingRoot)
{
    return ControllerPaths::stage(source, stagingRoot, iniPath, [](const QFileInfo& file) {
        // Closed without a button, the choice keeps channel 0: no channel.
        ChannelChoice choice;
        SetFileChDlg dialog(&choice, nullptr);
        dialog.setFile(file);
        dialog.exec();
        return choice;
    });
}

bool PackageTool::learnFolder(const QString& folder, QSettings& settings, const QString& keyPrefix)
{
    if (folder.isEmpty() || !QDir(folder).exists()) {
        QMessageBox::warning(nullptr, tr("警告"), tr("路径不存在，终止！"), QMessageBox::Ok);
        return false;
    }
    for (const QFileInfo& fi : folderEntries(folder)) {
        if (fi.isDir()) {
            if (!learnFolder(fi.absoluteFilePath(), settings, keyPrefix))
                return false;
            continue;
        }
        const QString controllerFolder = ControllerPaths::learnedFolderOf(fi);
        if (controllerFolder.isEmpty()) {
            QMessageBox::warning(nullptr, tr("警告"), tr("路径中没有包含 \"/orva\" .终止!"), QMessageBox::Ok);
            return false;
        }
        settings.setValue(keyPrefix + fi.fileName(), controllerFolder);
    }
    return true;
}

void PackageTool::rebuildLearnedMap(const QString& folder, const QString& settingsPath)
{
    const QString path = settingsPath.isEmpty() ? iniPath : settingsPath;
    const QString backup = path + QStringLiteral(".bak");
    // A backup left by an earlier run is stale: the current map is the one to keep.
    QFile::remove(backup);
    QFile::copy(path, backup);
    bool learned;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.clear();
        learned = learnFolder(folder, settings, QString());
    }
    if (learned) {
        QFile::remove(backup);
        return;
    }
    QFile map(path);
    if (!map.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QFile saved(backup);
    if (saved.open(QIODevice::ReadOnly)) {
        map.write(saved.readAll());
        saved.close();
        saved.remove();
    }
}
