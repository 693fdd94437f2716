#pragma once

// A program loads a user's file while the fault shim fails the file's open,
// its first read or its last read, then saves as a user would after it: the
// check that nothing is saved over the file that the load could not read.

#include <QByteArray>
#include <QString>

#include <functional>

namespace readfails {

// The table's column "fault" and its rows.
void addRows();

// Lays `old` at path, runs load once to find the row's call on that file,
// then drop (what the first load made goes: a window that saves as it
// goes), lays `old` again, runs load with that call failing, then save with
// nothing failing. What is wrong afterwards, or nothing: the file must
// hold `old`, or, where kept is given, what kept accepts (what a load that
// read the file whole saves).
QString run(int fault, const QString& path, const QByteArray& old, const std::function<void()>& load,
            const std::function<void()>& save, const std::function<bool(const QByteArray&)>& kept = {},
            const std::function<void()>& drop = {});

}  // namespace readfails
