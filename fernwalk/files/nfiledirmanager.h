#pragma once

#include <QByteArrayList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include "sftpdefs.h"

class NFileItem;
class NSftp;

Q_DECLARE_LOGGING_CATEGORY(nfiledirmanagerLog)

// The file operations of one explorer pane. URLs name the files: scheme
// "file" for the local disk, "ftp" for the far side of the pane's SFTP
// client. Local requests end inside the call; remote ones start one SFTP job
// and end when the client reports it finished. Every request gets an id,
// and ends with finished(id, error) or, for a listing, listFinished(tree).
class NFileDirManager : public QObject
{
    Q_OBJECT

public:
    explicit NFileDirManager(QObject* parent = nullptr);

    void setSftp(NSftp* client);

    quint32 copyOpr(const QList<QUrl>& sources, const QUrl& target);
    quint32 deleteOpr(const QList<QUrl>& urls);
    quint32 renameOpr(const QUrl& oldUrl, const QUrl& newUrl);
    quint32 creatDirOpr(const QUrl& url);
    quint32 creatFileOpr(const QUrl& url);
    quint32 listDirOpr(const QUrl& url, NFileItem* item);
    void separateUrls(const QList<QUrl>& urls);

    // Local side.
    bool copyLocal2local(const QStringList& sources, const QString& target);
    bool localCpDir(const QString& source, const QString& targetParent);
    // Not empty, ".", ".." and without a path separator.
    static bool isPlainName(const QString& name);
    bool deleteLocalFD(const QStringList& paths);
    bool localRmDir(const QString& folder);
    bool renameLocalFD(const QString& oldPath, const QString& newPath);
    bool creatLocalDir(const QString& folder);
    bool creatLcalFile(const QString& file);
    NFileItem* listLocaltDir(const QString& folder, NFileItem* parent);

    // Remote side.
    bool copyTele2local(const QStringList& sources, const QString& target);
    bool copyLocal2Tele(const QStringList& sources, const QString& target);
    void deleteTeleFD(const QStringList& paths);
    void renameTeleFD(const QString& oldPath, const QString& newPath);
    void creatTeleFile(const QString& path);
    void creatTeleDir(const QString& path);
    void listTeleDir(const QString& path, NFileItem* item);

    int currentState() const { return state; }

signals:
    void finished(quint32 jobId, QString error);
    void listFinished(NFileItem* item);

public slots:
    void onSftpJobFinished(QSsh::SftpJobId job, const QString& error = QString());
    void onSftpJobCanceled();
    void onlistTeleDirFinished();
    void onCopyTele2LocalQueue();

private:
    // Asks a replace question; true for OK.
    static bool askReplace(const char* text);
    static bool refuseBadName(const QString& path);

    // Folder copies go by the bytes of the names (nativefolder.h).
    struct FolderCopy;
    // A file or folder by its device and inode.
    using FileId = QPair<quint64, quint64>;
    using Route = QVector<FileId>;
    enum class FileCopied { Yes, Declined, Failed };
    FileCopied copyOneFile(const QByteArray& from, const QByteArray& to, const QString& failed);
    bool copyFolder(const QByteArray& source, const QByteArray& targetParent, const Route& route, FolderCopy& copy);
    bool copyEntry(const QByteArray& path, const QByteArray& folder, const Route& route, FolderCopy& copy);
    bool keepAsLink(const QByteArray& source, const QByteArray& folder, const QByteArray& copied);

    // What the files a local copy replaced had to add, one "path: note" each.
    QStringList copyNotes;
    NSftp* sftp = nullptr;
    quint32 jobId = 0;
    QStringList telePaths;
    QStringList localPaths;
    QString localError;
    QString listingPath;
    int state = 0;
    QSsh::SftpJobId activeListJob = 0;
    QSsh::SftpJobId activeRenameJob = 0;
    QSsh::SftpJobId activeCreatJob = 0;
    QSsh::SftpJobId activeDeleteJob = 0;
    QSsh::SftpJobId activeDownloadJob = 0;
    QSsh::SftpJobId activeUploadJob = 0;
    QMap<quint32, quint32> sftpId2jobid;
    NFileItem* listParentItem = nullptr;
    QStringList downloadSources;
    QStringList downloadTargets;
};
