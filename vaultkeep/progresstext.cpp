/*
 * Interprets the payloads of progress replies with functions that keep no state, so the caller
 * must remember the last percent and pass it to the completion tests.
 */
#include "progresstext.h"

namespace progresstext {

int percent(const QByteArray& payload)
{
    bool ok = false;
    // The whole trimmed text must be a number: " 42 " gives 42, "4x" gives 0.
    const int value = payload.trimmed().toInt(&ok);
    return ok ? value : 0;
}

QString message(const QByteArray& payload)
{
    const int nul = payload.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? payload : payload.left(nul));
}

bool backupDone(const QString& message, int lastPercent)
{
    return lastPercent == 100 && message.contains(QStringLiteral("同步完成!"));
}

bool installDone(const QString& message, int lastPercent)
{
    return lastPercent == 100 && message.contains(QLatin1String("update state... 100%"));
}

QString backupName(const QString& message)
{
    const int bracket = message.indexOf(QLatin1Char(']'));
    // Handled apart, because the length below would be -1, which mid takes as the whole rest.
    if (bracket == 0)
        return QString();
    // For "[job1] ok" the bracket is at 5, so mid(1, 4) gives "job1".
    return bracket < 0 ? message.mid(1) : message.mid(1, bracket - 1);
}

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

}  // namespace progresstext
