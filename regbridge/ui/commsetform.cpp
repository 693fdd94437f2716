/*
 * Builds the link page in code and moves its contents to and from DeviceCommPar. Loading runs from
 * the settings through a DeviceCommPar to the widgets, saving the other way, and shownSettings
 * also gives the page's state without storing it. Lists travel as indexes, not texts, so the order
 * of their items carries their meaning. The constructor creates and fills the widgets before it
 * connects slots by name, so the port slot does not run while the page is being built.
 */
#include "commsetform.h"

#include "devicecommpar.h"
#include "style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

namespace {

// Indexed by serialType: 0 is RS232, 1 is RS485.
const char* const SerialPorts[] = {"/dev/ttyO1", "/dev/ttyO2"};

QSpinBox* spinBox(const char* name, int min, int max, int value)
{
    auto* box = named(new QSpinBox, name);
    // The range goes first: a new QSpinBox ends at 99 and would cut a value such as 60000 down to
    // it.
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

QComboBox* channelList(const char* name)
{
    auto* list = named(new QComboBox, name);
    // The index is one less than the number shown: index 0 is 通道1. MdRegMapSettings multiplies
    // this index by 1000000 to form a variable key.
    for (int c = 1; c <= 7; ++c)
        list->addItem(CommSetForm::tr("通道%1").arg(c));
    return list;
}

void addRow(QGridLayout* grid, const QString& label, QWidget* input)
{
    // A new QGridLayout already counts one row, so the first pair lands in row 1 and row 0 stays
    // empty.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(input, row, 1);
}

}  // namespace

CommSetForm::CommSetForm(QWidget* parent) : QWidget(parent)
{
    buildForm();
    initComboBoxes();
    // Needs the object names, and the widgets as children of this page, which the layouts see to.
    QMetaObject::connectSlotsByName(this);
}

void CommSetForm::buildForm()
{
    setObjectName(QStringLiteral("CommSetForm"));
    resize(573, 499);
    setStyleSheet(regbridgeStyleSheet());

    serialPortEnable = named(new QCheckBox, "serialPortEnable");
    serialType = named(new QComboBox, "serialType");
    serialType->addItems({tr("RS232"), tr("RS485")});
    port_rs = named(new QLineEdit(QStringLiteral("/dev/ttyO1")), "port_rs");
    port_rs->setFont(QFont(QStringLiteral("华文仿宋"), 10));
    baudRateBox = named(new QComboBox, "baudRateBox");
    dataBitsBox = named(new QComboBox, "dataBitsBox");
    parityBox = named(new QComboBox, "parityBox");
    stopBitsBox = named(new QComboBox, "stopBitsBox");
    flowControlBox = named(new QComboBox, "flowControlBox");
    tcptEnable = named(new QCheckBox, "tcptEnable");
    tcptEnable->setChecked(true);
    ipAddress = named(new QLineEdit(QStringLiteral("192.168.0.236")), "ipAddress");
    // Narrow, but never narrower than a full dotted address.
    ipAddress->setMaximumWidth(qMax(127, ipAddress->fontMetrics().horizontalAdvance(QStringLiteral("000.000.000.000")) + 16));
    portBox_tcp = spinBox("portBox_tcp", 1024, 65535, 60000);
    waitTime = spinBox("waitTime", 10, 9999, 20);
    decodeOrder = named(new QComboBox, "decodeOrder");
    decodeOrder->addItems({tr("1-2"), tr("2-1")});
    comState_channel = channelList("comState_channel");
    // The three state addresses start from different minimums, 100, 101 and 102, which are also
    // their first values.
    comState_address = spinBox("comState_address", 100, 999999999, 100);
    fps_channel = channelList("fps_channel");
    fps_address = spinBox("fps_address", 101, 999999999, 101);
    restart_channel = channelList("restart_channel");
    restart_address = spinBox("restart_address", 102, 999999999, 102);

    // Both links may be on, or both off.
    buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    buttonGroup->setExclusive(false);
    buttonGroup->addButton(serialPortEnable);
    buttonGroup->addButton(tcptEnable);

    auto* serialBox = named(new QGroupBox(tr("串口")), "groupBox_2");
    auto* serialGrid = new QGridLayout(serialBox);
    addRow(serialGrid, tr("使能："), serialPortEnable);
    addRow(serialGrid, tr("类型："), serialType);
    addRow(serialGrid, tr("控制器端口:"), port_rs);
    addRow(serialGrid, tr("波特率："), baudRateBox);
    addRow(serialGrid, tr("数据位"), dataBitsBox);
    addRow(serialGrid, tr("奇偶："), parityBox);
    addRow(serialGrid, tr("停止位:"), stopBitsBox);
    addRow(serialGrid, tr("流控："), flowControlBox);

    auto* tcpBox = named(new QGroupBox(tr("TCP/IP")), "groupBox");
    auto* tcpGrid = new QGridLayout(tcpBox);
    addRow(tcpGrid, tr("使能："), tcptEnable);
    addRow(tcpGrid, tr("设备IP地址："), ipAddress);
    addRow(tcpGrid, tr("设备端口:"), portBox_tcp);
    // rowCount() is the index just past the last row; that empty row takes the spare height and
    // keeps the inputs at the top.
    tcpGrid->setRowStretch(tcpGrid->rowCount(), 1);

    auto* stateBox = named(new QGroupBox(tr("状态与控制")), "groupBox_4");
    auto* stateGrid = new QGridLayout(stateBox);
    // Each entry becomes one grid row; the loop bound below and the fixed row 3 after it must
    // follow if entries are added.
    const struct {
        QString label;
        QComboBox* channel;
        QSpinBox* address;
        QString help;
    } stateRows[] = {
        {tr("通讯状态："), comState_channel, comState_address, tr("0：没有连接 1：连接成功2/3：接受数据错误4:无数据 ")},
        {tr("命令频率："), fps_channel, fps_address, tr("1秒钟发送的命令数目")},
        {tr("重启："), restart_channel, restart_address, tr("=1重启模块 =10：系统完成重启 =2停止模块 =20 完成停止")},
    };
    for (int r = 0; r < 3; ++r) {
        stateGrid->addWidget(new QLabel(stateRows[r].label), r, 0);
        stateGrid->addWidget(stateRows[r].channel, r, 1);
        stateGrid->addWidget(stateRows[r].address, r, 2);
        stateGrid->addWidget(new QLabel(stateRows[r].help), r, 3, 1, 3);
    }
    stateGrid->addWidget(new QLabel(tr("通讯等待时间：")), 3, 0);
    stateGrid->addWidget(waitTime, 3, 1);
    stateGrid->addWidget(new QLabel(tr("ms")), 3, 2);
    stateGrid->addWidget(new QLabel(tr("16位解码顺序：")), 3, 3);
    stateGrid->addWidget(decodeOrder, 3, 4);
    stateGrid->setColumnStretch(5, 1);

    auto* layout = new QGridLayout(this);
    layout->addWidget(serialBox, 0, 0);
    layout->addWidget(tcpBox, 0, 1);
    // The state box spans both columns above; the empty column 2 and row 2 take the spare room.
    layout->addWidget(stateBox, 1, 0, 1, 2);
    layout->setColumnStretch(2, 1);
    layout->setRowStretch(2, 1);
}

void CommSetForm::initComboBoxes()
{
    // An index is what shownSettings hands on, so 9600 travels as 1; adding an item anywhere but
    // at the end changes what existing numbers mean.
    baudRateBox->addItems({"4800", "9600", "19200", "38400", "57600", "115200"});
    dataBitsBox->addItems({"5", "6", "7", "8"});
    stopBitsBox->addItems({"1", "1.5", "2"});
    parityBox->addItems({"None", "Odd", "Even"});
    flowControlBox->addItems({tr("Off"), tr("Hardware"), tr("Xon Xoff ")});
    for (QComboBox* list : {baudRateBox, dataBitsBox, stopBitsBox, parityBox, flowControlBox})
        list->setCurrentIndex(0);
}

void CommSetForm::on_serialType_currentIndexChanged(int index)
{
    // A combo box reports -1 when nothing is selected, which must not index SerialPorts.
    if (index == 0 || index == 1)
        port_rs->setText(QLatin1String(SerialPorts[index]));
}

void CommSetForm::showSettings(const DeviceCommPar& par)
{
    serialPortEnable->setChecked(par.serialEnable);
    // The line kind first: its slot sets the kind's port, the stored port follows.
    serialType->setCurrentIndex(par.serialType);
    port_rs->setText(par.serialPort);
    baudRateBox->setCurrentIndex(par.baudRate);
    dataBitsBox->setCurrentIndex(par.dataBit);
    parityBox->setCurrentIndex(par.parity);
    stopBitsBox->setCurrentIndex(par.stopBits);
    flowControlBox->setCurrentIndex(par.flowControl);
    tcptEnable->setChecked(par.tcpEnable);
    ipAddress->setText(par.ipAddress);
    portBox_tcp->setValue(par.tcpPort);
    // Spin boxes clamp to their ranges: a waitTime of 5 is shown as 10, and shownSettings then
    // returns 10.
    waitTime->setValue(par.waitTime);
    decodeOrder->setCurrentIndex(par.decodeOrder);
    comState_channel->setCurrentIndex(par.comStateChannel);
    comState_address->setValue(par.comStateAddress);
    fps_channel->setCurrentIndex(par.fpsChannel);
    fps_address->setValue(par.fpsAddress);
    restart_channel->setCurrentIndex(par.restartChannel);
    restart_address->setValue(par.restartAddress);
}

// The counterpart of showSettings, field by field: a field added to one must be added to the other
// or it is lost between loading and saving.
DeviceCommPar CommSetForm::shownSettings() const
{
    DeviceCommPar par;
    par.serialEnable = serialPortEnable->isChecked();
    // A list with no selection gives -1, and this goes into the record as it is.
    par.serialType = serialType->currentIndex();
    par.serialPort = port_rs->text();
    par.baudRate = baudRateBox->currentIndex();
    par.dataBit = dataBitsBox->currentIndex();
    par.parity = parityBox->currentIndex();
    par.stopBits = stopBitsBox->currentIndex();
    par.flowControl = flowControlBox->currentIndex();
    par.tcpEnable = tcptEnable->isChecked();
    par.ipAddress = ipAddress->text();
    par.tcpPort = portBox_tcp->value();
    par.waitTime = waitTime->value();
    par.decodeOrder = decodeOrder->currentIndex();
    par.comStateChannel = comState_channel->currentIndex();
    par.comStateAddress = comState_address->value();
    par.fpsChannel = fps_channel->currentIndex();
    par.fpsAddress = fps_address->value();
    par.restartChannel = restart_channel->currentIndex();
    par.restartAddress = restart_address->value();
    return par;
}

void CommSetForm::loadSettings(QSettings* settings, const QString& prefix)
{
    // load works on a fresh record, so nothing the page showed before gets into it.
    DeviceCommPar par;
    par.load(*settings, prefix);
    showSettings(par);
}

// Reads the widgets at the time of the call; settings must not be null, since it is dereferenced.
void CommSetForm::saveSettings(QSettings* settings, const QString& prefix)
{
    shownSettings().save(*settings, prefix);
}
