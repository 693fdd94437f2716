#pragma once

// A user's file for a writer to replace, of each kind a user meets (the
// user's own, hard-linked, with an ACL entry and an attribute, another
// owner's), on a small disk of its own with room, full to its last block,
// whose folder fails to sync or which keeps the copy of the old content of a
// file written in place; and the check that the writer left it old
// or new whole, kept everything but its bytes, left nothing behind and said
// what happened, naming the file.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

namespace writerrig {

// Call first in main, before any thread: the disks mounted later stay in
// this process. False where no mounts can be had.
bool ownMounts();

// The user's own file (0640), hard-linked, with an ACL entry and an
// attribute, another owner's 0664; or an ordinary user's own 6750 file
// (set-user-ID and set-group-ID, which a write by that user takes off), in
// a folder of that user's, saved by that user (ordinaryUser) with umask 022.
enum class Kind { Own, HardLinked, WithAcl, AnotherOwners, UsersSetId };
// Room, full, or room where the folder's sync fails, or where the copy of
// the old content an in-place write keeps cannot be removed, or room with
// the temporary folder (TMPDIR, where an in-place write drafts) full; or a
// FUSE disk whose file system refuses mode changes (bindfs --chmod-deny),
// ignores them (bindfs --chmod-ignore), a FAT disk (fusefat: no modes,
// links or user attributes) or an exFAT one (exfat-fuse, on a loop device);
// or ext4 (also mounted nosuid and noexec) or btrfs on a loop device.
enum class Disk {
    Room,
    Full,
    FolderSyncFails,
    OldCopyStays,
    TempFull,
    ChmodDenied,
    ChmodIgnored,
    Fat,
    ExFat,
    Ext4,
    Ext4NoSuid,
    Btrfs
};

// The disk's name for a row.
QString diskText(Disk disk);

struct User;

// A disk of the kind (Room, or ChmodDenied and on) mounted at `at` for as
// long as this lives, its images and backing folder under `work`; a FUSE
// disk lets every user in (allow_other), as a user's own mount does. A FAT
// or exFAT disk mounted for `owner` shows its files as that user's, as the
// desktop mounts a user's stick.
class OwnDisk
{
public:
    OwnDisk(Disk disk, const QString& at, const QString& work, const User* owner = nullptr);
    ~OwnDisk();
    OwnDisk(const OwnDisk&) = delete;
    OwnDisk& operator=(const OwnDisk&) = delete;
    // Why there is no disk; empty when it is mounted.
    QString why() const { return m_why; }
    // The folder a bindfs disk mirrors; empty for the others.
    QString backing() const { return m_backing; }
    // The folder's entries once FUSE has let go of the files it hid while
    // they were open (.fuse_hidden*), or after a generous wait.
    static QStringList settledEntries(const QString& dir);

private:
    QString m_at;
    QString m_why;
    QString m_backing;
    QString m_loop;
    bool m_fuse = false;
    bool m_mounted = false;
};

// An ordinary user of the writers' tests (made once, its own group), by
// which a file is owned and a save run.
struct User {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};
// False with the reason where the user cannot be made here.
bool ordinaryUser(User* user, QString* why);

// This process (every thread) as the user, with umask, for as long as this
// lives: its effective user and groups, and so its rights and no
// capability of root's.
class AsUser
{
public:
    AsUser(const User& user, mode_t umask);
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    mode_t m_umask = 0;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;
};

// The table's columns "kind" and "disk" and its rows.
void addRows();

// What a writer said: whether it takes the file as saved, and the words it
// showed the user.
struct Said
{
    bool saved = false;
    QString words;
};

// Answers the next file dialog with path, the user agreeing to replace the
// file there.
void answerFileDialog(const QString& path);

// Runs action, answering each message box it opens with OK (a box without
// OK is closed); their texts and informative texts, one a line. Other
// dialogs are left to the caller.
QString boxTextsDuring(const std::function<void()>& action);

// Runs action once to find the first (or last) call of that name it makes
// on files under folder, then `between`, then action again with that call
// failing with error. False, after the first run alone, when it makes no
// such call.
enum class Which { First, Last };
bool failingCall(const QString& folder, const char* call, Which which, int error, const std::function<void()>& action,
                 const std::function<void()>& between = {});

class Rig
{
public:
    // `name`: the file's name in the rig's folder.
    explicit Rig(const QString& name);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Lays the row out afresh: the file holding `old`, of that kind, on a
    // disk of that room. False with the reason when it cannot be had here.
    bool lay(Kind kind, Disk disk, const QByteArray& old, QString* why);
    QString folder() const { return m_folder; }
    QString path() const { return m_folder + QLatin1Char('/') + m_name; }

    // Runs the save (again, for a row whose fault must first be found) and
    // tells what is wrong afterwards, or nothing. `save` may run twice.
    // newBytes must take more pages than the old ones, for a full disk to
    // refuse them.
    QString run(const std::function<Said()>& save, const QByteArray& newBytes);

private:
    QString check(const Said& said, const QByteArray& newBytes) const;
    void unmount();

    QString m_name;
    QString m_folder;
    QString m_cache;
    QString m_temp;
    Kind m_kind = Kind::Own;
    Disk m_disk = Disk::Room;
    QByteArray m_old;
    bool m_mounted = false;
    std::unique_ptr<OwnDisk> m_own;
    User m_user;  // the saver of a UsersSetId file
    QByteArray m_before;  // the file's attributes as laid out
    QStringList m_entries;
};

}  // namespace writerrig

// A test's main: mounts of its own before any thread, then the tests.
#define WRITERRIG_MAIN(TestClass)                \
    int main(int argc, char** argv)              \
    {                                            \
        writerrig::ownMounts();                  \
        QApplication app(argc, argv);            \
        TestClass test;                          \
        return QTest::qExec(&test, argc, argv);  \
    }
