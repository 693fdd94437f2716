#pragma once

#include <QFileInfoList>
#include <QString>

// The entries of one folder as packing and staging walk them: name order
// ignoring case, no hidden entries, no "." and "..". Empty when the folder
// cannot be entered.
QFileInfoList folderEntries(const QString& folder);
