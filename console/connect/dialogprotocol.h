#pragma once

// The connection dialog: serial line or network, the controllers that answer
// discovery, and a new address for a directly cabled controller. Fills the
// caller's ConnectRequest; keeps its choices in group Protocol of
// "dialogProtocol.ini".

#include "connectrequest.h"

#include <QDialog>
#include <QStringList>

class QListWidgetItem;
class QTableWidgetItem;
class UdpSearchCncEngine;

namespace Ui {
class DialogProtocol;
}

class DialogProtocol : public QDialog
{
    Q_OBJECT
public:
    // The controller address a new-address field starts with.
    static const char* const kDefaultCncIp;

    DialogProtocol(ConnectRequest* request, QWidget* parent = nullptr);
    ~DialogProtocol() override;

    UdpSearchCncEngine* engine() const { return m_engine; }
    QString rememberedMac() const { return m_mac; }
    // True when the address may be sent; asks first for the common ranges.
    static bool confirmCncIp(const QString& address);

public slots:
    void updataOnlineCNC(QStringList found);

private slots:
    void on_tabWidget_currentChanged(int index);
    void on_availableRs232_itemClicked(QListWidgetItem* item);
    void on_pushButtonConnect_clicked();
    void on_pushButtonDisconnect_clicked();
    void on_availableTCP_itemClicked(QTableWidgetItem* item);
    void on_isConnectDirect_toggled(bool checked);
    void on_setCncIp_clicked();
    void on_refreshCnc_clicked();
    void on_comboBox_currentIndexChanged(const QString& text);

private:
    enum Column { NameColumn = 0, IdColumn = 1, IpColumn = 2, MacColumn = 3 };

    void initComboBoxes();
    void readSettings();
    void writeSettings();
    void findCncMac();
    bool checkCncIp();
    QString cellText(int row, int column) const;

    Ui::DialogProtocol* ui;
    ConnectRequest* m_request;
    UdpSearchCncEngine* m_engine = nullptr;
    QString m_mac;
};
