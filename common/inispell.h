#pragma once

// Pieces of the settings text the writer and the merge share: how the
// settings class spells keys and values, and where its reader finds lines.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>

class QSettings;

namespace initext {

// Each key of `settings` with its value as the settings class spells it
// after the '=' (escaped, quoted where it must be). False, with *error
// naming the key, for a value it could not write whole.
bool spellValues(const QSettings& settings, QMap<QString, QByteArray>* values, QString* error);

// The keys `fill` sets on an INI file that holds none, spelt as above; no
// file is read or written.
bool spell(const std::function<void(QSettings&)>& fill, QMap<QString, QByteArray>* values, QString* error);

// A key or section name as the settings class spells it.
QByteArray spellKey(const QString& key);

struct SectionText
{
    QString name;  // the keys' first name part; empty for keys without one
    QByteArray text;
};

// The sections the settings class writes for `values` (keys with their
// spelt values), sorted by name, each its header and its key lines sorted
// by name, every line ended by `eol`.
QList<SectionText> sectionTexts(const QMap<QString, QByteArray>& values, const QByteArray& eol);

// A line as the settings class's reader takes it: [start, end) without its
// leading blanks or its line break, `equals` the offset of its first '='
// outside quotes (-1 for none).
struct LineSpan
{
    int start;
    int end;
    int equals;
};

// The lines of `data`: leading blanks and comment lines skipped; a line
// break quoted or after a backslash, and a ';' quoted, do not end one.
QVector<LineSpan> lineSpans(const QByteArray& data);

}  // namespace initext
