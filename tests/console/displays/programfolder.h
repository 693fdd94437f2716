#pragma once

// The variable displays' side of the test program folder: settings keys,
// files by relative path and the shipped note files.

#include "displayfixture.h"

#include <QFileInfo>
#include <QVariant>

namespace programfolder {

inline QString reset()
{
    return displayfixture::enter(QStringLiteral("program"));
}

inline QString path(const QString& relative)
{
    return cnc::programDir() + QLatin1Char('/') + relative;
}

inline void setDisplaySetting(const QString& key, const QVariant& value)
{
    QSettings s(path(QStringLiteral("OptionSettingIni/displaySettings.ini")), QSettings::IniFormat);
    s.setValue(key, value);
}

inline void writeFile(const QString& relative, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path(relative)).absolutePath());
    displayfixture::writeFile(path(relative), bytes);
}

// Copies the note files the build delivers beside the program.
inline void copyShippedNotes()
{
    const QString shipped = qEnvironmentVariable("CNC_PROGRAM_DIR");
    for (const char* set : {"noteIni", "noteIni1"}) {
        for (const char* language : {"K8Ini", "K8Ini_en"}) {
            const QString sub = QString::fromLatin1(set) + QLatin1Char('/') + QString::fromLatin1(language);
            const QString from = shipped + QLatin1Char('/') + sub;
            const QString to = path(sub);
            QDir().mkpath(to);
            for (const QString& name : QDir(from).entryList(QDir::Files))
                QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
        }
    }
}

}  // namespace programfolder
