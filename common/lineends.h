#pragma once

// The line ends of a file's text, which the editor does not hold: its
// document breaks a line at LF, CR LF, CR, U+2029, U+FDD0 and U+FDD1 alike
// and gives every break back as LF. A text with one kind of line end gets
// that kind back on every line. A text with several keeps the end of every
// line the user left as it was; a line that takes the place of another
// (changed, split or joined) keeps that line's end, the last of an edited
// run the last one's; a line added beyond them takes the text's most common
// end. No widgets.

#include <QString>
#include <QVector>

class LineEnds
{
public:
    // The text with each line end made LF; the ends are kept for give().
    QString take(const QString& text);
    // The text with each LF made the end its line has in the file.
    QString give(const QString& text) const;
    // The text was written with the ends give() gave it: the next give()
    // starts from it.
    void rebase(const QString& text);

private:
    QVector<quint8> endsFor(const QString& text) const;

    quint8 m_common = 0;
    // Only for a text of several kinds: the text as last read or written,
    // with LF ends, and the kind of each of its ends.
    QString m_base;
    QVector<quint8> m_ends;
};
