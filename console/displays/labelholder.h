#pragma once

// Holds a label whose text changes often (a polled value). A label lays out
// its parent at every new text; held here, it lays out nothing: the holder
// has no layout and keeps the label filling it. Its size hint is that of the
// widest text the label is meant to show, its minimum that of the widest
// text it has shown; only a text wider than any before (or a new font,
// style or minimum size) refits the holder, so no text is clipped. A text
// set while the holder is hidden is measured when it shows again.

#include <QString>
#include <QWidget>

class QLabel;

class LabelHolder : public QWidget
{
    Q_OBJECT
public:
    // Without a parent: takes the label's place in the layout of the label's
    // parent. With one: the caller places the holder.
    explicit LabelHolder(QLabel* label, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    // The widest text the label is meant to show; its hints are the holder's.
    void setWidestText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool fit() const;
    void refit();
    int textWidth(const QString& text) const;

    QLabel* m_label;
    QString m_widest;
    mutable QSize m_hint;
    mutable QSize m_minimumHint;
    // Width the label's minimum adds to its text: frame, margins, indent.
    mutable int m_chrome = 0;
    mutable bool m_dirty = false;
};
