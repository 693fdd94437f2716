#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <sys/types.h>

#include <vector>

// Trees whose names need not be text (files from older controllers and
// shares): made, read and removed through the system calls, since Qt's
// folder classes leave such names out.
namespace testenv {

// Writes a whole file; false when it cannot be written.
bool writeRaw(const QByteArray& path, const QByteArray& data);

// Every entry below root by the bytes of its path after root: a file's
// content, a link's target as written, "<dir>", or "<unreadable>". With
// follow, links are seen through, as a user sees the tree, but a folder
// seen again below itself is "<loop>".
QMap<QByteArray, QByteArray> rawTree(const QString& root, bool follow = false);

// Removes root and everything below it; links are not followed.
void removeRawTree(const QString& root);

// While alive, the whole process (every thread) acts as another user than
// root, without root's groups, so that file modes hold; for a user that is
// not root it does nothing.
class AsOtherUser
{
public:
    AsOtherUser();
    ~AsOtherUser();
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;
    // False when root could not become the other user.
    bool ok() const { return m_ok; }

private:
    bool m_wasRoot;
    bool m_ok;
    std::vector<gid_t> m_groups;
};

}  // namespace testenv
