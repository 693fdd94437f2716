// The option dialog, its display settings page and the coordinate-item
// editor: what they show, what they change in the preview, what they store
// and when, and that a change of the group count leaves nothing pointing at
// the groups and items it destroyed.

#include "consolefiles.h"
#include "coordinatedispalymodule.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "displayfixture.h"
#include "displaymodulesetting.h"
#include "displaysettingform.h"
#include "modalanswer.h"
#include "testenv.h"
#include "optiondialog.h"
#include "varvalueframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

// The path is asked for on each call, because init moves to another folder for each test.
QVariant stored(const QString& key)
{
    return QSettings(consolefiles::displaySettings(), QSettings::IniFormat).value(key);
}

// The coordinate-type index of one position of every item of a group.
QList<int> typesOf(CoordinateDisplayItemGroup* group, int position)
{
    // The header item is included, so the list shows whether a change reached the header as well
    // as the axis rows.
    QList<int> list;
    for (CoordinateDisplayItem* item : group->items())
        list << item->coorID(position);
    return list;
}

QList<int> decimalsOf(CoordinateDisplayItemGroup* group, int position)
{
    QList<int> list;
    for (CoordinateDisplayItem* item : group->items())
        list << item->pointNum(position);
    return list;
}

// A standard group's seven items alike.
QList<int> seven(int value)
{
    // Seven is the header plus the six rows that the editor's itemCount shows.
    return QVector<int>(7, value).toList();
}

}  // namespace

// Most tests build a DisplaySettingForm, change the controls of its editor, and compare the
// preview's groups and the settings file with what was set. The tests of the buttons use the whole
// OptionDialog, because storing also depends on how and when it goes away.
class TestOptionDialog : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls it before each test function, and again before each data row, so no test
    // starts from settings that another one changed.
    void init();
    void cleanupTestCase() { cnc::setProgramDir(QString()); }

    void editorListsAndDefaultItem();
    void editorChangesItemAndGroup();
    void nothingLoadedChangesNothing();
    void groupCountRebuildLeavesNoStalePointer();
    void doubleClickLoadsAnotherGroup();
    void defaultPos_data();
    void defaultPos();
    void varSwitchesDefaultAndRoundTrip();
    void selectTypeSwitchesBothWays();
    void typeSamplesAndPreviewNeverPolled();
    void applyStoresEveryTimeAndCancelStoresOnlyTheCount();
    void screenshots();
};

void TestOptionDialog::init()
{
    // The folder is named after the running test. The settings written here describe two groups;
    // tests that need another layout rewrite them before they make their page.
    displayfixture::enter(QTest::currentTestFunction());
    displayfixture::writeCoordinateTypes();
    displayfixture::writeDisplaySettings(2);
}

void TestOptionDialog::editorListsAndDefaultItem()
{
    DisplaySettingForm page;
    DisplayModuleSetting* editor = page.editor();
    auto* axis = testenv::widget<QComboBox>(editor, "axisName");
    // The names come in rounds of six: X is 0, X1 is 6, A1 is 9 and C6 is 41, which makes 7 × 6 =
    // 42.
    QCOMPARE(axis->count(), 42);
    QCOMPARE(axis->itemText(0), QString("X"));
    QCOMPARE(axis->itemText(41), QString("C6"));
    for (const char* name : {"pos1_coorType", "pos2_coorType", "pos3_coorType"}) {
        auto* types = testenv::widget<QComboBox>(editor, name);
        QCOMPARE(types->count(), 3);
        QCOMPARE(types->itemText(2), QString("REL"));
    }
    // The counts of items and positions are shown for information only, so both boxes must be
    // disabled.
    QVERIFY(!testenv::widget<QSpinBox>(editor, "itemCount")->isEnabled());
    QVERIFY(!testenv::widget<QSpinBox>(editor, "coorCount")->isEnabled());
    QCOMPARE(testenv::widget<QSpinBox>(editor, "coorCount")->value(), 3);
    QCOMPARE(testenv::widget<QComboBox>(editor, "defautPos")->itemText(1), QString::fromUtf8("顶部"));

    // The preview's default item: the first group's X row.
    CoordinateDispalyModule* preview = page.preview();
    QCOMPARE(preview->groupCount(), 2);
    // Index 1, because item 0 is the group's header. The editor, the selected group and the
    // preview have to agree on this item before a control is used.
    QCOMPARE(editor->item(), preview->groups().at(0)->items().at(1));
    QCOMPARE(editor->group(), preview->groups().at(0));
    QCOMPARE(editor->dock(), preview);
    QCOMPARE(testenv::widget<QSpinBox>(editor, "groupCount")->value(), 2);
    QCOMPARE(testenv::widget<QSpinBox>(editor, "itemCount")->value(), 6);
    QCOMPARE(axis->currentIndex(), 0);
    QCOMPARE(testenv::widget<QComboBox>(editor, "pos2_coorType")->currentIndex(), 1);
    QCOMPARE(testenv::widget<QSpinBox>(editor, "pos3_pointNum")->value(), 3);
    QCOMPARE(preview->groups().at(0)->highlighted().size(), 1);
}

void TestOptionDialog::editorChangesItemAndGroup()
{
    DisplaySettingForm page;
    DisplayModuleSetting* editor = page.editor();
    // These group pointers stay valid for the whole test, because the group count, whose change
    // destroys the groups, is not touched.
    CoordinateDisplayItemGroup* first = page.preview()->groups().at(0);
    CoordinateDisplayItemGroup* second = page.preview()->groups().at(1);

    testenv::widget<QComboBox>(editor, "axisName")->setCurrentIndex(6);
    QCOMPARE(first->items().at(1)->axisID(), 6);
    QCOMPARE(first->items().at(1)->axisText(), QString("X1"));
    // The axis belongs to a single item, unlike type and decimals: the row below keeps its own
    // axis 1.
    QCOMPARE(first->items().at(2)->axisID(), 1);

    // A position's type and decimals change in every item of the group,
    // the header included, and in no other group.
    testenv::widget<QComboBox>(editor, "pos2_coorType")->setCurrentIndex(0);
    QCOMPARE(typesOf(first, 2), seven(0));
    // Position 1 had type 0 from the start; it is compared to show that changing position 2 left
    // it alone.
    QCOMPARE(typesOf(first, 1), seven(0));
    QCOMPARE(typesOf(second, 2), seven(1));
    testenv::widget<QSpinBox>(editor, "pos3_pointNum")->setValue(1);
    QCOMPARE(decimalsOf(first, 3), seven(1));
    QCOMPARE(decimalsOf(second, 3), seven(3));
    // The same digits with the point moved: three decimals show -99999.999, one decimal shows
    // -9999999.9.
    QCOMPARE(first->items().at(1)->positionText(3), QString("-9999999.9"));
    // The decimals offered end where the item's end.
    auto* decimals = testenv::widget<QSpinBox>(editor, "pos3_pointNum");
    QCOMPARE(decimals->maximum(), CoordinateDisplayItem::kMaxDecimals);
    // The spin box limits 99 to its maximum, so the group receives the largest number of decimals
    // the item can show and never 99.
    decimals->setValue(99);
    QCOMPARE(decimals->value(), CoordinateDisplayItem::kMaxDecimals);
    QCOMPARE(decimalsOf(first, 3), seven(CoordinateDisplayItem::kMaxDecimals));
    // Back to 1, the value expected in the settings after saving further down.
    decimals->setValue(1);
    // The header names the type of each position, so it has to change along with the rows.
    QCOMPARE(first->items().at(0)->positionText(2), CoordinateDisplayItem::headerText("MACH"));

    // Nothing is stored before the page is applied.
    QCOMPARE(stored("Group0-item1/axisID").toInt(), 0);
    page.saveSettings();
    QCOMPARE(stored("Group0-item1/axisID").toInt(), 6);
    // Stored positions count from 0: coorID1 is position 2 and pointNum2 is position 3. Item 4 was
    // never selected, so its values show that the whole group is stored.
    QCOMPARE(stored("Group0-item4/coorID1").toInt(), 0);
    QCOMPARE(stored("Group0-item4/pointNum2").toInt(), 1);
    // The second group keeps its three decimals in the file as it did in the preview.
    QCOMPARE(stored("Group1-item4/pointNum2").toInt(), 3);
}

// A first group with a single item loads nothing: the editor's controls
// change neither the preview nor the settings.
void TestOptionDialog::nothingLoadedChangesNothing()
{
    // With one item the group has a header but no row at index 1 to load. The temporary writes the
    // file at the end of the statement, so the bytes read next already include this change.
    QSettings(consolefiles::displaySettings(), QSettings::IniFormat).setValue("Group0/ItemSize", 1);
    const QByteArray before = testenv::readFile(consolefiles::displaySettings());
    DisplaySettingForm page;
    DisplayModuleSetting* editor = page.editor();
    // All three pointers must be null together, since each control handler relies on what was
    // loaded.
    QVERIFY(!editor->item() && !editor->group() && !editor->dock());
    testenv::widget<QComboBox>(editor, "axisName")->setCurrentIndex(5);
    testenv::widget<QComboBox>(editor, "pos1_coorType")->setCurrentIndex(2);
    testenv::widget<QSpinBox>(editor, "pos1_pointNum")->setValue(0);
    // The group count is ignored as well: without a loaded dock there is nothing to rebuild, and
    // the preview keeps its two groups.
    testenv::widget<QSpinBox>(editor, "groupCount")->setValue(1);
    QCOMPARE(page.preview()->groupCount(), 2);
    QCOMPARE(page.preview()->groups().at(1)->items().at(1)->axisID(), 0);
    QCOMPARE(decimalsOf(page.preview()->groups().at(1), 1), seven(3));
    // Compares the whole file byte by byte, so a stored value under an unexpected key would be
    // found too.
    QCOMPARE(testenv::readFile(consolefiles::displaySettings()), before);
}

// The count's rebuild deletes every group and item; the editor then holds
// the rebuilt default item, and every control acts on live objects.
void TestOptionDialog::groupCountRebuildLeavesNoStalePointer()
{
    // Replaces the two groups written by init; it has to happen before the page reads the file.
    displayfixture::writeDisplaySettings(3);
    DisplaySettingForm page;
    page.show();
    DisplayModuleSetting* editor = page.editor();
    CoordinateDispalyModule* preview = page.preview();
    auto* count = testenv::widget<QSpinBox>(editor, "groupCount");
    QCOMPARE(count->value(), 3);

    // The third group gets decimals 1 at position 1 before it goes away.
    QTest::mouseDClick(preview->groups().at(2)->items().at(3), Qt::LeftButton);
    QCOMPARE(editor->group(), preview->groups().at(2));
    // Marks the third group with a value that differs from the default 3, so it can be recognised
    // when the group comes back.
    testenv::widget<QSpinBox>(editor, "pos1_pointNum")->setValue(1);

    // QPointers, because plain pointers could not show that the objects are gone.
    QPointer<CoordinateDisplayItemGroup> oldGroup = editor->group();
    QPointer<CoordinateDisplayItem> oldItem = editor->item();
    count->setValue(1);
    // No event loop runs between setValue and this check, so the old objects must be deleted at
    // once and not by a deferred delete.
    QVERIFY(oldGroup.isNull() && oldItem.isNull());
    QCOMPARE(preview->groupCount(), 1);
    // The count is stored by the rebuild itself; saveSettings is never called in this test.
    QCOMPARE(stored("Module/GroupSize").toInt(), 1);
    QCOMPARE(editor->group(), preview->groups().at(0));
    QCOMPARE(editor->item(), preview->groups().at(0)->items().at(1));
    // The selection must hold the new first group alone, with no entry left for a deleted one.
    QCOMPARE(preview->selectedGroups(), QList<CoordinateDisplayItemGroup*>{preview->groups().at(0)});

    count->setValue(3);
    QCOMPARE(preview->groupCount(), 3);
    // The third group returns with the decimals set before it went away. It was built anew, so the
    // value must have been stored by the first rebuild.
    QCOMPARE(decimalsOf(preview->groups().at(2), 1), seven(1));
    QCOMPARE(editor->item(), preview->groups().at(0)->items().at(1));

    // Every control after the rebuilds acts on the live first group.
    testenv::widget<QComboBox>(editor, "axisName")->setCurrentIndex(3);
    testenv::widget<QComboBox>(editor, "pos3_coorType")->setCurrentIndex(0);
    testenv::widget<QSpinBox>(editor, "pos2_pointNum")->setValue(2);
    // Fetched after the last rebuild; a group pointer taken earlier would dangle.
    CoordinateDisplayItemGroup* first = preview->groups().at(0);
    QCOMPARE(first->items().at(1)->axisID(), 3);
    QCOMPARE(typesOf(first, 3), seven(0));
    QCOMPARE(decimalsOf(first, 2), seven(2));
    QCOMPARE(decimalsOf(preview->groups().at(1), 2), seven(3));

    // A press on the preview clears its selection; the next double-click
    // loads an item of a rebuilt group.
    QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(preview->selectedGroups().isEmpty());
    QTest::mouseDClick(preview->groups().at(1)->items().at(2), Qt::LeftButton);
    QCOMPARE(editor->group(), preview->groups().at(1));
    // The editor has to follow the new selection: the change lands in the second group, which was
    // made by the rebuild.
    testenv::widget<QSpinBox>(editor, "pos1_pointNum")->setValue(0);
    QCOMPARE(decimalsOf(preview->groups().at(1), 1), seven(0));
}

void TestOptionDialog::doubleClickLoadsAnotherGroup()
{
    QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
    s.setValue("Group1-item4/axisID", 9);
    s.setValue("Group1-item4/pointNum2", 4);
    // The settings object lives until the end of the test, so its changes are written now and not
    // only by its destructor, which would run after the page has read the file.
    s.sync();
    DisplaySettingForm page;
    page.show();
    CoordinateDisplayItem* target = page.preview()->groups().at(1)->items().at(4);
    QTest::mouseDClick(target, Qt::LeftButton);
    DisplayModuleSetting* editor = page.editor();
    // The double-click has to load both the item and its group; the controls below then show the
    // stored values: axis 9 reads A1 and pointNum2 appears at position 3.
    QCOMPARE(editor->item(), target);
    QCOMPARE(testenv::widget<QComboBox>(editor, "axisName")->currentText(), QString("A1"));
    QCOMPARE(testenv::widget<QSpinBox>(editor, "pos3_pointNum")->value(), 4);
    QCOMPARE(testenv::widget<QComboBox>(editor, "pos1_coorType")->currentIndex(), 0);
}

void TestOptionDialog::defaultPos_data()
{
    // An invalid QVariant in this column stands for a key that is not in the file.
    QTest::addColumn<QVariant>("storedPos");
    QTest::addColumn<int>("shown");
    // -2 means that the box is left alone. -1 could not serve for that, because it is the combo
    // box's own index for no choice.
    QTest::addColumn<int>("choose");
    QTest::addColumn<int>("written");
    QTest::newRow("missing") << QVariant() << 0 << -2 << 0;
    QTest::newRow("top kept") << QVariant(1) << 1 << -2 << 1;
    QTest::newRow("choose top") << QVariant(0) << 0 << 1 << 1;
    // An index beyond the list selects nothing, so the box shows -1, and -1 is what gets stored
    // when no choice is made.
    QTest::newRow("5 shows no choice") << QVariant(5) << -1 << -2 << -1;
    QTest::newRow("5 then right") << QVariant(5) << -1 << 0 << 0;
}

// "Defaut Pos" is stored when the editor goes, applied or not.
void TestOptionDialog::defaultPos()
{
    QFETCH(QVariant, storedPos);
    QFETCH(int, shown);
    QFETCH(int, choose);
    QFETCH(int, written);
    if (storedPos.isValid())
        QSettings(consolefiles::displaySettings(), QSettings::IniFormat).setValue("Defaut Pos", storedPos);
    {
        // Starts as true so that the check after construction proves that the dialog clears the
        // flag itself.
        bool accepted = true;
        OptionDialog dialog(&accepted, nullptr);
        QVERIFY(!accepted);
        auto* pos = testenv::widget<QComboBox>(&dialog, "defautPos");
        QCOMPARE(pos->currentIndex(), shown);
        if (choose != -2)
            pos->setCurrentIndex(choose);
        testenv::widget<QPushButton>(&dialog, "cancel")->click();
        // The dialog still exists here, and cancelling alone must not have added the key. The
        // value is compared only after the block has ended and destroyed the dialog.
        QCOMPARE(stored("Defaut Pos").isValid(), storedPos.isValid());
    }
    QCOMPARE(stored("Defaut Pos").toInt(), written);
}

void TestOptionDialog::varSwitchesDefaultAndRoundTrip()
{
    {
        // This page goes out of scope without saveSettings, so its three changes have to be lost.
        DisplaySettingForm page;
        QVERIFY(!testenv::widget<QRadioButton>(&page, "selectType1")->isChecked());
        // The two boxes exclude each other: groupBox is enabled with selectType1 and groupBox_2
        // without it.
        QVERIFY(!testenv::widget<QGroupBox>(&page, "groupBox")->isEnabled());
        QVERIFY(testenv::widget<QGroupBox>(&page, "groupBox_2")->isEnabled());
        QVERIFY(testenv::widget<QCheckBox>(&page, "decEnable")->isChecked());
        QVERIFY(testenv::widget<QCheckBox>(&page, "hexEnable")->isChecked());
        QVERIFY(!testenv::widget<QCheckBox>(&page, "asciiEnable")->isChecked());
        QVERIFY(!testenv::widget<QCheckBox>(&page, "binEnable")->isChecked());
        testenv::widget<QRadioButton>(&page, "selectType1")->setChecked(true);
        testenv::widget<QCheckBox>(&page, "hexEnable")->setChecked(false);
        testenv::widget<QCheckBox>(&page, "binEnable")->setChecked(true);
    }
    // Not applied: nothing stored.
    QVERIFY(!stored("VarDisplay/splitHex").isValid());
    {
        DisplaySettingForm page;
        testenv::widget<QRadioButton>(&page, "selectType1")->setChecked(true);
        testenv::widget<QCheckBox>(&page, "decEnable")->setChecked(false);
        testenv::widget<QCheckBox>(&page, "asciiEnable")->setChecked(true);
        page.saveSettings();
    }
    QCOMPARE(stored("VarDisplay/splitHex").toBool(), true);
    QCOMPARE(stored("VarDisplay/decEnable").toBool(), false);
    // The first page had switched hexadecimal off without saving; true here shows that nothing of
    // it carried over.
    QCOMPARE(stored("VarDisplay/hexEnable").toBool(), true);
    QCOMPARE(stored("VarDisplay/asciiEnable").toBool(), true);
    QCOMPARE(stored("VarDisplay/binEnable").toBool(), false);
    // A third page, built from the stored values, completes the round trip.
    DisplaySettingForm page;
    QVERIFY(testenv::widget<QRadioButton>(&page, "selectType1")->isChecked());
    QVERIFY(testenv::widget<QGroupBox>(&page, "groupBox")->isEnabled());
    QVERIFY(!testenv::widget<QGroupBox>(&page, "groupBox_2")->isEnabled());
    QVERIFY(!testenv::widget<QCheckBox>(&page, "decEnable")->isChecked());
    QVERIFY(testenv::widget<QCheckBox>(&page, "asciiEnable")->isChecked());
}

// The lone radio button switches off as well as on, by a click.
void TestOptionDialog::selectTypeSwitchesBothWays()
{
    DisplaySettingForm page;
    page.show();
    // The radio button is on the second tab, which must be current for the button to be visible
    // when it is clicked.
    page.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    auto* type1 = testenv::widget<QRadioButton>(&page, "selectType1");
    // Clicks near the left edge at half height, where the button's circle is, and not in the space
    // beside its text.
    QTest::mouseClick(type1, Qt::LeftButton, {}, QPoint(6, type1->height() / 2));
    QVERIFY(type1->isChecked());
    QVERIFY(testenv::widget<QGroupBox>(&page, "groupBox")->isEnabled());
    QVERIFY(!testenv::widget<QGroupBox>(&page, "groupBox_2")->isEnabled());
    // Qt ignores a click on the checked button of an exclusive group; this works because the
    // button has no exclusive siblings.
    QTest::mouseClick(type1, Qt::LeftButton, {}, QPoint(6, type1->height() / 2));
    QVERIFY(!type1->isChecked());
    QVERIFY(!testenv::widget<QGroupBox>(&page, "groupBox")->isEnabled());
    QVERIFY(testenv::widget<QGroupBox>(&page, "groupBox_2")->isEnabled());
}

void TestOptionDialog::typeSamplesAndPreviewNeverPolled()
{
    DisplaySettingForm page;
    auto* type1 = testenv::widget<QTableWidget>(&page, "type1");
    QCOMPARE(type1->horizontalHeaderItem(1)->text(), QString("Hex Value"));
    QCOMPARE(type1->verticalHeaderItem(1)->text(), QString("000001"));
    // Hexadecimal 7E0 is 7 × 256 + 14 × 16 = 2016, the same value as the cell in the second row of
    // the other sample table.
    QCOMPARE(type1->item(1, 1)->text(), QString("7E0"));
    QCOMPARE(type1->styleSheet(), QString("gridline-color: rgb(255, 170, 127);"));
    auto* type2 = testenv::widget<QTableWidget>(&page, "type2");
    QCOMPARE(type2->horizontalHeaderItem(0)->text(), QString("Value"));
    auto* cell = qobject_cast<VarValueFrame*>(type2->cellWidget(1, 0));
    QVERIFY(cell);
    QCOMPARE(cell->value(), 2016);
    QCOMPARE(qobject_cast<VarValueFrame*>(type2->cellWidget(0, 0))->value(), 9);
    // A cell widget's parent is the table's viewport, whose parent is the table, so the table owns
    // the frame.
    QCOMPARE(cell->parentWidget()->parentWidget(), type2);
    // The preview shows the sample values, never controller values.
    CoordinateDisplayItem* x = page.preview()->groups().at(0)->items().at(1);
    QCOMPARE(x->positionText(1), QString("99999.999"));
    QCOMPARE(x->positionText(3), QString("-99999.999"));
}

// "确定" stores and sets the flag each time; "取消" without it leaves the
// flag false, yet the group count changed meanwhile is stored with the groups.
void TestOptionDialog::applyStoresEveryTimeAndCancelStoresOnlyTheCount()
{
    // Declared outside both blocks because the dialogs write through a pointer to it, and because
    // its value is checked after they are gone.
    bool accepted = true;
    {
        OptionDialog dialog(&accepted, nullptr);
        dialog.show();
        auto* decimals = testenv::widget<QSpinBox>(&dialog, "pos1_pointNum");
        decimals->setValue(2);
        testenv::widget<QPushButton>(&dialog, "Applay")->click();
        QVERIFY(accepted);
        // Applying leaves the dialog open, which makes a second apply possible.
        QVERIFY(dialog.isVisible());
        QCOMPARE(stored("Group0-item1/pointNum0").toInt(), 2);
        QCOMPARE(stored("VarDisplay/splitHex").toBool(), false);
        // The second round uses new values, so a dialog that stored only on its first apply would
        // fail here.
        decimals->setValue(4);
        testenv::widget<QCheckBox>(&dialog, "binEnable")->setChecked(true);
        testenv::widget<QPushButton>(&dialog, "Applay")->click();
        QCOMPARE(stored("Group0-item1/pointNum0").toInt(), 4);
        QCOMPARE(stored("VarDisplay/binEnable").toBool(), true);
        testenv::widget<QPushButton>(&dialog, "cancel")->click();
        QVERIFY(!dialog.isVisible());
    }
    // Cancelling after an apply must not take the flag back.
    QVERIFY(accepted);

    {
        OptionDialog dialog(&accepted, nullptr);
        QVERIFY(!accepted);
        dialog.show();
        // Set before the count changes, so it is stored together with the groups and found as 0
        // below.
        testenv::widget<QSpinBox>(&dialog, "pos2_pointNum")->setValue(0);
        testenv::widget<QSpinBox>(&dialog, "groupCount")->setValue(1);
        // Set after the count changed, so it is dropped by the cancel, and position 3 keeps 3 in
        // the file.
        testenv::widget<QSpinBox>(&dialog, "pos3_pointNum")->setValue(1);
        testenv::widget<QCheckBox>(&dialog, "decEnable")->setChecked(false);
        testenv::widget<QPushButton>(&dialog, "cancel")->click();
    }
    QVERIFY(!accepted);
    QCOMPARE(stored("Module/GroupSize").toInt(), 1);
    QCOMPARE(stored("Group0-item3/pointNum1").toInt(), 0);
    QCOMPARE(stored("Group0-item3/pointNum2").toInt(), 3);
    // The switch turned off before the cancel must not be stored: the key is either missing or
    // still true.
    QVERIFY(!stored("VarDisplay/decEnable").isValid() || stored("VarDisplay/decEnable").toBool());
}

void TestOptionDialog::screenshots()
{
    displayfixture::writeDisplaySettings(3);
    bool accepted = false;
    OptionDialog dialog(&accepted, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString("Dialog"));
    auto* list = testenv::widget<QListWidget>(&dialog, "listWidget");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString::fromUtf8("显示设置"));
    auto* tabs = testenv::widget<QTabWidget>(&dialog, "tabWidget");
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QString("Axis Display Setting"));
    // Leaves the window a moment to finish painting before the picture is taken; the same is done
    // after the tab changes.
    QTest::qWait(50);
    testenv::screenshot(&dialog, "option_dialog_axis");
    tabs->setCurrentIndex(1);
    QTest::qWait(50);
    testenv::screenshot(&dialog, "option_dialog_values");
}

QTEST_MAIN(TestOptionDialog)
#include "test_option_dialog.moc"
