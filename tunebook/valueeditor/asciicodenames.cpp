/*
 * Turns a character code into a display name, and builds the reverse map by running that same
 * function over 0 to 255, so the two directions always agree.
 */
#include "asciicodenames.h"

namespace AsciiCodeNames {

namespace {
const char* const controlNames[33] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "space"};
}  // namespace

QString name(int code)
{
    if (code < 0 || code > 255)
        return QString();
    if (code <= 32)
        return QString::fromLatin1(controlNames[code]);
    // The table is indexed by the code itself and ends at 32, so 127 needs its own case.
    if (code == 127)
        return QStringLiteral("DEL");
    return QString(QChar(ushort(code)));
}

QMap<QString, int> codeMap()
{
    QMap<QString, int> map;
    for (int code = 0; code <= 255; ++code)
        map.insert(name(code), code);
    return map;
}

}  // namespace AsciiCodeNames
