/*
 * Builds two read-only tables from fixed entry lists and fills the description columns from the
 * note catalogue. The constructor sets the order: each entry list is filled before its table is
 * built, since the row count comes from it, and the descriptions come last because they are
 * written into cells that must already exist. An entry's number selects its notes, while its name
 * is only displayed.
 */
#include "customvardisplay.h"

#include "parnotecatalog.h"
#include "ui_customvardisplay.h"
#include "varvalueframe.h"

#include <QHeaderView>

namespace {

const QString kGridStyle = QStringLiteral("gridline-color: rgb(255, 170, 127)");

}  // namespace

CustomVarDisplay::CustomVarDisplay(QWidget* parent)
    : QWidget(parent), ui(new Ui::CustomVarDisplay), catalog(new ParNoteCatalog(ParNoteCatalog::CUSTOM_VAR))
{
    ui->setupUi(this);
    varEntries = {{QStringLiteral("U0"), 1}, {QStringLiteral("U0"), 1}};
    buildVarTable();
    bitEntries = {{QStringLiteral("I0"), 0}, {QStringLiteral("I0"), 0}};
    buildBitTable();
    // Needs the cells made by buildVarTable(): item() returns null for a cell without an item.
    fillDescriptions();
}

// Defined here, where ParNoteCatalog is a complete type, because the unique_ptr member needs that
// to delete the catalogue.
CustomVarDisplay::~CustomVarDisplay()
{
    delete ui;
}

void CustomVarDisplay::buildVarTable()
{
    // Set on the whole widget, so the grid colour reaches both tables.
    setStyleSheet(kGridStyle);
    QTableWidget* table = ui->varTable;
    table->clear();
    const QStringList headers = {QStringLiteral("Value"),  QStringLiteral("R/W"),       QStringLiteral("Default"),
                                 QStringLiteral("Unit"),   QStringLiteral("Backup"),    QStringLiteral("Immediate"),
                                 QStringLiteral("Range"),  QStringLiteral("Description")};
    columnCount = headers.size();
    rowCount = varEntries.size();
    table->setColumnCount(columnCount);
    table->setRowCount(rowCount);
    table->setHorizontalHeaderLabels(headers);
    // The stretched last column overrides the fit to contents set on the next line, so the
    // description takes the remaining width.
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    QStringList rowNames;
    for (int row = 0; row < rowCount; ++row) {
        // Starts at 1 because column 0 gets a cell widget instead of an item. Columns 1 to 6 are
        // centred; the last, the description, keeps its default alignment.
        for (int column = 1; column < columnCount; ++column) {
            auto* item = new QTableWidgetItem;
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (column < columnCount - 1)
                item->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, column, item);
        }
        table->setCellWidget(row, 0, new VarValueFrame(table));
        rowNames << varEntries.at(row).name;
    }
    table->setVerticalHeaderLabels(rowNames);
}

void CustomVarDisplay::buildBitTable()
{
    setStyleSheet(kGridStyle);
    QTableWidget* table = ui->bitTable;
    table->clear();
    // Rounds up to full rows: 2 or 16 entries give 1 row and 17 give 2. An empty list would give
    // 15 / 16 = 0, which qMax raises to one blank row.
    const int rows = qMax(1, (int(bitEntries.size()) + kBitsPerRow - 1) / kBitsPerRow);
    table->setColumnCount(kBitsPerRow);
    table->setRowCount(rows);
    QFont headerFont = font();
    headerFont.setBold(true);
    for (QHeaderView* header : {table->horizontalHeader(), table->verticalHeader()}) {
        header->setFont(headerFont);
        header->setSectionResizeMode(QHeaderView::Stretch);
    }
    QFont itemFont(QStringLiteral("Times"), 12);
    itemFont.setUnderline(true);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < kBitsPerRow; ++column) {
            // Entries run left to right and then down: row 1, column 3 holds entry 19. Cells past
            // the end of the list get an empty item with the same flags, so they cannot be
            // selected or edited either.
            const int index = row * kBitsPerRow + column;
            auto* item = new QTableWidgetItem(index < bitEntries.size() ? bitEntries.at(index).name : QString());
            item->setSelected(false);
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
            item->setFont(itemFont);
            table->setItem(row, column, item);
        }
    }
}

void CustomVarDisplay::fillDescriptions()
{
    for (int row = 0; row < varEntries.size(); ++row) {
        const int number = varEntries.at(row).number;
        // The order must match the headers from "R/W" to "Description", as texts[0] goes to column
        // 1 and texts[6] to column 7. A new column needs a change in the headers, in this array
        // and in the loop limit below.
        const QString texts[] = {catalog->property(number), catalog->defaultValue(number), catalog->unit(number),
                                 catalog->backup(number),   catalog->effect(number),       catalog->range(number),
                                 catalog->note(number)};
        for (int column = 1; column <= 7; ++column)
            ui->varTable->item(row, column)->setText(texts[column - 1]);
    }
}
