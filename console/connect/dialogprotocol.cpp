/*
 * Lets the user pick a serial port or a controller found on the network and writes the choice into
 * the caller's ConnectRequest, which the caller reads once the dialog has closed. The search
 * engine reports controllers to updataOnlineCNC(), which fills the table, re-selects the
 * remembered controller and finishes a pending address change. The form's values come from an ini
 * file in the constructor and go back to it in the destructor, so they are kept even when the user
 * closes without connecting.
 */
#include "dialogprotocol.h"

#include "nrs232.h"
#include "programdir.h"
#include "udpsearchcncengine.h"
#include "ui_dialogprotocol.h"

#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("Protocol/");

QString settingsPath()
{
    return cnc::programDir() + QStringLiteral("/dialogProtocol.ini");
}

}  // namespace

const char* const DialogProtocol::kDefaultCncIp = "192.168.1.200";

DialogProtocol::DialogProtocol(ConnectRequest* request, QWidget* parent)
    : QDialog(parent), ui(new Ui::DialogProtocol), m_request(request)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(cnc::programDir() + QStringLiteral("/ICO.bmp")));
    // The request's name field holds 19 characters and its terminator.
    ui->portBox->setMaxLength(ConnectRequest::NameChars);
    ui->IPcomboBox->lineEdit()->setMaxLength(ConnectRequest::NameChars);
    initComboBoxes();
    ui->FreeLEdit->setText(QStringLiteral("1024~65535"));
    // From here on a change of the local address box reaches the engine; until then its slot
    // returns early, so m_engine must be null while setupUi() runs.
    m_engine = new UdpSearchCncEngine;
    for (const QString& address : m_engine->localAddresses())
        ui->comboBox->addItem(address);
    connect(m_engine, &UdpSearchCncEngine::onLineCncNameIp, this, &DialogProtocol::updataOnlineCNC);
    // Called by hand because the tab already showing emits no change: it lists the serial ports or
    // starts the first search.
    on_tabWidget_currentChanged(ui->tabWidget->currentIndex());
    // Must follow the filling of the local address box, as it selects one of those entries.
    readSettings();
    ui->availableTCP->setStyleSheet(QStringLiteral("gridline-color: rgb(255, 170, 127)"));
    ui->setCncIpframe->hide();
    ui->isConnectDirect->hide();
}

DialogProtocol::~DialogProtocol()
{
    // Results must stop before the widgets go, since updataOnlineCNC() writes to them.
    // writeSettings() reads the same widgets, so it has to run before ui is deleted.
    disconnect(m_engine, &UdpSearchCncEngine::onLineCncNameIp, this, &DialogProtocol::updataOnlineCNC);
    delete m_engine;
    writeSettings();
    delete ui;
}

// The settings file stores positions in these lists, not their texts, so reordering or inserting
// entries changes what saved files mean. The defaults in readSettings() depend on it too: baud
// rate index 5 is 115200 and data bits index 3 is 8.
void DialogProtocol::initComboBoxes()
{
    ui->baudRateBox->addItems({"4800", "9600", "19200", "38400", "57600", "115200"});
    ui->dataBitsBox->addItems({"5", "6", "7", "8"});
    ui->stopBitsBox->addItems({"1", "1.5", "2"});
    ui->parityBox->addItems({tr("None"), tr("Even"), tr("Odd")});
    ui->queryModeBox->addItems({tr("Polling"), tr("EventDriven")});
    ui->flowControlBox->addItems({tr("Off"), tr("Hardware"), tr("Xon Xoff ")});
}

void DialogProtocol::readSettings()
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    const int mode = s.value(kGroup + "modeSel", 0).toInt();
    if (mode != ui->tabWidget->currentIndex())
        ui->tabWidget->setCurrentIndex(mode);
    ui->portBox->setText(s.value(kGroup + "port", "0").toString());
    ui->baudRateBox->setCurrentIndex(s.value(kGroup + "baudrate", 5).toInt());
    ui->dataBitsBox->setCurrentIndex(s.value(kGroup + "databits", 3).toInt());
    ui->parityBox->setCurrentIndex(s.value(kGroup + "parity", 0).toInt());
    ui->stopBitsBox->setCurrentIndex(s.value(kGroup + "stopbits", 0).toInt());
    ui->queryModeBox->setCurrentIndex(s.value(kGroup + "querymode", 0).toInt());
    ui->flowControlBox->setCurrentIndex(s.value(kGroup + "flowcontrol", 0).toInt());
    ui->portBox_tcp->setValue(s.value(kGroup + "tcpPortBox", 60000).toInt());

    const QString address = s.value(kGroup + "IPAddress").toString();
    ui->IPcomboBox->clear();
    ui->IPcomboBox->addItem(address);
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    const QString prefix = dot < 0 ? QString() : address.left(dot + 1);
    for (int i = 0; i < ui->comboBox->count(); ++i) {
        if (ui->comboBox->itemText(i).contains(prefix)) {
            ui->comboBox->setCurrentIndex(i);
            break;
        }
    }
    m_mac = s.value(kGroup + "MAC").toString();
    ui->fps->setValue(s.value(kGroup + "MaxFPS", 50).toInt());
    ui->cncIP->setText(s.value(kGroup + "cncIP", QString::fromLatin1(kDefaultCncIp)).toString());
}

void DialogProtocol::writeSettings()
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue(kGroup + "modeSel", ui->tabWidget->currentIndex());
    s.setValue(kGroup + "port", ui->portBox->text());
    s.setValue(kGroup + "baudrate", ui->baudRateBox->currentIndex());
    s.setValue(kGroup + "databits", ui->dataBitsBox->currentIndex());
    s.setValue(kGroup + "parity", ui->parityBox->currentIndex());
    s.setValue(kGroup + "stopbits", ui->stopBitsBox->currentIndex());
    s.setValue(kGroup + "querymode", ui->queryModeBox->currentIndex());
    s.setValue(kGroup + "flowcontrol", ui->flowControlBox->currentIndex());
    s.setValue(kGroup + "tcpPortBox", ui->portBox_tcp->value());
    s.setValue(kGroup + "IPAddress", ui->IPcomboBox->currentText());
    s.setValue(kGroup + "MAC", m_mac);
    s.setValue(kGroup + "MaxFPS", ui->fps->value());
    s.setValue(kGroup + "cncIP", ui->cncIP->text());
}

void DialogProtocol::on_tabWidget_currentChanged(int index)
{
    // Tab 0 is the serial page and tab 1 the TCP page, the same numbers that "modeSel" stores.
    if (index == 0) {
        ui->availableRs232->clear();
        ui->availableRs232->addItems(NRs232::availablePorts());
    } else if (index == 1) {
        m_engine->search();
        ui->refreshCnc->setEnabled(true);
    }
}

void DialogProtocol::on_refreshCnc_clicked()
{
    // Stays disabled while the search runs; updataOnlineCNC() enables it again when the result
    // arrives.
    ui->refreshCnc->setEnabled(false);
    m_engine->search();
}

void DialogProtocol::on_comboBox_currentIndexChanged(const QString& text)
{
    // Called while the form fills, before the engine exists.
    if (!m_engine)
        return;
    m_engine->setLocalIp(text.toLatin1());
    on_refreshCnc_clicked();
}

// Each entry is one controller, its fields parted by semicolons and laid into the columns in
// order. The same slot serves a plain refresh and the search that on_setCncIp_clicked() starts;
// the pending flag tells them apart.
void DialogProtocol::updataOnlineCNC(QStringList found)
{
    QTableWidget* table = ui->availableTCP;
    table->clearContents();
    table->setHorizontalHeaderLabels({tr("Name"), tr("ID"), tr("IP Address"), tr("MAC")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The disabled button is the only record that an address change is waiting for this search.
    const bool pending = !ui->setCncIp->isEnabled();
    // The address is set just when fewer than two controllers answered, because a broadcast
    // setting could reach several. With two or more the waiting change is dropped and its controls
    // are hidden.
    if (found.size() < 2) {
        ui->isConnectDirect->show();
        if (pending) {
            // Enabled before the question is asked: the message box runs its own event loop, and a
            // result arriving meanwhile would otherwise still look pending and ask again.
            ui->setCncIp->setEnabled(true);
            if (checkCncIp())
                m_engine->setCncIp(ui->cncIP->text());
        }
    } else {
        if (pending)
            ui->setCncIp->setEnabled(true);
        ui->isConnectDirect->hide();
        ui->isConnectDirect->setChecked(false);
        ui->setCncIpframe->hide();
    }
    table->setRowCount(found.size());
    for (int row = 0; row < found.size(); ++row) {
        const QStringList parts = found.at(row).split(QLatin1Char(';'));
        // Bounded by both sizes: surplus fields are dropped, and missing ones leave cells without
        // an item, which cellText() reads as empty. The table owns the items it is given.
        for (int c = 0; c < parts.size() && c < table->columnCount(); ++c)
            table->setItem(row, c, new QTableWidgetItem(parts.at(c)));
        // The controller of the last connection is known by its MAC, so its present address is
        // filled in even if it differs from the saved one.
        if (parts.size() >= 4 && parts.last() == m_mac)
            ui->IPcomboBox->setCurrentText(parts.at(IpColumn));
    }
    int width = 0;
    for (int c = 0; c < table->columnCount(); ++c)
        width += table->columnWidth(c);
    table->setMinimumWidth(width + 20);
    ui->refreshCnc->setEnabled(true);
}

QString DialogProtocol::cellText(int row, int column) const
{
    QTableWidgetItem* item = ui->availableTCP->item(row, column);
    return item ? item->text() : QString();
}

void DialogProtocol::on_availableTCP_itemClicked(QTableWidgetItem* item)
{
    const int row = item->row();
    if (QTableWidgetItem* ip = ui->availableTCP->item(row, IpColumn)) {
        // Clearing first leaves the clicked address as the sole entry, and so the current one.
        ui->IPcomboBox->clear();
        ui->IPcomboBox->addItem(ip->text());
    }
    // The name goes into the request at once, while the action is left for the Connect and
    // Disconnect buttons to set.
    if (QTableWidgetItem* name = ui->availableTCP->item(row, NameColumn))
        m_request->displayName = name->text();
}

void DialogProtocol::on_availableRs232_itemClicked(QListWidgetItem* item)
{
    ui->portBox->setText(item->text());
    m_request->displayName = item->text();
}

void DialogProtocol::on_isConnectDirect_toggled(bool checked)
{
    ui->setCncIpframe->setVisible(checked);
}

void DialogProtocol::on_setCncIp_clicked()
{
    // Nothing is set yet: this marks the change as pending, and updataOnlineCNC() carries it out
    // or drops it once the number of controllers is known.
    ui->setCncIp->setEnabled(false);
    m_engine->search();
}

bool DialogProtocol::confirmCncIp(const QString& address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return true;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int a = parts.at(0).toInt(&ok1, 10);
    const int b = parts.at(1).toInt(&ok2, 10);
    const int c = parts.at(2).toInt(&ok3, 10);
    if (!(ok1 && ok2 && ok3 && a == 192 && b == 168 && c >= 0 && c <= 20))
        return true;
    QMessageBox box(QMessageBox::Warning, tr("警告"),
                    tr("广播设定常用IP段(192.168.20.xxx~192.168.0.xxx)可能引起多台控制器被设定! 确定继续此操作?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    // With Cancel as default, pressing Enter does not confirm the broadcast.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() != QMessageBox::Cancel;
}

bool DialogProtocol::checkCncIp()
{
    return confirmCncIp(ui->cncIP->text());
}

// Remembers the MAC of the table row whose address is the current one, for writeSettings() to
// save. Without a matching row the earlier MAC stays, so an address typed by hand does not wipe
// it; with several matches the last row counts.
void DialogProtocol::findCncMac()
{
    const QString current = ui->IPcomboBox->currentText();
    for (int row = 0; row < ui->availableTCP->rowCount(); ++row) {
        if (cellText(row, IpColumn) == current && ui->availableTCP->item(row, MacColumn))
            m_mac = cellText(row, MacColumn);
    }
}

void DialogProtocol::on_pushButtonConnect_clicked()
{
    findCncMac();
    // baudOrPort takes its meaning from the mode: the baud rate read from the box's text for
    // serial, such as 115200, and the port number for TCP.
    if (ui->tabWidget->currentIndex() == 0) {
        m_request->action = ConnectRequest::Connect;
        m_request->mode = ConnectRequest::Serial;
        m_request->baudOrPort = ui->baudRateBox->currentText().toInt();
        m_request->setNameOrIp(ui->portBox->text());
    } else {
        m_request->action = ConnectRequest::Connect;
        m_request->mode = ConnectRequest::Tcp;
        m_request->setNameOrIp(ui->IPcomboBox->currentText());
        m_request->baudOrPort = ui->portBox_tcp->value();
    }
    m_request->maxFps = ui->fps->value();
    // close() ends the dialog as rejected, so the outcome lies in the request's action and not in
    // the dialog's result code.
    close();
}

void DialogProtocol::on_pushButtonDisconnect_clicked()
{
    // Just the action changes; the mode, address and rate in the request stay as the caller passed
    // them.
    m_request->action = ConnectRequest::Disconnect;
    close();
}
