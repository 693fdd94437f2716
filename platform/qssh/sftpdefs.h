#pragma once

#include <QFile>
#include <QList>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <cstdint>

namespace QSsh {

// Every channel job returns its id at once; never 0, unique per channel.
typedef quint32 SftpJobId;
constexpr SftpJobId SftpInvalidJob = 0;

// How long a download waits by default for a lock that another program holds
// on a target it writes in place.
constexpr std::chrono::milliseconds inPlaceLockWait = std::chrono::seconds(30);

enum SftpOverwriteMode {
    SftpOverwriteExisting = 0,  // an existing target is replaced
    SftpAppendToExisting = 1,
    SftpSkipExisting = 2        // an existing target fails the job
};

// What the server reports without following links: a symbolic link is "other".
enum SftpFileType { FileTypeRegular = 0, FileTypeDirectory = 1, FileTypeOther = 2, FileTypeUnknown = 3 };

class SftpFileInfo
{
public:
    QString name;
    SftpFileType type = FileTypeUnknown;
    quint64 size = 0;
    QFile::Permissions permissions;
    bool sizeValid = false;
    bool permissionsValid = false;
};

}  // namespace QSsh

Q_DECLARE_METATYPE(QSsh::SftpFileInfo)
Q_DECLARE_METATYPE(QList<QSsh::SftpFileInfo>)
