/*
 * Builds a sibling program's absolute path and launches it through the caller's process object,
 * turning each refused or failed start into a short translated text.
 */
#include "toollauncher.h"

#include "programdir.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace toollauncher {

QString programPath(const QString& program)
{
    return cnc::programDir() + QLatin1Char('/') + program;
}

QString start(QProcess& process, const QString& program)
{
    if (process.state() != QProcess::NotRunning) {
        return QCoreApplication::translate("Relaydesk", "%1 is still running")
            .arg(QFileInfo(process.program()).fileName());
    }
    const QString path = programPath(program);
    // Tested before the start so that a missing program gets its own message.
    if (!QFileInfo(path).isFile())
        return QCoreApplication::translate("Relaydesk", "%1 is not installed").arg(program);
    process.start(path, {}, QIODevice::ReadWrite);
    // Blocks the caller for at most 3000 ms.
    if (!process.waitForStarted(kStartWaitMs))
        return QCoreApplication::translate("Relaydesk", "%1 could not be started").arg(program);
    return QString();
}

}  // namespace toollauncher
