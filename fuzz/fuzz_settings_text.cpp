// Feeds arbitrary bytes as a settings file's text: cut at its section
// headers, its parts must be its bytes; merged with no key its bytes stay;
// merged with a task's key (another group's keys removed), a text the merge
// takes must read back with that key, and merged again the same way it
// stays as it is.

#include "initext.h"

#include <QSettings>

#include <cstddef>
#include <cstdint>

namespace {

bool mergeNote(const QByteArray& text, QByteArray* merged)
{
    QString error;
    return initext::merge(
        text, [](QSettings& s) { s.setValue(QStringLiteral("2/task/note"), QStringLiteral("n")); },
        {QStringLiteral("9")}, merged, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    QByteArray joined;
    for (const QByteArray& part : initext::sectionParts(text))
        joined += part;
    if (joined != text)
        __builtin_trap();
    QByteArray same;
    QString error;
    if (initext::merge(text, [](QSettings&) {}, {}, &same, &error) && same != text)
        __builtin_trap();
    QByteArray merged;
    if (mergeNote(text, &merged)) {
        bool written = false;
        initext::parse(merged, [&written](QSettings& s) { written = s.value(QStringLiteral("2/task/note")) == "n"; },
                       &error);
        QByteArray again;
        if (!written || !mergeNote(merged, &again) || again != merged)
            __builtin_trap();
    }
    return 0;
}
