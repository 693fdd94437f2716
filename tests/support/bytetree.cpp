/*
 * Handles files and folders through POSIX calls on raw byte paths, and can drop root's rights for
 * a scope. rawTree stats the root and passes its device and inode to treeInto, which recurses and
 * fills one shared map. Trouble with a single entry becomes a marker in that map, so the walk goes
 * on to its siblings.
 */
#include "bytetree.h"

#include <QFile>
#include <QList>
#include <QPair>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testenv {

namespace {

constexpr uid_t kNobody = 65534;  // nobody, and its group nogroup
constexpr int kOpenFolders = 16;
constexpr int kLinkTarget = 4096;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray content(const QByteArray& path)
{
    QFile f;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle))
        return "<unreadable>";
    return f.readAll();
}

using Route = QList<QPair<dev_t, ino_t>>;

// route: the folders above dir, so that a link back up is not followed.
void treeInto(const QByteArray& root, const QByteArray& dir, bool follow, const Route& route, QMap<QByteArray, QByteArray>& out)
{
    // A folder that cannot be opened keeps only the "<dir>" its caller stored.
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return;
    // Names are collected and the stream closed before recursing, so depth does not use up
    // descriptors.
    QList<QByteArray> names;
    while (const dirent* e = ::readdir(d))
        if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    ::closedir(d);
    for (const QByteArray& name : names) {
        const QByteArray path = dir + '/' + name;
        const QByteArray rel = path.mid(root.size());
        struct stat st;
        // With follow, a dangling link fails stat and becomes "<gone>"; the link branch below is
        // reached only through lstat.
        if ((follow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0) {
            out.insert(rel, "<gone>");
        } else if (S_ISLNK(st.st_mode)) {
            char target[kLinkTarget];
            // readlink adds no terminating null, so the length comes from n; an error (-1) gives
            // an empty target.
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            out.insert(rel, "-> " + QByteArray(target, int(qMax<ssize_t>(n, 0))));
        } else if (route.contains(qMakePair(st.st_dev, st.st_ino))) {
            out.insert(rel, "<loop>");
        } else if (S_ISDIR(st.st_mode)) {
            out.insert(rel, "<dir>");
            // The route is extended in a copy, so it holds ancestors only: two sibling links to
            // one folder are both walked.
            treeInto(root, path, follow, route + Route{qMakePair(st.st_dev, st.st_ino)}, out);
        } else {
            out.insert(rel, content(path));
        }
    }
}

}  // namespace

bool writeRaw(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == ssize_t(data.size());
    // close runs first, so the descriptor is released even after a short write.
    return ::close(fd) == 0 && ok;
}

QMap<QByteArray, QByteArray> rawTree(const QString& root, bool follow)
{
    QMap<QByteArray, QByteArray> out;
    struct stat st;
    if (::stat(native(root).constData(), &st) == 0)
        treeInto(native(root), native(root), follow, Route{qMakePair(st.st_dev, st.st_ino)}, out);
    return out;
}

// Depth-first order empties a folder before removing it; the first failed remove ends the walk.
void removeRawTree(const QString& root)
{
    ::nftw(native(root).constData(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
           kOpenFolders, FTW_DEPTH | FTW_PHYS);
}

// The group goes too: root's groups would open what is shut to others.
AsOtherUser::AsOtherUser() : m_wasRoot(::geteuid() == 0), m_ok(!m_wasRoot)
{
    if (!m_wasRoot)
        return;
    m_groups.resize(::getgroups(0, nullptr));
    m_groups.resize(qMax(0, ::getgroups(int(m_groups.size()), m_groups.data())));
    // The user ID goes last, since changing groups needs root's rights.
    m_ok = ::setgroups(0, nullptr) == 0 && ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
}

// Regains root's user ID first, which the two group calls need.
AsOtherUser::~AsOtherUser()
{
    if (!m_wasRoot)
        return;
    ::seteuid(0);
    ::setegid(0);
    ::setgroups(m_groups.size(), m_groups.data());
}

}  // namespace testenv
