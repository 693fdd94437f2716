#pragma once

// Colours NC programs and macro files line by line from an ordered rule
// list; where matches overlap, the later rule wins. No state is carried from
// one line to the next. The keyword rules run as one expression: a keyword
// match is a whole word, so no two of them overlap and one alternation
// finds exactly their matches, in one search per line instead of one per
// keyword. A rule runs only on lines holding one of the characters that
// each of its matches holds (found in one pass over the line).

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVector>

class QTimer;

struct HighlightingRule
{
    QRegularExpression pattern;
    QTextCharFormat format;
    // Text every match contains; a line without it is not searched (empty:
    // every line is).
    QString literal;
};

class Highlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit Highlighter(QTextDocument* document);

    // The NC and macro rule set; neither recolours text already present.
    void setNcMacroRules();
    // No rules: plain text.
    void clearRules();
    const QVector<HighlightingRule>& rules() const { return highlightingRules; }

    // A whole file put in at once: while deferred, text that comes in is not
    // coloured; colourInBackground() then colours every line in order, a
    // slice at a time from the event loop, so the file shows at once. Lines
    // edited meanwhile are coloured as they change, as always.
    void setDeferred(bool on);
    void colourInBackground();
    void stopBackground();
    bool colouringInBackground() const { return !walk.isNull(); }
    // Colours the lines first to last (those on screen) now, where neither
    // the background colouring nor an earlier call has coloured them; a call
    // that finds them all coloured changes nothing and sends no notice.
    void colourAhead(const QTextBlock& first, const QTextBlock& last);

protected:
    void highlightBlock(const QString& text) override;

private:
    void addNcAddressRules();
    void addRule(const QString& pattern, const QTextCharFormat& format, const QString& literal = QString());
    template <typename Sink>
    void colourLine(const QString& text, Sink sink) const;
    void colourSlice();
    void colourBlocks(const QTextBlock& first, const QTextBlock& last);
    bool unhook();
    void rehook();

    QVector<HighlightingRule> highlightingRules;
    struct Pass
    {
        const HighlightingRule* rule;
        quint64 needs[2];  // ASCII characters, one of which every match holds
    };
    void addPass(const HighlightingRule* rule, const char* needs);

    int keywordRulesFrom = -1;  // the keyword rules are the list's tail from here; -1: none
    HighlightingRule keywordRule;
    QVector<Pass> passes;
    bool deferred = false;
    bool unhooked = false;  // while deferred: the base class does not follow the document's changes
    QTextCursor walk;  // at the first line the background colouring has not reached; null: none running
    // Lines past the walk already coloured by colourAhead: from the line of
    // aheadFirst to that of aheadLast; null: none. Lines edited in between
    // are coloured as they change, so the span stays coloured as it moves.
    QTextCursor aheadFirst;
    QTextCursor aheadLast;
    QTimer* sliceTimer = nullptr;
    QTextCharFormat mtFormat;
    QTextCharFormat gFormat;
    QTextCharFormat feedFormat;
    QTextCharFormat pqFormat;
    QTextCharFormat axisFormat;
    QTextCharFormat arcFormat;
    QTextCharFormat bracketFormat;
    QTextCharFormat macroVariableFormat;
    QTextCharFormat commentFormat;
    QTextCharFormat keywordFormat;
};
