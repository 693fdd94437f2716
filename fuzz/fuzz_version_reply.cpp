// A "readVer" reply as the version viewer reads it: the object, then the
// modules of each group.
#include "versionreply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonObject reply =
        versionreply::parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    for (const char* key : versionreply::groupKeys)
        versionreply::modules(reply.value(QLatin1String(key)).toArray());
    return 0;
}
