#include "coordinatedisplayitem.h"

#include "consolefiles.h"
#include "labelholder.h"
#include "ui_coordinatedisplayitem.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QSettings>

#include <limits>

namespace {

constexpr int kAxisCount = 42;
constexpr int kHeaderWidth = 15;
const char* const kAxisLetters = "XYZABC";

// Sample values a value row shows until polled, so the scale can be seen.
constexpr int kSamples[CoordinateDisplayItem::kPositions] = {99999999, 99999, -99999999};

// The smallest point size the values shrink to when the row is narrow; it
// stays readable. Below it the row asks for more width instead.
constexpr int kMinPointSize = 8;

// Width a text needs in a label of the given font, with a space's gap to
// the value beside it so neighbouring numbers do not run together.
int neededWidth(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(text.trimmed()) + metrics.horizontalAdvance(QLatin1Char(' '));
}

int clampDecimals(int decimals)
{
    return qBound(0, decimals, CoordinateDisplayItem::kMaxDecimals);
}

}  // namespace

CoordinateDisplayItem::CoordinateDisplayItem(QWidget* parent)
    : QFrame(parent), ui(new Ui::CoordinateDisplayItem)
{
    ui->setupUi(this);
    m_labels[0] = ui->Pos2;
    m_labels[1] = ui->Pos3;
    m_labels[2] = ui->Pos4;
    // New values repaint the values and lay out neither the row nor the dock.
    for (QLabel* label : m_labels)
        new LabelHolder(label);
    m_valueFont = ui->Pos2->font();
    for (int i = 0; i < kAxisCount; ++i)
        m_axisNames << axisName(i);
    readCoordinateTypes(QSettings(consolefiles::coordinateTypes(), QSettings::IniFormat));
}

CoordinateDisplayItem::~CoordinateDisplayItem()
{
    delete ui;
}

QString CoordinateDisplayItem::axisName(int index)
{
    if (index < 0 || index >= kAxisCount)
        return QString();
    QString name = QChar(kAxisLetters[index % 6]);
    if (index >= 6)
        name += QString::number(index / 6);
    return name;
}

void CoordinateDisplayItem::readCoordinateTypes(const QSettings& settings)
{
    const int count = qMin(settings.value(QStringLiteral("coordinateType/count"), 0).toInt(), kMaxCoordinateTypes);
    m_coorTypeNames.clear();
    m_startAddresses.clear();
    for (int t = 0; t < count; ++t) {
        const QString group = QStringLiteral("type%1/").arg(t);
        m_startAddresses << settings.value(group + QStringLiteral("startAddress"), 0).toInt();
        m_coorTypeNames << settings.value(group + QStringLiteral("name")).toString();
    }
}

// A value row is polled only when its axis and all three coordinate types
// exist; otherwise it would poll variables nobody chose.
bool CoordinateDisplayItem::polled() const
{
    if (m_kind != ValueRow || isHidden() || m_axis < 0 || m_axis >= kAxisCount)
        return false;
    for (int c : m_coor) {
        if (c < 0 || c >= m_startAddresses.size())
            return false;
    }
    return true;
}

QList<int> CoordinateDisplayItem::addressList() const
{
    QList<int> list;
    appendAddresses(list);
    return list;
}

void CoordinateDisplayItem::appendAddresses(QList<int>& list) const
{
    if (!polled())
        return;
    for (int c : m_coor)
        list << m_axis + m_startAddresses.at(c);
}

bool CoordinateDisplayItem::updateValues(QList<int>& values)
{
    if (!polled())
        return true;
    if (values.size() < kPositions)
        return false;
    int taken[kPositions];
    for (int k = 0; k < kPositions; ++k)
        taken[k] = values.takeFirst();
    showValues(taken);
    return true;
}

QString CoordinateDisplayItem::valueText(int value, int decimals)
{
    decimals = clampDecimals(decimals);
    const qint64 wide = value;
    const qint64 magnitude = wide < 0 ? -wide : wide;
    qint64 divisor = 1;
    for (int i = 0; i < decimals; ++i)
        divisor *= 10;
    QString text = QString::number(magnitude / divisor);
    if (decimals > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(magnitude % divisor, decimals, 10, QLatin1Char('0'));
    if (wide < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString CoordinateDisplayItem::headerText(const QString& name)
{
    const QString latin = QString::fromLatin1(name.toLatin1());
    return QString(qMax(0, kHeaderWidth - latin.size()), QLatin1Char(' ')) + latin;
}

void CoordinateDisplayItem::showValues(const int* values)
{
    // Polls bring the same values again and again: only a change makes a text.
    for (int k = 0; k < kPositions; ++k) {
        if (m_shownValid && m_shown[k] == values[k])
            continue;
        m_shown[k] = values[k];
        m_labels[k]->setText(valueText(values[k], m_decimals[k]));
    }
    m_shownValid = true;
}

// The width a position's text has: its holder's less the label's frame (the
// label follows its holder only once the holder gets its resize event).
int CoordinateDisplayItem::columnWidth(int position) const
{
    const QLabel* label = m_labels[position];
    return label->parentWidget()->width() - (label->width() - label->contentsRect().width());
}

QString CoordinateDisplayItem::widestText(int position) const
{
    if (m_kind != ValueRow)
        return m_labels[position]->text();
    return valueText(std::numeric_limits<int>::min(), m_decimals[position]);
}

// The three values share one point size: the form's size when the widest
// text each column's format can show fits, else the largest smaller size at
// which all of them fit. Sized for what the format can show, not for the
// texts of the moment, values gaining or losing digits change neither the
// columns' widths nor the font, so the dock and the window stay still.
void CoordinateDisplayItem::fitValueFont()
{
    QString widest[kPositions];
    QString key;
    for (int k = 0; k < kPositions; ++k) {
        widest[k] = widestText(k);
        key += widest[k] + QLatin1Char('|') + QString::number(columnWidth(k)) + QLatin1Char('|');
    }
    if (key == m_fitKey)
        return;
    m_fitKey = key;
    QFont smallest = m_valueFont;
    smallest.setPointSize(kMinPointSize);
    for (int k = 0; k < kPositions; ++k) {
        QLabel* label = m_labels[k];
        const int frame = label->width() - label->contentsRect().width();
        label->setMinimumWidth(neededWidth(smallest, widest[k]) + frame);
        // The holder's layout item, not the label's, sizes the column.
        label->parentWidget()->setMinimumWidth(label->minimumWidth());
    }
    QFont font = m_valueFont;
    for (int size = m_valueFont.pointSize(); size >= kMinPointSize; --size) {
        font.setPointSize(size);
        bool fits = true;
        for (int k = 0; k < kPositions; ++k)
            fits = fits && neededWidth(font, widest[k]) <= columnWidth(k);
        if (fits)
            break;
    }
    for (QLabel* label : m_labels) {
        if (label->font() != font)
            label->setFont(font);
    }
}

void CoordinateDisplayItem::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    fitValueFont();
}

void CoordinateDisplayItem::showHeader()
{
    ui->Pos1->setText(QStringLiteral(" "));
    for (int k = 0; k < kPositions; ++k) {
        const int c = m_coor[k];
        m_labels[k]->setText(headerText(c >= 0 && c < m_coorTypeNames.size() ? m_coorTypeNames.at(c) : QString()));
    }
    fitValueFont();
}

void CoordinateDisplayItem::showAxis()
{
    const QString name = axisName(m_axis);
    ui->Pos1->setText(name.isEmpty() ? QStringLiteral("?") : name);
}

void CoordinateDisplayItem::refresh()
{
    if (m_kind != ValueRow) {
        showHeader();
        return;
    }
    m_shownValid = false;
    showValues(kSamples);
    fitValueFont();
}

void CoordinateDisplayItem::renew(const QSettings& types)
{
    if (isHidden())
        show();
    if (!styleSheet().isEmpty())
        setStyleSheet(QString());
    readCoordinateTypes(types);
}

void CoordinateDisplayItem::load(const QString& prefix, QSettings& settings)
{
    m_axis = settings.value(prefix + QStringLiteral("axisID"), 0).toInt();
    for (int k = 0; k < kPositions; ++k) {
        m_decimals[k] = clampDecimals(settings.value(prefix + QStringLiteral("pointNum%1").arg(k), 0).toInt());
        m_coor[k] = settings.value(prefix + QStringLiteral("coorID%1").arg(k), 0).toInt();
    }
    if (settings.value(prefix + QStringLiteral("type"), 0).toInt() == 0) {
        m_kind = ValueRow;
        refresh();
        showAxis();
    } else {
        m_kind = HeaderRow;
        showHeader();
    }
}

void CoordinateDisplayItem::save(const QString& prefix, QSettings& settings) const
{
    settings.setValue(prefix + QStringLiteral("type"), m_kind);
    settings.setValue(prefix + QStringLiteral("axisID"), m_axis);
    for (int k = 0; k < kPositions; ++k) {
        settings.setValue(prefix + QStringLiteral("pointNum%1").arg(k), m_decimals[k]);
        settings.setValue(prefix + QStringLiteral("coorID%1").arg(k), m_coor[k]);
    }
}

void CoordinateDisplayItem::setType(int kind)
{
    m_kind = kind == ValueRow ? ValueRow : HeaderRow;
    refresh();
    if (m_kind == ValueRow)
        showAxis();
}

void CoordinateDisplayItem::setAxisID(int index)
{
    m_axis = index;
    showAxis();
}

void CoordinateDisplayItem::setCoorType(int index, int position)
{
    if (position < 1 || position > kPositions)
        return;
    m_coor[position - 1] = index;
    refresh();
}

void CoordinateDisplayItem::setPointNum(int decimals, int position)
{
    if (position < 1 || position > kPositions)
        return;
    m_decimals[position - 1] = clampDecimals(decimals);
    refresh();
}

int CoordinateDisplayItem::coorID(int position) const
{
    return position >= 1 && position <= kPositions ? m_coor[position - 1] : 0;
}

int CoordinateDisplayItem::pointNum(int position) const
{
    return position >= 1 && position <= kPositions ? m_decimals[position - 1] : 0;
}

QString CoordinateDisplayItem::axisText() const
{
    return ui->Pos1->text();
}

QString CoordinateDisplayItem::positionText(int position) const
{
    return position >= 1 && position <= kPositions ? m_labels[position - 1]->text() : QString();
}

void CoordinateDisplayItem::showSelected()
{
    setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
}

void CoordinateDisplayItem::showUnselected()
{
    setStyleSheet(QStringLiteral("color: rgb(0, 0, 0)"));
}

bool CoordinateDisplayItem::event(QEvent* e)
{
    if (e->type() == QEvent::MouseButtonDblClick)
        emit onDisplayItemDbCLicked(this);
    return QFrame::event(e);
}
