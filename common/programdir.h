#pragma once

#include <QString>

namespace cnc {

// The program folder: where the programs, note files, settings folders and
// translations lie. The running program's own folder unless a test has set
// another one.
QString programDir();

// Points programDir() at another folder (tests use scratch folders); an empty
// path goes back to the program's own folder.
void setProgramDir(const QString& path);

}  // namespace cnc
