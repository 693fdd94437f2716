#pragma once
// Shared by the SSH layer's tests: a recorder of a channel's job results, a
// connected session, and the files and folders the tests make and compare.
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>

#include "sftpchannel.h"
#include "sshconnection.h"
#include "sshdfixture.h"
#include "testenv.h"

namespace qsshtest {

using namespace QSsh;

constexpr int waitMs = 40000;

// A path in the server's folder of programs.
inline QString remoteDir(const QString& name)
{
    return "/home/root/orva/" + name;
}

// Records every job result of a channel by id.
class Results : public QObject
{
    Q_OBJECT
public:
    QMap<SftpJobId, QString> finished;
    QMap<SftpJobId, QList<SftpFileInfo>> info;
    QList<QList<SftpFileInfo>> dirFiles;

    explicit Results(SftpChannel* channel)
    {
        connect(channel, &SftpChannel::finished, this, [this](SftpJobId id, const QString& e) {
            finished.insert(id, e);
            emit changed();
        });
        connect(channel, &SftpChannel::fileInfoAvailable, this,
                [this](SftpJobId id, const QList<SftpFileInfo>& l) { info[id] += l; });
        connect(channel, &SftpChannel::downDirAllFileSig, this, [this](QList<SftpFileInfo> l) { dirFiles << l; });
    }

    // Woken by each result at once (qWaitFor would sleep in 10 ms steps).
    bool wait(SftpJobId id)
    {
        QEventLoop loop;
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        const auto c = connect(this, &Results::changed, &loop, [&] {
            if (finished.contains(id))
                loop.quit();
        });
        if (!finished.contains(id))
            loop.exec();
        disconnect(c);
        return finished.contains(id);
    }

signals:
    void changed();
};

// A connected connection with an initialised channel.
struct Session
{
    std::unique_ptr<SshConnection> connection;
    QSharedPointer<SftpChannel> channel;
    std::unique_ptr<Results> results;

    bool open(const SshConnectionParameters& p)
    {
        connection.reset(new SshConnection(p));
        QSignalSpy connected(connection.get(), &SshConnection::connected);
        connection->connectToHost();
        if (!connected.wait(waitMs)) {
            qWarning("connect: %s", qPrintable(connection->errorString()));
            return false;
        }
        channel = connection->createSftpChannel();
        results.reset(new Results(channel.data()));
        QSignalSpy initialized(channel.data(), &SftpChannel::initialized);
        channel->initialize();
        return initialized.wait(waitMs);
    }
};

// A login to the fixture's server at host:port.
inline SshConnectionParameters loginTo(const SshdFixture& sshd, const QString& knownHosts, quint16 port)
{
    SshConnectionParameters p;
    p.host = testenv::host();
    p.port = port;
    p.userName = sshd.user();
    p.password = sshd.password();
    p.timeout = 30;
    p.knownHostsFile = knownHosts;
    return p;
}

// The base of the SSH layer's test classes: a private server, its
// known-hosts file, a fresh local folder, the temporary folder where the
// layer keeps copies it cannot make beside their target, and the user's
// cache folder, where the old bytes of a file written in place are kept
// when its own folder takes no new entry.
class SshTestCase : public QObject
{
protected:
    bool startBed()
    {
        m_sshd.reset(new SshdFixture);
        if (!m_sshd->start())
            return false;
        m_knownHosts = testenv::scratchDir() + "/known_hosts";
        QFile::remove(m_knownHosts);
        m_local = freshDir("local");
        m_temp = freshDir("tmp");
        qputenv("TMPDIR", QFile::encodeName(m_temp));
        const QString cache = freshDir("cache");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        m_kept = cache + "/cnc-saves";
        return true;
    }

    SshConnectionParameters params(quint16 port = SshdFixture::defaultPort) const
    {
        return loginTo(*m_sshd, m_knownHosts, port);
    }

    bool open(Session& s, quint16 port = SshdFixture::defaultPort)
    {
        return s.open(params(port));
    }

    std::unique_ptr<SshdFixture> m_sshd;
    QString m_knownHosts;
    QString m_local;
    QString m_temp;
    QString m_kept;

private:
    static QString freshDir(const QString& name)
    {
        const QString dir = testenv::scratchDir() + "/" + name;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }
};

// A proxy that paces a connection, by default to about 800 KB/s, so a
// transfer through it lasts seconds on any machine. Stopped when it goes.
class SlowProxy
{
public:
    ~SlowProxy()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Listens on port of the test's address for the server at target, and
    // forwards at most chunk bytes each delayMs; with a buffer (bytes) the
    // bytes sent are taken only as fast as they go on, as on a slow link.
    bool start(quint16 port, quint16 target, int chunk = 16384, int delayMs = 20, int buffer = 0)
    {
        return testenv::startSlowProxy(m_process, {testenv::host(), QString::number(port), testenv::host(),
                                                   QString::number(target), QString::number(chunk),
                                                   QString::number(delayMs), QString::number(buffer)});
    }

private:
    QProcess m_process;
};

inline void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

inline QByteArray pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 16);
    }
    return out;
}

// Every name in a folder, hidden ones included.
inline QStringList entries(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A folder that takes no new entry while the lock lives: the immutable flag,
// or no write permission (which root ignores).
class FolderLock
{
public:
    FolderLock(const QString& dir, bool immutable) : m_dir(dir), m_flag(immutable ? dir : QString())
    {
        m_ok = immutable ? m_flag.ok() : QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~FolderLock() { QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    testenv::Immutable m_flag;
    bool m_ok = false;
};

// A FUSE mirror (bindfs) of a folder, mounted while it lives: a folder
// reached through a file server of its own, which a test may stop (SIGSTOP
// to pid()) as a share whose server is busy. Needs a mount namespace of the
// process's own (ownMountNamespace).
class FuseMirror
{
public:
    ~FuseMirror()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid(), SIGCONT);
        ::umount2(QFile::encodeName(m_mirror).constData(), MNT_DETACH);
        m_process.kill();
        m_process.waitForFinished();
    }

    // Why no mirror can be had here; empty where one can. ownMounts: the
    // process has a mount namespace of its own.
    static QString missing(bool ownMounts)
    {
        if (!ownMounts)
            return "no mount namespace of its own here (needs root)";
        return program().isEmpty() ? "bindfs is not installed" : QString();
    }

    // Mounts real, made empty, at mirror and waits until it is there.
    bool start(const QString& real, const QString& mirror)
    {
        m_mirror = mirror;
        QDir(real).removeRecursively();
        QDir().mkpath(real);
        QDir().mkpath(mirror);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program(), {"-f", "--no-allow-other", real, mirror});
        const auto device = [](const QString& path) {
            struct stat st;
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
        };
        return QTest::qWaitFor([&] { return device(mirror) != device(real); }, waitMs);
    }

    pid_t pid() const { return pid_t(m_process.processId()); }

private:
    static QString program() { return QStandardPaths::findExecutable("bindfs"); }

    QString m_mirror;
    QProcess m_process;
};

// Called before any thread: a mount namespace of this process's own, whose
// mounts vanish with it and never reach the machine's; false where none can
// be had (not root).
inline bool ownMountNamespace()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline QByteArray sha(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

}  // namespace qsshtest
