/*
 * Edits a table that maps controller variables to Modbus registers and tries it out on the device.
 * The table cells hold the map itself: loading fills them, the row dialog works on a record made
 * from them, and saving reads them back. The test button hands a snapshot of the table and the
 * link page to modbusClient, so later changes to the map wait for the next test. From then on a
 * timer pulls values, link state and refusals from the client into the page, and double-clicks
 * send values the other way.
 */
#include "mdregmapsettings.h"

#include "commsetform.h"
#include "devicecommpar.h"
#include "regmapsetdlg.h"
#include "style.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <limits>

namespace {

// A variable key as the table shows it: channel from 1 and address.
QString variableName(int key)
{
    // A key is channel index times 1000000 plus address: 2000100 is channel 3, variable 100.
    return MdRegMapSettings::tr("通道%1变量%2").arg(key / 1000000 + 1).arg(key % 1000000);
}

// The standard meanings of Modbus exception codes.
QString exceptionName(int code)
{
    switch (code) {
    case 1: return MdRegMapSettings::tr("非法功能");
    case 2: return MdRegMapSettings::tr("非法数据地址");
    case 3: return MdRegMapSettings::tr("非法数据值");
    case 4: return MdRegMapSettings::tr("从站设备故障");
    case 5: return MdRegMapSettings::tr("确认");
    case 6: return MdRegMapSettings::tr("从站设备忙");
    case 8: return MdRegMapSettings::tr("存储奇偶性差错");
    case 10: return MdRegMapSettings::tr("网关路径不可用");
    case 11: return MdRegMapSettings::tr("网关目标设备无响应");
    default: return MdRegMapSettings::tr("未知异常");
    }
}

QString registerList(const QList<int>& regs)
{
    QStringList names;
    for (int reg : regs)
        names << QStringLiteral("R%1").arg(reg);
    return names.join(QLatin1Char(' '));
}

// What a 16-bit register holds, read signed or unsigned.
constexpr int SixteenBitMin = -32768;
// The two ranges are joined: -1 and 65535 are both accepted and are the same 16 bits.
constexpr int SixteenBitMax = 65535;

QTableWidgetItem* cellItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // Enabled alone means that a cell cannot be typed into; a double-click goes to
    // on_tableWidget_cellDoubleClicked instead.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

}  // namespace

MdRegMapSettings::MdRegMapSettings(QWidget* parent) : QWidget(parent)
{
    buildForm();
    initTable(1);
    connect(&refreshTimer, &QTimer::timeout, this, &MdRegMapSettings::onTmrOut);
    // The widgets must exist and be in the layout before this call, which finds them by object
    // name.
    QMetaObject::connectSlotsByName(this);
    testStateFrame->hide();
}

MdRegMapSettings::~MdRegMapSettings() = default;

void MdRegMapSettings::buildForm()
{
    setObjectName(QStringLiteral("MdRegMapSettings"));
    setWindowTitle(tr("Form"));
    resize(873, 529);
    setStyleSheet(regbridgeStyleSheet());

    testStateFrame = named(new QFrame, "testStateFrame");
    testStateFrame->setFrameShape(QFrame::StyledPanel);
    testStateFrame->setFrameShadow(QFrame::Raised);
    auto* frameLayout = new QVBoxLayout(testStateFrame);
    auto* stateRow = new QHBoxLayout;
    stateRow->setObjectName(QStringLiteral("horizontalLayout"));
    frameLayout->addLayout(stateRow);
    stateRow->addWidget(named(new QLabel(tr("状态：")), "label"));
    comState = named(new QLabel(tr("没有连接")), "comState");
    stateRow->addWidget(comState);
    stateRow->addWidget(named(new QLabel(tr("更新频率：")), "label_2"));
    comFps = named(new QLabel(QStringLiteral("0")), "comFps");
    stateRow->addWidget(comFps);
    stateRow->addStretch();
    comRefusal = named(new QLabel, "comRefusal");
    comRefusal->setWordWrap(true);
    comRefusal->hide();
    frameLayout->addWidget(comRefusal);

    tableWidget = named(new QTableWidget(0, regmap::ColumnCount), "tableWidget");
    // Labels go by position, so they must keep the order of regmap's columns.
    tableWidget->setHorizontalHeaderLabels(
        {tr("通道"), tr("ORVA 变量"), tr("位数"), tr("<->"), tr("站号"), tr("MDBUS设备变量"), tr("读写属性"), tr("值")});
    testVar = named(new QPushButton(tr("测试变量读写")), "testVar");
    testVar->setCheckable(true);

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(testStateFrame, 0, 0, 1, 2);
    grid->addWidget(tableWidget, 1, 0, 5, 1);
    // No member points to these buttons; their object names tie them to the clicked slots, so a
    // name and its slot must change together.
    grid->addWidget(named(new QPushButton(tr("添加行")), "addRow"), 1, 1);
    grid->addWidget(named(new QPushButton(tr("删除当前行")), "deleteCurrentRow"), 2, 1);
    grid->addWidget(named(new QPushButton(tr("全部清除")), "clearAll"), 3, 1);
    grid->addWidget(testVar, 4, 1);
    grid->addItem(new QSpacerItem(20, 421, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 1);
}

// Puts new items into the first columns of a row; the table deletes the items they replace. A cell
// missing from cells becomes an empty one.
void MdRegMapSettings::setRowCells(int row, const regmap::Cells& cells, int columns)
{
    for (int c = 0; c < columns; ++c)
        tableWidget->setItem(row, c, cellItem(cells.value(c)));
}

void MdRegMapSettings::initTable(int rows)
{
    tableWidget->setRowCount(qMax(0, rows));
    tableWidget->resizeColumnsToContents();
    for (int r = 0; r < rows; ++r)
        setRowCells(r, regmap::emptyCells(), regmap::ColumnCount);
}

regmap::Cells MdRegMapSettings::rowCells(int row) const
{
    regmap::Cells cells;
    for (int c = 0; c < regmap::ColumnCount; ++c) {
        const QTableWidgetItem* item = tableWidget->item(row, c);
        // A cell without an item reads as empty text, so the result has ColumnCount entries and
        // can be indexed by column.
        cells << (item ? item->text() : QString());
    }
    return cells;
}

RegMapRow MdRegMapSettings::recordFromRow(int row) const
{
    return regmap::recordFromCells(rowCells(row));
}

void MdRegMapSettings::setRowFromRecord(int row, const RegMapRow& record)
{
    // Start from the cells as shown, so setCellsFromRecord works on a full row; the loop writes
    // back the stored columns, and the other columns keep their items.
    regmap::Cells cells = rowCells(row);
    regmap::setCellsFromRecord(cells, record);
    for (const regmap::StoredColumn& stored : regmap::storedColumns) {
        if (QTableWidgetItem* item = tableWidget->item(row, stored.column))
            item->setText(cells.at(stored.column));
        else
            tableWidget->setItem(row, stored.column, cellItem(cells.at(stored.column)));
    }
}

int MdRegMapSettings::loadRegMap(const QSettings& settings, const QString& prefix, int maxRows)
{
    int asked = 0;
    // The result is what loadRows reports in asked, which is separate from the number of rows it
    // returns and the table shows.
    const QList<regmap::Cells> rows = regmap::loadRows(settings, prefix, &asked, maxRows);
    // Clearing first removes the old items; initTable then gives each cell an item, which the loop
    // below relies on when it calls item() without a check.
    tableWidget->setRowCount(0);
    initTable(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        for (const regmap::StoredColumn& stored : regmap::storedColumns)
            tableWidget->item(r, stored.column)->setText(rows[r].at(stored.column));
    }
    return asked;
}

void MdRegMapSettings::saveRegMap(QSettings& settings, const QString& prefix)
{
    QList<regmap::Cells> rows;
    for (int r = 0; r < tableWidget->rowCount(); ++r)
        rows << rowCells(r);
    regmap::saveRows(settings, prefix, rows);
}

void MdRegMapSettings::on_addRow_clicked()
{
    const int row = tableWidget->rowCount();
    tableWidget->insertRow(row);
    setRowCells(row, regmap::emptyCells(), regmap::Value);
}

void MdRegMapSettings::on_deleteCurrentRow_clicked()
{
    const int row = tableWidget->currentRow();
    if (row >= 0)
        tableWidget->removeRow(row);
}

void MdRegMapSettings::on_clearAll_clicked()
{
    tableWidget->setRowCount(0);
}

void MdRegMapSettings::on_tableWidget_cellDoubleClicked(int row, int column)
{
    Q_UNUSED(column);
    // The button decides what a double-click means: edit the mapping, or set the variable's value
    // during a test.
    if (!testVar->isChecked()) {
        editRow(row);
    } else {
        setRowValue(row);
    }
}

void MdRegMapSettings::editRow(int row)
{
    RegMapRow record = recordFromRow(row);
    // Starts as true, so the row stays unchanged unless the dialog clears the flag through the
    // pointer it gets.
    bool cancelled = true;
    RegMapSetDlg dialog(&cancelled, &record);
    dialog.exec();
    if (!cancelled)
        setRowFromRecord(row, record);
}

// A value is taken only while polling runs, which writes it, and only one
// the variable's registers can hold; anything else is refused with a word.
void MdRegMapSettings::setRowValue(int row)
{
    const auto refuse = [this](const QString& text) {
        QMessageBox::information(this, tr("测试变量读写"), text);
    };
    if (!modbusClient.isPolling()) {
        refuse(notPollingText());
        return;
    }
    const int key = regmap::variableKey(recordFromRow(row));
    // Checked before the unit: for a key it does not know, unitOfKey works from a default link and
    // would name a unit that has nothing to do with the row.
    if (isEmptyRow(row) || !modbusClient.isMapped(key)) {
        refuse(tr("该行不在本次测试中（空行，或测试开始后才添加），值不会写入设备；填好后重新开始测试才会读写。"));
        return;
    }
    if (!modbusClient.unitAnswers(key)) {
        refuse(unitStoppedText(modbusClient.unitOfKey(key)));
        return;
    }
    const int bits = modbusClient.writeWidth(key);
    if (bits == 0) {
        refuse(tr("该变量只读，值不会写入设备。"));
        return;
    }
    int current = 0;
    // Without a value known from the device, the dialog opens on the client's own value of the
    // variable.
    if (!modbusClient.heldValue(key, &current))
        current = modbusClient.varValue(key);
    bool ok = false;
    // Every value a variable holds, so that the dialog opens on it.
    const int value = QInputDialog::getInt(nullptr, tr("输入变量值："), tr("值:"), current,
                                           std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 1, &ok);
    if (!ok)
        return;
    // The poll, or the unit, may have stopped while the dialog was open.
    if (!modbusClient.isPolling()) {
        refuse(notPollingText());
        return;
    }
    if (!modbusClient.unitAnswers(key)) {
        refuse(unitStoppedText(modbusClient.unitOfKey(key)));
        return;
    }
    // 70000 is refused while -32768 and 65535 pass; a 32-bit variable takes the full int range.
    if (bits == 16 && (value < SixteenBitMin || value > SixteenBitMax)) {
        refuse(tr("16位寄存器存不下%1（可写%2到%3），值不会写入设备。").arg(value).arg(SixteenBitMin).arg(SixteenBitMax));
        return;
    }
    modbusClient.setVarValue(key, value);
}

bool MdRegMapSettings::isEmptyRow(int row) const
{
    const regmap::Cells cells = rowCells(row);
    // Columns outside storedColumns do not count, so text there does not make a row filled.
    for (const regmap::StoredColumn& stored : regmap::storedColumns) {
        if (!cells.at(stored.column).isEmpty())
            return false;
    }
    return true;
}

// The link page's device, timing and state variables, and the rows of the
// table as the row dialog reads them, each at its station; a row never
// filled in maps nothing. testRows gets the table row and station of each.
ModbusClient_K4::Settings MdRegMapSettings::testSettings()
{
    ModbusClient_K4::Settings s;
    // Takes the link page as shown now, saved or not; without a page the form's defaults apply.
    const DeviceCommPar par = linkPage ? linkPage->shownSettings() : DeviceCommPar::formDefaults();
    s.waitTime = par.waitTime;
    s.decodeOrder = ModbusClient_K4::highByteFirst(par.decodeOrder);
    s.tcpEnable = par.tcpEnable;
    s.ipAddress = par.ipAddress;
    s.tcpPort = par.tcpPort;
    s.serialEnable = par.serialEnable;
    s.serialPort = par.serialPort;
    // Same key form as variableName takes apart: channel index 0 and address 100 give key 100.
    s.comStateKey = par.comStateChannel * 1000000 + par.comStateAddress;
    s.fpsKey = par.fpsChannel * 1000000 + par.fpsAddress;
    static const char* const accessTexts[] = {"R", "W", "RW"};
    // testRows grows in step with s.rows below, so an index into the client's rows finds its table
    // row even when empty rows were skipped.
    testRows.clear();
    for (int r = 0; r < tableWidget->rowCount(); ++r) {
        if (isEmptyRow(r))
            continue;
        const RegMapRow record = recordFromRow(r);
        ModbusClient_K4::MapRow row;
        row.channel = record.channel;
        row.varAddress = record.varAddress;
        // Length 1 means 32 bits in two registers, so reg1 100 and reg2 101 give "R100 R101";
        // other lengths use reg1 alone as 16 bits.
        row.length = record.length == 1 ? 32 : 16;
        row.regs = row.length == 32 ? QStringLiteral("R%1 R%2").arg(record.reg1).arg(record.reg2)
                                    : QStringLiteral("R%1").arg(record.reg1);
        // 0, 1 and 2 pick R, W and RW; qBound brings a value outside to the nearest end, so 5
        // becomes RW.
        row.access = QLatin1String(accessTexts[qBound(0, record.access, 2)]);
        row.station = record.stationNo;
        s.rows.append(row);
        testRows.append({r, record.stationNo});
    }
    // The first filled row sets the station; with no rows stationNo keeps its default.
    if (!s.rows.isEmpty())
        s.stationNo = s.rows.first().station;
    return s;
}

// Why the master did not open the serial line: two rows of other stations.
QString MdRegMapSettings::stationRefusalText() const
{
    // A negative index means that no row was refused. Rows are named from 1: with table rows 0 and
    // 2 filled, index 1 leads to row 3.
    const int at = modbusClient.refusedStationRow();
    if (at < 0 || at >= testRows.size())
        return QString();
    return tr("测试模式经串口只询问一个站号：第%1行是站号%2，第%3行是站号%4，未经串口测试。")
        .arg(testRows.first().first + 1)
        .arg(testRows.first().second)
        .arg(testRows.at(at).first + 1)
        .arg(testRows.at(at).second);
}

// Test mode polls the link page's device and shows its values, link state
// and update rate while the button is down. The link opens in the
// background, so the window stays live while it connects.
void MdRegMapSettings::on_testVar_toggled(bool checked)
{
    if (checked) {
        // Over a serial line alone the refusal is known at once; with TCP
        // tried first, once the connection failed.
        if (!modbusClient.startConnecting(testSettings()) && modbusClient.refusedStationRow() >= 0) {
            QMessageBox::information(this, tr("测试变量读写"), stationRefusalText());
            // Without the blocker, setChecked(false) would call this slot again and run the
            // stopping branch.
            const QSignalBlocker blocker(testVar);
            testVar->setChecked(false);
            return;
        }
        // Reached as well when startConnecting fails for another reason than stations; the state
        // line then shows what the client reports.
        testStateFrame->show();
        onTmrOut();
        refreshTimer.start(RefreshMs);
    } else {
        refreshTimer.stop();
        modbusClient.stop();
        // Nothing is known of the device any more.
        onTmrOut();
        testStateFrame->hide();
    }
}

void MdRegMapSettings::onTmrOut()
{
    // A cell shows what the device holds, or nothing when that is not
    // known; while the master waits, each in grey as last read. Rows added
    // on the page have no value cell until the first refresh.
    const int state = modbusClient.varValue(modbusClient.linkStateKey());
    const QBrush valueColour = state == ModbusClient_K4::Waiting ? QBrush(Qt::gray) : QBrush();
    bool valuesShown = false;
    for (int r = 0; r < tableWidget->rowCount(); ++r) {
        int held = 0;
        // The key comes from the cells at each refresh, so values follow their rows when rows are
        // added or deleted.
        const QString value = modbusClient.heldValue(regmap::variableKey(recordFromRow(r)), &held)
                                  ? QString::number(held)
                                  : QString();
        // Remembered for waitingText, which adds that the values are the last ones read.
        valuesShown = valuesShown || !value.isEmpty();
        QTableWidgetItem* item = tableWidget->item(r, regmap::Value);
        if (!item) {
            item = cellItem(value);
            tableWidget->setItem(r, regmap::Value, item);
        }
        item->setText(value);
        // Set each time, because the default brush is what takes the grey off again.
        item->setForeground(valueColour);
    }
    tableWidget->resizeColumnToContents(regmap::Value);
    // Indexed by link state from 0 to ExceptionReply, so the entries must keep the order of the
    // client's states: 1 gives 已连接. The states tested further down have texts with details; a
    // state matched by no branch leaves the old text.
    static const char* const stateTexts[] = {"未连接",
                                             "已连接",
                                             "接受数据长度出错，连接断开",
                                             "接受数据校验错误，连接断开",
                                             "设备返回异常，停止轮询"};
    if (state >= 0 && state <= ModbusClient_K4::ExceptionReply)
        comState->setText(tr(stateTexts[state]));
    else if (state == ModbusClient_K4::NoReply)
        comState->setText(noReplyText());
    else if (state == ModbusClient_K4::RepliesNotTaken)
        comState->setText(notTakenText());
    else if (state == ModbusClient_K4::Waiting)
        comState->setText(waitingText(valuesShown));
    else if (state == ModbusClient_K4::PortLost)
        comState->setText(tr("串口%1不可用（%2），恢复后自动重新打开并继续轮询")
                              .arg(modbusClient.serialPortName(),
                                   modbusClient.portGone() ? tr("设备已不在")
                                                           : tr("读写出错：%1").arg(modbusClient.portError())));
    comFps->setText(QString::number(modbusClient.varValue(modbusClient.updateRateKey())));
    QStringList refusals;
    // Non-empty here when the other station came to light after the TCP connection failed; a
    // refusal known at once ended the test in on_testVar_toggled.
    const QString stations = stationRefusalText();
    if (!stations.isEmpty())
        refusals << tr("TCP未连接。") + stations;
    // Empty while the client is not polling, so these lines go away when the test ends.
    for (int unit : modbusClient.silentUnits())
        refusals << tr("单元%1无应答：该单元的行不显示值，每%2秒再询问一次，其余单元照常轮询。")
                        .arg(unit)
                        .arg(ModbusClient_K4::ProbeEveryMs / 1000);
    for (const ModbusClient_K4::Refusal& r : modbusClient.refusals())
        refusals << refusalText(r);
    comRefusal->setText(refusals.join(QLatin1Char('\n')));
    comRefusal->setVisible(!refusals.isEmpty());
}

QString MdRegMapSettings::refusalText(const ModbusClient_K4::Refusal& r) const
{
    const QString exception = tr("异常码%1：%2").arg(r.exceptionCode).arg(exceptionName(r.exceptionCode));
    // Function 3 is a register read. With several units the refusal stops one unit's rows, which
    // the text says. The two-argument arg() fills both places in one pass, so a percent sign in
    // one text is not taken for a place mark.
    if (r.function == 0x03 && modbusClient.severalUnits())
        return tr("读取被拒绝：单元%1拒绝读寄存器R%2（%3），%4未读到，该单元的行停止轮询。")
            .arg(r.unit)
            .arg(r.reg)
            .arg(exception, variableName(r.key));
    if (r.function == 0x03)
        return tr("读取被拒绝：设备拒绝读寄存器R%1（%2），%3未读到。")
            .arg(r.reg)
            .arg(exception, variableName(r.key));
    QString text;
    // Code 0 marks a write without an answer: the registers in skippedRegs are unconfirmed, not
    // refused.
    if (r.exceptionCode == 0) {
        // Polling stopped before the write was answered.
        text = r.writtenRegs.isEmpty()
                   ? tr("写入中断：%1写%2时，寄存器%3未确认写入")
                         .arg(variableName(r.key))
                         .arg(r.value)
                         .arg(registerList(r.skippedRegs))
                   : tr("写入中断：%1写%2时，设备接受了寄存器%3，寄存器%4未确认写入")
                         .arg(variableName(r.key))
                         .arg(r.value)
                         .arg(registerList(r.writtenRegs), registerList(r.skippedRegs));
    } else {
        text = r.writtenRegs.isEmpty()
                       ? tr("写入被拒绝：%1写%2时，设备拒绝了寄存器R%3（%4）")
                             .arg(variableName(r.key))
                             .arg(r.value)
                             .arg(r.reg)
                             .arg(exception)
                       : tr("写入不完整：%1写%2时，设备接受了寄存器%3，拒绝了寄存器R%4（%5）")
                             .arg(variableName(r.key))
                             .arg(r.value)
                             .arg(registerList(r.writtenRegs))
                             .arg(r.reg)
                             .arg(exception);
        if (!r.skippedRegs.isEmpty())
            text += tr("，未写寄存器%1").arg(registerList(r.skippedRegs));
    }
    if (!r.readable)
        return text + tr("。该变量只写，读不回设备现存的值。");
    int value = 0;
    const int state = modbusClient.varValue(modbusClient.linkStateKey());
    // These link states go before isPolling, because they name the cause; the general text about
    // stopped polling is left for the rest.
    if (state == ModbusClient_K4::NoReply)
        return text + tr("。设备无应答，读不回设备现存的值。");
    if (state == ModbusClient_K4::RepliesNotTaken)
        return text + tr("。设备的应答未被采用，读不回设备现存的值。");
    if (state == ModbusClient_K4::PortLost)
        return text + tr("。串口%1不可用，读不回设备现存的值。").arg(modbusClient.serialPortName());
    if (!modbusClient.isPolling())
        return text + tr("。轮询已停止，读不回设备现存的值。");
    // readBack is also taken away by dropUnit when the unit stops, and then the text returns to
    // reading back.
    if (!r.readBack || !modbusClient.heldValue(r.key, &value))
        return text + tr("。正在读回设备现存的值…");
    QStringList held;
    for (const auto& reg : r.deviceRegs)
        held << QStringLiteral("R%1=%2").arg(reg.first).arg(reg.second);
    return text + tr("。设备现存：%1，变量值%2。").arg(held.join(QLatin1Char(' '))).arg(value);
}

// The device does not answer the unit (over a serial line the station)
// asked.
QString MdRegMapSettings::noReplyText() const
{
    const int asked = modbusClient.due().unit;
    return modbusClient.overTcp() ? tr("设备无应答（询问的是单元%1），正在重试").arg(asked)
                       : tr("设备无应答（询问的是站号%1），正在重试").arg(asked);
}

// What the master waits for, and for how long.
QString MdRegMapSettings::waitingText(bool valuesShown) const
{
    const ModbusClient_K4::Due due = modbusClient.due();
    const QString seconds = QString::number(due.ms / 1000.0, 'f', 1);
    QString text;
    if (due.forQuiet)
        text = tr("等待串口线路静下来（之前请求的应答可能还会来），已等%1秒").arg(seconds);
    else if (modbusClient.severalUnits())
        text = tr("等待单元%1应答，已等%2秒").arg(due.unit).arg(seconds);
    else
        text = tr("等待设备应答，已等%1秒").arg(seconds);
    return valuesShown ? text + tr("；所示为上次读到的值") : text;
}

// Why an edit is not written while the master does not poll.
QString MdRegMapSettings::notPollingText() const
{
    if (modbusClient.varValue(modbusClient.linkStateKey()) == ModbusClient_K4::PortLost)
        return tr("串口%1不可用，值不会写入设备。").arg(modbusClient.serialPortName());
    return tr("未在轮询设备，值不会写入设备。");
}

// Why an edit of a row of the unit is not written: the unit is silent or
// refused a read.
QString MdRegMapSettings::unitStoppedText(int unit) const
{
    // Call this when unitAnswers is false: a unit that is not silent is then one that refused a
    // read, which is what the last line says. silentUnits is empty while polling is off, so the
    // callers test isPolling first.
    if (modbusClient.silentUnits().contains(unit))
        return tr("单元%1无应答，值不会写入设备。").arg(unit);
    return tr("单元%1拒绝了读取，该单元的行已停止轮询，值不会写入设备。").arg(unit);
}

// Frames came while the device was said not to answer, but none could be
// taken: which, as the master last dropped one.
QString MdRegMapSettings::notTakenText() const
{
    const ModbusClient_K4::NotTaken n = modbusClient.notTaken();
    // value means something else from kind to kind: a unit, a protocol id, a station or a
    // transaction id; asked is used for the unit and the station.
    switch (n.kind) {
    case ModbusClient_K4::NotTaken::OtherUnit:
        return tr("应答来自单元%1（询问的是单元%2），未采用，正在重试").arg(n.value).arg(n.asked);
    case ModbusClient_K4::NotTaken::OtherProtocol:
        return tr("应答的协议号为%1（应为0），未采用，正在重试").arg(n.value);
    case ModbusClient_K4::NotTaken::OtherStation:
        return tr("应答来自站号%1（询问的是站号%2），未采用，正在重试").arg(n.value).arg(n.asked);
    case ModbusClient_K4::NotTaken::BadCheck:
        return tr("应答校验出错，未采用，正在重试");
    case ModbusClient_K4::NotTaken::NotFitting:
        return tr("应答与请求不符，未采用，正在重试");
    case ModbusClient_K4::NotTaken::EarlierRequest:
        // Over a serial line a reply carries no transaction id.
        return n.value < 0 ? tr("只收到之前请求的应答，未采用，正在重试")
                           : tr("只收到之前请求的应答（事务号%1），未采用，正在重试").arg(n.value);
    // With nothing dropped there is nothing to name, so the plain no-reply text is used. There is
    // no default label, so a compiler can warn about a kind added later.
    case ModbusClient_K4::NotTaken::None:
        break;
    }
    return noReplyText();
}
