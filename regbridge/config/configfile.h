#pragma once

// Device groups and head of the Modbus device configuration file
// "stdMdbusClient.config".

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
// A file that exists and holds text but no configuration the tool can read
// (not an INI file, or no device count); saving over it would lose it.
bool isUnreadable(const QString& path);
// Writes the whole file at once: `fill` sets the keys of an empty INI file
// drafted elsewhere, whose bytes then replace the file at `path` in one
// step. A failed write leaves the old file as it was and no pending keys
// in QSettings' cache of the path; *error gets the reason.
bool writeWhole(const QString& path, const std::function<void(QSettings&)>& fill, QString* error);

}  // namespace configfile
