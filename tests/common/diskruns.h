#pragma once

// Saves run as processes of their own for the tests on disks of their own:
// under a umask, as an ordinary user, where /proc is not mounted, after a
// restart, or with the fault shim counting and failing their steps.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "writerrig.h"

namespace diskruns {

constexpr int RunWaitMs = 30000;

// The folder's entries, hidden ones too, sorted.
QStringList entries(const QString& dir);

// The command that runs a program under the umask given, as the user where
// one is given, and where hideProc, as where /proc is not mounted (a
// container, a chroot): in a mount namespace of its own with an empty file
// system over /proc.
QStringList runner(mode_t umask, const writerrig::User* user = nullptr, bool hideProc = false);
QStringList withoutProc(mode_t umask = 022);

// The environment of a process whose calls on the files of folder the
// fault shim counts (and, steered further, fails).
QProcessEnvironment shimmed(const QString& folder);

// filereplace_run as a process of its own (where bootedAgo is given, in a
// time namespace whose computer started that many seconds ago), run through
// `wrapper` where given; what it said, or its errors where it said nothing
// (a sanitizer's warnings where /proc is not mounted are no part of it).
QString runSave(const QString& path, const QByteArray& text,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int bootedAgo = -1,
                const QStringList& wrapper = {}, const QString& how = {});

}  // namespace diskruns
