/*
 * Loads and stores the page's values through a short-lived object that opens the ini file and
 * enters one group. Nothing is cached between calls, and changes are written out at the latest
 * when that object goes at the end of each function.
 */
#include "updatepagesettings.h"

#include <QSettings>

#include "consolefiles.h"

namespace updatepagesettings {

namespace {

const char* const kGroup = "FileManage";

struct Group
{
    Group() : settings(consolefiles::dialogProtocol(), QSettings::IniFormat)
    {
        // Has to come before the first access, or non-ASCII paths would be decoded wrongly.
        settings.setIniCodec("UTF-8");
        settings.beginGroup(kGroup);
    }
    QSettings settings;
};

QString recentKey(int i)
{
    return QStringLiteral("LastOpenpath%1").arg(i);
}

}  // namespace

Values read()
{
    Group g;
    Values v;
    v.ip = g.settings.value("IP").toString();
    for (int i = 0; i < 5; ++i) {
        const QString path = g.settings.value(recentKey(i)).toString();
        // Empty slots are skipped, so with only slots 0 and 3 filled the list has two entries, at
        // 0 and 1.
        if (!path.isEmpty())
            v.recentPaths << path;
    }
    v.autoSend = g.settings.value("AutoSend", false).toBool();
    v.packageType = g.settings.value("PackageType", 0).toInt();
    v.sendType = g.settings.value("sendType", 0).toInt();
    return v;
}

void writeIp(const QString& ip)
{
    Group g;
    g.settings.setValue("IP", ip);
}

void writeRecent(const QString& ip, const QStringList& paths)
{
    Group g;
    g.settings.setValue("IP", ip);
    for (int i = 0; i < paths.size(); ++i)
        g.settings.setValue(recentKey(i), paths.at(i));
}

void writeAutoSend(bool on)
{
    Group g;
    g.settings.setValue("AutoSend", on);
}

}  // namespace updatepagesettings
