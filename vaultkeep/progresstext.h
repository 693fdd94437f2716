#pragma once

#include <QByteArray>
#include <QString>

// The replies of the controller's progress service: one request byte, answered
// by the same byte and a payload (a percent in decimal digits or a UTF-8
// message), with no length and no end mark.
namespace progresstext {

constexpr char backupPercent = 0x60;
constexpr char backupMessage = 'a';
constexpr char installPercent = 'x';
constexpr char installMessage = 'y';

// A percent payload as a number; 0 when it is none.
int percent(const QByteArray& payload);
// A message payload up to its first zero byte.
QString message(const QByteArray& payload);

// The backup is complete: the message says so and the last percent was 100.
bool backupDone(const QString& message, int lastPercent);
bool installDone(const QString& message, int lastPercent);

// The name of the finished backup in its completion message: from the second
// character up to the first "]", or to the end when there is none.
QString backupName(const QString& message);
// A name that stays a file name inside the backup folder: not empty, not
// "." or "..", no folder separator, no control character.
bool isPlainFileName(const QString& name);

}  // namespace progresstext
