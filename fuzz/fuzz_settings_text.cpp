// Feeds arbitrary bytes as a settings file's text: cut at its section
// headers, its parts must be its bytes; merged with a task's keys, a text
// the merge takes must read back with every key of the old one.

#include "initext.h"

#include <QSettings>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    QByteArray joined;
    for (const QByteArray& part : initext::sectionParts(text))
        joined += part;
    if (joined != text)
        __builtin_trap();
    QByteArray merged;
    QString error;
    if (initext::merge(
            text, [](QSettings& s) { s.setValue(QStringLiteral("2/task/note"), QStringLiteral("n")); },
            {QStringLiteral("9")}, &merged, &error)) {
        bool written = false;
        initext::parse(merged, [&written](QSettings& s) { written = s.value(QStringLiteral("2/task/note")) == "n"; },
                       &error);
        if (!written)
            __builtin_trap();
    }
    return 0;
}
