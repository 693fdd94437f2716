#pragma once

// The Designer custom-widget plug-ins of the program folder's "plugin/".

#include <QList>
#include <QString>
#include <QStringList>

class QDesignerCustomWidgetInterface;

namespace pluginfolder {

QString path();

// Loads every file of the folder, in name order (case-insensitive), and
// returns the custom-widget interface of each; a file that does not load or
// offers no such interface is skipped and named in skipped with the reason.
// The plug-ins stay loaded.
QList<QDesignerCustomWidgetInterface*> load(const QString& folder, QStringList* skipped);

}  // namespace pluginfolder
