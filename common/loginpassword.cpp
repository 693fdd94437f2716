/*
 * Resolves the password afresh on each call, keeping nothing between calls: an environment value
 * ends the lookup, else the settings file is made if missing and read.
 */
#include "loginpassword.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace cnc {

QString loginPasswordFile()
{
    QString dir = qEnvironmentVariable("CNC_LOGIN_CONFIG_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + QStringLiteral("/controllerLogin.ini");
}

QString loginPassword()
{
    // Set but empty still counts: the result is then empty and no file is touched.
    if (qEnvironmentVariableIsSet("CNC_LOGIN_PASSWORD"))
        return qEnvironmentVariable("CNC_LOGIN_PASSWORD");

    const QString path = loginPasswordFile();
    if (!QFile::exists(path)) {
        // Opening a file makes no missing folders, so this comes first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // Created empty and owner-only before anything can be written to it.
        if (f.open(QIODevice::WriteOnly))
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QSettings settings(path, QSettings::IniFormat);
    // Empty when the key is absent, as in a file just created.
    return settings.value(QStringLiteral("Controller/loginPassword")).toString();
}

}  // namespace cnc
