#include "configfile.h"

#include "initext.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <atomic>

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
    // A path below a device file, where nothing can be: the object finds no
    // keys to start from and, once emptied again, has nothing to write.
    static std::atomic<int> drafts{0};
    const QString nowhere = QStringLiteral("/dev/null/regbridge-draft-%1-%2.config")
                                .arg(QCoreApplication::applicationPid())
                                .arg(++drafts);
    QSettings settings(nowhere, QSettings::IniFormat);
    fill(settings);
    const bool made = initext::iniText(settings, text, error);
    settings.clear();
    return made;
}

}  // namespace configfile
