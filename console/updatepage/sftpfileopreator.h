#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QAbstractSocket>
#include <QTimer>

#include "sftpchannel.h"
#include "sshconnection.h"

class QTcpSocket;

// Moves one file between the console and a controller over SFTP and reports
// what happens as text lines and a percentage. A transfer that fails reports
// its error text and no 100, so nobody mistakes it for a finished one.
class SFtpFileOpreator : public QObject
{
    Q_OBJECT
public:
    static constexpr int kProgressMs = 500;
    static constexpr quint16 kCommandPort = 60006;
    static constexpr int kSyncConnectMs = 1000;

    explicit SFtpFileOpreator(QObject* parent = nullptr);
    ~SFtpFileOpreator() override;

    void setParameters(const QString& host, const QString& userName, const QString& password);
    void upload(const QString& local, const QString& remote);
    void download(const QString& local, const QString& remote);
    void connect2Host();
    void resetConnect();
    // Sends "sync" to the controller command server without blocking; a
    // connect that has not succeeded within kSyncConnectMs is a failure.
    void sync();

    int currentMode() const { return mode; }

signals:
    void opreatorInf(QString text);
    void opreatorProgress(int percent);

private slots:
    void handleConnected();
    void handleError();
    void handleDisconnected();
    void handleChannelInitialized();
    void handleChannelInitializationFailure(const QString& reason);
    void handleJobFinished(QSsh::SftpJobId job, const QString& error);
    void handleFileInfo(QSsh::SftpJobId job, const QList<QSsh::SftpFileInfo>& entries);
    void handleChannelClosed();
    void tcpRdData();
    void ReadError(QAbstractSocket::SocketError error);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void report(const QString& text) { emit opreatorInf(text); }
    int percentOf(qint64 done) const;
    void stopTimer();

    QSsh::SshConnectionParameters parameters;
    QSsh::SshConnection* m_connection = nullptr;
    QSharedPointer<QSsh::SftpChannel> channel;
    int mode = 0;  // 0 idle, 1 upload, 2 download
    QString localPath;
    QString remotePath;
    QSsh::SftpJobId transferJob = QSsh::SftpInvalidJob;
    QSsh::SftpJobId statJob = QSsh::SftpInvalidJob;
    int timerId = 0;
    qint64 fileSize = 0;
    QTcpSocket* commandSocket = nullptr;
    QTimer syncConnectTimer;
};
