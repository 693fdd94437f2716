/*
 * Finds and loads the Designer widget plug-ins: path() names the folder, and load() tries its
 * files one by one and sorts them into usable interfaces and skipped files with a reason.
 */
#include "pluginfolder.h"

#include "programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace pluginfolder {

QString path()
{
    return cnc::programDir() + QStringLiteral("/plugin");
}

QList<QDesignerCustomWidgetInterface*> load(const QString& folder, QList<Skipped>* skipped)
{
    QList<QDesignerCustomWidgetInterface*> plugins;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        // The loader goes at the end of each turn, but its destructor does not unload the library,
        // so the interfaces returned stay valid.
        QPluginLoader loader(file.absoluteFilePath());
        if (!loader.load()) {
            skipped->append({file.fileName(), loader.errorString()});
            continue;
        }
        auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
        if (!plugin) {
            skipped->append(
                {file.fileName(), QCoreApplication::translate("Relaydesk", "not a custom-widget plug-in")});
            continue;
        }
        plugins.append(plugin);
    }
    return plugins;
}

}  // namespace pluginfolder
