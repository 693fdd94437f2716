#pragma once

#include <QDir>
#include <QFileInfoList>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "controllerpaths.h"
#include "packagearchive.h"

class QSettings;

// The console's packing tool: stages a source folder into a controller tree,
// packs it into an update package, reads a package's description, unpacks,
// and learns the path map from a copy of a controller tree. Asks the user
// through modal boxes with no parent.
class PackageTool
{
public:
    PackageTool() = default;

    void setPath(const QString& path) { iniPath = path; }

    // Package format.
    // The names below folder in package order, each after prefix; none,
    // the refusal in *error (else in the log), where one cannot be read.
    static QStringList listEntries(const QString& folder, const QString& prefix, QString* error = nullptr)
    {
        return PackageArchive::listEntries(folder, prefix, error);
    }
    static bool zipEntries(const QDir& base, const QStringList& names, const QString& zipPath,
                           QString* error = nullptr)
    {
        return PackageArchive::zipEntries(base, names, zipPath, error);
    }
    // Says, naming the package, why it was not written, or what a write
    // that succeeded still has to say.
    bool zipFolder(const QString& folder, const QString& zipPath);
    // zipFolder of the staged tree alone: what else lies in the staging root
    // is the user's and stays out of the package.
    bool zipStagedTree(const QString& stagingRoot, const QString& zipPath);
    static QJsonObject readPackageInfo(const QString& zipPath) { return PackageArchive::readPackageInfo(zipPath); }
    static bool unzipPackage(const QString& zipPath, const QString& destination, QString* error = nullptr)
    {
        return PackageArchive::unzipPackage(zipPath, destination, error);
    }

    // Path map and staging.
    // The names no rule knows; *error says which file could not be staged.
    QStringList stageFiles(const QString& source, const QString& stagingRoot, QString* error = nullptr);
    // Replaces the learned map with what the folder teaches, or leaves it as
    // it was and says why; true once replaced.
    bool rebuildLearnedMap(const QString& folder, const QString& settingsPath);
    static bool learnFolder(const QString& folder, QSettings& settings, const QString& keyPrefix);

    static int channelOfPath(const QString& path) { return ControllerPaths::channelOfPath(path); }
    static QString withChannel(const QString& folder, int channel)
    {
        return ControllerPaths::withChannel(folder, channel);
    }
    static bool isChannelDataFile(const QFileInfo& file) { return ControllerPaths::isChannelDataFile(file); }
    static void removeStagedTree(const QString& stagingRoot) { ControllerPaths::removeStagedTree(stagingRoot); }
    static void clearFolder(const QString& folder) { ControllerPaths::clearFolder(folder); }
    // Every file below folder in walk order; none, the refusal in *error
    // (else in the log), where one cannot be read.
    static QFileInfoList listFiles(const QString& folder, QString* error = nullptr)
    {
        return ControllerPaths::listFiles(folder, error);
    }
    static bool copyFolder(const QString& source, const QString& destination, bool replace)
    {
        return ControllerPaths::copyFolder(source, destination, replace);
    }
    static QFileInfoList listZipFiles(const QString& folder) { return ControllerPaths::listZipFiles(folder); }
    static bool mergeIntoTree(const QString& source, const QString& destination)
    {
        return ControllerPaths::mergeIntoTree(source, destination);
    }

    // The learned map ("noteIni/fileUpdata.ini" in the program folder).
    QString iniPath;
    // Replace an existing package without asking.
    bool autoSend = false;

private:
    // Packs names below folder, or says why the listing (listed false,
    // unlisted its reason) or the package failed.
    bool zipNames(const QString& folder, bool listed, const QStringList& names, const QString& unlisted,
                  const QString& zipPath);
};
