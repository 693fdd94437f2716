/*
 * Turns the records of the definition file into tables and keeps their value cells in step with a
 * controller. loadParameterFile builds the tables and a ModuleEntry per module that holds indexes
 * into m_tables; showModule puts one module's tables into the tabs, and currentPage and
 * currentTable find the visible pair again for the poll, the edits and the paste. Requests run in
 * the GUI thread, and poll and write both pass their result to noteResult, which sets the link
 * state behind the label and the poll pause. Edits and pastes meet in writeCells, so an entered
 * value reaches its cell only once the client reports it taken.
 */
#include "splitform.h"
#include "ui_splitform.h"

#include "dialogmodify.h"
#include "panelclient.h"
#include "paraddress.h"

#include <QColor>
#include <QCursor>
#include <QDebug>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace {

// Compared letter for letter with the displayed column names. A page that does not display this
// column shows no polled values and accepts no edits.
const QString kValueColumn = QStringLiteral("Value");

// Client results of reads and writes. 111 is the older revision's result
// for a reply that never came, for the controller's refusal replies and for
// a reply it could not read; the panel's client tells them apart.
constexpr int32_t kRefused = 3;
constexpr int32_t kNoLink = 7;
constexpr int32_t kNoReply = 111;

const QString kTroubleStyle = QStringLiteral("color: rgb(200, 0, 0);");
const QColor kFailedCellColor(255, 205, 205);

}  // namespace

// Sorts a result by whether an answer came, not by success: 0 gives Answering, and so does 3 or
// another code besides 7 and 111. The failure kind is looked at for 111 alone.
splitForm::LinkState splitForm::linkStateOf(int32_t result, PanelClient::Failure failure)
{
    if (result == kNoLink)
        return LinkState::NoLink;
    // A refusal however late, or a reply that could not be read, is an
    // answer: only a reply that never came is silence.
    if (result == kNoReply) {
        switch (failure) {
        case PanelClient::Failure::Refused:
            return LinkState::Refusing;
        case PanelClient::Failure::Unreadable:
            return LinkState::Unreadable;
        case PanelClient::Failure::NoReply:
            break;
        }
        return LinkState::Silent;
    }
    return LinkState::Answering;
}

QString splitForm::troubleText(LinkState state)
{
    switch (state) {
    case LinkState::Silent:
        return QStringLiteral("设备无应答");
    case LinkState::Refusing:
        return QStringLiteral("设备拒绝");
    case LinkState::Unreadable:
        return QStringLiteral("设备应答无法识别");
    case LinkState::NoLink:
        return QStringLiteral("设备未连接");
    case LinkState::Answering:
        break;
    }
    return QString();
}

// The refusal code is tested first because linkStateOf counts it as Answering, whose text is
// empty. Other answered failures are told by number: result 5 gives 错误代码5, while 111 with
// Failure::Refused gives the same words as 3.
QString splitForm::failureReason(int32_t result, PanelClient::Failure failure)
{
    if (result == kRefused)
        return troubleText(LinkState::Refusing);
    const QString text = troubleText(linkStateOf(result, failure));
    return text.isEmpty() ? QStringLiteral("错误代码%1").arg(result) : text;
}

splitForm::splitForm(QWidget* parent) : QWidget(parent), ui(new Ui::splitForm), m_tabs(new QTabWidget(this))
{
    ui->setupUi(this);
    QGridLayout* grid = ui->gridLayout_2;
    // The widgets leave the cells the form gave them before they are added again in new places. A
    // row or column span of -1 below reaches to the edge of the grid.
    for (QWidget* w : {static_cast<QWidget*>(ui->line_2), static_cast<QWidget*>(ui->line_3),
                       static_cast<QWidget*>(ui->functionModule), static_cast<QWidget*>(ui->channel),
                       static_cast<QWidget*>(ui->label), static_cast<QWidget*>(ui->line)})
        grid->removeWidget(w);
    grid->setSpacing(0);
    grid->addWidget(ui->line_2, 0, 0, 1, -1);
    grid->addWidget(ui->line_3, 0, 0, -1, 1);
    grid->addWidget(ui->functionModule, 1, 1);
    grid->addWidget(ui->channel, 1, 2);
    // Across both columns: a trouble text and the address need the room.
    grid->addWidget(ui->label, 2, 1, 1, 2);
    grid->addWidget(m_tabs, 3, 1, 20, 2);
    grid->addWidget(ui->line, 0, 3, -1, 1);

    // Set before the load, because loadParameterFile turns the first page's addresses into
    // variable numbers for this channel.
    m_channel = 1;
    loadParameterFile();
    m_client = new PanelClient;
    m_client->setErrorDebug(0);
    m_connected = false;
    // Has no parent, so the destructor deletes it. It stays stopped until setUpdataStart(true).
    m_timer = new QTimer;
    connect(m_timer, &QTimer::timeout, this, &splitForm::updataTimeOutFunction);
}

splitForm::~splitForm()
{
    delete ui;
    // The tables are still children of the tab widget or of this panel. Deleted here, they leave
    // their parent's child list, so the base destructor does not delete them a second time.
    qDeleteAll(m_tables);
    delete m_timer;
    delete m_client;
}

QVector<int32_t> splitForm::addressesToVarNumbers(const QStringList& addresses, int channel)
{
    return tunebook::addressesToVarNumbers(addresses, channel);
}

// The state is reset before the label gets its new text: leaving a trouble state puts m_deviceText
// back, which would otherwise overwrite the new address. Starting the poll is left to the caller.
bool splitForm::connectDevice(const QByteArray& address)
{
    // A new link starts unjudged: the label tells the device again.
    setLinkState(LinkState::Answering);
    m_address = address;
    m_connected = m_client->tcpConnect(address);
    qDebug() << "connect state==" << (m_connected ? "true" : "false");
    if (m_connected)
        ui->label->setText(QStringLiteral("当前设备:") + QString::fromLatin1(address));
    return m_connected;
}

void splitForm::disconnectDevice()
{
    m_client->tcpDisconnect();
    m_connected = false;
    setLinkState(LinkState::Answering);
}

void splitForm::setUpdataStart(bool on)
{
    if (on)
        m_timer->start(PollIntervalMs);
    else
        m_timer->stop();
}

// The state is set before the signal goes out, so this panel is already pausing when the others
// are told. Refusals, unreadable replies and a lost link change the label but are not passed on.
void splitForm::noteResult(int32_t result, PanelClient::Failure failure)
{
    setLinkState(linkStateOf(result, failure));
    // Other panels on this controller would wait as long: they pause too.
    if (m_linkState == LinkState::Silent)
        emit controllerNotAnswering(m_address);
}

// Goes to setLinkState and not through noteResult, so it emits nothing. Otherwise two panels on
// one controller would keep notifying each other.
void splitForm::pauseForSilentController()
{
    setLinkState(LinkState::Silent);
}

void splitForm::setLinkState(LinkState state)
{
    // Handled before the early return below, so another silent result starts the pause afresh even
    // though the state stays the same. The other states end the pause at once.
    if (state == LinkState::Silent)
        m_pauseClock.start();
    else
        m_pauseClock.invalidate();
    if (state == m_linkState)
        return;
    // Saved only on the way out of Answering. On a change from Silent to NoLink the label holds a
    // trouble text, and saving that would lose the device text for good.
    if (m_linkState == LinkState::Answering)
        m_deviceText = ui->label->text();
    m_linkState = state;
    if (state == LinkState::Answering) {
        ui->label->setText(m_deviceText);
        ui->label->setStyleSheet(QString());
        return;
    }
    ui->label->setText(troubleText(state) + QLatin1Char(':') + QString::fromLatin1(m_address));
    ui->label->setStyleSheet(kTroubleStyle);
}

bool splitForm::isPolling() const
{
    return m_timer->isActive();
}

// Needs both: m_connected remembers how the last connect or disconnect ended, and the client is
// asked whether the link still stands now.
bool splitForm::isOnline()
{
    return m_connected && m_client->isConnected();
}

// Setting the combo box index from code does not emit activated, so showModule is called here. The
// module goes first because showModule returns to page 0 and the page is checked against the new
// module's tabs. An index out of range leaves that choice as it was.
void splitForm::setModuleIndex(int module, int page)
{
    if (module >= 0 && module < ui->functionModule->count()) {
        ui->functionModule->setCurrentIndex(module);
        showModule(module);
    }
    if (page >= 0 && page < m_tabs->count())
        m_tabs->setCurrentIndex(page);
}

QList<int> splitForm::currentIndexes() const
{
    if (ui->functionModule->count() == 0)
        return {-1, -1};
    return {ui->functionModule->currentIndex(), m_tabs->currentIndex()};
}

bool splitForm::isTableFocused() const
{
    return std::any_of(m_tables.begin(), m_tables.end(), [](const QTableWidget* t) { return t->hasFocus(); });
}

// Only appends to the combo box, m_tables and m_modules, so a repeated load needs clearModules
// first. After a failed read it returns with m_loadError set and adds no module.
void splitForm::loadParameterFile()
{
    ParXmlFile file;
    const QString path = ParXmlFile::defaultPath();
    if (!file.read(path)) {
        m_loadError = QStringLiteral("参数定义文件 Tunebook.xml 未载入：%1").arg(file.errorString());
        return;
    }
    m_loadError.clear();
    m_header = file.header();
    m_functions = file.functions();
    // The smaller count wins, so the loop stays inside the list: a header that says 5 with 3
    // records gives 3 modules. A count of zero or less gives none.
    const int modules = std::min(m_header.moduleCount, int(m_functions.size()));
    for (int m = 0; m < modules; ++m) {
        const FunctionRecord& function = m_functions.at(m);
        ui->functionModule->addItem(function.name);
        ModuleEntry module{function.name, m, {}};
        for (const SubFunctionRecord& page : function.subFunctions) {
            m_tables.append(buildTable(page));
            // Indexes run on across modules: with 2 pages in the first module and 3 in the second,
            // the first holds 0 and 1, the second 2, 3 and 4. The order within a module is that of
            // its pages, which showModule and currentPage rely on.
            module.tables.append(m_tables.size() - 1);
        }
        m_modules.append(module);
    }
    if (!m_modules.isEmpty()) {
        showModule(0);
        if (const SubFunctionRecord* page = currentPage())
            m_varNumbers = addressesToVarNumbers(page->addresses, m_channel);
    }
}

QTableWidget* splitForm::buildTable(const SubFunctionRecord& page)
{
    auto* table = new QTableWidget(this);
    // Until showModule puts it into a tab, the table is a direct child of the panel and would
    // appear on top of it when the panel is shown.
    table->hide();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &splitForm::show_menu);
    connect(table, &QTableWidget::cellDoubleClicked, this, &splitForm::onVarTableCellClicked);
    // One menu serves all tables of the panel. It is made with the first table, and again after
    // clearModules has reset the pointer.
    if (!m_menu) {
        m_menu = new QMenu(this);
        connect(m_menu->addAction(QStringLiteral("复制")), &QAction::triggered, this, &splitForm::copyColumData);
        connect(m_menu->addAction(QStringLiteral("粘贴")), &QAction::triggered, this, &splitForm::pasteColumData);
    }
    // Keeps the column count within the names there are: a displaySize of 6 with 4 names gives 4
    // columns, and a negative one gives 0.
    const int columns = std::clamp(page.displaySize, 0, int(page.columnNames.size()));
    const int rows = page.addresses.size();
    table->setColumnCount(columns);
    table->setRowCount(rows);
    table->setHorizontalHeaderLabels(page.columnNames.mid(0, columns));
    table->setVerticalHeaderLabels(page.addresses);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The value column is wide enough for any 32-bit value; the others share the rest.
    const int valueColumn = page.columnNames.mid(0, columns).indexOf(kValueColumn);
    if (valueColumn >= 0) {
        const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 4;
        // Comes after the Stretch mode set for the whole header. A stretched section takes its
        // width from the header, so the column width set next would not hold without Fixed.
        table->horizontalHeader()->setSectionResizeMode(valueColumn, QHeaderView::Fixed);
        table->setColumnWidth(valueColumn, QFontMetrics(table->font()).horizontalAdvance(QStringLiteral("-2147483648")) + margin);
    }
    // Typing into a cell would change its text without a write to the controller, so values are
    // changed through onVarTableCellClicked or a paste.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < columns; ++c) {
        const QStringList* list = page.rowList(page.columnNames.at(c));
        // A column without a list gets no items at all. The poll passes over such empty cells, a
        // double click on one does nothing, and writeCells creates the item when it needs one.
        if (!list)
            continue;
        for (int r = 0; r < rows; ++r)
            table->setItem(r, c, new QTableWidgetItem(SubFunctionRecord::entry(*list, r)));
    }
    table->hide();
    return table;
}

void splitForm::showModule(int index)
{
    if (index < 0 || index >= m_modules.size())
        return;
    // Takes the old pages out without deleting them. m_tables still owns them, so a module can be
    // shown again with the values and marks its cells had.
    m_tabs->clear();
    const ModuleEntry& module = m_modules.at(index);
    const QList<SubFunctionRecord>& pages = m_functions.at(module.position).subFunctions;
    for (int k = 0; k < module.tables.size(); ++k)
        m_tabs->addTab(m_tables.at(module.tables.at(k)), pages.at(k).name);
    if (m_tabs->count() > 0)
        m_tabs->setCurrentIndex(0);
}

void splitForm::on_functionModule_activated(const QString& text)
{
    for (int i = 0; i < m_modules.size(); ++i) {
        if (m_modules.at(i).name == text) {
            showModule(i);
            return;
        }
    }
}

// Goes by the text of the combo box, and the first module with that name is the one found. The
// pointer is into m_modules and does not survive clearModules or a load.
const splitForm::ModuleEntry* splitForm::currentModule() const
{
    const QString name = ui->functionModule->currentText();
    for (const ModuleEntry& module : m_modules) {
        if (module.name == name)
            return &module;
    }
    return nullptr;
}

const SubFunctionRecord* splitForm::currentPage() const
{
    const ModuleEntry* module = currentModule();
    const int tab = m_tabs->currentIndex();
    if (!module || tab < 0 || tab >= module->tables.size())
        return nullptr;
    return &m_functions.at(module->position).subFunctions.at(tab);
}

QTableWidget* splitForm::currentTable() const
{
    const ModuleEntry* module = currentModule();
    const int tab = m_tabs->currentIndex();
    if (!module || tab < 0 || tab >= module->tables.size())
        return nullptr;
    return m_tables.at(module->tables.at(tab));
}

int splitForm::columnNamed(const QTableWidget* table, const QString& name)
{
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem* header = table->horizontalHeaderItem(c);
        if (header && header->text() == name)
            return c;
    }
    return -1;
}

void splitForm::show_menu(const QPoint&)
{
    if (m_menu)
        m_menu->exec(QCursor::pos());
}

void splitForm::on_channel_activated(int index)
{
    m_channel = index + 1;
}

// One poll step: it reads the visible page as one request and fills its value column. The page and
// channel are looked up on each tick, so a switch of module, tab or channel takes effect at the
// next read. During a pause of 5000 ms about 25 ticks of 200 ms return early.
void splitForm::updataTimeOutFunction()
{
    if (m_header.moduleCount < 1)
        return;
    // A silent controller costs one blocking read per pause, not one per tick.
    if (m_pauseClock.isValid() && m_pauseClock.elapsed() < NotAnsweringPauseMs)
        return;
    const SubFunctionRecord* page = currentPage();
    QTableWidget* table = currentTable();
    if (!page || !table)
        return;
    m_varNumbers = addressesToVarNumbers(page->addresses, m_channel);
    if (m_varNumbers.isEmpty())
        return;
    QVector<int32_t> values(m_varNumbers.size());
    m_client->expectReply();
    const int32_t result = m_client->readVars(m_varNumbers.data(), m_varNumbers.size(), values.data());
    noteResult(result, m_client->failure());
    // After a failed read the cells keep their last values, since the buffer may hold nothing from
    // the controller. The label has already been set by noteResult.
    if (result != 0)
        return;
    const int column = columnNamed(table, kValueColumn);
    if (column < 0)
        return;
    // A cell's mark of a write the controller did not take stays.
    for (int r = 0; r < values.size() && r < table->rowCount(); ++r) {
        if (QTableWidgetItem* item = table->item(r, column))
            item->setData(Qt::DisplayRole, QString::number(values.at(r)));
    }
}

// Takes the vectors by value because the client wants pointers to writable data; the caller's
// values stay untouched for the cell texts.
int32_t splitForm::writeValues(QVector<int32_t> numbers, QVector<int32_t> values)
{
    return m_client->writeVars(numbers.data(), numbers.size(), values.data());
}

void splitForm::markCell(QTableWidgetItem* cell, const QString& failure)
{
    if (failure.isEmpty()) {
        cell->setData(Qt::BackgroundRole, QVariant());
        cell->setData(Qt::ToolTipRole, QVariant());
        return;
    }
    cell->setBackground(kFailedCellColor);
    cell->setToolTip(failure);
}

// The addresses come from the row headers, which buildTable filled from the page. Worked example:
// rows 4, 5 and 6 with values 10, 20 and 30, of which the client reports 1 taken. Row 4 then shows
// 10 and loses its mark, rows 5 and 6 keep their texts and are marked with 20 and 30, and
// writeEnded names the address of row 5 and 2 values. Rows and values must be of equal length.
bool splitForm::writeCells(QTableWidget* table, int column, const QList<int>& rows, const QVector<int32_t>& values)
{
    QStringList addresses;
    for (int row : rows) {
        const QTableWidgetItem* header = table->verticalHeaderItem(row);
        addresses.append(header ? header->text() : QString());
    }
    m_client->expectReply();
    const int32_t result = writeValues(addressesToVarNumbers(addresses, m_channel), values);
    // Fetched before the cells are touched, because both the label and the tooltips of the failed
    // cells need the reason.
    const PanelClient::Failure failure = m_client->failure();
    noteResult(result, failure);
    const QString reason = failureReason(result, failure);
    // The frames before the one that failed were taken.
    const int taken = result == 0 ? rows.size() : m_client->valuesTaken(rows.size());
    for (int k = 0; k < rows.size(); ++k) {
        QTableWidgetItem* cell = table->item(rows.at(k), column);
        if (!cell) {
            cell = new QTableWidgetItem;
            table->setItem(rows.at(k), column, cell);
        }
        if (k >= taken) {
            // The cell keeps what the controller was last seen to hold.
            markCell(cell, QStringLiteral("写入%1失败：%2").arg(values.at(k)).arg(reason));
            continue;
        }
        cell->setData(Qt::DisplayRole, QString::number(values.at(k)));
        markCell(cell, QString());
    }
    if (taken == rows.size()) {
        emit writeEnded(QString());
        return true;
    }
    // At least 1 here, so the index `taken` is that of the first value not taken. One failure is
    // told with its value, several with the first address and their number.
    const int failed = rows.size() - taken;
    const QString what = failed == 1 ? QStringLiteral("%1=%2").arg(addresses.at(taken)).arg(values.at(taken))
                                     : QStringLiteral("%1起%2个值").arg(addresses.at(taken)).arg(failed);
    emit writeEnded(QStringLiteral("写入%1失败：%2").arg(what, reason));
    return false;
}

// Double clicks outside the value column are ignored. The dialog works on `value` through the
// pointer, and the result goes out as a list of one, on the same path as a paste.
void splitForm::onVarTableCellClicked(int row, int column)
{
    QTableWidget* table = currentTable();
    if (!table || row < 0 || row >= table->rowCount())
        return;
    if (column != columnNamed(table, kValueColumn) || column < 0)
        return;
    QTableWidgetItem* cell = table->item(row, column);
    if (!cell)
        return;
    const int before = cell->text().toInt();
    int value = before;
    DialogModify dialog(&value, nullptr);
    dialog.setWindowTitle(QStringLiteral("set value"));
    dialog.exec();
    // Both buttons close the dialog; only a changed value goes out.
    if (value == before)
        return;
    writeCells(table, column, {row}, {value});
}

void splitForm::copyColumData()
{
    QStringList texts;
    QTableWidget* table = currentTable();
    const int column = table ? columnNamed(table, kValueColumn) : -1;
    if (column >= 0) {
        for (const QTableWidgetItem* item : table->selectedItems()) {
            if (item->column() == column)
                texts.append(item->text());
        }
    }
    // Emitted even when the list is empty, so a copy with no value cell selected replaces what was
    // copied before with nothing.
    emit copySignal(texts);
}

void splitForm::pasteColumData()
{
    emit pasteSignal();
}

// Pastes downwards from the one selected cell; with no cell, several cells or one in another
// column it does nothing and returns 0. Texts beyond the last row are dropped and not counted as
// skipped.
int splitForm::pasteValues(const QString& columnName, const QStringList& texts)
{
    QTableWidget* table = currentTable();
    const int column = table ? columnNamed(table, columnName) : -1;
    if (column < 0)
        return 0;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.size() != 1 || selected.first()->column() != column)
        return 0;
    const int start = selected.first()->row();
    QList<int> rows;
    QVector<int32_t> values;
    int skipped = 0;
    for (int k = 0; k < texts.size() && start + k < table->rowCount(); ++k) {
        // A text that is no number ("NULL", a name) would write 0.
        bool isNumber = false;
        const int value = texts.at(k).trimmed().toInt(&isNumber);
        if (!isNumber) {
            ++skipped;
            continue;
        }
        // The row follows the text's position, so a skipped text leaves a gap and does not shift
        // the rest. Starting at row 3, the texts 7, NULL and 9 write 7 to row 3 and 9 to row 5,
        // and 1 is returned.
        rows.append(start + k);
        values.append(value);
    }
    // The cells show the values once the controller has taken them.
    if (!rows.isEmpty())
        writeCells(table, column, rows, values);
    return skipped;
}

// Empties the panel for another load. The tabs let go of the tables before these are deleted, and
// with m_modules empty currentPage and currentTable return null, so a poll tick before the next
// load reads nothing.
void splitForm::clearModules()
{
    m_modules.clear();
    delete m_menu;
    m_menu = nullptr;
    m_tabs->clear();
    qDeleteAll(m_tables);
    m_tables.clear();
    ui->functionModule->clear();
}
