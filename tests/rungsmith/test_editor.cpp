// The document window: untitled names, typing auto-format, the gutter,
// loading and saving, and the save question on close.

#include "editorfixture.h"
#include "highlighter.h"
#include "mdichild.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Gives a shown, untitled editor that holds the text and counts as unmodified, so a test sees only
// the changes it makes itself. The editor has no parent: it goes when it is closed, by the test or
// by cleanup().
MdiChild* newDocument(const QString& text = QString())
{
    auto* child = new MdiChild;
    child->setPlainText(text);
    child->document()->setModified(false);
    child->newFile();
    child->resize(500, 300);
    child->show();
    return child;
}

// Types a script: plain characters as keys, {Name} for special keys.
void type(QWidget* w, const QString& script)
{
    // A name that is not in this table yields a default pair, key 0 without modifiers, so a new
    // {Name} needs its own row here first.
    static const QMap<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> special = {
        {"Return", {Qt::Key_Return, Qt::NoModifier}},
        {"Enter", {Qt::Key_Enter, Qt::KeypadModifier}},
        {"Backspace", {Qt::Key_Backspace, Qt::NoModifier}},
        {"Delete", {Qt::Key_Delete, Qt::NoModifier}},
        {"Left", {Qt::Key_Left, Qt::NoModifier}},
        {"Ctrl+C", {Qt::Key_C, Qt::ControlModifier}},
        {"Ctrl+A", {Qt::Key_A, Qt::ControlModifier}},
        {"Ctrl+B", {Qt::Key_B, Qt::ControlModifier}},
        {"Alt+X", {Qt::Key_X, Qt::AltModifier}},
    };
    for (int i = 0; i < script.size(); ++i) {
        if (script.at(i) == QLatin1Char('{')) {
            // Each { needs its }, because the loop goes on from the closing brace. In
            // "n10g0x0y0{Return}m30" the braces stand at 9 and 16, mid(10, 6) gives "Return", and
            // the next key is the m at 17.
            const int end = script.indexOf(QLatin1Char('}'), i);
            const auto key = special.value(script.mid(i + 1, end - i - 1));
            QTest::keyClick(w, key.first, key.second);
            i = end;
        } else {
            // Plain characters must be Latin-1, since toLatin1() has no byte for others.
            QTest::keyClick(w, script.at(i).toLatin1());
        }
    }
}

// The left viewport margin the gutter takes.
int gutterMargin(MdiChild* child)
{
    // Measured from the contents rectangle, not from the widget's edge, so the width of the frame
    // is not counted as gutter.
    return child->viewport()->geometry().left() - child->contentsRect().left();
}

// A program of `count` lines of NC words, macro statements and comments.
QByteArray mixedProgram(int count)
{
    const char* const lines[] = {"N%1 G01 X%1.5 Y-3 F500; pass %1", "#%1=SIN[#101*36] // angle",
                                 "WHILE[#100LT%1]DO1", "N%1 M03 S1200 T1", "IF[#101GT0.5]GOTO%1",
                                 "N%1 G02 X20 Y0 I10 J0 R5", "  END1 粗加工 [#%1]"};
    QByteArray content;
    for (int i = 0; i < count; ++i)
        content += QString::fromUtf8(lines[i % 7]).arg(i).toUtf8() + "\n";
    // The last line ends with a line break too, so a document loaded from this has count + 1
    // blocks, the last one empty.
    return content;
}

// Waits for the background colouring to end, then compares every line with
// the whole text put into a highlighted document: the first line whose
// colours differ, or a null text.
QString lineColouredOtherwise(MdiChild* child)
{
    // Comparing earlier would report lines that are merely still waiting for their colours. The
    // limit of 60 seconds turns a colouring that never ends into a failed test instead of a hang.
    if (!QTest::qWaitFor([child] { return !child->syntaxHighlighter()->colouringInBackground(); }, 60000))
        return QStringLiteral("the background colouring never ended");
    // The order matters: the layout has to exist to hold the colours, and the highlighter's first
    // pass has to run on the empty document, so that the text put in afterwards is coloured on
    // arrival.
    QTextDocument reference;
    reference.documentLayout();
    Highlighter highlighter(&reference);
    QCoreApplication::processEvents();
    reference.setPlainText(child->toPlainText());
    // The loop below tests only its own block for validity and steps both documents together,
    // which needs equal line counts.
    if (child->document()->blockCount() != reference.blockCount())
        return QStringLiteral("the line counts differ");
    for (QTextBlock mine = child->document()->firstBlock(), theirs = reference.firstBlock(); mine.isValid();
         mine = mine.next(), theirs = theirs.next()) {
        if (mine.layout()->formats() != theirs.layout()->formats())
            return mine.text();
    }
    return QString();
}

// Sees only editors that are windows of their own, as the tests here create them; one placed
// inside another widget would not be listed.
QList<MdiChild*> findChildrenOfAll()
{
    QList<MdiChild*> children;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* child = qobject_cast<MdiChild*>(w))
            children << child;
    }
    return children;
}

}  // namespace

class TestEditor : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so no file of an earlier one is left.
    // saveFailureKeepsFile() relies on this when it lists the whole folder.
    void init() { QDir(editorfixture::folder()).removeRecursively(); }
    void cleanup()
    {
        // Nothing left to ask about, so closing never waits for an answer.
        for (MdiChild* child : findChildrenOfAll())
            child->document()->setModified(false);
        // A failed check returns from the test at once, so windows can still be open here. Only
        // visible windows are closed, so a test that never shows its editor has to delete it
        // itself.
        QApplication::closeAllWindows();
    }

    // Has to stay the first test: slots run in the order they are declared, and the expected names
    // start at 1, while later tests take numbers too through newDocument().
    void untitledNames();
    void keystrokes_data();
    void keystrokes();
    void plainDocumentKeepsKeys();
    void gutterWidth();
    void currentLine();
    void suffixDecides_data();
    void suffixDecides();
    void loadAndSave();
    void largeFileColouredAsWhole();
    void linesColouredAheadStayRight();
    void loadFailure();
    void saveFailureKeepsFile();
    void saveAs();
    void closeQuestion_data();
    void closeQuestion();
    void contextMenu();
};

void TestEditor::untitledNames()
{
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        // The QPointer turns null when the editor is destroyed, which is how the end of the loop
        // tells that closing also deletes it.
        QPointer<MdiChild> child = newDocument();
        names << child->curFile();
        if (i == 0) {
            // windowTitle() returns the raw title with its [*] placeholder; Qt shows the modified
            // mark there only on screen.
            QCOMPARE(child->windowTitle(), QString("未命名文档1.txt[*] - 多文档编辑器"));
            QVERIFY(!child->isWindowModified());
            QTest::keyClicks(child, "1");
            QVERIFY(child->isWindowModified());
            // Set up before close(), which does not return while the save question is open. Only
            // the first round types something, so only that round is asked; the No button discards
            // the text.
            testenv::answerNextModal([](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                for (QAbstractButton* b : box->buttons()) {
                    if (box->buttonRole(b) == QMessageBox::NoRole)
                        b->click();
                }
            });
        }
        child->close();
        QTRY_VERIFY(child.isNull());
    }
    // Each editor is gone before the next one is made, so the rising numbers show that a freed
    // number is not given out again.
    QCOMPARE(names, QStringList({"未命名文档1.txt", "未命名文档2.txt", "未命名文档3.txt"}));
}

void TestEditor::keystrokes_data()
{
    QTest::addColumn<QString>("text");
    // Cursor and anchor are positions in the text. The cursor is the moving end and may lie before
    // the anchor, as in the delete row with cursor 4 and anchor 6.
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("anchor");  // -1: no selection
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("cursorAfter");
    // Letters become capitals, and a space goes in front of a letter that follows a digit or a
    // point: the x after "G01" gives " X". After a space, a letter or a line break, or at the
    // document start, none is added.
    QTest::newRow("NC words") << "" << 0 << -1 << "g01x10.5y20" << "G01 X10.5 Y20" << 13;
    QTest::newRow("after a point") << "" << 0 << -1 << "x1.y" << "X1. Y" << 5;
    QTest::newRow("letter at document start") << "10" << 0 << -1 << "n" << "N10" << 1;
    QTest::newRow("bracket") << "" << 0 << -1 << "[" << "[]" << 1;
    // The selection 4 to 7, "X10", is replaced by the pair, and the cursor ends at 5, between the
    // brackets.
    QTest::newRow("bracket over selection") << "G01 X10" << 7 << 4 << "[" << "G01 []" << 5;
    QTest::newRow("return adds ;") << "G01 X10" << 7 << -1 << "{Return}" << "G01 X10;\n" << 9;
    QTest::newRow("return keeps ;") << "G01 X10;" << 8 << -1 << "{Return}" << "G01 X10;\n" << 9;
    QTest::newRow("return after comment") << "; note" << 6 << -1 << "{Return}" << "; note\n" << 7;
    QTest::newRow("return on empty line") << "" << 0 << -1 << "{Return}" << ";\n" << 2;
    // Return does not split the line: the semicolon goes to the line's end and the new line opens
    // after it, wherever the cursor stood.
    QTest::newRow("return inside line") << "G01 X10" << 3 << -1 << "{Return}" << "G01 X10;\n" << 9;
    QTest::newRow("return on second line") << "G01\nX10" << 6 << -1 << "{Return}" << "G01\nX10;\n" << 9;
    // The new line opens below the cursor's own line, not at the end of the document: "G01;" takes
    // 0 to 3, its break is at 4, and the cursor lands at 5 on the empty line before X10.
    QTest::newRow("return in first of two") << "G01\nX10" << 1 << -1 << "{Return}" << "G01;\n\nX10" << 5;
    // The selected " X10" goes first, and the semicolon is then added to what is left, "G01".
    QTest::newRow("return over selection") << "G01 X10" << 7 << 3 << "{Return}" << "G01;\n" << 5;
    // The keypad key is a plain line break, without the semicolon that Return adds.
    QTest::newRow("keypad enter") << "G01" << 3 << -1 << "{Enter}" << "G01\n" << 4;
    QTest::newRow("letter over selection") << "G01 X10" << 7 << 4 << "y" << "G01 Y" << 5;
    // Whether a space is needed is judged after the selection is gone: the character before y is
    // then X, not a digit.
    QTest::newRow("letter after digit selection") << "G01 X10" << 7 << 5 << "y" << "G01 XY" << 6;
    // Only the selected "X1" goes. A key that removed the selection and then one more character
    // would leave "G010".
    QTest::newRow("backspace over selection") << "G01 X10" << 6 << 4 << "{Backspace}" << "G01 0" << 4;
    QTest::newRow("delete over selection") << "G01 X10" << 4 << 6 << "{Delete}" << "G01 0" << 4;
    QTest::newRow("ctrl+c over selection") << "G01 X10" << 7 << 4 << "{Ctrl+C}" << "G01 X10" << 7;
    QTest::newRow("ctrl+b over selection") << "G01 X10" << 7 << 4 << "{Ctrl+B}" << "G01 X10" << 7;
    // Alt with a letter is the editor's own: its text replaces the selection.
    QTest::newRow("alt+x over selection") << "G01 X10" << 7 << 4 << "{Alt+X}" << "G01 x" << 5;
    QTest::newRow("ctrl+a") << "G01 X10" << 2 << -1 << "{Ctrl+A}" << "G01 X10" << 7;
    QTest::newRow("digits and signs unchanged") << "" << 0 << -1 << "-12.5=3" << "-12.5=3" << 7;
    // All rules together: the first line takes 13 characters and its break, "M30;" and its break
    // take 5 more, hence the cursor at 19. The m starts a line, so it gets no space.
    QTest::newRow("typing a program") << "" << 0 << -1 << "n10g0x0y0{Return}m30{Return}"
                                      << "N10 G0 X0 Y0;\nM30;\n" << 19;
}

void TestEditor::keystrokes()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(int, anchor);
    QFETCH(QString, keys);
    QFETCH(QString, result);
    QFETCH(int, cursorAfter);
    MdiChild* child = newDocument(text);
    QTextCursor c = child->textCursor();
    if (anchor >= 0) {
        // The anchor is set first and the cursor is then moved with KeepAnchor. The other way
        // round would give the same selected text but put the cursor at the wrong end.
        c.setPosition(anchor);
        c.setPosition(cursor, QTextCursor::KeepAnchor);
    } else {
        c.setPosition(cursor);
    }
    child->setTextCursor(c);
    type(child, keys);
    QCOMPARE(child->toPlainText(), result);
    QCOMPARE(child->textCursor().position(), cursorAfter);
}

// Auto-format depends on the loaded file's suffix: with .txt, letters stay small, the bracket is
// not paired and Return adds no semicolon.
void TestEditor::plainDocumentKeepsKeys()
{
    auto* child = new MdiChild;
    QVERIFY(child->loadFile(editorfixture::writeFile("notes.txt", "")));
    child->show();
    QVERIFY(!child->autoFormatOn());
    type(child, "g01x10.5[{Return}y");
    QCOMPARE(child->toPlainText(), QString("g01x10.5[\ny"));
}

void TestEditor::gutterWidth()
{
    MdiChild* child = newDocument("1\n2\n3\n4\n5\n6\n7\n8\n9");
    const int nine = child->fontMetrics().horizontalAdvance(QLatin1Char('9'));
    QCOMPARE(child->blockCount(), 9);
    // The width is 3 pixels plus one advance of the digit 9 for each digit of the line count. The
    // viewport margin is checked next to it, since a right width is no use if the text is not
    // moved aside.
    QCOMPARE(child->lineNumberAreaWidth(), 3 + nine);
    QCOMPARE(gutterMargin(child), 3 + nine);
    child->appendPlainText("10");
    QCOMPARE(child->lineNumberAreaWidth(), 3 + 2 * nine);
    QCOMPARE(gutterMargin(child), 3 + 2 * nine);
    // 99 line breaks make 100 blocks, the last one empty, so this is the smallest count with three
    // digits.
    child->setPlainText(QString("x\n").repeated(99));
    QCOMPARE(child->blockCount(), 100);
    QCOMPARE(child->lineNumberAreaWidth(), 3 + 3 * nine);
    // An empty document still has one block, so the gutter falls back to one digit and not to
    // none.
    child->clear();
    QCOMPARE(child->lineNumberAreaWidth(), 3 + nine);
}

void TestEditor::currentLine()
{
    MdiChild* child = newDocument("G01\nG02\nG03");
    QTextCursor c = child->textCursor();
    // "G01" and its break take positions 0 to 3, so position 5 is in the second line, block number
    // 1.
    c.setPosition(5);
    child->setTextCursor(c);
    const QList<QTextEdit::ExtraSelection> selections = child->extraSelections();
    QCOMPARE(selections.size(), 1);
    QCOMPARE(selections.first().format.background().color(), QColor(255, 255, 204));
    QCOMPARE(selections.first().cursor.blockNumber(), 1);
    QVERIFY(!selections.first().cursor.hasSelection());
    // The cursor is moved after the switch to read-only, so the check covers a cursor move in a
    // read-only editor, not the switch alone.
    child->setReadOnly(true);
    c.setPosition(0);
    child->setTextCursor(c);
    QVERIFY(child->extraSelections().isEmpty());
}

void TestEditor::suffixDecides_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nc");
    // Only the part after the last point counts: "a.b.cnc" is NC, "cnc.txt" is not. The suffix cnc
    // is taken in small and in capital letters, while "Marco" is accepted and "macro" is not.
    QTest::newRow("prog.cnc") << "prog.cnc" << true;
    QTest::newRow("PROG.CNC") << "PROG.CNC" << true;
    QTest::newRow("m1.Marco") << "m1.Marco" << true;
    QTest::newRow("a.b.cnc") << "a.b.cnc" << true;
    QTest::newRow("m1.macro") << "m1.macro" << false;
    QTest::newRow("prog.txt") << "prog.txt" << false;
    QTest::newRow("no suffix") << "prog" << false;
    QTest::newRow("cnc.txt") << "cnc.txt" << false;
}

void TestEditor::suffixDecides()
{
    QFETCH(QString, name);
    QFETCH(bool, nc);
    auto* child = new MdiChild;
    QVERIFY(child->loadFile(editorfixture::writeFile(name, "G01 X10\n")));
    QCOMPARE(child->autoFormatOn(), nc);
    QCOMPARE(child->syntaxHighlighter()->rules().size(), nc ? 83 : 0);
    // Colouring can still be waiting in the event loop after loading, so the events run before the
    // formats are read.
    QCoreApplication::processEvents();
    const auto formats = child->document()->firstBlock().layout()->formats();
    QCOMPARE(formats.isEmpty(), !nc);
    QCOMPARE(child->windowTitle(), name + "[*]");
    QVERIFY(!child->untitled());
    delete child;
}

void TestEditor::loadAndSave()
{
    const QByteArray content = "N10 G01 X10.5 Y20;\r\n; 注释 中文\r\n#100=5\r\n";
    const QString path = editorfixture::writeFile("prog.cnc", content);
    auto* child = new MdiChild;
    // The detour through ".." names the same file as path, provided the fixture folder is called
    // "files". curFile() then has to give the canonical path, without the detour.
    QVERIFY(child->loadFile(editorfixture::folder() + "/../files/prog.cnc"));
    child->show();
    QCOMPARE(child->curFile(), QFileInfo(path).canonicalFilePath());
    QCOMPARE(child->userFriendlyCurrentFile(), QString("prog.cnc"));
    // In the editor a line ends with a single line feed, whatever the file uses; the CRLF pairs
    // come back only on saving.
    QCOMPARE(child->toPlainText(), QString::fromUtf8("N10 G01 X10.5 Y20;\n; 注释 中文\n#100=5\n"));
    QVERIFY(!child->document()->isModified());

    QTextCursor c = child->textCursor();
    c.movePosition(QTextCursor::End);
    child->setTextCursor(c);
    type(child, "m30");
    QVERIFY(child->isWindowModified());
    QVERIFY(child->save());
    QVERIFY(!child->isWindowModified());
    // The file's own line ends are kept.
    QCOMPARE(editorfixture::readFile(path), QByteArray("N10 G01 X10.5 Y20;\r\n; 注释 中文\r\n#100=5\r\nM30"));
}

// A large file shows at once, the lines on screen coloured; the rest is
// coloured from the event loop, lines edited meanwhile included, and in the
// end every line carries the colours the whole text put into a highlighted
// document gets.
void TestEditor::largeFileColouredAsWhole()
{
    auto* child = new MdiChild;
    child->resize(600, 400);
    child->show();
    QVERIFY(child->loadFile(editorfixture::writeFile("large.cnc", mixedProgram(6000))));
    QVERIFY(!child->document()->findBlockByNumber(0).layout()->formats().isEmpty());
    QVERIFY(child->syntaxHighlighter()->colouringInBackground());

    // Scrolled down before the colouring got there: the lines shown are
    // coloured at once.
    child->verticalScrollBar()->setValue(child->verticalScrollBar()->maximum());
    QVERIFY(!child->document()->findBlockByNumber(5990).layout()->formats().isEmpty());
    // Edited before the colouring got there.
    QTextCursor cursor(child->document()->findBlockByNumber(4000));
    // The text ends with a line break, so it becomes a line of its own and moves all later lines
    // down by one while they wait for their colours.
    cursor.insertText(QStringLiteral("GOTO 7 #12 ; new\n"));
    const QString wrong = lineColouredOtherwise(child);
    QVERIFY2(wrong.isNull(), qPrintable(wrong));
    child->document()->setModified(false);
    delete child;
}

// Lines coloured ahead of the background colouring and left for others,
// then lines joined to them above and below and edited across their ends,
// end with the colours of every other line; so do the lines past them.
void TestEditor::linesColouredAheadStayRight()
{
    auto* child = new MdiChild;
    child->resize(600, 400);
    child->show();
    QVERIFY(child->loadFile(editorfixture::writeFile("ahead.cnc", mixedProgram(6000))));
    QScrollBar* bar = child->verticalScrollBar();
    // Edits through these cursors change the document without moving the editor's own cursor, so
    // the view is not scrolled to them.
    const auto lineAt = [child](int number) { return QTextCursor(child->document()->findBlockByNumber(number)); };

    // Each jump scrolls to its line and has the lines there coloured, leaving uncoloured ones
    // between; the two small scrolls then widen the second stretch upwards and downwards.
    child->setTextCursor(lineAt(5000));
    child->setTextCursor(lineAt(3000));
    bar->setValue(bar->value() - 5);
    bar->setValue(bar->value() + 10);
    const int lastOnScreen = child->cursorForPosition(QPoint(0, child->viewport()->height() - 1)).blockNumber();
    // The lower cut comes first: lastOnScreen was taken before any cut, and removing six lines at
    // 2992 would shift it. That cut takes three lines up to the last on screen and the three
    // below, so it crosses the end of the coloured stretch.
    for (const int from : {lastOnScreen - 2, 2992}) {
        QTextCursor cut = lineAt(from);
        cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 6);
        cut.removeSelectedText();
    }
    // Two line breaks in the text add two lines, and its last part, "#7=COS[1]", is joined to the
    // front of the line that stood there.
    lineAt(3005).insertText(QStringLiteral("G01 X5\nM30 ; end\n#7=COS[1]"));
    // If the colouring had already ended, the edits would not have met uncoloured lines and the
    // comparison would prove little.
    QVERIFY(child->syntaxHighlighter()->colouringInBackground());

    const QString wrong = lineColouredOtherwise(child);
    QVERIFY2(wrong.isNull(), qPrintable(wrong));
    child->document()->setModified(false);
    delete child;
}

void TestEditor::loadFailure()
{
    auto* child = new MdiChild;
    const QString missing = editorfixture::folder() + "/missing.cnc";
    testenv::clickNextMessageBox(QMessageBox::Ok);
    QVERIFY(!child->loadFile(missing));
    // The message names the path as it was asked for, then gives the reason on a new line.
    QVERIFY(testenv::lastModalText().startsWith("无法读取文件 " + missing + ":\n"));
    QVERIFY(testenv::lastModalText().endsWith("."));
    QVERIFY(child->toPlainText().isEmpty());
    delete child;
}

void TestEditor::saveFailureKeepsFile()
{
    const QByteArray original = "G01 X1;\n";
    const QString path = editorfixture::writeFile("keep.cnc", original);
    auto* child = new MdiChild;
    QVERIFY(child->loadFile(path));
    // 400 times 14 characters make 5600 bytes, well above the limit of 1024 set below, so the
    // write cannot fit.
    QTextCursor(child->document()).insertText(QString("G01 X2 Y3 Z4;\n").repeated(400));
    QVERIFY(child->document()->isModified());

    // The file-size limit makes the write fail part way.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered; a process may raise that again up to its hard limit without
    // special rights.
    small.rlim_cur = 1024;
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that save() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    testenv::clickNextMessageBox(QMessageBox::Ok);
    const bool saved = child->save();
    // Limit and handler are put back before any check, since a failed check leaves the function
    // and the limit would stay on for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved);
    QVERIFY(testenv::lastModalText().startsWith("无法写入文件 "));
    QCOMPARE(editorfixture::readFile(path), original);
    QVERIFY(child->document()->isModified());
    QCOMPARE(child->curFile(), QFileInfo(path).canonicalFilePath());
    // The folder holds just the one file, so the failed save left no partial or temporary file
    // behind.
    QCOMPARE(QDir(editorfixture::folder()).entryList(QDir::Files), QStringList{"keep.cnc"});

    // A folder that does not exist.
    testenv::clickNextMessageBox(QMessageBox::Ok);
    QVERIFY(!child->saveFile(editorfixture::folder() + "/no/such/dir/x.cnc"));
    QVERIFY(testenv::lastModalText().startsWith("无法写入文件 "));
    delete child;
}

void TestEditor::saveAs()
{
    MdiChild* child = newDocument("G01 X1");
    const QString before = child->curFile();
    // A null name plays the user who cancels the dialog: saveAs() returns false, and name and
    // untitled state stay as they were.
    editorfixture::answerFileDialog(QString());
    QVERIFY(!child->saveAs());
    QCOMPARE(child->curFile(), before);
    QVERIFY(child->untitled());

    const QString target = editorfixture::folder() + "/named.txt";
    editorfixture::answerFileDialog(target);
    // An untitled document has no file to write to, so save() asks for a name through the same
    // dialog as saveAs().
    QVERIFY(child->save());
    QVERIFY(!child->untitled());
    QCOMPARE(child->curFile(), QFileInfo(target).canonicalFilePath());
    QCOMPARE(child->windowTitle(), QString("named.txt[*]"));
    QCOMPARE(editorfixture::readFile(target), QByteArray("G01 X1"));
    // Saving under another suffix keeps the auto-format.
    QVERIFY(child->autoFormatOn());
}

void TestEditor::closeQuestion_data()
{
    QTest::addColumn<int>("role");  // of the button clicked; -1 closes the box
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("written");
    QTest::newRow("cancel") << int(QMessageBox::RejectRole) << false << false;
    QTest::newRow("box closed") << -1 << false << false;
    QTest::newRow("no") << int(QMessageBox::NoRole) << true << false;
    QTest::newRow("yes") << int(QMessageBox::YesRole) << true << true;
}

void TestEditor::closeQuestion()
{
    QFETCH(int, role);
    QFETCH(bool, closed);
    QFETCH(bool, written);
    const QString path = editorfixture::writeFile("q.cnc", "G01");
    QPointer<MdiChild> child = new MdiChild;
    QVERIFY(child->loadFile(path));
    child->show();
    QTextCursor c = child->textCursor();
    c.movePosition(QTextCursor::End);
    child->setTextCursor(c);
    type(child, "x1");
    QString text;
    QStringList buttons;
    // The handler runs while close() below is still waiting, so it may fill these local variables
    // by reference. Its loop goes on after the click, so that all three button texts are
    // collected.
    testenv::answerNextModal([role, &text, &buttons](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        text = box->text();
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
            if (box->buttonRole(b) == role)
                b->click();
        }
        if (role < 0)
            box->close();
    });
    child->close();
    QCOMPARE(text, QString("是否保存对“q.cnc”的更改？"));
    QCOMPARE(buttons.size(), 3);
    QVERIFY(buttons.contains("是(&Y)") && buttons.contains("否(&N)") && buttons.contains("取消"));
    if (closed)
        QTRY_VERIFY(child.isNull());
    else
        QCOMPARE(child->toPlainText(), QString("G01 X1"));
    QCOMPARE(editorfixture::readFile(path), written ? QByteArray("G01 X1") : QByteArray("G01"));

    if (role == int(QMessageBox::YesRole)) {
        // An untitled document asks for a name; cancelling keeps it open.
        QPointer<MdiChild> untitled = newDocument();
        type(untitled, "g1");
        testenv::answerNextModal([](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            for (QAbstractButton* b : box->buttons()) {
                if (box->buttonRole(b) == QMessageBox::YesRole) {
                    // The answer for the file dialog is set up only here, when the message box is
                    // already being handled, so it meets the dialog that the Yes button leads to.
                    editorfixture::answerFileDialog(QString());
                    b->click();
                    return;
                }
            }
        });
        untitled->close();
        QVERIFY(!untitled.isNull());
        QCOMPARE(untitled->toPlainText(), QString("G1"));
        untitled->document()->setModified(false);
    }
}

void TestEditor::contextMenu()
{
    MdiChild* child = newDocument("G01 X10");
    QStringList entries;
    QList<bool> enabled;
    // The menu holds up sendEvent() until it is closed, so a timer started beforehand reads the
    // entries and closes it from within the menu's own event loop.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) {
                entries << a->text();
                enabled << a->isEnabled();
            }
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), child->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(child->viewport(), &event);
    QCOMPARE(entries, QStringList({"撤销(&U)", "恢复(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "清空", "全选"}));
    // In the order of the entries above: nothing to undo or redo, and nothing selected to cut or
    // copy, so the first four are off.
    QCOMPARE(enabled, QList<bool>({false, false, false, false, true, true, true}));
}

QTEST_MAIN(TestEditor)
#include "test_editor.moc"
