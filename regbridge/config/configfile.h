#pragma once

// Device groups and head of the Modbus device configuration file
// "stdMdbusClient.config".

#include <QByteArray>
#include <QString>

#include <functional>

class QSettings;

namespace configfile {

// Only this many devices get groups of their own (Device00 to Device99).
constexpr int MaxDevices = 100;

QString fileName();
// "Device" + the last two digits of i + 100.
QString deviceGroup(int i);
// The name a device without a stored name gets: "Device" + i.
QString defaultDeviceName(int i);
int readDeviceCount(QSettings& settings);
void writeDeviceCount(QSettings& settings, int count);
QString readDeviceName(QSettings& settings, int i);
void writeDeviceName(QSettings& settings, int i, const QString& name);
// A file's text (as read whole, `settings` holding its keys) that is not
// empty but no configuration the tool can read (not an INI file, or no
// device count); saving over it would lose it.
bool isUnreadable(const QByteArray& text, const QSettings& settings);
// The file's text for the keys `fill` sets on an empty INI file, made in
// memory: no file is read or written.
bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error);

}  // namespace configfile
