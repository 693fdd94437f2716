#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

class PackageTool;
class QFileSystemModel;
class QTcpSocket;
class SFtpFileOpreator;

namespace Ui {
class FileManagerHMI;
}

// The console's update-package page: stages a controller's files, packs them
// into an update package, sends a package by SFTP and follows its
// installation on the controller's progress service.
class FileManagerHMI : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRecentPaths = 5;
    static constexpr int kRequestMs = 200;
    static constexpr quint16 kProgressPort = 60009;
    // The longest wait for the progress service's connection.
    static constexpr int kProgressConnectMs = 1000;

    explicit FileManagerHMI(QWidget* parent = nullptr);
    ~FileManagerHMI() override;

    // For tests: what the page holds.
    Ui::FileManagerHMI* form() const { return ui; }
    SFtpFileOpreator* operatorObject() const { return sftpOpreator; }
    bool isFollowing() const { return requestTimer.isActive(); }

private slots:
    void on_getSourcePathBtn_clicked();
    void on_zip_clicked();
    void on_zipIni_clicked();
    void on_ftpSendBtn_clicked();
    void on_sendExistPackage_clicked();
    void sendPackage(QString path);
    void on_autoSend_toggled(bool checked);
    void on_generateCncPath_clicked();
    void on_packageCncPath_clicked();
    void on_sendToCNC_clicked();
    void on_clearCncPath_clicked();
    void onRecCNCUpdateInf();
    void onRequireTmrout();
    void setSftpProgress(int percent);
    void setSftpInf(QString text);
    void on_pathComboBox_activated(const QString& path);
    void on_IPAddress_textChanged(const QString& text);

private:
    void setSending(bool on);
    void progressServiceFailed(const QString& reason);
    void rememberPath(const QString& path);
    // False, with *error, at a folder that cannot be read or the first file
    // that cannot be copied: the package would lack it.
    bool copyFilesByKind(const QString& from, const QString& to, QString* error);
    void showFolder(const QString& path);
    QString sourceFolder() const;
    QString packageFile() const { return sourceFolder() + packageSuffix; }
    QString stagingRoot() const { return sourceFolder() + QStringLiteral("/orva"); }
    void removeStagingRoot();
    void packingDone();
    QString channelFolder(int channel) const;

    Ui::FileManagerHMI* ui = nullptr;
    QFileSystemModel* fileModel = nullptr;
    PackageTool* packageTool = nullptr;
    SFtpFileOpreator* sftpOpreator = nullptr;
    QString packageSuffix;
    bool autoSendOn = false;
    QTcpSocket* progressSocket = nullptr;
    QTimer requestTimer;
    QTimer progressConnectTimer;
    QByteArray pendingRequest;
    QString logHeader;
    QStringList stagingFolders;
};
