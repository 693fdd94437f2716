/*
 * Lists one folder in two passes: the first asks the system about the folder and its entries so
 * that a failure comes back with its reason, the second lets Qt build the sorted list. The list is
 * filled only once the first pass has run to its end, so a false return leaves it empty.
 */
#include "folderwalk.h"

#include "localfiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace {

QString refusal(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, filereplace::errorText(error));
}

}  // namespace

bool folderEntries(const QString& folder, QFileInfoList* entries, QString* error)
{
    entries->clear();
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return true;
    // The listing below says nothing of a folder it cannot read, nor of an
    // entry it cannot look at: those are asked of the system first.
    DIR* stream = ::opendir(QFile::encodeName(folder).constData());
    if (!stream) {
        *error = refusal(folder, errno);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure and sets errno only on failure, so
        // it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            const int failure = errno;
            ::closedir(stream);
            if (failure == 0)
                break;
            *error = refusal(folder, failure);
            return false;
        }
        if (entry->d_name[0] == '.')
            continue;
        const QString path = dir.filePath(QFile::decodeName(entry->d_name));
        struct stat st;
        // lstat looks at a link itself, so a link whose target is gone does not fail here.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            *error = refusal(path, errno);
            ::closedir(stream);
            return false;
        }
    }
    *entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    return true;
}
