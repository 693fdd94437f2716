/*
 * Hands the gutter's size and painting over to the editor, which knows the font, blocks and scroll
 * position.
 */
#include "linenumberarea.h"

#include "mdichild.h"

LineNumberArea::LineNumberArea(MdiChild* editor) : QWidget(editor), codeEditor(editor)
{
}

QSize LineNumberArea::sizeHint() const
{
    return QSize(codeEditor->lineNumberAreaWidth(), 0);
}

void LineNumberArea::paintEvent(QPaintEvent* event)
{
    codeEditor->lineNumberAreaPaintEvent(event);
}
