/*
 * Shows the page of program text that surrounds a reported byte position. setVarValue() passes a
 * position to showPageAt(), which has LinePagedSource read the page, puts the text in the editor
 * and moves the cursor to the target row. A line number only sets the offset the gutter adds to
 * its row numbers; it is worked out from the current row, so the position has to come before its
 * line number.
 */
#include "codedisplay.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QTextBlock>

namespace CODE_DISPLAY {

CodeDisplay::CodeDisplay(QWidget* parent) : QPlainTextEdit(parent)
{
    m_source.setRows(m_lineCount);
    m_upperHalf = m_source.upper();
    // Made before the signals are connected, since updateLineNumberArea() uses it; as a child
    // widget it is deleted with the view.
    m_lineNumberArea = new LineNumberArea(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeDisplay::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeDisplay::updateLineNumberArea);
    m_currentLineColor = QColor(Qt::yellow).lighter(160);
    m_backgroundColor = Qt::white;
    m_lineNumColor = Qt::black;
    m_lineNumBackgroundColor = Qt::white;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setReadOnly(true);
    // One row per program line, so the gutter numbers stay the lines'.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    highlightCurrentLine();
    updateLineNumberAreaWidth(0);
}

CodeDisplay::~CodeDisplay() = default;

void CodeDisplay::setChannelNo(unsigned int channel)
{
    // Only the low 16 bits are kept: 0x10002 becomes channel 2.
    m_channelNo = channel & 0xFFFFu;
    m_source.setChannel(m_channelNo);
}

void CodeDisplay::setLineNumBackgroundColor(const QColor& color)
{
    m_lineNumBackgroundColor = color;
    update();
    m_lineNumberArea->update();
}

void CodeDisplay::setLineNumColor(const QColor& color)
{
    m_lineNumColor = color;
    update();
    m_lineNumberArea->update();
}

void CodeDisplay::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    QPalette p = palette();
    p.setBrush(QPalette::All, QPalette::Base, QBrush(color, Qt::SolidPattern));
    setPalette(p);
}

void CodeDisplay::setCurrentLineColor(const QColor& color)
{
    m_currentLineColor = color;
    highlightCurrentLine();
}

// The text on show is left as it is; the new split takes effect with the next page read.
void CodeDisplay::setLineCount(int count)
{
    m_lineCount = count;
    m_source.setRows(count);
    m_upperHalf = m_source.upper();
}

bool CodeDisplay::openFile(const QString& path)
{
    clear();
    m_lineOffset = 0;
    m_currentRow = 1;
    if (!m_source.open(path)) {
        qDebug().noquote() << "CodeDisplay::openFile(QString path) failed!:path=" + path;
        return false;
    }
    if (path != m_path)
        m_path = path;
    // At byte 0 nothing lies above, so the whole page is filled from the first line on.
    showPageAt(0);
    return true;
}

void CodeDisplay::setTxt(const QString& text)
{
    setPlainText(text);
}

QString CodeDisplay::getTxt() const
{
    return toPlainText();
}

void CodeDisplay::setVarValue(int code, int value)
{
    switch (code) {
    case kCodePosition:
        showPageAt(value);
        break;
    case kCodeLineNo:
        setCurrentLineNo(value);
        break;
    case kCodeFollow:
        // A shrunken view can leave the row below the new upper half: row 10 with m_upperHalf now
        // 5 goes back to 1.
        if (m_currentRow > m_upperHalf)
            m_currentRow = 1;
        m_follow = value != 0;
        break;
    default:
        break;
    }
}

void CodeDisplay::showPageAt(qint64 pos)
{
    if (m_path.isEmpty())
        return;
    const QString page = m_source.pageAt(pos);
    // An empty page leaves the former text, row and highlight in place.
    if (page.isEmpty())
        return;
    // Valid only after pageAt(), whose backward read sets it.
    m_currentRow = m_source.targetRow();
    setPlainText(page);
    moveToRow(m_currentRow);
}

void CodeDisplay::setCurrentLineNo(int lineNo)
{
    if (m_path.isEmpty())
        return;
    m_lineOffset = qMax(0, lineNo - m_currentRow);
    updateLineNumberAreaWidth(0);
    m_lineNumberArea->update();
}

void CodeDisplay::moveToRow(int row)
{
    // A view lower than one row has m_lineCount 0, hence the inner qMax; with fewer blocks than
    // rows the cursor stops at the last block.
    row = qBound(1, row, qMax(1, m_lineCount));
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, row - 1);
    setTextCursor(cursor);
    highlightCurrentLine();
}

int CodeDisplay::lineNumberAreaWidth() const
{
    int digits = 1;
    // 20 blocks and an offset of 990 make 1010, so four digits.
    for (int max = qMax(1, blockCount() + m_lineOffset); max >= 10; max /= 10)
        ++digits;
    return 3 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void CodeDisplay::updateLineNumberAreaWidth(int)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeDisplay::updateLineNumberArea(const QRect& rect, int dy)
{
    if (dy)
        m_lineNumberArea->scroll(0, dy);
    else
        m_lineNumberArea->update(0, rect.y(), lineNumberAreaWidth(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth(0);
}

void CodeDisplay::highlightCurrentLine()
{
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(QBrush(m_currentLineColor, Qt::SolidPattern));
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    selection.cursor = textCursor();
    selection.cursor.clearSelection();
    setExtraSelections({selection});
}

// Walks the blocks from the first visible one, adding up their heights, and stops below the area
// to repaint.
void CodeDisplay::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(m_lineNumberArea);
    painter.fillRect(event->rect(), m_lineNumBackgroundColor);
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber() + m_lineOffset + 1;
    int top = int(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + int(blockBoundingRect(block).height());
    const int rowHeight = int(1.3 * fontMetrics().height());
    painter.setPen(m_lineNumColor);
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, lineNumberAreaWidth(), rowHeight, Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(number));
        block = block.next();
        top = bottom;
        bottom = top + int(blockBoundingRect(block).height());
        ++number;
    }
}

void CodeDisplay::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    m_lineNumberArea->setGeometry(QRect(r.left(), r.top(), lineNumberAreaWidth(), r.height()));
    // 300 pixels give 21 rows, split into 11 above and 10 from the position on.
    const int rows = height() / kRowPixels;
    if (rows != m_lineCount)
        setLineCount(rows);
}

void CodeDisplay::keyPressEvent(QKeyEvent* event)
{
    // Accepted and dropped, so keys neither move the cursor off the highlighted row nor reach the
    // parent.
    event->accept();
}

void CodeDisplay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void CodeDisplay::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

// Goes back to the first page with offset 0, until the next position and line number arrive.
void CodeDisplay::fileChanged(const QString& path)
{
    openFile(path);
}

}  // namespace CODE_DISPLAY
