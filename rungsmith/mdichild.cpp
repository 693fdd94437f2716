/*
 * Carries one document from bytes to text and back, and draws its gutter and colours. loadFile
 * picks the colouring by suffix, decodes the bytes into the document and then tests whether a save
 * would reproduce them; if not, the document is read-only. save, saveAs and saveFile all end in
 * write, which commits its changes only after the file has been replaced. setCurrentFile marks a
 * finished load or save by clearing the modified flag that maybeSave reads. Update and scroll
 * signals keep the gutter and the on-screen colouring current.
 */
#include "mdichild.h"

#include "filereplace.h"
#include "highlighter.h"
#include "linenumberarea.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>

namespace {

// Numbers the untitled documents for the program's life; never reused.
int untitledCounter = 1;

const char* const dialogTitle = QT_TRANSLATE_NOOP("MdiChild", "多文档编辑器");

// Judges by the part after the last dot: "part.cnc" gives true, "part.cnc.txt" false.
bool formatsBySuffix(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toUpper();
    return suffix == QLatin1String("CNC") || suffix == QLatin1String("MARCO");
}

}  // namespace

MdiChild::MdiChild() : QPlainTextEdit(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Lightening by 180 percent pushes the brightness past its limit of 255, and the excess of 204
    // comes off the saturation, leaving 51: a pale yellow.
    lineColor = QColor(Qt::yellow).lighter(180);
    highlighter = new Highlighter(document());
    lineNumberArea = new LineNumberArea(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &MdiChild::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &MdiChild::updateLineNumberArea);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &MdiChild::highlightCurrLine);
    // Lines come on screen by scrolling (keys, wheel, scroll bar, a moved
    // cursor), by edits and by resizing; every one but resizing comes with
    // an update request, a scroll while hidden with a scroll-bar move only.
    connect(this, &QPlainTextEdit::updateRequest, this, &MdiChild::colourVisible);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MdiChild::colourVisible);
    updateLineNumberAreaWidth(0);
    highlightCurrLine();
}

void MdiChild::newFile()
{
    isUntitled = true;
    m_curFile = tr("未命名文档%1.txt").arg(untitledCounter++);
    setWindowTitle(m_curFile + QStringLiteral("[*]") + tr(" - 多文档编辑器"));
    connect(document(), &QTextDocument::contentsChanged, this, &MdiChild::documentWasModified,
            Qt::UniqueConnection);
}

bool MdiChild::loadFile(const QString& fileName)
{
    // Read whole or not at all: a read that failed midway is no shorter
    // file to edit and save back.
    QByteArray bytes;
    QString error;
    if (!filereplace::readAll(fileName, &bytes, &error)) {
        // Both texts go into one arg call, so a percent sign in the file name isn't taken for a
        // placeholder.
        warn(tr("无法读取文件 %1:\n%2.").arg(fileName, error));
        return false;
    }
    // Colouring is chosen before the text arrives, so it is coloured as it comes.
    autoFormat = formatsBySuffix(fileName);
    if (autoFormat)
        highlighter->setNcMacroRules();
    else
        highlighter->clearRules();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The lines on screen are coloured at once, the rest from the event loop:
    // a large file shows without waiting for all of it to be coloured.
    highlighter->stopBackground();
    highlighter->setDeferred(autoFormat);
    setPlainText(fileText.decode(bytes));
    highlighter->setDeferred(false);
    // Background colouring has to be started before colourVisible, which otherwise returns at
    // once.
    if (autoFormat) {
        highlighter->colourInBackground();
        colourVisible();
    }
    // A text that would not save back as these bytes is shown read-only,
    // with the reason; it can still be saved under another name.
    readOnlyWhy = fileText.changeOnSave(FileText::textOf(document()), bytes);
    setReadOnly(!readOnlyWhy.isEmpty());
    QApplication::restoreOverrideCursor();

    setCurrentFile(fileName);
    connect(document(), &QTextDocument::contentsChanged, this, &MdiChild::documentWasModified,
            Qt::UniqueConnection);
    if (!readOnlyWhy.isEmpty())
        warn(tr("%1 以只读方式打开：%2。").arg(fileName, readOnlyWhy));
    return true;
}

bool MdiChild::save()
{
    // An untitled document has no path yet, so it asks for one. A false result, also from a
    // cancelled dialog, makes maybeSave keep the window open.
    return isUntitled ? saveAs() : saveFile(m_curFile);
}

bool MdiChild::saveAs()
{
    const QString fileName = QFileDialog::getSaveFileName(this, tr("另存为"), m_curFile);
    if (fileName.isEmpty())
        return false;
    return write(fileName, true);
}

bool MdiChild::saveFile(const QString& fileName)
{
    return write(fileName, false);
}

bool MdiChild::write(const QString& fileName, bool anyEncoding)
{
    // The file ends with its old text or the new one whole, and keeps all
    // but its bytes.
    if (isReadOnly() && QFileInfo(fileName).canonicalFilePath() == m_curFile) {
        // Canonical paths are compared, so a link to the opened file is refused as well. A name
        // not on disk yet has an empty canonical path and doesn't match.
        warn(tr("无法写入文件 %1:\n%2.").arg(fileName, tr("文件以只读方式打开：%1").arg(readOnlyWhy)));
        return false;
    }
    const QString text = FileText::textOf(document());
    // The encoding may change below; each failure after that puts this copy back, so a refused
    // save leaves the document's encoding as it was.
    const FileText before = fileText;
    // Written whole in one encoding, never part in another.
    QString recoded;
    // Only Save As may switch the encoding. A plain save keeps the file's own and is refused below
    // when a character doesn't fit.
    if (anyEncoding && !fileText.canEncode(text)) {
        recoded = tr("文件的编码（%1）无法保存文本中的字符，全文已以 %2 编码保存")
                      .arg(QString::fromLatin1(fileText.codec()), QString::fromLatin1(FileText::holdingCodec()));
        fileText.setCodec(FileText::holdingCodec());
    }
    int line = 0;
    const QString notHeld = fileText.firstNotHeld(text, &line);
    if (!notHeld.isEmpty()) {
        warn(tr("无法写入文件 %1:\n%2.")
                 .arg(fileName, tr("文本含有文件编码（%1）无法保存的字符：第%2行的“%3”")
                                    .arg(QString::fromLatin1(fileText.codec()))
                                    .arg(line)
                                    .arg(notHeld)));
        fileText = before;
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Used in two cases: why the replacement failed, or, after a successful one, something the
    // user should still be told.
    QString reason;
    const auto outcome = filereplace::replace(fileName, fileText.encode(text), &reason);
    QApplication::restoreOverrideCursor();
    if (outcome != filereplace::Outcome::Replaced) {
        warn(tr("无法写入文件 %1:\n%2.").arg(fileName, reason));
        fileText = before;
        return false;
    }
    fileText.saved(text);
    // Comes after the replacement: canonicalFilePath is empty for a file that doesn't exist, and a
    // new name doesn't until then.
    setCurrentFile(fileName);
    // Under another name the file holds what a save of this text gives.
    if (isReadOnly()) {
        setReadOnly(false);
        readOnlyWhy.clear();
        // Read-only documents have no line highlight; it is drawn now without waiting for the
        // cursor to move.
        highlightCurrLine();
    }
    QStringList notes;
    for (const QString& said : {recoded, reason}) {
        if (!said.isEmpty())
            notes << said;
    }
    if (!notes.isEmpty())
        note(tr("已保存 %1:\n%2.").arg(fileName, notes.join(QStringLiteral("。\n"))));
    return true;
}

void MdiChild::warn(const QString& text)
{
    QMessageBox::warning(this, tr(dialogTitle), text);
}

void MdiChild::note(const QString& text)
{
    QMessageBox::information(this, tr(dialogTitle), text);
}

QString MdiChild::userFriendlyCurrentFile() const
{
    return QFileInfo(m_curFile).fileName();
}

void MdiChild::setCurrentFile(const QString& fileName)
{
    m_curFile = QFileInfo(fileName).canonicalFilePath();
    isUntitled = false;
    document()->setModified(false);
    // setModified emits no contentsChanged, so documentWasModified doesn't run and the window's
    // flag is cleared here.
    setWindowModified(false);
    setWindowTitle(userFriendlyCurrentFile() + QStringLiteral("[*]"));
}

void MdiChild::documentWasModified()
{
    // Reads the flag rather than setting true, so undoing back to the saved text removes the
    // modified sign.
    setWindowModified(document()->isModified());
}

void MdiChild::closeEvent(QCloseEvent* event)
{
    // An ignored close keeps the sub-window in the area, which is how the main window learns that
    // the user cancelled.
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

// True means the document may go: it is unchanged, was saved, or the user chose no. Yes followed
// by a cancelled file dialog or a failed write gives false, so the text isn't lost with the
// window.
bool MdiChild::maybeSave()
{
    if (!document()->isModified())
        return true;
    QMessageBox box(QMessageBox::Warning, tr(dialogTitle),
                    tr("是否保存对“%1”的更改？").arg(userFriendlyCurrentFile()), QMessageBox::NoButton);
    QPushButton* yes = box.addButton(tr("是(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(tr("否(&N)"), QMessageBox::NoRole);
    box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == yes)
        return save();
    return box.clickedButton() == no;
}

void MdiChild::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu;
    const bool selection = textCursor().hasSelection();
    const bool empty = document()->isEmpty();
    menu.addAction(tr("撤销(&U)"), this, &QPlainTextEdit::undo, QKeySequence::Undo)
        ->setEnabled(document()->isUndoAvailable());
    menu.addAction(tr("恢复(&R)"), this, &QPlainTextEdit::redo, QKeySequence::Redo)
        ->setEnabled(document()->isRedoAvailable());
    menu.addSeparator();
    menu.addAction(tr("剪切(&T)"), this, &QPlainTextEdit::cut, QKeySequence::Cut)->setEnabled(selection);
    menu.addAction(tr("复制(&C)"), this, &QPlainTextEdit::copy, QKeySequence::Copy)->setEnabled(selection);
    menu.addAction(tr("粘贴(&P)"), this, &QPlainTextEdit::paste, QKeySequence::Paste);
    menu.addAction(tr("清空"), this, &QPlainTextEdit::clear)->setEnabled(!empty);
    menu.addSeparator();
    menu.addAction(tr("全选"), this, &QPlainTextEdit::selectAll, QKeySequence::SelectAll)->setEnabled(!empty);
    menu.exec(event->globalPos());
}

void MdiChild::keyPressEvent(QKeyEvent* event)
{
    // autoFormat starts true, so an untitled document is formatted too; a load then decides by
    // suffix.
    if (autoFormat && autoFormatKey(event))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

// The NC notation as it is typed. Keys with Ctrl or Alt, and every other
// key, go to the normal handling untouched (a selection is removed only by
// what that handling does). Returns true when the key was consumed.
bool MdiChild::autoFormatKey(QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    const int key = event->key();
    QTextCursor cursor = textCursor();
    if (key == Qt::Key_BracketLeft) {
        cursor.removeSelectedText();
        cursor.insertText(QStringLiteral("[]"));
        cursor.movePosition(QTextCursor::Left);
        setTextCursor(cursor);
        return true;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        cursor.removeSelectedText();
        const int position = cursor.position();
        // A letter right after a digit or dot starts a new word: x typed after "G1" gives "G1 X",
        // after "G" just "GX". At position 0 nothing comes before, and the null character matches
        // neither test.
        const QChar before = position > 0 ? document()->characterAt(position - 1) : QChar();
        if (before.isDigit() || before == QLatin1Char('.'))
            cursor.insertText(QStringLiteral(" "));
        cursor.insertText(event->text().toUpper());
        setTextCursor(cursor);
        return true;
    }
    if (key == Qt::Key_Return) {
        cursor.removeSelectedText();
        // Moving to the end keeps Return in mid-line from splitting it. "G0 X1" becomes "G0 X1;",
        // an empty line becomes ";", and a line with a semicolon anywhere gets no second one.
        cursor.movePosition(QTextCursor::EndOfBlock);
        if (!cursor.block().text().contains(QLatin1Char(';')))
            cursor.insertText(QStringLiteral(";"));
        setTextCursor(cursor);
        return false;  // the normal handling opens the new line
    }
    return false;
}

int MdiChild::lineNumberAreaWidth() const
{
    int digits = 1;
    // Counts decimal digits: 250 lines go 250, 25, 2, which makes 3. The gutter widens at 10, 100
    // and so on.
    for (int max = qMax(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    return 3 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

// The argument goes unused, as the width is worked out from blockCount, so callers may pass 0.
void MdiChild::updateLineNumberAreaWidth(int)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void MdiChild::updateLineNumberArea(const QRect& rect, int dy)
{
    // A scroll shifts the pixels already drawn; without one just the changed strip is repainted.
    if (dy)
        lineNumberArea->scroll(0, dy);
    else
        lineNumberArea->update(0, rect.y(), lineNumberArea->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth(0);
}

void MdiChild::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect contents = contentsRect();
    lineNumberArea->setGeometry(QRect(contents.left(), contents.top(), lineNumberAreaWidth(), contents.height()));
    colourVisible();
}

void MdiChild::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    // A widget can be painted only during its own paint event, so this must be reached through
    // LineNumberArea::paintEvent.
    QPainter painter(lineNumberArea);
    painter.fillRect(event->rect(), QColor(160, 160, 164));
    painter.setPen(Qt::white);
    // Starts at the first block on screen and stops below the area to repaint, so the cost depends
    // on the window and not on the file's length. Each block's bottom becomes the next one's top.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = lineNumberArea->width();
    const int height = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, width, height, Qt::AlignLeft, QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}

void MdiChild::colourVisible()
{
    if (!highlighter->colouringInBackground())
        return;
    const QTextBlock first = firstVisibleBlock();
    const QPointF offset = contentOffset();
    const int bottom = viewport()->height();
    // The range ends with the last block whose top is within the viewport, so a partly visible
    // line counts; it holds at least the first block.
    QTextBlock last = first;
    for (QTextBlock b = first; b.isValid() && blockBoundingGeometry(b).translated(offset).top() <= bottom; b = b.next())
        last = b;
    highlighter->colourAhead(first, last);
}

void MdiChild::highlightCurrLine()
{
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QTextEdit::ExtraSelection selection;
        selection.format.setBackground(lineColor);
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selection.cursor = textCursor();
        // Without this a selection over several lines would be painted in full, not just the
        // cursor's line.
        selection.cursor.clearSelection();
        selections.append(selection);
    }
    // For a read-only document the list is empty, which removes an earlier highlight.
    setExtraSelections(selections);
}
