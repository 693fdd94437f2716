#include "commlog.h"

#include "asynchronousclient.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdio>

namespace {

std::atomic<QDateTime (*)()> g_clock{nullptr};
std::atomic<bool> g_installed{false};
// The handler that installing this one replaced, and the loaded object its
// code lay in then (its start and file; null and empty for none). Plain
// data: the library's end reads it after any object with a destructor may
// be gone.
QBasicMutex g_replacedMutex;
QtMessageHandler g_replaced = nullptr;
const void* g_replacedBase = nullptr;
char g_replacedFile[PATH_MAX];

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

// The start and file of the loaded object that holds `handler`'s code.
const void* codeObject(QtMessageHandler handler, const char*& file)
{
    Dl_info where;
    if (!handler || dladdr(reinterpret_cast<void*>(handler), &where) == 0) {
        file = "";
        return nullptr;
    }
    file = where.dli_fname ? where.dli_fname : "";
    return where.dli_fbase;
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
    QMutexLocker lock(&g_replacedMutex);
    g_installed = on;
    const QtMessageHandler before = qInstallMessageHandler(on ? commLogMessageHandler : nullptr);
    if (on && before != commLogMessageHandler) {
        const char* file;
        g_replaced = before;
        g_replacedBase = codeObject(before, file);
        qstrncpy(g_replacedFile, file, sizeof g_replacedFile);
    }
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
    QMutexLocker lock(&g_replacedMutex);
    // A handler whose code went meanwhile (that of another library like
    // this one, unloaded first) is not put back: Qt's own handling is.
    const char* file;
    const bool loaded = codeObject(g_replaced, file) == g_replacedBase && qstrcmp(file, g_replacedFile) == 0;
    const QtMessageHandler current = qInstallMessageHandler(loaded ? g_replaced : nullptr);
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
