// A 100,000-line NC program opens, scrolls, repaints its gutter and saves
// unchanged; lines of a large program are coloured as they come on screen,
// however they come, long before the background colouring gets there.

#include "bigprogram.h"
#include "editorfixture.h"
#include "mdichild.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtTest>

#include <functional>

namespace {

using bigprogram::program;
using bigprogram::referenceFormats;

// Each way of bringing lines on screen, from the view left at a line (0:
// the top, as opened).
struct Move
{
    // Also serves as the name of the test row.
    const char* name;
    // A line other than 0 is brought into view and its events are processed before act runs.
    int fromLine;
    std::function<void(MdiChild*)> act;
};

void goToLine(MdiChild* child, int line)
{
    child->setTextCursor(QTextCursor(child->document()->findBlockByNumber(line)));
}

// The test addresses these by index, and index 0 is the one that gets the screenshot, so Ctrl+End
// has to stay first.
const Move moves[] = {
    {"Ctrl+End", 0, [](MdiChild* c) { QTest::keyClick(c, Qt::Key_End, Qt::ControlModifier); }},
    {"find", 0, [](MdiChild* c) { QVERIFY(c->find(QStringLiteral("N250000 "))); }},
    {"go to line", 0, [](MdiChild* c) { goToLine(c, 250000); }},
    {"page down", 200000, [](MdiChild* c) { QTest::keyClick(c, Qt::Key_PageDown); }},
    {"cursor down past the bottom", 200000,
     [](MdiChild* c) {
         // The jump from the top leaves the cursor near the lower edge, so a few steps are enough
         // to scroll new lines in.
         for (int i = 0; i < 3; ++i)
             QTest::keyClick(c, Qt::Key_Down);
     }},
    {"mouse wheel", 200000,
     [](MdiChild* c) {
         const QPoint at = c->viewport()->rect().center();
         // An angle of -360 is three wheel notches of 120 towards the end of the text.
         QWheelEvent wheel(at, c->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(c->viewport(), &wheel);
     }},
    {"scroll bar", 200000,
     [](MdiChild* c) { c->verticalScrollBar()->setValue(c->verticalScrollBar()->value() + 500); }},
    {"window made taller", 200000, [](MdiChild* c) { c->resize(c->width(), c->height() * 3); }},
    {"lines on screen deleted", 200000,
     [](MdiChild* c) {
         // Starts at the first visible line and removes 40 whole lines, so the lines below move up
         // into view without any scrolling.
         QTextCursor cursor = c->cursorForPosition(QPoint(0, 0));
         cursor.movePosition(QTextCursor::StartOfBlock);
         cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 40);
         cursor.removeSelectedText();
     }},
};

}  // namespace

class TestBigFile : public QObject
{
    Q_OBJECT

private slots:
    void openScrollSave();
    void linesColouredAsTheyComeOnScreen_data();
    void linesColouredAsTheyComeOnScreen();
};

void TestBigFile::openScrollSave()
{
    constexpr int lines = 100000;
    const QByteArray content = program(lines);
    const QString path = editorfixture::writeFile("big.cnc", content);

    auto* child = new MdiChild;
    child->resize(800, 600);
    child->show();
    QVERIFY(child->loadFile(path));
    // The text ends with a line feed, which gives one empty block after the last line.
    QCOMPARE(child->blockCount(), lines + 1);
    const int nine = child->fontMetrics().horizontalAdvance(QLatin1Char('9'));
    // 100001 blocks need six digits; the 3 is a fixed margin in pixels.
    QCOMPARE(child->lineNumberAreaWidth(), 3 + 6 * nine);

    QScrollBar* bar = child->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_VERIFY(child->cursorForPosition(QPoint(0, 0)).blockNumber() > lines - 100);
    child->grab();
    bar->setValue(bar->maximum() / 2);
    QVERIFY(qAbs(child->cursorForPosition(QPoint(0, 0)).blockNumber() - lines / 2) < 100);
    child->grab();

    const QString copy = editorfixture::folder() + "/big-copy.cnc";
    QVERIFY(child->saveFile(copy));
    QCOMPARE(editorfixture::readFile(copy), content);
    delete child;
}

void TestBigFile::linesColouredAsTheyComeOnScreen_data()
{
    QTest::addColumn<int>("move");
    // The index is passed as the column because Move itself is not a type QTest can store.
    for (int i = 0; i < int(sizeof moves / sizeof *moves); ++i)
        QTest::newRow(moves[i].name) << i;
}

void TestBigFile::linesColouredAsTheyComeOnScreen()
{
    QFETCH(int, move);
    constexpr int lines = 300000;
    // Never brought on screen: still plain shows the background colouring
    // has not got that far.
    constexpr int unreached = 100000;
    // Event-loop turns allowed after a move: the background colours a few
    // thousand lines in them at most.
    constexpr int turns = 5;
    // Static, so the 300,000 lines are generated and written once and shared by all rows.
    static const QString path = editorfixture::writeFile("huge.cnc", program(lines));

    MdiChild child;
    child.resize(800, 400);
    child.show();
    QVERIFY(QTest::qWaitForWindowExposed(&child));
    QVERIFY(child.loadFile(path));
    if (moves[move].fromLine) {
        goToLine(&child, moves[move].fromLine);
        QCoreApplication::processEvents();
    }
    // Remembered as text, not as a line number: after lines are deleted the same number can hold a
    // different line.
    const QString lastBefore = child.cursorForPosition(QPoint(0, child.viewport()->height() - 1)).block().text();

    moves[move].act(&child);
    // A fixed number of turns, not a wait for a result, since waiting would let the background
    // colouring reach the lines by itself.
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();

    const QTextBlock first = child.cursorForPosition(QPoint(0, 0)).block();
    const QTextBlock last = child.cursorForPosition(QPoint(0, child.viewport()->height() - 1)).block();
    QVERIFY2(last.text() != lastBefore, "nothing new on screen");
    QVERIFY(first.blockNumber() > unreached);
    // Together with the next check this shows that the colours on screen did not come from a
    // finished background pass.
    QVERIFY(child.syntaxHighlighter()->colouringInBackground());
    QVERIFY(child.document()->findBlockByNumber(unreached).layout()->formats().isEmpty());
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        // The empty last block, visible after Ctrl+End, has nothing to colour and is passed over.
        if (!block.text().isEmpty())
            QVERIFY2(block.layout()->formats() == referenceFormats(block.text()), qPrintable(block.text()));
        if (block == last)
            break;
    }
    if (move == 0)
        testenv::screenshot(&child, QStringLiteral("rungsmith_ctrl_end"));
    // The deleting row leaves the document modified, so the flag is cleared before the child is
    // destroyed.
    child.document()->setModified(false);
}

QTEST_MAIN(TestBigFile)
#include "test_bigfile.moc"
