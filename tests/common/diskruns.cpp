/*
 * Builds commands as lists of words in which each wrapper ends where the next program's words
 * begin, so wrappers nest by appending. A list from runner or withoutProc goes to runSave as its
 * wrapper, and an environment from shimmed as its env. runSave puts the time namespace outermost
 * and the helper innermost, then blocks until the helper ends or RunWaitMs has passed.
 */
#include "diskruns.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace diskruns {

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}


QStringList runner(mode_t umask, const writerrig::User* user, bool hideProc)
{
    QStringList command;
    if (hideProc)
        command << "unshare" << "--mount" << "--";
    // The word appended next becomes $0 and the rest "$@", so paths and text reach exec unsplit. A
    // umask of 022 is written as octal "022".
    command << "sh" << "-c"
            << QStringLiteral("umask %1 && %2exec \"$0\" \"$@\"")
                   .arg(umask, 3, 8, QLatin1Char('0'))
                   .arg(hideProc ? "mount -t tmpfs none /proc && " : "");
    // Comes after the shell, so that the mount still runs with the caller's rights.
    if (user)
        command << "setpriv" << QStringLiteral("--reuid=%1").arg(user->uid) << QStringLiteral("--regid=%1").arg(user->gid)
                << "--init-groups" << "--";
    return command;
}

QStringList withoutProc(mode_t umask)
{
    return runner(umask, nullptr, true);
}

// The environment of a process whose calls on the files of folder the
// fault shim counts (and, steered further, fails).
QProcessEnvironment shimmed(const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", CNC_FAULT_SHIM_PATH);
    // Without this, a sanitized helper stops at startup because the shim is loaded ahead of the
    // ASan runtime.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("CNC_FAULT_FOLDERS", folder);
    return env;
}


QString runSave(const QString& path, const QByteArray& text, const QProcessEnvironment& env, int bootedAgo,
                const QStringList& wrapper, const QString& how)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QStringList command;
    if (bootedAgo >= 0) {
        QFile uptime("/proc/uptime");
        uptime.open(QIODevice::ReadOnly);
        const qint64 up = uptime.readAll().split('.').value(0).toLongLong();
        // The offset is added to the real uptime: with 5000 s up and bootedAgo 60, -4940 makes the
        // boot clock read about 60.
        command << "unshare" << "--time" << "--boottime" << QString::number(bootedAgo - up) << "--";
    }
    command << wrapper << FILEREPLACE_RUN_PATH << path << QString::fromLatin1(text);
    if (!how.isEmpty())
        command << how;
    p.start(command.takeFirst(), command);
    if (!p.waitForFinished(RunWaitMs)) {
        p.kill();
        p.waitForFinished();
        return "the helper did not end";
    }
    const QByteArray said = p.readAllStandardOutput().trimmed();
    return QString::fromLocal8Bit(said.isEmpty() ? p.readAllStandardError().trimmed() : said);
}


}  // namespace diskruns
