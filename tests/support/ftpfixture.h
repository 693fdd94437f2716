#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "testenv.h"

// A real FTP server (Debian's pyftpdlib under /usr/bin/python3) on port 21 of
// the test's loopback address, with the controller's two accounts:
//   "root": its folder is root(); a controller path such as
//           /orva/usr/sys0000/config/x is root() + that path;
//   "ftp":  its folder is ftpHome() (root()/ftphome), so "updata/x" lands in
//           ftpHome() + "/updata/x".
// Both take the password the test set in CNC_LOGIN_PASSWORD (read at start();
// it reaches the server through its environment, not its command line).
// Beside it, the controller's command server on port 60006 that the FTP
// runner tells "sync": it answers each request, stays silent, or is absent.
// Passive data ports 30000-30100 on the same address; active mode works too.
// The server is stopped by its PID on stop() or destruction.
// pyftpdlib can lose a session that opens while an active-mode session is
// still closing (it unregisters a reused descriptor): after an active-mode
// session, let settle() pass before the next one.
//
//   qputenv("CNC_LOGIN_PASSWORD", "secret");
//   FtpFixture ftp;                       // testenv::host()
//   QVERIFY(ftp.start());                 // or start(FtpFixture::Sync::Silent)
//   ftp.putFile("/orva/usr/sys0000/config/a.config", "bytes");
//   ... run the client against ftp.host() ...
//   QCOMPARE(ftp.fileBytes("/orva/usr/x"), expected);
//   QCOMPARE(ftp.syncRequests(), QList<QByteArray>{"sync"});
//
// Downloads of one file can be made to go wrong (read by the server at each
// SIZE and RETR, so they can change while it runs):
//   ftp.setGetFault("/backup/x.tar", {150000});              // half, then 226
//   ftp.setGetFault("/x", {1000, FtpFixture::GetFault::Stall}); // 1000, then silence
//   ftp.setGetFault("/x", {-1, {}, FtpFixture::GetFault::NoSize});
//   ftp.setSizeReply("/x", "213 9 bytes");                     // SIZE's reply as it stands
class FtpFixture
{
public:
    enum class Sync { Answer, Silent, Absent };

    struct GetFault
    {
        enum End { Reply226, Stall };
        // SIZE answers the true size, is refused, or answers `claimedSize`.
        enum Size { TrueSize, NoSize, ClaimedSize };
        // Bytes RETR sends from the file's start; -1: the whole file as usual.
        qint64 send = -1;
        // After `send` bytes: the data connection closes and 226 follows, or
        // it stays open and no reply comes.
        End end = Reply226;
        Size size = TrueSize;
        qint64 claimedSize = 0;
    };

    explicit FtpFixture(const QString& host = testenv::host());
    ~FtpFixture();
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    // Starts the server and waits until it listens; prints its stderr on failure.
    bool start(Sync sync = Sync::Answer, quint16 port = 21);
    void stop();
    bool isRunning() const;

    QString host() const { return m_host; }
    QString root() const;
    QString ftpHome() const;
    // root() + a controller path of the "root" account.
    QString localPath(const QString& remotePath) const;
    // Writes or reads a file under root(), folders made as needed.
    bool putFile(const QString& remotePath, const QByteArray& bytes) const;
    QByteArray fileBytes(const QString& remotePath) const;
    // Waits until a closing session is gone from the server.
    static void settle();
    // What each connection to the command server sent, oldest first.
    QList<QByteArray> syncRequests() const;
    // Local paths (as localPath() gives them) of the uploads the client
    // aborted or left unfinished, oldest first.
    QStringList incompleteUploads() const;
    // Makes the downloads of a controller path go wrong; clearGetFaults()
    // puts every file back to normal.
    bool setGetFault(const QString& remotePath, const GetFault& fault);
    // SIZE of that path is answered with `reply` as it stands (a reply of
    // several lines has them apart by "\r\n"), beside its other faults.
    bool setSizeReply(const QString& remotePath, const QString& reply);
    bool clearGetFaults();

private:
    bool writeFaults() const;

    QString m_host;
    QTemporaryDir m_dir;
    QProcess m_process;
    QJsonObject m_faults;
};
