#pragma once

#include <QWidget>

class MdiChild;

// The line-number gutter on the left of a document window; the editor
// paints it.
class LineNumberArea : public QWidget
{
    Q_OBJECT

public:
    explicit LineNumberArea(MdiChild* editor);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MdiChild* codeEditor;
};
