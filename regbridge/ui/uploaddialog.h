#pragma once

// Moves the configuration file to and from the controller by FTP. A download
// replaces the local file only when it has completed, keeping all about it
// but its bytes (the operator's get does that). Closing the dialog abandons a
// transfer still running.

#include "nteleFileopreator.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class uploadDialog : public QDialog
{
    Q_OBJECT
public:
    static const char* const RemotePath;

    explicit uploadDialog(QWidget* parent = nullptr);
    ~uploadDialog() override;

    // True once a download has replaced the local file.
    bool downloadCompleted() const { return m_downloaded; }

    QString localFilePath;

private slots:
    void on_upload_clicked();
    void updateProgress(int percent);
    void updateState(QString text);
    void on_download_clicked();

private:
    void buildForm();
    QString settingsPath() const;
    void onListFinished(int type);

    NTeleFileOpreator m_operator;
    QString m_programDir;
    QLineEdit* ipInput;
    QPushButton* upload;
    QPushButton* download;
    QProgressBar* progressBar;
    QLabel* state;
    bool m_downloaded = false;
};
