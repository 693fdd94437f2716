#include "splitform.h"
#include "ui_splitform.h"

#include "asynchronousclient.h"
#include "dialogmodify.h"
#include "paraddress.h"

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

const QString kValueColumn = QStringLiteral("Value");

}  // namespace

splitForm::splitForm(QWidget* parent) : QWidget(parent), ui(new Ui::splitForm), m_tabs(new QTabWidget(this))
{
    ui->setupUi(this);
    QGridLayout* grid = ui->gridLayout_2;
    for (QWidget* w : {static_cast<QWidget*>(ui->line_2), static_cast<QWidget*>(ui->line_3),
                       static_cast<QWidget*>(ui->functionModule), static_cast<QWidget*>(ui->channel),
                       static_cast<QWidget*>(ui->label), static_cast<QWidget*>(ui->line)})
        grid->removeWidget(w);
    grid->setSpacing(0);
    grid->addWidget(ui->line_2, 0, 0, 1, -1);
    grid->addWidget(ui->line_3, 0, 0, -1, 1);
    grid->addWidget(ui->functionModule, 1, 1);
    grid->addWidget(ui->channel, 1, 2);
    grid->addWidget(ui->label, 2, 1);
    grid->addWidget(m_tabs, 3, 1, 20, 2);
    grid->addWidget(ui->line, 0, 3, -1, 1);

    m_channel = 1;
    loadParameterFile();
    m_client = new AsynchronousClient;
    m_client->setErrorDebug(0);
    m_connected = false;
    m_timer = new QTimer;
    connect(m_timer, &QTimer::timeout, this, &splitForm::updataTimeOutFunction);
}

splitForm::~splitForm()
{
    delete ui;
    qDeleteAll(m_tables);
    delete m_timer;
    delete m_client;
}

QVector<int32_t> splitForm::addressesToVarNumbers(const QStringList& addresses, int channel)
{
    return tunebook::addressesToVarNumbers(addresses, channel);
}

bool splitForm::connectDevice(const QByteArray& address)
{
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
}

void splitForm::setUpdataStart(bool on)
{
    if (on)
        m_timer->start(PollIntervalMs);
    else
        m_timer->stop();
}

bool splitForm::isPolling() const
{
    return m_timer->isActive();
}

bool splitForm::isOnline()
{
    return m_connected && m_client->isConnected();
}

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

void splitForm::loadParameterFile()
{
    ParXmlFile file;
    const QString path = ParXmlFile::defaultPath();
    if (!file.read(path)) {
        m_loadError = QStringLiteral("无法读取参数定义文件 Tunebook.xml: %1").arg(file.errorString());
        return;
    }
    m_loadError.clear();
    m_header = file.header();
    m_functions = file.functions();
    const int modules = std::min(m_header.moduleCount, int(m_functions.size()));
    for (int m = 0; m < modules; ++m) {
        const FunctionRecord& function = m_functions.at(m);
        ui->functionModule->addItem(function.name);
        ModuleEntry module{function.name, m, {}};
        for (const SubFunctionRecord& page : function.subFunctions) {
            m_tables.append(buildTable(page));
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
    table->hide();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &splitForm::show_menu);
    connect(table, &QTableWidget::cellDoubleClicked, this, &splitForm::onVarTableCellClicked);
    if (!m_menu) {
        m_menu = new QMenu(this);
        connect(m_menu->addAction(QStringLiteral("复制")), &QAction::triggered, this, &splitForm::copyColumData);
        connect(m_menu->addAction(QStringLiteral("粘贴")), &QAction::triggered, this, &splitForm::pasteColumData);
    }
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
        table->horizontalHeader()->setSectionResizeMode(valueColumn, QHeaderView::Fixed);
        table->setColumnWidth(valueColumn, QFontMetrics(table->font()).horizontalAdvance(QStringLiteral("-2147483648")) + margin);
    }
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < columns; ++c) {
        const QStringList* list = page.rowList(page.columnNames.at(c));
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

void splitForm::updataTimeOutFunction()
{
    if (m_header.moduleCount < 1)
        return;
    const SubFunctionRecord* page = currentPage();
    QTableWidget* table = currentTable();
    if (!page || !table)
        return;
    m_varNumbers = addressesToVarNumbers(page->addresses, m_channel);
    if (m_varNumbers.isEmpty())
        return;
    QVector<int32_t> values(m_varNumbers.size());
    if (m_client->readVars(m_varNumbers.data(), m_varNumbers.size(), values.data()) != 0)
        return;
    const int column = columnNamed(table, kValueColumn);
    if (column < 0)
        return;
    for (int r = 0; r < values.size() && r < table->rowCount(); ++r) {
        if (QTableWidgetItem* item = table->item(r, column))
            item->setData(Qt::DisplayRole, QString::number(values.at(r)));
    }
}

int32_t splitForm::writeValues(QVector<int32_t> numbers, QVector<int32_t> values)
{
    return m_client->writeVars(numbers.data(), numbers.size(), values.data());
}

void splitForm::onVarTableCellClicked(int row, int column)
{
    QTableWidget* table = currentTable();
    if (!table || row < 0 || row >= table->rowCount())
        return;
    if (column != columnNamed(table, kValueColumn) || column < 0)
        return;
    const QTableWidgetItem* header = table->verticalHeaderItem(row);
    const int32_t number = tunebook::addressToVarNumber(header ? header->text() : QString(), m_channel);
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
    writeValues({number}, {value});
    cell->setData(Qt::DisplayRole, QString::number(value));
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
    emit copySignal(texts);
}

void splitForm::pasteColumData()
{
    emit pasteSignal();
}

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
    QStringList addresses;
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
        const int row = start + k;
        QTableWidgetItem* cell = table->item(row, column);
        if (!cell) {
            cell = new QTableWidgetItem;
            table->setItem(row, column, cell);
        }
        cell->setData(Qt::DisplayRole, QString::number(value));
        const QTableWidgetItem* header = table->verticalHeaderItem(row);
        addresses.append(header ? header->text() : QString());
        values.append(value);
    }
    if (!addresses.isEmpty())
        writeValues(addressesToVarNumbers(addresses, m_channel), values);
    return skipped;
}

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
