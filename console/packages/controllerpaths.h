#pragma once

#include <QFileInfo>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <functional>

#include "channelchoice.h"

// Where each file of an update belongs on the controller, and the folder
// operations around staging. Controller folders begin with "/orva/" (or
// "/home/root/orva/") and end with "/".
namespace ControllerPaths {

// The channel named by the last "/sys<digits>/" folder of path, 0 when none.
int channelOfPath(const QString& path);
// folder with the digits of its last "/sys<digits>/" replaced by channel.
QString withChannel(const QString& folder, int channel);
// Per-channel data: last suffix "ini", "mcm" or "plc" (any case).
bool isChannelDataFile(const QFileInfo& file);

enum class RuleKind { None, Channel, Folder };
struct Rule {
    RuleKind kind = RuleKind::None;
    QString folder;
};
// The suffix rules on a file's name and complete suffix.
Rule suffixRule(const QString& name, const QString& completeSuffix);
// The built-in folder of a known file name, empty when unknown.
QString builtinFolder(const QString& name);
// The staged name: "libx.so.1.0.0" becomes "libx.so.1".
QString targetName(const QFileInfo& file);
// The controller folder of a file in a local copy of a controller tree:
// from the last "/orva/" of its folder up to the final "/"; empty when none.
QString learnedFolderOf(const QFileInfo& file);

// Asks for the channel of an NC program whose path names none.
using AskChannel = std::function<ChannelChoice(const QFileInfo&)>;

// Copies every file below source into stagingRoot + its controller folder,
// using the learned map at mapPath first. The staged tree of an earlier run
// is removed first and left out of the walk; anything else in the staging
// root is the user's and is staged like any other source file; of two
// files of one name the first is staged. Returns the names that no rule
// knows. A folder that cannot be read or a file that cannot be copied
// stops the staging, *error saying which and why: the package would lack
// it.
QStringList stage(const QString& source, const QString& stagingRoot, const QString& mapPath,
                  const AskChannel& askChannel, QString* error = nullptr);
// Copies file to target for a staged tree, unless something is there
// already (the first staged stays); false, with *error naming both and
// saying why, when the copy fails.
bool stageCopy(const QString& file, const QString& target, QString* error);
// The staged tree's names below stagingRoot in package order: its "orva"
// folder and the "home/root/orva" translation tree, nothing else there.
// False, with the reason, at a folder or entry that cannot be read.
bool stagedEntries(const QString& stagingRoot, QStringList* names, QString* error);
// The same names as a list; none where they cannot all be read, the
// refusal then in *error, else in the log.
QStringList stagedEntries(const QString& stagingRoot, QString* error = nullptr);
// Removes the staged tree, and the folders that held only it up to the
// staging root; the user's files there stay.
void removeStagedTree(const QString& stagingRoot);

// Empties folder (which stays); an empty path removes nothing.
void clearFolder(const QString& folder);
// Every file below folder in walk order, leaving out the folders skip;
// false, with the folder or entry and the system's reason, at one that
// cannot be read.
bool listFiles(const QString& folder, QFileInfoList* files, QString* error, const QStringList& skip = {});
// The same files as a list; none where a folder or entry cannot be read,
// the refusal then in *error, else in the log.
QFileInfoList listFiles(const QString& folder, QString* error = nullptr);
bool copyFolder(const QString& source, const QString& destination, bool replace);
QFileInfoList listZipFiles(const QString& folder);
bool mergeIntoTree(const QString& source, const QString& destination);

}  // namespace ControllerPaths
