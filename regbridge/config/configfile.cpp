#include "configfile.h"

#include "initext.h"

#include <QFileInfo>
#include <QSettings>

namespace configfile {

QString fileName()
{
    return QStringLiteral("stdMdbusClient.config");
}

QString deviceGroup(int i)
{
    return QStringLiteral("Device") + QString::number(i + 100).right(2);
}

QString defaultDeviceName(int i)
{
    return QStringLiteral("Device") + QString::number(i);
}

int readDeviceCount(QSettings& settings)
{
    return settings.value(QStringLiteral("/Head/DevCnt/"), 1).toInt();
}

void writeDeviceCount(QSettings& settings, int count)
{
    settings.setValue(QStringLiteral("/Head/DevCnt/"), count);
}

QString readDeviceName(QSettings& settings, int i)
{
    return settings.value(deviceGroup(i) + QStringLiteral("/name/"), defaultDeviceName(i)).toString();
}

void writeDeviceName(QSettings& settings, int i, const QString& name)
{
    settings.setValue(deviceGroup(i) + QStringLiteral("/name/"), name);
}

bool isUnreadable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        return false;
    if (!info.isReadable() || info.isDir())
        return true;
    QSettings settings(path, QSettings::IniFormat);
    return settings.status() != QSettings::NoError || !settings.contains(QStringLiteral("Head/DevCnt"));
}

bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error)
{
    return initext::draft(fill, text, error);
}

}  // namespace configfile
