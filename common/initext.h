#pragma once

// The INI text QSettings writes for a set of keys, made in memory: a save
// then needs no file but the one it replaces.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
// memory, no file system asked: a file's bytes read whole first, the keys
// are those bytes' and no later read's. False, with *error set and `use`
// not called, when the class could not read the text.
bool parse(const QByteArray& text, const std::function<void(QSettings&)>& use, QString* error);

// The text cut before each line the settings class reads as a section's
// header, every byte in one part: the first part is what comes before the
// first header (maybe nothing), each other one begins with its header.
QList<QByteArray> sectionParts(const QByteArray& text);

// Whether the settings class can be asked for a key it read: of one with an
// empty part of its name it drops that part and answers for another key.
bool askable(const QString& key);

// `old` with the keys `fill` sets written in: each section that holds a key
// of one of `groups` ("group/...") is written anew with its keys, as the
// settings class spells them; every other section keeps its bytes. False,
// with *error naming the key as the file spells it, where a key would be
// lost.
bool merge(const QByteArray& old, const QStringList& groups, const std::function<void(QSettings&)>& fill,
           QByteArray* text, QString* error);

// The lines the settings class reads in `text`, without the line breaks
// and comments between them.
QList<QByteArray> iniLines(const QByteArray& text);

}  // namespace initext
