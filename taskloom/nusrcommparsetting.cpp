/*
 * Shows one task record at a time in the form's widgets and gathers it back from them, keeping the
 * file's records in a map keyed by task id. A load fills the map through showTasks, which puts
 * task 0 on screen. A change of the task combo stores the widgets under curTaskId before the next
 * record is shown, and a save gathers the shown task again before the map goes to taskFile. The
 * flag taskShown tells the combo's slot whether the widgets hold a task of the current map. The
 * remaining code fills an ASCII chart and refits its columns on resize.
 */
#include "nusrcommparsetting.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QSpinBox>

#include "ui_nusrcommparsetting.h"

namespace {

// Serial fields are free text; no number stores 0.
int32_t decimal(const QString& text)
{
    return text.toInt();
}

// The widgets that edit one CncVarRef. The form owns them; a row only borrows the pointers for one
// call.
struct VarRow
{
    QSpinBox* channel;
    QComboBox* type;
    QSpinBox* address;
};

void showRef(const VarRow& row, const CncVarRef& ref)
{
    row.channel->setValue(ref.channel);
    row.type->setCurrentIndex(ref.type);
    row.address->setValue(ref.address);
}

CncVarRef collectRef(const VarRow& row)
{
    CncVarRef ref;
    ref.channel = row.channel->value();
    ref.type = row.type->currentIndex();
    ref.address = row.address->value();
    return ref;
}

void showCode(QSpinBox* size, QSpinBox* c1, QSpinBox* c2, QSpinBox* c3, const FrameCode& code)
{
    // The codes of a default record are -1, so these boxes need a minimum of -1 or lower to hand
    // them back unchanged.
    size->setValue(code.size);
    c1->setValue(code.code1);
    c2->setValue(code.code2);
    c3->setValue(code.code3);
}

FrameCode collectCode(QSpinBox* size, QSpinBox* c1, QSpinBox* c2, QSpinBox* c3)
{
    FrameCode code;
    code.size = size->value();
    code.code1 = c1->value();
    code.code2 = c2->value();
    code.code3 = c3->value();
    return code;
}

}  // namespace

// Pastes a prefix onto widget names: VAR_ROW(recStart) takes ui->recStartCh, ui->recStartType and
// ui->recStartAddress. The form must name its widgets this way.
#define VAR_ROW(prefix) VarRow{ui->prefix##Ch, ui->prefix##Type, ui->prefix##Address}

NUsrCommParSetting::NUsrCommParSetting(QWidget* parent) : QWidget(parent), ui(new Ui::NUsrCommParSetting)
{
    // setupUi also connects the on_..._currentIndexChanged slots by name, so renaming only a slot
    // breaks its link without a compile error.
    ui->setupUi(this);
    ui->tabWidget->setEnabled(false);
    initAsciiTable();
}

NUsrCommParSetting::~NUsrCommParSetting()
{
    delete ui;
}

void NUsrCommParSetting::loadFromFile(const QString& name)
{
    ui->tabWidget->setEnabled(true);
    // Set before showTasks, because the combo's slot returns early while fileName is empty and
    // would show no task.
    fileName = name;
    showTasks(taskFile.readTasks(name));
    // Missing and NoTasks leave the flag false, so a save under the page's own name is not refused
    // for them.
    fileUnread = taskFile.lastReadState() == UsrCommTaskFile::ReadState::Unreadable;
}

void NUsrCommParSetting::loadDefaults(const QString& name)
{
    ui->tabWidget->setEnabled(true);
    fileName = name;
    fileUnread = false;
    QList<UsrCommTask> defaults;
    for (int id = 0; id < 4; ++id) {
        UsrCommTask task;
        // showTasks files records by this id; left at 0, all four would share one key and only the
        // last would remain.
        task.taskDescription.taskId = id;
        defaults.append(task);
    }
    showTasks(defaults);
}

void NUsrCommParSetting::showTasks(const QList<UsrCommTask>& list)
{
    // Off while the records are swapped, since the widgets still show the previous task. If that
    // was task 2, moving the combo to 0 would otherwise store its old values under key 2 of the
    // new map.
    taskShown = false;
    tasks.clear();
    for (const UsrCommTask& task : list)
        tasks.insert(task.taskDescription.taskId, task);
    // setCurrentIndex emits nothing when the index stays the same, so task 0 is then shown
    // directly.
    if (ui->taskID->currentIndex() != 0) {
        ui->taskID->setCurrentIndex(0);  // its slot shows task 0
    } else {
        showTask(tasks.value(0));
    }
    taskShown = true;
}

bool NUsrCommParSetting::saveToFile(const QString& name)
{
    const UsrCommTask shown = collectTask();
    tasks.insert(shown.taskDescription.taskId, shown);
    refusal.clear();
    if (name.isEmpty() && fileUnread) {
        refusal = tr("it could not be read when opened, and the defaults shown would take the place of its tasks: "
                     "open it again, or save under another name");
        return false;
    }
    if (!name.isEmpty())
        fileName = name;
    if (fileName.isEmpty())
        return false;
    const bool written = taskFile.writeTasks(fileName, tasks.values());
    // Only a successful write lifts the block; after a failed one, a save without a name is still
    // refused.
    fileUnread = fileUnread && !written;
    return written;
}

void NUsrCommParSetting::on_taskID_currentIndexChanged(int index)
{
    if (fileName.isEmpty() || index < 0)
        return;
    if (taskShown) {
        // The combo has already moved, but the widgets still hold the task it left. Going from 1
        // to 2, collectTask returns task 1's values with id 2; the id is set back to 1 and the
        // record stored there before task 2 is shown.
        UsrCommTask shown = collectTask();
        shown.taskDescription.taskId = curTaskId;
        tasks.insert(curTaskId, shown);
    }
    // An id absent from the map gives a default record with taskId 0, and showTask would then move
    // the combo to entry 0. Both loads fill ids 0 to 3.
    showTask(tasks.value(index));
    curTaskId = index;
}

void NUsrCommParSetting::on_transMode_currentIndexChanged(int index)
{
    // An index of -1, a combo without a selection, matches neither kind and leaves the groups as
    // they were.
    const bool network = index == 0 || index == 3;
    const bool serial = index == 1 || index == 2;
    if (!network && !serial)
        return;
    if (index == 1)
        ui->serialPort->setText(QStringLiteral("/dev/ttyO1"));
    else if (index == 2)
        ui->serialPort->setText(QStringLiteral("/dev/ttyO2"));
    ui->netPar_groupBox->setEnabled(network);
    ui->serial_groupBox->setEnabled(serial);
    ui->verify_groupBox->setEnabled(serial);
}

void NUsrCommParSetting::on_payLoadDataType_currentIndexChanged(int index)
{
    if (index < 0 || index > 2)
        return;
    const bool length = index == 1;
    ui->length_unit->setEnabled(length);
    ui->label_length->setEnabled(length);
    ui->payloadLength->setEnabled(length);
    ui->startCodeGroup->setEnabled(!length);
    ui->stopCodeGroup->setEnabled(!length);
}

void NUsrCommParSetting::showTask(const UsrCommTask& task)
{
    const TaskDescription& d = task.taskDescription;
    ui->taskEnable->setChecked(d.enabled);
    // Changes nothing when the combo already stands on this id, as it does for both callers, so
    // its slot is not entered again.
    ui->taskID->setCurrentIndex(d.taskId);
    ui->taskNote->setPlainText(d.note);

    const TransmissionModeSelect& t = task.transmissionModeSelect;
    ui->transMode->setCurrentIndex(t.mode);
    ui->ipAddress->setText(t.netPar.destIP);
    ui->ipPort->setValue(t.netPar.destPort);
    ui->udpBroadcastEnable->setChecked(t.netPar.broadcastEnabled);
    // Must follow transMode, whose slot writes a port name here on a change to mode 1 or 2. In the
    // other order, a stored mode 2 with port /dev/ttyS3 could show, and be saved, as /dev/ttyO2.
    ui->serialPort->setText(t.serialPar.portName);
    ui->serialBaud->setText(QString::number(t.serialPar.speed));
    ui->serialDataBits->setText(QString::number(t.serialPar.dataBits));
    ui->serialStopBits->setText(QString::number(t.serialPar.stopBit));
    ui->serialParity->setCurrentIndex(t.serialPar.parity);
    ui->serialFlowControl->setCurrentIndex(t.serialPar.flowCtrl);

    const PayloadDataSettings& p = task.payloadDataSettings;
    ui->payLoadDataType->setCurrentIndex(p.type);
    ui->payloadLength->setValue(p.length);
    // One button is checked and none cleared, so the form has to make them exclusive. Any other
    // stored number counts as none: 5 is collected again as 0.
    if (p.verify == 1)
        ui->verify_Crc->setChecked(true);
    else if (p.verify == 2)
        ui->verify_Lrc->setChecked(true);
    else
        ui->verify_none->setChecked(true);
    showCode(ui->startCodeSize, ui->startCode1, ui->startCode2, ui->startCode3, p.startCode);
    showCode(ui->stopCodeSize, ui->stopCode1, ui->stopCode2, ui->stopCode3, p.stopCode);

    const BufferSettings& b = task.bufferSettings;
    showRef(VAR_ROW(ctrlSendRequest), b.ctrlArea.sendRequest);
    showRef(VAR_ROW(ctrlRecFlag), b.ctrlArea.recFlag);
    showRef(VAR_ROW(ctrlCommState), b.ctrlArea.commState);
    showRef(VAR_ROW(ctrlCommErr), b.ctrlArea.commErr);
    showRef(VAR_ROW(sendDataSize), b.sendArea.dataSize);
    showRef(VAR_ROW(sendStart), b.sendArea.startAddress);
    showRef(VAR_ROW(sendEnd), b.sendArea.endAddress);
    showRef(VAR_ROW(recDataSize), b.recArea.dataSize);
    showRef(VAR_ROW(recStart), b.recArea.startAddress);
    showRef(VAR_ROW(recEnd), b.recArea.endAddress);
}

UsrCommTask NUsrCommParSetting::collectTask() const
{
    // Starts from a default record, so a field not read from a widget here would be saved with its
    // default.
    UsrCommTask task;
    TaskDescription& d = task.taskDescription;
    d.taskId = ui->taskID->currentIndex();
    d.enabled = ui->taskEnable->isChecked();
    d.note = ui->taskNote->document()->toPlainText();

    TransmissionModeSelect& t = task.transmissionModeSelect;
    t.mode = ui->transMode->currentIndex();
    t.netPar.destIP = ui->ipAddress->text();
    t.netPar.destPort = decimal(ui->ipPort->text());
    t.netPar.broadcastEnabled = ui->udpBroadcastEnable->isChecked();
    t.serialPar.portName = ui->serialPort->text();
    t.serialPar.speed = decimal(ui->serialBaud->text());
    t.serialPar.dataBits = decimal(ui->serialDataBits->text());
    t.serialPar.stopBit = decimal(ui->serialStopBits->text());
    t.serialPar.parity = ui->serialParity->currentIndex();
    t.serialPar.flowCtrl = ui->serialFlowControl->currentIndex();

    PayloadDataSettings& p = task.payloadDataSettings;
    p.type = ui->payLoadDataType->currentIndex();
    p.length = ui->payloadLength->value();
    p.verify = ui->verify_Crc->isChecked() ? 1 : ui->verify_Lrc->isChecked() ? 2 : 0;
    p.startCode = collectCode(ui->startCodeSize, ui->startCode1, ui->startCode2, ui->startCode3);
    p.stopCode = collectCode(ui->stopCodeSize, ui->stopCode1, ui->stopCode2, ui->stopCode3);

    BufferSettings& b = task.bufferSettings;
    b.ctrlArea.sendRequest = collectRef(VAR_ROW(ctrlSendRequest));
    b.ctrlArea.recFlag = collectRef(VAR_ROW(ctrlRecFlag));
    b.ctrlArea.commState = collectRef(VAR_ROW(ctrlCommState));
    b.ctrlArea.commErr = collectRef(VAR_ROW(ctrlCommErr));
    b.sendArea.dataSize = collectRef(VAR_ROW(sendDataSize));
    b.sendArea.startAddress = collectRef(VAR_ROW(sendStart));
    b.sendArea.endAddress = collectRef(VAR_ROW(sendEnd));
    b.recArea.dataSize = collectRef(VAR_ROW(recDataSize));
    b.recArea.startAddress = collectRef(VAR_ROW(recStart));
    b.recArea.endAddress = collectRef(VAR_ROW(recEnd));
    return task;
}

QString NUsrCommParSetting::asciiName(int code)
{
    static const char* const control[] = {"NUT", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",
                                          "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DCI",
                                          "DC2", "DC3", "DC4", "NAK", "SYN", "TB",  "CAN", "EM",  "SUB",
                                          "ESC", "FS",  "GS",  "RS",  "US",  "space"};
    if (code >= 0 && code <= 32)
        return QLatin1String(control[code]);
    if (code == 127)
        return QStringLiteral("DEL");
    return QString(QChar(uchar(code)));
}

void NUsrCommParSetting::initAsciiTable()
{
    QTableWidget* table = ui->asciiTable;
    QFont small = table->font();
    small.setPointSize(8);
    table->setFont(small);
    // The chart always shows whole; column widths follow the viewport.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setMinimumSectionSize(1);
    // Without scroll bars that come and go, setting column widths cannot change the viewport's
    // width and trigger another resize.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setStyleSheet(QStringLiteral("gridline-color: rgb(255, 255, 255)"));
    const QBrush nameBackground(QColor(255, 170, 127), Qt::Dense4Pattern);
    const QBrush valueBackground(QColor(170, 170, 167));
    // Codes run down column pairs, the number in the even column and its name in the odd one. Each
    // column is filled before the next, hence two counters. With 16 rows, row 1 of columns 2 and 3
    // would show 17 and DCI.
    int valueCode = 0;
    int nameCode = 0;
    for (int column = 0; column < table->columnCount(); ++column) {
        for (int row = 0; row < table->rowCount(); ++row) {
            QTableWidgetItem* item = table->item(row, column);
            if (!item) {
                item = new QTableWidgetItem(QString());
                table->setItem(row, column, item);
            }
            item->setTextAlignment(Qt::AlignCenter);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            if (column % 2 == 0) {
                item->setBackground(valueBackground);
                item->setForeground(Qt::white);
                if (valueCode < 128)
                    item->setText(QString::number(valueCode++));
            } else {
                item->setBackground(nameBackground);
                item->setForeground(Qt::black);
                if (nameCode < 128)
                    item->setText(asciiName(nameCode++));
            }
        }
    }
    table->viewport()->installEventFilter(this);
    fitAsciiColumns();
}

// Name columns get the width of the longest name ("space") where there is
// room; the code columns share the rest.
void NUsrCommParSetting::fitAsciiColumns()
{
    QTableWidget* table = ui->asciiTable;
    const int columns = table->columnCount();
    // Fewer than two columns make no pair, and zero columns would divide by zero below.
    if (columns < 2)
        return;
    const QFontMetrics metrics(table->font());
    const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 3;
    int nameWidth = 0;
    for (int code = 0; code < 128; ++code)
        nameWidth = qMax(nameWidth, metrics.horizontalAdvance(asciiName(code)) + margin);
    const int total = table->viewport()->width();
    const int names = columns / 2;
    const int codes = columns - names;
    // The cap leaves the codes some width, and the next line raises a short name to an even share.
    // At 100 pixels and 8 columns, a 60 pixel name is cut to 23, leaving 8 pixels for four code
    // columns.
    nameWidth = qMin(nameWidth, total / columns * 2 - 1);
    nameWidth = qMax(nameWidth, total / columns);
    const int codeSpace = total - names * nameWidth;
    // At 403 pixels, 8 columns and 60 pixel names, 163 pixels remain: three code columns get 40
    // and the last 43.
    const int codeWidth = qMax(1, codeSpace / codes);
    // The last code column takes the rounding remainder.
    const int lastCodeWidth = qMax(1, codeSpace - (codes - 1) * codeWidth);
    for (int column = 0; column < columns; ++column) {
        if (column % 2)
            table->setColumnWidth(column, nameWidth);
        else
            table->setColumnWidth(column, column / 2 == codes - 1 ? lastCodeWidth : codeWidth);
    }
}

bool NUsrCommParSetting::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->asciiTable->viewport() && event->type() == QEvent::Resize)
        fitAsciiColumns();
    // The base class returns false, so the viewport still handles its resize after the refit.
    return QWidget::eventFilter(watched, event);
}
