// The side bar (tree emissions, fields, goto history), the column chooser
// and the goto and channel dialogs.

#include "gotodialog.h"
#include "infsidebar.h"
#include "modalanswer.h"
#include "programfolder.h"
#include "setchanneldialog.h"
#include "visiblecolumnsettingdialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Looks through the whole tree, nested items included, for an item whose text equals the given
// one. Several matches give the first of them, and no match gives null, so callers have to expect
// a null pointer.
QTreeWidgetItem* findItem(InfSideBar& bar, const QString& text)
{
    const auto items = bar.findChild<QTreeWidget*>("treeWidget")->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

// Both the brush pattern and the colour have to fit. An item with the default background has no
// brush pattern and therefore counts as unmarked.
bool marked(QTreeWidgetItem* item)
{
    const QBrush back = item->background(0);
    return back.style() == Qt::Dense4Pattern && back.color() == QColor(255, 170, 127);
}

void clickItem(InfSideBar& bar, const QString& text)
{
    auto* tree = bar.findChild<QTreeWidget*>("treeWidget");
    QTreeWidgetItem* item = findItem(bar, text);
    // The macro returns from this helper only, not from the test function that called it. The
    // steps below still rely on it, since they use the item without a further check.
    QVERIFY2(item, qPrintable(text));
    // visualItemRect() gives viewport coordinates, so an item scrolled out of sight would have its
    // centre outside the viewport and the click would miss it.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// Replaces the field's whole text and then presses Return. The key press is what drives the bar,
// so the text an earlier step left in the field has no part in the result.
void pressReturn(InfSideBar& bar, const char* field, const QString& text)
{
    auto* edit = bar.findChild<QLineEdit*>(field);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

std::unique_ptr<InfSideBar> makeBar()
{
    std::unique_ptr<InfSideBar> bar(new InfSideBar(nullptr));
    // The bar is narrow on purpose of the checks in constructed(): at this width a long name has
    // to wrap, and the tree then becomes too short for its items.
    bar->resize(174, 641);
    bar->show();
    return bar;
}

}  // namespace

class TestSideBar : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() before each test function and again before each data row, so a goto
    // history saved by one row is not there for the next.
    void init() { programfolder::reset(); }
    void cleanupTestCase() { cnc::setProgramDir(QString()); }

    void constructed();
    void itemEmissions_data();
    void itemEmissions();
    void topLevelItemMarksOnly();
    void secondClickEmitsAgain();
    void channelField_data();
    void channelField();
    void gotoField_data();
    void gotoField();
    void historyCap_data();
    void historyCap();
    void historyFileFaults();

    void columnChooser_data();
    void columnChooser();
    void columnChooserOpensSilently();

    void oneFieldDialogs_data();
    void oneFieldDialogs();
    void dialogClosedWithoutReturn();
};

void TestSideBar::constructed()
{
    auto bar = makeBar();
    QSignalSpy spy(bar.get(), &InfSideBar::onTypeChannged);
    QCOMPARE(bar->windowTitle(), QString("侧栏"));
    QVERIFY(!(bar->features() & QDockWidget::DockWidgetClosable));
    QTreeWidgetItem* usr = findItem(*bar, "USR");
    QCOMPARE(bar->markedItem(), usr);
    QVERIFY(marked(usr));
    QVERIFY(!marked(findItem(*bar, "SYS")));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(bar->gotoHistory(), QStringList{"1"});
    QLabel* name = bar->findChild<QLabel*>("cncName");
    bar->show();
    // A name too long for the narrow bar wraps: every line fits the label.
    const QString longName = QString::fromUtf8("立式加工中心-一号车间-VMC850");
    bar->setIpText(longName);
    // Setting the text only schedules a new layout. The events have to run before the label's
    // rectangle is read, or the old geometry would be measured.
    QCoreApplication::processEvents();
    QCOMPARE(name->text(), longName);
    QCOMPARE(name->toolTip(), longName);
    // Measures the text as wrapped inside the label. A word too long to break would make the
    // result wider than the label, and too many lines would make it higher.
    const QRect needed = name->fontMetrics().boundingRect(name->contentsRect(), Qt::TextWordWrap, longName);
    QVERIFY2(needed.width() <= name->contentsRect().width() && needed.height() <= name->contentsRect().height(),
             qPrintable(QString("%1x%2 in %3x%4").arg(needed.width()).arg(needed.height())
                            .arg(name->contentsRect().width()).arg(name->contentsRect().height())));
    // The shorter tree scrolls, and its items still fit beside the scroll bar.
    auto* tree = bar->findChild<QTreeWidget*>("treeWidget");
    QVERIFY(tree->verticalScrollBar()->isVisible());
    const QFontMetrics treeMetrics(tree->font());
    // An item's text needs the style's focus margin plus one pixel on both sides. A margin of 2,
    // for example, gives 2 * (2 + 1) = 6 pixels on top of the text width.
    const int textMargin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    // The iterator visits nested items too. An item in a collapsed branch has an empty rectangle
    // and would fail the width check, so the branches must be open as well.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QRect rect = tree->visualItemRect(*it);
        const int needed = treeMetrics.horizontalAdvance((*it)->text(0)) + textMargin;
        // right() is the last pixel inside the rectangle. In a viewport 150 pixels wide an item
        // may therefore reach pixel 149, and 150 already lies outside.
        QVERIFY2(needed <= rect.width() && rect.right() < tree->viewport()->width(),
                 qPrintable(QString("%1: %2 in %3").arg((*it)->text(0)).arg(needed).arg(rect.width())));
    }
    testenv::screenshot(bar.get(), "sidebar_long_name");
    bar->setIpText("Lathe 3");
    QCOMPARE(name->text(), QString("Lathe 3"));
    QCOMPARE(name->toolTip(), QString("Lathe 3"));
    testenv::screenshot(bar.get(), "sidebar");
}

// The signal carries a page and a variable group. Page items expect a nonzero page with group 0,
// as in (10, 0) for "Backup CNC"; group items expect page 0 with their group, as in (0, 13) for
// "TMBIT". USR is (0, 0), so group 0 means USR only when the page is 0.
void TestSideBar::itemEmissions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("group");
    const QList<QPair<const char*, int>> pages = {{"FTP", 1}, {"Package Files", 2}, {"Backup CNC", 10}, {"DNC", 3},
                                                  {"VNC", 7}, {"Scope", 6},         {"RTCP", 8},         {"Tunebook", 9}};
    for (const auto& p : pages)
        QTest::newRow(p.first) << p.first << p.second << 0;
    const QList<QPair<const char*, int>> groups = {
        {"USR", 0},  {"REG", 3},  {"MCM", 1},  {"SYS", 2},  {"SYSINF", 4}, {"BUS", 5},   {"COM", 6},
        {"IBIT", 7}, {"OBIT", 8}, {"CBIT", 9}, {"SBIT", 10}, {"ABIT", 11}, {"CNBIT", 12}, {"TMBIT", 13}};
    for (const auto& g : groups)
        QTest::newRow(g.first) << g.first << 0 << g.second;
}

void TestSideBar::itemEmissions()
{
    QFETCH(QString, text);
    QFETCH(int, page);
    QFETCH(int, group);
    auto bar = makeBar();
    QSignalSpy spy(bar.get(), &InfSideBar::onTypeChannged);
    clickItem(*bar, text);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), page);
    // The spy keeps its arguments as QVariant. A conversion that failed would give 0, which the
    // rows for groups 1 to 13 would show.
    QCOMPARE(spy.at(0).at(1).value<VarDisplayTable::VarType>(), VarDisplayTable::VarType(group));
    QTreeWidgetItem* item = findItem(*bar, text);
    QCOMPARE(bar->markedItem(), item);
    QVERIFY(marked(item));
    // In the USR row the clicked item is the one marked from the start, so it has to stay marked.
    // In the other rows the mark must have moved away from it.
    if (text != "USR")
        QVERIFY(!marked(findItem(*bar, "USR")));
}

// A heading takes the mark from USR like any other item but emits nothing, so the mark alone does
// not tell which page or group was last announced.
void TestSideBar::topLevelItemMarksOnly()
{
    auto bar = makeBar();
    QSignalSpy spy(bar.get(), &InfSideBar::onTypeChannged);
    clickItem(*bar, "文件管理");
    QCOMPARE(spy.count(), 0);
    QVERIFY(marked(findItem(*bar, "文件管理")));
    QVERIFY(!marked(findItem(*bar, "USR")));
    // A null item must be accepted. Nothing is checked afterwards; the call passes by returning.
    bar->setItemMarked(nullptr, true);
}

// Clicking the item that already carries the mark is not filtered out, so a receiver has to cope
// with the same page and group arriving twice.
void TestSideBar::secondClickEmitsAgain()
{
    auto bar = makeBar();
    QSignalSpy spy(bar.get(), &InfSideBar::onTypeChannged);
    clickItem(*bar, "COM");
    clickItem(*bar, "COM");
    QCOMPARE(spy.count(), 2);
    QVERIFY(marked(findItem(*bar, "COM")));
}

void TestSideBar::channelField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("emissions");
    QTest::addColumn<int>("channel");
    // Return in an empty field emits nothing, and the channel column is unused in this row. Text
    // that is no number does emit, with channel 0.
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("7") << "7" << 1 << 7;
    QTest::newRow("x") << "x" << 1 << 0;
    QTest::newRow("250") << "250" << 1 << 250;
}

void TestSideBar::channelField()
{
    QFETCH(QString, text);
    QFETCH(int, emissions);
    QFETCH(int, channel);
    auto bar = makeBar();
    QSignalSpy spy(bar.get(), &InfSideBar::onChannelChanged);
    pressReturn(*bar, "Channel", text);
    QCOMPARE(spy.count(), emissions);
    // With no emission the spy is empty, and reading its first entry would go out of range.
    if (emissions)
        QCOMPARE(spy.at(0).at(0).toInt(), channel);

    // Setting the channel from code changes the field without emitting, so the count stays as it
    // was. An owner can pass a channel back to the bar without starting a loop.
    bar->setChannel(12);
    QCOMPARE(bar->findChild<QLineEdit*>("Channel")->text(), QString("12"));
    QCOMPARE(spy.count(), emissions);
}

// Unlike the channel field, an empty goto field still emits, with index 0, but adds nothing to the
// history. New texts go to the front, even "abc", while "1" is already there and is not entered
// twice.
void TestSideBar::gotoField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("history");
    QTest::newRow("empty") << "" << 0 << QStringList{"1"};
    QTest::newRow("9995") << "9995" << 9995 << QStringList{"9995", "1"};
    QTest::newRow("1 again") << "1" << 1 << QStringList{"1"};
    QTest::newRow("abc") << "abc" << 0 << QStringList{"abc", "1"};
}

void TestSideBar::gotoField()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(QStringList, history);
    {
        // The bar lives only inside this block. It is destroyed before the settings file is read
        // below, so its history has to be on disk by then.
        auto bar = makeBar();
        QSignalSpy spy(bar.get(), &InfSideBar::onGotoReturn);
        pressReturn(*bar, "Goto", text);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), index);
        QCOMPARE(bar->gotoHistory(), history);
        QVERIFY(bar->findChild<QLineEdit*>("Goto")->completer());
    }
    QSettings s(InfSideBar::settingsPath(), QSettings::IniFormat);
    QCOMPARE(s.value("gotoRecord").toStringList(), history);
}

void TestSideBar::historyCap_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("saved");
    QTest::newRow("150") << 150 << 100;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("3") << 3 << 3;
}

// A long history is loaded whole and cut only when it is saved. Of 150 entries, 1000 to 1149, the
// bar shows all, and the file afterwards holds the front hundred, 1000 to 1099.
void TestSideBar::historyCap()
{
    QFETCH(int, stored);
    QFETCH(int, saved);
    QStringList history;
    for (int i = 0; i < stored; ++i)
        history << QString::number(1000 + i);
    {
        // The block ends the life of this QSettings object, which writes its changes to the file
        // before the bar opens it.
        QSettings s(InfSideBar::settingsPath(), QSettings::IniFormat);
        // QSettings drops leading and trailing slashes, so this is the same key as the plain
        // "gotoRecord" read in gotoField().
        s.setValue("/gotoRecord/", history);
    }
    {
        auto bar = makeBar();
        QCOMPARE(bar->gotoHistory(), history);
    }
    QSettings s(InfSideBar::settingsPath(), QSettings::IniFormat);
    QCOMPARE(s.value("/gotoRecord/").toStringList(), history.mid(0, saved));
}

void TestSideBar::historyFileFaults()
{
    // Garbage in the file: a history is still read and written back.
    QByteArray garbage;
    // The factor 97 is odd, so every 256 steps run through all byte values once. The sequence
    // starts with 3, 100, 197, 38.
    for (int i = 0; i < 1024; ++i)
        garbage.append(char((i * 97 + 3) & 0xFF));
    programfolder::writeFile("OptionSettingIni/infSideBar.ini", garbage);
    {
        auto bar = makeBar();
        pressReturn(*bar, "Goto", "12");
        // Only the newest entry is checked, because what the garbage yields as older history is
        // left open.
        QCOMPARE(bar->gotoHistory().first(), QString("12"));
    }
    // A folder where the file should be: no history is saved, no crash.
    programfolder::reset();
    // mkpath() makes a directory at the path of the settings file itself, so nothing can be opened
    // there as a file. The bar then starts with the same history as on a first start.
    QDir().mkpath(InfSideBar::settingsPath());
    auto bar = makeBar();
    QCOMPARE(bar->gotoHistory(), QStringList{"1"});
}

// Each box stands for one bit of the mask, and the signal carries the whole new mask, not just the
// changed bit. Unticking "description", bit 7, turns 255 into 127; ticking "range", bit 6, turns 0
// into 64.
void TestSideBar::columnChooser_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("emitted");
    QTest::newRow("untick description") << 255 << "description" << 127;
    QTest::newRow("tick description") << 127 << "description" << 255;
    QTest::newRow("untick value") << 255 << "value" << 254;
    QTest::newRow("tick range from none") << 0 << "range" << 64;
    QTest::newRow("untick the last") << 8 << "unit" << 0;
    // Bit 8 of 0x1FF has no box and is lost: the low eight bits are 0xFF, and clearing bit 1 for
    // "rw" leaves 0xFD.
    QTest::newRow("high bits dropped") << 0x1FF << "rw" << 0xFD;
}

void TestSideBar::columnChooser()
{
    QFETCH(int, flag);
    QFETCH(QString, box);
    QFETCH(int, emitted);
    VisibleColumnSettingDialog dialog(flag, nullptr);
    QCOMPARE(dialog.windowTitle(), QString("设置显示列"));
    for (int bit = 0; bit < 8; ++bit)
        QCOMPARE(dialog.box(bit)->isChecked(), bool((flag >> bit) & 1));
    QSignalSpy spy(&dialog, &VisibleColumnSettingDialog::visiableColumnChanged);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QCheckBox*>(box), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), emitted);
}

void TestSideBar::columnChooserOpensSilently()
{
    VisibleColumnSettingDialog dialog(255, nullptr);
    QSignalSpy spy(&dialog, &VisibleColumnSettingDialog::visiableColumnChanged);
    // The texts stand in bit order, so the index in this list is the bit number of the box.
    const QStringList texts = {"值", "读/写属性", "默认值", "单位", "掉电保存", "生效方式", "数据范围", "描述"};
    for (int bit = 0; bit < 8; ++bit)
        QCOMPARE(dialog.box(bit)->text(), texts.at(bit));
    // The answer has to be arranged before exec(), which does not return until the dialog is
    // closed.
    testenv::answerNextModal([](QWidget* w) { w->close(); });
    dialog.exec();
    QCOMPARE(spy.count(), 0);
}

// A value of -9 means that the dialog left the result alone, as it does for empty input. Text that
// is no number is accepted as 0, and a negative channel passes unchanged.
void TestSideBar::oneFieldDialogs_data()
{
    QTest::addColumn<bool>("channel");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("goto 100") << false << "100" << true << 100;
    QTest::newRow("goto empty") << false << "" << false << -9;
    QTest::newRow("goto text") << false << "x" << true << 0;
    QTest::newRow("channel 250") << true << "250" << true << 250;
    QTest::newRow("channel empty") << true << "" << false << -9;
    QTest::newRow("channel -3") << true << "-3" << true << -3;
}

void TestSideBar::oneFieldDialogs()
{
    QFETCH(bool, channel);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(int, value);
    InputResult result;
    // The flag starts as true so that the check after construction proves that the dialog itself
    // clears it. The dialogs keep a pointer to this result, which is declared before them and so
    // outlives them.
    result.ok = true;
    result.value = -9;
    std::unique_ptr<OneFieldDialog> dialog;
    if (channel)
        dialog.reset(new SetChannelDialog(&result, nullptr));
    else
        dialog.reset(new GotoDialog(&result, nullptr));
    QCOMPARE(result.ok, false);
    QCOMPARE(dialog->objectName(), QString(channel ? "SetChannelDialog" : "GotoDialog"));
    QCOMPARE(dialog->findChild<QLabel*>("label")->text(), QString(channel ? "Channel:" : "Goto:"));
    testenv::answerNextModal([typed](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("lineEdit");
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    dialog->exec();
    // Return closes the dialog even when the field is empty and the result is not ok.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.value, value);
}

// Typing alone is not enough: closing the window instead of pressing Return leaves the result not
// ok, although the field holds a valid number.
void TestSideBar::dialogClosedWithoutReturn()
{
    InputResult result;
    GotoDialog dialog(&result, nullptr);
    testenv::answerNextModal([](QWidget* w) {
        QTest::keyClicks(w->findChild<QLineEdit*>("lineEdit"), "55");
        w->close();
    });
    dialog.exec();
    QCOMPARE(result.ok, false);
}

// The macro supplies main() with an application object. The moc file is included after it because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestSideBar)
#include "test_sidebar.moc"
