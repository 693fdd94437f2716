/*
 * Turns six polled controller values into one scrolling line of text. updateValues() takes them in
 * the order addressList() gives, builds the text through lineFor() and shows the widget; with
 * types and main numbers all 0 it stops the timer and hides. While an error stands, the timer
 * calls updateIndex(), which advances the step counter from which paintEvent() derives the text's
 * position.
 */
#include "nerrordisplay.h"

#include <QPainter>

namespace {

// The two error records: type, main number, sub number each.
const QList<int> kErrorVariables = {20240, 20241, 20242, 110060, 110061, 110062};
constexpr int kBaseline = 15;

}  // namespace

NErrorDisplay::NErrorDisplay(QWidget* parent) : QLabel(parent)
{
    setMinimumHeight(25);
    m_charWidth = fontMetrics().horizontalAdvance(QLatin1Char('a'));
    connect(&m_timer, &QTimer::timeout, this, &NErrorDisplay::updateIndex);
    // -1 differs from a fresh record's 0, so the first report builds its text even if its numbers
    // are 0.
    m_previousA.mainNumber = m_previousA.subNumber = -1;
    m_previousB.mainNumber = m_previousB.subNumber = -1;
    hide();
    // Opened relative to the working folder, beside the program's data.
    m_catalog = new ErrorTextCatalog(QStringLiteral("error.ini"), QString());
    setStyleSheet(QStringLiteral("background-color: rgb(255, 0, 0);color: rgb(255, 255, 255);"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

NErrorDisplay::~NErrorDisplay()
{
    delete m_catalog;
}

QList<int> NErrorDisplay::addressList() const
{
    return kErrorVariables;
}

QString NErrorDisplay::recordLine(const QString& t)
{
    // Five parts are required; the detail p[4] is put before the time p[3]. Any other count
    // returns the text unchanged.
    const QStringList p = t.split(QLatin1Char('/'));
    if (p.size() != 5)
        return t;
    return tr(" 类型:") + p[0] + tr(" 主错误号:") + p[1] + tr(" 副错误号:") + p[2] + tr(" 详细:") + p[4] + tr(" 时间:")
           + p[3];
}

QString NErrorDisplay::lineFor(const ErrorRecord& r) const
{
    return recordLine(m_catalog->text(quint16(r.type), quint16(r.mainNumber), r.subNumber, r.line));
}

void NErrorDisplay::updateValues(QList<int>& values)
{
    // A short list stays untouched; otherwise six values leave its front.
    if (values.size() < kValueCount)
        return;
    m_a.type = values.takeFirst();
    m_a.mainNumber = values.takeFirst();
    m_a.subNumber = values.takeFirst();
    m_b.type = values.takeFirst();
    m_b.mainNumber = values.takeFirst();
    m_b.subNumber = values.takeFirst();

    if (m_a.mainNumber == 0 && m_b.mainNumber == 0 && m_a.type == 0 && m_b.type == 0) {
        m_timer.stop();
        hide();
        return;
    }
    // A change of type alone keeps the text.
    if (m_a.mainNumber != m_previousA.mainNumber || m_b.mainNumber != m_previousB.mainNumber
        || m_a.subNumber != m_previousA.subNumber || m_b.subNumber != m_previousB.subNumber) {
        m_timer.stop();
        m_step = 0;
        m_text = lineFor(m_a) + lineFor(m_b);
        m_previousA = m_a;
        m_previousB = m_b;
    }
    // Starting a running timer would restart its interval, so polls faster than kStepMs would keep
    // it from firing.
    if (!m_timer.isActive())
        m_timer.start(kStepMs);
    show();
}

void NErrorDisplay::updateIndex()
{
    // update() only schedules the paint, which therefore sees the step raised below.
    update();
    ++m_step;
}

void NErrorDisplay::paintEvent(QPaintEvent* e)
{
    QLabel::paintEvent(e);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(width() - m_charWidth * m_step, kBaseline, m_text);
    // Step 0 starts at the right edge; 30 characters run until step 80, the first above 30 + 49.
    if (m_text.size() + kTrailingSteps < m_step)
        m_step = 0;
}
