#pragma once

// A long NC program and the colours the highlighter gives a line, shared by
// the large-file tests and the editor benchmark.

#include "highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVector>

namespace bigprogram {

// Lines of "N<i> G01 X.. Y.. F500; pass <i>", each with a G word.
inline QByteArray program(int lines)
{
    QByteArray text;
    text.reserve(lines * 40);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("N%1 G01 X%2.5 Y-%3 F500; pass %4\n").arg(i).arg(i % 997).arg(i % 89).arg(i).toUtf8();
    return text;
}

// The formats a highlighted document gives one line of text.
inline QVector<QTextLayout::FormatRange> referenceFormats(const QString& line)
{
    QTextDocument reference;
    reference.documentLayout();
    Highlighter highlighter(&reference);
    reference.setPlainText(line);
    return reference.firstBlock().layout()->formats();
}

}  // namespace bigprogram
