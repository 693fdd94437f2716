#include "uploaddialog.h"

#include "filereplace.h"
#include "programdir.h"
#include "style.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>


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
    dropPartial();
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

bool uploadDialog::preparePartial()
{
    const QFileInfo target(filereplace::targetOf(localFilePath));
    // What a killed download left goes first.
    filereplace::removeLeftCopies(target.absolutePath(), target.fileName());
    if (m_draft.createCopy(target.absolutePath(), target.fileName())) {
        m_partial = QFile::decodeName(m_draft.path());
        return true;
    }
    // The folder takes no new file: the download waits in a folder of the
    // user's alone.
    const int refused = errno;
    m_apart.reset(new QTemporaryDir);
    if (m_apart->isValid()) {
        m_partial = m_apart->filePath(QStringLiteral("download"));
        return true;
    }
    m_apart.reset();
    state->setText(tr("无法创建临时文件（%1）：%2").arg(QString::fromLocal8Bit(std::strerror(refused)), target.filePath()));
    return false;
}

QString uploadDialog::dropPartial()
{
    // The download took the draft's name once it arrived whole.
    QFile partial(m_partial);
    QString left;
    if (!m_partial.isEmpty() && partial.exists() && !partial.remove())
        left = tr("临时文件未能删除（%1）：%2").arg(partial.errorString(), m_partial);
    m_partial.clear();
    m_draft.keep();
    m_draft.close();
    m_apart.reset();
    return left;
}

void uploadDialog::on_upload_clicked()
{
    const QString host = ipInput->text();
    dropPartial();
    m_operator.doCmd({NTeleFileOpreator::makeConnectCMD(host), NTeleFileOpreator::makeLoginCMD(),
                      NTeleFileOpreator::makeUploadCMD(localFilePath, QLatin1String(RemotePath))});
}

void uploadDialog::on_download_clicked()
{
    download->setEnabled(false);
    const QString host = ipInput->text();
    // A list still running is dropped by the next one; so is its file.
    dropPartial();
    if (preparePartial())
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
    QString reason;
    QByteArray bytes;
    filereplace::Outcome outcome = filereplace::Outcome::Unchanged;
    if (filereplace::readAll(m_partial, &bytes, &reason))
        outcome = filereplace::replace(localFilePath, bytes, &reason);
    const QString left = dropPartial();
    const QString target = filereplace::targetOf(localFilePath);
    m_downloaded = outcome == filereplace::Outcome::Replaced;
    if (outcome == filereplace::Outcome::Damaged)
        state->setText(tr("本地文件可能已损坏（%1）：%2").arg(reason, target));
    else if (!m_downloaded)
        state->setText(tr("无法替换本地文件（%1）：%2").arg(reason, target));
    if (!left.isEmpty())
        state->setText(m_downloaded ? left : state->text() + QLatin1Char(' ') + left);
}

void uploadDialog::onListEnded()
{
    // A download that stopped short leaves the user's file as it was.
    dropPartial();
}
