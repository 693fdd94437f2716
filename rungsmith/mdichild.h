#pragma once

// One document of the editor: a plain-text editor with a line-number
// gutter, the current line highlighted, NC and macro colouring, and typing
// auto-format for NC programs. A file is read and written as FileText
// says (its encoding and line ends kept), the same as in the code editor;
// one that a save would not give back opens read-only and can be saved
// under another name. A text its file's encoding cannot hold is not saved
// over the file; Save As writes it whole in an encoding that holds it
// (FileText::holdingCodec), and says so. A file's suffix ("CNC" or
// "MARCO", any case) decides colouring and auto-format on load.

#include <QColor>
#include "filetext.h"

#include <QPlainTextEdit>

class Highlighter;
class LineNumberArea;

class MdiChild : public QPlainTextEdit
{
    Q_OBJECT

public:
    MdiChild();

    void newFile();
    bool loadFile(const QString& fileName);
    bool save();
    bool saveAs();
    // Writes the text in the file's encoding, or refuses naming the first
    // character it cannot hold.
    bool saveFile(const QString& fileName);
    QString userFriendlyCurrentFile() const;
    // The canonical path after a load or save; the untitled name before.
    QString curFile() const { return m_curFile; }
    bool untitled() const { return isUntitled; }
    bool autoFormatOn() const { return autoFormat; }
    Highlighter* syntaxHighlighter() const { return highlighter; }

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void documentWasModified();
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);
    void highlightCurrLine();
    void colourVisible();

private:
    bool maybeSave();
    // saveFile; with anyEncoding, a text the file's encoding cannot hold
    // is written whole in FileText::holdingCodec(), which the document
    // keeps from then on.
    bool write(const QString& fileName, bool anyEncoding);
    void setCurrentFile(const QString& fileName);
    bool autoFormatKey(QKeyEvent* event);
    void warn(const QString& text);
    void note(const QString& text);

    FileText fileText;  // how the file's bytes read as text, and back
    QString readOnlyWhy;
    QString m_curFile;
    bool isUntitled = true;
    bool autoFormat = true;
    LineNumberArea* lineNumberArea;
    Highlighter* highlighter;
    QColor lineColor;
};
