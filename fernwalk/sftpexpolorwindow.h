#pragma once

// The SFTP file explorer as the console uses it. Sessions and panes are not
// built yet: the window shows that and never goes online.

#include "connectionpardlg.h"

#include <QMainWindow>

class QLabel;

class SftpExpolorWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit SftpExpolorWindow(QWidget* parent = nullptr);

    bool isOnline();
    void connect2Host(ConnectionParDlg::Parameters parameters);

    // The host of the last accepted request, for tests.
    QString host() const { return m_host; }

private:
    QLabel* m_label;
    QString m_host;
};
