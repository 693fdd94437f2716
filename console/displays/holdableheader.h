#pragma once

// A table's horizontal header whose fitting can be held. A header that
// resizes its sections to their contents measures every column again after
// each changed cell (the table lays out the pending fit as soon as it
// repaints the next cell); held, it takes no notice of changed cells, and
// release() asks for the one fit the changes call for.

#include <QHeaderView>

class QTableView;

class HoldableHeader : public QHeaderView
{
public:
    explicit HoldableHeader(QTableView* table);

    void hold() { m_held = true; }
    // Ends the hold; with `fit`, the sections fit the changed range of cells
    // as they would have for one changed cell.
    void release(const QModelIndex& topLeft, const QModelIndex& bottomRight, bool fit);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) override;

private:
    bool m_held = false;
};
