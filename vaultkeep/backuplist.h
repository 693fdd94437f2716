#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The controller's backup list "backUp.config": an INI file whose numbered
// groups are backup items and whose child.NN subgroups are their sub-items,
// each with ".checked", ".name" and ".path..." keys. Read into plain items
// and written back by check state alone; every other key stays as it was.
namespace backuplist {

enum class Check { None, Unchecked, Checked };

struct Entry
{
    QString group;  // the group the entry was read from: "3" or "3/child.01"
    QString name;
    QStringList paths;  // in ascending key order (.path, .path1, .path10, .path2)
    Check check = Check::None;
    QList<Entry> children;  // sub-items only: nesting stops there
};

// The channel a controller path names ("/home/root/orva/usr/sysNNNN..."):
// present when the path names none, or NNNN is at most channelCount.
// Only the first of several paths joined with line feeds decides.
bool isChannelExists(const QString& path, int channelCount);

// The items of the file at path in group-number order, without items that
// have no name or whose first path names an absent channel. A missing file
// reads as empty.
QList<Entry> read(const QString& path, int channelCount);

// Stores the check state of each entry and sub-entry under its own group
// ("true"/"false"); entries without a check box store "false". Groups not
// given keep their values. False when the file cannot be written.
bool saveChecks(const QString& path, const QList<Entry>& entries);

}  // namespace backuplist
