#pragma once

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// The update package file (".kxBin"): a deflate zip of a staged controller
// tree, folders before their contents, with the description entry
// "orva/system/config/packageInf.json". No widgets: the packing tool asks
// the user, this writes and reads.
namespace PackageArchive {

extern const char* const kInfoEntry;  // "orva/system/config/packageInf.json"

// Relative names of every file and folder below folder, each after prefix,
// in package order (name order ignoring case, depth first, no hidden
// entries), appended to names. False, with the folder or entry and the
// system's reason, at one that cannot be read.
bool listEntries(const QString& folder, const QString& prefix, QStringList* names, QString* error);
// The same names as a list; none where a folder or entry cannot be read,
// the refusal then in *error, else in the log. A folder that is not there
// has none.
QStringList listEntries(const QString& folder, const QString& prefix, QString* error = nullptr);

// Writes a new zip at zipPath with one entry per name below base (a name
// no longer there is skipped). The file then holds the old package or the
// new one whole, keeping all but its bytes. False when it was not replaced:
// *error says why (naming the file that could not be read, or where the old
// content is kept should it be damaged); after a write that succeeded,
// what the user should still know of it (else empty).
bool zipEntries(const QDir& base, const QStringList& names, const QString& zipPath, QString* error = nullptr);

// The description object of a package, or an empty object.
QJsonObject readPackageInfo(const QString& zipPath);
QJsonObject readPackageInfo(QIODevice* device);

// The description file's bytes: indented JSON, keys in order, final line break.
QByteArray infoJson(const QJsonObject& info);

// Unpacking refuses a package whose entries add up to more than this.
constexpr quint64 kMaxUnpackedBytes = quint64(2) << 30;

struct EntryInfo {
    QString name;      // cleaned relative name, folders ending with "/"
    quint64 size = 0;  // declared unpacked size
};

// The entries of a package in archive order, from its directory alone.
// Refuses (false, *error set) a package that cannot be read, whose entry
// names are absolute, hold a drive or a backslash, or leave the destination
// after cleaning, or whose declared sizes add up to more than
// kMaxUnpackedBytes.
bool scanEntries(QIODevice* device, QList<EntryInfo>* entries, QString* error);

// Hands each entry of an accepted package (scanEntries) to take, one at a
// time in archive order, with its data as a device to read in pieces; never
// more than the declared size comes out. False, *error set, when the
// package is refused or damaged, or when take returns false.
using TakeEntry = std::function<bool(const EntryInfo& entry, QIODevice* data)>;
bool readEntries(QIODevice* device, const TakeEntry& take, QString* error);

// True when name stays below the destination once cleaned; *cleaned gets
// the cleaned relative name ("/" kept at the end of folders).
bool safeEntryName(const QString& name, QString* cleaned);

// Unpacks every entry below destination, one entry at a time. A refused
// package, or one larger than the free space there, writes nothing.
bool unzipPackage(const QString& zipPath, const QString& destination, QString* error = nullptr);

}  // namespace PackageArchive
