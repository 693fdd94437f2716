#include "verinfdialog.h"

#include "commandserverlink.h"
#include "filereplace.h"
#include "ui_verinfdialog.h"
#include "versionreply.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QSettings>
#include <QTreeWidgetItem>

void quillnestResources()
{
    Q_INIT_RESOURCE(quillnest);
}

VerInfDialog::VerInfDialog(QWidget* parent) : QDialog(parent), ui(new Ui::VerInfDialog)
{
    quillnestResources();
    ui->setupUi(this);
    // Module file names are longer than the header's default width.
    ui->treeWidget->setColumnWidth(0, kNameColumnWidth);
    connect(&versionSocket, &QTcpSocket::readyRead, this, &VerInfDialog::reciveDatas);
    connect(&versionSocket, &QTcpSocket::readChannelFinished, this, &VerInfDialog::onServerClosed);
    connect(&silenceTimer, &QTimer::timeout, this, &VerInfDialog::onSilence);
    silenceTimer.setSingleShot(true);
    noReplyTimer.setSingleShot(true);
    connect(&noReplyTimer, &QTimer::timeout, this, &VerInfDialog::onNoReply);
    // Reads in bounded pieces, so a flood is noticed before it is held.
    versionSocket.setReadBufferSize(kReadChunk);
    const QSettings settings(settingsFile(), QSettings::IniFormat);
    ui->ip->setText(settings.value(QStringLiteral("ip"), QStringLiteral("192.168.0.168")).toString());
    ui->name->setEnabled(false);
    ui->log->setText(QString());
}

VerInfDialog::~VerInfDialog()
{
    // Closing the socket, destroyed after the members declared behind it,
    // signals: nothing of this dialog may answer it any more.
    versionSocket.disconnect(this);
    delete ui;
}

QString VerInfDialog::settingsFile()
{
    return QStringLiteral("verInfDialog.ini");
}

void VerInfDialog::on_ip_editingFinished()
{
    QSettings(settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("ip"), ui->ip->text());
}

void VerInfDialog::on_refresh_clicked()
{
    ui->treeWidget->clear();
    replyBuffer.clear();
    const QString address = ui->ip->text();
    if (address.isEmpty())
        return;
    // A reply still arriving belongs to the earlier refresh.
    silenceTimer.stop();
    noReplyTimer.stop();
    versionSocket.abort();
    versionSocket.connectToHost(address, kPort);
    if (versionSocket.waitForConnected(kConnectWaitMs)) {
        versionSocket.write("readVer");
        versionSocket.flush();
        ui->log->setText(QString());
        noReplyTimer.start(kNoReplyMs);
        readCncName();
    } else {
        versionSocket.abort();
        ui->log->setText(QStringLiteral("Can't connect to ") + address);
    }
}

void VerInfDialog::reciveDatas()
{
    // The deadline runs from the first bytes; silence ends a whole reply.
    if (replyBuffer.isEmpty())
        noReplyTimer.start(kReplyDeadlineMs);
    silenceTimer.start(kSilenceMs);
    replyBuffer.append(versionSocket.read(kMaxReplyBytes + 1 - replyBuffer.size()));
    if (replyBuffer.size() > kMaxReplyBytes)
        endExchange(tr("The reply from %1 is larger than %2 bytes").arg(ui->ip->text()).arg(kMaxReplyBytes));
}

void VerInfDialog::onSilence()
{
    // Not whole yet: more is to come, the server's close, or the deadline.
    if (versionreply::isWhole(replyBuffer))
        processDatas();
}

void VerInfDialog::onServerClosed()
{
    // No more bytes can come for the exchange under way: its reply is shown
    // if whole, else it was cut. The exchange's own ends (processDatas,
    // endExchange, a refresh) stop the timers before they close the socket.
    if (replyBuffer.isEmpty() || !noReplyTimer.isActive())
        return;
    if (versionreply::isWhole(replyBuffer))
        processDatas();
    else
        endExchange(tr("The reply from %1 was cut short: the server closed the connection").arg(ui->ip->text()));
}

void VerInfDialog::onNoReply()
{
    endExchange(replyBuffer.isEmpty() ? tr("No reply from %1").arg(ui->ip->text())
                                      : tr("The reply from %1 did not complete in time").arg(ui->ip->text()));
}

void VerInfDialog::endExchange(const QString& message)
{
    silenceTimer.stop();
    noReplyTimer.stop();
    versionSocket.abort();
    replyBuffer.clear();
    ui->log->setText(message);
}

void VerInfDialog::processDatas()
{
    silenceTimer.stop();
    noReplyTimer.stop();
    if (versionSocket.state() == QAbstractSocket::ConnectedState)
        versionSocket.disconnectFromHost();
    const QJsonObject reply = versionreply::parse(replyBuffer);
    const QString titles[4] = {tr("人机库"), tr("系统库"), tr("脚本"), tr("应用程序")};
    for (int i = 0; i < 4; ++i) {
        auto* top = new QTreeWidgetItem;
        top->setText(0, titles[i]);
        appendItem(top, reply.value(QLatin1String(versionreply::groupKeys[i])).toArray());
        ui->treeWidget->addTopLevelItem(top);
    }
}

void VerInfDialog::appendItem(QTreeWidgetItem* topItem, QJsonArray pluginInf)
{
    for (const versionreply::Module& module : versionreply::modules(pluginInf)) {
        auto* element = new QTreeWidgetItem(topItem);
        element->setText(0, module.fileName);
        element->setText(1, module.information);
        for (const auto& row : module.rows) {
            auto* child = new QTreeWidgetItem(element);
            child->setText(0, row.first);
            child->setText(1, row.second);
            child->setToolTip(1, row.second);
        }
    }
}

bool VerInfDialog::openNameLink(CommandServerLink& link)
{
    const QString address = ui->ip->text();
    if (address.isEmpty())
        return false;
    if (!link.open(address)) {
        ui->log->setText(link.errorString());
        return false;
    }
    return true;
}

void VerInfDialog::readCncName()
{
    CommandServerLink link;
    if (!openNameLink(link))
        return;
    ui->name->setText(CommandServerLink::nameFromReply(link.exchange("rdCncName")));
}

void VerInfDialog::on_modifyName_clicked()
{
    CommandServerLink link;
    if (!openNameLink(link))
        return;
    bool ok = false;
    const QString newName =
        QInputDialog::getText(this, tr("修改CNC名称"), tr("新名称:"), QLineEdit::Normal, ui->name->text(), &ok);
    if (!ok) {
        link.close();
        return;
    }
    const QByteArray reply = link.exchange(QByteArrayLiteral("wrCncName:") + newName.toUtf8());
    ui->name->setText(CommandServerLink::nameFromReply(reply));
}

void VerInfDialog::on_name_returnPressed() {}

void VerInfDialog::on_export2File_clicked()
{
    // Part of a reply, or none, would take an earlier export's place.
    if (!versionreply::isWhole(replyBuffer)) {
        ui->log->setText(tr("No whole reply to export"));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Save File"), lastFile, tr(" (*.json)"));
    if (path.isEmpty())
        return;
    // The file ends with its old content or the export whole, keeping all
    // but its bytes; it is the next dialog's start only once written.
    QString reason;
    if (filereplace::replace(path, replyBuffer, &reason) != filereplace::Outcome::Replaced) {
        ui->log->setText(tr("Can't write %1: %2").arg(path, reason));
        return;
    }
    lastFile = path;
    ui->log->setText(reason.isEmpty() ? QString() : tr("%1 was written: %2").arg(path, reason));
}

void VerInfDialog::on_importFromFile_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open File"), lastFile, tr("(*.json)"));
    if (path.isEmpty())
        return;
    // Read whole or not at all: part of a file is not the reply it holds.
    QByteArray bytes;
    QString reason;
    if (!filereplace::readAll(path, &bytes, &reason)) {
        ui->log->setText(tr("Can't read %1: %2").arg(path, reason));
        return;
    }
    replyBuffer = bytes;
    lastFile = path;
    processDatas();
}
