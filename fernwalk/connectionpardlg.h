#pragma once

// The connection parameters of an SSH/SFTP session as the explorer takes
// them.

#include <QString>

class ConnectionParDlg
{
public:
    struct Parameters
    {
        enum AuthenticationType { AuthenticationByPassword = 0, AuthenticationByKey = 1 };

        QString host;
        QString userName;
        QString password;
        QString privateKeyFile;
        int timeout = 10;
        int authenticationType = AuthenticationByPassword;
        quint16 port = 22;
        int options = 0;
        bool cancelled = false;
        QString text;
        // 0 controller, 1 cloud service as guest, 2 as administrator.
        int mode = 0;
    };
};
