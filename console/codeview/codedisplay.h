#pragma once

// Read-only view of an NC program: one page of lines around a byte position
// the controller reports, with a gutter of true line numbers and the row of
// that position highlighted. The page is read from the file for every new
// position; the file is never held in memory.

#include "linepagedsource.h"

#include <QColor>
#include <QPlainTextEdit>

namespace CODE_DISPLAY {

class LineNumberArea;

class CodeDisplay : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(unsigned int channelNo READ channelNo WRITE setChannelNo)
    Q_PROPERTY(QColor lineNumBackgroundColor READ lineNumBackgroundColor WRITE setLineNumBackgroundColor)
    Q_PROPERTY(QColor lineNumColor READ lineNumColor WRITE setLineNumColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor currentLineColor READ currentLineColor WRITE setCurrentLineColor)
    Q_PROPERTY(int lineCount READ lineCount WRITE setLineCount)

public:
    // Codes of setVarValue.
    static constexpr int kCodePosition = 10228;
    static constexpr int kCodeLineNo = 10229;
    static constexpr int kCodeFollow = 80;
    // Pixels per row whatever the font.
    static constexpr int kRowPixels = 14;

    explicit CodeDisplay(QWidget* parent = nullptr);
    ~CodeDisplay() override;

    // 10228: show the page around a byte position; 10229: the line number of
    // that position (give 10228 first); 80: follow flag. Others are ignored.
    void setVarValue(int code, int value);

    unsigned int channelNo() const { return m_channelNo; }
    void setChannelNo(unsigned int channel);
    QColor lineNumBackgroundColor() const { return m_lineNumBackgroundColor; }
    void setLineNumBackgroundColor(const QColor& color);
    QColor lineNumColor() const { return m_lineNumColor; }
    void setLineNumColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QColor currentLineColor() const { return m_currentLineColor; }
    void setCurrentLineColor(const QColor& color);
    int lineCount() const { return m_lineCount; }
    void setLineCount(int count);

    int lineOffset() const { return m_lineOffset; }
    int currentRow() const { return m_currentRow; }
    int upperHalf() const { return m_upperHalf; }
    QString filePath() const { return m_path; }
    bool following() const { return m_follow; }
    const LinePagedSource& source() const { return m_source; }

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);

public slots:
    bool openFile(const QString& path);
    void setTxt(const QString& text);
    QString getTxt() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void updateLineNumberAreaWidth(int blockCount);
    void highlightCurrentLine();
    void updateLineNumberArea(const QRect& rect, int dy);
    void fileChanged(const QString& path);

private:
    void showPageAt(qint64 pos);
    void setCurrentLineNo(int lineNo);
    void moveToRow(int row);

    LineNumberArea* m_lineNumberArea = nullptr;
    int m_lineOffset = 0;
    int m_lineCount = 1;
    int m_upperHalf = 0;
    unsigned int m_channelNo = 1;
    QColor m_currentLineColor;
    QColor m_backgroundColor;
    QColor m_lineNumColor;
    QColor m_lineNumBackgroundColor;
    QString m_path;
    LinePagedSource m_source;
    int m_currentRow = 0;
    bool m_follow = false;
};

class LineNumberArea : public QWidget
{
    Q_OBJECT
public:
    explicit LineNumberArea(CodeDisplay* view) : QWidget(view), m_view(view) {}
    QSize sizeHint() const override { return QSize(m_view->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent* event) override { m_view->lineNumberAreaPaintEvent(event); }

private:
    CodeDisplay* m_view;
};

}  // namespace CODE_DISPLAY
