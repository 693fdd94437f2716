#pragma once

// The update checker. The latest version of each program is described in
// "latestVersion.ini" in the program folder (group = program name, key
// "version"); no network is used. No description means no newer version.

#include <QObject>
#include <QString>

class Freshcheck : public QObject
{
    Q_OBJECT
public:
    explicit Freshcheck(QObject* parent = nullptr);

    // True when the described latest version of program is newer than
    // version (dotted numbers). announce is accepted for callers that ask
    // the checker to tell the user; this checker never shows anything.
    bool checkUpdate(const QString& program, const QString& version, bool announce);

    static QString descriptionFile();
    QString latestVersion(const QString& program) const;
};
