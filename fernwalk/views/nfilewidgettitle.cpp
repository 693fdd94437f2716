/*
 * Keeps a path bar's folder history on an undo stack and fills its list of folders. A new path
 * becomes a command; pushing it runs redo(), which calls setPath() and emits loadPath. When the
 * pane reports that folder back, it equals activePath and changeTo() stops, so no endless loop
 * arises.
 */
#include "nfilewidgettitle.h"

#include "ui_nfilewidgettitle.h"

#include <QDir>
#include <QFileIconProvider>
#include <QSettings>
#include <QStandardPaths>

#include "ncncicoprovider.h"
#include "programdir.h"

namespace {

// Must equal the number of fixed folders listed in setIsLocal(): the destructor takes the list's
// count minus this as the number of history entries.
const int kFixedFolders = 7;
const int kHistoryRead = 5;

QString settingsPath()
{
    return cnc::programDir() + QStringLiteral("/sftpConfig.ini");
}

QString historyKey(int index)
{
    return QStringLiteral("hisPath/path") + QString::number(index);
}

}  // namespace

NFileWidgetTitle::NFileWidgetTitle(QWidget* parent) : QWidget(parent), ui(new Ui::NFileWidgetTitle)
{
    initFileIcoResources();
    ui->setupUi(this);
}

NFileWidgetTitle::~NFileWidgetTitle()
{
    if (!isLocal) {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        const int history = ui->currentPath->count() - kFixedFolders;
        for (int i = 0; i < history; ++i)
            settings.setValue(historyKey(i), ui->currentPath->itemText(i));
    }
    delete ui;
}

void NFileWidgetTitle::setIsLocal(bool local)
{
    isLocal = local;
    QComboBox* list = ui->currentPath;
    if (!local) {
        QStringList entries{"/home/root/orva/",
                            "/home/root/orva/usr/",
                            "/home/root/orva/system/",
                            "/home/root/orva/usr/sys0001/program/",
                            "/home/root/orva/system/lib/",
                            "/home/root/orva/system/app/orvaCnc/designer/",
                            "/home/ftp/updata/"};
        const QSettings settings(settingsPath(), QSettings::IniFormat);
        for (int i = kHistoryRead - 1; i >= 0; --i) {
            const QString path = settings.value(historyKey(i)).toString();
            if (!path.isEmpty())
                entries << path;
        }
        const NCncIcoProvider icons;
        // Inserting at 0 reverses the order, so history path 0 ends on top and the fixed folders
        // at the bottom. The destructor saves from the top, which keeps the numbering.
        for (const QString& entry : entries)
            list->insertItem(0, icons.icon(entry), entry);
        return;
    }
    QFileIconProvider icons;
    for (const QFileInfo& drive : QDir::drives())
        list->insertItem(0, icons.icon(drive), drive.absoluteFilePath());
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    if (!desktops.isEmpty())
        list->insertItem(0, icons.icon(QFileInfo(desktops.first())), desktops.first());
}

void NFileWidgetTitle::setPath(QString path)
{
    ui->currentPath->setEditText(path);
    // Set before the signal, since the pane may report the path back while loadPath is still being
    // handled.
    activePath = path;
    emit loadPath(path);
}

void NFileWidgetTitle::changeTo(const QString& path)
{
    if (path.isEmpty() || path == activePath)
        return;
    // The first folder is only the starting point; without a command for it, going back can't lead
    // to an empty path.
    if (activePath.isEmpty()) {
        activePath = path;
        return;
    }
    // Pushing also drops undone commands: after A, B, C and one step back to B, choosing D
    // discards the step to C.
    undoStack.push(new NFilePathUndoCmd(this, activePath, path));
    activePath = path;
}

void NFileWidgetTitle::updateCurrentPath(QString path)
{
    changeTo(path);
    ui->currentPath->setEditText(path);
}

void NFileWidgetTitle::on_undoPath_clicked()
{
    ui->undoPath->setEnabled(false);
    undoStack.undo();
    ui->undoPath->setEnabled(true);
}

void NFileWidgetTitle::on_redoPath_clicked()
{
    ui->redoPath->setEnabled(false);
    undoStack.redo();
    ui->redoPath->setEnabled(true);
}

void NFileWidgetTitle::on_currentPath_activated(const QString& text)
{
    changeTo(text);
}

void NFileWidgetTitle::on_refresh_clicked()
{
    // Emitted directly because changeTo() would ignore the unchanged path; no history step is
    // made.
    if (!activePath.isEmpty())
        emit loadPath(activePath);
}

// The bar's pointer stays valid because the bar's own undo stack owns the command.
NFilePathUndoCmd::NFilePathUndoCmd(NFileWidgetTitle* bar, const QString& from, const QString& to)
    : title(bar), oldPath(from), newPath(to)
{
}

void NFilePathUndoCmd::redo()
{
    title->setPath(newPath);
}

void NFilePathUndoCmd::undo()
{
    title->setPath(oldPath);
}
