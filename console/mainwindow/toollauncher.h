#pragma once

// Sibling programs started from the console: each by its absolute path in
// the program folder, one at a time through one process object.

#include <QProcess>
#include <QString>

namespace toollauncher {

constexpr int kStartWaitMs = 3000;

// The program's file in the program folder.
QString programPath(const QString& program);

// Starts the program with no arguments unless process still runs one.
// Returns a short status text when nothing was started, else empty.
QString start(QProcess& process, const QString& program);

}  // namespace toollauncher
