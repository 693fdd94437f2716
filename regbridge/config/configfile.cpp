/*
 * Maps device numbers to groups and keys of the Modbus configuration, and reads or sets them in a
 * QSettings the caller supplies. draft and merge hand the resulting file text back through
 * initext.
 */
#include "configfile.h"

#include "initext.h"

#include <QSettings>
#include <QStringList>

namespace configfile {

QString fileName()
{
    return QStringLiteral("stdMdbusClient.config");
}

QString deviceGroup(int i)
{
    // Adding 100 pads to two digits: 7 gives 107, then Device07. 100 would give 200 and so
    // Device00 again, hence i must stay below MaxDevices.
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

bool isUnreadable(const QByteArray& text, const QSettings& settings)
{
    if (text.isEmpty())
        return false;
    // The same key as /Head/DevCnt/, since QSettings drops outer slashes.
    return !settings.contains(QStringLiteral("Head/DevCnt"));
}

bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error)
{
    return initext::draft(fill, text, error);
}

bool merge(const QString& fileName, const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error)
{
    QStringList groups;
    // Groups of unused numbers are listed too, so a device taken out leaves no keys behind.
    for (int i = 0; i < MaxDevices; ++i)
        groups << deviceGroup(i);
    return initext::mergeFile(fileName, fill, groups, text, error);
}

}  // namespace configfile
