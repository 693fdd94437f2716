/*
 * Lets the user choose a target and login and fills a Parameters object that belongs to the
 * caller. The constructor marks it as cancelled and loads the remembered controller fields, OK
 * copies the chosen target into it, and the destructor stores the fields again. That storing does
 * not depend on how the dialog was closed, so edits survive Cancel as well. Cloud host and guest
 * login are read from their file only when OK needs them.
 */
#include "connectionpardlg.h"
#include "ui_connectionpardlg.h"

#include <QSettings>

#include "loginpassword.h"
#include "programdir.h"

namespace {

const QString kGroup = QStringLiteral("connectCnc");
const QString kDefaultAddress = QStringLiteral("192.168.0.168");
const QString kDefaultUser = QStringLiteral("root");
const QString kDefaultTimeout = QStringLiteral("5");

// The cloud file service's host and guest login belong to the installation;
// they are kept with the login password, in its owner-only file.
struct CloudAccount
{
    QString host;
    QString guestUser;
    QString guestPassword;
};

// A missing key yields an empty string, which on_ok_clicked() passes on as it is.
CloudAccount cloudAccount()
{
    QSettings s(cnc::loginPasswordFile(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Cloud"));
    return {s.value(QStringLiteral("host")).toString(), s.value(QStringLiteral("guestUser")).toString(),
            s.value(QStringLiteral("guestPassword")).toString()};
}

}  // namespace

// Keeps the pointer for the button handlers, so the object must outlive the dialog. Closing the
// window without a button leaves it cancelled.
ConnectionParDlg::ConnectionParDlg(Parameters* parameters, QWidget* parent)
    : QDialog(parent), ui(new Ui::ConnectionParDlg), parameters(parameters)
{
    ui->setupUi(this);
    parameters->cancelled = true;
    loadIni();
    // The last number of the address is what one usually changes.
    const QString address = ui->IpAddress->text();
    QStringList parts = address.split(QLatin1Char('.'));
    parts.removeLast();
    int start = 0;
    for (const QString& part : parts)
        start += part.size() + 1;
    ui->IpAddress->setSelection(start, address.size() - start);
}

ConnectionParDlg::~ConnectionParDlg()
{
    // Reads the widgets, so it must run before ui is deleted.
    saveIni();
    delete ui;
}

QString ConnectionParDlg::settingsFile()
{
    return cnc::programDir() + QStringLiteral("/sftpConfig.ini");
}

void ConnectionParDlg::loadIni()
{
    // The file holds controller values only; with a cloud target chosen, neither loading nor
    // saving touches it.
    if (!ui->connect2Cnc->isChecked())
        return;
    QSettings s(settingsFile(), QSettings::IniFormat);
    s.beginGroup(kGroup);
    ui->IpAddress->setText(s.value(QStringLiteral("IpAddress"), kDefaultAddress).toString());
    ui->userName->setText(s.value(QStringLiteral("userName"), kDefaultUser).toString());
    ui->timeout->setText(s.value(QStringLiteral("timeout"), kDefaultTimeout).toString());
    // A password kept in the clear by an older version is used once and
    // removed from the file at once.
    const QString password = QStringLiteral("password");
    if (s.contains(password)) {
        ui->password->setText(s.value(password).toString());
        s.remove(password);
    } else {
        ui->password->setText(cnc::loginPassword());
    }
}

void ConnectionParDlg::saveIni()
{
    if (!ui->connect2Cnc->isChecked())
        return;
    QSettings s(settingsFile(), QSettings::IniFormat);
    s.beginGroup(kGroup);
    s.setValue(QStringLiteral("IpAddress"), ui->IpAddress->text());
    s.setValue(QStringLiteral("userName"), ui->userName->text());
    s.setValue(QStringLiteral("timeout"), ui->timeout->text());
    s.remove(QStringLiteral("password"));
}

void ConnectionParDlg::on_ok_clicked()
{
    parameters->cancelled = false;
    // Text that is no number, or a port above 65535, becomes 0.
    parameters->port = ui->port->text().toUShort(nullptr, 10);
    parameters->timeout = ui->timeout->text().toInt(nullptr, 10);
    parameters->authenticationType = QSsh::AuthenticationTypePassword;
    // The administrator's login comes from the dialog's fields, but the host comes from the
    // installation's file.
    if (ui->connect2CloudAdmin->isChecked()) {
        parameters->host = cloudAccount().host;
        parameters->userName = ui->userName->text();
        parameters->password = ui->password->text();
        parameters->mode = 2;
    } else if (ui->connect2CloudAnonymous->isChecked()) {
        // Read once for all three values; the fields for user and password play no part for a
        // guest.
        const CloudAccount cloud = cloudAccount();
        parameters->host = cloud.host;
        parameters->userName = cloud.guestUser;
        parameters->password = cloud.guestPassword;
        parameters->mode = 1;
    } else {
        parameters->host = ui->IpAddress->text();
        parameters->userName = ui->userName->text();
        parameters->password = ui->password->text();
        parameters->mode = 0;
    }
    // Comes last, so that the parameters are complete when the dialog reports its result.
    accept();
}

void ConnectionParDlg::on_cancel_clicked()
{
    parameters->cancelled = true;
    reject();
}
