// Upload and download of one file through the SSH layer beside OpenSSH's
// sftp client, against the same private sshd in the same run. Each side logs
// in once before anything is timed, so the figures are the transfers alone;
// after a warm-up round the rounds alternate which side goes first, every
// copy is checked against the original's digest, and medians are reported.
// Needs root (the sshd fixture). Host: CNC_TEST_HOST, else 127.0.0.2. The
// bench, sshd and sftp share one CPU (env CNC_BENCH_CPU, else the last one
// the caller allows).
//
//   bench_ssh [rounds, default 5] [megabytes, default 50]
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchsys.h"
#include "cpuclock.h"
#include "sftpchannel.h"
#include "sshconnection.h"
#include "sshdfixture.h"
#include "testenv.h"

namespace {

constexpr int loginTimeoutMs = 60000;
constexpr int transferTimeoutMs = 300000;
constexpr double goal = 1.0;  // at least sftp's rate
const QString remoteDir = QStringLiteral("/home/root/orva/");

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// OpenSSH's sftp client on one session, fed commands on its standard input.
// Its `pwd` answer marks the end of the commands before it.
class SftpReference
{
public:
    // Logs in; the password goes through an askpass helper readable by root
    // only, removed once the login is done. Returns the time the login took
    // (with the process start), or -1.
    qint64 start(const SshdFixture& sshd, const QString& dir)
    {
        const QString askpass = dir + "/askpass.sh";
        QFile a(askpass);
        if (!a.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        a.write(("#!/bin/sh\necho '" + sshd.password() + "'\n").toUtf8());
        a.close();
        a.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SSH_ASKPASS", askpass);
        env.insert("SSH_ASKPASS_REQUIRE", "force");
        env.insert("DISPLAY", "none");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        m_process.start("sftp", {"-q", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-P",
                                 QString::number(sshd.port()), sshd.user() + "@" + sshd.host()});
        const bool ready = m_process.waitForStarted() && ask("pwd", loginTimeoutMs);
        QFile::remove(askpass);
        return ready ? t.elapsed() : -1;
    }

    ~SftpReference()
    {
        m_process.write("bye\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    // Time of one command, or -1.
    qint64 timed(const QString& command)
    {
        QElapsedTimer t;
        t.start();
        return ask(command + "\npwd", transferTimeoutMs) ? t.elapsed() : -1;
    }

private:
    bool ask(const QString& commands, int timeoutMs)
    {
        m_process.write((commands + "\n").toUtf8());
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine()) {
                if (m_process.readLine().startsWith("Remote working directory"))
                    return true;
            }
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    QProcess m_process;
};

struct Round {
    double layerUp = 0, sftpUp = 0, layerDown = 0, sftpDown = 0;  // MB/s, 0 when failed
    double cpuUp = 0, cpuDown = 0;                               // the layer's CPU seconds
};

}  // namespace

int main(int argc, char** argv)
{
    // Before any process is started: sshd and sftp inherit the CPU.
    const int cpu = benchkit::pinToOneCpu();
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const qint64 fileSize = (argc > 2 ? qMax(1, atoi(argv[2])) : 50) * qint64(1000 * 1000);
    SshdFixture sshd(testenv::host(), SshdFixture::defaultPort);
    if (!sshd.start())
        return 1;
    const QString dir = testenv::scratchDir() + "/bench_ssh";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString local = dir + "/big.bin";
    {
        QFile f(local);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        for (qint64 n = 0; n < fileSize; n += block.size())
            f.write(block.constData(), qMin<qint64>(block.size(), fileSize - n));
    }
    const QByteArray original = testenv::fileDigest(local);
    // The downloads' source, put in place directly.
    const QString source = remoteDir + "source.bin";
    if (!QFile::copy(local, sshd.localPath(source)))
        return 1;
    sshd.chownToUser(sshd.localPath(source));

    QSsh::SshConnectionParameters p;
    p.host = sshd.host();
    p.port = sshd.port();
    p.userName = sshd.user();
    p.password = sshd.password();
    p.knownHostsFile = dir + "/known_hosts";
    QSsh::SshConnection connection(p);
    QElapsedTimer login;
    login.start();
    {
        QEventLoop loop;
        QObject::connect(&connection, &QSsh::SshConnection::connected, &loop, &QEventLoop::quit);
        QObject::connect(&connection, &QSsh::SshConnection::error, &loop, &QEventLoop::quit);
        QTimer::singleShot(loginTimeoutMs, &loop, &QEventLoop::quit);
        connection.connectToHost();
        loop.exec();
    }
    if (connection.state() != QSsh::SshConnection::Connected) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(connection.errorString()));
        return 1;
    }
    QSharedPointer<QSsh::SftpChannel> channel = connection.createSftpChannel();
    {
        QEventLoop loop;
        QObject::connect(channel.data(), &QSsh::SftpChannel::initialized, &loop, &QEventLoop::quit);
        QObject::connect(channel.data(), &QSsh::SftpChannel::initializationFailed, &loop, &QEventLoop::quit);
        channel->initialize();
        loop.exec();
    }
    if (channel->state() != QSsh::SftpChannel::Initialized)
        return 1;
    const qint64 layerLogin = login.elapsed();

    SftpReference sftp;
    const qint64 sftpLogin = sftp.start(sshd, dir);
    if (sftpLogin < 0) {
        std::fprintf(stderr, "sftp did not log in\n");
        return 1;
    }

    const auto rate = [&](qint64 ms) { return ms > 0 ? fileSize / 1e6 / (ms / 1000.0) : 0.0; };
    // A transfer whose copy differs from the original counts as failed.
    int failures = 0;
    const auto checked = [&](qint64 ms, const QString& copy, const char* what) {
        const bool whole = ms > 0 && testenv::fileDigest(copy) == original;
        QFile::remove(copy);
        if (whole)
            return rate(ms);
        std::fprintf(stderr, "%s: %s\n", what, ms > 0 ? "the copy differs from the original" : "failed");
        ++failures;
        return 0.0;
    };
    // One job of the layer, its wall time and the CPU time it took.
    const auto layerJob = [&](QSsh::SftpJobId id, double* cpu) -> qint64 {
        QString error = QStringLiteral("timed out");
        QEventLoop loop;
        QObject::connect(channel.data(), &QSsh::SftpChannel::finished, &loop, [&](QSsh::SftpJobId done, const QString& e) {
            if (done == id) {
                error = e;
                loop.quit();
            }
        });
        QTimer::singleShot(transferTimeoutMs, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        const double c0 = cpuSeconds();
        loop.exec();
        *cpu = cpuSeconds() - c0;
        const qint64 ms = t.elapsed();
        if (!error.isEmpty())
            std::fprintf(stderr, "layer: %s\n", qPrintable(error));
        return error.isEmpty() ? qMax<qint64>(1, ms) : -1;
    };

    std::vector<Round> results;
    // Round 0 warms the server and the caches up and is not counted.
    for (int r = 0; r <= rounds; ++r) {
        Round round;
        const auto layerUp = [&] {
            const QString target = remoteDir + "up-layer.bin";
            const qint64 ms = layerJob(channel->uploadFile(local, target, QSsh::SftpOverwriteExisting), &round.cpuUp);
            round.layerUp = checked(ms, sshd.localPath(target), "layer upload");
        };
        const auto sftpUp = [&] {
            const QString target = remoteDir + "up-sftp.bin";
            round.sftpUp = checked(sftp.timed("put " + local + " " + target), sshd.localPath(target), "sftp upload");
        };
        const auto layerDown = [&] {
            const QString target = dir + "/down-layer.bin";
            const qint64 ms = layerJob(channel->downloadFile(source, target, QSsh::SftpOverwriteExisting), &round.cpuDown);
            round.layerDown = checked(ms, target, "layer download");
        };
        const auto sftpDown = [&] {
            const QString target = dir + "/down-sftp.bin";
            round.sftpDown = checked(sftp.timed("get " + source + " " + target), target, "sftp download");
        };
        if (r % 2 == 1) {
            layerUp();
            sftpUp();
            layerDown();
            sftpDown();
        } else {
            sftpUp();
            layerUp();
            sftpDown();
            layerDown();
        }
        std::printf("round %d%s: upload layer %6.1f sftp %6.1f MB/s   download layer %6.1f sftp %6.1f MB/s\n", r,
                    r == 0 ? " (warm-up)" : "", round.layerUp, round.sftpUp, round.layerDown, round.sftpDown);
        if (r > 0)
            results.push_back(round);
    }

    const auto column = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : results)
            v.push_back(r.*field);
        return median(v);
    };
    std::printf("file %lld bytes, medians of %d rounds in alternating order, %s\n", fileSize, rounds,
                cpu >= 0 ? qPrintable(QStringLiteral("bench, sshd and sftp on CPU %1").arg(cpu)) : "not pinned");
    const auto line = [&](const char* name, double layer, double reference, double layerCpu) {
        std::printf("%-8s layer %7.1f MB/s (CPU %.2f s)   sftp %7.1f MB/s   ratio %.0f %% (goal %.0f %%: %s)\n", name,
                    layer, layerCpu, reference, 100.0 * layer / qMax(1e-9, reference), 100 * goal,
                    benchkit::verdict(layer >= goal * reference));
    };
    line("upload", column(&Round::layerUp), column(&Round::sftpUp), column(&Round::cpuUp));
    line("download", column(&Round::layerDown), column(&Round::sftpDown), column(&Round::cpuDown));
    std::printf("connect, login and SFTP start (not in the figures): layer %lld ms   sftp %lld ms (with its process start)\n",
                layerLogin, sftpLogin);
    QDir(dir).removeRecursively();
    return failures ? 1 : 0;
}
