/*
 * Runs the window that holds the parameter panels side by side, each with its own link, and
 * switches between them and the configuration editor. Panels are made by newPanel, which wires
 * their signals: copied texts are kept here so that they can go from one panel to another, and a
 * silent controller found by one panel pauses the others on the same address. Panel actions from
 * the toolbar work on the panel whose table has the focus and are refused while m_configMode is
 * set. The constructor restores the number of panels and their pages from the settings, and the
 * destructor writes them back.
 */
#include "tunebook.h"
#include "ui_tunebook.h"

#include "setpar.h"
#include "splitform.h"

#include <QAction>
#include <QDebug>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <algorithm>

const char* const Tunebook::DefaultCncIp = "192.168.1.200";

namespace {

// A relative name, so the settings are looked for in the working directory of the process.
const QString kSettingsFile = QStringLiteral("dialogProtocol.ini");
const QString kConfigModeRefused = QStringLiteral("还配置模式中，切换失败\n\r");

// Panel 0 with "moduleIndex" gives /TunebookInformation0/moduleIndex. Constructor and destructor
// both build their keys here, so what is saved is found again.
QString panelKey(int panel, const char* key)
{
    return QStringLiteral("/TunebookInformation%1/%2").arg(panel).arg(QLatin1String(key));
}

}  // namespace

Tunebook::Tunebook(QWidget* parent) : Tunebook(parent, QString::fromLatin1(DefaultCncIp)) {}

Tunebook::Tunebook(QWidget* parent, const QString& cncIp) : QMainWindow(parent), ui(new Ui::Tunebook)
{
    ui->setupUi(this);
    // Must exist before the first newPanel call, which reports the panel's load error in it.
    m_loadErrorLabel = new QLabel(ui->statusBar);
    m_loadErrorLabel->setObjectName(QStringLiteral("loadErrorLabel"));
    m_loadErrorLabel->setWordWrap(true);
    // With its width ignored, a long error text wraps in the status bar and does not force the
    // window wider.
    m_loadErrorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_loadErrorLabel->hide();
    ui->statusBar->addWidget(m_loadErrorLabel, 1);
    m_cncIp = cncIp;
    qDebug() << "cncIP==" << m_cncIp;

    {
        QSettings settings(kSettingsFile, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        const int count =
            std::clamp(settings.value(QStringLiteral("/TunebookInformationSize/displaySize"), 0).toInt(), 0,
                       MaxRestoredPanels);
        // newPanel has already loaded the definition file, so the modules exist when
        // setModuleIndex picks one. A missing entry reads as -1 and leaves the first module
        // showing. A panel that fails to connect stays, but its poll is not started.
        for (int i = 0; i < count; ++i) {
            const int module = settings.value(panelKey(i, "moduleIndex"), -1).toInt();
            const int page = settings.value(panelKey(i, "subModuleIndex"), -1).toInt();
            splitForm* panel = newPanel(i);
            if (module >= 0)
                panel->setModuleIndex(module, page);
            if (panel->connectDevice(m_cncIp.toLatin1()))
                panel->setUpdataStart(true);
        }
    }

    const struct {
        const char* text;
        void (Tunebook::*slot)();
    } actions[] = {{"增加显示窗口", &Tunebook::addSplitForm_clicked},
                   {"删除显示窗口", &Tunebook::removeSplitForm_clicked},
                   {"切换设备", &Tunebook::mytestFunction},
                   {"配置参数", &Tunebook::setParFunction}};
    for (const auto& a : actions) {
        auto* action = new QAction(QString::fromUtf8(a.text), this);
        connect(action, &QAction::triggered, this, a.slot);
        ui->mainToolBar->addAction(action);
        ui->mainToolBar->addSeparator();
        // Overwritten on each pass, so it ends up as the last action of the table. The
        // configuration entry therefore has to stay last, because setParFunction changes this
        // action's text.
        m_configAction = action;
    }
    ui->gridLayout_2->setSpacing(0);
}

Tunebook::~Tunebook()
{
    {
        QSettings settings(kSettingsFile, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        // With no panel open nothing is written, and the arrangement saved earlier comes back at
        // the next start.
        if (!_splitForm.isEmpty()) {
            settings.remove(QStringLiteral("/TunebookInformationSize"));
            settings.setValue(QStringLiteral("/TunebookInformationSize/displaySize"), _splitForm.size());
            for (int i = 0; i < _splitForm.size(); ++i) {
                // QSettings ignores a leading slash, so this is the same group that panelKey
                // names.
                settings.remove(QStringLiteral("TunebookInformation") + QString::number(i));
                const QList<int> indexes = _splitForm.at(i)->currentIndexes();
                if (indexes.size() == 2) {
                    settings.setValue(panelKey(i, "moduleIndex"), indexes.at(0));
                    settings.setValue(panelKey(i, "subModuleIndex"), indexes.at(1));
                }
            }
        }
    }
    // Comes after the save, which asks the panels for their current module and page.
    qDeleteAll(_splitForm);
    delete ui;
}

void Tunebook::setUpdataStart(bool on)
{
    for (splitForm* panel : qAsConst(_splitForm))
        panel->setUpdataStart(on);
}

// Applies to panels added later; those already open keep their links and addresses.
void Tunebook::setCncIp(const QString& address)
{
    m_cncIp = address;
}

splitForm* Tunebook::newPanel(int column)
{
    auto* panel = new splitForm(this);
    _splitForm.append(panel);
    connect(panel, &splitForm::copySignal, this, &Tunebook::splitFormCopyFunction);
    connect(panel, &splitForm::pasteSignal, this, &Tunebook::splitFormPasteFunction);
    connect(panel, &splitForm::controllerNotAnswering, this,
            [this, panel](const QByteArray& address) { pauseOtherPanels(panel, address); });
    connect(panel, &splitForm::writeEnded, this, &Tunebook::showWriteResult);
    // Panels sit in row 1, since row 0 is where setParFunction places the editor. Equal stretch
    // shares the width among the panels.
    ui->gridLayout_2->addWidget(panel, 1, column);
    ui->gridLayout_2->setColumnStretch(column, 1);
    showLoadError(panel);
    return panel;
}

splitForm* Tunebook::focusedPanel() const
{
    for (splitForm* panel : _splitForm) {
        if (panel->isTableFocused())
            return panel;
    }
    return nullptr;
}

// One label serves the window, so the panel reported last decides what it shows. An empty error
// hides it.
void Tunebook::showLoadError(const splitForm* panel)
{
    m_loadErrorLabel->setText(panel->loadError());
    m_loadErrorLabel->setVisible(!panel->loadError().isEmpty());
}

void Tunebook::showWarning(const QString& text)
{
    QMessageBox::information(nullptr, QStringLiteral("错误警告"), text, QMessageBox::Ok);
}

void Tunebook::addSplitForm_clicked()
{
    if (m_configMode) {
        showWarning(kConfigModeRefused);
        return;
    }
    // Counts the panel about to be added: with 2 open, a third needs a window at least 3 times
    // PanelWidth wide.
    if ((_splitForm.size() + 1) * PanelWidth > width()) {
        showWarning(QStringLiteral("达到最大显示个数\n\r"));
        return;
    }
    splitForm* panel = newPanel(_splitForm.size());
    if (panel->connectDevice(m_cncIp.toLatin1()))
        panel->setUpdataStart(true);
    qDebug() << "width" << width() << "height" << height() << "panel width" << panel->width();
}

void Tunebook::removeSplitForm_clicked()
{
    if (m_configMode) {
        showWarning(kConfigModeRefused);
        return;
    }
    splitForm* chosen = focusedPanel();
    if (!chosen) {
        showWarning(QStringLiteral("选择需要删除窗口\n\r"));
        return;
    }
    // All panels leave the grid and are placed again so that no empty column remains. Of three,
    // removing the middle one moves the third to column 1. The stretch is cleared while the list
    // still has its old length, or column 2 would keep taking its share of the width.
    for (int i = 0; i < _splitForm.size(); ++i) {
        ui->gridLayout_2->removeWidget(_splitForm.at(i));
        ui->gridLayout_2->setColumnStretch(i, 0);
    }
    _splitForm.removeOne(chosen);
    delete chosen;
    for (int i = 0; i < _splitForm.size(); ++i) {
        ui->gridLayout_2->addWidget(_splitForm.at(i), 1, i);
        ui->gridLayout_2->setColumnStretch(i, 1);
    }
}

void Tunebook::mytestFunction()
{
    if (m_configMode) {
        showWarning(kConfigModeRefused);
        return;
    }
    splitForm* panel = focusedPanel();
    if (!panel) {
        showWarning(QStringLiteral("\t请选中需要切换的设备模块表格\n\r"));
        return;
    }
    bool ok = false;
    const QString address =
        QInputDialog::getText(this, QStringLiteral(" 切换设备"), QStringLiteral("设备IP:"), QLineEdit::Normal, {}, &ok);
    if (!ok || address.isEmpty())
        return;
    // The poll stops before the link is dropped and starts again whatever connectDevice returned.
    // m_cncIp is not changed, so panels added later still go to the window's own address.
    panel->setUpdataStart(false);
    panel->disconnectDevice();
    panel->connectDevice(address.toLatin1());
    panel->setUpdataStart(true);
}

void Tunebook::splitFormCopyFunction(const QStringList& texts)
{
    m_copied = texts;
}

void Tunebook::splitFormPasteFunction()
{
    // Cleared first because pasteValues emits writeEnded before it returns: a text found here
    // after the loop comes from this paste.
    m_writeFailure.clear();
    int skipped = 0;
    // A write that fails is told through writeEnded.
    for (splitForm* panel : qAsConst(_splitForm)) {
        if (panel->isTableFocused())
            skipped += panel->pasteValues(QStringLiteral("Value"), m_copied);
    }
    const QString skippedText = tr("粘贴时跳过了%1个不是数字的单元格").arg(skipped);
    if (!m_writeFailure.isEmpty()) {
        // Added to the member, not just to the message, so showWriteResult still recognises the
        // shown text as its own when a later write succeeds.
        if (skipped > 0)
            m_writeFailure += QStringLiteral("；") + skippedText;
        ui->statusBar->showMessage(m_writeFailure);
    } else if (skipped > 0) {
        ui->statusBar->showMessage(skippedText, kPasteMessageMs);
    } else {
        ui->statusBar->clearMessage();
    }
}

void Tunebook::pauseOtherPanels(const splitForm* panel, const QByteArray& address)
{
    for (splitForm* other : qAsConst(_splitForm)) {
        if (other != panel && other->deviceAddress() == address)
            other->pauseForSilentController();
    }
}

void Tunebook::showWriteResult(const QString& failure)
{
    if (!failure.isEmpty()) {
        m_writeFailure = failure;
        ui->statusBar->showMessage(failure);
        return;
    }
    // The status bar is cleared only while it still shows the last write failure; a message from
    // elsewhere, such as the note on skipped cells, stays.
    if (!m_writeFailure.isEmpty() && ui->statusBar->currentMessage() == m_writeFailure)
        ui->statusBar->clearMessage();
    m_writeFailure.clear();
}

void Tunebook::setParFunction()
{
    if (!m_setPar)
        m_setPar = new setPar(this);
    if (!m_configMode) {
        for (splitForm* panel : qAsConst(_splitForm)) {
            panel->setUpdataStart(false);
            panel->hide();
        }
        // The editor covers as many columns as there are panels; with none, -1 lets it reach to
        // the edge of the grid.
        const int span = _splitForm.isEmpty() ? -1 : _splitForm.size();
        ui->gridLayout_2->addWidget(m_setPar, 0, 0, 1, span);
        m_setPar->show();
        m_configAction->setText(QStringLiteral("退出配置模式"));
        m_configMode = true;
        return;
    }
    // Asking also resets the flag, so each stay in configuration mode needs a save of its own to
    // leave without the question.
    if (m_setPar->takeSavedFlag()) {
        leaveConfigMode(true);
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("退出配置模式"), QStringLiteral("尚未配置，是否继续退出"),
                    QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // Another answer, or closing the box, leaves the editor open.
    if (box.clickedButton() == yes)
        leaveConfigMode(false);
}

// With `reload`, each panel is emptied before it loads the file again, because the load only
// appends; it then shows its first module. Without it the panels keep their tables and pages. The
// poll is started for every panel, including one whose connect had failed.
void Tunebook::leaveConfigMode(bool reload)
{
    m_setPar->hide();
    ui->gridLayout_2->removeWidget(m_setPar);
    m_configAction->setText(QStringLiteral("配置模式"));
    m_configMode = false;
    for (splitForm* panel : qAsConst(_splitForm)) {
        if (reload) {
            panel->clearModules();
            panel->loadParameterFile();
            showLoadError(panel);
        }
        panel->show();
        panel->setUpdataStart(true);
    }
}
