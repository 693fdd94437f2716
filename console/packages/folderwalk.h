#pragma once

#include <QFileInfoList>
#include <QString>
#include <QtGlobal>

// The entries of one folder as packing and staging walk them: name order
// ignoring case, no hidden entries, no "." and "..". A folder that is not
// there has none. False, with *error naming the folder or entry and the
// system's reason, when the folder cannot be read or an entry in it cannot
// be looked at: what is there must not be taken for nothing.
bool folderEntries(const QString& folder, QFileInfoList* entries, QString* error);

// A listing handed back as a list: its names, or none where it failed,
// the refusal then in *error, or, given nowhere to go, in the log. None is
// never part of a folder taken for all of it.
template <typename List>
List listedOrNone(bool listed, const List& names, const QString& refusal, QString* error)
{
    if (error)
        *error = listed ? QString() : refusal;
    if (listed)
        return names;
    if (!error)
        qWarning("%s", qPrintable(refusal));
    return {};
}
