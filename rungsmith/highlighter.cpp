#include "highlighter.h"

#include <algorithm>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {

// Lines per slice of background colouring (some milliseconds); the event
// loop runs between slices.
constexpr int kSliceLines = 1000;

const char* const keywords[] = {
    "mod",   "MOD",   "sin",   "SIN",   "cos",   "COS",   "tan",     "TAN",     "asin",  "ASIN",  "atan",  "atn",
    "ATN",   "ATAN",  "acos",  "ACOS",  "sqrt",  "SQRT",  "abs",     "ABS",     "bin",   "BIN",   "bcd",   "BCD",
    "round", "rnd",   "RND",   "ROUND", "fix",   "FIX",   "fup",     "FUP",     "ln",    "LN",    "exp",   "EXP",
    "pow",   "POW",   "asl",   "ASL",   "asr",   "ASR",   "lsl",     "LSL",     "lsr",   "LSR",   "rsl",   "RSL",
    "rsr",   "RSR",   "sqadd", "SQADD", "sqsub", "SQSUB", "quadd",   "QUADD",   "qusub", "QUSUB", "if",    "IF",
    "goto",  "GOTO",  "while", "WHILE", "do",    "DO",    "end",     "END",     "then",  "THEN",  "datamov", "DATAMOV"};

QTextCharFormat makeFormat(Qt::GlobalColor colour, bool bold, bool italic = false)
{
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    return format;
}

}  // namespace

Highlighter::Highlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    setNcMacroRules();
}

void Highlighter::addRule(const QString& pattern, const QTextCharFormat& format, const QString& literal)
{
    QRegularExpression expression(pattern);
    expression.optimize();
    highlightingRules.append({expression, format, literal});
}

void Highlighter::addNcAddressRules()
{
    mtFormat = makeFormat(Qt::red, true);
    gFormat = makeFormat(Qt::darkGreen, true);
    feedFormat = makeFormat(Qt::darkYellow, true);
    pqFormat = makeFormat(Qt::green, true);
    axisFormat = makeFormat(Qt::black, true);
    arcFormat = makeFormat(Qt::darkGray, true);
    // Rules 3 to 6 take the space before the word into the match, and stop
    // at a space only (the class holds two spaces, as a set one).
    addRule(QStringLiteral("\\b[mMtT][^ ]*"), mtFormat);
    addRule(QStringLiteral("[gG][^ ]*"), gFormat);
    addRule(QStringLiteral("\\b [fF][^  ]*"), feedFormat);
    addRule(QStringLiteral("\\b [pPqQ][^  ]*"), pqFormat);
    addRule(QStringLiteral("\\b [xXyYzZaAbBcCuUvVwW][^  ]*\\b"), axisFormat);
    addRule(QStringLiteral("\\b [iIjJkKrR][^  ]*"), arcFormat);
}

void Highlighter::setNcMacroRules()
{
    highlightingRules.clear();
    keywordRulesFrom = -1;
    addNcAddressRules();
    bracketFormat = makeFormat(Qt::darkMagenta, false);
    macroVariableFormat = makeFormat(Qt::darkRed, false, true);
    commentFormat = makeFormat(Qt::darkGreen, false);
    keywordFormat = makeFormat(Qt::darkMagenta, false);
    addRule(QStringLiteral("\\["), bracketFormat, QStringLiteral("["));
    addRule(QStringLiteral("\\]"), bracketFormat, QStringLiteral("]"));
    addRule(QStringLiteral("\\#[USRMBCDVusrmbcvd]{0,1}\\d{1,8}\\b"), macroVariableFormat, QStringLiteral("#"));
    addRule(QStringLiteral(";.*"), commentFormat, QStringLiteral(";"));
    // The class holds the line-feed character itself; a line never has one.
    addRule(QStringLiteral("//[^\n]*"), commentFormat, QStringLiteral("//"));
    keywordRulesFrom = highlightingRules.size();
    QStringList words;
    for (const char* keyword : keywords) {
        const QString word = QLatin1String(keyword);
        words << word;
        addRule(QStringLiteral("\\b") + word + QStringLiteral("\\b"), keywordFormat, word);
    }
    keywordRule.pattern.setPattern(QStringLiteral("\\b(?:") + words.join(QLatin1Char('|')) + QStringLiteral(")\\b"));
    keywordRule.pattern.optimize();
    keywordRule.format = keywordFormat;

    // What each match must hold, rule by rule in list order.
    const char* const needs[] = {"mMtT", "gG", "fF", "pPqQ", "xXyYzZaAbBcCuUvVwW", "iIjJkKrR", "[", "]", "#", ";", "/"};
    passes.clear();
    for (int i = 0; i < keywordRulesFrom; ++i)
        addPass(&highlightingRules.at(i), needs[i]);
    QByteArray firstLetters;
    for (const char* keyword : keywords)
        firstLetters += keyword[0];
    addPass(&keywordRule, firstLetters.constData());
}

void Highlighter::addPass(const HighlightingRule* rule, const char* needs)
{
    Pass pass{rule, {0, 0}};
    for (const char* c = needs; *c; ++c)
        pass.needs[uchar(*c) >> 6] |= quint64(1) << (uchar(*c) & 63);
    passes.append(pass);
}

void Highlighter::clearRules()
{
    stopBackground();
    highlightingRules.clear();
    keywordRulesFrom = -1;
    passes.clear();
}

template <typename Sink>
void Highlighter::colourLine(const QString& text, Sink sink) const
{
    quint64 present[2] = {0, 0};
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 128)
            present[u >> 6] |= quint64(1) << (u & 63);
    }
    for (const Pass& pass : passes) {
        if (!(pass.needs[0] & present[0]) && !(pass.needs[1] & present[1]))
            continue;
        const HighlightingRule& rule = *pass.rule;
        if (!rule.literal.isEmpty() && !text.contains(rule.literal))
            continue;
        QRegularExpressionMatchIterator matches = rule.pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            sink(match.capturedStart(), match.capturedLength(), rule.format);
        }
    }
}

// The base class follows the document's changes through a slot of its own
// and walks every changed line. Unhooked from the change signal it walks
// none; false where the toolkit has no such slot (the lines then come by
// anyway: uncoloured while deferred, coloured once more after a notice).
bool Highlighter::unhook()
{
    return document() && disconnect(document(), SIGNAL(contentsChange(int,int,int)), this,
                                    SLOT(_q_reformatBlocks(int,int,int)));
}

void Highlighter::rehook()
{
    connect(document(), SIGNAL(contentsChange(int,int,int)), this, SLOT(_q_reformatBlocks(int,int,int)));
}

void Highlighter::setDeferred(bool on)
{
    if (on == deferred)
        return;
    deferred = on;
    if (on)
        unhooked = unhook();
    else if (unhooked)
        rehook();
    if (!on)
        unhooked = false;
}

void Highlighter::colourInBackground()
{
    if (!sliceTimer) {
        sliceTimer = new QTimer(this);
        connect(sliceTimer, &QTimer::timeout, this, &Highlighter::colourSlice);
    }
    walk = QTextCursor(document());
    sliceTimer->start(0);
}

void Highlighter::stopBackground()
{
    if (sliceTimer)
        sliceTimer->stop();
    walk = QTextCursor();
    aheadFirst = QTextCursor();
    aheadLast = QTextCursor();
}

void Highlighter::colourSlice()
{
    if (walk.isNull() || !document())
        return stopBackground();
    QTextBlock block = walk.block();
    // The lines coloured ahead are not coloured again.
    if (!aheadFirst.isNull() && block.position() >= aheadFirst.block().position()) {
        block = aheadLast.block().next();
        aheadFirst = QTextCursor();
        aheadLast = QTextCursor();
        if (!block.isValid())
            return stopBackground();
    }
    QTextBlock last = block;
    for (int n = 1; n < kSliceLines && last.next().isValid(); ++n) {
        if (!aheadFirst.isNull() && last.next().position() >= aheadFirst.block().position())
            break;
        last = last.next();
    }
    // Moved on first: the slice's notice may bring a call for lines on
    // screen, and those in the slice are coloured here.
    if (last.next().isValid())
        walk.setPosition(last.next().position());
    else
        stopBackground();
    colourBlocks(block, last);
}

void Highlighter::colourAhead(const QTextBlock& first, const QTextBlock& last)
{
    if (walk.isNull() || !first.isValid() || !last.isValid() || last.position() < walk.block().position())
        return;
    const QTextBlock from = first.position() >= walk.block().position() ? first : walk.block();
    if (aheadFirst.isNull() || last.position() + last.length() < aheadFirst.block().position()
        || from.position() > aheadLast.block().position() + aheadLast.block().length()) {
        // Nothing to join: the new lines replace the span. The span is set
        // before the colouring, whose notice may bring another call.
        aheadFirst = QTextCursor(from);
        aheadLast = QTextCursor(last);
        colourBlocks(from, last);
        return;
    }
    // Overlapping or next to the span: only the lines outside it, the span
    // widened first.
    const QTextBlock spanFirst = aheadFirst.block();
    const QTextBlock spanLast = aheadLast.block();
    const bool above = from.position() < spanFirst.position();
    const bool below = last.position() > spanLast.position();
    if (above)
        aheadFirst = QTextCursor(from);
    if (below)
        aheadLast = QTextCursor(last);
    if (above)
        colourBlocks(from, spanFirst.previous());
    if (below)
        colourBlocks(spanLast.next(), last);
}

// As the base class colours a line (formats of equal adjacent characters
// joined), for many lines with one change notice for all of them instead
// of one per line.
void Highlighter::colourBlocks(const QTextBlock& first, const QTextBlock& last)
{
    QVector<const QTextCharFormat*> formats;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout->preeditAreaText().isEmpty()) {
            rehighlightBlock(block);
        } else {
            const QString text = block.text();
            formats.fill(nullptr, text.size());
            colourLine(text, [&formats](int start, int count, const QTextCharFormat& format) {
                for (int i = std::max(start, 0); i < start + count && i < formats.size(); ++i)
                    formats[i] = &format;
            });
            QVector<QTextLayout::FormatRange> ranges;
            for (int i = 0; i < formats.size();) {
                if (!formats.at(i)) {
                    ++i;
                    continue;
                }
                QTextLayout::FormatRange range;
                range.start = i;
                range.format = *formats.at(i);
                while (i < formats.size() && formats.at(i) && *formats.at(i) == range.format)
                    ++i;
                range.length = i - range.start;
                ranges.append(range);
            }
            if (!ranges.isEmpty() || !layout->formats().isEmpty())
                layout->setFormats(ranges);
        }
        if (block == last)
            break;
    }
    // The base class must not colour these lines again on the notice.
    const bool wasHooked = unhook();
    document()->markContentsDirty(first.position(), last.position() + last.length() - first.position());
    if (wasHooked)
        rehook();
}

void Highlighter::highlightBlock(const QString& text)
{
    if (deferred)
        return;
    colourLine(text, [this](int start, int count, const QTextCharFormat& format) { setFormat(start, count, format); });
}
