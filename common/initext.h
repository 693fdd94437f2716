#pragma once

// The INI text QSettings writes for a set of keys, made in memory: a save
// then needs no file but the one it replaces.

#include <QByteArray>
#include <QString>

#include <functional>

class QSettings;

namespace initext {

// The text QSettings (INI format, no codec) writes for every key of
// `settings`: sections and keys sorted by name, values as QSettings spells
// them, whatever their type. False, with *error set, for a value QSettings
// could not write whole (a type without stream operators).
bool iniText(const QSettings& settings, QByteArray* text, QString* error);

// The text for the keys `fill` sets on an INI file that holds none, made in
// memory: no file is read or written.
bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error);

// Hands `use` a settings object (INI format, no codec) that holds the keys
// of `text` as the settings class reads a file of these bytes, read from
// memory: a file's bytes read whole first, the keys are those bytes' and
// no later read's. False, with *error set and `use` not called, when no
// memory file can be made.
bool parse(const QByteArray& text, const std::function<void(QSettings&)>& use, QString* error);

}  // namespace initext
