#include "packagearchive.h"

#include "folderwalk.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cstdio>

namespace PackageArchive {

const char* const kInfoEntry = "orva/system/config/packageInf.json";

namespace {

constexpr qint64 kCopyPiece = 4096;

bool openEntry(QuaZipFile* out, const QString& name, const QString& source)
{
    QuaZipNewInfo info(name, source);
    return out->open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
}

bool writeEntries(QuaZip* zip, const QDir& base, const QStringList& names)
{
    for (const QString& name : names) {
        const QFileInfo fi(base.absoluteFilePath(name));
        if (fi.isDir()) {
            QString entry = name;
            if (!entry.endsWith(QLatin1Char('/')))
                entry += QLatin1Char('/');
            QuaZipFile out(zip);
            if (!openEntry(&out, entry, fi.absoluteFilePath()))
                return false;
            out.close();
        } else if (fi.isFile()) {
            QFile in(fi.absoluteFilePath());
            if (!in.open(QIODevice::ReadOnly))
                return false;
            QuaZipFile out(zip);
            if (!openEntry(&out, name, fi.absoluteFilePath()))
                return false;
            for (;;) {
                const QByteArray piece = in.read(kCopyPiece);
                if (piece.isEmpty())
                    break;
                if (out.write(piece) != piece.size())
                    return false;
            }
            out.close();
            if (out.getZipError() != UNZ_OK)
                return false;
        }
    }
    return true;
}

bool readWholeEntry(QuaZip* zip, QByteArray* data)
{
    QuaZipFile in(zip);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    *data = in.readAll();
    in.close();
    return in.getZipError() == UNZ_OK;
}

}  // namespace

QStringList listEntries(const QString& folder, const QString& prefix)
{
    QStringList names;
    for (const QFileInfo& fi : folderEntries(folder)) {
        names << prefix + fi.fileName();
        if (fi.isDir())
            names << listEntries(fi.absoluteFilePath(), prefix + fi.fileName() + QLatin1Char('/'));
    }
    return names;
}

bool zipEntries(const QDir& base, const QStringList& names, const QString& zipPath)
{
    const QString partPath = zipPath + QStringLiteral(".part");
    QFile::remove(partPath);
    bool ok;
    {
        QuaZip zip(partPath);
        ok = zip.open(QuaZip::mdCreate);
        if (ok) {
            ok = writeEntries(&zip, base, names);
            zip.close();
            ok = ok && zip.getZipError() == UNZ_OK;
        }
    }
    // rename(2) replaces an existing package in one step.
    if (ok)
        ok = std::rename(QFile::encodeName(partPath).constData(),
                         QFile::encodeName(zipPath).constData()) == 0;
    if (!ok)
        QFile::remove(partPath);
    return ok;
}

QJsonObject readPackageInfo(QIODevice* device)
{
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip))
        return {};
    QByteArray data;
    const bool found = zip.setCurrentFile(QString::fromLatin1(kInfoEntry)) && readWholeEntry(&zip, &data);
    zip.close();
    if (!found)
        return {};
    return QJsonDocument::fromJson(data).object();
}

QJsonObject readPackageInfo(const QString& zipPath)
{
    QFile file(zipPath);
    return readPackageInfo(&file);
}

QByteArray infoJson(const QJsonObject& info)
{
    return QJsonDocument(info).toJson(QJsonDocument::Indented);
}

bool safeEntryName(const QString& name, QString* cleaned)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    const bool folder = name.endsWith(QLatin1Char('/'));
    const QString path = QDir::cleanPath(name);
    if (path.startsWith(QLatin1Char('/')) || path.contains(drive) || path == QLatin1String(".")
        || path == QLatin1String("..") || path.startsWith(QLatin1String("../")))
        return false;
    *cleaned = folder ? path + QLatin1Char('/') : path;
    return true;
}

bool readEntries(QIODevice* device, QList<Entry>* entries, QString* error)
{
    entries->clear();
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip)) {
        *error = QStringLiteral("cannot open the package");
        return false;
    }
    bool ok = true;
    for (bool more = zip.goToFirstFile(); more && ok; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        Entry entry;
        if (!safeEntryName(name, &entry.name)) {
            *error = QStringLiteral("unsafe entry name: ") + name;
            ok = false;
        } else if (!readWholeEntry(&zip, &entry.data)) {
            *error = QStringLiteral("cannot read entry: ") + name;
            ok = false;
        } else {
            entries->append(entry);
        }
    }
    if (ok && zip.getZipError() != UNZ_OK) {
        *error = QStringLiteral("damaged package");
        ok = false;
    }
    zip.close();
    if (!ok)
        entries->clear();
    return ok;
}

bool unzipPackage(const QString& zipPath, const QString& destination)
{
    QFile file(zipPath);
    QList<Entry> entries;
    QString error;
    if (!readEntries(&file, &entries, &error)) {
        qDebug() << "unzip refused" << zipPath << error;
        return false;
    }
    QString dest = destination;
    if (!dest.endsWith(QLatin1Char('/')))
        dest += QLatin1Char('/');
    if (!QDir().mkpath(dest))
        return false;
    for (const Entry& entry : entries) {
        qDebug() << "archive.getZipName()=" << zipPath << "filePath=" << entry.name;
        if (entry.name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(dest + entry.name);
            continue;
        }
        QFile out(dest + entry.name);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const bool written = out.write(entry.data) == entry.data.size();
        out.close();
        if (!written)
            return false;
    }
    return true;
}

}  // namespace PackageArchive
