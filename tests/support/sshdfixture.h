#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>

#include "testenv.h"

// A private OpenSSH server for tests, started as root on a loopback address.
//
//   SshdFixture sshd;                 // host testenv::host(), port defaultPort
//   QVERIFY(sshd.start());            // or start({/*sftp=*/false}) for no SFTP
//   params.host = sshd.host(); params.port = sshd.port();
//   params.userName = sshd.user(); params.password = cnc::loginPassword();
//
// start() makes, once per fixture:
// - a throwaway user (useradd/chpasswd) named after the address and port,
//   with a password the fixture chooses and puts into CNC_LOGIN_PASSWORD, so
//   code under test reads it through cnc::loginPassword();
// - a chroot tree at root(), root-owned, holding the controller's folders
//   "/home/root/orva/" and "/home/ftp/updata/" (owned by the user, who can
//   write anywhere below "/home"); localPath() maps a remote path into it;
// - its own host key and configuration (UsePAM no, password login only,
//   "Subsystem sftp internal-sftp").
//   start(false) leaves the SFTP subsystem out.
// sshd runs in the foreground (-D -e) and is stopped by its PID in stop() and
// in the destructor, which also removes the user. renewHostKey() gives the
// next start() a new host key, as a replaced or impostor server would have.
class SshdFixture
{
public:
    static constexpr quint16 defaultPort = 2222;

    explicit SshdFixture(const QString& host = testenv::host(), quint16 port = defaultPort);
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Starts sshd and waits until it accepts connections; prints why on failure.
    bool start(bool sftp = true);
    void stop();
    bool isRunning() const;
    void renewHostKey();

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // The chroot folder: the remote path "/a/b" is root() + "/a/b".
    QString root() const { return m_root; }
    QString localPath(const QString& remotePath) const { return m_root + remotePath; }
    // Gives a file or folder made by the test to the user, as if it had
    // written it itself.
    void chownToUser(const QString& path) const;
    // Sends sig to every process that serves a session now (each session's
    // monitor and its child, which holds the socket) and returns how many
    // it reached; the server goes on listening. SIGKILL drops the sessions,
    // SIGSTOP freezes them with their connections open, SIGCONT thaws them.
    int signalSessions(int sig) const;
    // The same for the processes that serve SFTP in the sessions only: their
    // connections stay served (an SSH keep-alive is answered), as by a
    // server whose file service is busy.
    int signalFileService(int sig) const;

    // The sessions open now stopped while it lives (their connections stay
    // open, nothing more comes from them), and thawed when it goes.
    class Freeze
    {
    public:
        explicit Freeze(const SshdFixture& sshd) : m_sshd(sshd), m_count(sshd.signalSessions(SIGSTOP)) {}
        ~Freeze() { m_sshd.signalSessions(SIGCONT); }
        Freeze(const Freeze&) = delete;
        Freeze& operator=(const Freeze&) = delete;
        // The processes stopped.
        int count() const { return m_count; }

    private:
        const SshdFixture& m_sshd;
        const int m_count;
    };

private:
    // Every process that serves a session now.
    QList<int> sessions() const;
    bool prepare();
    bool makeUser();
    bool makeHostKey();
    bool writeConfig(bool sftp);
    QString baseDir() const;

    QString m_host;
    quint16 m_port;
    QString m_user;
    QString m_password;
    QString m_dir;   // config, host key, chroot
    QString m_root;
    bool m_prepared = false;
    bool m_userMade = false;
    QProcess m_process;
};
