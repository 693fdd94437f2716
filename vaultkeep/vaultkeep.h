#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "nteleFileopreator.h"

class QTcpSocket;
class QTranslator;
class QTreeWidgetItem;
class Ui_Vaultkeep;

// The backup and update window: shows the controller's backup list as a
// tree of checkable items, has the controller back up the checked ones,
// follows the backup on the progress service and fetches the result, and
// uploads update packages and follows their installation. Hosts link the
// class whole.
class Q_DECL_EXPORT Vaultkeep : public QMainWindow
{
    Q_OBJECT
public:
    explicit Vaultkeep(QWidget* parent = nullptr);
    ~Vaultkeep() override;

    // Shows the controller's address and fetches its list again.
    void setCncIp(QString ip);
    void selectAllTopTree(bool checked);

    // The backup list file and the tree.
    void readIni(QString path);
    // False when the file could not be written.
    bool saveIni(QString path);
    bool isChannelExists(QString path);

    // Starts (on) or ends a watch on the progress service: kind 0 follows a
    // backup, kind 1 an installation.
    void setUpdateProcessVisiable(bool on, int kind);
    bool isWatching() const;

    // Run one FTP transfer to its end; true only when it arrived whole.
    // Kind 1 logs in as "ftp", any other as "root".
    bool uploadFile(QString local, QString remote, int kind);
    bool downloadFile(QString remote, QString local, int kind);

    // Uploads an update package and follows its installation.
    void updataCncPackage(QString file);

signals:
    void updataInf(int Process, QString Inf);

private slots:
    void on_treeWidget_itemChanged(QTreeWidgetItem* item, int column);
    void onRecBackupInf();
    void onRequireTmrout();
    void updateProgress(int present);
    void updateState(QString inf);
    void downAndReadIni();
    void startVaultkeep();
    void startAllVaultkeep();
    void cncUpdataFunction();
    void on_slePath_clicked();
    void on_deviceip_textChanged(QString arg1);
    void on_kxbinPath_textChanged(QString arg1);
    void onProgressDisconnected();

private:
    class BusyScope;

    bool refresh();
    void startBackup();
    bool runTransfer(const NTeleFileOpreator::NFtpCMD& transfer, int kind, bool showProgress);
    void handleReply(const QByteArray& reply);
    void fetchBackup(const QString& message);
    void endWatch(const QString& reason);
    void storeSetting(const QString& key, const QString& value);
    void retranslate();

    Ui_Vaultkeep* ui;
    QString listFilePath;
    int channelCount = 0;
    NTeleFileOpreator fileOperator;
    QTcpSocket* progressSocket = nullptr;
    QByteArray pendingRequest;
    QTimer requestTimer;
    int servicePercent = 0;
    int transferPercent = 0;
    QTranslator* translator = nullptr;

    QList<QAction*> actions;
    bool busy = false;
    // The tree holds a list that the last refresh fetched whole.
    bool listFresh = false;
    // Replies gathered since the last tick: the service marks no ends, so
    // what arrived between two ticks is one reply.
    QByteArray replyBuffer;
    bool awaitingReply = false;
    QElapsedTimer watchClock;
    QElapsedTimer requestClock;
    QElapsedTimer transferActivity;
};
