#pragma once

// One register-map row and its stored form: the cell texts of the register
// map table, kept under "RowN/" keys of a device's "RegMap" group.

#include <QList>
#include <QString>
#include <QStringList>

class QSettings;

struct RegMapRow
{
    int channel = 0;  // 1 to 7
    int stationNo = 0;
    int varAddress = 0;
    int length = 0;  // 16 or 32; the list index 0 or 1 while the row dialog has it
    int reg1 = 0;
    int reg2 = 0;
    int access = 0;  // 0 read, 1 write, 2 read and write
};

namespace regmap {

// Table columns.
enum Column { Channel = 0, VarAddress, Length, Arrow, StationNo, Registers, Access, Value, ColumnCount };

// The stored columns and their keys after "RowN/".
struct StoredColumn {
    Column column;
    const char* key;
};
extern const StoredColumn storedColumns[6];

// A row's cell texts, one per column.
using Cells = QStringList;

// A new row's cells: empty but for "<->".
Cells emptyCells();
// The record of a row, `length` as the dialog's index (0: 16, 1: 32).
RegMapRow recordFromCells(const Cells& cells);
// Writes a record (length in bits) into the cells.
void setCellsFromRecord(Cells& cells, const RegMapRow& row);
// The controller variable of a row: (channel - 1) * 1000000 + address.
int variableKey(const RegMapRow& row);

// Rows read from one file at most, all devices together: a stored count is
// outside input.
constexpr int MaxRows = 10000;

// The rows stored under `prefix` (e.g. "Device00/RegMap/") of an INI file's
// settings, at most maxRows; *asked gets the count the file gives.
QList<Cells> loadRows(const QSettings& settings, const QString& prefix, int* asked = nullptr, int maxRows = MaxRows);
void saveRows(QSettings& settings, const QString& prefix, const QList<Cells>& rows);

}  // namespace regmap
