#pragma once

// A fresh program folder and working folder per test, with the console's
// settings files written as a test needs them.

#include "programdir.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>

namespace displayfixture {

inline QString freshFolder(const QString& name)
{
    const QString path = testenv::scratchDir() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path + QStringLiteral("/OptionSettingIni"));
    return path;
}

// Program folder and working folder both at a fresh scratch folder.
inline QString enter(const QString& name)
{
    const QString path = freshFolder(name);
    cnc::setProgramDir(path);
    QDir::setCurrent(path);
    return path;
}

// Coordinate types "MACH" (start 100), "WORK" (start 200), "REL" (300).
inline void writeCoordinateTypes()
{
    QSettings s(cnc::programDir() + QStringLiteral("/OptionSettingIni/coordinateType.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("coordinateType/count"), 3);
    const char* names[] = {"MACH", "WORK", "REL"};
    for (int t = 0; t < 3; ++t) {
        s.setValue(QStringLiteral("type%1/name").arg(t), QLatin1String(names[t]));
        s.setValue(QStringLiteral("type%1/startAddress").arg(t), 100 * (t + 1));
    }
}

// Group g: a header row and six axis rows, types 0, 1, 2, the given decimals.
inline void writeStandardGroup(QSettings& s, int g, int decimals = 3)
{
    const QString p = QStringLiteral("Group%1").arg(g);
    s.setValue(p + QStringLiteral("/ItemSize"), 7);
    for (int i = 0; i < 7; ++i) {
        const QString ip = p + QStringLiteral("-item%1/").arg(i);
        s.setValue(ip + QStringLiteral("type"), i == 0 ? 1 : 0);
        s.setValue(ip + QStringLiteral("axisID"), i == 0 ? 0 : i - 1);
        for (int k = 0; k < 3; ++k) {
            s.setValue(ip + QStringLiteral("pointNum%1").arg(k), decimals);
            s.setValue(ip + QStringLiteral("coorID%1").arg(k), k);
        }
    }
}

inline void writeDisplaySettings(int groups, int decimals = 3)
{
    QSettings s(cnc::programDir() + QStringLiteral("/OptionSettingIni/displaySettings.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("Module/GroupSize"), groups);
    for (int g = 0; g < groups; ++g)
        writeStandardGroup(s, g, decimals);
}

// Bytes of a literal that may hold NUL bytes, without its terminator.
template <int N>
QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

}  // namespace displayfixture
