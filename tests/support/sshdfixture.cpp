/*
 * Runs a private sshd as a child process, with an account, chroot tree, host key and configuration
 * of its own. The first start() prepares the account, tree and key, and later ones reuse them; the
 * configuration is written anew each time. A start succeeds once a TCP connect to the port does.
 * Sessions are found by walking down the process tree from the server's PID, which lets tests
 * signal them apart from the listener. The destructor undoes the work in turn: server, account,
 * folder.
 */
#include "sshdfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

#include <sys/stat.h>
#include <sys/types.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int sshdStartMs = 10000;
constexpr int accountRetries = 100;  // other tests may hold the password file's lock
constexpr int accountRetryMs = 100;
const char sshdPath[] = "/usr/sbin/sshd";

// Runs a program to its end and returns its exit code, or -1 when it did not start or crashed.
// stdout and stderr come merged in output, which is left as it was when the program did not start.
int run(const QString& program, const QStringList& args, const QByteArray& input = {}, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    // Ends the program's standard input: chpasswd reads up to the end of it and would otherwise go
    // on waiting.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// sshd refuses a chroot with a component that is not root's or that others
// may write.
bool chrootable(const QString& path)
{
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct stat st;
        // 022 is the write bit of group and others: mode 0755 passes, 0775 does not. Every folder
        // from the path up to "/" has to pass.
        if (::stat(QFile::encodeName(p).constData(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022))
            return false;
        if (p == "/")
            return true;
        p = QFileInfo(p).path();
    }
}

int parentOf(int pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // "pid (comm) state ppid ...": the name may hold blanks, the last ")" ends it.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // In "12 (a b) S 7 ..." the rest is "S 7 ...", so item 1 is the parent, 7. A process that
    // ended before its file was opened gives -1.
    return rest.size() > 1 ? rest.at(1).toInt() : -1;
}

QString randomPassword()
{
    // Letters and digits only, without the easily confused l, o, I, O, 0 and 1. With no ':' or
    // line end in it the password fits the "user:password" line that chpasswd reads.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    // sizeof counts the closing NUL, so one is taken off; bounded() leaves out its upper limit.
    for (int i = 0; i < 24; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return out;
}

}  // namespace

SshdFixture::SshdFixture(const QString& host, quint16 port) : m_host(host), m_port(port)
{
    const QStringList octets = host.split('.');
    // The account is the machine's, not the network namespace's: the process
    // id keeps two runs of the tests on one machine apart.
    m_user = QStringLiteral("cncsftp%1x%2p%3q%4")
                 .arg(octets.value(2), octets.value(3))
                 .arg(port)
                 .arg(QCoreApplication::applicationPid());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SshdFixture::~SshdFixture()
{
    // The server goes before its account, since userdel can refuse a user that still has
    // processes.
    stop();
    // Asked apart from m_prepared: prepare() can fail after useradd worked, and the account must
    // go then too.
    if (m_userMade)
        run("userdel", {m_user});
    if (m_prepared)
        QDir(m_dir).removeRecursively();
}

QString SshdFixture::baseDir() const
{
    const QString scratch = testenv::scratchDir();
    // The scratch folder serves only if its whole path is fit for a chroot. Otherwise a folder
    // under /run is used, with its mode set outright because mkpath() depends on the umask.
    if (chrootable(scratch))
        return scratch;
    QDir().mkpath("/run/cnc-sshd");
    ::chmod("/run/cnc-sshd", 0755);
    return QStringLiteral("/run/cnc-sshd");
}

bool SshdFixture::prepare()
{
    // Later starts keep the account, password, tree and host key of the first.
    if (m_prepared)
        return true;
    m_dir = baseDir() + "/sshd-" + m_user;
    m_root = m_dir + "/root";
    // Clears a tree left under the same name, old host key included.
    QDir(m_dir).removeRecursively();
    if (!QDir().mkpath(m_root + "/home/root/orva") || !QDir().mkpath(m_root + "/home/ftp/updata")) {
        qWarning("SshdFixture: cannot make %s", qPrintable(m_root));
        return false;
    }
    ::chmod(QFile::encodeName(m_dir).constData(), 0755);
    ::chmod(QFile::encodeName(m_root).constData(), 0755);
    if (!makeUser() || !makeHostKey())
        return false;
    // The account must exist by now, as chownToUser() looks up its ids. Only /home and what is
    // below it go to the user; the chroot folder itself has to stay root's.
    for (const char* d : {"/home", "/home/root", "/home/root/orva", "/home/ftp", "/home/ftp/updata"})
        chownToUser(m_root + d);
    // sshd's privilege separation folder on Debian; without it sshd does not start.
    QDir().mkpath("/run/sshd");
    m_prepared = true;
    return true;
}

bool SshdFixture::makeUser()
{
    m_password = randomPassword();
    QString out;
    // Tries up to 100 times with 100 ms between, so a lock held for some seconds by another test
    // is waited out.
    for (int attempt = 0; attempt < accountRetries; ++attempt) {
        const int rc = run("useradd", {"-M", "-N", "-d", "/home/root", "-s", "/usr/sbin/nologin", m_user}, {}, &out);
        if (rc == 0 || rc == 9) {  // 9: left behind by an earlier run
            m_userMade = true;
            break;
        }
        QThread::msleep(accountRetryMs);
    }
    if (!m_userMade) {
        qWarning("SshdFixture: useradd %s failed: %s", qPrintable(m_user), qPrintable(out));
        return false;
    }
    for (int attempt = 0; attempt < accountRetries; ++attempt) {
        // Also gives an account left behind a new password. The environment variable is set only
        // once the account has it, so the two agree.
        if (run("chpasswd", {}, (m_user + ':' + m_password + '\n').toUtf8(), &out) == 0) {
            qputenv("CNC_LOGIN_PASSWORD", m_password.toUtf8());
            return true;
        }
        QThread::msleep(accountRetryMs);
    }
    qWarning("SshdFixture: chpasswd failed: %s", qPrintable(out));
    return false;
}

bool SshdFixture::makeHostKey()
{
    const QString key = m_dir + "/host_ed25519_key";
    // An existing key is kept; ssh-keygen would otherwise ask whether to overwrite it.
    if (QFile::exists(key))
        return true;
    QString out;
    if (run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}, {}, &out) == 0)
        return true;
    qWarning("SshdFixture: ssh-keygen failed: %s", qPrintable(out));
    return false;
}

void SshdFixture::renewHostKey()
{
    // With the old files gone makeHostKey() makes a new pair. A running sshd has loaded its key
    // already, so clients see the new one after the next start().
    QFile::remove(m_dir + "/host_ed25519_key");
    QFile::remove(m_dir + "/host_ed25519_key.pub");
    if (m_prepared)
        makeHostKey();
}

bool SshdFixture::writeConfig(bool sftp)
{
    QFile f(m_dir + "/sshd_config");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The chroot holds no programs, which is why SFTP is the internal-sftp built into sshd.
    // "PidFile none" suits a server that is stopped through its QProcess. AllowUsers lets in the
    // throwaway account alone.
    QString text = QStringLiteral(
        "ListenAddress %1\nPort %2\nHostKey %3/host_ed25519_key\nPidFile none\n"
        "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
        "PubkeyAuthentication no\nPermitRootLogin no\nStrictModes no\nAllowUsers %4\n"
        "ChrootDirectory %5\nLogLevel ERROR\nMaxStartups 100\nMaxSessions 100\nX11Forwarding no\n")
        .arg(m_host).arg(m_port).arg(m_dir, m_user, m_root);
    if (sftp)
        text += "Subsystem sftp internal-sftp\n";
    f.write(text.toUtf8());
    return true;
}

bool SshdFixture::start(bool sftp)
{
    stop();
    if (!prepare() || !writeConfig(sftp))
        return false;
    m_process.start(sshdPath, {"-D", "-e", "-f", m_dir + "/sshd_config"});
    if (!m_process.waitForStarted(5000)) {
        qWarning("SshdFixture: cannot run %s", sshdPath);
        return false;
    }
    // At LogLevel ERROR sshd does not announce that it listens, so the port is probed: up to 200
    // ms a connect, 50 ms between, 10 s in all.
    QDeadlineTimer deadline(sshdStartMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(m_host, m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    qWarning("SshdFixture: sshd on %s:%u did not start (its stderr is above)", qPrintable(m_host), m_port);
    stop();
    return false;
}

void SshdFixture::stop()
{
    // Also makes stop() harmless before the first start and when called twice.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // SIGTERM comes first and SIGKILL only after 5 s without an end. Both go to the listening
    // process alone, not to the sessions.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SshdFixture::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

void SshdFixture::chownToUser(const QString& path) const
{
    // Does nothing while the account does not exist, so a test calls it after start().
    if (const passwd* pw = ::getpwnam(m_user.toLocal8Bit().constData()))
        ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
}

int SshdFixture::signalSessions(int sig) const
{
    // The list is taken once, before any signal, and the count returned is its length.
    const QList<int> pids = sessions();
    for (const int pid : pids)
        ::kill(pid, sig);
    return pids.size();
}

int SshdFixture::signalFileService(int sig) const
{
    int count = 0;
    for (const int pid : sessions()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // sshd titles the process that serves SFTP "user@internal-sftp", which shows in its
        // command line. One that ended since the scan has no file to open and is passed over.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("@internal-sftp")) {
            ::kill(pid, sig);
            ++count;
        }
    }
    return count;
}

QList<int> SshdFixture::sessions() const
{
    if (m_process.state() != QProcess::Running)
        return {};
    // /proc is read once: on a busy machine a slow scan would let a transfer
    // end before the signal.
    QHash<int, int> parent;
    // Entries of /proc that are not numbers are no processes and are skipped. A process that ended
    // meanwhile is stored with parent -1, which matches no PID looked for.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok)
            parent.insert(pid, parentOf(pid));
    }
    QList<int> found;
    // Goes down the tree a generation at a time. With the server 100, a monitor 110 below it and
    // its child 111, the rounds find 110, then 111, then nothing, which ends the loop. The server
    // itself is not in the result.
    QList<int> parents{int(m_process.processId())};
    while (!parents.isEmpty()) {
        QList<int> next;
        for (auto it = parent.cbegin(); it != parent.cend(); ++it)
            if (parents.contains(it.value()) && !found.contains(it.key()))
                next << it.key();
        found << next;
        parents = next;
    }
    return found;
}
