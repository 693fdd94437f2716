#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

// Small helpers around QuaZip for the package tests: write a file, list a
// zip's entry names in order, build a zip with any names (hostile ones too).
namespace ziptools {

inline void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline QStringList entryNames(const QString& zipPath)
{
    QuaZip zip(zipPath);
    QStringList names;
    if (!zip.open(QuaZip::mdUnzip))
        return names;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile())
        names << zip.getCurrentFileName();
    return names;
}

inline bool makeZip(const QString& zipPath, const QList<QPair<QString, QByteArray>>& entries)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& e : entries) {
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(e.first)))
            return false;
        out.write(e.second);
        out.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

}  // namespace ziptools
