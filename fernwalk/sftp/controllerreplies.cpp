/*
 * Turns raw reply bytes into text or a progress value, keeping nothing between calls;
 * parseProgress reads the leading kind byte and leaves a message's text to commandText.
 */
#include "controllerreplies.h"

namespace ControllerReplies {

QString commandText(const QByteArray& reply)
{
    const int nul = reply.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? reply : reply.left(nul));
}

Progress parseProgress(const QByteArray& reply)
{
    Progress progress;
    if (reply.isEmpty())
        return progress;
    const QByteArray payload = reply.mid(1);
    if (reply.at(0) == 'x') {
        progress.kind = Progress::Percent;
        // "x 42" gives 42; "xab" is still Percent, but with percentValid false.
        progress.percent = payload.trimmed().toInt(&progress.percentValid);
        if (!progress.percentValid)
            progress.percent = 0;
    } else if (reply.at(0) == 'y') {
        progress.kind = Progress::Message;
        progress.text = commandText(payload);
    }
    return progress;
}

}  // namespace ControllerReplies
