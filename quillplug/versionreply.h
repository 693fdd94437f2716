#pragma once

// The command server's "readVer" reply: a JSON object with the arrays
// "plugin", "systemLib", "script" and "application", whose elements name a
// module ("fileName"), its version text ("Information") and further keys.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace versionreply {

// One module: its file name, its information and one row per key other than
// "fileName" ("key:" and the value's text), in ascending key order.
struct Module
{
    QString fileName;
    QString information;
    QList<QPair<QString, QString>> rows;
};

// The four group keys, in the order the tree shows them.
extern const char* const groupKeys[4];

// The reply's object; anything that is not a JSON object gives an empty one.
QJsonObject parse(const QByteArray& reply);
// Whether the bytes are a whole JSON document: a reply cut short is not.
bool isWhole(const QByteArray& reply);
// The modules of one group's array, in array order; an element that is no
// object gives a module without name or rows.
QList<Module> modules(const QJsonArray& array);
// A string value's text; every other kind of value is shown empty.
QString valueText(const QJsonValue& value);

}  // namespace versionreply
