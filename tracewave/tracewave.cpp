/*
 * Builds the oscilloscope window and manages its link to the controller. The constructor sets up
 * the plot, timers, four probe panels, settings panel and client, joins them by signals, and then
 * loads the ini file. Connecting also reads the controller's period variable, which sets periodMs.
 * The online flag records the window's view of the link and is kept in step by the connect and
 * disconnect paths. The destructor saves the settings and stops tracing before it takes these
 * parts down.
 */
#include "tracewave.h"

#include "globalfunction.h"
#include "scopeclient.h"
#include "scopemath.h"
#include "touchinformationform.h"
#include "ui_tracewave.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QRubberBand>
#include <QTimer>
#include <qcustomplot.h>

namespace {

// Fixed name and colour of a probe; the entry at index k belongs to probe number k + 1.
struct ProbeConstant
{
    const char* name;
    int red, green, blue;
};

const ProbeConstant kProbeConstants[Tracewave::kProbes] = {
    {"PB1", 0, 0, 0}, {"PB2", 255, 0, 0}, {"PB3", 255, 0, 255}, {"PB4", 0, 0, 255}};

}  // namespace

// k is an index from 0 to kProbes - 1, not the probe number, and is not checked.
QColor Tracewave::probeColor(int k)
{
    const ProbeConstant& c = kProbeConstants[k];
    return QColor(c.red, c.green, c.blue);
}

namespace {

// Each text stands at the position of its handler in createActions and also names its icon file,
// so a reworded text needs a renamed icon.
const char* const kActionNames[] = {"开始", "停止", "清除", "统一零点", "统一比例", "视口适中",
                                    "全部适中", "存储波形", "载入波形", "切换设备", "显示设置", "使用说明"};

const char kInstructions[] =
    " 开始:       \t开始描图。\n\r停止:        \t停止描图。\n\r快速定位曲线: \t所有探针快速定位在视口。\n\r"
    "统一零点:     \t统一所有探针零点。\n\r适中:        \t调整所有探针在合适的视口范围。\n\r缩放功能说明：\n\r"
    "1.鼠标放在视口范围，滑动滚轮，整体缩放。\n\r2.鼠标指向探针的横坐标轴、纵坐标轴，滑动滚轮，缩放对应探针坐标轴。\n\r"
    "3.鼠标在视口范围点击右键，框选局部放大探针曲线";

}  // namespace

Tracewave::Tracewave(QWidget* parent) : QMainWindow(parent), form(new Ui::Tracewave)
{
    form->setupUi(this);
    setWindowTitle(tr("Tracewave"));
    cncPort = kDefaultPort;
    form->label->hide();
    createActions();

    tracing = false;
    // Gives the probe and graph members defined values before setupPlot runs.
    for (int k = 0; k < kProbes; ++k) {
        probeOn[k] = false;
        probeGraph[k] = nullptr;
        refValue[k] = 0;
    }
    outlineGraph[0] = outlineGraph[1] = nullptr;
    refPlaced = false;
    setupPlot();

    // The timers are created without a parent, so the destructor has to delete them.
    sampleTimer = new QTimer;
    // A coarse timer may fire up to 5 % late, and every late tick loses
    // intake at the design rate.
    sampleTimer->setTimerType(Qt::PreciseTimer);
    s80Timer = new QTimer;
    thresholdTimer = new QTimer;
    connect(sampleTimer, &QTimer::timeout, this, &Tracewave::bracketDataSlot);
    connect(s80Timer, &QTimer::timeout, this, &Tracewave::s80TimeroutSlot);
    connect(thresholdTimer, &QTimer::timeout, this, &Tracewave::thresholdTimeroutSlot);
    fileView = false;
    periodMs = 1;
    online = false;
    KeyCount = binFileStartKey = binFileEndKey = 0;

    QCustomPlot* plot = form->widget;
    rubberBand = new QRubberBand(QRubberBand::Rectangle, plot);
    // Mouse events over the plot go to the plot widget, not to this window; its signals pass them
    // on, with positions relative to the plot.
    connect(plot, &QCustomPlot::mousePress, this, &Tracewave::mousePressEvent);
    connect(plot, &QCustomPlot::mouseMove, this, &Tracewave::mouseMoveEvent);
    connect(plot, &QCustomPlot::mouseRelease, this, &Tracewave::mouseReleaseEvent);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, &Tracewave::mouseDoubleClickEvent);
    tickCount = 0;

    // The lock signal carries no probe number, so each panel gets a slot of its own; the shift
    // signals carry theirs and share one.
    void (Tracewave::*const lockSlots[kProbes])(int, long) = {
        &Tracewave::lockCheckValue1, &Tracewave::lockCheckValue2, &Tracewave::lockCheckValue3,
        &Tracewave::lockCheckValue4};
    for (int k = 0; k < kProbes; ++k) {
        auto* panel = new touchInformationForm(this);
        probePanel[k] = panel;
        const ProbeConstant& c = kProbeConstants[k];
        panel->setProbeName(QString::fromLatin1(c.name), k + 1);
        panel->applyProbeColor(c.red, c.green, c.blue);
        panel->setPlot(plot);
        connect(panel, &touchInformationForm::clickedLeftMove_signal, this, &Tracewave::leftMoveFunction);
        connect(panel, &touchInformationForm::clickedRightMove_signal, this, &Tracewave::rightMoveFunction);
        connect(panel, &touchInformationForm::clickedLockCheckBox_signal, this, lockSlots[k]);
    }
    settingsPanel = new GlobalFunction(this);
    settingsPanel->setPlot(plot);
    connect(settingsPanel, &GlobalFunction::developmentModeSignal, this, &Tracewave::developmentModeSignalFunction);
    connect(settingsPanel, &GlobalFunction::setXRangeSignal, this, &Tracewave::set_XRange_clicked);
    placePanels();
    panelsShown = true;

    // A tracer registers with its plot, which then owns it. The destructor therefore removes it
    // through removeItem instead of deleting it.
    mouseTracer = new QCPItemTracer(plot);
    refTracer = new QCPItemTracer(plot);
    mouseTracer->setVisible(false);
    refTracer->setVisible(false);

    client = new ScopeClient;
    client->setErrorDebug(0);

    if (QFileInfo(iniPath()).isFile()) {
        readIniFile();
    } else {
        // Without an ini file the present values are written first and then read back, so both
        // kinds of start end in readIniFile.
        saveIniFile();
        readIniFile();
    }
    // Comes after the settings are read, so this horizontal factor is the one that stands; the
    // vertical one is read back and kept.
    plot->axisRect()->setRangeZoomFactor(kWheelZoom, plot->axisRect()->rangeZoomFactor(Qt::Vertical));
    versionText = QStringLiteral("20210906");
}

Tracewave::~Tracewave()
{
    // Saving and stopping come first, while the panels, client and timers they may need still
    // exist.
    saveIniFile();
    Stop_clicked();
    if (client) {
        client->tcpDisconnect();
        online = false;
    }
    form->widget->removeItem(mouseTracer);
    form->widget->removeItem(refTracer);
    // Frees only the struct of widget pointers; the widgets are children of the window and go with
    // it. It must follow the last use of form->widget.
    delete form;
    delete client;
    delete sampleTimer;
    delete s80Timer;
    delete thresholdTimer;
}

void Tracewave::createActions()
{
    void (Tracewave::*const handlers[])() = {
        &Tracewave::Start_clicked,        &Tracewave::Stop_clicked,         &Tracewave::clearCurve,
        &Tracewave::ZeroUnified_clicked,  &Tracewave::equalProportion_clicked, &Tracewave::ViewModerate_clicked,
        &Tracewave::fullDisplay_clicked,  &Tracewave::SaveBinFile_clicked,  &Tracewave::readBinFile_clicked,
        &Tracewave::switchDevice_clicked, &Tracewave::showSetInfo_clicked,  &Tracewave::Instructions_clicked};
    // kActionNames and handlers are walked together, so a new action needs an entry in both at the
    // same position and a higher bound here.
    for (int i = 0; i < 12; ++i) {
        const QString text = QString::fromUtf8(kActionNames[i]);
        // Without its icon file an action shows its text.
        const QString icon = QStringLiteral("image/") + text + QStringLiteral(".png");
        auto* action = new QAction(tr(kActionNames[i]), this);
        // The icon path is relative and so resolved against the working directory, not the
        // program's folder.
        if (QFileInfo(icon).isFile())
            action->setIcon(QIcon(icon));
        connect(action, &QAction::triggered, this, handlers[i]);
        form->mainToolBar->addAction(action);
        form->mainToolBar->addSeparator();
        actions.append(action);
    }
}

// The plot spans nine columns in row 0. Below it the settings take column 0 and probe index k two
// columns from 1 + 2 * k, so the last starts at 7 and ends at 8. connectToCnc calls this again;
// addWidget moves a widget already laid out instead of adding it twice.
void Tracewave::placePanels()
{
    QGridLayout* grid = form->gridLayout_43;
    grid->addWidget(form->widget, 0, 0, 1, 9);
    grid->addWidget(settingsPanel, 1, 0);
    for (int k = 0; k < kProbes; ++k)
        grid->addWidget(probePanel[k], 1, 1 + 2 * k, 1, 2);
    grid->setSpacing(0);
}

QCustomPlot* Tracewave::plot() const
{
    return form->widget;
}

bool Tracewave::connectToCnc(QByteArray ip, int port)
{
    placePanels();
    if (!client)
        return false;
    cncIp = ip;
    // A port below 1 keeps the previous one; switchDevice_clicked relies on this by passing 0.
    if (port >= 1)
        cncPort = port;
    online = client->tcpConnect(cncIp, cncPort);
    int32_t address = kPeriodVar;
    int32_t value = 0;
    // The read is tried even when the connect failed; a failed read keeps the previous period, and
    // a value of 2000 gives 2 ms.
    const bool readOk = client->readVars(&address, 1, &value) == 0;
    periodMs = scopemath::periodFromRead(readOk, value, periodMs);
    settingsPanel->setDeviceText(QString::fromLatin1(cncIp.constData()));
    return online;
}

int32_t Tracewave::disConnectCnc()
{
    if (!client)
        return 0;
    const int32_t result = client->tcpDisconnect();
    online = false;
    return result;
}

bool Tracewave::isOnline()
{
    // Both the window's flag and the client must agree, so a link the client reports as lost
    // counts as offline although online is still set.
    if (!online || !client)
        return false;
    return client->isConnected();
}

bool Tracewave::getContinueTracing()
{
    return settingsPanel->isKeepTracing();
}

void Tracewave::stopReplotTimer()
{
    Stop_clicked();
}

void Tracewave::error(const QString& text)
{
    QMessageBox::information(nullptr, QStringLiteral("错误警告"), text);
}

void Tracewave::note(const QString& text)
{
    QMessageBox::information(nullptr, QStringLiteral("提示"), text);
}

void Tracewave::switchDevice_clicked()
{
    // Refused while tracing, because the switch drops the connection.
    if (tracing) {
        error(QStringLiteral("\t示波器没有停止\n\r"));
        return;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr(" 切换设备"), tr("设备IP:"), QLineEdit::Normal,
                                               QString::fromLatin1(cncIp.constData()), &ok);
    // Cancelling or leaving the field empty returns before the disconnect, so the present link
    // stays up.
    if (!ok || text.isEmpty())
        return;
    if (client) {
        client->tcpDisconnect();
        online = false;
    }
    connectToCnc(text.toLatin1(), 0);
}

void Tracewave::showSetInfo_clicked()
{
    // One flag drives the settings and all probe panels, so they show and hide together.
    panelsShown = !panelsShown;
    settingsPanel->setVisible(panelsShown);
    for (touchInformationForm* panel : probePanel)
        panel->setVisible(panelsShown);
}

void Tracewave::Instructions_clicked()
{
    QMessageBox::information(nullptr, QStringLiteral("使用说明"), QString::fromUtf8(kInstructions));
}

void Tracewave::Y_Ch1_clicked()
{
}

int32_t Tracewave::axialSelection(const QString& axis)
{
    return scopemath::axialSelection(axis);
}

int32_t Tracewave::axiaTypeSelection(const QString& type)
{
    return scopemath::axiaTypeSelection(type);
}
