#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QTimer>

#include "connectionpardlg.h"
#include "fernwalkexport.h"
#include "nsftp.h"

class NFileWidget;
class QProgressBar;
class QTreeWidgetItem;
class Textshaper;

namespace Ui {
class SftpExpolorWindow;
}

// The SFTP file explorer: the remote pane on the left, the local pane and
// the code editor on the right, the transfer list and the log below. The
// window owns one SFTP client for its whole life; a remote file opened from
// the remote pane is edited here and sent back when saved.
class FERNWALK_EXPORT SftpExpolorWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SftpExpolorWindow(QWidget* parent = nullptr);
    ~SftpExpolorWindow() override;

    bool isOnline();
    void loadStyle(QString fileName);

    static QString getTimeStr(int seconds);
    static QString getSpeedStr(int bytesPerSecond);
    static QList<QFileInfo> GetFileList(QString path);

public slots:
    void connect2Host(ConnectionParDlg::Parameters parameters);

protected slots:
    void onSftpOnLine();
    void onSftpOffLine();
    void onOpenFileRequest(QString localPath, QString remotePath);
    void onSave2Tele(QString localPath, QString remotePath);
    void onSftpInfAvaliable(QString text);

    void onCreatJobs(QList<NSftp::JobInf> jobs);
    void onSingleJobFinished(QSsh::SftpJobId id);
    void onHandleFileInfo(QSsh::SftpJobId id, const QList<QSsh::SftpFileInfo>& infos);
    void onCheckProgressTmrout();

private slots:
    void on_actionDev_triggered();
    void on_actionBlack_triggered();
    void on_actionBlue_triggered();
    void on_actionBrown_triggered();
    void on_actionDarkgray_triggered();
    void on_actionGray_triggered();
    void on_actionLightgray_triggered();
    void on_actionSilvery_triggered();
    void on_actionConnect_triggered();
    void on_actionDisconnect_triggered();

private:
    void updateProgress(int done, int count, quint32 jobId);
    // Forgets every measurement; the rows stay.
    void clearMeasurements();

    Ui::SftpExpolorWindow* ui;
    NSftp* sftp;
    NFileWidget* localWidget = nullptr;
    NFileWidget* remoteWidget = nullptr;
    Textshaper* editor = nullptr;

    QMap<QSsh::SftpJobId, QTreeWidgetItem*> jobId2Item;
    QMap<QTreeWidgetItem*, QProgressBar*> item2Bar;
    QMap<QSsh::SftpJobId, QElapsedTimer*> jobId2StartTime;
    QSet<QElapsedTimer*> startTimes;
    QMap<QSsh::SftpJobId, NSftp::JobInf> jobId2Inf;
    QMap<QString, QSsh::SftpJobId> statingTargets;
    QMap<QSsh::SftpJobId, QSsh::SftpJobId> statejobId2UploadJobId;
    QTimer progressTimer;
};
