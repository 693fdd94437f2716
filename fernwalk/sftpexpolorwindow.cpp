#include "sftpexpolorwindow.h"

#include <QLabel>

SftpExpolorWindow::SftpExpolorWindow(QWidget* parent) : QMainWindow(parent), m_label(new QLabel(this))
{
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setText(tr("The SFTP file explorer is not built yet."));
    setCentralWidget(m_label);
}

bool SftpExpolorWindow::isOnline()
{
    return false;
}

void SftpExpolorWindow::connect2Host(ConnectionParDlg::Parameters parameters)
{
    if (parameters.cancelled)
        return;
    m_host = parameters.host;
    m_label->setText(tr("The SFTP file explorer is not built yet.") + QLatin1Char('\n') + m_host);
}
