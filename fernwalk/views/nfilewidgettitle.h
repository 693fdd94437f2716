#pragma once

#include <QString>
#include <QUndoCommand>
#include <QUndoStack>
#include <QWidget>

namespace Ui {
class NFileWidgetTitle;
}

// The path bar above an explorer pane: back, forward, the current folder
// with a list of folders to choose, and refresh. Every change of folder is
// a command on the bar's undo stack. The remote bar offers the controller's
// fixed folders and remembers typed paths in "sftpConfig.ini".
class NFileWidgetTitle : public QWidget
{
    Q_OBJECT

public:
    explicit NFileWidgetTitle(QWidget* parent = nullptr);
    ~NFileWidgetTitle() override;

    void setIsLocal(bool isLocal);
    void setPath(QString path);

signals:
    void loadPath(QString path);

public slots:
    void updateCurrentPath(QString path);

private slots:
    void on_undoPath_clicked();
    void on_redoPath_clicked();
    void on_currentPath_activated(const QString& text);
    void on_refresh_clicked();

private:
    // The four steps shared by a choice in the list and the pane's change.
    void changeTo(const QString& path);

    Ui::NFileWidgetTitle* ui;
    QUndoStack undoStack;
    bool isLocal = false;
    QString activePath;
};

// One change of folder on a path bar.
class NFilePathUndoCmd : public QUndoCommand
{
public:
    NFilePathUndoCmd(NFileWidgetTitle* title, const QString& oldPath, const QString& newPath);

    void redo() override;
    void undo() override;

private:
    NFileWidgetTitle* title;
    QString oldPath;
    QString newPath;
};
