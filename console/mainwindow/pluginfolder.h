#pragma once

// The Designer custom-widget plug-ins of the program folder's "plugin/".

#include <QList>
#include <QString>
#include <QStringList>

class QDesignerCustomWidgetInterface;

namespace pluginfolder {

QString path();

// A file that was not taken, and why.
struct Skipped
{
    QString file;
    QString reason;
};

// Loads every file of the folder, in name order (case-insensitive), and
// returns the custom-widget interface of each; a file that does not load or
// offers no such interface is skipped and listed in skipped. The plug-ins
// stay loaded.
QList<QDesignerCustomWidgetInterface*> load(const QString& folder, QList<Skipped>* skipped);

}  // namespace pluginfolder
