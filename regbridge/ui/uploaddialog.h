#pragma once

// Moves the configuration file to and from the controller by FTP. A download
// lands in a draft beside the local file (beside what a link points to), the
// user's alone, or in a temporary folder of the user's alone where that
// folder takes no new file; it replaces the local file only when it has
// completed, keeping all about it but its bytes. Closing the dialog abandons
// a transfer still running.

#include "localfiles.h"
#include "nteleFileopreator.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTemporaryDir;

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
    // Where the next download lands. False (with the reason shown) when
    // nowhere.
    bool preparePartial();
    // Removes the running download's file; what tells where it stays when
    // it cannot be removed.
    QString dropPartial();
    void onListFinished(int type);
    void onListEnded();

    NTeleFileOpreator m_operator;
    QString m_programDir;
    QLineEdit* ipInput;
    QPushButton* upload;
    QPushButton* download;
    QProgressBar* progressBar;
    QLabel* state;
    // The temporary file of the running download; empty when none runs.
    QString m_partial;
    // The draft the running download lands in, beside the file.
    filereplace::OwnFile m_draft;
    // Holds the running download where the file's folder takes no new file.
    std::unique_ptr<QTemporaryDir> m_apart;
    bool m_downloaded = false;
};
