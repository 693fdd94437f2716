// Feeds arbitrary bytes as a reply of the command server and of the
// progress service. A text never carries a NUL byte; only "x" gives a
// percent and only "y" a message.

#include "controllerreplies.h"

#include <cstddef>
#include <cstdint>

namespace {

volatile size_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), int(size));
    const QString text = ControllerReplies::commandText(reply);
    if (text.contains(QChar(0)))
        __builtin_trap();
    const ControllerReplies::Progress progress = ControllerReplies::parseProgress(reply);
    switch (progress.kind) {
    case ControllerReplies::Progress::Percent:
        if (reply.at(0) != 'x' || !progress.text.isEmpty() || (!progress.percentValid && progress.percent != 0))
            __builtin_trap();
        break;
    case ControllerReplies::Progress::Message:
        if (reply.at(0) != 'y' || progress.text.contains(QChar(0)) || progress.percentValid)
            __builtin_trap();
        break;
    case ControllerReplies::Progress::Unknown:
        if ((!reply.isEmpty() && (reply.at(0) == 'x' || reply.at(0) == 'y')) || !progress.text.isEmpty())
            __builtin_trap();
        break;
    }
    sink = sink + size_t(text.size()) + size_t(progress.percent);
    return 0;
}
