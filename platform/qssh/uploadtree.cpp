/*
 * Walks a local folder and lists the remote folders, files and links its upload needs, without
 * contacting the server. Planner::claim() descends through real folders at once, while links to
 * folders queue up for plan() until that descent is over. Folders are known by device and inode,
 * so one reached again becomes a link and loops end. The first failure sets the tree's error and
 * stops the walk.
 */
#include "uploadtree_p.h"

#include <QFile>
#include <QHash>
#include <QPair>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "nativefolder.h"

namespace QSsh {
namespace Internal {

namespace {

// A folder of "/" gives "/a", not "//a".
QString remoteChild(const QString& dir, const QString& name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

// "/a/b" gives "/a"; "/a" and a path without a slash both give "/".
QString remoteParent(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

class Planner
{
public:
    explicit Planner(UploadTree& tree) : m_tree(tree) {}

    // The folder and what it holds itself; links to folders wait until every
    // folder reached without one is claimed.
    void plan(const QByteArray& local, const QString& remote)
    {
        m_linked.emplace_back(local, remote);
        while (m_tree.error.isEmpty() && !m_linked.empty()) {
            // Copied out before the pop, as claim() may append to the queue.
            const auto next = m_linked.front();
            m_linked.pop_front();
            struct stat st;
            if (::stat(next.first.constData(), &st) != 0)
                failLocal("Cannot read local folder", next.first);
            else
                claim(next.first, next.second, st);
        }
    }

private:
    void claim(const QByteArray& local, const QString& remote, const struct stat& st)
    {
        const QPair<quint64, quint64> id(st.st_dev, st.st_ino);
        const auto known = m_folders.constFind(id);
        if (known != m_folders.cend()) {
            // A relative link is resolved from the folder that holds it, hence the link's parent
            // as the starting point.
            const QByteArray target = NativeFolder::relativePath(remoteParent(remote).toUtf8(), known->toUtf8());
            m_tree.links.emplace_back(remote, QString::fromUtf8(target));
            return;
        }
        m_folders.insert(id, remote);
        // Listed before its entries are walked, so that a parent stands ahead of its children.
        m_tree.dirs.push_back(remote);
        QByteArrayList names;
        if (!NativeFolder::entries(local, &names)) {
            failLocal("Cannot read local folder", local);
            return;
        }
        // Makes the plan independent of the order in which the folder is read.
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            // A local copy's file in the making is no file of the user's.
            if (NativeFolder::isCopyInMaking(local, name))
                continue;
            const QByteArray path = NativeFolder::join(local, name);
            if (!NativeFolder::isText(name)) {
                m_tree.error = QStringLiteral("Cannot upload \"%1\": the name is not UTF-8").arg(NativeFolder::display(path));
                return;
            }
            const QString to = remoteChild(remote, QFile::decodeName(name));
            struct stat entry;
            // lstat() shows a link as itself, which tells a real folder, claimed now, from a link
            // to one, which has to wait.
            if (::lstat(path.constData(), &entry) != 0) {
                failLocal("Cannot read local entry", path);
                return;
            }
            if (S_ISDIR(entry.st_mode)) {
                claim(path, to, entry);
                if (!m_tree.error.isEmpty())
                    return;
                continue;
            }
            // A link whose target is gone (or that leads round to itself),
            // pipes, sockets and devices are left out.
            if (S_ISLNK(entry.st_mode) && ::stat(path.constData(), &entry) != 0) {
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                    continue;
                failLocal("Cannot read local entry", path);
                return;
            }
            // For a link, entry now describes the target, so a link to a file uploads that file's
            // contents under the link's name.
            if (S_ISDIR(entry.st_mode))
                m_linked.emplace_back(path, to);
            else if (S_ISREG(entry.st_mode))
                m_tree.files.emplace_back(QFile::decodeName(path), to);
        }
    }

    // Reads errno, so it has to be called right after the call that failed.
    void failLocal(const char* what, const QByteArray& path)
    {
        m_tree.error = QStringLiteral("%1 \"%2\": %3")
                           .arg(QLatin1String(what), NativeFolder::display(path), QString::fromLocal8Bit(std::strerror(errno)));
    }

    UploadTree& m_tree;
    QHash<QPair<quint64, quint64>, QString> m_folders;  // uploaded to, by device and inode
    // Still to be claimed, as local and remote path: the root first, then links to folders in the
    // order met.
    std::deque<std::pair<QByteArray, QString>> m_linked;
};

}  // namespace

// When error is set, the lists may hold part of a plan.
UploadTree planUpload(const QString& localDir, const QString& remoteDir)
{
    UploadTree tree;
    Planner(tree).plan(QFile::encodeName(localDir), remoteDir);
    return tree;
}

}  // namespace Internal
}  // namespace QSsh
