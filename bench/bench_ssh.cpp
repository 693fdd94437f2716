// 50 MB upload and download through the SSH layer beside OpenSSH's sftp
// client, against the same private sshd in the same run. Needs root (the
// sshd fixture). Host: CNC_TEST_HOST, else 127.0.0.2.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>


#include <cstdio>

#include "cpuclock.h"
#include "sftpchannel.h"
#include "sshconnection.h"
#include "sshdfixture.h"
#include "testenv.h"

namespace {

constexpr qint64 fileSize = 50 * 1000 * 1000;
constexpr int rounds = 3;

double mbPerSecond(qint64 ms)
{
    return ms > 0 ? fileSize / 1e6 / (ms / 1000.0) : 0;
}

// The password goes to sftp through an askpass helper readable by root only.
qint64 runSftp(const SshdFixture& sshd, const QString& dir, const QString& commands)
{
    const QString askpass = dir + "/askpass.sh";
    QFile a(askpass);
    a.open(QIODevice::WriteOnly | QIODevice::Truncate);
    a.write(("#!/bin/sh\necho '" + sshd.password() + "'\n").toUtf8());
    a.close();
    a.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSH_ASKPASS", askpass);
    env.insert("SSH_ASKPASS_REQUIRE", "force");
    env.insert("DISPLAY", "none");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start("sftp", {"-q", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                     "-P", QString::number(sshd.port()), sshd.user() + "@" + sshd.host()});
    p.write(commands.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(120000);
    p.readAllStandardOutput();
    QFile::remove(askpass);
    return p.exitCode() == 0 ? t.elapsed() : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SshdFixture sshd(testenv::host(), SshdFixture::defaultPort);
    if (!sshd.start())
        return 1;
    const QString dir = testenv::scratchDir() + "/bench_ssh";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString local = dir + "/big.bin";
    {
        QFile f(local);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        for (qint64 n = 0; n < fileSize; n += block.size())
            f.write(block.constData(), qMin<qint64>(block.size(), fileSize - n));
    }

    QSsh::SshConnectionParameters p;
    p.host = sshd.host();
    p.port = sshd.port();
    p.userName = sshd.user();
    p.password = sshd.password();
    p.knownHostsFile = dir + "/known_hosts";
    QSsh::SshConnection connection(p);
    QSignalSpy connected(&connection, &QSsh::SshConnection::connected);
    QElapsedTimer login;
    login.start();
    connection.connectToHost();
    if (!connected.wait(20000)) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(connection.errorString()));
        return 1;
    }
    QSharedPointer<QSsh::SftpChannel> channel = connection.createSftpChannel();
    QSignalSpy initialized(channel.data(), &QSsh::SftpChannel::initialized);
    channel->initialize();
    if (!initialized.wait(20000))
        return 1;
    const qint64 layerLogin = login.elapsed();
    QString lastError;
    QSsh::SftpJobId done = 0;
    QObject::connect(channel.data(), &QSsh::SftpChannel::finished, [&](QSsh::SftpJobId id, const QString& e) {
        done = id;
        lastError = e;
    });
    auto timed = [&](QSsh::SftpJobId id, double* cpu) {
        QElapsedTimer t;
        t.start();
        const double c0 = cpuSeconds();
        const bool finished = QTest::qWaitFor([&] { return done == id; }, 120000);
        *cpu = cpuSeconds() - c0;
        return finished && lastError.isEmpty() ? t.elapsed() : -1;
    };

    const QByteArray original = testenv::fileDigest(local);
    // A transfer whose copy differs from the original counts as failed.
    int damaged = 0;
    const auto check = [&](const QString& copy, const char* what) {
        if (testenv::fileDigest(copy) == original)
            return true;
        std::fprintf(stderr, "%s: the copy differs from the original\n", what);
        ++damaged;
        return false;
    };

    std::printf("file %lld bytes, best of %d rounds\n", fileSize, rounds);
    qint64 bestUp = -1, bestDown = -1, bestSftpUp = -1, bestSftpDown = -1, bestIdle = -1;
    double cpuUp = 0, cpuDown = 0;
    for (int r = 0; r < rounds; ++r) {
        double cpu = 0;
        const qint64 up = timed(channel->uploadFile(local, "/home/root/orva/big.bin", QSsh::SftpOverwriteExisting), &cpu);
        if (up >= 0 && !check(sshd.localPath("/home/root/orva/big.bin"), "layer upload"))
            continue;
        if (up >= 0 && (bestUp < 0 || up < bestUp)) { bestUp = up; cpuUp = cpu; }
        const qint64 down = timed(channel->downloadFile("/home/root/orva/big.bin", dir + "/back.bin",
                                                        QSsh::SftpOverwriteExisting), &cpu);
        if (down >= 0 && !check(dir + "/back.bin", "layer download"))
            continue;
        if (down >= 0 && (bestDown < 0 || down < bestDown)) { bestDown = down; cpuDown = cpu; }

        // sftp's own connection set-up, measured alone, is taken off its figures.
        const qint64 idle = runSftp(sshd, dir, "pwd\n");
        const qint64 sUp = runSftp(sshd, dir, "put " + local + " /home/root/orva/big2.bin\n") - idle;
        const qint64 sDown = runSftp(sshd, dir, "get /home/root/orva/big2.bin " + dir + "/back2.bin\n") - idle;
        if (!check(sshd.localPath("/home/root/orva/big2.bin"), "sftp upload") || !check(dir + "/back2.bin", "sftp download"))
            continue;
        if (idle >= 0 && (bestIdle < 0 || idle < bestIdle)) bestIdle = idle;
        if (idle >= 0 && (bestSftpUp < 0 || sUp < bestSftpUp)) bestSftpUp = sUp;
        if (idle >= 0 && (bestSftpDown < 0 || sDown < bestSftpDown)) bestSftpDown = sDown;
    }
    std::printf("upload   layer %7.1f MB/s (%lld ms, CPU %.2f s)   sftp %7.1f MB/s   ratio %.0f %%\n",
                mbPerSecond(bestUp), bestUp, cpuUp, mbPerSecond(bestSftpUp),
                100.0 * mbPerSecond(bestUp) / qMax(1e-9, mbPerSecond(bestSftpUp)));
    std::printf("download layer %7.1f MB/s (%lld ms, CPU %.2f s)   sftp %7.1f MB/s   ratio %.0f %%\n",
                mbPerSecond(bestDown), bestDown, cpuDown, mbPerSecond(bestSftpDown),
                100.0 * mbPerSecond(bestDown) / qMax(1e-9, mbPerSecond(bestSftpDown)));
    std::printf("connect, login and SFTP start: layer %lld ms   sftp %lld ms (with its process start)\n",
                layerLogin, bestIdle);
    QDir(dir).removeRecursively();
    return bestUp < 0 || bestDown < 0 || damaged ? 1 : 0;
}
