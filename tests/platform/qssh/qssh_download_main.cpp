// One download through the SSH layer in a process of its own, for tests that
// kill a download mid-way. The password comes from CNC_LOGIN_PASSWORD.
//
//   qssh_download HOST PORT USER KNOWN_HOSTS REMOTE LOCAL
//
// Exits 0 once the file is whole, 1 with the error on standard error. What
// the download notes beside its success goes to standard output.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "sftpchannel.h"
#include "sshconnection.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: qssh_download HOST PORT USER KNOWN_HOSTS REMOTE LOCAL\n");
        return 2;
    }
    QSsh::SshConnectionParameters p;
    p.host = args[1];
    p.port = quint16(args[2].toUInt());
    p.userName = args[3];
    p.password = qEnvironmentVariable("CNC_LOGIN_PASSWORD");
    p.knownHostsFile = args[4];
    p.timeout = 30;
    QSsh::SshConnection connection(p);
    QSharedPointer<QSsh::SftpChannel> channel;
    auto quit = [](const QString& error) {
        if (!error.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(error));
        QCoreApplication::exit(error.isEmpty() ? 0 : 1);
    };
    QObject::connect(&connection, &QSsh::SshConnection::error, [&] { quit(connection.errorString()); });
    QObject::connect(&connection, &QSsh::SshConnection::connected, [&] {
        channel = connection.createSftpChannel();
        QObject::connect(channel.data(), &QSsh::SftpChannel::initializationFailed, quit);
        QObject::connect(channel.data(), &QSsh::SftpChannel::notice, [](QSsh::SftpJobId, const QString& text) {
            std::printf("%s\n", qPrintable(text));
            std::fflush(stdout);
        });
        QObject::connect(channel.data(), &QSsh::SftpChannel::finished,
                         [&](QSsh::SftpJobId, const QString& error) { quit(error); });
        QObject::connect(channel.data(), &QSsh::SftpChannel::initialized, [&] {
            channel->downloadFile(args[5], args[6], QSsh::SftpOverwriteExisting);
        });
        channel->initialize();
    });
    connection.connectToHost();
    return app.exec();
}
