// Feeds arbitrary bytes as an update package: every entry is streamed with
// its name and declared size checked, the description entry is parsed, and
// each entry name goes through the name check on its own.

#include "packagearchive.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

volatile size_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    {
        QBuffer buffer(&bytes);
        QString error;
        PackageArchive::readEntries(&buffer, [](const PackageArchive::EntryInfo& e, QIODevice* data) {
            QString cleaned;
            if (!PackageArchive::safeEntryName(e.name, &cleaned))
                __builtin_trap();  // a refused name must never come back as an entry
            quint64 read = 0;
            for (QByteArray piece = data->read(4096); !piece.isEmpty(); piece = data->read(4096))
                read += quint64(piece.size());
            if (read > e.size)
                __builtin_trap();  // never more than the declared size
            sink = sink + size_t(read);
            return true;
        }, &error);
    }
    {
        QBuffer buffer(&bytes);
        sink = sink + size_t(PackageArchive::readPackageInfo(&buffer).size());
    }
    QString cleaned;
    sink = sink + size_t(PackageArchive::safeEntryName(QString::fromUtf8(bytes), &cleaned));
    return 0;
}
