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
// not called, when the class could not read the text. The object's status
// says a format error for a line it skipped (one without '=', such as a
// '#' comment or the byte order mark before the first header): that is no
// failed read, and the keys are all there.
bool parse(const QByteArray& text, const std::function<void(QSettings&)>& use, QString* error);

// Whether `text` is a settings text: after a UTF-8 byte order mark, every
// line a section header, a key (a line with '='), a comment (';' or '#')
// or blank, as the settings class reads lines. False, with *why saying
// why not, for UTF-16 text, NUL bytes (binary data) or a line that is none
// of these (XML, JSON, an NC program): the class would read some keys of it
// or none, and a merge would write keys into what is no settings text.
bool isSettingsText(const QByteArray& text, QString* why);

// The text cut before each line the settings class reads as a section's
// header, every byte in one part: the first part is what comes before the
// first header (maybe nothing), each other one begins with its header.
QList<QByteArray> sectionParts(const QByteArray& text);

// Whether the settings class can be asked for a key it read: of one with an
// empty part of its name it drops that part and answers for another key.
bool askable(const QString& key);

// `old` with the keys `fill` sets written in and every other byte kept: a
// key whose value changes gets the new value in its own line, a new key a
// line in the last section that can hold it (before the first key that
// sorts after its own), a key without such a section a new section, put
// before the first one whose name sorts after its own. A key of one of
// the `replaced` groups ("group/...") that `fill` does not set is removed
// with its line, and a section left without keys with its header. Lines
// written end as the text's first line does; a byte order mark stays, and
// every part reads in the encoding it points to. False, with *error naming
// the key as the file spells it, where the text would not read back with
// every key written as written and every other as it read before.
bool merge(const QByteArray& old, const std::function<void(QSettings&)>& fill, const QStringList& replaced,
           QByteArray* text, QString* error);

// The whole text of the file `fileName`, empty when it is no file. False,
// with *error saying why, when the file cannot be read: saving would lose
// what else it holds.
bool fileText(const QString& fileName, QByteArray* text, QString* error);

// `merge` into the text of the file `fileName` as `fileText` reads it;
// false, with *error saying why, also when it cannot be read.
bool mergeFile(const QString& fileName, const std::function<void(QSettings&)>& fill, const QStringList& replaced,
               QByteArray* text, QString* error);

}  // namespace initext
