#include "highlighter.h"

namespace {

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
    highlightingRules.clear();
    keywordRulesFrom = -1;
    passes.clear();
}

void Highlighter::applyRule(const HighlightingRule& rule, const QString& text)
{
    if (!rule.literal.isEmpty() && !text.contains(rule.literal))
        return;
    QRegularExpressionMatchIterator matches = rule.pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        setFormat(match.capturedStart(), match.capturedLength(), rule.format);
    }
}

void Highlighter::highlightBlock(const QString& text)
{
    quint64 present[2] = {0, 0};
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 128)
            present[u >> 6] |= quint64(1) << (u & 63);
    }
    for (const Pass& pass : qAsConst(passes)) {
        if ((pass.needs[0] & present[0]) || (pass.needs[1] & present[1]))
            applyRule(*pass.rule, text);
    }
}
