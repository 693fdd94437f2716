#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "sftpchannel.h"
#include "sshconnection.h"

class QTcpSocket;

Q_DECLARE_LOGGING_CATEGORY(nsftpLog)

// The explorer's SSH/SFTP client: one connection and its SFTP channel, the
// remote operations as channel jobs, and the controller's command server and
// progress service clients. Every operation returns at once; its end comes
// as jobFinished(id, error) with the id it returned, the error empty on
// success, or as jobCanceled() when the user declined before any job started.
class NSftp : public QObject
{
    Q_OBJECT
public:
    struct JobInf
    {
        QSsh::SftpJobId jobId = 0;
        bool isUpload = false;
        bool isDir = false;
        QString source;  // local for an upload, remote for a download
        QString target;
        int size = 0;    // low 32 bits of a file's size; 0 for a folder
    };

    // States as getConnectFlag() reports them.
    enum State {
        Unconnected = 0, Connecting = 1, Connected = 2, Uploading = 3, Downloading = 4, Removing = 5,
        CreatingDir = 6, CreatingFile = 7, Listing = 9, Renaming = 10, Disconnected = 12
    };

    NSftp();
    ~NSftp() override;

    void connect2Host(const QSsh::SshConnectionParameters& parameters);
    void disconnectFromHost();
    int getConnectFlag() const { return m_state; }

    QSsh::SftpJobId listPath(QString path);
    QSsh::SftpJobId creatFile(QString path);
    QSsh::SftpJobId creatDirs(QString path);
    QSsh::SftpJobId renameFileOrDir(const QString& oldPath, const QString& newPath);
    bool hasFileName(QString name) const;
    QSsh::SftpFileInfo findTeleFineInfo(QString path) const;
    bool hasLocalFile(QString path) const;

    QSsh::SftpJobId uploadFilesOrDirs(QStringList paths, QString targetDir);
    QSsh::SftpJobId downloadFilesOrDirs(QStringList paths, QString targetDir);
    QSsh::SftpJobId removeFilesOrDirs(QStringList paths);

    // Whether the host is a controller (its command server and progress
    // service are asked) rather than the cloud file service.
    static bool isControllerHost(const QString& host);
    // A name from a server that may become a local file name.
    static bool isSafeLocalName(const QString& name);

    QSharedPointer<QSsh::SftpChannel> m_channel;
    // The entries of the last listing that ended, of the folder lsDirPath:
    // what the remote pane shows. A listing under way gathers its entries
    // apart and puts them here when it ends, so that a download or a question
    // asked meanwhile still finds the names the user sees.
    QList<QSsh::SftpFileInfo> lsDirInfoList;

signals:
    void onLine();
    void offLine();
    void jobFinished(QSsh::SftpJobId job, const QString& error = QString());
    void singleJobFinished(QSsh::SftpJobId job);
    void jobCanceled();
    void creatJobs(QList<NSftp::JobInf> jobs);
    void sftpInfAvaliable(QString text);

private slots:
    void handleConnected();
    void handleError();
    void handleDisconnected();
    void handleChannelInitialized();
    void handleChannelInitializationFailure(const QString& reason);
    void handleJobFinished(QSsh::SftpJobId job, const QString& error);
    void handleFileInfo(QSsh::SftpJobId job, const QList<QSsh::SftpFileInfo>& entries);
    void handleDirAllFile(QList<QSsh::SftpFileInfo> entries);
    void handleChannelClosed();

    void tcpRdData();
    void tcpError();
    void onuplatePackTmrout();
    void uplatePackRdData();
    void uplatePackError();

private:
    // What a job of this client belongs to.
    enum class Kind { List, CreateDir, CreateFile, Rename, Upload, Download, Removal, RemovalListing };

    // The outstanding jobs of one batch call and the errors met so far.
    struct Batch
    {
        QMap<QSsh::SftpJobId, QString> jobs;
        QSsh::SftpJobId id = 0;
        QStringList errors;
    };

    enum class ReplaceAnswer { ReplaceAll, Replace, Skip };
    ReplaceAnswer askReplace(const QString& name);
    QSsh::SftpJobId creatItem(const QString& path, bool dir);
    void dropConnection();
    void finishBatch(Batch& batch);
    void batchJobDone(Batch& batch, QSsh::SftpJobId job, const QString& error);
    QSsh::SftpJobId startRemoval(const QString& path, bool isDir, const QString& parent);
    void removalListingDone(QSsh::SftpJobId job, const QString& error);
    void removalJobDone(QSsh::SftpJobId job, const QString& error);
    void finishFolder(const QString& dir);
    void removalChildDone(const QString& parent, bool ok);
    void reportError(const QString& text);
    void reportNotice(QSsh::SftpJobId job, const QString& text);
    void finishLater(const QString& error);
    void endListing();

    void syncFile();
    void updatePack();
    void startSync();
    void commandReplyTimeout();
    void boundConnect(QTcpSocket* socket);

    int m_state = Unconnected;
    QSsh::SshConnectionParameters m_parameters;
    QSsh::SshConnection* m_connection = nullptr;
    Batch m_upload;
    Batch m_download;
    Batch m_removal;
    QSsh::SftpJobId creatJob = 0;
    QSsh::SftpJobId lsDirJob = 0;
    QSsh::SftpJobId renameJob = 0;
    QString lsDirPath;
    QList<QSsh::SftpFileInfo> m_listing;  // of the listing under way, lsDirJob
    QString m_listingPath;
    QMap<QSsh::SftpJobId, Kind> m_jobs;
    // Folder removals: listing job to folder, its entries; folder to the
    // number of entries still being removed and whether all went well.
    QMap<QSsh::SftpJobId, QString> m_removalListings;
    QMap<QSsh::SftpJobId, QList<QSsh::SftpFileInfo>> m_removalEntries;
    QMap<QString, int> m_removalPending;
    QMap<QString, bool> m_removalFailed;
    QMap<QString, QString> m_removalParent;

    QTcpSocket* m_cmdSocket = nullptr;
    bool m_syncAgain = false;
    QTimer m_cmdReplyTimer;
    bool downloadPending = false;
    QTcpSocket* m_progressSocket = nullptr;
    QByteArray m_pendingRequest;
    QTimer m_pollTimer;
    bool m_installDone = false;
    bool m_packageUpload = false;
    quint64 m_connectAttempt = 0;
};

Q_DECLARE_METATYPE(NSftp::JobInf)
Q_DECLARE_METATYPE(QList<NSftp::JobInf>)
