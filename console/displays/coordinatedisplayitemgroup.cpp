/*
 * Shows a column of coordinate rows and keeps three things in step: the item list, the layout and
 * the saved visibility flags. Index 0 is meant for the header, so an axis row's number is also its
 * index in m_items. Polling takes two passes over the visible items, one collecting addresses and
 * one handing out values, both in list order. A double click and the default selection share one
 * path, which moves the highlight and then emits the signal. Visibility flags are written when the
 * menu is toggled and read back at construction, on loading and on each show event.
 */
#include "coordinatedisplayitemgroup.h"

#include "consolefiles.h"
#include "coordinatedisplayitem.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Indexed by row number minus one, because row 0 is the header and has no letter.
const char* const kLetters[CoordinateDisplayItemGroup::kAxisRows] = {"X", "Y", "Z", "A", "B", "C"};

// Row 1 gives "CoordinateDisplay/X" and row 6 "CoordinateDisplay/C"; row must lie in 1 to
// kAxisRows. The key holds no group name, so the groups share one flag per axis.
QString flagKey(int row)
{
    return QStringLiteral("CoordinateDisplay/") + QLatin1String(kLetters[row - 1]);
}

}  // namespace

CoordinateDisplayItemGroup::CoordinateDisplayItemGroup(QWidget* parent) : QFrame(parent)
{
    buildForm();
    // The header goes into the list directly and not through addItem(), so a double click on it is
    // not connected and cannot move the highlight.
    auto* header = new CoordinateDisplayItem;
    header->setType(CoordinateDisplayItem::HeaderRow);
    m_layout->addWidget(header);
    m_items << header;

    QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
    flags.setIniCodec("UTF-8");
    for (int i = 0; i < kAxisRows; ++i) {
        auto* item = new CoordinateDisplayItem;
        item->setAxisID(i);
        // The index counts from 0 and the position from 1, so position 1 starts with type index 0,
        // position 2 with index 1, and so on.
        for (int k = 1; k <= CoordinateDisplayItem::kPositions; ++k)
            item->setCoorType(k - 1, k);
        item->setType(CoordinateDisplayItem::ValueRow);
        item->setVisible(flags.value(flagKey(i + 1), true).toBool());
        addItem(item);
    }
}

CoordinateDisplayItemGroup::CoordinateDisplayItemGroup(const QString& prefix, QSettings& settings, QWidget* parent)
    : QFrame(parent)
{
    buildForm();
    loadItems(prefix, settings);
}

void CoordinateDisplayItemGroup::buildForm()
{
    setObjectName(QStringLiteral("CoordinateDisplayItemGroup"));
    resize(400, 300);
    setStyleSheet(QString());
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(4);
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // This empty row layout enters the vertical layout first, so the items added later come below
    // it.
    m_headerLayout = new QHBoxLayout;
    m_headerLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_headerLayout->setSpacing(2);
    m_layout->addLayout(m_headerLayout);
}

CoordinateDisplayItemGroup::~CoordinateDisplayItemGroup()
{
    // The items are also child widgets. Deleting them here takes them off the child list, so the
    // base destructor does not delete them a second time.
    qDeleteAll(m_items);
}

// Keeps the list order equal to the order on screen, which the index-based row access relies on,
// and connects the double click.
void CoordinateDisplayItemGroup::addItem(CoordinateDisplayItem* item)
{
    m_items << item;
    m_layout->addWidget(item);
    connect(item, &CoordinateDisplayItem::onDisplayItemDbCLicked, this,
            &CoordinateDisplayItemGroup::sendDbClickedSignal);
}

// The items already here are loaded again rather than rebuilt: each comes
// back as a new one would be, shown and not highlighted, with the coordinate
// types read anew.
void CoordinateDisplayItemGroup::loadItems(const QString& prefix, QSettings& settings)
{
    // A missing entry gives 3 items, a stored 150 gives 99, and a negative or unreadable number
    // gives 0, which empties the group.
    const int n = qMax(0, qMin(settings.value(prefix + QStringLiteral("/ItemSize"), 3).toInt(), kMaxItems));
    // Cleared before any item is deleted, so that no pointer to a deleted item stays behind for
    // clearSelection() to use.
    m_highlighted.clear();
    const QSettings types(consolefiles::coordinateTypes(), QSettings::IniFormat);
    // Surplus items go from the end, so the remaining indexes keep their meaning. With 7 items and
    // n = 3 four are deleted; with 2 items and n = 5 two are loaded again and three are created
    // below.
    while (m_items.size() > n) {
        CoordinateDisplayItem* item = m_items.takeLast();
        m_layout->removeWidget(item);
        delete item;
    }
    for (int i = 0; i < n; ++i) {
        const QString itemPrefix = prefix + QStringLiteral("-item%1/").arg(i);
        if (i < m_items.size()) {
            CoordinateDisplayItem* item = m_items.at(i);
            // The reset comes before load(), so the stored settings are applied to a fresh state
            // and are not wiped by it.
            item->renew(types);
            item->load(itemPrefix, settings);
        } else {
            auto* item = new CoordinateDisplayItem;
            item->load(itemPrefix, settings);
            addItem(item);
        }
    }
    // A group already on screen gets no show event to hide its flagged rows.
    if (isVisible())
        hideFlaggedRows();
}

// Writes the keys loadItems() reads: the count under "/ItemSize" and item 2 under the prefix plus
// "-item2/". Hidden items are saved too.
void CoordinateDisplayItemGroup::saveItems(const QString& prefix, QSettings& settings) const
{
    settings.setValue(prefix + QStringLiteral("/ItemSize"), m_items.size());
    for (int i = 0; i < m_items.size(); ++i)
        m_items.at(i)->save(prefix + QStringLiteral("-item%1/").arg(i), settings);
}

QList<int> CoordinateDisplayItemGroup::addressList() const
{
    QList<int> list;
    appendAddresses(list);
    return list;
}

void CoordinateDisplayItemGroup::appendAddresses(QList<int>& list) const
{
    // The visible items' addresses in their order, into one list: the
    // dock's list is built for every poll.
    for (CoordinateDisplayItem* item : m_items) {
        // isVisible() is also false while a parent is hidden, so a group that is not on screen
        // adds no addresses.
        if (item->isVisible())
            item->appendAddresses(list);
    }
}

// Visits the same items in the same order as appendAddresses(), so a row shown or hidden between
// the two calls changes who takes part. The first visible item that returns false ends the pass,
// and the items after it are not updated. With no visible items the result is true.
bool CoordinateDisplayItemGroup::updateValues(QList<int>& values)
{
    for (CoordinateDisplayItem* item : qAsConst(m_items)) {
        if (item->isVisible() && !item->updateValues(values))
            return false;
    }
    return true;
}

void CoordinateDisplayItemGroup::setCoorType(int index, int position)
{
    for (CoordinateDisplayItem* item : qAsConst(m_items))
        item->setCoorType(index, position);
}

void CoordinateDisplayItemGroup::setPointNum(int decimals, int position)
{
    for (CoordinateDisplayItem* item : qAsConst(m_items))
        item->setPointNum(decimals, position);
}

// The old highlight is removed before the new one is set, so at most one item of this group is
// highlighted. The signal comes last, when highlighted() already holds the new item.
void CoordinateDisplayItemGroup::sendDbClickedSignal(CoordinateDisplayItem* item)
{
    clearSelection();
    item->showSelected();
    m_highlighted << item;
    emit onDisplayItemDbCLicked(item, this);
}

void CoordinateDisplayItemGroup::clearSelection()
{
    for (CoordinateDisplayItem* item : qAsConst(m_highlighted))
        item->showUnselected();
    m_highlighted.clear();
}

void CoordinateDisplayItemGroup::selectDefaultItem()
{
    // Index 1 is the first row after the header; a group with one item or none selects nothing and
    // emits nothing.
    if (m_items.size() > 1)
        sendDbClickedSignal(m_items.at(1));
}

QMenu* CoordinateDisplayItemGroup::buildVisibilityMenu()
{
    using Slot = void (CoordinateDisplayItemGroup::*)(bool);
    // The toggled signal carries only the check state and no row, so each axis has its own slot,
    // stored at row minus one.
    static const Slot handlers[kAxisRows] = {
        &CoordinateDisplayItemGroup::setXCoorVisible, &CoordinateDisplayItemGroup::setYCoorVisible,
        &CoordinateDisplayItemGroup::setZCoorVisible, &CoordinateDisplayItemGroup::setACoorVisible,
        &CoordinateDisplayItemGroup::setBCoorVisible, &CoordinateDisplayItemGroup::setCCoorVisible};
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive the caller; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int row = 1; row <= kAxisRows; ++row) {
        QAction* action = menu->addAction(tr("是否显示") + QLatin1String(kLetters[row - 1]));
        action->setCheckable(true);
        // A group with fewer rows offers the missing ones disabled.
        const bool present = row < m_items.size();
        // With a header and three axis rows the size is 4: rows 1 to 3 can be toggled, and rows 4
        // to 6 are disabled and unchecked.
        action->setEnabled(present);
        action->setChecked(present && m_items.at(row)->isVisible());
        // Connected after setChecked(), since otherwise setting the initial state would already
        // run the slot and write the flag.
        connect(action, &QAction::toggled, this, handlers[row - 1]);
    }
    return menu;
}

void CoordinateDisplayItemGroup::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        buildVisibilityMenu()->popup(QCursor::pos());
        e->accept();
        return;
    }
    QFrame::mousePressEvent(e);
}

void CoordinateDisplayItemGroup::showEvent(QShowEvent* e)
{
    hideFlaggedRows();
    QFrame::showEvent(e);
}

// Rows whose flag is off are hidden; the others are left as they are.
void CoordinateDisplayItemGroup::hideFlaggedRows()
{
    QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
    flags.setIniCodec("UTF-8");
    for (int row = 1; row <= kAxisRows && row < m_items.size(); ++row) {
        if (!flags.value(flagKey(row), true).toBool())
            m_items.at(row)->hide();
    }
}

// The flag is stored even when the group has no such row. Another group picks up the new flag when
// it is next shown or loaded, and then only to hide a row.
void CoordinateDisplayItemGroup::setAxisRowVisible(int row, bool visible)
{
    if (row < m_items.size())
        m_items.at(row)->setVisible(visible);
    QSettings flags(consolefiles::dialogProtocol(), QSettings::IniFormat);
    flags.setIniCodec("UTF-8");
    flags.setValue(flagKey(row), visible);
}

void CoordinateDisplayItemGroup::setXCoorVisible(bool visible) { setAxisRowVisible(1, visible); }
void CoordinateDisplayItemGroup::setYCoorVisible(bool visible) { setAxisRowVisible(2, visible); }
void CoordinateDisplayItemGroup::setZCoorVisible(bool visible) { setAxisRowVisible(3, visible); }
void CoordinateDisplayItemGroup::setACoorVisible(bool visible) { setAxisRowVisible(4, visible); }
void CoordinateDisplayItemGroup::setBCoorVisible(bool visible) { setAxisRowVisible(5, visible); }
void CoordinateDisplayItemGroup::setCCoorVisible(bool visible) { setAxisRowVisible(6, visible); }
