// Feeds arbitrary bytes as an update package: every entry is read with its
// name checked, the description entry is parsed, and each entry name goes
// through the name check on its own.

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
        QList<PackageArchive::Entry> entries;
        QString error;
        PackageArchive::readEntries(&buffer, &entries, &error);
        for (const PackageArchive::Entry& e : entries) {
            QString cleaned;
            if (!PackageArchive::safeEntryName(e.name, &cleaned))
                __builtin_trap();  // a refused name must never come back as an entry
            sink = sink + size_t(e.data.size());
        }
    }
    {
        QBuffer buffer(&bytes);
        sink = sink + size_t(PackageArchive::readPackageInfo(&buffer).size());
    }
    QString cleaned;
    sink = sink + size_t(PackageArchive::safeEntryName(QString::fromUtf8(bytes), &cleaned));
    return 0;
}
