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
// empty but holds no device count: no configuration the tool can read. A
// line the settings class skips (a comment, a byte order mark) does not
// make a text unreadable.
bool isUnreadable(const QByteArray& text, const QSettings& settings);
// The file's text for the keys `fill` sets on an empty INI file, made in
// memory: no file is read or written.
bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error);
// The text of the file `fileName` with the keys `fill` sets written in:
// every device group holds only the keys `fill` sets (a device or row gone
// from the window goes from the file), every other byte is kept. False,
// with *error saying why, when the file cannot be read or the text would
// not keep a key.
bool merge(const QString& fileName, const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error);

}  // namespace configfile
