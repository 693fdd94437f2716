#pragma once

// The client library's diagnostic log: a Qt message handler that appends
// every message of the process to one file per clock hour,
// logs/CommLog_yyyy-MM-dd-hh.txt under the working folder.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace commlog {

// The line written for a message (without the line end).
QString line(const QDateTime& time, const QString& message);
// The file a message written at that time goes to.
QString filePath(const QDateTime& time);
// Replaces the clock the handler reads (null: the system clock).
void setClock(QDateTime (*clock)());
// Installs the handler for the whole process, or Qt's default handling.
void install(bool on);
// Whether the handler was installed last: messages go to the file, not to
// standard error (which may be a pipe nobody reads, and block the writer).
bool installed();
// Whether messages go to a handler, this one or one the program installed,
// rather than to Qt's default output (standard error).
bool handled();
// Before this code goes (the library is unloaded, or the process exits):
// when the handler is the process's, the one it replaced comes back, or
// Qt's default handling when that one's code is no longer loaded.
void withdraw();

}  // namespace commlog

void commLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
