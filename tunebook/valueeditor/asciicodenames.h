#pragma once

#include <QMap>
#include <QString>

// Names of the character codes: control-code names for 0 to 32 and 127, the
// character itself (Latin-1) for the other codes up to 255, empty beyond.
// The 256 names of 0 to 255 are all different.
namespace AsciiCodeNames {

QString name(int code);

// Every name of the codes 0 to 255 mapped back to its code.
QMap<QString, int> codeMap();

}  // namespace AsciiCodeNames
