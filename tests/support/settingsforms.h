#pragma once

// The forms a user's copy of a settings or task file takes in the field:
// comment lines, a byte order mark, CR LF, no final line end, blank lines,
// another program's section in UTF-8 or GB18030, trailing spaces.

#include <QByteArray>
#include <QList>
#include <QString>

namespace settingsforms {

struct Form
{
    QString name;
    QByteArray bytes;
};

// Every form of `plain` (a file as the program writes it), the plain one
// first.
QList<Form> formsOf(const QByteArray& plain);

// Files a user may give a settings or task file's window by mistake, none
// of them a settings text: `plain` as a Windows editor saves it as UTF-16
// LE (with a byte order mark and without), an XML application
// configuration, an NC program, JSON and a PNG image.
QList<Form> foreignForms(const QByteArray& plain);

// `bytes` with the value of the first line after the header `header` that
// begins with `key` + '=' replaced by `value`; empty where there is none.
QByteArray withValue(const QByteArray& bytes, const QByteArray& header, const QByteArray& key,
                     const QByteArray& value);

}  // namespace settingsforms
