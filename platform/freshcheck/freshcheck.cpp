/*
 * Compares a program's version with the one an ini file describes; the file is read anew on each
 * check.
 */
#include "freshcheck.h"

#include "programdir.h"

#include <QSettings>
#include <QVersionNumber>

Freshcheck::Freshcheck(QObject* parent) : QObject(parent) {}

QString Freshcheck::descriptionFile()
{
    return cnc::programDir() + QStringLiteral("/latestVersion.ini");
}

QString Freshcheck::latestVersion(const QString& program) const
{
    const QSettings description(descriptionFile(), QSettings::IniFormat);
    return description.value(program + QStringLiteral("/version")).toString();
}

bool Freshcheck::checkUpdate(const QString& program, const QString& version, bool)
{
    const QVersionNumber latest = QVersionNumber::fromString(latestVersion(program));
    const QVersionNumber current = QVersionNumber::fromString(version);
    // A missing file or key parses to a null version and gives false. Numbers compare by segment,
    // so 1.10 is newer than 1.9.
    return !latest.isNull() && QVersionNumber::compare(latest, current) > 0;
}
