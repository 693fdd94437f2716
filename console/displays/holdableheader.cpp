/*
 * Drops the notices of changed cells while the hold flag is set and passes them to the base header
 * otherwise.
 */
#include "holdableheader.h"

#include <QTableView>

HoldableHeader::HoldableHeader(QTableView* table) : QHeaderView(Qt::Horizontal, table)
{
    // What the table's own header does.
    setSectionsClickable(true);
    setHighlightSections(true);
}

// Calls the base version by name with the whole range as one change. Without fit, the notices
// dropped during the hold are not made up for.
void HoldableHeader::release(const QModelIndex& topLeft, const QModelIndex& bottomRight, bool fit)
{
    m_held = false;
    if (fit)
        QHeaderView::dataChanged(topLeft, bottomRight, {Qt::DisplayRole});
}

void HoldableHeader::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    if (!m_held)
        QHeaderView::dataChanged(topLeft, bottomRight, roles);
}
