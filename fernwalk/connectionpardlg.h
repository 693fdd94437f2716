#pragma once

#include <QDialog>
#include <QString>

#include "fernwalkexport.h"
#include "sshconnection.h"

namespace Ui {
class ConnectionParDlg;
}

// The target and login of the explorer's SSH/SFTP connection: a controller,
// or the cloud file service as guest or as administrator. The controller's
// address, user name and time-out are remembered in "sftpConfig.ini" in the
// program folder; no password is ever written there.
class FERNWALK_EXPORT ConnectionParDlg : public QDialog
{
    Q_OBJECT

public:
    // The SSH part plus what the explorer needs to know of the choice.
    struct Parameters : QSsh::SshConnectionParameters
    {
        static constexpr QSsh::AuthenticationType AuthenticationByPassword = QSsh::AuthenticationTypePassword;

        bool cancelled = true;  // only OK clears it
        QString text;
        int mode = 0;           // 0 controller, 1 cloud service as guest, 2 as administrator
    };

    ConnectionParDlg(Parameters* parameters, QWidget* parent = nullptr);
    ~ConnectionParDlg() override;

    void loadIni();
    void saveIni();

    static QString settingsFile();

private slots:
    void on_ok_clicked();
    void on_cancel_clicked();

private:
    Ui::ConnectionParDlg* ui;
    Parameters* parameters;
};
