#include "style.h"

#include <QFile>

// The resources live in a static library: nothing else pulls them in.
static void initResources()
{
    Q_INIT_RESOURCE(regbridge);
}

QString regbridgeStyleSheet()
{
    initResources();
    QFile file(QStringLiteral(":/lightgrey.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
