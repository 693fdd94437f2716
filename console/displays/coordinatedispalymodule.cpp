/*
 * Shows polled numbers in a status label, a banner and a row of item groups. addressList() and
 * updateValues() are two halves of one exchange: the first lists addresses as status word, banner,
 * groups, and the second takes the replies off the front of the list in that order, so visibility
 * and groups must stay the same between them. The constructor makes no groups; relayoutGroups()
 * builds them from the settings file. A double click selects one group at a time and is passed on
 * with this module.
 */
#include "coordinatedispalymodule.h"

#include "consolefiles.h"
#include "coordinatedisplayitemgroup.h"
#include "nerrordisplay.h"
#include "ui_coordinatedispalymodule.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QStyle>

namespace {

const QString kGroupSizeKey = QStringLiteral("Module/GroupSize");
const QString kStatusOn = QStringLiteral("background-color: rgb(0, 255, 0);");
const QString kStatusOff = QStringLiteral("background-color: rgb(255, 255, 127);");

QString groupPrefix(int g)
{
    return QStringLiteral("Group%1").arg(g);
}

}  // namespace

CoordinateDispalyModule::CoordinateDispalyModule(QWidget* parent)
    : QDockWidget(parent), ui(new Ui::CoordinateDispalyModule)
{
    ui->setupUi(this);
    setWindowTitle(tr("坐标显示"));
    // Read before fitWidth() first changes the minimum, so the dock can later narrow again to the
    // form's own limit.
    m_formMinWidth = minimumWidth();

    m_row = new QWidget;
    m_row->installEventFilter(this);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setSpacing(0);
    m_status = new QLabel(QStringLiteral(" "));
    m_rowLayout->addWidget(m_status);
    ui->verticalLayout->addWidget(m_row);
    m_banner = new NErrorDisplay;
    ui->verticalLayout->addWidget(m_banner);
}

CoordinateDispalyModule::~CoordinateDispalyModule()
{
    // Deleting the groups and the layout can still send events to the row, and the filter reaches
    // fitWidth(), which uses ui; so the filter goes first.
    m_row->removeEventFilter(this);
    delete ui;
    // The groups are children of m_row through its layout. Deleting the row first would delete
    // them too and leave m_groups with dangling pointers.
    qDeleteAll(m_groups);
    delete m_rowLayout;
    delete m_row;
}

QList<int> CoordinateDispalyModule::addressList() const
{
    QList<int> list;
    if (isHidden())
        return list;
    list << kStatusWord << m_banner->addressList();
    for (CoordinateDisplayItemGroup* group : m_groups)
        group->appendAddresses(list);
    return list;
}

bool CoordinateDispalyModule::updateValues(QList<int>& values)
{
    if (isHidden() || values.isEmpty())
        return true;
    // Bit 16 alone decides: 65536 turns the label green, 65535 leaves it yellow.
    const bool on = values.takeFirst() & kStatusBit;
    // A style sheet set again, even the same one, restyles the label and
    // lays out the whole window anew.
    const QString& sheet = on ? kStatusOn : kStatusOff;
    if (m_status->styleSheet() != sheet)
        m_status->setStyleSheet(sheet);
    m_banner->updateValues(values);
    for (CoordinateDisplayItemGroup* group : qAsConst(m_groups)) {
        // A false ends the pass at once, so later groups take no numbers and keep what they show.
        if (!group->updateValues(values))
            return false;
    }
    return true;
}

// The groups already here load their items again; only a changed count
// builds or deletes groups.
void CoordinateDispalyModule::relayoutGroups()
{
    QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    // A missing key gives 1 group, unreadable text 0, -3 gives 0 and 40 gives 16.
    const int n = qMax(0, qMin(settings.value(kGroupSizeKey, 1).toInt(), kMaxGroups));
    // Surplus groups go from the end, so those that stay keep their index and with it their
    // settings prefix.
    while (m_groups.size() > n) {
        CoordinateDisplayItemGroup* group = m_groups.takeLast();
        m_rowLayout->removeWidget(group);
        delete group;
    }
    m_row->setMinimumWidth(100);
    for (int g = 0; g < n; ++g) {
        if (g < m_groups.size()) {
            m_groups.at(g)->loadItems(groupPrefix(g), settings);
            continue;
        }
        auto* group = new CoordinateDisplayItemGroup(groupPrefix(g), settings);
        m_groups << group;
        m_rowLayout->addWidget(group);
        // Connected just for new groups; connecting a kept group again would deliver each double
        // click twice.
        connect(group, &CoordinateDisplayItemGroup::onDisplayItemDbCLicked, this,
                &CoordinateDispalyModule::sendDbClickedSignal);
    }
    // The list may still point to groups deleted above, so it is emptied without clearSelection(),
    // which would call into them.
    m_selected.clear();
}

void CoordinateDispalyModule::saveGroups()
{
    QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    settings.setValue(kGroupSizeKey, m_groups.size());
    for (int g = 0; g < m_groups.size(); ++g)
        m_groups.at(g)->saveItems(groupPrefix(g), settings);
    settings.sync();
}

void CoordinateDispalyModule::setGroupCount(int count)
{
    {
        QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
        settings.setValue(kGroupSizeKey, count);
        // relayoutGroups() reloads the kept groups from the file, so their present items are
        // written first or unsaved changes would be lost. Going from 2 groups to 3 writes Group0
        // and Group1, then builds Group2 from whatever the file holds for it.
        for (int g = 0; g < m_groups.size(); ++g)
            m_groups.at(g)->saveItems(groupPrefix(g), settings);
        settings.sync();
    }
    relayoutGroups();
}

void CoordinateDispalyModule::selectDefaultItem()
{
    if (!m_groups.isEmpty())
        m_groups.first()->selectDefaultItem();
}

void CoordinateDispalyModule::sendDbClickedSignal(CoordinateDisplayItem* item, CoordinateDisplayItemGroup* group)
{
    // Another double click in the group already selected emits nothing until the selection is
    // cleared.
    if (!item || !group || m_selected.contains(group))
        return;
    clearSelection();
    m_selected << group;
    emit onDisplayItemDbCLicked(item, group, this);
}

void CoordinateDispalyModule::clearSelection()
{
    for (CoordinateDisplayItemGroup* group : qAsConst(m_selected))
        group->clearSelection();
    m_selected.clear();
}

// The items' values stop shrinking at a readable size: the dock is made at
// least as wide as its groups then need.
void CoordinateDispalyModule::fitWidth()
{
    const QMargins content = ui->verticalLayout->contentsMargins();
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DockWidgetFrameWidth, nullptr, this);
    const int needed = m_rowLayout->minimumSize().width() + content.left() + content.right() + frame;
    // With a form minimum of 200, a need of 260 gives 260, and a later need of 150 gives 200
    // again.
    const int width = qMax(m_formMinWidth, needed);
    if (minimumWidth() != width)
        setMinimumWidth(width);
}

bool CoordinateDispalyModule::eventFilter(QObject* watched, QEvent* e)
{
    // The row's layout has just taken its groups' new sizes.
    if (watched == m_row && e->type() == QEvent::LayoutRequest)
        fitWidth();
    return QDockWidget::eventFilter(watched, e);
}

bool CoordinateDispalyModule::event(QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress)
        clearSelection();
    return QDockWidget::event(e);
}
