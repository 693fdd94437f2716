/*
 * Converts register-map rows between three forms: the cell texts of the table, the RegMapRow
 * record and the keys stored in an INI file. loadRows and saveRows move cell texts to and from the
 * settings through the storedColumns table, so both use the same keys. recordFromCells and
 * setCellsFromRecord are not exact opposites: the first gives the length as a list index, the
 * second expects it in bits, so the length must be converted between them.
 */
#include "regmaprow.h"

#include <QSettings>

namespace regmap {

// Arrow and Value are absent because they are not stored. A key changed here no longer finds the
// rows of existing files.
const StoredColumn storedColumns[6] = {{Channel, "Channel"},     {VarAddress, "VarAddress"},
                                       {Length, "Length"},       {StationNo, "StationNo"},
                                       {Registers, "MdRegAddress"}, {Access, "AccessFlag"}};

namespace {

int number(const QString& text)
{
    return text.toInt();
}

int registerNumber(QString part)
{
    return part.remove(QLatin1Char('R')).toInt();
}

QString rowPrefix(const QString& prefix, int row)
{
    return prefix + QStringLiteral("Row%1/").arg(row);
}

}  // namespace

Cells emptyCells()
{
    Cells cells;
    for (int c = 0; c < ColumnCount; ++c)
        cells << QString();
    cells[Arrow] = QStringLiteral("<->");
    return cells;
}

RegMapRow recordFromCells(const Cells& cells)
{
    const auto cell = [&cells](int c) { return c < cells.size() ? cells.at(c) : QString(); };
    RegMapRow row;
    row.channel = number(cell(Channel));
    row.varAddress = number(cell(VarAddress));
    row.stationNo = number(cell(StationNo));
    // 16 gives index 0 and 32 gives index 1. An empty cell would give 0 / 16 - 1 = -1, so it is
    // set to 0 below.
    row.length = number(cell(Length)) / 16 - 1;
    if (cell(Length).isEmpty())
        row.length = 0;
    // More than two parts (the tool never writes them) read as register 0.
    const QStringList parts = cell(Registers).split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // With a single part, first and last are the same, so "R5" sets both registers to 5.
    if (parts.size() == 1 || parts.size() == 2) {
        row.reg1 = registerNumber(parts.first());
        row.reg2 = registerNumber(parts.last());
    }
    const QString access = cell(Access);
    row.access = access.isEmpty() || access == QLatin1String("R") ? 0 : access == QLatin1String("W") ? 1 : 2;
    return row;
}

void setCellsFromRecord(Cells& cells, const RegMapRow& row)
{
    while (cells.size() < ColumnCount)
        cells << QString();
    cells[Channel] = QString::number(row.channel);
    cells[VarAddress] = QString::number(row.varAddress);
    cells[Length] = QString::number(row.length);
    cells[StationNo] = QString::number(row.stationNo);
    cells[Registers] = row.length == 16 ? QStringLiteral("R%1").arg(row.reg1)
                                        : QStringLiteral("R%1 R%2").arg(row.reg1).arg(row.reg2);
    static const char* const accessTexts[] = {"R", "W", "RW"};
    // An access outside 0 to 2 leaves the cell's old text.
    if (row.access >= 0 && row.access <= 2)
        cells[Access] = QLatin1String(accessTexts[row.access]);
}

int variableKey(const RegMapRow& row)
{
    // Channel 2 with address 100 gives 1000100; addresses must stay below 1000000 or they run into
    // the next channel's keys.
    return (row.channel - 1) * 1000000 + row.varAddress;
}

QList<Cells> loadRows(const QSettings& settings, const QString& prefix, int* asked, int maxRows)
{
    // The count is reported before it is cut, so a caller can tell that rows were left out. A
    // negative count gives no rows.
    const int stored = settings.value(prefix + "Gernal/maxRow", 0).toInt();
    if (asked)
        *asked = stored;
    const int count = qMin(stored, maxRows);
    QList<Cells> rows;
    for (int i = 0; i < count; ++i) {
        Cells cells = emptyCells();
        for (const StoredColumn& stored : storedColumns)
            cells[stored.column] = settings.value(rowPrefix(prefix, i) + stored.key, QString()).toString();
        rows << cells;
    }
    return rows;
}

// Rows never edited are written with their empty texts, so every row up to
// the count reads back in its place.
void saveRows(QSettings& settings, const QString& prefix, const QList<Cells>& rows)
{
    settings.setValue(prefix + "Gernal/maxRow", rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        for (const StoredColumn& stored : storedColumns) {
            const QString text = stored.column < rows[i].size() ? rows[i].at(stored.column) : QString();
            settings.setValue(rowPrefix(prefix, i) + stored.key, text);
        }
    }
}

}  // namespace regmap
