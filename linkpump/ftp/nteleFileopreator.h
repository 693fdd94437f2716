#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#ifndef CNC_FTP_PATH_SIZE
#error "CNC_FTP_PATH_SIZE names the size of a record's path fields"
#endif

class QIODevice;
class QFtp;
class QTcpSocket;
class QTimer;

namespace filereplace {
class Replacement;
}

// Runs a list of FTP command records (connect, log in, put, get, make folder)
// one after the other on the owner's event loop, reports each step, and tells
// the controller's command server "sync" after every upload. Any error stops
// the list where it is; a list that ran to its end emits cmdListFinished.
// A get replaces its local file as every save of a user's file does
// (filereplace::Replacement): whole or not at all, keeping all about the file
// but its bytes; its draft is its own, so that a get killed midway leaves
// nothing that the next get or save of the file does not remove.
//
// Two builds share this source: CNC_FTP_LINKPUMP_BUILD (active mode, runs
// make-folder records, keeps the progress, goes on right after "sync") and
// the tool build (passive mode, status texts, goes on only when the command
// server answers).
class NTeleFileOpreator : public QObject
{
    Q_OBJECT
public:
    static constexpr int pathSize = CNC_FTP_PATH_SIZE;
    enum CmdType : int32_t { ConnectCmd = 0, LoginCmd = 1, PutCmd = 2, GetCmd = 3, MkdirCmd = 4,
        // A record a maker refused: a text too long for its field. Running it
        // stops the list with the reason held in the parameter area.
        RefusedCmd = -1 };

    struct ConnectCMDPar
    {
        char host[20];
    };
    struct LogInCMDPar
    {
        char user[20];
        char password[20];
    };
    struct FileCMDPar
    {
        char source[pathSize];
        char destination[pathSize];
    };
    struct NFtpCMD
    {
        int32_t type;
        char par[1000];
    };
    static_assert(sizeof(FileCMDPar) <= sizeof(NFtpCMD::par), "paths fit the parameter area");
    static_assert(sizeof(NFtpCMD) == 1004, "record layout");

    explicit NTeleFileOpreator(QObject* parent = nullptr);
    ~NTeleFileOpreator() override;

    static NFtpCMD makeConnectCMD(const QString& host);
    // Log in as "root" or "ftp" with the controller login password.
    static NFtpCMD makeLoginCMD();
    static NFtpCMD makeLoginCMDFtp();
    static NFtpCMD makeUploadCMD(const QString& localFile, const QString& remotePath);
    static NFtpCMD makeDownloadCMD(const QString& remotePath, const QString& localFile);
    static NFtpCMD makeMkdirCMD(const QString& remoteFolder);
    // Records from texts already in their 8-bit form (bytes put in unchanged).
    static NFtpCMD makeConnectCMD(const QByteArray& host);
    static NFtpCMD makeFileCMD(int32_t type, const QByteArray& source, const QByteArray& destination);

    // Starts the list and returns true at once; a running list is dropped.
    bool doCmd(QList<NFtpCMD> list);
    // Percent of the running upload or folder creation (Linkpump build).
    double currentProgress() const;
    // True from doCmd until the list has ended or stopped.
    bool isRunning() const;

signals:
    void opreatProgrss(int percent);
    void stateInf(QString text);
    void cmdListFinished(int type);
    // The list ended or stopped: the runner is idle again.
    void listEnded();

private slots:
    void ftpCommandStarted(int id);
    void ftpCommandFinished(int id, bool error);
    void updateDataTransferProgress(qint64 done, qint64 total);
    void recTideMillData();
    void syncPutFiles();
    void syncTimedOut();

private:
    void creatFtp();
    void exeNextCmd();
    void connectToHost(ConnectCMDPar par);
    void logInHost(LogInCMDPar par);
    void uploadFile(FileCMDPar par);
    void downLoadFile(FileCMDPar par);
    void mkdirOnHost(FileCMDPar par);
    void stopList(const QString& status = QString());
    // Puts the whole download in the local file's place, and goes on or stops.
    void saveDownload();
    void closeLocalFile();
    void dropSyncSocket();

    QFtp* ftp = nullptr;
    QTcpSocket* syncSocket = nullptr;
    // The source of a put, or the draft of a get.
    QIODevice* localFile = nullptr;
    // The replacement of a get's local file, whose draft localFile writes,
    // and that file as the record names it.
    std::unique_ptr<filereplace::Replacement> replacement;
    QString localPath;
    QString hostName;
    int32_t cmdIndex = -1;
    QList<NFtpCMD> cmdList;
    // Read by other threads through currentProgress.
    std::atomic<double> progress{0};
    bool running = false;
    QTimer* syncTimer = nullptr;
};
