/*
 * Holds a folder listing as a tree of items, with the texts shown for each entry. Sorting compares
 * text keys, so sizes are padded to a form that also orders correctly as text. An item's row is
 * its position in the parent's list and can change with each sort.
 */
#include "nfileitem.h"

#include <QSet>

#include <algorithm>

// Naming a parent does not list the item among its children; that takes appendChild.
NFileItem::NFileItem(NFileItem* parent) : QObject(parent), parentItem(parent) {}

NFileItem::~NFileItem()
{
    // Children are deleted here, depth first, and leave the QObject list first.
    const QList<NFileItem*> owned = children;
    children.clear();
    for (NFileItem* c : owned) {
        c->setParent(nullptr);
        delete c;
    }
}

void NFileItem::appendChild(NFileItem* child)
{
    // Folders stand in reverse order of arrival until sort is called.
    if (child->isDir)
        children.prepend(child);
    else
        children.append(child);
}

NFileItem* NFileItem::child(int row) const
{
    return row >= 0 && row < children.size() ? children.at(row) : nullptr;
}

int NFileItem::row() const
{
    // An item without a parent counts as row 0; one that was not appended to its parent gives -1.
    return parentItem ? parentItem->children.indexOf(const_cast<NFileItem*>(this)) : 0;
}

void NFileItem::setPixmapName(QString fileName)
{
    pixmap_ = QPixmap(fileName).scaled(48, 48, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void NFileItem::setFileSize(int bytes)
{
    sizeBytes = bytes;
    sizeText_ = makeFileSize(bytes);
}

// Numbers are right-aligned to ten characters, so 999 sorts before 1024. The ten nines of a folder
// exceed the largest int.
QString NFileItem::fileBytes() const
{
    if (isDir)
        return QStringLiteral("9999999999");
    return QStringLiteral("%1").arg(sizeBytes, 10);
}

QString NFileItem::makeFileSize(int bytes)
{
    static const char* const units[] = {" Bytes", " KB", " MB", " GB"};
    int value = bytes;
    int unit = 0;
    while (value > 1023 && unit < 3) {
        // Rounds down: 1536 becomes "1 KB".
        value >>= 10;
        ++unit;
    }
    return QString::number(value) + QLatin1String(units[unit]);
}

void NFileItem::sort(int column, Qt::SortOrder order)
{
    QList<QPair<QString, NFileItem*>> keyed;
    QSet<QString> seen;
    int duplicates = 0;
    for (NFileItem* c : children) {
        QString key;
        switch (column) {
        case 0:
            // The dots sort before letters and digits, which puts folders ahead of such names.
            key = c->isDir ? QStringLiteral(".....") + c->name_ : c->name_;
            break;
        case 1:
            key = c->fileBytes();
            break;
        case 2:
            key = c->type_;
            break;
        case 3:
            key = c->modifyTime_;
            break;
        default:
            break;
        }
        // A suffix makes repeated keys distinct, so std::sort has no ties to order arbitrarily.
        if (seen.contains(key))
            key += QStringLiteral("___18_06_06_same_index_") + QString::number(duplicates++);
        else
            seen.insert(key);
        keyed.append({key, c});
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    children.clear();
    for (const auto& k : keyed)
        children.append(k.second);
    // Reversing the whole list also moves the folders that led it to the end.
    if (order == Qt::DescendingOrder)
        std::reverse(children.begin(), children.end());
}
