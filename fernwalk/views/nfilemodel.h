/*
 * Presents the folder shown in one explorer pane as a Qt item model and carries the pane's file
 * commands to a file manager. The pane hands over the manager first and then sets a path. Results
 * come back through the private slots, and the pane hears of a new folder or of a file to open
 * through the two signals.
 */
#pragma once

#include <QAbstractItemModel>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

class NFileDirManager;
class NFileItem;

Q_DECLARE_LOGGING_CATEGORY(nfilemodelLog)

// The model of one explorer pane: the entries of the current folder in four
// columns. It touches no file itself: it asks the pane's manager to list,
// create, rename, delete and copy, reloads after every operation that ends
// without error, and downloads remote files into a temporary folder before
// asking for them to be opened.
class NFileModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit NFileModel(bool isLocal, QObject* parent = nullptr);
    ~NFileModel() override;

    // Held as a plain pointer: the pane owns the manager and deletes it before this model, which
    // is a child object of the pane and goes later.
    void setFileDirManager(NFileDirManager* manager);
    bool setPath(QString path);
    QUrl mkUrl(const QString& path) const;
    QString getIndexPath(const QModelIndex& index) const;
    QString lnkToAbspath(QString path) const;
    bool creatFileItem(const QString& name);
    bool creatDirItem(const QString& name);
    bool renameItem(const QModelIndex& index, const QString& newName);
    // The pane passes one column 0 index per row, without the ".." entry; copyFilorDir gets the
    // same kind of list.
    bool deleItem(const QList<QModelIndex>& indexes);
    bool copyFilorDir(const QList<QModelIndex>& indexes);
    bool pasteFilorDir();
    void openFile(QString path);

    QString currentFolder() const { return currentPath; }
    QString tempFolder() const { return tempFilePath; }
    void setLimitPath(const QString& path) { limitPath = path; }
    void setModifyEnabled(bool enabled) { modifyEnabled = enabled; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Under Qt::UserRole the pane reads the kind of an entry as a number: 0 none, 1 file, 2
    // folder, 3 parent entry. It also asks with the invalid index of an empty spot and takes an
    // empty variant as 0.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    QMimeData* mimeData(const QModelIndex& index) const;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    void currentPathChanged(QString path);
    void openFileRequest(QString localPath, QString remotePath);

private slots:
    void onListFinished(NFileItem* item);
    void onJobFinished(quint32 jobId, QString error);

private:
    NFileItem* itemOf(const QModelIndex& index) const;
    bool refuseName(const QString& name) const;
    QList<QUrl> urlsOf(const QModelIndexList& indexes) const;

    NFileItem* rootItem;
    QString headerTexts[4];
    QString currentPath;
    QString tempFilePath;
    bool isLocal;
    NFileDirManager* fileDirManager = nullptr;
    // There is one set of these fields, so a single pending open can be remembered at a time.
    bool isOpenFile = false;
    quint32 openJobId = 0;
    QString openLocalPath;
    QString openRemotePath;
    QString limitPath = QStringLiteral("/");
    bool modifyEnabled = true;
};
