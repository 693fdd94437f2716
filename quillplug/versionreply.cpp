/*
 * Turns the raw reply into rows for the tree: isWhole tells whether the bytes parse at all, parse
 * takes the object out, and modules flattens one group's array, passing values through valueText.
 */
#include "versionreply.h"

#include <QJsonDocument>

namespace versionreply {

const char* const groupKeys[4] = {"plugin", "systemLib", "script", "application"};

QJsonObject parse(const QByteArray& reply)
{
    return QJsonDocument::fromJson(reply).object();
}

bool isWhole(const QByteArray& reply)
{
    QJsonParseError error;
    QJsonDocument::fromJson(reply, &error);
    // Empty bytes are an error here, so no reply is not whole; a bare [] is whole, though parse
    // makes an empty object of it.
    return error.error == QJsonParseError::NoError;
}

QString valueText(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

QList<Module> modules(const QJsonArray& array)
{
    QList<Module> result;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        Module module;
        module.fileName = valueText(object.value(QStringLiteral("fileName")));
        // QJsonObject iterates its keys in ascending order.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key() == QLatin1String("fileName"))
                continue;
            const QString text = valueText(it.value());
            // Information fills its own field and is a row too: the text 1.2 ends up in both.
            if (it.key() == QLatin1String("Information"))
                module.information = text;
            module.rows.append({it.key() + QLatin1Char(':'), text});
        }
        result.append(module);
    }
    return result;
}

}  // namespace versionreply
