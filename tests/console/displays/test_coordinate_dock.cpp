// The coordinate dock: its share of the poll, the status label, group count
// and selection forwarding.

#include "consolefiles.h"
#include "coordinatedispalymodule.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "displayfixture.h"
#include "modalanswer.h"
#include "nerrordisplay.h"

#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// Tests a dock that shares one poll with other displays: addressList() names the values it wants,
// and updateValues() takes that many off the front of a common reply list, leaving the rest for
// the next display. The tests put settings files into a fresh folder, build a dock and call
// relayoutGroups(), which reads the files and creates the group and row widgets. show() has to
// come before the poll is tested, because a hidden dock asks for nothing. A shown dock's list
// starts with the seven addresses below, followed by three for each axis row that is polled.
const QList<int> kHead = {32242, 20240, 20241, 20242, 110060, 110061, 110062};

}  // namespace

class TestCoordinateDock : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void form();
    void addressList_data();
    void addressList();
    void hiddenDockTakesNothing();
    void consumesExactlyItsValues_data();
    void consumesExactlyItsValues();
    void statusLabel_data();
    void statusLabel();
    void shortReplyStopsAtTheGroup();
    void groupCountRoundTrip();
    void missingOrCorruptSettingsGiveDefaults_data();
    void missingOrCorruptSettingsGiveDefaults();
    void hugeCountsAreBounded();
    void selectDefaultItemEmitsOnce();
    void userDoubleClickIsAlwaysForwarded();
    void screenshotThreeGroups();
    void firstStartSamplesFitTheDock();
    void layoutStillWhileValuesChangeLength();
    void rebuildShowsWhatANewDockShows();
};

// QtTest runs this before each test function and again before each data row, so no row sees
// settings left by the one before. Display settings are not written here: a test that needs groups
// writes them itself, and one that does not gets the dock's defaults.
void TestCoordinateDock::init()
{
    displayfixture::enter(QTest::currentTestFunction());
    displayfixture::writeCoordinateTypes();
}

// The dock is checked straight after construction. It holds no groups yet, because those come from
// relayoutGroups(), which this test leaves out.
void TestCoordinateDock::form()
{
    CoordinateDispalyModule dock;
    QCOMPARE(dock.objectName(), QString("CoordinateDispalyModule"));
    QCOMPARE(dock.windowTitle(), QString::fromUtf8("坐标显示"));
    QCOMPARE(dock.minimumSize(), QSize(300, 100));
    QVERIFY(!(dock.features() & QDockWidget::DockWidgetClosable));
    QCOMPARE(dock.statusLabel()->text(), QString(" "));
    QCOMPARE(dock.groupCount(), 0);
    QVERIFY(dock.errorDisplay()->isHidden());
}

// The expected size is the seven head addresses plus 18 per group: six axis rows with three
// positions each, while the header row polls nothing. Three groups give 7 + 3 * 18 = 61. A
// negative count in the file must act like zero.
void TestCoordinateDock::addressList_data()
{
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("size");
    QTest::newRow("no groups") << 0 << 7;
    QTest::newRow("negative count") << -2 << 7;
    QTest::newRow("one group") << 1 << 7 + 18;
    QTest::newRow("three groups") << 3 << 7 + 54;
}

void TestCoordinateDock::addressList()
{
    QFETCH(int, groups);
    QFETCH(int, size);
    displayfixture::writeDisplaySettings(groups);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    const QList<int> list = dock.addressList();
    QCOMPARE(list.size(), size);
    // After the head comes the first axis row of group 0. Its axis ID is 0, so its three addresses
    // are the bare start addresses of types 0, 1 and 2.
    QCOMPARE(list.mid(0, 7), kHead);
    if (groups > 0)
        QCOMPARE(list.mid(7, 3), QList<int>({100, 200, 300}));
}

// A hidden dock must report success and leave the reply alone. Its addresses were not in the poll,
// so taking even one value here would shift the values of the displays that read after it.
void TestCoordinateDock::hiddenDockTakesNothing()
{
    displayfixture::writeDisplaySettings(2);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    dock.hide();
    QVERIFY(dock.addressList().isEmpty());
    QList<int> values = {0x10000, 1, 2, 3};
    QVERIFY(dock.updateValues(values));
    QCOMPARE(values.size(), 4);
}

void TestCoordinateDock::consumesExactlyItsValues_data()
{
    QTest::addColumn<int>("groups");
    QTest::newRow("no groups") << 0;
    QTest::newRow("two groups") << 2;
}

// The reply is made exactly as long as the dock's own list, 43 values for two groups, with two
// foreign values behind it. Taking one too many or too few would show in what is left over.
void TestCoordinateDock::consumesExactlyItsValues()
{
    QFETCH(int, groups);
    displayfixture::writeDisplaySettings(groups);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    const int mine = dock.addressList().size();
    QList<int> values;
    for (int i = 0; i < mine; ++i)
        values << 0;
    values << 4711 << 4712;  // the next display's values
    QVERIFY(dock.updateValues(values));
    QCOMPARE(values, QList<int>({4711, 4712}));
}

// Bit 16 of the first head word alone decides the colour. The row with -1 shows that other set
// bits, the sign included, do not disturb it, and 0xFFFF shows that the sixteen bits below it do
// not count.
void TestCoordinateDock::statusLabel_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("style");
    const QString green = "background-color: rgb(0, 255, 0);";
    const QString yellow = "background-color: rgb(255, 255, 127);";
    QTest::newRow("bit 16") << 0x10000 << green;
    QTest::newRow("all bits") << -1 << green;
    QTest::newRow("zero") << 0 << yellow;
    QTest::newRow("low bits") << 0xFFFF << yellow;
}

void TestCoordinateDock::statusLabel()
{
    QFETCH(int, word);
    QFETCH(QString, style);
    displayfixture::writeDisplaySettings(0);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    // With no groups the seven head values are the whole reply, so the list must end up empty.
    QList<int> values = {word, 0, 0, 0, 0, 0, 0};
    QVERIFY(dock.updateValues(values));
    QVERIFY(values.isEmpty());
    QCOMPARE(dock.statusLabel()->styleSheet(), style);
}

// The reply is cut short inside the group. The head takes seven values and the first axis row
// takes 1, 2 and 3; the next row finds a single value where it needs three, takes none and makes
// updateValues() return false. The 4 therefore stays in the list.
void TestCoordinateDock::shortReplyStopsAtTheGroup()
{
    displayfixture::writeDisplaySettings(1);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    QList<int> values = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    QVERIFY(!dock.updateValues(values));
    QCOMPARE(values, QList<int>({4}));
}

// Lowering the group count must not lose what was edited in the groups that disappear. Edits to
// groups 1 and 2 are made in the widgets only, so setGroupCount() has to store them before it
// drops the groups, and has to load them again when the count returns to three.
void TestCoordinateDock::groupCountRoundTrip()
{
    displayfixture::writeDisplaySettings(3);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.groups().at(1)->items().at(2)->setAxisID(13);
    dock.groups().at(2)->setPointNum(1, 2);
    dock.setGroupCount(1);
    QCOMPARE(dock.groupCount(), 1);
    QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
    QCOMPARE(s.value("Module/GroupSize").toInt(), 1);
    dock.setGroupCount(3);
    QCOMPARE(dock.groupCount(), 3);
    QCOMPARE(dock.groups().at(1)->items().at(2)->axisID(), 13);
    // Axis IDs count in sets of six letters: 13 = 2 * 6 + 1, so the letter is the second one, Y,
    // and the set number is 2.
    QCOMPARE(dock.groups().at(1)->items().at(2)->axisText(), QString("Y2"));
    QCOMPARE(dock.groups().at(2)->items().at(4)->pointNum(2), 1);

    // This edit is stored by saveGroups() without any change of count, and a second dock proves
    // that it reached the settings rather than just the first dock's widgets.
    dock.groups().at(0)->items().at(1)->setAxisID(20);
    dock.saveGroups();
    CoordinateDispalyModule again;
    again.relayoutGroups();
    QCOMPARE(again.groupCount(), 3);
    QCOMPARE(again.groups().at(0)->items().at(1)->axisID(), 20);
}

void TestCoordinateDock::missingOrCorruptSettingsGiveDefaults_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("present");
    QTest::newRow("missing") << QByteArray() << false;
    // raw() keeps the NUL byte in the middle of this text; a plain conversion from a C string
    // would stop there and the rest of the damage would never reach the file.
    QTest::newRow("garbage") << displayfixture::raw("\xff\xfe\x00[Module\nGroupSize=zz\n[[") << true;
    QTest::newRow("not a number") << QByteArray("[Module]\nGroupSize=many\n") << true;
}

void TestCoordinateDock::missingOrCorruptSettingsGiveDefaults()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, present);
    if (present)
        displayfixture::writeFile(consolefiles::displaySettings(), contents);
    // The coordinate types are damaged in each row as well, so the rows of a default group have no
    // type to poll.
    displayfixture::writeFile(consolefiles::coordinateTypes(), "\x01\x02[[[type0\nname");
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    QVERIFY(dock.groupCount() <= 1);
    QVERIFY(dock.addressList().mid(0, 7) == kHead);
    // Seven values are enough for updateValues() to succeed only if no row asks for more, so this
    // also shows that rows without a coordinate type stay out of the poll.
    QList<int> values = kHead;
    QVERIFY(dock.updateValues(values));
}

// Counts no dock can show, as a damaged or hand-edited file may hold them:
// the dock builds a bounded number of groups, items and types, at once.
void TestCoordinateDock::hugeCountsAreBounded()
{
    // Both large counts fit an int, so they are read as valid numbers and it takes an explicit
    // limit to hold them back. Group 1 asks for two rows and must get exactly two, which shows
    // that the limit leaves ordinary counts alone.
    displayfixture::writeFile(consolefiles::displaySettings(),
                              "[Module]\nGroupSize=100000\n[Group0]\nItemSize=2000000000\n[Group1]\nItemSize=2\n");
    displayfixture::writeFile(consolefiles::coordinateTypes(),
                              "[coordinateType]\ncount=2000000000\n[type0]\nname=MACH\nstartAddress=100\n");
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    QCOMPARE(dock.groupCount(), CoordinateDispalyModule::kMaxGroups);
    QCOMPARE(dock.groups().at(0)->items().size(), CoordinateDisplayItemGroup::kMaxItems);
    QCOMPARE(dock.groups().at(1)->items().size(), 2);
    // Types beyond type0 have no keys in the file, yet the list is filled up to the limit; the one
    // that is described keeps its name and its place at the front.
    const QStringList types = dock.groups().at(1)->items().at(0)->coorTypeNames();
    QCOMPARE(types.size(), CoordinateDisplayItem::kMaxCoordinateTypes);
    QCOMPARE(types.first(), QString("MACH"));
}

// The default item is row 1 of group 0, the first axis row below the header. A second call finds a
// selection already made and must not send the signal again.
void TestCoordinateDock::selectDefaultItemEmitsOnce()
{
    displayfixture::writeDisplaySettings(2);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    QSignalSpy spy(&dock, &CoordinateDispalyModule::onDisplayItemDbCLicked);
    dock.selectDefaultItem();
    dock.selectDefaultItem();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).value<CoordinateDisplayItem*>(), dock.groups().at(0)->items().at(1));
    QCOMPARE(spy.first().at(2).value<CoordinateDispalyModule*>(), &dock);
    // Rebuilding drops the selection, both the dock's record of the selected group and the
    // highlight inside each group.
    dock.relayoutGroups();
    QVERIFY(dock.selectedGroups().isEmpty());
    for (CoordinateDisplayItemGroup* g : dock.groups())
        QVERIFY(g->highlighted().isEmpty());
}

// Unlike the default selection, a double click by the user is passed on even when it hits the row
// that is already selected: two on the first row and one on the second make three signals.
void TestCoordinateDock::userDoubleClickIsAlwaysForwarded()
{
    displayfixture::writeDisplaySettings(2);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dock));
    QSignalSpy spy(&dock, &CoordinateDispalyModule::onDisplayItemDbCLicked);
    CoordinateDisplayItem* first = dock.groups().at(0)->items().at(3);
    CoordinateDisplayItem* second = dock.groups().at(1)->items().at(5);
    for (CoordinateDisplayItem* item : {first, first, second}) {
        QTest::mousePress(item, Qt::LeftButton);
        QTest::mouseRelease(item, Qt::LeftButton);
        QTest::mouseDClick(item, Qt::LeftButton);
    }
    QCOMPARE(spy.count(), 3);
    // Selecting in one group clears the other, so the dock as a whole has a single highlighted row
    // although each group keeps its own highlight.
    QCOMPARE(dock.selectedGroups(), QList<CoordinateDisplayItemGroup*>({dock.groups().at(1)}));
    QVERIFY(dock.groups().at(0)->highlighted().isEmpty());
    QCOMPARE(second->styleSheet(), QString("color: rgb(255, 0, 0)"));
}

void TestCoordinateDock::screenshotThreeGroups()
{
    displayfixture::writeDisplaySettings(3);
    // The relative path works because init() made the program folder the current directory.
    displayfixture::writeFile("error.ini", "[Type03]\n0012/000007=" "\xe8\xb7\x9f\xe9\x9a\x8f\xe8\xaf\xaf\xe5\xb7\xae\xe8\xbf\x87\xe5\xa4\xa7" "\n");
    QMainWindow window;
    auto* dock = new CoordinateDispalyModule(&window);
    window.addDockWidget(Qt::TopDockWidgetArea, dock);
    window.setCentralWidget(new QWidget);
    window.resize(1300, 330);
    dock->relayoutGroups();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first word has bit 16 set, which turns the status label green in the picture.
    QList<int> values = {0x10000, 3, 12, 7, 4, 11, 300};
    int v = 0;
    while (values.size() < dock->addressList().size())
        values << (v++) * 12345 - 50000;
    QVERIFY(dock->updateValues(values));
    for (int i = 0; i < 120; ++i)
        dock->errorDisplay()->updateIndex();
    QCoreApplication::processEvents();
    // The test asks only that a picture was written; what it looks like is for a person to judge.
    QVERIFY(QFile::exists(testenv::screenshot(dock, "coordinate_dock_three_groups")));
}

// With no display settings the dock shows sample values in three rows; at
// the dock's smallest width every value must still fit its own column.
void TestCoordinateDock::firstStartSamplesFitTheDock()
{
    QMainWindow window;
    auto* dock = new CoordinateDispalyModule(&window);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    auto* centre = new QWidget;
    centre->setMinimumWidth(700);
    window.setCentralWidget(centre);
    // The window is just wide enough for the centre's minimum of 700 plus the dock's own minimum,
    // which squeezes the dock to its smallest width.
    window.resize(700 + dock->minimumWidth(), 260);
    dock->relayoutGroups();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCOMPARE(dock->groupCount(), 1);
    const QList<CoordinateDisplayItem*> items = dock->groups().at(0)->items();
    QCOMPARE(items.size(), 3);
    for (CoordinateDisplayItem* item : items) {
        // The default rows have no decimals, so the samples appear as bare digits. The negative
        // one is the longest text a fresh dock has to fit.
        QCOMPARE(item->positionText(1), QString("99999999"));
        QCOMPARE(item->positionText(3), QString("-99999999"));
        int right = 0;
        for (QLabel* label : item->findChildren<QLabel*>()) {
            const QString text = label->text().trimmed();
            const QFontMetrics metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(text) < label->contentsRect().width(),
                     qPrintable(text + " is clipped"));
            // A label can be wide enough for its text and still lie partly outside the dock, so
            // its right edge is checked too, in the dock's coordinates.
            const QRect onDock(label->mapTo(dock, QPoint(0, 0)), label->size());
            QVERIFY2(onDock.right() < dock->width(), qPrintable(text + " runs past the dock"));
            right = qMax(right, onDock.right());
        }
        // Fails if the row had no labels, in which case the loop above would have checked nothing.
        QVERIFY(right > 0);
    }
    QVERIFY(QFile::exists(testenv::screenshot(dock, "coordinate_dock_first_start")));
}

namespace {

// Counts the layout requests its widgets get.
class LayoutRequests : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            ++count;
        // Returning false passes the event on to the widget, so counting does not change the
        // layout being measured.
        return false;
    }
};

}  // namespace

// Values gaining and losing digits move nothing: the dock, and the table
// beside it, keep their widths, and no new value lays out the dock or the
// window.
void TestCoordinateDock::layoutStillWhileValuesChangeLength()
{
    displayfixture::writeDisplaySettings(2);
    QMainWindow window;
    auto* dock = new CoordinateDispalyModule(&window);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    auto* table = new QTableWidget(20, 4);
    window.setCentralWidget(table);
    window.resize(1000, 500);
    dock->relayoutGroups();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int count = dock->addressList().size();
    // The lowest int is written as a subtraction because 2147483648 by itself does not fit an int.
    // The list mixes lengths and signs, from one digit to ten digits with a minus.
    const QList<int> texts = {0, -2147483647 - 1, 5, 123456789, -7, 2147483647, 10};
    QSet<int> tableWidths;
    QSet<int> dockWidths;
    // The first reply styles the status light once.
    QList<int> first{0, 0, 0, 0, 0, 0, 0};
    while (first.size() < count)
        first << 0;
    QVERIFY(dock->updateValues(first));
    QTest::qWait(100);
    // On a loaded machine the layouts that styling asked for can still be
    // pending after the wait: each one laid out asks its parent's, so all of
    // them are done, level by level, before any is counted.
    int depth = 0;
    // Finds how deep the widget tree goes, since a layout request climbs one parent at a time and
    // needs up to that many passes to reach the window.
    for (QWidget* w : window.findChildren<QWidget*>()) {
        int d = 0;
        for (QWidget* p = w; p; p = p->parentWidget())
            ++d;
        depth = std::max(depth, d);
    }
    for (int level = 0; level < depth; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    // The counter is installed after the pending layouts are done, so whatever it sees was caused
    // by the value updates below.
    LayoutRequests layouts;
    window.installEventFilter(&layouts);
    dock->installEventFilter(&layouts);
    for (int round = 0; round < texts.size(); ++round) {
        // The head stays at zero in each round, so the status light is not styled again and cannot
        // ask for a layout of its own.
        QList<int> values{0, 0, 0, 0, 0, 0, 0};
        while (values.size() < count)
            values << texts.at((round + values.size()) % texts.size()) / (round % 2 ? 1 : 100000);
        QVERIFY(dock->updateValues(values));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        tableWidths << table->width();
        dockWidths << dock->width();
    }
    // The sets keep distinct widths, so a size of one means that the width was the same after
    // every round.
    QCOMPARE(tableWidths.size(), 1);
    QCOMPARE(dockWidths.size(), 1);
    QCOMPARE(layouts.count, 0);
    // Every value still fits its column.
    for (QLabel* label : dock->findChildren<QLabel*>(QRegularExpression("^Pos[234]$"))) {
        const QFontMetrics metrics(label->font());
        QVERIFY2(metrics.horizontalAdvance(label->text().trimmed()) < label->contentsRect().width(),
                 qPrintable(label->text() + " is clipped"));
    }
}

namespace {

// What a person sees of a dock's rows, row by row.
QStringList rowsShown(const CoordinateDispalyModule& dock)
{
    QStringList rows;
    for (CoordinateDisplayItemGroup* group : dock.groups()) {
        for (CoordinateDisplayItem* item : group->items()) {
            rows << QStringLiteral("%1|%2|%3|%4|%5|%6")
                        .arg(item->axisText(), item->positionText(1), item->positionText(2), item->positionText(3),
                             item->isVisible() ? "shown" : "hidden", item->styleSheet());
        }
    }
    return rows;
}

}  // namespace

// A rebuild loads the groups and rows it already has again: after each change
// of the files the dock shows and polls what a dock built anew shows, with no
// highlight left, and keeps the widgets whose count stayed.
void TestCoordinateDock::rebuildShowsWhatANewDockShows()
{
    displayfixture::writeDisplaySettings(3);
    CoordinateDispalyModule dock;
    dock.relayoutGroups();
    dock.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dock));
    QCoreApplication::processEvents();
    // A row is selected first so that the rebuilds have a highlight to remove.
    dock.selectDefaultItem();
    QVERIFY(!dock.groups().at(0)->items().at(1)->styleSheet().isEmpty());
    // A QPointer turns null when its widget is destroyed, which tells a widget that was kept from
    // one that was deleted and made anew.
    QPointer<CoordinateDisplayItemGroup> first = dock.groups().at(0);
    QPointer<CoordinateDisplayItem> firstRow = first->items().at(1);
    QPointer<CoordinateDisplayItemGroup> third = dock.groups().at(2);

    // The changes build on each other: each one edits the files as the one before left them. The
    // first changes nothing and checks that a plain rebuild keeps the widgets. The settings
    // objects inside a step go out of scope at its end, which writes their changes before the
    // rebuild reads them.
    const std::function<void()> changes[] = {
        [] {},
        // The Y rows hidden by their flag; new decimals and a coordinate type renamed and moved.
        [] {
            QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
            flags.setValue("CoordinateDisplay/Y", false);
            displayfixture::writeDisplaySettings(3, 1);
            QSettings types(consolefiles::coordinateTypes(), QSettings::IniFormat);
            types.setValue("type0/name", "BASE");
            types.setValue("type0/startAddress", 500);
        },
        // Fewer groups, a group of fewer rows with a header row turned into an axis row.
        [] {
            QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
            s.setValue("Module/GroupSize", 2);
            s.setValue("Group0/ItemSize", 4);
            s.setValue("Group0-item0/type", 0);
            s.setValue("Group0-item0/axisID", 7);
        },
        // More rows again, and the Y rows shown.
        [] {
            QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
            flags.setValue("CoordinateDisplay/Y", true);
            QSettings s(consolefiles::displaySettings(), QSettings::IniFormat);
            // Rows 4 to 6 get no new keys here: lowering the size earlier left their old ones in
            // the file, and they are read again.
            s.setValue("Group0/ItemSize", 7);
        },
    };
    int step = 0;
    for (const std::function<void()>& change : changes) {
        change();
        dock.relayoutGroups();
        QCoreApplication::processEvents();
        // The reference dock is built from the same files with no past of its own, so any
        // difference is something the rebuild carried over or missed.
        CoordinateDispalyModule fresh;
        fresh.relayoutGroups();
        fresh.show();
        QCoreApplication::processEvents();
        QCOMPARE(rowsShown(dock), rowsShown(fresh));
        QCOMPARE(dock.addressList(), fresh.addressList());
        QVERIFY(dock.selectedGroups().isEmpty());
        QVERIFY(dock.groups().at(0)->highlighted().isEmpty());
        QCOMPARE(dock.groups().at(0), first.data());
        // Row 1 of group 0 must live through each step, because the group never shrinks below four
        // rows.
        QVERIFY2(firstRow, qPrintable(QString("step %1").arg(step)));
        // The third group goes when the count drops to two at step 2, and the last step does not
        // bring it back.
        QCOMPARE(third.isNull(), step >= 2);
        ++step;
    }
    QCOMPARE(dock.groups().at(0)->items().at(0)->axisText(), QString("Y1"));
    // Row 0 is now an axis row with axis ID 7, so it comes straight after the head: 500 + 7 for
    // the moved type, then 200 + 7 and 300 + 7.
    QCOMPARE(dock.addressList().mid(7, 3), QList<int>({507, 207, 307}));
}

// Supplies a main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestCoordinateDock)
#include "test_coordinate_dock.moc"
