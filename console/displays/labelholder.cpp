#include "labelholder.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>

LabelHolder::LabelHolder(QLabel* label, QWidget* parent)
    : QWidget(parent ? parent : label->parentWidget()), m_label(label)
{
    QWidget* owner = label->parentWidget();
    if (!parent && owner && owner->layout()) {
        // The label may sit in a nested layout: replaceWidget searches them.
        if (QLayoutItem* old = owner->layout()->replaceWidget(label, this))
            delete old;
    }
    const bool hidden = label->isHidden() && label->testAttribute(Qt::WA_WState_ExplicitShowHide);
    label->setParent(this);
    label->move(0, 0);
    label->installEventFilter(this);
    label->show();
    setHidden(hidden);
    refit();
}

void LabelHolder::setWidestText(const QString& text)
{
    m_widest = text;
    refit();
}

int LabelHolder::textWidth(const QString& text) const
{
    return QFontMetrics(m_label->font()).horizontalAdvance(text);
}

bool LabelHolder::fit() const
{
    // After a change of font or style the widths start anew.
    const bool fresh = m_dirty;
    m_dirty = false;
    const int current = textWidth(m_label->text());
    QSize hint = m_label->sizeHint();
    QSize minimumHint = m_label->minimumSizeHint();
    m_chrome = minimumHint.width() - current;
    if (!m_widest.isEmpty())
        hint.setWidth(qMax(hint.width(), textWidth(m_widest) + hint.width() - current));
    // The minimum follows the widest text shown and never shrinks back, so
    // the layout around does not move to and fro with the values.
    if (!fresh && m_minimumHint.isValid())
        minimumHint = minimumHint.expandedTo(m_minimumHint);
    hint = hint.expandedTo(minimumHint);
    if (hint == m_hint && minimumHint == m_minimumHint)
        return false;
    m_hint = hint;
    m_minimumHint = minimumHint;
    return true;
}

void LabelHolder::refit()
{
    setSizePolicy(m_label->sizePolicy());
    setMinimumSize(m_label->minimumSize());
    setMaximumSize(m_label->maximumSize());
    if (fit())
        updateGeometry();
}

QSize LabelHolder::sizeHint() const
{
    if (m_dirty)
        fit();
    return m_hint;
}

QSize LabelHolder::minimumSizeHint() const
{
    if (m_dirty)
        fit();
    return m_minimumHint;
}

// A new text asks for a layout here: only a text that no longer fits lays
// out the parent.
bool LabelHolder::event(QEvent* e)
{
    if (e->type() == QEvent::LayoutRequest) {
        // A layout that ignores the width hint needs no wider one.
        const bool widthHinted = sizePolicy().horizontalPolicy() != QSizePolicy::Ignored;
        if (m_dirty || m_label->minimumSize() != minimumSize() || m_label->maximumSize() != maximumSize()
            || m_label->sizePolicy() != sizePolicy()
            || (widthHinted && textWidth(m_label->text()) + m_chrome > m_minimumHint.width()))
            refit();
        return true;
    }
    // A text set while the holder was hidden asked for no layout.
    if (e->type() == QEvent::Show && textWidth(m_label->text()) + m_chrome > m_minimumHint.width())
        refit();
    return QWidget::event(e);
}

bool LabelHolder::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_label) {
        switch (e->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
        case QEvent::ContentsRectChange:
            // The label takes the change after this filter: fit when asked.
            m_dirty = true;
            updateGeometry();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void LabelHolder::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_label->setGeometry(rect());
}
