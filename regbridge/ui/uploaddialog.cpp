/*
 * Sends the local configuration file to the controller or fetches it from there, using the address
 * typed in the dialog. Each button hands the operator a list of connect, login and one transfer;
 * the operator's signals bring back progress, state text and the end of a list. The address is
 * read from an ini file when the dialog is made and written back when it is destroyed.
 * localFilePath has to be set before a button is used.
 */
#include "uploaddialog.h"

#include "programdir.h"
#include "style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

const char* const uploadDialog::RemotePath = "/orva/usr/sys0000/config/stdMdbusClient.config";

namespace {

// QSettings drops the leading slash, so the ini file holds IPAddress in group Protocol.
// Constructor and destructor share the key, which lets the next dialog start with the last
// address.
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
    progressBar->setValue(0);
    state->setText(QString());
    // settingsPath() builds on this, so it is set before the settings are opened.
    m_programDir = cnc::programDir();
    QSettings settings(settingsPath(), QSettings::IniFormat);
    ipInput->setText(settings.value(AddressKey, DefaultAddress).toString());
}

uploadDialog::~uploadDialog()
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(AddressKey, ipInput->text());
    // A running download is abandoned: the local file stays as it was.
    m_operator.blockSignals(true);
    // The empty list takes the place of a running one. Signals are blocked before it, so no
    // progress or state text reaches a dialog being torn down.
    m_operator.doCmd({});
}

void uploadDialog::buildForm()
{
    setObjectName(QStringLiteral("uploadDialog"));
    setWindowTitle(tr("上传到CNC"));
    resize(380, 112);
    setStyleSheet(regbridgeStyleSheet());

    ipInput = named(new QLineEdit, "ipInput");
    // A 0 in the mask is an optional digit, so a part may have fewer than three.
    ipInput->setInputMask(QStringLiteral("000.000.000.000"));
    // The constructor replaces this with the stored or default address.
    ipInput->setText(QStringLiteral("192.168.000.156"));
    upload = named(new QPushButton(tr("上传")), "upload");
    download = named(new QPushButton(tr("下载")), "download");
    progressBar = named(new QProgressBar, "progressBar");
    progressBar->setRange(0, 100);
    state = named(new QLabel(QStringLiteral("TextLabel")), "state");
    // A long reason and path must not widen the dialog: they wrap instead.
    state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state->setWordWrap(true);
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

void uploadDialog::on_upload_clicked()
{
    const QString host = ipInput->text();
    m_operator.doCmd({NTeleFileOpreator::makeConnectCMD(host), NTeleFileOpreator::makeLoginCMD(),
                      NTeleFileOpreator::makeUploadCMD(localFilePath, QLatin1String(RemotePath))});
}

void uploadDialog::on_download_clicked()
{
    download->setEnabled(false);
    const QString host = ipInput->text();
    // A list still running is dropped by the next one; so is its draft.
    m_operator.doCmd({NTeleFileOpreator::makeConnectCMD(host), NTeleFileOpreator::makeLoginCMD(),
                      NTeleFileOpreator::makeDownloadCMD(QLatin1String(RemotePath), localFilePath)});
    download->setEnabled(true);
}

void uploadDialog::updateProgress(int percent)
{
    // QProgressBar ignores a value outside the range set in buildForm().
    progressBar->setValue(percent);
}

void uploadDialog::updateState(QString text)
{
    state->setText(text);
    // A window takes no height for its width by itself: the dialog grows to
    // show the whole text, measured once its layout has taken the text.
    layout()->activate();
    // This is -1 when the layout has no height for width, and nothing is resized then. The dialog
    // only grows here: at 112 high, a text needing 140 makes it 140, and a shorter one later
    // leaves it so.
    const int needed = heightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

// The flag is not cleared again, so it still tells of a replaced local file when a later transfer
// fails.
void uploadDialog::onListFinished(int type)
{
    // The operator has replaced the local file, and said so.
    if (type == NTeleFileOpreator::GetCmd)
        m_downloaded = true;
}
