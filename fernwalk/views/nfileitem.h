#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

// One entry of a folder listing, and the root that holds a listing. An item
// owns its children; folders go to the front as they are appended.
class NFileItem : public QObject
{
    Q_OBJECT

public:
    explicit NFileItem(NFileItem* parent = nullptr);
    ~NFileItem() override;

    void appendChild(NFileItem* child);
    NFileItem* child(int row) const;
    int childCount() const { return children.size(); }
    NFileItem* parent() const { return parentItem; }
    int row() const;

    void setFileName(const QString& name) { name_ = name; }
    void setFileType(const QString& type) { type_ = type; }
    void setFileModifyTime(const QString& time) { modifyTime_ = time; }
    void setPixmap(QPixmap pixmap) { pixmap_ = pixmap; }
    void setPixmapName(QString fileName);
    void setFileSize(int bytes);

    QString fileName() const { return name_; }
    QString fileSize() const { return sizeText_; }
    QString fileType() const { return type_; }
    QString fileModifyTime() const { return modifyTime_; }
    QPixmap pixmapName() const { return pixmap_; }
    QString fileBytes() const;

    static QString makeFileSize(int bytes);
    void sort(int column, Qt::SortOrder order);

    int itemType = 0;  // 0 root or unset, 1 file, 2 folder, 3 parent entry ".."
    QString path;
    bool isDir = false;

private:
    QString name_;
    QString sizeText_;
    QString type_;
    QString modifyTime_;
    int sizeBytes = 0;
    QPixmap pixmap_;
    QList<NFileItem*> children;
    NFileItem* parentItem;
};
