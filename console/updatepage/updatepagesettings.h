#pragma once

// The update-package page's settings: group "FileManage" of
// "dialogProtocol.ini" in the program folder, opened for each access.

#include <QString>
#include <QStringList>

namespace updatepagesettings {

struct Values
{
    QString ip;
    QStringList recentPaths;  // the non-empty "LastOpenpath0..4", in order
    bool autoSend = false;
    int packageType = 0;
    int sendType = 0;
};

Values read();
void writeIp(const QString& ip);
void writeRecent(const QString& ip, const QStringList& paths);
void writeAutoSend(bool on);

}  // namespace updatepagesettings
