/*
 * Gives the test executables their surroundings: addresses, scratch folders and shares of long
 * tables taken from the environment, small file and hex helpers, and child processes that are
 * started and waited for. Failures come back as return values, while the restart under Xvfb
 * replaces the process or ends it. Environment variables carry settings in, and also on to a rerun
 * of the executable, so a function that sets one has to run before whatever reads it.
 */
#include "testenv.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testenv {

QString host()
{
    const QByteArray h = qgetenv("CNC_TEST_HOST");
    return h.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(h);
}

bool inShard(int index)
{
    // An unset variable splits into one empty part, not two, so it ends in the "take every case"
    // branch below, as does a malformed value such as "3/2".
    const QList<QByteArray> shard = qgetenv("CNC_TEST_SHARD").split('/');
    bool okK = false, okN = false;
    const int k = shard.value(0).toInt(&okK);
    const int n = shard.value(1).toInt(&okN);
    if (shard.size() != 2 || !okK || !okN || n < 1 || k < 1 || k > n)
        return true;
    // With "2/3" the cases 1, 4 and 7 are taken: each leaves the remainder 1, which is K - 1.
    return index % n == k - 1;
}

QString scratchDir()
{
    QByteArray dir = qgetenv("CNC_TEST_SCRATCH");
    const QString path = dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/cnc-test") : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

QByteArray hex(const char* text)
{
    QByteArray compact(text);
    compact.replace(' ', QByteArray());
    return QByteArray::fromHex(compact);
}

QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool makeAccount(const QString& command, const QStringList& args)
{
    constexpr int attempts = 100;
    constexpr unsigned long retryMs = 100;
    constexpr int waitMs = 30000;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command, args);
        if (!p.waitForFinished(waitMs))
            p.kill();
        // After a kill this waits for the process to be gone, so that the exit status read next is
        // final.
        p.waitForFinished();
        const int rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // Any other result, a crash or a timeout included, is tried again after a pause.
        if (rc == 0 || rc == 9)
            return true;
        QThread::msleep(retryMs);
    }
    return false;
}

bool waitForLine(QProcess& process, const QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!out.contains(line) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Waits in slices of 100 ms, so that the deadline and the end of the process are noticed
        // even when nothing is printed.
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    // Looks at the gathered output once more: the line may have come with the last read, just as
    // the process ended or the time ran out.
    return out.contains(line);
}

bool startSlowProxy(QProcess& process, const QStringList& args)
{
    // The start limit of the other Python peers: a loaded machine running
    // the instrumented tests can take seconds to start one.
    constexpr int slowProxyStartMs = 30000;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(qEnvironmentVariable("CNCSIM_PYTHON", QStringLiteral("/usr/bin/python3")),
                  QStringList{qEnvironmentVariable("CNC_SOURCE_DIR") + "/tests/fernwalk/window/slowproxy.py"} + args);
    if (waitForLine(process, "ready\n", slowProxyStartMs))
        return true;
    qWarning("slow proxy on %s did not start: %s (state %d, exit code %d)", qPrintable(args.mid(0, 2).join(':')),
             qPrintable(process.errorString()), int(process.state()), process.exitCode());
    return false;
}

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

namespace {

bool setImmutableFlag(const QString& path, bool on)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO. Reading is enough, since the flag is set
    // through ioctl.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and one bit is changed, so that the file's other flags
    // survive. When the read fails nothing is set.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

}  // namespace

Immutable::Immutable(const QString& path) : m_path(path)
{
    m_ok = m_path.isEmpty() || setImmutableFlag(m_path, true);
    // An empty path tells lift() that there is no flag of this object's to clear.
    if (!m_ok)
        m_path.clear();
}

void Immutable::lift()
{
    if (!m_path.isEmpty())
        setImmutableFlag(m_path, false);
    m_path.clear();
}

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" gives 12345: the name is cut off, then the padding,
        // then the unit.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

void allowTestFunctionSeconds(int seconds)
{
    const qint64 ms = qint64(seconds) * 1000;
    bool ok = false;
    const qint64 set = qEnvironmentVariable("QTEST_FUNCTION_TIMEOUT").toLongLong(&ok);
    // Never lowers a limit already set that is long enough. Asking for 60 seconds with none set
    // gives 300000 ms, and 600 seconds gives 600000.
    if (!ok || set < ms)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qMax<qint64>(ms, 300000)));
}

void rerunUnderXvfb(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("CNC_UNDER_XVFB"))
        return;
    // Set before the exec, so that the new run finds it and returns above instead of starting Xvfb
    // again.
    qputenv("CNC_UNDER_XVFB", "1");
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Widgets paint without OpenGL. Through GLX every window loads Mesa's
    // software driver, which leaks an allocation and is unloaded before the
    // leak check, so that no suppression can name it.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1600x1000x24 -nolisten tcp")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // Returns only when xvfb-run could not be started; otherwise this process image is gone.
    execvp("xvfb-run", args.data());
    perror("xvfb-run");
    std::exit(1);
}

}  // namespace testenv
