// The paged program view: page splits, pages around positions, true line
// numbers, line-end handling, input ignored, files only read.

#include "codedisplay.h"
#include "modalanswer.h"
#include "testenv.h"

#include <QFile>
#include <QTextBlock>
#include <QtTest>

#include <unistd.h>

using CODE_DISPLAY::CodeDisplay;

namespace {

// Lines "L1" .. "Ln", each ending in LF.
QByteArray numberedLines(int n, const char* end = "\n")
{
    // The end argument replaces the line feed instead of being added to it, so a longer tail has
    // to carry its own LF, as screenshotOfAPage does.
    QByteArray text;
    for (int i = 1; i <= n; ++i)
        text += "L" + QByteArray::number(i) + end;
    return text;
}

// Byte offset just after the LF that ends line `line` of numberedLines.
qint64 afterLine(const QByteArray& text, int line)
{
    int pos = -1;
    for (int i = 0; i < line; ++i)
        pos = text.indexOf('\n', pos + 1);
    return pos + 1;
}

QStringList rows(const CodeDisplay& view)
{
    // Entry i holds row i + 1. A page that ends in LF gives one more, empty entry at the end.
    return view.getTxt().split(QLatin1Char('\n'));
}

QString writeProgram(const QString& name, const QByteArray& text)
{
    // An older file of the same name is removed first, because onlyReadsTheFile leaves one without
    // write permission and writing over it would fail. An empty path reports a failed write.
    const QString path = testenv::scratchDir() + QLatin1Char('/') + name;
    QFile::remove(path);
    if (!testenv::writeFile(path, text))
        return QString();
    return path;
}

QString rowRange(int first, int last)
{
    // The rows are joined without a final LF, so rowRange(1, 3) is "L1\nL2\nL3".
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("L%1").arg(i);
    return out.join(QLatin1Char('\n'));
}

}  // namespace

// The tests play the controller's part: they hand the view codes and values through setVarValue
// and then compare the text, the current row and the line offset. Positions are byte offsets into
// the program, worked out with afterLine. Rows count from 1, and the number of a row in the
// program is lineOffset plus that row.
class TestCodeDisplay : public QObject
{
    Q_OBJECT
private slots:
    void pageSplits_data();
    void pageSplits();
    void pagesAroundPositions_data();
    void pagesAroundPositions();
    void lineNumbersFollowTheController();
    void lineEndsAndFillBytes();
    void missingAndNamedSources();
    void vanishedFileKeepsThePage();
    void onlyReadsTheFile();
    void inputChangesNothing();
    void screenshotOfAPage();
};

void TestCodeDisplay::pageSplits_data()
{
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("height");  // 0: set lineCount directly
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("lower");
    QTest::newRow("20 rows") << 20 << 0 << 10 << 10;
    // With an odd count the extra row goes to the upper half: 7 splits into 4 and 3, and 21 below
    // into 11 and 10.
    QTest::newRow("7 rows") << 7 << 0 << 4 << 3;
    QTest::newRow("300 pixels") << 21 << 300 << 11 << 10;
}

void TestCodeDisplay::pageSplits()
{
    QFETCH(int, lineCount);
    QFETCH(int, height);
    QFETCH(int, upper);
    QFETCH(int, lower);
    CodeDisplay view;
    // With a height set, the view must work out its row count from its own size once shown, so
    // lineCount is then just the expected result. Without one it is the input as well.
    if (height) {
        view.resize(400, height);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    } else {
        view.setLineCount(lineCount);
    }
    QCOMPARE(view.lineCount(), lineCount);
    QCOMPARE(view.source().upper(), upper);
    QCOMPARE(view.source().lower(), lower);
    QCOMPARE(view.upperHalf(), upper);
}

void TestCodeDisplay::pagesAroundPositions_data()
{
    QTest::addColumn<int>("afterLineNo");  // position just after this line's LF; 0: position 0
    QTest::addColumn<int>("firstLine");
    QTest::addColumn<int>("lastLine");
    QTest::addColumn<int>("targetRow");
    QTest::newRow("position 0") << 0 << 1 << 20 << 1;
    QTest::newRow("after line 3") << 3 << 1 << 20 << 3;
    QTest::newRow("after line 500") << 500 << 491 << 510 << 10;
    // Nothing follows the position, so the page holds just the upper half, 991 to 1000, and is not
    // filled up with earlier lines.
    QTest::newRow("after the last line") << 1000 << 991 << 1000 << 10;
}

void TestCodeDisplay::pagesAroundPositions()
{
    QFETCH(int, afterLineNo);
    QFETCH(int, firstLine);
    QFETCH(int, lastLine);
    QFETCH(int, targetRow);
    const QByteArray text = numberedLines(1000);
    const QString path = writeProgram("page.cnc", text);
    CodeDisplay view;
    view.setLineCount(20);
    QVERIFY(view.openFile(path));
    QCOMPARE(view.currentRow(), 1);
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLineNo ? afterLine(text, afterLineNo) : 0));
    QString shown = view.getTxt();
    // The page may end with the LF of its last line, which rowRange does not produce.
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    QCOMPARE(shown, rowRange(firstLine, lastLine));
    QCOMPARE(view.currentRow(), targetRow);
    // Block numbers count from 0 and rows from 1. The text cursor has to sit on the current row.
    QCOMPARE(view.textCursor().blockNumber() + 1, targetRow);
}

void TestCodeDisplay::lineNumbersFollowTheController()
{
    const QByteArray text = numberedLines(1000);
    CodeDisplay view;
    view.setLineCount(20);
    // Before any file: renumbering does nothing.
    view.setVarValue(CodeDisplay::kCodeLineNo, 500);
    QCOMPARE(view.lineOffset(), 0);

    QVERIFY(view.openFile(writeProgram("numbers.cnc", text)));
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 500)));
    view.setVarValue(CodeDisplay::kCodeLineNo, 500);
    // The offset is the reported line less the current row: 500 - 10 = 490.
    QCOMPARE(view.lineOffset(), 490);  // rows numbered 491 to 510
    QCOMPARE(rows(view).at(view.currentRow() - 1), QStringLiteral("L500"));

    // Never below 0: line 5 reported while the current row is 8.
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 8)));
    QCOMPARE(view.currentRow(), 8);
    view.setVarValue(CodeDisplay::kCodeLineNo, 5);
    // 5 - 8 would be -3, which is held at 0.
    QCOMPARE(view.lineOffset(), 0);

    // Code 80: a current row below the upper half (fewer rows per page now)
    // goes back to 1; a row within it stays.
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 500)));
    QCOMPARE(view.currentRow(), 10);
    view.setVarValue(CodeDisplay::kCodeFollow, 0);
    // With 20 rows the upper half is 10, so row 10 is still within it and stays, even though
    // following is switched off by the value 0.
    QCOMPARE(view.currentRow(), 10);
    QVERIFY(!view.following());
    // Seven rows leave an upper half of 4. Row 10 now lies below it, so the next follow code sends
    // it back to 1.
    view.setLineCount(7);
    view.setVarValue(CodeDisplay::kCodeFollow, 1);
    QCOMPARE(view.currentRow(), 1);
    QVERIFY(view.following());
    view.setLineCount(20);
    // Puts the current row back to 10, so that a change caused by the unknown code would show.
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 500)));
    view.setVarValue(12345, 7);  // unknown codes are ignored
    QCOMPARE(view.currentRow(), 10);
}

void TestCodeDisplay::lineEndsAndFillBytes()
{
    // CR LF line ends on both sides of the position; 0xFF only dropped before it.
    const QByteArray text = "A1\r\nB\xff" "2\r\nC3\r\nD\xff" "4\r\nE5\r\n";
    CodeDisplay view;
    view.setLineCount(10);
    QVERIFY(view.openFile(writeProgram("crlf.cnc", text)));
    // The position is the first byte of C3, after two line ends, which makes row 2 the current
    // one.
    view.setVarValue(CodeDisplay::kCodePosition, text.indexOf("C3"));
    QVERIFY2(!view.getTxt().contains(QLatin1Char('\r')), qPrintable(view.getTxt()));
    // The hex escape is split from the 4 because it would otherwise take in the digit as well.
    // Cutting to five entries drops the empty one after the last line end.
    QCOMPARE(rows(view).mid(0, 5),
             QStringList({"A1", "B2", "C3", QString::fromLatin1("D\xff" "4"), "E5"}));
    QCOMPARE(view.currentRow(), 2);
}

void TestCodeDisplay::missingAndNamedSources()
{
    CodeDisplay view;
    view.setLineCount(20);
    QVERIFY(!view.openFile(testenv::scratchDir() + "/no-such-program.cnc"));
    QVERIFY(view.getTxt().isEmpty());
    // These names open successfully with no file of that name written by the test. One gives a
    // text held in memory, the other no source.
    QVERIFY(view.openFile("MDI.cnc"));
    QCOMPARE(view.source().mode(), int(LinePagedSource::MemoryText));
    QVERIFY(view.getTxt().isEmpty());
    QVERIFY(view.openFile("DNC"));
    QCOMPARE(view.source().mode(), int(LinePagedSource::NoSource));
    // A position without a source must be ignored and leave the page empty.
    view.setVarValue(CodeDisplay::kCodePosition, 10);
    QVERIFY(view.getTxt().isEmpty());
}

void TestCodeDisplay::vanishedFileKeepsThePage()
{
    const QByteArray text = numberedLines(50);
    const QString path = writeProgram("vanish.cnc", text);
    CodeDisplay view;
    view.setLineCount(20);
    QVERIFY(view.openFile(path));
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 30)));
    const QString shown = view.getTxt();
    QVERIFY(QFile::remove(path));
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 40)));
    QCOMPARE(view.getTxt(), shown);

    // Text appended to the file after opening is seen by the next page.
    const QString grown = writeProgram("grow.cnc", numberedLines(5));
    QVERIFY(view.openFile(grown));
    QFile file(grown);
    QVERIFY(file.open(QIODevice::Append));
    file.write("L6\nL7\n");
    file.close();
    // Asking for a position loads a page again. All seven lines fit into 20 rows, so L7 is missing
    // only if the view still relies on what it knew at opening.
    view.setVarValue(CodeDisplay::kCodePosition, 0);
    QVERIFY(view.getTxt().contains("L7"));
}

void TestCodeDisplay::onlyReadsTheFile()
{
    // A file that cannot be opened for writing pages all the same. Root may
    // write any plain file, so it gets a kernel file that refuses writers.
    QString path;
    if (geteuid() == 0) {
        path = QStringLiteral("/sys/devices/system/cpu/online");
        if (!QFile::exists(path))
            QSKIP("no read-only kernel file to try");
    } else {
        path = writeProgram("readonly.cnc", numberedLines(30));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    }
    const QByteArray before = testenv::readFile(path);
    CodeDisplay view;
    view.setLineCount(20);
    QVERIFY(view.openFile(path));
    view.setVarValue(CodeDisplay::kCodePosition, 1);
    QVERIFY2(!view.getTxt().isEmpty(), "page of a read-only file");
    // The page may be shorter than the file, so it is compared with as many leading bytes as it
    // shows.
    QCOMPARE(view.getTxt().toLatin1(), before.left(view.getTxt().size()));
    // The file is compared afterwards only when the test wrote it itself, not when it belongs to
    // the kernel.
    if (geteuid() != 0)
        QCOMPARE(testenv::readFile(path), before);
}

void TestCodeDisplay::inputChangesNothing()
{
    const QByteArray text = numberedLines(100);
    CodeDisplay view;
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.openFile(writeProgram("input.cnc", text)));
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 50)));
    const QString shown = view.getTxt();
    const int cursor = view.textCursor().position();
    // Keys go to the viewport as well as to the view, since either could handle them. Select-all
    // and the double click would leave a selection in an ordinary text widget, which is why the
    // selection is checked too.
    QTest::keyClicks(view.viewport(), "G01 X5");
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(40, 60));
    QCOMPARE(view.getTxt(), shown);
    QCOMPARE(view.textCursor().position(), cursor);
    QVERIFY(!view.textCursor().hasSelection());
}

void TestCodeDisplay::screenshotOfAPage()
{
    const QByteArray text = numberedLines(2000, " G01 X10.5 Y-3 F1200\n");
    CodeDisplay view;
    view.resize(420, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.openFile(writeProgram("shot.cnc", text)));
    view.setVarValue(CodeDisplay::kCodePosition, int(afterLine(text, 1234)));
    view.setVarValue(CodeDisplay::kCodeLineNo, 1234);
    QCOMPARE(rows(view).at(view.currentRow() - 1), QStringLiteral("L1234 G01 X10.5 Y-3 F1200"));
    // Holds for whatever row count the height gives, because the offset was set as 1234 less the
    // current row.
    QCOMPARE(view.lineOffset() + view.currentRow(), 1234);
    testenv::screenshot(&view, "code_display_page");
}

QTEST_MAIN(TestCodeDisplay)
#include "test_code_display.moc"
