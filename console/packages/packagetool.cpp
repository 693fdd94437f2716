/*
 * Turns folders into update packages and rebuilds the learned path map, telling the user the
 * outcome in modal boxes. Both zip methods first list names, one from a whole folder and one from
 * the staged tree alone, and hand the listing with its result to zipNames, which does all the
 * reporting. stageFiles has to run before zipStagedTree, because it fills the tree that the latter
 * lists. rebuildLearnedMap lets learnFolder write into a map in memory and puts it in place of the
 * old one only when the whole walk succeeded.
 */
#include "packagetool.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSettings>

#include "filereplace.h"
#include "folderwalk.h"
#include "initext.h"
#include "setfilechdlg.h"

namespace {

// PackageTool is no QObject and so has no tr of its own; this one looks texts up under the
// "PackageTool" context.
QString tr(const char* text)
{
    return QCoreApplication::translate("PackageTool", text);
}

}  // namespace

bool PackageTool::zipFolder(const QString& folder, const QString& zipPath)
{
    QStringList names;
    QString reason;
    const bool listed = PackageArchive::listEntries(folder, QString(), &names, &reason);
    return zipNames(folder, listed, names, reason, zipPath);
}

bool PackageTool::zipStagedTree(const QString& stagingRoot, const QString& zipPath)
{
    QStringList names;
    QString reason;
    const bool listed = ControllerPaths::stagedEntries(stagingRoot, &names, &reason);
    return zipNames(stagingRoot, listed, names, reason, zipPath);
}

// True only when the package was written. A failed listing is tested before an empty one, since
// names may be empty in both cases and only the first has a reason to show.
bool PackageTool::zipNames(const QString& folder, bool listed, const QStringList& names, const QString& unlisted,
                           const QString& zipPath)
{
    // What could not be read would be missing from the package.
    if (!listed) {
        QMessageBox::warning(nullptr, tr("警告!"), tr("更新包未保存（%1）：%2").arg(unlisted, zipPath), QMessageBox::Ok);
        return false;
    }
    if (names.isEmpty()) {
        QMessageBox::warning(nullptr, tr("waring!"), folder + tr(" is empty!."), QMessageBox::Ok);
        return false;
    }
    // With autoSend set, an existing package is replaced without a question. Otherwise any answer
    // but OK leaves it untouched, as nothing has been written yet.
    if (!autoSend && QFile::exists(zipPath)) {
        const auto answer = QMessageBox::warning(nullptr, tr("警告!"), zipPath + tr("已经存在,你想替换吗？"),
                                                 QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
    }
    QString reason;
    // reason serves both outcomes: with false it says why the package failed, with true a
    // non-empty text is a remark on a package that was saved.
    const bool packed = zipEntries(QDir(folder), names, zipPath, &reason);
    if (!packed)
        QMessageBox::warning(nullptr, tr("警告!"), tr("更新包未保存（%1）：%2").arg(reason, zipPath), QMessageBox::Ok);
    else if (!reason.isEmpty())
        QMessageBox::information(nullptr, tr("提示"), tr("更新包已保存（%1）：%2").arg(reason, zipPath),
                                 QMessageBox::Ok);
    return packed;
}

QStringList PackageTool::stageFiles(const QString& source, const QString& stagingRoot, QString* error)
{
    const auto ask = [](const QFileInfo& file) {
        // Closed without a button, the choice keeps channel 0: no channel.
        ChannelChoice choice;
        SetFileChDlg dialog(&choice, nullptr);
        dialog.setFile(file);
        dialog.exec();
        return choice;
    };
    return ControllerPaths::stage(source, stagingRoot, iniPath, ask, error);
}

// Walks the tree depth first and stores one entry per file, keyed by keyPrefix and the bare file
// name. Two files of the same name in different folders share a key, so the later one wins. The
// first failure ends the whole walk, but entries set before it stay in settings; a caller that
// needs all or nothing must pass a draft, as rebuildLearnedMap does.
bool PackageTool::learnFolder(const QString& folder, QSettings& settings, const QString& keyPrefix)
{
    // The empty test is needed as well, because QDir takes an empty path for the working folder,
    // which exists.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        QMessageBox::warning(nullptr, tr("警告"), tr("路径不存在，终止！"), QMessageBox::Ok);
        return false;
    }
    QFileInfoList entries;
    QString unread;
    if (!folderEntries(folder, &entries, &unread)) {
        QMessageBox::warning(nullptr, tr("警告"), tr("路径无法读取（%1），终止！").arg(unread), QMessageBox::Ok);
        return false;
    }
    for (const QFileInfo& fi : entries) {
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

bool PackageTool::rebuildLearnedMap(const QString& folder, const QString& settingsPath)
{
    const QString path = settingsPath.isEmpty() ? iniPath : settingsPath;
    // Learned into a map of its own, in memory: the map is replaced whole
    // once all of the folder is learned, and else stays as it was.
    bool learned = false;
    QByteArray map;
    QString reason;
    const bool drafted = initext::draft(
        [&](QSettings& settings) { learned = learnFolder(folder, settings, QString()); }, &map, &reason);
    // learnFolder has already told the user why it stopped, so no second box follows.
    if (!learned)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // When the draft failed, replace is not called and reason still holds the draft's error for
    // the box below.
    const bool replaced = drafted && filereplace::replace(path, map, &reason) == filereplace::Outcome::Replaced;
    if (!replaced)
        QMessageBox::warning(nullptr, tr("警告"), tr("路径表未保存（%1）：%2").arg(reason, path), QMessageBox::Ok);
    else if (!reason.isEmpty())
        QMessageBox::information(nullptr, tr("提示"), tr("路径表已保存（%1）：%2").arg(reason, path), QMessageBox::Ok);
    return replaced;
}
