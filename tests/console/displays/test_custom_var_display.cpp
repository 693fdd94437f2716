// The custom variable display: its two fixed tables and the descriptions of
// variable 1 from the "CUSTOM_VAR" notes.
#include "customvardisplay.h"
#include "modalanswer.h"
#include "programfolder.h"
#include "varvalueframe.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

// Each test calls programfolder::reset() and settles the notes before it builds a display, because
// nothing here tells an existing display to read its notes again. The tables are found by object
// name, so renaming "varTable" or "bitTable" makes findChild() return null.
class TestCustomVarDisplay : public QObject
{
    Q_OBJECT
private slots:
    void tablesWithDescriptions()
    {
        programfolder::reset();
        programfolder::writeFile("noteIni/K8Ini/CUSTOM.ini",
                                 "[1]\nproperty=RW\ndefault=5\nunit=mm\nbackup=yes\neffect=now\nrange=0~9\n"
                                 "note=first custom\n");
        CustomVarDisplay display;
        auto* vars = display.findChild<QTableWidget*>("varTable");
        QCOMPARE(vars->rowCount(), 2);
        QCOMPARE(vars->columnCount(), 8);
        const QStringList headers = {"Value", "R/W", "Default", "Unit", "Backup", "Immediate", "Range", "Description"};
        for (int column = 0; column < 8; ++column)
            QCOMPARE(vars->horizontalHeaderItem(column)->text(), headers.at(column));
        // The values of section [1] in table order. Column 0 holds a widget instead of an item, so
        // column c pairs with entry c - 1: column 7 expects entry 6, "first custom".
        const QStringList texts = {"RW", "5", "mm", "yes", "now", "0~9", "first custom"};
        // Both rows expect the texts of section [1] and the header "U0", although the file has no
        // second section.
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(vars->verticalHeaderItem(row)->text(), QString("U0"));
            QVERIFY(qobject_cast<VarValueFrame*>(vars->cellWidget(row, 0)));
            for (int column = 1; column < 8; ++column) {
                QCOMPARE(vars->item(row, column)->text(), texts.at(column - 1));
                QVERIFY(!(vars->item(row, column)->flags() & Qt::ItemIsEditable));
            }
        }
        // The casts give QCOMPARE the same type on both sides, which it requires.
        QCOMPARE(int(vars->item(0, 1)->textAlignment()), int(Qt::AlignCenter));

        auto* bits = display.findChild<QTableWidget*>("bitTable");
        QCOMPARE(bits->rowCount(), 1);
        QCOMPARE(bits->columnCount(), 16);
        for (int column = 0; column < 16; ++column) {
            // Columns 2 to 15 need an item too, with empty text: item() returns null for an unset
            // cell.
            QCOMPARE(bits->item(0, column)->text(), QString(column < 2 ? "I0" : ""));
            QVERIFY(!(bits->item(0, column)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEditable)));
            QVERIFY(bits->item(0, column)->font().underline());
        }
        display.resize(913, 484);
        display.show();
        testenv::screenshot(&display, "custom_var_display");
    }

    void noNotesLeaveDescriptionsEmpty()
    {
        programfolder::reset();
        CustomVarDisplay display;
        auto* vars = display.findChild<QTableWidget*>("varTable");
        for (int column = 1; column < 8; ++column)
            QCOMPARE(vars->item(0, column)->text(), QString());
    }
};

QTEST_MAIN(TestCustomVarDisplay)

#include "test_custom_var_display.moc"
