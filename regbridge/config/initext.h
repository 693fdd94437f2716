#pragma once

// The INI text QSettings writes for a set of keys, made in memory: a save
// then needs no file but the one it replaces.

#include <QByteArray>
#include <QString>

class QSettings;

namespace initext {

// The text QSettings (INI format, no codec) writes when every key of
// `settings` is new: sections and keys sorted by name, values as QSettings
// spells them. False, with *error set, for a value of a type the
// configuration file never holds (lists, byte arrays, variants).
bool iniText(const QSettings& settings, QByteArray* text, QString* error);

}  // namespace initext
