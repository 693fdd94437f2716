#pragma once

#include <QList>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QTreeView>
#include <QUrl>

class NFileDirManager;
class NFileModel;
class NFileWidgetTitle;
class NSftp;

// One pane of the explorer: the local disk or the far side of the SFTP
// client. It owns its manager, model, path bar and context menu and turns
// double clicks, menu choices and drags into requests to the model. The
// remote pane is enabled only while the SFTP client is online.
class NFileWidget : public QTreeView
{
    Q_OBJECT

public:
    NFileWidget(NSftp* sftp, bool isLocal, QWidget* parent = nullptr);
    ~NFileWidget() override;

    void setLimitPath(QString path);
    void enModify(bool on);
    void initalMenu();
    static bool canOpen(QString path);

    NFileModel* fileModel() const { return model_; }
    const QMenu& contextMenu() const { return menu; }

    NFileWidgetTitle* title;
    QString onlinePath = QStringLiteral("/home/root/orva");

signals:
    void openFileRequest(QString localPath, QString remotePath);

public slots:
    virtual void onCustomContextMenuRequested(QPoint pos);
    void onDeleteFile(bool checked);
    void onCreatFile(bool checked);
    void onCreatDir(bool checked);
    void onRename(bool checked);
    void onCopyFilorDir(bool checked);
    void onPasteFilorDir(bool checked);
    void setPath(QString path);
    void copyFiles(QList<QUrl> sources, QUrl target);

protected slots:
    void onRemoteDveOnline();
    void onRemoteDveOffline();
    void onModeOpenFileRequest(QString localPath, QString remotePath);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;

private:
    // The selected rows but the ".." entry, one index per row.
    QModelIndexList selectedEntries() const;
    bool isParentEntry(const QModelIndex& index) const;
    // A text input box without parent; true and the text on OK.
    static bool askName(const QString& title, const QString& label, const QString& preset, QString& name);

    QMenu menu;
    QPoint menuPos;
    QAction* actCopy = nullptr;
    QAction* actDelete = nullptr;
    QAction* actPaste = nullptr;
    QAction* actNewFile = nullptr;
    QAction* actNewDir = nullptr;
    QAction* actRename = nullptr;
    NFileModel* model_ = nullptr;
    NFileDirManager* fileDirManager = nullptr;
    bool modifyEnabled = true;
    bool isLocal;
};
