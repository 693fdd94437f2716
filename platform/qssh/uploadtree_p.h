#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace QSsh {
namespace Internal {

// What a folder upload does, planned before it starts: the local folder read
// by the bytes of its names, hidden entries included, but for the files a
// local copy is making or left in the making. Links are followed, each
// folder is uploaded once, and a further route to one (a second link, a
// link back up) becomes a remote link to its upload. A name that cannot be
// carried as text or a folder that cannot be read fails the plan, by name.
struct UploadTree
{
    std::vector<QString> dirs;                        // remote folders, each after its parent
    std::vector<std::pair<QString, QString>> files;   // local file, remote file
    std::vector<std::pair<QString, QString>> links;   // remote link, its target relative to it
    QString error;
};

UploadTree planUpload(const QString& localDir, const QString& remoteDir);

}  // namespace Internal
}  // namespace QSsh
