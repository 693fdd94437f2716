#include "configfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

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

bool writeWhole(const QString& path, const std::function<void(QSettings&)>& fill, QString* error)
{
    // QSettings keeps the keys of a failed write pending for its next
    // object on the same path; the draft's path is never used again.
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *error = scratch.errorString();
        return false;
    }
    const QString draft = scratch.filePath(fileName());
    QByteArray tail;
    {
        QSettings settings(draft, QSettings::IniFormat);
        fill(settings);
        tail = "[Head]\nDevCnt=" + QByteArray::number(readDeviceCount(settings)) + '\n';
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error = QStringLiteral("cannot write %1").arg(draft);
            return false;
        }
    }
    QFile drafted(draft);
    if (!drafted.open(QIODevice::ReadOnly)) {
        *error = drafted.errorString();
        return false;
    }
    // The head section comes last: a draft cut short on a full disk, which
    // QSettings may report as written, lacks it.
    const QByteArray bytes = drafted.readAll();
    if (!bytes.endsWith(tail)) {
        *error = QStringLiteral("%1 was cut short (%2 bytes)").arg(draft).arg(bytes.size());
        return false;
    }
    // Unbuffered: a write the disk refuses fails here and in commit(); a
    // buffered QSaveFile may commit an empty file then.
    QSaveFile file(path);
    qint64 written = 0;
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // A short write carries no reason; the next one fails with it.
        for (qint64 n = 0; written < bytes.size(); written += n) {
            n = file.write(bytes.constData() + written, bytes.size() - written);
            if (n <= 0)
                break;
        }
    }
    if (!file.isOpen() || written != bytes.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace configfile
