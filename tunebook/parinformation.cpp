/*
 * Shows one module's pages as tabs of editable tables and turns the tables back into records on
 * request. The constructor fills a table per page from the record; from then on the widgets hold
 * the data: cell items, row headers for addresses, tab texts for page names, four boxes for the
 * shown columns. functionRecord() goes through collectPages() to read them all back. m_tables and
 * the tabs must keep the same order, since the current tab's index picks the table that rows are
 * added to or removed from.
 */
#include "parinformation.h"
#include "ui_parinformation.h"

#include "parinfordialog.h"

#include <QDebug>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>

namespace {

// The order counts: the check box arrays and the field array of the row dialog are indexed by
// position in this list, and each name must be one that SubFunctionRecord::rowList() knows.
const QStringList kColumns = {QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Type"),
                              QStringLiteral("Access")};
// A row header joins type and number, the type being its first three characters: "usr0" splits
// into "usr" and "0".
constexpr int kAddressTypeLength = 3;

// A QTableWidget cell has no item until one is set, as in a row just inserted; such a cell reads
// as empty text.
QString cellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// An existing item is reused, so that it keeps its selection and format; a new one belongs to the
// table.
void setCellText(QTableWidget* table, int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

QString headerText(const QTableWidget* table, int row)
{
    const QTableWidgetItem* item = table->verticalHeaderItem(row);
    return item ? item->text() : QString();
}

// The table takes the new item and deletes the one it replaces.
void setHeaderText(QTableWidget* table, int row, const QString& text)
{
    table->setVerticalHeaderItem(row, new QTableWidgetItem(text));
}

}  // namespace

parInformation::parInformation(const FunctionRecord& record, QWidget* parent)
    : QWidget(parent), ui(new Ui::parInformation), m_tabs(new QTabWidget(this))
{
    ui->setupUi(this);
    ui->gridLayout->addWidget(m_tabs, 2, 0, 20, 4);
    connect(m_tabs, &QTabWidget::tabBarDoubleClicked, this, &parInformation::setTabName);

    QCheckBox* checks[] = {ui->nameCheck, ui->valueCheck, ui->typeCheck, ui->accessCheck};
    for (const SubFunctionRecord& page : record.subFunctions) {
        const int rows = page.addresses.size();
        QTableWidget* table = newTable(rows);
        table->setVerticalHeaderLabels(page.addresses);
        for (int c = 0; c < kColumns.size(); ++c) {
            // Not null here, because every name in kColumns has its list. A list shorter than the
            // addresses fills the rest of its column with empty texts.
            const QStringList* list = page.rowList(kColumns.at(c));
            for (int r = 0; r < rows; ++r)
                table->setItem(r, c, new QTableWidgetItem(SubFunctionRecord::entry(*list, r)));
        }
        m_tabs->addTab(table, page.name);
        // The count comes from the file and need not fit the names: 6 with four names gives 4, a
        // negative one gives 0.
        const int shown = std::clamp(page.displaySize, 0, int(page.columnNames.size()));
        for (int c = 0; c < shown; ++c) {
            // The boxes serve all pages together, so a column that one page shows is ticked for
            // the whole module. A name outside kColumns gives -1 and ticks nothing.
            const int box = kColumns.indexOf(page.columnNames.at(c));
            if (box >= 0)
                checks[box]->setChecked(true);
        }
    }
    m_functionId = record.id;
    m_functionName = record.name;
    // Kept from the start, so that functionRecord() has pages to return even if the first
    // collectPages() fails.
    m_pages = record.subFunctions;
}

parInformation::~parInformation()
{
    delete ui;
}

// Appends the table to m_tables at once; the caller must add its tab at the end of m_tabs in the
// same step, or the indexes of the two no longer match.
QTableWidget* parInformation::newTable(int rows)
{
    auto* table = new QTableWidget(this);
    m_tables.append(table);
    connect(table->verticalHeader(), &QHeaderView::sectionDoubleClicked, this, &parInformation::onVerTableCellClicked);
    table->setColumnCount(kColumns.size());
    table->setRowCount(rows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setHorizontalHeaderLabels(kColumns);
    return table;
}

// Null when no tab is open, which callers must check.
QTableWidget* parInformation::currentTable() const
{
    const int tab = m_tabs->currentIndex();
    return tab >= 0 && tab < m_tables.size() ? m_tables.at(tab) : nullptr;
}

void parInformation::copyRow(QTableWidget* table, int from, int to)
{
    setHeaderText(table, to, headerText(table, from));
    for (int c = 0; c < table->columnCount(); ++c)
        setCellText(table, to, c, cellText(table, from, c));
}

// The result of collectPages() is not looked at: after a failure m_pages still holds the pages
// collected before, and these are returned.
FunctionRecord parInformation::functionRecord()
{
    collectPages();
    FunctionRecord record;
    record.id = m_functionId;
    record.name = m_functionName;
    record.subFunctions = m_pages;
    return record;
}

bool parInformation::collectPages()
{
    const QCheckBox* checks[] = {ui->nameCheck, ui->valueCheck, ui->typeCheck, ui->accessCheck};
    // One list for the module: each page gets the same shown columns, in kColumns order whatever
    // order the file had.
    QStringList shown;
    for (int c = 0; c < kColumns.size(); ++c) {
        if (checks[c]->isChecked())
            shown.append(kColumns.at(c));
    }
    // Built apart and assigned to m_pages at the very end, so that a failure halfway leaves no
    // mixture of old and new pages.
    QList<SubFunctionRecord> pages;
    for (int k = 0; k < m_tables.size(); ++k) {
        const QTableWidget* table = m_tables.at(k);
        SubFunctionRecord page;
        const int rows = table->verticalHeader()->count();
        for (int r = 0; r < rows; ++r)
            page.addresses.append(headerText(table, r));
        for (int c = 0; c < table->horizontalHeader()->count(); ++c) {
            const QTableWidgetItem* header = table->horizontalHeaderItem(c);
            // The header text, not the column's position, chooses the list; a missing header gives
            // an empty name, which matches none.
            QStringList* list = page.rowList(header ? header->text() : QString());
            if (!list) {
                QMessageBox::information(nullptr, QStringLiteral("错误警告"), QStringLiteral("\t保存失败\n\r"),
                                         QMessageBox::Ok);
                return false;
            }
            for (int r = 0; r < rows; ++r)
                list->append(cellText(table, r, c));
        }
        // The tab text is the place where a page's name lives, as setTabName() changes it there
        // alone. The cast is needed because indexOf() takes a non-const widget.
        page.name = m_tabs->tabText(m_tabs->indexOf(const_cast<QTableWidget*>(table)));
        page.columnNames = shown;
        page.displaySize = shown.size();
        pages.append(page);
    }
    m_pages = pages;
    return true;
}

// Qt reports -1 for a double click beside the tabs. A cancelled or empty entry leaves the name as
// it is.
void parInformation::setTabName(int index)
{
    if (index < 0 || index >= m_tabs->count())
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("名称修改"), tr("请输入新名称"), QLineEdit::Normal,
                                               m_tabs->tabText(index), &ok);
    if (ok && !name.isEmpty())
        m_tabs->setTabText(index, name);
}

void parInformation::onVerTableCellClicked(int row)
{
    // All tables share this slot, so the header that sent the signal tells which one is meant; in
    // a direct call without a sender, the table with the focus is taken.
    QTableWidget* table = nullptr;
    for (QTableWidget* t : qAsConst(m_tables)) {
        if (t->verticalHeader() == sender() || (!sender() && t->hasFocus())) {
            table = t;
            break;
        }
    }
    if (!table || row < 0 || row >= table->rowCount())
        return;
    const QString header = headerText(table, row);
    ParRowRecord record;
    record.addressType = header.size() < kAddressTypeLength ? header : header.left(kAddressTypeLength);
    record.address = header.size() < kAddressTypeLength ? header : header.mid(kAddressTypeLength);
    // Pointers in kColumns order let one loop fill the record and another write it back.
    QString* fields[] = {&record.name, &record.value, &record.type, &record.access};
    for (int c = 0; c < kColumns.size(); ++c)
        *fields[c] = cellText(table, row, c);

    parInforDialog dialog(&record, this);
    // The result code is not needed: a cancelled dialog leaves the record alone, so the cells get
    // their old texts again.
    dialog.exec();

    setHeaderText(table, row, record.addressType + record.address);
    for (int c = 0; c < kColumns.size(); ++c)
        setCellText(table, row, c, *fields[c]);
}

void parInformation::on_addHor_clicked()
{
    bool ok = false;
    const int count = QInputDialog::getInt(this, tr("增加行数"), tr("请输入增加行数量"), 1, 1, 100, 1, &ok);
    if (!ok)
        return;
    qDebug() << "count===" << count;
    QTableWidget* table = currentTable();
    if (!table)
        return;
    const int rows = table->rowCount();
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    qDebug() << "items.size==" << selected.size();
    // Without a selection the rows go to the end as copies of the last old one: with 3 rows and a
    // count of 2, rows 3 and 4 copy row 2. An empty table has nothing to copy and gets "usr0" rows
    // filled with "NULL".
    if (selected.isEmpty()) {
        table->setRowCount(rows + count);
        for (int r = rows; r < rows + count; ++r) {
            if (rows == 0) {
                setHeaderText(table, r, QStringLiteral("usr0"));
                for (int c = 0; c < table->columnCount(); ++c)
                    setCellText(table, r, c, QStringLiteral("NULL"));
            } else {
                copyRow(table, rows - 1, r);
            }
        }
        return;
    }
    // The copies go below the source, so its index does not move while rows are inserted: source 2
    // with a count of 2 gives new rows 3 and 4.
    const int source = selected.first()->row();
    for (int k = 1; k <= count; ++k) {
        table->insertRow(source + k);
        copyRow(table, source, source + k);
    }
}

void parInformation::on_removeHor_clicked()
{
    QTableWidget* table = currentTable();
    // The current row is -1 when no cell is current.
    if (table && table->currentRow() >= 0)
        table->removeRow(table->currentRow());
}

void parInformation::on_addPage_clicked()
{
    QTableWidget* table = newTable(1);
    setHeaderText(table, 0, QStringLiteral("usr0"));
    for (int c = 0; c < kColumns.size(); ++c)
        table->setItem(0, c, new QTableWidgetItem(QString()));
    const int tab = m_tabs->addTab(table, QStringLiteral("新增功能页"));
    m_tabs->setCurrentIndex(tab);
}

void parInformation::on_removePage_clicked()
{
    const int tab = m_tabs->currentIndex();
    if (tab < 0 || tab >= m_tables.size())
        return;
    // Taken out of both lists at the same index to keep them in step. removeTab() does not delete
    // the page widget, hence the delete.
    QTableWidget* table = m_tables.takeAt(tab);
    m_tabs->removeTab(tab);
    delete table;
}
