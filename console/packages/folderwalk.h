#pragma once

#include <QFileInfoList>
#include <QString>

// The entries of one folder as packing and staging walk them: name order
// ignoring case, no hidden entries, no "." and "..". A folder that is not
// there has none. False, with *error naming the folder or entry and the
// system's reason, when the folder cannot be read or an entry in it cannot
// be looked at: what is there must not be taken for nothing.
bool folderEntries(const QString& folder, QFileInfoList* entries, QString* error);
