/*
 * Shows one page of a controller variable group, either as words with their notes or as a grid of
 * 256 bits. The poll cycle asks pageAddresses() for the addresses and passes the reply to
 * updateValues(), which relies on the same order. Group, first index and layout settings are the
 * shared state: paging changes the index, setVarType() the group, and rebuild() makes or renews
 * the cells when the layout may have changed. applySettings() has to run once before use, since
 * the constructor builds no page. Values are not stored apart; rowValue() reads them back from the
 * cells.
 */
#include "vardisplaytable.h"

#include "asciicodenames.h"
#include "holdableheader.h"
#include "parnotecatalog.h"
#include "consolefiles.h"
#include "varvalueframe.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>

#include <algorithm>

namespace {

// One variable group. An address is base plus index for word groups; for bit groups the index
// counts bits, so base is a word address and 32 indexes share one address.
struct Group
{
    int base;
    // Highest valid index, inclusive. IBIT's 2047 means 2048 bits or 64 words, so its words end at
    // 32111, just before OBIT's base 32112.
    int lastIndex;
    int noteKind;
    const char* prefix;
};

// Indexed by VarDisplayTable::VarType. The bit words of the seven bit groups
// follow each other without gaps (32048 to 32623).
const Group groups[VarDisplayTable::GroupCount] = {
    {0, 9999, ParNoteCatalog::USR, "USR "},
    {50000, 9999, ParNoteCatalog::MCM, "MCM "},
    {10000, 29999, ParNoteCatalog::SYS, "SYS "},
    {40000, 9999, ParNoteCatalog::REG, "REG "},
    {150000, 19999, ParNoteCatalog::SYSINFO, "SYSINF "},
    {60000, 9999, ParNoteCatalog::BUS, "BUS "},
    {70000, 79999, ParNoteCatalog::COM, "COM "},
    {32048, 2047, ParNoteCatalog::IBIT, "U "},
    {32112, 2047, ParNoteCatalog::OBIT, "U "},
    {32176, 2047, ParNoteCatalog::CBIT, "U "},
    {32240, 2047, ParNoteCatalog::SBIT, "U "},
    {32304, 8191, ParNoteCatalog::ABIT, "U "},
    {32560, 1023, ParNoteCatalog::CNBIT, "U "},
    {32592, 1023, ParNoteCatalog::TMBIT, "U "},
};

// Guards the lookups in groups, since the current type may lie outside the table.
bool inRange(int type)
{
    return type >= 0 && type < VarDisplayTable::GroupCount;
}

constexpr int BitsPerWord = 32;
constexpr int BitColumns = 16;
constexpr int BitRows = 16;
// A word of 32 bits fills two rows of 16, so 16 rows hold 8 words.
constexpr int BitWordsPerPage = BitRows / 2;
// Columns the visibility flag addresses.
constexpr int FlagColumns = 8;

// A stored number, or the default when the key is missing or holds no number.
int intSetting(const QSettings& settings, const QString& key, int defaultValue)
{
    bool ok = false;
    const int value = settings.value(key, defaultValue).toInt(&ok);
    return ok ? value : defaultValue;
}

// The single-cell layout has one Value column; the split layout puts up to three value columns in
// its place, followed by noteLabels.
const QStringList singleCellLabels = {"Value", "R/W", "Default", "Unit", "Backup", "Immediate", "Range", "Description"};
// The order must match the texts array in refreshWordNotes(), which fills these columns by
// position.
const QStringList noteLabels = {"R/W", "Default", "Unit", "Backup", "Immediate", "Range", "Description"};

}  // namespace

VarDisplayTable::VarDisplayTable(QWidget* parent) : QTableWidget(parent), m_header(new HoldableHeader(this))
{
    setHorizontalHeader(m_header);
    for (int type = 0; type < GroupCount; ++type)
        m_groupBase[type] = groups[type].base;
}

VarDisplayTable::~VarDisplayTable()
{
    saveSettings();
}

// 1 is a word group, 2 a bit group, 0 neither. The range tests depend on the enum keeping each
// class together.
int VarDisplayTable::typeClass(int type)
{
    if (type >= USR && type <= COM)
        return 1;
    if (type >= IBIT && type <= TMBIT)
        return 2;
    return 0;
}

int VarDisplayTable::lastIndex(int type)
{
    // -1 outside the table makes groupEnd() 0, so paging there stays at index 0.
    return inRange(type) ? groups[type].lastIndex : -1;
}

int VarDisplayTable::areaBase(int type)
{
    return inRange(type) ? groups[type].base : 0;
}

bool VarDisplayTable::groupInRange() const
{
    return inRange(m_varType);
}

void VarDisplayTable::applySettings()
{
    // Settings, value columns and the note catalogue must be ready before the final rebuild(),
    // which uses all of them. The page shape set in between is provisional; building or renewing
    // the page sets it again.
    loadSettings();
    m_firstIndex = 0;
    std::fill(std::begin(m_groupFirstIndex), std::end(m_groupFirstIndex), 0);
    m_indexesPerRow = 1;
    m_rowsPerPage = 20;
    m_noteCatalog.reset();
    m_splitColumns = readSplitSetting();
    readValueColumns();
    initAsciiMap();
    reloadNoteCatalog();
    rebuild();
}

void VarDisplayTable::reloadDisplaySettings()
{
    // Takes over changed display settings while the group, the position and the note catalogue
    // stay as they are.
    m_splitColumns = readSplitSetting();
    readValueColumns();
    rebuild();
}

void VarDisplayTable::loadSettings()
{
    QSettings settings(consolefiles::dialogProtocol(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    // Clamped because the file may hold a number that the input dialogs would refuse.
    m_rowsSetting = std::clamp(intSetting(settings, QStringLiteral("/VarDisplay/stdVarMaxRow"), 20), MinRows, MaxRows);
    m_pointSize = std::clamp(intSetting(settings, QStringLiteral("/VarDisplay/pointSize"), 10), MinPointSize,
                             MaxPointSize);
    m_varSetValue = intSetting(settings, QStringLiteral("/VarDisplay/varSetVale"), 0);
    m_visibleColumnFlag = intSetting(settings, QStringLiteral("/VarDisplay/visibleColumnFlag"), 255);
    m_alternatingRowColors = settings.value(QStringLiteral("/VarDisplay/enAlternatingRowColors"), true).toBool();
}

void VarDisplayTable::saveSettings()
{
    QSettings settings(consolefiles::dialogProtocol(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(QStringLiteral("/VarDisplay/stdVarMaxRow"), m_rowsSetting);
    settings.setValue(QStringLiteral("/VarDisplay/pointSize"), m_pointSize);
    settings.setValue(QStringLiteral("/VarDisplay/varSetVale"), m_varSetValue);
    settings.setValue(QStringLiteral("/VarDisplay/visibleColumnFlag"), m_visibleColumnFlag);
    settings.setValue(QStringLiteral("/VarDisplay/enAlternatingRowColors"), m_alternatingRowColors);
}

bool VarDisplayTable::readSplitSetting() const
{
    const QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    // A stored choice wins over the screen size.
    if (settings.contains(QStringLiteral("VarDisplay/splitHex")))
        return settings.value(QStringLiteral("VarDisplay/splitHex")).toBool();
    // Small screens get the narrower split layout.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return true;
    const QRect geometry = screen->geometry();
    // The single-cell layout needs both limits: 1280 x 1024 gets it, while 1024 x 768 and 1920 x
    // 768 are split.
    return !(geometry.width() >= 1025 && geometry.height() >= 769);
}

void VarDisplayTable::readValueColumns()
{
    const QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    int n = 0;
    // Enabled columns are numbered from 0 without gaps and -1 marks one that is off. With decimal
    // off and the other two on, the result is -1, 0, 1 and a count of 2.
    m_decColumn = settings.value(QStringLiteral("VarDisplay/decEnable"), true).toBool() ? n++ : -1;
    m_hexColumn = settings.value(QStringLiteral("VarDisplay/hexEnable"), true).toBool() ? n++ : -1;
    m_asciiColumn = settings.value(QStringLiteral("VarDisplay/asciiEnable"), false).toBool() ? n++ : -1;
    m_valueColumnCount = n;
}

void VarDisplayTable::initAsciiMap()
{
    // The names never change: made once.
    if (m_asciiCodes.isEmpty())
        m_asciiCodes = AsciiCodeNames::codeMap();
}

void VarDisplayTable::reloadNoteCatalog()
{
    m_noteCatalog.reset();
    // A type outside the table falls back to the USR notes, so there is a catalogue in that case
    // too.
    m_noteCatalog = std::make_unique<ParNoteCatalog>(groupInRange() ? groups[m_varType].noteKind : ParNoteCatalog::USR);
}

QFont VarDisplayTable::tableFont(bool underline) const
{
    QFont f(QStringLiteral("Times"), m_pointSize);
    f.setUnderline(underline);
    return f;
}

// A page built for the same layout is kept and its cells brought back to
// what new ones show: rows and cells are made only when the layout changes.
void VarDisplayTable::rebuild()
{
    const int kind = typeClass(m_varType);
    // Everything that shapes the cells goes into this key. A bit page depends on the font size
    // alone, so word-page settings do not force it to be remade.
    const QVector<int> layout = kind == 1 ? QVector<int>{kind, m_splitColumns, m_decColumn, m_hexColumn, m_asciiColumn,
                                                         m_rowsSetting, m_pointSize}
                                          : QVector<int>{kind, m_pointSize};
    // Kind 0 is never kept: its table is emptied and nothing is built in its place.
    const bool kept = layout == m_builtFor && kind != 0;
    if (kept) {
        renewPage();
    } else {
        // Fixed while building: a header sized to contents measures every
        // cell again at each header text set.
        horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        clear();
        setRowCount(0);
        setColumnCount(0);
        m_builtFor = layout;
    }

    QFont headerFont = horizontalHeader()->font();
    headerFont.setWeight(75);
    headerFont.setPointSize(m_pointSize > 9 ? m_pointSize : 10);
    // The headers paint through their viewports, which under a style sheet
    // do not inherit the header's font: without it the sections are sized
    // for one font and painted in another, and their texts are cut.
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        header->setFont(headerFont);
        header->viewport()->setFont(headerFont);
    }
    verticalHeader()->setMinimumWidth(40);
    setAlternatingRowColors(m_alternatingRowColors);

    if (!kept && kind == 1)
        buildWordPage();
    else if (!kept && kind == 2)
        buildBitPage();

    // Labels and notes are filled in for kept and new pages alike, because the index or group may
    // have changed though the layout did not.
    updateRowLabels();
    refreshNotes();
    // Word items carry no font of their own and follow the table's, which is underlined on bit
    // pages only.
    setFont(tableFont(kind == 2));
}

// The kept page as a new one: no selection, scrolled home, the value cells
// empty (or new value cells' zero), bits unlit, the column mask applied.
void VarDisplayTable::renewPage()
{
    selectionModel()->clear();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    // The page's shape, which applySettings() set back.
    m_rowsPerPage = rowCount();
    if (typeClass(m_varType) == 2) {
        m_indexesPerRow = BitColumns;
        for (int row = 0; row < rowCount(); ++row) {
            for (int column = 0; column < columnCount(); ++column) {
                if (QTableWidgetItem* cell = item(row, column)) {
                    // An empty role value removes the brush, so the cell shows the table's own
                    // colours until the next reply.
                    cell->setData(Qt::BackgroundRole, QVariant());
                    cell->setData(Qt::ForegroundRole, QVariant());
                }
            }
        }
        return;
    }
    m_indexesPerRow = 1;
    for (int row = 0; row < rowCount(); ++row) {
        // In the split layout column 0 holds no widget, so the cast gives null and the loop below
        // clears the items instead.
        if (auto* cell = qobject_cast<VarValueFrame*>(cellWidget(row, 0)))
            cell->reset();
        for (int column = 0; m_splitColumns && column < m_valueColumnCount; ++column) {
            if (QTableWidgetItem* cell = item(row, column))
                cell->setText(QString());
        }
    }
    // An empty text is 0 wide, so the cleared cells need no new measuring.
    m_valueTextWidths.fill(0);
    setVisibleColumnFlag(m_visibleColumnFlag);
}

// Column 0 and the following value columns come first, then the seven notes: 8 columns in the
// single layout, 9 when split with two value columns.
void VarDisplayTable::buildWordPage()
{
    QStringList labels;
    if (m_splitColumns) {
        if (m_decColumn >= 0)
            labels << QStringLiteral("Dec Value");
        if (m_hexColumn >= 0)
            labels << QStringLiteral("Hex Value");
        if (m_asciiColumn >= 0)
            labels << QStringLiteral("ASCII Value");
        labels += noteLabels;
    } else {
        labels = singleCellLabels;
    }
    m_columnCount = labels.size();
    m_indexesPerRow = 1;
    m_rowsPerPage = m_rowsSetting;
    horizontalHeader()->setStretchLastSection(true);
    setColumnCount(m_columnCount);
    setRowCount(m_rowsPerPage);
    setHorizontalHeaderLabels(labels);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // One width per value cell, row after row: 20 rows with two value columns give 40 entries. The
    // single layout keeps none, and then nothing is measured.
    m_valueTextWidths.fill(0, m_splitColumns ? m_rowsPerPage * m_valueColumnCount : 0);

    const Qt::ItemFlags readOnly = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    for (int row = 0; row < m_rowsPerPage; ++row) {
        // Starts at 1 because column 0 differs by layout and is filled below; further value
        // columns of the split layout are made here.
        for (int column = 1; column < m_columnCount; ++column) {
            auto* item = new QTableWidgetItem(QString());
            item->setFlags(readOnly);
            // The last column is the description, which keeps the default left alignment.
            if (column != m_columnCount - 1)
                item->setTextAlignment(Qt::AlignCenter);
            setItem(row, column, item);
        }
        if (m_splitColumns) {
            auto* item = new QTableWidgetItem(QString());
            item->setFlags(readOnly);
            item->setTextAlignment(Qt::AlignCenter);
            setItem(row, 0, item);
        } else {
            auto* cell = new VarValueFrame(this);
            // Up to 10 points the frame keeps its own font size.
            if (m_pointSize > 10)
                cell->setFontPointSize(m_pointSize);
            setCellWidget(row, 0, cell);
        }
    }
    setVisibleColumnFlag(m_visibleColumnFlag);
}

void VarDisplayTable::buildBitPage()
{
    setColumnCount(BitColumns);
    setRowCount(BitRows);
    m_rowsPerPage = BitRows;
    m_indexesPerRow = BitColumns;
    QStringList labels;
    for (int column = 0; column < BitColumns; ++column)
        labels << QStringLiteral("%1").arg(column, 2, 10, QLatin1Char('0'));
    setHorizontalHeaderLabels(labels);
    const QFont itemFont = tableFont(true);
    for (int row = 0; row < BitRows; ++row) {
        for (int column = 0; column < BitColumns; ++column) {
            auto* item = new QTableWidgetItem(QString());
            // Enabled but not selectable, so a click selects no bit.
            item->setFlags(Qt::ItemIsEnabled);
            item->setFont(itemFont);
            setItem(row, column, item);
        }
    }
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The visibility mask applies to word pages; a column it hid must not stay hidden here.
    for (int column = 0; column < BitColumns; ++column)
        setColumnHidden(column, false);
}

void VarDisplayTable::updateRowLabels()
{
    QStringList labels;
    // Each label is the index of the row's first variable. A bit page starting at 32 labels row 3
    // with 32 + 3 * 16 = "000080".
    for (int row = 0; row < rowCount(); ++row)
        labels << QStringLiteral("%1").arg(m_firstIndex + m_indexesPerRow * row, 6, 10, QLatin1Char('0'));
    setVerticalHeaderLabels(labels);
}

void VarDisplayTable::refreshNotes()
{
    const int kind = typeClass(m_varType);
    if (kind == 1)
        refreshWordNotes();
    else if (kind == 2)
        refreshBitNotes();
}

void VarDisplayTable::refreshWordNotes()
{
    if (!m_noteCatalog)
        return;
    // Fixed sizes while writing, so the header is laid out once, not per text.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The column just before the notes. With two value columns it is 1 and the notes fill 2 to 8;
    // in the single layout it is 0 and they fill 1 to 7; with no value column it is -1 and they
    // start at 0.
    const int c0 = m_splitColumns ? m_valueColumnCount - 1 : 0;
    const ParNoteCatalog& notes = *m_noteCatalog;
    for (int row = 0; row < rowCount(); ++row) {
        const int index = m_firstIndex + row;
        const QString texts[7] = {notes.property(index), notes.defaultValue(index), notes.unit(index),
                                  notes.backup(index),   notes.effect(index),       notes.range(index),
                                  notes.note(index)};
        for (int k = 0; k < 7; ++k) {
            if (QTableWidgetItem* cell = item(row, c0 + 1 + k))
                cell->setText(texts[k]);
        }
        if (QTableWidgetItem* description = item(row, c0 + 7)) {
            // The tool tip is rich text, so the note is escaped; a "<" in it would otherwise be
            // taken for markup.
            description->setToolTip(QStringLiteral("<font color=blue><i>") + rowName(row) + tr(" 描述") +
                                    QStringLiteral(":</i></font>                <br><font color=black>") +
                                    texts[6].toHtmlEscaped() + QStringLiteral("</br></font>"));
        }
    }
    // Back to automatic sizes once all texts are in; the columns now fit the new notes.
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

void VarDisplayTable::refreshBitNotes()
{
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            QTableWidgetItem* cell = item(row, column);
            if (!cell)
                continue;
            // On a page starting at 32, row 3 and column 5 show bit 32 + 48 + 5 = "0085".
            const int index = m_firstIndex + BitColumns * row + column;
            cell->setText(QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0')));
            cell->setToolTip(m_noteCatalog ? m_noteCatalog->note(index) : QString());
        }
    }
}

int VarDisplayTable::pageSize() const
{
    // In indexes, not rows: 20 for a word page of 20 rows, 16 * 16 = 256 for a bit page.
    return m_rowsPerPage * m_indexesPerRow;
}

int VarDisplayTable::groupEnd() const
{
    // One past the last index, for instance 10000 for USR.
    return lastIndex(m_varType) + 1;
}

void VarDisplayTable::movePage(int first)
{
    // Stops at 0 when a page is larger than its group and the caller's subtraction went negative.
    // Only labels and notes change here; the values follow with the next reply.
    m_firstIndex = std::max(0, first);
    updateRowLabels();
    refreshNotes();
    // Remembered per group, so setVarType() can return to the same place.
    if (groupInRange())
        m_groupFirstIndex[m_varType] = m_firstIndex;
}

void VarDisplayTable::pageUp()
{
    movePage(std::max(0, m_firstIndex - pageSize()));
}

void VarDisplayTable::pageDown()
{
    // The last page is always a full one: with 20 rows in USR, a step from 9970 stops at 9980
    // instead of 9990.
    movePage(std::min(groupEnd() - pageSize(), m_firstIndex + pageSize()));
}

void VarDisplayTable::firstPage()
{
    movePage(0);
}

void VarDisplayTable::lastPage()
{
    movePage(groupEnd() - pageSize());
}

// The remainder is made positive first, so a negative index also rounds down: bit 100 becomes 96,
// and -1 becomes -32, which ends at 0.
void VarDisplayTable::gotoVar(int index)
{
    // A bit page starts on a word.
    if (typeClass(m_varType) == 2)
        index -= ((index % BitsPerWord) + BitsPerWord) % BitsPerWord;
    // The upper limit keeps the page full. For bit groups it is a multiple of 32 as well (2048 -
    // 256 = 1792), so the page still starts on a word.
    movePage(std::min(groupEnd() - pageSize(), std::max(0, index)));
}

void VarDisplayTable::setVarType(VarType type)
{
    if (type == m_varType)
        return;
    const int oldClass = typeClass(m_varType);
    m_varType = type;
    // Returns to where this group was last left.
    m_firstIndex = groupInRange() ? m_groupFirstIndex[type] : 0;
    // Must come before the notes are written, which would otherwise be those of the previous
    // group.
    reloadNoteCatalog();
    // Within one class the cells fit both groups, so only their labels and notes are rewritten; a
    // change between words and bits needs other cells.
    if (typeClass(type) == oldClass) {
        updateRowLabels();
        refreshNotes();
    } else {
        rebuild();
    }
}

QList<int> VarDisplayTable::pageAddresses() const
{
    QList<int> addresses;
    // A hidden table asks for nothing and so costs the poll no addresses.
    if (isHidden() || !groupInRange())
        return addresses;
    const int base = m_groupBase[m_varType];
    // Built for every poll: one allocation.
    addresses.reserve(m_rowsPerPage);
    if (typeClass(m_varType) == 1) {
        // Consecutive addresses in row order; USR at index 100 with 20 rows gives 100 to 119.
        for (int row = 0; row < m_rowsPerPage; ++row)
            addresses << base + m_firstIndex + row;
    } else {
        // One address for two rows. IBIT at bit 256 gives 32048 + 256 / 32 = 32056 up to 32063.
        for (int k = 0; k < m_rowsPerPage / 2; ++k)
            addresses << base + m_firstIndex / BitsPerWord + k;
    }
    return addresses;
}

void VarDisplayTable::updateValues(QList<int>& values)
{
    // The same test as in pageAddresses(), which gave no addresses in these cases.
    if (isHidden() || !groupInRange())
        return;
    if (typeClass(m_varType) == 1)
        updateWordValues(values);
    else
        updateBitValues(values);
}

void VarDisplayTable::updateWordValues(const QList<int>& values)
{
    // Rows without a value (fewer values than rows) keep what they show.
    const int rows = std::min(rowCount(), values.size());
    if (!m_splitColumns) {
        for (int row = 0; row < rows; ++row) {
            if (auto* cell = qobject_cast<VarValueFrame*>(cellWidget(row, 0)))
                cell->setValue(values.at(row));
        }
        return;
    }
    // Without rows or value columns there is no cell range to report in release() below.
    if (rows == 0 || m_valueColumnCount == 0)
        return;
    // The columns fit their contents once per reply, and only when the
    // widest text of a value column changed width.
    const QVector<qreal> widest = widestValueTexts();
    // From here to release() there must be no early return, or the header would stay held.
    m_header->hold();
    for (int row = 0; row < rows; ++row) {
        const int value = values.at(row);
        if (m_decColumn >= 0)
            setDecCell(row, value);
        if (m_hexColumn >= 0)
            setHexCell(row, value);
        if (m_asciiColumn >= 0)
            setAsciiCell(row, value);
    }
    // Measures again only the cells written above, then reports the range from the first to the
    // last value cell.
    m_header->release(model()->index(0, 0), model()->index(rows - 1, m_valueColumnCount - 1),
                      widestValueTexts() != widest);
}

void VarDisplayTable::updateBitValues(const QList<int>& values)
{
    // Unlike word pages, a bit page takes a complete reply or none, so a reply for another page
    // shape lights no bits.
    if (values.size() != BitWordsPerPage || rowCount() != BitRows)
        return;
    for (int k = 0; k < BitWordsPerPage; ++k) {
        // Unsigned, so that shifting a negative value brings in zeros.
        const quint32 word = quint32(values.at(k));
        // Bit 0 is the first cell of the word's upper row and bit 16 the first of its lower one:
        // word 3, bit 20 lands in row 7, column 4.
        for (int bit = 0; bit < BitsPerWord; ++bit)
            setBitCell(2 * k + bit / BitColumns, bit % BitColumns, (word >> bit) & 1u);
    }
}

QString VarDisplayTable::hexCellText(int value)
{
    // The unsigned cast gives negative values eight digits: -1 becomes "FFFFFFFF".
    QString text = QStringLiteral("%1").arg(quint32(value), 8, 16, QLatin1Char('0')).toUpper();
    // Splits the digits three and five, so 12345678 reads "123-45678"; cellValue() removes the
    // dash before parsing.
    return text.insert(3, QLatin1Char('-'));
}

void VarDisplayTable::setDecCell(int row, int value)
{
    setValueText(row, m_decColumn, QString::number(value));
}

void VarDisplayTable::setHexCell(int row, int value)
{
    setValueText(row, m_hexColumn, hexCellText(value));
}

void VarDisplayTable::setAsciiCell(int row, int value)
{
    setValueText(row, m_asciiColumn, AsciiCodeNames::name(value));
}

void VarDisplayTable::setValueText(int row, int column, const QString& text)
{
    QTableWidgetItem* cell = item(row, column);
    // An unchanged text is not set again, which spares the item's change signal and a new
    // measurement.
    if (!cell || cell->text() == text)
        return;
    cell->setText(text);
    const int at = row * m_valueColumnCount + column;
    // -1 marks the width as out of date; widestValueTexts() measures it at its next call.
    if (at < m_valueTextWidths.size())
        m_valueTextWidths[at] = -1;
}

// Measures the texts changed since the last call.
QVector<qreal> VarDisplayTable::widestValueTexts()
{
    QVector<qreal> widest(m_valueColumnCount, 0);
    const QFontMetricsF metrics(font());
    for (int at = 0; at < m_valueTextWidths.size(); ++at) {
        // Row-major position: with two value columns entry 5 is row 2, column 1. With no value
        // column the list is empty, so nothing is divided by 0.
        const int row = at / m_valueColumnCount;
        const int column = at % m_valueColumnCount;
        // A reference, so the measured width is stored and the next call can reuse it.
        qreal& width = m_valueTextWidths[at];
        if (width < 0) {
            const QTableWidgetItem* cell = item(row, column);
            width = cell ? metrics.horizontalAdvance(cell->text()) : 0;
        }
        widest[column] = std::max(widest[column], width);
    }
    return widest;
}

void VarDisplayTable::setBitCell(int row, int column, bool set)
{
    QTableWidgetItem* cell = item(row, column);
    if (!cell)
        return;
    // Both states set both colours, since the cell may still show the other state from the last
    // reply.
    if (set) {
        cell->setBackground(QBrush(QColor(255, 170, 127), Qt::Dense4Pattern));
        cell->setForeground(QBrush(Qt::black));
    } else {
        cell->setBackground(QBrush(QColor(170, 170, 167)));
        cell->setForeground(QBrush(Qt::white));
    }
}

int VarDisplayTable::rowValue(int row) const
{
    // Bit cells show their index, not a value, so they give 0.
    if (typeClass(m_varType) != 1)
        return 0;
    if (m_splitColumns)
        return cellValue(row);
    const auto* cell = qobject_cast<const VarValueFrame*>(cellWidget(row, 0));
    return cell ? cell->value() : 0;
}

int VarDisplayTable::cellValue(int row) const
{
    // Takes the first value column that is on: decimal, then hex, then ASCII. An empty cell gives
    // 0.
    if (m_decColumn >= 0) {
        const QTableWidgetItem* cell = item(row, m_decColumn);
        return cell ? cell->text().toInt() : 0;
    }
    if (m_hexColumn >= 0) {
        const QTableWidgetItem* cell = item(row, m_hexColumn);
        // Parsed as unsigned because "FFFFFFFF" would not fit toInt(), which would give 0; the
        // cast then makes it -1 again.
        return cell ? int(cell->text().remove(QLatin1Char('-')).toUInt(nullptr, 16)) : 0;
    }
    if (m_asciiColumn >= 0) {
        const QTableWidgetItem* cell = item(row, m_asciiColumn);
        // Turns the shown name back into its code; a name the map does not hold gives 0.
        return cell ? m_asciiCodes.value(cell->text(), 0) : 0;
    }
    return 0;
}

int VarDisplayTable::varAddress(int row) const
{
    // For a word group: MCM at first index 100, row 3, gives 50000 + 100 + 3 = 50103.
    return (groupInRange() ? m_groupBase[m_varType] : 0) + m_firstIndex + row;
}

QString VarDisplayTable::addressText(int row) const
{
    return QStringLiteral("V ") + QString::number(varAddress(row));
}

QString VarDisplayTable::rowName(int row) const
{
    const char* prefix = groupInRange() ? groups[m_varType].prefix : "U ";
    // The index within the group, not the address: the same MCM row is "MCM 103".
    return QString::fromLatin1(prefix) + QString::number(m_firstIndex + row);
}

void VarDisplayTable::setWriteResult(int address, int value)
{
    Q_UNUSED(address)
    Q_UNUSED(value)
}

void VarDisplayTable::setVisibleColumnFlag(int flag)
{
    // 0 would hide all eight columns, so it counts as all visible.
    if (flag == 0)
        flag = 255;
    // Stored before the type check, so a flag set on a bit page applies when a word page is next
    // built.
    m_visibleColumnFlag = flag;
    if (typeClass(m_varType) != 1)
        return;
    // Bit n shows column n: 129 (binary 10000001) leaves columns 0 and 7 visible. Columns from 8
    // on, which a split page can have, are not affected.
    for (int column = 0; column < FlagColumns; ++column)
        setColumnHidden(column, !((flag >> column) & 1));
}

void VarDisplayTable::setEnAlternatingRowColors(bool enabled)
{
    // Kept in the member for the next rebuild() and saveSettings(), and applied to the table at
    // once.
    m_alternatingRowColors = enabled;
    setAlternatingRowColors(enabled);
}
