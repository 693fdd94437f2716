#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "testenv.h"

// A real SFTP server (Debian's asyncssh under /usr/bin/python3) that takes
// the controller's own login, user "root", on a port of the test's address:
// the update page logs in as "root", which the private sshd has not. Its
// remote file system is the folder root(): a remote path such as
// /home/ftp/updata/x is root() + that path. The password is the one the test
// set in CNC_LOGIN_PASSWORD (read at start(); it reaches the server through
// its environment). Each start makes a new host key. Stopped by its PID on
// stop() or destruction.
//
//   qputenv("CNC_LOGIN_PASSWORD", ...);
//   SftpFixture sftp(address);
//   QVERIFY(sftp.start());
//   QDir().mkpath(sftp.localPath("/home/ftp/updata"));
class SftpFixture
{
public:
    explicit SftpFixture(const QString& host = testenv::host());
    ~SftpFixture();
    SftpFixture(const SftpFixture&) = delete;
    SftpFixture& operator=(const SftpFixture&) = delete;

    // Starts the server and waits until it listens; prints its stderr on failure.
    bool start(quint16 port = 22);
    void stop();

    QString host() const { return m_host; }
    QString root() const;
    // root() + a remote path.
    QString localPath(const QString& remotePath) const;

private:
    QString m_host;
    QTemporaryDir m_dir;
    QProcess m_process;
};
