// The variable table: pages and their poll addresses in every kind of group,
// values in word rows and bit grids, layouts and column masks, settings, and
// the description texts.

#include "programfolder.h"
#include "modalanswer.h"
#include "vardisplaytable.h"
#include "varvalueframe.h"

#include <QHeaderView>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

using Table = std::unique_ptr<VarDisplayTable>;

// The fields are given in the order split, decimal, hexadecimal, ASCII, so Layout{true, false,
// false, true} is a split table with only an ASCII column. The defaults show decimal and
// hexadecimal in columns of their own.
struct Layout
{
    bool split = true;
    bool dec = true;
    bool hex = true;
    bool ascii = false;
};

// Stores the layout first, because applySettings() is what reads it and builds the rows. The table
// is shown as well, since a hidden one gives no poll addresses and takes no values.
Table makeTable(const Layout& layout = Layout())
{
    programfolder::setDisplaySetting("VarDisplay/splitHex", layout.split);
    programfolder::setDisplaySetting("VarDisplay/decEnable", layout.dec);
    programfolder::setDisplaySetting("VarDisplay/hexEnable", layout.hex);
    programfolder::setDisplaySetting("VarDisplay/asciiEnable", layout.ascii);
    Table table(new VarDisplayTable(nullptr));
    table->resize(1100, 640);
    table->show();
    table->applySettings();
    return table;
}

// Counts upward from the first number: range(50007, 20) runs from 50007 to 50026. It serves both
// as expected addresses and as sample values.
QList<int> range(int first, int count)
{
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list << first + i;
    return list;
}

QStringList headerTexts(const VarDisplayTable& table)
{
    QStringList texts;
    for (int c = 0; c < table.columnCount(); ++c)
        texts << table.horizontalHeaderItem(c)->text();
    return texts;
}

// A bit cell has exactly two valid looks, and both its background and its text colour belong to
// them. A cell with neither look causes a warning and is reported as not lit.
bool lit(const VarDisplayTable& table, int row, int column)
{
    const QTableWidgetItem* cell = table.item(row, column);
    const QBrush back = cell->background();
    if (back.style() == Qt::Dense4Pattern && back.color() == QColor(255, 170, 127)) {
        if (cell->foreground().color() != QColor(Qt::black))
            qWarning("lit cell without black text");
        return true;
    }
    if (back.style() != Qt::SolidPattern || back.color() != QColor(170, 170, 167) ||
        cell->foreground().color() != QColor(Qt::white))
        qWarning("cell (%d, %d) neither lit nor clear", row, column);
    return false;
}

void writeUsrNotes()
{
    // The section name is the variable's index in its group. Texts with a comma stand in quotes,
    // because QSettings would otherwise split them into a list. Section 1 holds markup characters
    // for the tooltip check, and section 3 gives only a note.
    programfolder::writeFile("noteIni/K8Ini/USR.ini",
                             "[0]\nproperty=R/W\ndefault=0\nunit=mm\nbackup=yes\neffect=immediate\n"
                             "range=\"-99999, 99999\"\nnote=Feed offset of the loader\n"
                             "[1]\nproperty=R\nnote=a <b>\n"
                             "[2]\nproperty=R/W\nunit=ms\nnote=Dwell after clamping\n"
                             "[3]\nnote=\"Part counter, reset at shift start\"\n");
    programfolder::writeFile("noteIni/K8Ini/IBIT.ini", "[5]\nnote=Door closed\n");
}

}  // namespace

class TestVarDisplayTable : public QObject
{
    Q_OBJECT

private slots:
    void init() { programfolder::reset(); }
    void cleanupTestCase()
    {
        // The table shared by the rows of pages() goes first, while the program folder is still
        // set. As a member it would otherwise live on until the test object itself is destroyed,
        // after the folder has been cleared.
        m_pageTable.reset();
        cnc::setProgramDir(QString());
    }

    void emptyUntilSettingsApplied();
    void pages_data();
    void pages();
    void bitPageOfGoto();
    void groupsRememberTheirPage();
    void outOfRangeGroup();
    void hexTexts_data();
    void hexTexts();
    void wordValues();
    void fewerValuesThanRows();
    void valueColumnsFitTheirTexts();
    void hiddenTableNeitherPollsNorShows();
    void bitValues();
    void rowValue_data();
    void rowValue();
    void layouts_data();
    void layouts();
    void columnMask_data();
    void columnMask();
    void storedRowCount_data();
    void storedRowCount();
    void settingsSaved();
    void corruptSettings();
    void descriptions();
    void rowNamesAndAddresses();
    void settingsAppliedAgain_data();
    void settingsAppliedAgain();

private:
    // Built by the first row of pages() and used again by the later ones. The other tests make
    // their own tables.
    Table m_pageTable;
};

// Being visible is not enough: until applySettings() there are no rows and no addresses. Values
// that arrive earlier are dropped, and rowValue() answers 0 for a row that does not exist.
void TestVarDisplayTable::emptyUntilSettingsApplied()
{
    VarDisplayTable table(nullptr);
    table.show();
    QCOMPARE(table.rowCount(), 0);
    QVERIFY(table.pageAddresses().isEmpty());
    QList<int> values = range(1, 20);
    table.updateValues(values);
    QCOMPARE(table.rowValue(0), 0);
}

// A word page has 20 rows, and its addresses are the group's base plus the index: COM starts at
// 70000, so index 50000 is polled at 120000. A bit page has 256 bits in eight words, so its
// addresses advance by one for 32 bits: IBIT starts at 32048, and bit 96 lies in word 32051.
void TestVarDisplayTable::pages_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("moves");  // f first, l last, d down, u up, g<n> goto
    QTest::addColumn<int>("first");
    QTest::addColumn<QList<int>>("addresses");
    QTest::newRow("USR first page") << 0 << "" << 0 << range(0, 20);
    QTest::newRow("USR last") << 0 << "l" << 9980 << range(9980, 20);
    // A target close to the end is pulled back to the last full page, 10000 - 20 = 9980, so that
    // the page always has all its rows.
    QTest::newRow("USR goto 9995") << 0 << "g9995" << 9980 << range(9980, 20);
    QTest::newRow("USR down on last stays") << 0 << "l d" << 9980 << range(9980, 20);
    // Going up from index 5 stops at 0 rather than at -15.
    QTest::newRow("USR up from 5") << 0 << "g5 u" << 0 << range(0, 20);
    QTest::newRow("USR down down up") << 0 << "d d u" << 20 << range(20, 20);
    QTest::newRow("USR goto -5") << 0 << "g-5" << 0 << range(0, 20);
    QTest::newRow("USR last then first") << 0 << "l f" << 0 << range(0, 20);
    // Word pages may start at any index; the target is not rounded to a multiple of 20.
    QTest::newRow("MCM goto 7") << 1 << "g7" << 7 << range(50007, 20);
    QTest::newRow("SYS last") << 2 << "l" << 29980 << range(39980, 20);
    QTest::newRow("SYS scan time") << 2 << "g10222" << 10222 << range(20222, 20);
    QTest::newRow("REG down") << 3 << "d" << 20 << range(40020, 20);
    QTest::newRow("SYSINF last") << 4 << "l" << 19980 << range(169980, 20);
    QTest::newRow("BUS first") << 5 << "" << 0 << range(60000, 20);
    QTest::newRow("COM goto 50000") << 6 << "g50000" << 50000 << range(120000, 20);
    QTest::newRow("COM last") << 6 << "l" << 79980 << range(149980, 20);
    QTest::newRow("IBIT first page") << 7 << "" << 0 << range(32048, 8);
    QTest::newRow("IBIT goto 100") << 7 << "g100" << 96 << range(32051, 8);
    QTest::newRow("IBIT last") << 7 << "l" << 1792 << range(32104, 8);
    // IBIT has 2048 bits, so 5000 lies past the end and leads to the last page, 2048 - 256 = 1792.
    QTest::newRow("IBIT goto 5000") << 7 << "g5000" << 1792 << range(32104, 8);
    QTest::newRow("IBIT down") << 7 << "d" << 256 << range(32056, 8);
    QTest::newRow("OBIT first") << 8 << "" << 0 << range(32112, 8);
    QTest::newRow("CBIT first") << 9 << "" << 0 << range(32176, 8);
    // Bit targets are rounded down to a whole word of 32 bits. The target 80 shows this: it is a
    // multiple of 16 and would start a row, yet the page begins at 64.
    QTest::newRow("SBIT goto 80") << 10 << "g80" << 64 << range(32242, 8);
    QTest::newRow("ABIT last") << 11 << "l" << 7936 << range(32552, 8);
    QTest::newRow("CNBIT last") << 12 << "l" << 768 << range(32584, 8);
    QTest::newRow("TMBIT last") << 13 << "l" << 768 << range(32616, 8);
}

void TestVarDisplayTable::pages()
{
    QFETCH(int, group);
    QFETCH(QString, moves);
    QFETCH(int, first);
    QFETCH(QList<int>, addresses);
    // One table for all rows: each row starts on the first page of its group.
    if (!m_pageTable)
        m_pageTable = makeTable();
    VarDisplayTable* table = m_pageTable.get();
    table->setVarType(VarDisplayTable::VarType(group));
    // A group comes back on the page it was left on, so the shared table has to be sent to the
    // first page before the moves of this row are made.
    table->firstPage();
    // Skipping empty parts makes an empty text mean no moves at all. For a goto, the rest of the
    // word is the target, so "g-5" passes -5.
    for (const QString& move : moves.split(' ', Qt::SkipEmptyParts)) {
        switch (move.at(0).toLatin1()) {
        case 'f': table->firstPage(); break;
        case 'l': table->lastPage(); break;
        case 'd': table->pageDown(); break;
        case 'u': table->pageUp(); break;
        case 'g': table->gotoVar(move.mid(1).toInt()); break;
        }
    }
    QCOMPARE(table->firstIndex(), first);
    QCOMPARE(table->pageAddresses(), addresses);
    // Class 2 is a bit group, where one row holds 16 bits; in a word group a row is one variable.
    const int step = VarDisplayTable::typeClass(group) == 2 ? 16 : 1;
    // The second row is read because its label depends on both the first index and the step. IBIT
    // at 96 gives 96 + 16, padded to six digits as 000112.
    QCOMPARE(table->verticalHeaderItem(1)->text(), QString("%1").arg(first + step, 6, 10, QChar('0')));
}

// Follows one goto through the whole 16 by 16 grid. Bit 100 leads to the page from 96, whose last
// cell is 96 + 255 = 351. Row labels have six digits and cell texts four.
void TestVarDisplayTable::bitPageOfGoto()
{
    Table table = makeTable();
    table->setVarType(VarDisplayTable::IBIT);
    table->gotoVar(100);
    QCOMPARE(table->rowCount(), 16);
    QCOMPARE(table->columnCount(), 16);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("00"));
    QCOMPARE(table->horizontalHeaderItem(15)->text(), QString("15"));
    QCOMPARE(table->verticalHeaderItem(0)->text(), QString("000096"));
    QCOMPARE(table->verticalHeaderItem(1)->text(), QString("000112"));
    QCOMPARE(table->item(0, 0)->text(), QString("0096"));
    QCOMPARE(table->item(0, 1)->text(), QString("0097"));
    QCOMPARE(table->item(15, 15)->text(), QString("0351"));
    // A bit cell can be neither selected nor edited. settingsAppliedAgain() relies on this when it
    // expects no selection on a bit page.
    QVERIFY(!(table->item(0, 0)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEditable)));

    table->setVarType(VarDisplayTable::ABIT);
    table->lastPage();
    QCOMPARE(table->item(15, 15)->text(), QString("8191"));
    // The last ABIT page starts at 7936, and row 15 lies 15 * 16 = 240 bits further on, at 8176.
    QCOMPARE(table->verticalHeaderItem(15)->text(), QString("008176"));
}

// Each group keeps a first index of its own, also across switches between word and bit pages. USR
// is left at 20, SYS at 300 and IBIT at 256, and each comes back there; 256 bits are eight words,
// so IBIT polls from 32056 again.
void TestVarDisplayTable::groupsRememberTheirPage()
{
    Table table = makeTable();
    table->pageDown();
    table->setVarType(VarDisplayTable::SYS);
    QCOMPARE(table->firstIndex(), 0);
    table->gotoVar(300);
    table->setVarType(VarDisplayTable::IBIT);
    QCOMPARE(table->firstIndex(), 0);
    table->pageDown();
    table->setVarType(VarDisplayTable::USR);
    QCOMPARE(table->firstIndex(), 20);
    QCOMPARE(table->pageAddresses(), range(20, 20));
    table->setVarType(VarDisplayTable::SYS);
    QCOMPARE(table->firstIndex(), 300);
    table->setVarType(VarDisplayTable::IBIT);
    QCOMPARE(table->firstIndex(), 256);
    QCOMPARE(table->pageAddresses(), range(32056, 8));
}

void TestVarDisplayTable::outOfRangeGroup()
{
    Table table = makeTable();
    // The groups end at 13, so 14 names none of them. The table then has no rows, and moves and
    // values have no effect, but each call must still return normally.
    table->setVarType(VarDisplayTable::VarType(14));
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(table->pageAddresses().isEmpty());
    table->pageDown();
    table->lastPage();
    table->gotoVar(50);
    QList<int> values = range(1, 20);
    table->updateValues(values);
    QVERIFY(table->pageAddresses().isEmpty());
    QCOMPARE(table->rowValue(0), 0);
    QCOMPARE(VarDisplayTable::typeClass(14), 0);
    QCOMPARE(VarDisplayTable::typeClass(-1), 0);
    QCOMPARE(VarDisplayTable::lastIndex(14), -1);
    // Without a known group the row name falls back to the prefix "U".
    QCOMPARE(table->rowName(3), QString("U 3"));

    // Coming back to a valid group builds its rows again. The moves made in between did not touch
    // the page kept for USR.
    table->setVarType(VarDisplayTable::USR);
    QCOMPARE(table->rowCount(), 20);
    QCOMPARE(table->pageAddresses(), range(0, 20));
}

// The text is always eight upper-case hexadecimal digits, with a hyphen after the third. 43981 is
// 0000ABCD and becomes 000-0ABCD; a negative number shows its 32-bit pattern, so -1 is all F.
void TestVarDisplayTable::hexTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("43981") << 43981 << "000-0ABCD";
    QTest::newRow("-1") << -1 << "FFF-FFFFF";
    QTest::newRow("9") << 9 << "000-00009";
    QTest::newRow("2016") << 2016 << "000-007E0";
    QTest::newRow("0") << 0 << "000-00000";
    QTest::newRow("min") << int(0x80000000) << "800-00000";
    QTest::newRow("0x12345678") << 0x12345678 << "123-45678";
}

void TestVarDisplayTable::hexTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(VarDisplayTable::hexCellText(value), text);
    // With every form on, the columns are decimal, hexadecimal and ASCII in this order, which is
    // why column 1 holds the text under test.
    Table table = makeTable(Layout{true, true, true, true});
    QList<int> values{value};
    table->updateValues(values);
    QCOMPARE(table->item(0, 1)->text(), text);
    QCOMPARE(table->item(0, 0)->text(), QString::number(value));
    QCOMPARE(table->rowValue(0), value);
}

void TestVarDisplayTable::wordValues()
{
    Table table = makeTable(Layout{true, true, true, true});
    // The list holds 60 to 84, five values more than the page has rows, and the surplus is
    // ignored: the last row shows 60 + 19 = 79. Row 5 gets 65, which is 41 in hexadecimal and the
    // letter A.
    QList<int> values = range(60, 25);
    values[0] = -1;
    const QList<int> sent = values;
    table->updateValues(values);
    QCOMPARE(values, sent);  // the list is read, not consumed
    QCOMPARE(table->item(0, 0)->text(), QString("-1"));
    // -1 has no ASCII character, so its cell is empty rather than filled with a substitute.
    QCOMPARE(table->item(0, 2)->text(), QString());
    QCOMPARE(table->item(5, 0)->text(), QString("65"));
    QCOMPARE(table->item(5, 1)->text(), QString("000-00041"));
    QCOMPARE(table->item(5, 2)->text(), QString("A"));
    QCOMPARE(table->item(19, 0)->text(), QString("79"));

    // Paging keeps the values until the next reply.
    table->pageDown();
    QCOMPARE(table->item(5, 0)->text(), QString("65"));
}

// A short reply changes only the rows it covers. After 7, 8, 9 the fourth row still holds 103 and
// the last one 119, and an empty reply changes nothing. This has to hold for split columns and for
// single cells alike.
void TestVarDisplayTable::fewerValuesThanRows()
{
    for (bool split : {true, false}) {
        Table table = makeTable(Layout{split, true, true, false});
        QList<int> all = range(100, 20);
        table->updateValues(all);
        QList<int> few = {7, 8, 9};
        table->updateValues(few);
        QCOMPARE(table->rowValue(0), 7);
        QCOMPARE(table->rowValue(2), 9);
        QCOMPARE(table->rowValue(3), 103);
        QCOMPARE(table->rowValue(19), 119);
        QList<int> none;
        table->updateValues(none);
        QCOMPARE(table->rowValue(0), 7);
    }
}

// The value columns keep fitting their texts while a page of values is
// written at once: they widen for a wider text and narrow again after it.
void TestVarDisplayTable::valueColumnsFitTheirTexts()
{
    Table table = makeTable(Layout{true, true, true, true});
    const QHeaderView* header = table->horizontalHeader();
    // QTableView makes sizeHintForColumn() protected, while the base class has it public, so the
    // call goes through a base class pointer.
    const QAbstractItemView* view = table.get();
    // A column fits when it is exactly as wide as the wider of its cells and its header, so one
    // left too wide fails as well.
    const auto fitted = [&](int column) {
        return header->sectionSize(column) == std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    };
    QList<int> narrow = range(1, 20);
    QList<int> wide = narrow;
    // The smallest int has the longest decimal text, ten digits and a minus sign, and so forces
    // the decimal column to grow.
    wide[3] = std::numeric_limits<int>::min();
    wide[4] = 0x7FFFFF41;
    int narrowDec = 0;
    for (QList<int>* values : {&narrow, &wide, &narrow}) {
        table->updateValues(*values);
        // The check is repeated while events run, because the new widths need not be in place when
        // updateValues() returns. Only the three value columns are looked at.
        for (int column = 0; column < 3; ++column)
            QTRY_VERIFY2(fitted(column), qPrintable(QString("column %1 does not fit").arg(column)));
        // The first pass records the narrow width, the wide pass must exceed it, and the last pass
        // must not replace it, since the check after the loop compares the final width with that
        // first one.
        if (values == &narrow)
            narrowDec = narrowDec ? narrowDec : header->sectionSize(0);
        else
            QVERIFY(header->sectionSize(0) > narrowDec);
    }
    QCOMPARE(header->sectionSize(0), narrowDec);
}

// While hidden, the table asks for no addresses and drops the values it is given, so the first
// cell stays empty. Showing it again is enough to bring back all 20 addresses.
void TestVarDisplayTable::hiddenTableNeitherPollsNorShows()
{
    Table table = makeTable();
    table->hide();
    QVERIFY(table->pageAddresses().isEmpty());
    QList<int> values = range(5, 20);
    table->updateValues(values);
    QCOMPARE(table->item(0, 0)->text(), QString());
    table->show();
    QCOMPARE(table->pageAddresses().size(), 20);
}

void TestVarDisplayTable::bitValues()
{
    Table table = makeTable();
    table->setVarType(VarDisplayTable::IBIT);
    // Word w fills rows 2w and 2w + 1, the low 16 bits first. 65537 has bits 0 and 16 set, which
    // light column 0 of rows 0 and 1; the last word, -1, lights rows 14 and 15 completely.
    QList<int> values = {65537, 0, 0, int(0x80000000), 0, 0, 0, -1};
    table->updateValues(values);
    QVERIFY(lit(*table, 0, 0));
    QVERIFY(lit(*table, 1, 0));
    for (int row = 0; row < 2; ++row) {
        for (int column = 1; column < 16; ++column)
            QVERIFY(!lit(*table, row, column));
    }
    QVERIFY(lit(*table, 7, 15));  // bit 31 of word 3
    QVERIFY(!lit(*table, 6, 15));
    for (int column = 0; column < 16; ++column) {
        QVERIFY(lit(*table, 14, column));
        QVERIFY(lit(*table, 15, column));
    }
    testenv::screenshot(table.get(), "vartable_ibit_page");

    // Only exactly eight words are taken.
    for (int count : {7, 9, 0}) {
        QList<int> wrong;
        for (int i = 0; i < count; ++i)
            wrong << 0;
        table->updateValues(wrong);
        QVERIFY(lit(*table, 0, 0));
    }
    QList<int> clear = {0, 0, 0, 0, 0, 0, 0, 0};
    table->updateValues(clear);
    QVERIFY(!lit(*table, 0, 0));
    QCOMPARE(table->rowValue(0), 0);
}

// In split columns the value is read back from what the row shows. With ASCII alone, 65 returns
// from "A" and 32 from its name, but 300 and -1 have no text and give 0, as does a row without
// value columns. A single cell keeps the number itself, so 42 returns even with all its forms off.
void TestVarDisplayTable::rowValue_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("dec");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("read");
    QTest::newRow("ascii only A") << true << false << false << true << 65 << 65;
    QTest::newRow("ascii only 300") << true << false << false << true << 300 << 0;
    QTest::newRow("ascii only -1") << true << false << false << true << -1 << 0;
    QTest::newRow("ascii only space") << true << false << false << true << 32 << 32;
    QTest::newRow("hex only -1") << true << false << true << true << -1 << -1;
    QTest::newRow("hex only 43981") << true << false << true << false << 43981 << 43981;
    QTest::newRow("dec -7") << true << true << true << true << -7 << -7;
    QTest::newRow("nothing shown") << true << false << false << false << 12 << 0;
    QTest::newRow("single cell") << false << true << false << false << -123456 << -123456;
    QTest::newRow("single cell, forms off") << false << false << false << false << 42 << 42;
}

void TestVarDisplayTable::rowValue()
{
    QFETCH(bool, split);
    QFETCH(bool, dec);
    QFETCH(bool, hex);
    QFETCH(bool, ascii);
    QFETCH(int, value);
    QFETCH(int, read);
    Table table = makeTable(Layout{split, dec, hex, ascii});
    QList<int> values{value};
    table->updateValues(values);
    QCOMPARE(table->rowValue(0), read);
    // A row that got no value and a row number past the end both give 0, so 0 alone does not prove
    // that a value arrived.
    QCOMPARE(table->rowValue(1), 0);
    QCOMPARE(table->rowValue(99), 0);
}

// Seven note columns follow the value columns. A single cell gives 1 + 7 = 8 columns, a split
// table with all forms 3 + 7 = 10, and one without forms only the seven notes.
void TestVarDisplayTable::layouts_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("dec");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QStringList>("headers");
    const QStringList notes = {"R/W", "Default", "Unit", "Backup", "Immediate", "Range", "Description"};
    QTest::newRow("single cell") << false << true << true << true << QStringList({"Value"}) + notes;
    QTest::newRow("split, all") << true << true << true << true
                                << QStringList({"Dec Value", "Hex Value", "ASCII Value"}) + notes;
    QTest::newRow("split, default") << true << true << true << false << QStringList({"Dec Value", "Hex Value"}) + notes;
    QTest::newRow("split, ascii") << true << false << false << true << QStringList({"ASCII Value"}) + notes;
    QTest::newRow("split, none") << true << false << false << false << notes;
}

void TestVarDisplayTable::layouts()
{
    QFETCH(bool, split);
    QFETCH(bool, dec);
    QFETCH(bool, hex);
    QFETCH(bool, ascii);
    QFETCH(QStringList, headers);
    Table table = makeTable(Layout{split, dec, hex, ascii});
    QCOMPARE(table->splitColumns(), split);
    // The count follows the enabled forms and not the visible columns: in the single-cell row it
    // is 3, although the table has just one value column.
    QCOMPARE(table->valueColumnCount(), int(dec) + int(hex) + int(ascii));
    QCOMPARE(headerTexts(*table), headers);
    QCOMPARE(table->rowCount(), 20);
    // Only the single-cell layout places a widget in the value column; split columns use plain
    // items.
    QCOMPARE(qobject_cast<VarValueFrame*>(table->cellWidget(0, 0)) != nullptr, !split);
    QVERIFY(!(table->item(0, table->columnCount() - 1)->flags() & Qt::ItemIsEditable));

    // A switch to a bit group and back rebuilds the same layout.
    table->setVarType(VarDisplayTable::CBIT);
    QCOMPARE(table->columnCount(), 16);
    QVERIFY(table->cellWidget(0, 0) == nullptr);
    // The way back leads to a different word group than the one left, so the layout must come from
    // the settings and not from the group.
    table->setVarType(VarDisplayTable::REG);
    QCOMPARE(headerTexts(*table), headers);
}

// A bit stands for a column counted from the left, not for a certain note. Clearing bit 7 hides
// Description in the single-cell layout, but in a split table with two value columns it hides
// Range.
void TestVarDisplayTable::columnMask_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QList<int>>("hidden");
    QTest::newRow("split, clear bit 7") << true << 0x7F << QList<int>{7};
    QTest::newRow("split, clear bits 0, 2") << true << 0xFA << QList<int>{0, 2};
    QTest::newRow("single, clear description") << false << 0x7F << QList<int>{7};
    QTest::newRow("single, value only") << false << 0x01 << QList<int>{1, 2, 3, 4, 5, 6, 7};
    // A mask of 0 would leave nothing to see and is taken as all columns shown.
    QTest::newRow("0 means all") << true << 0 << QList<int>{};
    QTest::newRow("255") << false << 255 << QList<int>{};
    // Only the low eight bits count, so 0x17F acts like 0x7F. Column 8 of a split table has no bit
    // and stays visible.
    QTest::newRow("high bits ignored") << true << 0x17F << QList<int>{7};
}

void TestVarDisplayTable::columnMask()
{
    QFETCH(bool, split);
    QFETCH(int, flag);
    QFETCH(QList<int>, hidden);
    Table table = makeTable(Layout{split, true, true, false});
    table->setVisibleColumnFlag(flag);
    for (int column = 0; column < table->columnCount(); ++column)
        QCOMPARE(table->isColumnHidden(column), hidden.contains(column));
    if (split)
        QCOMPARE(table->horizontalHeaderItem(8)->text(), QString("Description"));

    // Bit pages show all 16 columns; the mask returns with the word page.
    table->setVarType(VarDisplayTable::IBIT);
    for (int column = 0; column < 16; ++column)
        QVERIFY(!table->isColumnHidden(column));
    table->setVarType(VarDisplayTable::USR);
    for (int column = 0; column < table->columnCount(); ++column)
        QCOMPARE(table->isColumnHidden(column), hidden.contains(column));
}

// The row count is held between 1 and 60. A number outside is moved to the nearer limit, while a
// missing entry or text that is no number gives the default of 20.
void TestVarDisplayTable::storedRowCount_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("rows");
    QTest::newRow("45") << QByteArray("45") << 45;
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("60") << QByteArray("60") << 60;
    QTest::newRow("0 clamped") << QByteArray("0") << 1;
    QTest::newRow("-4 clamped") << QByteArray("-4") << 1;
    QTest::newRow("100 clamped") << QByteArray("100") << 60;
    QTest::newRow("no number") << QByteArray("many") << 20;
    QTest::newRow("missing") << QByteArray() << 20;
}

void TestVarDisplayTable::storedRowCount()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, rows);
    // For the row without an entry no file is written at all, so the default is also tested
    // without a settings file.
    if (!stored.isEmpty())
        programfolder::writeFile("dialogProtocol.ini", "[VarDisplay]\nstdVarMaxRow=" + stored + "\n");
    Table table = makeTable();
    QCOMPARE(table->rowCount(), rows);
    QCOMPARE(table->pageAddresses(), range(0, rows));
    table->lastPage();
    // The last page depends on the row count: 45 rows make it start at 10000 - 45 = 9955.
    QCOMPARE(table->firstIndex(), 10000 - rows);
}

void TestVarDisplayTable::settingsSaved()
{
    programfolder::writeFile("dialogProtocol.ini",
                             "[Protocol]\nIPAddress=127.0.0.9\n[VarDisplay]\nstdVarMaxRow=33\nvarSetVale=-17\n");
    {
        // The table is destroyed at the end of this block, so the file is read only after it has
        // had its last chance to save.
        Table table = makeTable();
        table->setVisibleColumnFlag(0x3F);
        table->setEnAlternatingRowColors(false);
        QVERIFY(!table->alternatingRowColors());
    }
    QSettings s(programfolder::path("dialogProtocol.ini"), QSettings::IniFormat);
    // Entries the test never changed must survive the save: the row count and -17 as they stood in
    // the file, the font size as its default of 10, and the other section untouched.
    QCOMPARE(s.value("VarDisplay/stdVarMaxRow").toInt(), 33);
    QCOMPARE(s.value("VarDisplay/pointSize").toInt(), 10);
    QCOMPARE(s.value("VarDisplay/varSetVale").toInt(), -17);
    QCOMPARE(s.value("VarDisplay/visibleColumnFlag").toInt(), 0x3F);
    QCOMPARE(s.value("VarDisplay/enAlternatingRowColors").toBool(), false);
    QCOMPARE(s.value("Protocol/IPAddress").toString(), QString("127.0.0.9"));

    // A second table reads what the first one saved. 0x3F has bits 0 to 5 set, so column 5 is
    // visible and column 6 is hidden.
    Table again = makeTable();
    QVERIFY(!again->alternatingRowColors());
    QVERIFY(again->isColumnHidden(6));
    QVERIFY(!again->isColumnHidden(5));
}

void TestVarDisplayTable::corruptSettings()
{
    QByteArray garbage;
    // The odd factor 131 makes every 256 steps cover all byte values, so the garbage includes zero
    // bytes, line ends and brackets.
    for (int i = 0; i < 2048; ++i)
        garbage.append(char((i * 131 + 7) & 0xFF));
    programfolder::writeFile("dialogProtocol.ini", garbage);
    programfolder::writeFile("OptionSettingIni/displaySettings.ini", garbage);
    // Built by hand, because makeTable() would first store its layout in the settings, and here
    // the garbage is to be read as it stands.
    Table table(new VarDisplayTable(nullptr));
    table->show();
    table->applySettings();
    QCOMPARE(table->rowCount(), 20);
    QCOMPARE(table->pageAddresses(), range(0, 20));
}

void TestVarDisplayTable::descriptions()
{
    writeUsrNotes();
    Table table = makeTable(Layout{false, true, true, false});
    QCOMPARE(table->item(0, 1)->text(), QString("R/W"));
    QCOMPARE(table->item(0, 2)->text(), QString("0"));
    QCOMPARE(table->item(0, 3)->text(), QString("mm"));
    QCOMPARE(table->item(0, 4)->text(), QString("yes"));
    QCOMPARE(table->item(0, 5)->text(), QString("immediate"));
    // The comma survives because the note file has this text in quotes.
    QCOMPARE(table->item(0, 6)->text(), QString("-99999, 99999"));
    QCOMPARE(table->item(0, 7)->text(), QString("Feed offset of the loader"));
    // The tooltip is rich text, so the note's own angle brackets have to be escaped. Otherwise
    // "<b>" would be taken as markup and vanish from the text.
    QCOMPARE(table->item(1, 7)->toolTip(),
             QString("<font color=blue><i>USR 1 描述:</i></font>                <br><font color=black>a &lt;b&gt;"
                     "</br></font>"));
    QCOMPARE(table->item(4, 7)->text(), QString());
    QList<int> values = {1250, -3, 400, 17, 65};
    table->updateValues(values);
    testenv::screenshot(table.get(), "vartable_usr_page");

    // Split layout: the notes follow the value columns.
    Table split = makeTable(Layout{true, true, true, true});
    // Three value columns move the notes to the right by three: R/W is column 3, Unit 5 and
    // Description 9. In the single-cell layout above they were columns 1, 3 and 7.
    QCOMPARE(split->item(2, 3)->text(), QString("R/W"));
    QCOMPARE(split->item(2, 5)->text(), QString("ms"));
    QCOMPARE(split->item(2, 9)->text(), QString("Dwell after clamping"));
    // Paging asks the catalogue for the new indexes.
    split->pageDown();
    // Row 2 now stands for index 22, which has no section, so the text of index 2 must not remain.
    QCOMPARE(split->item(2, 9)->text(), QString());
    split->firstPage();
    QCOMPARE(split->item(3, 9)->text(), QString("Part counter, reset at shift start"));

    Table none = makeTable(Layout{true, false, false, false});
    QCOMPARE(none->item(0, 0)->text(), QString("R/W"));
    QCOMPARE(none->item(0, 6)->text(), QString("Feed offset of the loader"));

    // Bit notes are tooltips; a group without a note file shows nothing.
    none->setVarType(VarDisplayTable::IBIT);
    // On the first bit page, row 0 and column 5 are bit 5, the only one with a note.
    QCOMPARE(none->item(0, 5)->toolTip(), QString("Door closed"));
    QCOMPARE(none->item(0, 4)->toolTip(), QString());
    none->setVarType(VarDisplayTable::MCM);
    QCOMPARE(none->item(0, 6)->text(), QString());
}

// Names and addresses add the row to the first index of the page. On the second SYSINF page row 1
// is index 21, at address 150000 + 21. A bit group has no name of its own here and gets the prefix
// "U".
void TestVarDisplayTable::rowNamesAndAddresses()
{
    Table table = makeTable();
    table->setVarType(VarDisplayTable::SYS);
    QCOMPARE(table->rowName(5), QString("SYS 5"));
    QCOMPARE(table->varAddress(5), 10005);
    QCOMPARE(table->addressText(5), QString("V 10005"));
    table->setVarType(VarDisplayTable::SYSINF);
    table->pageDown();
    QCOMPARE(table->rowName(1), QString("SYSINF 21"));
    QCOMPARE(table->addressText(1), QString("V 150021"));
    table->setVarType(VarDisplayTable::TMBIT);
    QCOMPARE(table->rowName(0), QString("U 0"));
}

namespace {

// What a person sees of the table's cells, cell by cell.
QStringList cellsShown(const VarDisplayTable& table)
{
    // Flattens the table into one list: the cells row by row, then the row labels, then the column
    // titles. Two tables are equal only if all these agree, so a different page shows up through
    // its labels.
    QStringList cells;
    for (int row = 0; row < table.rowCount(); ++row) {
        for (int column = 0; column < table.columnCount(); ++column) {
            QString shown = table.isColumnHidden(column) ? "hidden" : "";
            if (const QTableWidgetItem* cell = table.item(row, column)) {
                shown += cell->text() + "|" + cell->toolTip() + "|" + cell->data(Qt::BackgroundRole).toString()
                         + cell->data(Qt::ForegroundRole).toString() + (cell->isSelected() ? "|selected" : "");
            }
            // In the single-cell layout the number sits in a widget and not in the item, so it has
            // to be read from there.
            if (const auto* frame = qobject_cast<const VarValueFrame*>(table.cellWidget(row, column)))
                shown += frame->decText() + "|" + frame->hexText() + "|" + QString::number(frame->value());
            cells << shown;
        }
    }
    for (int row = 0; row < table.rowCount(); ++row)
        cells << table.verticalHeaderItem(row)->text();
    return cells << headerTexts(table);
}

}  // namespace

void TestVarDisplayTable::settingsAppliedAgain_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("group");
    QTest::newRow("split word page") << true << int(VarDisplayTable::USR);
    QTest::newRow("single-cell word page") << false << int(VarDisplayTable::USR);
    QTest::newRow("bit page") << true << int(VarDisplayTable::IBIT);
}

// Settings applied again to a table that showed values, a selection and
// another page keep its rows and cells when the layout stays, and show what a
// table given the same settings anew shows; a changed layout or note file
// shows through.
void TestVarDisplayTable::settingsAppliedAgain()
{
    QFETCH(bool, split);
    QFETCH(int, group);
    writeUsrNotes();
    Table table = makeTable(Layout{split, true, true, true});
    table->setVarType(VarDisplayTable::VarType(group));
    table->pageDown();
    // Eight values suit every case: a bit page takes exactly eight words, and a word page fills
    // its first eight rows.
    QList<int> values = {-1, -1, -1, -1, -1, -1, -1, -1};
    table->updateValues(values);
    table->setCurrentCell(1, 1);
    // Bit cells cannot be selected, so making one current selects nothing; on a word page exactly
    // the one cell is selected.
    QCOMPARE(table->selectedItems().size(), group == VarDisplayTable::USR ? 1 : 0);
    // These fetch the cell and the widget anew at each call. Comparing the pointers from before
    // and after shows whether the objects were kept or replaced by equal ones. A page without cell
    // widgets compares null with null.
    const auto sameCell = [&] { return table->item(2, 1); };
    const auto sameWidget = [&] { return table->cellWidget(2, 0); };
    QTableWidgetItem* cell = sameCell();
    QWidget* widget = sameWidget();

    programfolder::writeFile("noteIni/K8Ini/USR.ini", "[2]\nnote=Clamp pressure\n");
    programfolder::writeFile("noteIni/K8Ini/IBIT.ini", "[2]\nnote=Clamp closed\n");
    table->applySettings();
    // This table only reads the stored settings. makeTable() would write its default layout over
    // them, and the two tables would no longer share one set.
    Table fresh(new VarDisplayTable(nullptr));
    fresh->resize(1100, 640);
    fresh->show();
    fresh->applySettings();
    fresh->setVarType(VarDisplayTable::VarType(group));
    // The new table is on its first page and has no values, so equality means that applying
    // settings again also returns to the first page and clears the old values.
    QCOMPARE(cellsShown(*table), cellsShown(*fresh));
    QVERIFY(table->selectedItems().isEmpty());
    QCOMPARE(table->pageAddresses(), fresh->pageAddresses());
    QCOMPARE(sameCell(), cell);
    QCOMPARE(sameWidget(), widget);
    // Both tables could agree on outdated notes, so this makes sure that the rewritten file is
    // what they show.
    QVERIFY(cellsShown(*table).join(' ').contains(group == VarDisplayTable::USR ? "Clamp pressure" : "Clamp closed"));

    // Another row count builds the page anew.
    programfolder::writeFile("dialogProtocol.ini", "[VarDisplay]\nstdVarMaxRow=7\n");
    // The saved cell and widget pointers are not used from here on, because building the page anew
    // may delete what they point to.
    table->applySettings();
    fresh->applySettings();
    QCOMPARE(cellsShown(*table), cellsShown(*fresh));
}

QTEST_MAIN(TestVarDisplayTable)
#include "test_vardisplaytable.moc"
