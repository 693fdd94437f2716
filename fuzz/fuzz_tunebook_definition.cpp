// Feeds arbitrary bytes as a parameter definition file; what reads back is
// written again in the file's form and must read back the same way.

#include "parxmlfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ParXmlFile reader;
    if (!reader.read(&buffer))
        return 0;
    const QList<FunctionRecord> functions = reader.functions();
    const QString path = QDir::tempPath() + QStringLiteral("/fuzz_tunebook_definition.xml");
    ParXmlFile writer;
    if (!writer.write(path, functions, reader.header().version, reader.header().moduleCount, reader.form()))
        return 0;
    ParXmlFile again;
    if (!again.read(path))
        __builtin_trap();  // what the writer wrote must read back
    const int modules = std::min(reader.header().moduleCount, int(functions.size()));
    if (again.functions().size() != std::max(modules, 0))
        __builtin_trap();
    return 0;
}
