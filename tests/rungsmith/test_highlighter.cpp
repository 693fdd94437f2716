// Golden colour runs of the NC and macro highlighter: for each line, one
// letter per character telling its colour and font.

#include "highlighter.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

namespace {

// Colour, bold and italic together pick the letter, so all three must match: G and g have the same
// green and differ only in bold.
struct Style
{
    char code;
    QColor colour;
    bool bold;
    bool italic;
};

// '.' is an uncoloured character.
const Style styles[] = {
    {'R', QColor(255, 0, 0), true, false},     // M, T words
    {'G', QColor(0, 128, 0), true, false},     // G words
    {'Y', QColor(128, 128, 0), true, false},   // F words
    {'L', QColor(0, 255, 0), true, false},     // P, Q words
    {'K', QColor(0, 0, 0), true, false},       // axis words
    {'D', QColor(128, 128, 128), true, false}, // arc words
    {'m', QColor(128, 0, 128), false, false},  // brackets, keywords
    {'i', QColor(128, 0, 0), false, true},     // macro variables
    {'g', QColor(0, 128, 0), false, false},    // comments
};

char codeOf(const QTextCharFormat& format)
{
    const bool bold = format.fontWeight() == QFont::Bold;
    for (const Style& style : styles) {
        if (format.foreground().color() == style.colour && bold == style.bold && format.fontItalic() == style.italic)
            return style.code;
    }
    // A format that is not in the table gives a letter no expected mask contains, so a changed
    // colour fails the test instead of passing as uncoloured.
    return '?';
}

// The runs of the first line of a document.
QString runs(const QTextDocument& document)
{
    const QTextBlock block = document.firstBlock();
    // A block's length counts its closing separator, hence the 1 taken off: "M30;" has length 5
    // and a mask of 4.
    QString mask(block.length() - 1, QLatin1Char('.'));
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        for (int i = range.start; i < range.start + range.length && i < mask.size(); ++i)
            mask[i] = QLatin1Char(codeOf(range.format));
    }
    return mask;
}

// A highlighter first colours its document from a zero-time timer; text
// put in afterwards is coloured as it arrives (the document has a layout,
// as in an editor).
QString runs(const QString& line)
{
    QTextDocument document;
    document.documentLayout();
    Highlighter highlighter(&document);
    QCoreApplication::processEvents();
    document.setPlainText(line);
    return runs(document);
}

}  // namespace

class TestHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void golden_data();
    void golden();
    void ruleList();
    void clearedAndRebuilt();
    void linesAreIndependent();
    void sameAsEachRuleInTurn();
};

void TestHighlighter::golden_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("mask");
    // The masks fix edge cases. An axis word is coloured with the one space before it, so X10 at
    // the line start and after two spaces stays plain. In "; IF done" the keyword shows through
    // the comment because its rule comes later. In "MSG" the M word takes all three letters, then
    // the G word takes the last.
    const QList<QPair<const char*, const char*>> cases = {
        {"N10 G01 X10.5 Y20;", "....GGGKKKKKKKKKKg"},
        {"X10 Y20", "...KKKK"},
        {"M30;", "RRRg"},
        {"#100", "iiii"},
        {"#R20", "iiii"},
        {"#d5", "iii"},
        {"#usr5", "....."},
        {"#123456789", ".........."},
        {"#", "."},
        {"; IF done", "ggmmggggg"},
        {"GOTO10", "GGGGGG"},
        {"GOTO 10", "mmmm..."},
        {"MSG", "RRG"},
        {"msg", "RRG"},
        {"G01  X10", "GGG....."},
        {"if", "mm"},
        {"IF", "mm"},
        {"If", ".."},
        {"Goto", "GGGG"},
        {"G02 X1 Y2 I3 J4 F100", "GGGKKKKKKDDDDDDYYYYY"},
        {"T1 M6 P2 Q3", "RR.RRLLLLLL"},
        {"G01M3", "GGGGG"},
        {"N5 x1.5;", "..KKKKKg"},
        {"[#1+2]", "mii..m"},
        {"// comment G1", "ggggggggggggg"},
        {"G01\tX10", "GGGGGGG"},
        {"a=sin[30]", "..mmmm..m"},
        {"WHILE[#1LT10]DO1", "mmmmmm......m..."},
        {"N20 Z-5 A90 B0 C1.5 U2 V3 W4", "...KKKKKKKKKKKKKKKKKKKKKKKKK"},
        {"N30 R5 K1", "...DDDDDD"},
        {"G01 X10;comment", "GGGKKKKgggggggg"},
        {"datamov DATAMOV Datamov", "mmmmmmm.mmmmmmm........"},
        {"#V12345678", "iiiiiiiiii"},
    };
    for (const auto& c : cases)
        QTest::newRow(c.first) << QString::fromUtf8(c.first) << QString::fromLatin1(c.second);
}

void TestHighlighter::golden()
{
    QFETCH(QString, line);
    QFETCH(QString, mask);
    QCOMPARE(runs(line), mask);
}

void TestHighlighter::ruleList()
{
    QTextDocument document;
    Highlighter highlighter(&document);
    QCOMPARE(highlighter.rules().size(), 83);
    // The places matter as much as the patterns, because a later rule paints over an earlier one:
    // the comment rule at 10 comes before the keywords, which start at 11.
    QCOMPARE(highlighter.rules().at(0).pattern.pattern(), QString("\\b[mMtT][^ ]*"));
    QCOMPARE(highlighter.rules().at(2).pattern.pattern(), QString("\\b [fF][^  ]*"));
    QCOMPARE(highlighter.rules().at(10).pattern.pattern(), QString("//[^\n]*"));
    QCOMPARE(highlighter.rules().at(11).pattern.pattern(), QString("\\bmod\\b"));
    QCOMPARE(highlighter.rules().last().pattern.pattern(), QString("\\bDATAMOV\\b"));
    for (const HighlightingRule& rule : highlighter.rules())
        QVERIFY2(rule.pattern.isValid(), qPrintable(rule.pattern.pattern()));
    // The constructor has already filled the list. Building it again has to replace the rules;
    // appending them would give 166.
    highlighter.setNcMacroRules();
    QCOMPARE(highlighter.rules().size(), 83);
}

void TestHighlighter::clearedAndRebuilt()
{
    QTextDocument document;
    document.documentLayout();
    Highlighter highlighter(&document);
    highlighter.clearRules();
    QCOMPARE(highlighter.rules().size(), 0);
    document.setPlainText("N10 G01 X10.5 Y20;");
    // Lets the first colouring, which waits in the event loop, run with the empty list; read
    // before that, the mask would be plain in any case.
    QCoreApplication::processEvents();
    QCOMPARE(runs(document), QString(".................."));

    // Building the set recolours nothing until text comes in.
    highlighter.setNcMacroRules();
    QCOMPARE(runs(document), QString(".................."));
    document.setPlainText("M30;");
    QCOMPARE(runs(document), QString("RRRg"));
}

void TestHighlighter::linesAreIndependent()
{
    QTextDocument document;
    document.documentLayout();
    Highlighter highlighter(&document);
    // Here the text goes in before the events run, so the first pass from the timer is covered as
    // well. The open comment and the lone bracket must leave no trace on the lines after them.
    document.setPlainText("; comment G01\nG01 X1\n[\n]");
    QCoreApplication::processEvents();
    QStringList masks;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        QString mask(block.length() - 1, QLatin1Char('.'));
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            for (int i = range.start; i < range.start + range.length; ++i)
                mask[i] = QLatin1Char(codeOf(range.format));
        }
        masks << mask;
    }
    QCOMPARE(masks, QStringList({"ggggggggggggg", "GGGKKK", "m", "m"}));
}

// Every rule of the list searched on its own, in order, the later winning:
// what the highlighter must colour, however it runs the rules.
QString runsByRuleList(const QVector<HighlightingRule>& rules, const QString& line)
{
    QString mask(line.size(), QLatin1Char('.'));
    // A plain model of the highlighter, kept slow and simple: each match overwrites the mask. For
    // "; IF done" the comment rule fills all nine places with g, then the IF rule writes m at 2
    // and 3.
    for (const HighlightingRule& rule : rules) {
        QRegularExpressionMatchIterator matches = rule.pattern.globalMatch(line);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            for (int i = match.capturedStart(); i < match.capturedEnd(); ++i)
                mask[i] = QLatin1Char(codeOf(rule.format));
        }
    }
    return mask;
}

void TestHighlighter::sameAsEachRuleInTurn()
{
    QTextDocument document;
    document.documentLayout();
    const Highlighter highlighter(&document);
    // Uses up the highlighter's first pass on the empty document, so that each setPlainText() in
    // the loop colours its line at once and no events are needed there.
    QCoreApplication::processEvents();
    // Keywords, their neighbours in and around words, and NC words, mixed
    // from a fixed seed.
    const QStringList pieces = {
        "sin", "SIN", "Sin", "asin", "sinx", "_sin", "sin1", "1sin", "atan", "atn", "ATAN2", "do", "DO", "done",
        "end", "END", "endif", "if", "IF", "then", "goto", "GOTO", "while", "datamov", "DATAMOV", "mod", "MODX",
        "round", "rnd", "fup", "exp", "sqadd", "QUSUB", "bcd", "lsl", "rsr", "G01", "g2", "X10.5", "Y-3", "Z0",
        "F500", "f1", "P2", "Q3", "I1", "J-2", "K3", "R5", "M30", "T1", "N10", "#100", "#R20", "#v5", "[", "]",
        ";", "; note", "//", "// c", "(", ")", "=", "+", "*", "粗加工", "é", "\t", " ", " ", " ", "  "};
    quint32 seed = 12345;
    auto next = [&seed](int n) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on each
        // platform and a failing line comes up again on the next run.
        seed = seed * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods. The first call gives 54236, and 54236 % 12 is 8, so the first line has 9
        // pieces.
        return int((seed >> 16) % quint32(n));
    };
    for (int n = 0; n < 3000; ++n) {
        QString line;
        const int count = 1 + next(12);
        // Pieces are joined without a separator, so keywords also run into letters, digits and
        // signs; spaces come only from the pieces that hold them, and are listed several times to
        // come up more often.
        for (int i = 0; i < count; ++i)
            line += pieces.at(next(pieces.size()));
        document.setPlainText(line);
        QCOMPARE(runs(document), runsByRuleList(highlighter.rules(), line));
    }
}

QTEST_MAIN(TestHighlighter)
#include "test_highlighter.moc"
