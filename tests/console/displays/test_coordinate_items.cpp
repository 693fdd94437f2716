// Coordinate items and groups: value texts, header padding, settings keys,
// poll addresses, visibility and highlight.

#include "consolefiles.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "displayfixture.h"

#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <climits>

// Tests the rows and groups of the coordinate display without the dock around them. A row turns
// its axis ID and three coordinate types into poll addresses, and takes its three values from the
// front of a reply; a group chains its rows in order and stores them under its own settings
// prefix. Setters take the new value first and then a position from 1 to 3, while the settings
// keys count positions from 0. The tests write the coordinate types before they create rows that
// poll, and show a row or group first, since hidden ones have no addresses.
class TestCoordinateItems : public QObject
{
    Q_OBJECT
private slots:
    void valueText_data();
    void valueText();
    void headerText_data();
    void headerText();
    void axisNames();
    void itemAddressesFollowAxisAndType();
    void itemValuesWithDecimals();
    void itemBeyondTypesPollsNothing();
    void itemTakesNothingFromShortList();
    void settingsKeyPaths();
    void missingItemSizeGivesThreeDefaultRows();
    void groupOfSevenContributesEighteen();
    void groupSettersChangeHeaderToo();
    void hidingAnAxisRowLeavesThePoll();
    void doubleClickHighlightsOneRow();
    void smallGroupsAreBoundsChecked();
};

// A value is a whole number whose last digits become the decimals, filled up with zeros where it
// is too short: -5 with two decimals is -0.05. Decimals are held between 0 and 9, so 99 acts as 9
// and -3 as 0. The lowest int is included because its magnitude does not fit an int, so simply
// negating it would overflow.
void TestCoordinateItems::valueText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 decimals") << 24680 << 0 << "24680";
    QTest::newRow("1 decimal") << 24680 << 1 << "2468.0";
    QTest::newRow("4 decimals") << 24680 << 4 << "2.4680";
    QTest::newRow("3 decimals") << 12345 << 3 << "12.345";
    QTest::newRow("small negative") << -5 << 2 << "-0.05";
    QTest::newRow("sample high") << 99999999 << 3 << "99999.999";
    QTest::newRow("sample low") << -99999999 << 3 << "-99999.999";
    QTest::newRow("5 decimals, beyond 16 bits") << 1234567 << 5 << "12.34567";
    QTest::newRow("9 decimals") << INT_MAX << 9 << "2.147483647";
    QTest::newRow("most negative") << INT_MIN << 9 << "-2.147483648";
    QTest::newRow("99 decimals capped at 9") << 5 << 99 << "0.000000005";
    QTest::newRow("negative decimals as 0") << 42 << -3 << "42";
    QTest::newRow("zero") << 0 << 2 << "0.00";
}

void TestCoordinateItems::valueText()
{
    QFETCH(int, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(CoordinateDisplayItem::valueText(value, decimals), text);
}

// Header names are padded on the left to 15 characters, and longer ones are kept whole. A
// character outside Latin-1 turns into one question mark and counts as one character, so two of
// them get 13 spaces.
void TestCoordinateItems::headerText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("ABCD") << "ABCD" << QString(11, ' ') + "ABCD";
    QTest::newRow("empty") << "" << QString(15, ' ');
    QTest::newRow("15 characters") << "ABCDEFGHIJKLMNO" << "ABCDEFGHIJKLMNO";
    QTest::newRow("longer, no spaces") << "ABCDEFGHIJKLMNOPQ" << "ABCDEFGHIJKLMNOPQ";
    QTest::newRow("outside Latin-1") << QString::fromUtf8("坐标") << QString(13, ' ') + "??";
}

void TestCoordinateItems::headerText()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(CoordinateDisplayItem::headerText(name), text);
}

// The 42 names are seven sets of six letters. The ID divided by six gives the set, whose number is
// left off for set 0, and the remainder gives the letter: 41 = 6 * 6 + 5 is C6. An ID outside the
// list shows a question mark.
void TestCoordinateItems::axisNames()
{
    displayfixture::enter("axisNames");
    CoordinateDisplayItem item;
    const QStringList names = item.axisNames();
    QCOMPARE(names.size(), 42);
    const QList<QPair<int, QString>> cases = {{0, "X"}, {5, "C"}, {6, "X1"}, {7, "Y1"},
                                              {11, "C1"}, {12, "X2"}, {40, "B6"}, {41, "C6"}};
    for (const auto& c : cases)
        QCOMPARE(names.at(c.first), c.second);
    item.setAxisID(99);
    QCOMPARE(item.axisText(), QString("?"));
}

// An address is the start address of the position's type plus the axis ID, so axis 6 gives 106,
// 206 and 306. Giving position 1 type 2 moves that address alone, to 306. A header row shows type
// names in place of values and so polls nothing, and neither does a hidden row.
void TestCoordinateItems::itemAddressesFollowAxisAndType()
{
    displayfixture::enter("itemAddresses");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItem item;
    item.show();
    QCOMPARE(item.coorTypeNames(), QStringList({"MACH", "WORK", "REL"}));
    item.setAxisID(6);
    QCOMPARE(item.addressList(), QList<int>({106, 206, 306}));
    item.setCoorType(2, 1);
    QCOMPARE(item.addressList(), QList<int>({306, 206, 306}));
    item.setType(CoordinateDisplayItem::HeaderRow);
    QVERIFY(item.addressList().isEmpty());
    QCOMPARE(item.positionText(1), QString(12, ' ') + "REL");
    item.setType(CoordinateDisplayItem::ValueRow);
    item.hide();
    QVERIFY(item.addressList().isEmpty());
}

// Each position keeps its own number of decimals. The sample texts shown before any reply follow
// them too: -99999999 with four decimals reads -9999.9999. The same 24680 in all three positions
// then gives three different texts, and the 77 behind them must stay for the next reader.
void TestCoordinateItems::itemValuesWithDecimals()
{
    displayfixture::enter("itemValues");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItem item;
    item.show();
    item.setPointNum(0, 1);
    item.setPointNum(1, 2);
    item.setPointNum(4, 3);
    item.setPointNum(7, 4);  // no such position: ignored
    QCOMPARE(item.positionText(1), QString("99999999"));
    QCOMPARE(item.positionText(2), QString("9999.9"));
    QCOMPARE(item.positionText(3), QString("-9999.9999"));
    QList<int> values = {24680, 24680, 24680, 77};
    QVERIFY(item.updateValues(values));
    QCOMPARE(values, QList<int>({77}));
    QCOMPARE(item.positionText(1), QString("24680"));
    QCOMPARE(item.positionText(2), QString("2468.0"));
    QCOMPARE(item.positionText(3), QString("2.4680"));
    // Too many decimals are cut to the limit when they are set, so pointNum() returns the limit
    // and not 12.
    item.setPointNum(12, 1);
    QCOMPARE(item.pointNum(1), CoordinateDisplayItem::kMaxDecimals);
}

// A row polls all three positions or none. One type number past the end, or an axis ID past 41,
// takes the whole row out of the poll, and a row that polls nothing must report success without
// touching the reply.
void TestCoordinateItems::itemBeyondTypesPollsNothing()
{
    displayfixture::enter("itemBeyond");
    CoordinateDisplayItem noTypes;  // no coordinateType.ini
    noTypes.show();
    QVERIFY(noTypes.coorTypeNames().isEmpty());
    QVERIFY(noTypes.addressList().isEmpty());
    QList<int> values = {1, 2, 3};
    QVERIFY(noTypes.updateValues(values));
    QCOMPARE(values.size(), 3);

    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItem item;
    item.show();
    QCOMPARE(item.addressList().size(), 3);
    // Three types are numbered 0 to 2, so 3 is the first number that does not exist.
    item.setCoorType(3, 2);
    QVERIFY(item.addressList().isEmpty());
    // Position 2 gets a valid type again, so the empty list below is due to the axis ID alone.
    item.setCoorType(1, 2);
    item.setAxisID(42);
    QVERIFY(item.addressList().isEmpty());
}

// Two values are one short of a row. It must fail before taking any, so that the caller still has
// the list as it was.
void TestCoordinateItems::itemTakesNothingFromShortList()
{
    displayfixture::enter("itemShort");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItem item;
    item.show();
    QList<int> values = {1, 2};
    QVERIFY(!item.updateValues(values));
    QCOMPARE(values.size(), 2);
}

// Pins the key names in the settings file, so that files already written stay readable. Position 3
// is stored as pointNum2 and position 1 as coorID0. The untouched rows matter too: row 6 is stored
// with axis ID 5, because row 0 is the header.
void TestCoordinateItems::settingsKeyPaths()
{
    displayfixture::enter("keyPaths");
    displayfixture::writeCoordinateTypes();
    QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
    CoordinateDisplayItemGroup group;
    group.items().at(1)->setAxisID(7);
    group.items().at(1)->setPointNum(2, 3);
    group.items().at(2)->setCoorType(2, 1);
    group.saveItems("Group3", s);
    // Writes the keys to the file before the second settings object reads it.
    s.sync();
    const QList<QPair<QString, int>> keys = {
        {"Group3/ItemSize", 7},        {"Group3-item0/type", 1},     {"Group3-item1/type", 0},
        {"Group3-item1/axisID", 7},    {"Group3-item1/pointNum2", 2}, {"Group3-item1/coorID0", 0},
        {"Group3-item2/coorID0", 2},   {"Group3-item6/axisID", 5},    {"Group3-item6/coorID2", 2},
    };
    QSettings back(consolefiles::displaySettings(), QSettings::IniFormat);
    for (const auto& k : keys)
        QCOMPARE(back.value(k.first).toInt(), k.second);

    // The other direction: a new group must get the same rows back from the keys alone.
    CoordinateDisplayItemGroup loaded;
    loaded.loadItems("Group3", back);
    QCOMPARE(loaded.items().size(), 7);
    QCOMPARE(loaded.items().at(1)->axisID(), 7);
    QCOMPARE(loaded.items().at(1)->axisText(), QString("Y1"));
    QCOMPARE(loaded.items().at(1)->pointNum(3), 2);
    QCOMPARE(loaded.items().at(2)->coorID(1), 2);
    QCOMPARE(loaded.items().at(0)->type(), int(CoordinateDisplayItem::HeaderRow));
}

// A group built without settings has seven rows, but loading a prefix with no ItemSize gives three
// plain axis rows. With no keys each field falls back to 0, so each position polls type 0 at axis
// 0, which is address 100 nine times over.
void TestCoordinateItems::missingItemSizeGivesThreeDefaultRows()
{
    displayfixture::enter("missingItemSize");
    displayfixture::writeCoordinateTypes();
    QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
    CoordinateDisplayItemGroup group;
    group.loadItems("Group0", s);
    QCOMPARE(group.items().size(), 3);
    for (CoordinateDisplayItem* item : group.items()) {
        QCOMPARE(item->type(), int(CoordinateDisplayItem::ValueRow));
        QCOMPARE(item->axisText(), QString("X"));
        for (int k = 1; k <= 3; ++k) {
            QCOMPARE(item->coorID(k), 0);
            QCOMPARE(item->pointNum(k), 0);
        }
    }
    group.show();
    QCOMPARE(group.addressList(), QList<int>({100, 100, 100, 100, 100, 100, 100, 100, 100}));
    QCOMPARE(group.itemCount(), 6);
}

// Row by row, the list holds the three types of one axis before it goes on to the next axis: 100,
// 200, 300, then 101, 201, 301.
void TestCoordinateItems::groupOfSevenContributesEighteen()
{
    displayfixture::enter("groupOfSeven");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItemGroup group;
    group.show();
    const QList<int> list = group.addressList();
    QCOMPARE(list.size(), 18);
    QCOMPARE(list.mid(0, 6), QList<int>({100, 200, 300, 101, 201, 301}));
    QList<int> values;
    for (int i = 0; i < 19; ++i)
        values << i * 1000;
    // The values are 0, 1000 and so on up to 18000, one more than the 18 needed. The last row's
    // third position gets the eighteenth, 17000, shown as 17.000 with three decimals.
    QVERIFY(group.updateValues(values));
    QCOMPARE(values, QList<int>({18000}));
    QCOMPARE(group.items().at(6)->positionText(3), QString("17.000"));
    QList<int> tooFew = {1, 2, 3, 4};
    // The first axis row takes three values and the second finds one, so the call fails with the 4
    // left in the list.
    QVERIFY(!group.updateValues(tooFew));
    QCOMPARE(tooFew, QList<int>({4}));
}

// The group setters reach the header row as well as the axis rows. Otherwise the header would go
// on naming the old type above values of the new one.
void TestCoordinateItems::groupSettersChangeHeaderToo()
{
    displayfixture::enter("groupSetters");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItemGroup group;
    group.setCoorType(2, 1);
    group.setPointNum(1, 2);
    QCOMPARE(group.items().at(0)->positionText(1), QString(12, ' ') + "REL");
    QCOMPARE(group.items().at(3)->coorID(1), 2);
    QCOMPARE(group.items().at(3)->pointNum(2), 1);
    QCOMPARE(group.items().at(3)->positionText(2), QString("9999.9"));
}

// The menu has one action per axis and none for the header, so action 3 belongs to row 4. Hiding
// that row leaves five rows with 15 addresses, and 103, the address of its first type, is gone.
void TestCoordinateItems::hidingAnAxisRowLeavesThePoll()
{
    displayfixture::enter("hideAxis");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItemGroup group;
    group.show();
    QMenu* menu = group.buildVisibilityMenu();
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 6);
    QCOMPARE(actions.at(3)->text(), QString::fromUtf8("是否显示A"));
    QVERIFY(actions.at(3)->isChecked());
    actions.at(3)->setChecked(false);
    QVERIFY(group.items().at(4)->isHidden());
    QCOMPARE(group.addressList().size(), 15);
    QVERIFY(!group.addressList().contains(103));
    QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
    // The fallback is true, so the check passes only if the flag was really stored as false.
    QCOMPARE(flags.value("CoordinateDisplay/A", true).toBool(), false);
    delete menu;

    // Another group follows the flag when it is shown; a new one at once.
    CoordinateDisplayItemGroup other;
    QVERIFY(other.items().at(4)->isHidden());
    QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
    displayfixture::writeStandardGroup(s, 0);
    other.loadItems("Group0", s);
    // Loading rows does not apply the flags by itself; show() does, which the next lines check.
    QVERIFY(!other.items().at(4)->isHidden());
    other.show();
    QVERIFY(other.items().at(4)->isHidden());
    QCOMPARE(other.addressList().size(), 15);
}

// A second double click moves the highlight to the new row. The row that loses it gets an explicit
// black and not an empty style sheet, and so does the last one after clearSelection().
void TestCoordinateItems::doubleClickHighlightsOneRow()
{
    displayfixture::enter("highlight");
    displayfixture::writeCoordinateTypes();
    CoordinateDisplayItemGroup group;
    group.show();
    QSignalSpy spy(&group, &CoordinateDisplayItemGroup::onDisplayItemDbCLicked);
    QTest::mouseDClick(group.items().at(2), Qt::LeftButton);
    QTest::mouseDClick(group.items().at(5), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().at(0).value<CoordinateDisplayItem*>(), group.items().at(5));
    QCOMPARE(group.highlighted(), QList<CoordinateDisplayItem*>({group.items().at(5)}));
    QCOMPARE(group.items().at(5)->styleSheet(), QString("color: rgb(255, 0, 0)"));
    QCOMPARE(group.items().at(2)->styleSheet(), QString("color: rgb(0, 0, 0)"));
    group.clearSelection();
    QVERIFY(group.highlighted().isEmpty());
    QCOMPARE(group.items().at(5)->styleSheet(), QString("color: rgb(0, 0, 0)"));
}

// The default item, the flags and the menu address fixed row numbers, from 1 to 6, so groups of
// one row and of none must find each of those rows missing without failing.
void TestCoordinateItems::smallGroupsAreBoundsChecked()
{
    displayfixture::enter("smallGroup");
    displayfixture::writeCoordinateTypes();
    QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
    s.setValue("Group0/ItemSize", 1);
    s.setValue("Group1/ItemSize", 0);
    QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
    flags.setValue("CoordinateDisplay/C", false);
    flags.sync();
    for (const char* prefix : {"Group0", "Group1"}) {
        CoordinateDisplayItemGroup group;
        group.loadItems(prefix, s);
        group.show();  // the flag of row 6 must not reach a missing row
        QSignalSpy spy(&group, &CoordinateDisplayItemGroup::onDisplayItemDbCLicked);
        // Row 1 is the default item and neither group has it, so no signal may be sent.
        group.selectDefaultItem();
        QCOMPARE(spy.count(), 0);
        QMenu* menu = group.buildVisibilityMenu();
        for (QAction* a : menu->actions()) {
            QVERIFY(!a->isEnabled());
            // A disabled action can still be set from code, so the group must cope with that as
            // well.
            a->setChecked(true);
        }
        delete menu;
        // Calls the slot by name through the meta-object, for a row that neither group has.
        QMetaObject::invokeMethod(&group, "setBCoorVisible", Q_ARG(bool, false));
    }
}

QTEST_MAIN(TestCoordinateItems)
#include "test_coordinate_items.moc"
