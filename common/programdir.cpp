/*
 * Holds one function-local static path, built on first use, that both functions share; empty means
 * falling back to Qt's application directory.
 */
#include "programdir.h"

#include <QCoreApplication>

namespace cnc {

namespace {
QString& overridden()
{
    static QString path;
    return path;
}
}  // namespace

QString programDir()
{
    if (!overridden().isEmpty())
        return overridden();
    return QCoreApplication::applicationDirPath();
}

void setProgramDir(const QString& path)
{
    overridden() = path;
}

}  // namespace cnc
