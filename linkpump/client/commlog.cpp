#include "commlog.h"

#include "asynchronousclient.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<QDateTime (*)()> g_clock{nullptr};
std::atomic<bool> g_installed{false};
// The handler that installing this one replaced.
std::atomic<QtMessageHandler> g_replaced{nullptr};

QDateTime now()
{
    QDateTime (*clock)() = g_clock.load();
    return clock ? clock() : QDateTime::currentDateTime();
}

QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

}  // namespace

namespace commlog {

QString line(const QDateTime& time, const QString& message)
{
#if ASYNC_CLIENT_NEWEST
    const QString stamp = time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ddd"));
#else
    const QString stamp = time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ddd"));
#endif
    return QStringLiteral("%1: %2").arg(stamp, message);
}

QString filePath(const QDateTime& time)
{
    return QDir::currentPath() + QStringLiteral("/logs/CommLog") + time.toString(QStringLiteral("_yyyy-MM-dd-hh"))
           + QStringLiteral(".txt");
}

void setClock(QDateTime (*clock)())
{
    g_clock = clock;
}

void install(bool on)
{
    g_installed = on;
    const QtMessageHandler before = qInstallMessageHandler(on ? commLogMessageHandler : nullptr);
    if (on && before != commLogMessageHandler)
        g_replaced = before;
}

bool installed()
{
    return g_installed;
}

bool handled()
{
    if (g_installed)
        return true;
    // Qt tells the installed handler only by replacing it, and names its
    // default handling by a handler of its own.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    const QtMessageHandler fallback = qInstallMessageHandler(nullptr);
    if (current != fallback)
        qInstallMessageHandler(current);
    return current != fallback;
}

void withdraw()
{
    const QtMessageHandler current = qInstallMessageHandler(g_replaced);
    if (current != commLogMessageHandler)
        qInstallMessageHandler(current);
    g_installed = false;
}

}  // namespace commlog

void commLogMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&logMutex());
    const QDateTime time = now();
    const QString path = commlog::filePath(time);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stdout, "%s\n", path.toLocal8Bit().constData());
        std::fflush(stdout);
        return;
    }
    QTextStream out(&file);
    out << commlog::line(time, message) << "\r\n";
    out.flush();
    file.close();
}
