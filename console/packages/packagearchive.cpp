/*
 * Packs named files and folders into a deflate zip and unpacks such a zip, judging its names and
 * declared sizes before anything is written. For packing, writeEntries feeds QuaZip, whose output
 * ForwardOnly gathers and passes to a filereplace draft; only a complete draft is committed over
 * the old file. Unpacking walks the same device twice: scanEntries checks the directory, then
 * readEntries streams the data of each entry to a callback, pairing it with the scanned list by
 * position. Failures travel back as false plus a text.
 */
#include "packagearchive.h"

#include "filereplace.h"
#include "folderwalk.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <vector>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <quazipnewinfo.h>

namespace PackageArchive {

const char* const kInfoEntry = "orva/system/config/packageInf.json";

namespace {

constexpr qint64 kCopyPiece = 4096;

// The entry's time is taken from source on disk, while name is what the archive stores. The two
// may differ: a folder is stored as "orva/" from a source path without the slash.
bool openEntry(QuaZipFile* out, const QString& name, const QString& source)
{
    QuaZipNewInfo info(name, source);
    return out->open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
}

// The draft as a device that cannot seek, so the zip library writes each
// entry's check sum and sizes after its data instead of going back to its
// header: some disks refuse a write past the end after a seek back (FAT
// through FUSE). Written in pieces; the first failed write is kept with
// the system's reason, and from then on nothing more is written, though
// each write is taken: the zip library frees its state also when its close
// fails, and QuaZip would then close it a second time.
class ForwardOnly : public QIODevice
{
public:
    // The descriptor is borrowed and not closed here. In zipEntries it belongs to the Replacement,
    // which is declared first and so outlives this device.
    explicit ForwardOnly(int fd) : m_fd(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    // Writes what is held back; false once any write failed.
    bool pass()
    {
        // Once m_error is set this writes nothing more, so the first reason stays. With nothing
        // held the call only reports the state.
        if (!m_error && !m_held.empty() && !filereplace::writeAll(m_fd, m_held.data(), m_held.size()))
            m_error = errno;
        // Counting before clearing keeps given() the same before and after a pass.
        m_written += m_held.size();
        m_held.clear();
        return !m_error;
    }
    bool failed() const { return m_error != 0; }
    // The system's reason for the failed write, or 0.
    int error() const { return m_error; }
    // How many bytes the zip library gave: the package's size.
    quint64 given() const { return m_written + m_held.size(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (!m_error)
            m_held.insert(m_held.end(), data, data + size);
        // A write is not split at the mark: 65,000 bytes held plus 1,000 new make 66,000, which is
        // past 65,536, so all 66,000 go out together and the buffer starts empty again.
        if (m_held.size() >= kDraftPiece)
            pass();
        return size;
    }

private:
    static constexpr size_t kDraftPiece = 64 * 1024;
    int m_fd;
    int m_error = 0;
    quint64 m_written = 0;
    std::vector<char> m_held;
};

// The zip library's own reasons; the device's are told by the device.
QString zipReason(int code)
{
    QString reason;
    // The library's own codes lie outside zlib's range of -6 to 2. Z_DATA_ERROR (-3) gets zlib's
    // words, while -200 becomes "unknown error (zip error -200)".
    switch (code) {
    case ZIP_PARAMERROR:
        reason = QStringLiteral("invalid parameter");
        break;
    case ZIP_BADZIPFILE:
        reason = QStringLiteral("bad zip file");
        break;
    case ZIP_INTERNALERROR:
        reason = QStringLiteral("internal error");
        break;
    default:
        // zlib's codes; zError reads past its table for any other.
        reason = code >= Z_VERSION_ERROR && code <= Z_NEED_DICT ? QString::fromLatin1(zError(code))
                                                                : QStringLiteral("unknown error");
    }
    return QStringLiteral("%1 (zip error %2)").arg(reason).arg(code);
}

QString addFailure(const QString& entry, int code)
{
    return QStringLiteral("cannot add %1: %2").arg(entry, zipReason(code));
}

// Stops at the first failure, with the reason naming the file or entry; at
// a failed write of the draft without one (its reason is the draft's).
bool writeEntries(QuaZip* zip, const ForwardOnly& draft, const QDir& base, const QStringList& names, QString* error)
{
    for (const QString& name : names) {
        // Asked before each name, so that a full disk ends the run early instead of after
        // compressing the rest. *error stays untouched; zipEntries fills it from the draft.
        if (draft.failed())
            return false;
        const QFileInfo fi(base.absoluteFilePath(name));
        if (fi.isDir()) {
            QString entry = name;
            // The final "/" is what marks a folder in the archive: unzipPackage tells folders from
            // files by it alone. listEntries hands over folder names without it.
            if (!entry.endsWith(QLatin1Char('/')))
                entry += QLatin1Char('/');
            QuaZipFile out(zip);
            if (!openEntry(&out, entry, fi.absoluteFilePath())) {
                *error = addFailure(entry, out.getZipError());
                return false;
            }
            out.close();
        } else if (fi.isFile()) {
            QFile in(fi.absoluteFilePath());
            if (!in.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("cannot read %1: %2").arg(fi.absoluteFilePath(), in.errorString());
                return false;
            }
            QuaZipFile out(zip);
            if (!openEntry(&out, name, fi.absoluteFilePath())) {
                *error = addFailure(name, out.getZipError());
                return false;
            }
            for (;;) {
                const QByteArray piece = in.read(kCopyPiece);
                // An empty piece means the end of the file or a failed read; in.error() below
                // tells which. A file of 10,000 bytes comes as 4096, 4096 and 1808 bytes, then an
                // empty piece.
                if (piece.isEmpty() || draft.failed())
                    break;
                if (out.write(piece) != piece.size()) {
                    *error = addFailure(name, out.getZipError());
                    return false;
                }
            }
            // Checked before the entry is finished, so that a file read only in part is not taken
            // for a shorter one.
            if (in.error() != QFileDevice::NoError) {
                *error = QStringLiteral("cannot read %1: %2").arg(fi.absoluteFilePath(), in.errorString());
                return false;
            }
            // Closing compresses what zlib still holds and writes the check sum and sizes, so some
            // errors show only now and getZipError() has to be asked afterwards.
            out.close();
            if (out.getZipError() != UNZ_OK) {
                *error = addFailure(name, out.getZipError());
                return false;
            }
        }
    }
    // The last entry may have broken the draft after the check at the top of the loop.
    return !draft.failed();
}

constexpr qint64 kUnpackPiece = 64 * 1024;
// A description is a few lines; a larger one is not read.
constexpr qint64 kMaxInfoBytes = 1 << 20;

bool readInfoEntry(QuaZip* zip, QByteArray* data)
{
    QuaZipFileInfo64 info;
    // The size comes from the archive's directory, so an oversized description is turned away
    // before unpacking: 1,048,576 bytes pass, one more does not.
    if (!zip->getCurrentFileInfo(&info) || info.uncompressedSize > quint64(kMaxInfoBytes))
        return false;
    QuaZipFile in(zip);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    *data = in.read(kMaxInfoBytes);
    // The check sum is compared on closing, and only if the entry was read to its end; the size
    // limit above ensures that one read can take it all.
    in.close();
    return in.getZipError() == UNZ_OK;
}

// The nearest folder of path that exists, for asking its free space.
QString existingFolderOf(const QString& path)
{
    QDir dir(path);
    // For "/data/a/b" with only "/data" present, this tries "/data/a" and stops at "/data". The
    // root ends the walk in any case.
    while (!dir.exists() && !dir.isRoot())
        dir.setPath(QFileInfo(dir.absolutePath()).absolutePath());
    return dir.absolutePath();
}

// The folder of path must exist already, since opening a QFile creates none.
bool writeEntry(const QString& path, const EntryInfo& entry, QIODevice* data, QString* error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
        return false;
    }
    quint64 written = 0;
    QByteArray piece(int(kUnpackPiece), Qt::Uninitialized);
    for (;;) {
        const qint64 got = data->read(piece.data(), piece.size());
        // A failed read ends the loop like the end of the data does. readEntries notices it
        // afterwards from the position reached and the result of closing.
        if (got <= 0)
            break;
        written += quint64(got);
        // Tested before writing, so the file cannot outgrow the declared size on which the total
        // and free space checks rest.
        if (written > entry.size) {
            *error = QStringLiteral("entry larger than declared: ") + entry.name;
            return false;
        }
        if (out.write(piece.constData(), got) != got) {
            *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
            return false;
        }
    }
    // QFile buffers its writes, so a full disk may show only when closing flushes them.
    out.close();
    if (out.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
        return false;
    }
    return true;
}

}  // namespace

// Each folder's name is added before the recursion into it: with prefix "orva/", the folder "bin"
// gives "orva/bin" and then its contents after "orva/bin/". On failure the names found so far stay
// in the list; the overload below drops them.
bool listEntries(const QString& folder, const QString& prefix, QStringList* names, QString* error)
{
    QFileInfoList entries;
    if (!folderEntries(folder, &entries, error))
        return false;
    for (const QFileInfo& fi : entries) {
        *names << prefix + fi.fileName();
        if (fi.isDir() && !listEntries(fi.absoluteFilePath(), prefix + fi.fileName() + QLatin1Char('/'), names, error))
            return false;
    }
    return true;
}

QStringList listEntries(const QString& folder, const QString& prefix, QString* error)
{
    QStringList names;
    QString refusal;
    const bool listed = listEntries(folder, prefix, &names, &refusal);
    return listedOrNone(listed, names, refusal, error);
}

bool zipEntries(const QDir& base, const QStringList& names, const QString& zipPath, QString* error)
{
    QString ignored;
    QString& why = error ? *error : ignored;
    why.clear();
    // The package streams into the replacement's draft, which takes the
    // file's place once it is whole.
    filereplace::Replacement replacement(zipPath);
    if (!replacement.begin(&why))
        return false;
    ForwardOnly draft(replacement.fd());
    bool written = false;
    {
        // The archive's directory is written by close(), and its last bytes may still be held in
        // the draft device. The pass() after this block sends them, so it has to come after the
        // archive is closed.
        QuaZip zip(&draft);
        // The draft stays open for what it still holds back.
        zip.setAutoClose(false);
        if (zip.open(QuaZip::mdCreate)) {
            written = writeEntries(&zip, draft, base, names, &why);
            zip.close();
            // The close result counts only if every entry went in; otherwise the reason from
            // writeEntries would be overwritten by a later one.
            if (written && zip.getZipError() != UNZ_OK) {
                why = QStringLiteral("the zip library failed: ") + zipReason(zip.getZipError());
                written = false;
            }
        } else {
            why = QStringLiteral("the zip library failed: ") + zipReason(zip.getZipError());
        }
    }
    // A failed write of the draft is what the user needs to hear, before
    // what the zip library made of it.
    if (!draft.pass()) {
        why = replacement.writeFailure(draft.error());
        return false;
    }
    // An incomplete archive does not reach commit(), because written is tested first.
    return written && replacement.commit(draft.given(), &why) == filereplace::Outcome::Replaced;
}

QJsonObject readPackageInfo(QIODevice* device)
{
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip))
        return {};
    QByteArray data;
    const bool found = zip.setCurrentFile(QString::fromLatin1(kInfoEntry)) && readInfoEntry(&zip, &data);
    zip.close();
    if (!found)
        return {};
    return QJsonDocument::fromJson(data).object();
}

QJsonObject readPackageInfo(const QString& zipPath)
{
    QFile file(zipPath);
    // The file is passed unopened, as QuaZip opens it itself; if that fails the result is an empty
    // object.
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
    // cleanPath drops a final "/", so it is remembered here and put back. "orva//bin/./" becomes
    // "orva/bin/", while "orva/../../x" becomes "../x" and is refused.
    const bool folder = name.endsWith(QLatin1Char('/'));
    const QString path = QDir::cleanPath(name);
    if (path.startsWith(QLatin1Char('/')) || path.contains(drive) || path == QLatin1String(".")
        || path == QLatin1String("..") || path.startsWith(QLatin1String("../")))
        return false;
    *cleaned = folder ? path + QLatin1Char('/') : path;
    return true;
}

bool scanEntries(QIODevice* device, QList<EntryInfo>* entries, QString* error)
{
    entries->clear();
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip)) {
        *error = QStringLiteral("cannot open the package");
        return false;
    }
    bool ok = true;
    // total never exceeds kMaxUnpackedBytes, so the subtraction below cannot wrap, while adding a
    // huge declared size to total could. With 1.5 GiB counted, 0.5 GiB is left and an entry of 1
    // GiB is refused.
    quint64 total = 0;
    for (bool more = zip.goToFirstFile(); more && ok; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        EntryInfo entry;
        if (!zip.getCurrentFileInfo(&info)) {
            *error = QStringLiteral("damaged package");
            ok = false;
        } else if (!safeEntryName(info.name, &entry.name)) {
            *error = QStringLiteral("unsafe entry name: ") + info.name;
            ok = false;
        } else if (info.uncompressedSize > kMaxUnpackedBytes - total) {
            *error = QStringLiteral("the package unpacks to more than %1 bytes").arg(kMaxUnpackedBytes);
            ok = false;
        } else {
            entry.size = info.uncompressedSize;
            total += entry.size;
            entries->append(entry);
        }
    }
    // goToNextFile() returns false both after the last entry and on an error; QuaZip reports
    // UNZ_OK only for the former.
    if (ok && zip.getZipError() != UNZ_OK) {
        *error = QStringLiteral("damaged package");
        ok = false;
    }
    zip.close();
    if (!ok)
        entries->clear();
    return ok;
}

bool readEntries(QIODevice* device, const TakeEntry& take, QString* error)
{
    QList<EntryInfo> entries;
    if (!scanEntries(device, &entries, error))
        return false;
    // The scan closed the device along with its archive, and QuaZip opens it again here, so the
    // device must allow being opened twice.
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip)) {
        *error = QStringLiteral("cannot open the package");
        return false;
    }
    bool ok = true;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more && ok && index < entries.size(); more = zip.goToNextFile()) {
        // Both walks follow the archive's order, so the index pairs the data with the name already
        // cleaned and the size already counted.
        const EntryInfo& entry = entries.at(index++);
        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read entry: ") + entry.name;
            ok = false;
            break;
        }
        ok = take(entry, &in);
        // Drain what take left, so the check sum covers the whole entry.
        while (ok && !in.read(kUnpackPiece).isEmpty()) {
        }
        // The position must be asked while the entry is open. It catches data that ends before the
        // declared size.
        const bool whole = quint64(in.pos()) == entry.size;
        in.close();
        if (ok && (in.getZipError() != UNZ_OK || !whole)) {
            *error = QStringLiteral("damaged entry: ") + entry.name;
            ok = false;
        }
    }
    // Fewer entries than the scan saw means that the second walk broke off.
    if (ok && index != entries.size()) {
        *error = QStringLiteral("damaged package");
        ok = false;
    }
    zip.close();
    return ok;
}

bool unzipPackage(const QString& zipPath, const QString& destination, QString* error)
{
    QString ignored;
    QString& why = error ? *error : ignored;
    QFile file(zipPath);
    QList<EntryInfo> entries;
    if (!scanEntries(&file, &entries, &why)) {
        qDebug() << "unzip refused" << zipPath << why;
        return false;
    }
    quint64 total = 0;
    for (const EntryInfo& entry : entries)
        total += entry.size;
    const QStorageInfo storage(existingFolderOf(destination));
    // scanEntries has capped the sum, so total cannot overflow. bytesAvailable() may be negative
    // when unknown, which qMax turns into 0 rather than a huge unsigned number.
    if (storage.isValid() && total > quint64(qMax<qint64>(storage.bytesAvailable(), 0))) {
        why = QStringLiteral("the package unpacks to %1 bytes, more than the %2 bytes free in %3")
                  .arg(total)
                  .arg(storage.bytesAvailable())
                  .arg(storage.rootPath());
        qDebug() << "unzip refused" << zipPath << why;
        return false;
    }
    QString dest = destination;
    if (!dest.endsWith(QLatin1Char('/')))
        dest += QLatin1Char('/');
    if (!QDir().mkpath(dest)) {
        why = QStringLiteral("cannot create ") + destination;
        return false;
    }
    // Names are simply appended to dest, hence the "/" added above. A file needs its folder made
    // by an earlier entry, which holds for packages that list folders before their contents.
    return readEntries(&file, [&](const EntryInfo& entry, QIODevice* data) {
        qDebug() << "archive.getZipName()=" << zipPath << "filePath=" << entry.name;
        if (!entry.name.endsWith(QLatin1Char('/')))
            return writeEntry(dest + entry.name, entry, data, &why);
        if (QDir().mkpath(dest + entry.name))
            return true;
        why = QStringLiteral("cannot create ") + dest + entry.name;
        return false;
    }, &why);
}

}  // namespace PackageArchive
