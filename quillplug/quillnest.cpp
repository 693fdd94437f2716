/*
 * Describes the version viewer to Qt Designer and makes it: Designer reads the texts, icon and XML
 * to list the widget and calls createWidget for an instance. The constructor registers the
 * resources before icon() looks up its picture.
 */
#include "quillnest.h"

#include "versionviewer.h"

#include <QIcon>

Quillnest::Quillnest(QObject* parent) : QObject(parent)
{
    quillnestResources();
}

QString Quillnest::name() const
{
    // Must stay the widget's class name, the same as the class in domXml.
    return QStringLiteral("VersionViewer");
}

QString Quillnest::group() const
{
    return QStringLiteral("工具");
}

QString Quillnest::toolTip() const
{
    return QStringLiteral("版本查看");
}

QString Quillnest::whatsThis() const
{
    return QStringLiteral("查看CNC各个软件模块详细版本信息");
}

QString Quillnest::includeFile() const
{
    return QStringLiteral("versionviewer.h");
}

QIcon Quillnest::icon() const
{
    return QIcon(QStringLiteral(":/versionviewer.png"));
}

bool Quillnest::isContainer() const
{
    return false;
}

QWidget* Quillnest::createWidget(QWidget* parent)
{
    return new VersionViewer(parent);
}

bool Quillnest::isInitialized() const
{
    return initialized;
}

void Quillnest::initialize(QDesignerFormEditorInterface*)
{
    initialized = true;
}

QString Quillnest::domXml() const
{
    return QStringLiteral("<widget class=\"VersionViewer\" name=\"versionViewer\">\n</widget>\n");
}
