#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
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

    // Starts the server and waits until it listens; prints its stderr on
    // failure. late: "REQUEST=SECONDS" items (open, close, opendir, rename):
    // every such request is answered that late, the connection live meanwhile.
    bool start(quint16 port = 22, const QStringList& late = {});
    void stop();

    QString host() const { return m_host; }
    // The server's process, for a test that stops it (SIGSTOP) as a server
    // that no longer answers at all.
    qint64 processId() const { return m_process.processId(); }
    QString root() const;
    // root() + a remote path.
    QString localPath(const QString& remotePath) const;

private:
    QString m_host;
    QTemporaryDir m_dir;
    QProcess m_process;
};
