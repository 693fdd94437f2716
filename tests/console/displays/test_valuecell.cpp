// The value cell: its four forms, which of them the settings switch on, and
// its font rule.

#include "programfolder.h"
#include "varvalueframe.h"

#include <QLabel>
#include <QtTest>

namespace {

QLabel* label(const VarValueFrame& cell, const char* name)
{
    return cell.findChild<QLabel*>(name);
}

// Stores the same state for all four forms in the settings. The tests call it before they build a
// cell, so that the cell finds the switches already set.
void enableAll(bool on)
{
    for (const char* key : {"VarDisplay/decEnable", "VarDisplay/hexEnable", "VarDisplay/asciiEnable",
                            "VarDisplay/binEnable"})
        programfolder::setDisplaySetting(key, on);
}

}  // namespace

class TestValueCell : public QObject
{
    Q_OBJECT

private slots:
    void init() { programfolder::reset(); }
    void cleanupTestCase() { cnc::setProgramDir(QString()); }

    void defaultsShowDecimalAndHex();
    void forms_data();
    void forms();
    void allFormsOff();
    void fontSize();
    void corruptSettings();
};

// With nothing stored, only the decimal and hexadecimal forms are visible. The hexadecimal text
// has neither prefix nor leading zeros: 2016 is 7 * 256 + 14 * 16, shown as 7E0.
void TestValueCell::defaultsShowDecimalAndHex()
{
    VarValueFrame cell(nullptr);
    cell.show();
    QVERIFY(label(cell, "decLineEdit")->isVisible());
    QVERIFY(label(cell, "hexLineEdit")->isVisible());
    QVERIFY(!label(cell, "acsiiLineEdit")->isVisible());
    QVERIFY(!label(cell, "binLineEdit")->isVisible());
    QCOMPARE(label(cell, "decLineEdit")->text(), QString("0"));
    cell.setValue(2016);
    QCOMPARE(label(cell, "hexLineEdit")->text(), QString("7E0"));
    QCOMPARE(cell.decText(), QString("2016"));
    QCOMPARE(cell.hexText(), QString("7E0"));
    QCOMPARE(cell.value(), 2016);
}

// The ASCII form names what has no visible character, such as HT, space and DEL, and is empty for
// -1 and 300, which lie outside the ASCII range. The binary form has a leading space, eight groups
// of four digits and three trailing spaces.
void TestValueCell::forms_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("ascii");
    QTest::addColumn<QString>("bin");
    QTest::newRow("9") << 9 << "9" << "9" << "HT" << " 0000 0000 0000 0000 0000 0000 0000 1001   ";
    QTest::newRow("-1") << -1 << "-1" << "FFFFFFFF" << "" << " 1111 1111 1111 1111 1111 1111 1111 1111   ";
    QTest::newRow("32") << 32 << "32" << "20" << "space" << " 0000 0000 0000 0000 0000 0000 0010 0000   ";
    QTest::newRow("127") << 127 << "127" << "7F" << "DEL" << " 0000 0000 0000 0000 0000 0000 0111 1111   ";
    QTest::newRow("300") << 300 << "300" << "12C" << "" << " 0000 0000 0000 0000 0000 0001 0010 1100   ";
    // The literal does not fit an int and is unsigned, so the cast is needed to get the smallest
    // int.
    QTest::newRow("min") << int(0x80000000) << "-2147483648" << "80000000" << ""
                         << " 1000 0000 0000 0000 0000 0000 0000 0000   ";
}

void TestValueCell::forms()
{
    QFETCH(int, value);
    QFETCH(QString, dec);
    QFETCH(QString, hex);
    QFETCH(QString, ascii);
    QFETCH(QString, bin);
    enableAll(true);
    VarValueFrame cell(nullptr);
    cell.setValue(value);
    QCOMPARE(label(cell, "decLineEdit")->text(), dec);
    QCOMPARE(label(cell, "hexLineEdit")->text(), hex);
    QCOMPARE(label(cell, "acsiiLineEdit")->text(), ascii);
    QCOMPARE(label(cell, "binLineEdit")->text(), bin);
    // Guards the table of expected texts itself: 1 space, 32 digits, 7 separators and 3 trailing
    // spaces make 43.
    QCOMPARE(bin.size(), 43);
}

void TestValueCell::allFormsOff()
{
    enableAll(false);
    VarValueFrame cell(nullptr);
    cell.show();
    cell.setValue(77);
    for (const char* name : {"decLineEdit", "hexLineEdit", "acsiiLineEdit", "binLineEdit"})
        QVERIFY(!label(cell, name)->isVisible());
    // A hidden form keeps its old text.
    QCOMPARE(label(cell, "decLineEdit")->text(), QString("99999999999"));
    // decText() follows the value that was set, not the label, which was never updated because its
    // form is off.
    QCOMPARE(cell.decText(), QString("77"));
}

void TestValueCell::fontSize()
{
    enableAll(true);
    VarValueFrame cell(nullptr);
    cell.setFontPointSize(14);
    QCOMPARE(label(cell, "decLineEdit")->font().pointSize(), 14);
    QCOMPARE(label(cell, "hexLineEdit")->font().pointSize(), 14);
    QCOMPARE(label(cell, "acsiiLineEdit")->font().pointSize(), 14);
    // The binary form does not follow the font setting. It stays at 8 points while the other three
    // go to 14.
    QCOMPARE(label(cell, "binLineEdit")->font().pointSize(), 8);
}

void TestValueCell::corruptSettings()
{
    // The length is passed because the data holds a zero byte after its first six bytes. Without
    // it the array would end there and the rest would never reach the file.
    programfolder::writeFile("OptionSettingIni/displaySettings.ini", QByteArray("\xff\xfe[Var\x00\x01=\n==\n", 14));
    VarValueFrame cell(nullptr);
    cell.show();
    QVERIFY(label(cell, "decLineEdit")->isVisible());
    QVERIFY(!label(cell, "binLineEdit")->isVisible());
}

QTEST_MAIN(TestValueCell)
#include "test_valuecell.moc"
