#include "uploaddialog.h"

#include "programdir.h"
#include "style.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include <cstdio>

const char* const uploadDialog::RemotePath = "/orva/usr/sys0000/config/stdMdbusClient.config";

namespace {

const char* const AddressKey = "/Protocol/IPAddress";
const char* const DefaultAddress = "192.168.0.146";

}  // namespace

uploadDialog::uploadDialog(QWidget* parent) : QDialog(parent)
{
    buildForm();
    QMetaObject::connectSlotsByName(this);
    connect(&m_operator, &NTeleFileOpreator::opreatProgrss, this, &uploadDialog::updateProgress);
    connect(&m_operator, &NTeleFileOpreator::stateInf, this, &uploadDialog::updateState);
    connect(&m_operator, &NTeleFileOpreator::cmdListFinished, this, &uploadDialog::onListFinished);
    connect(&m_operator, &NTeleFileOpreator::listEnded, this, &uploadDialog::onListEnded);
    progressBar->setValue(0);
    state->setText(QString());
    m_programDir = cnc::programDir();
    QSettings settings(settingsPath(), QSettings::IniFormat);
    ipInput->setText(settings.value(AddressKey, DefaultAddress).toString());
}

uploadDialog::~uploadDialog()
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(AddressKey, ipInput->text());
    // Abandon a running list before its file goes.
    m_operator.blockSignals(true);
    m_operator.doCmd({});
    if (!m_partial.isEmpty())
        QFile::remove(m_partial);
}

void uploadDialog::buildForm()
{
    setObjectName(QStringLiteral("uploadDialog"));
    setWindowTitle(tr("上传到CNC"));
    resize(380, 112);
    setStyleSheet(regbridgeStyleSheet());

    ipInput = named(new QLineEdit, "ipInput");
    ipInput->setInputMask(QStringLiteral("000.000.000.000"));
    ipInput->setText(QStringLiteral("192.168.000.156"));
    upload = named(new QPushButton(tr("上传")), "upload");
    download = named(new QPushButton(tr("下载")), "download");
    progressBar = named(new QProgressBar, "progressBar");
    progressBar->setRange(0, 100);
    state = named(new QLabel(QStringLiteral("TextLabel")), "state");
    auto* stateLabel = named(new QLabel(tr("状态：")), "label_4");
    stateLabel->setFixedWidth(stateLabel->sizeHint().width());

    auto* top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("horizontalLayout"));
    top->addWidget(named(new QLabel(tr("IP:")), "label"));
    top->addWidget(ipInput);
    top->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding));
    top->addWidget(upload);
    top->addWidget(download);
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("horizontalLayout_2"));
    bottom->addWidget(stateLabel);
    bottom->addWidget(state, 1);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addLayout(top, 0, 0, 1, 2);
    grid->addWidget(progressBar, 1, 0);
    grid->addLayout(bottom, 2, 0, 1, 2);
}

QString uploadDialog::settingsPath() const
{
    return m_programDir + QStringLiteral("/dialogProtocol.ini");
}

QString uploadDialog::partialPath() const
{
    return localFilePath + QStringLiteral(".download");
}

void uploadDialog::on_upload_clicked()
{
    const QString host = ipInput->text();
    if (!m_partial.isEmpty()) {
        QFile::remove(m_partial);
        m_partial.clear();
    }
    m_operator.doCmd({NTeleFileOpreator::makeConnectCMD(host), NTeleFileOpreator::makeLoginCMD(),
                      NTeleFileOpreator::makeUploadCMD(localFilePath, QLatin1String(RemotePath))});
}

void uploadDialog::on_download_clicked()
{
    download->setEnabled(false);
    const QString host = ipInput->text();
    m_partial = partialPath();
    m_operator.doCmd({NTeleFileOpreator::makeConnectCMD(host), NTeleFileOpreator::makeLoginCMD(),
                      NTeleFileOpreator::makeDownloadCMD(QLatin1String(RemotePath), m_partial)});
    download->setEnabled(true);
}

void uploadDialog::updateProgress(int percent)
{
    progressBar->setValue(percent);
}

void uploadDialog::updateState(QString text)
{
    state->setText(text);
}

void uploadDialog::onListFinished(int type)
{
    if (type != NTeleFileOpreator::GetCmd || m_partial.isEmpty())
        return;
    // rename(2) replaces the user's file in one step.
    if (std::rename(QFile::encodeName(m_partial).constData(), QFile::encodeName(localFilePath).constData()) == 0) {
        m_downloaded = true;
    } else {
        state->setText(tr("无法替换本地文件：%1").arg(localFilePath));
        QFile::remove(m_partial);
    }
    m_partial.clear();
}

void uploadDialog::onListEnded()
{
    // A download that stopped short leaves the user's file as it was.
    if (!m_partial.isEmpty()) {
        QFile::remove(m_partial);
        m_partial.clear();
    }
}
