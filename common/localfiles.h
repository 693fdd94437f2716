#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>

// The files a replacement of a user's file makes: its draft, the target
// opened to be written in place, and the copy of the old bytes kept aside
// meanwhile. A draft lets no one read it whom its file does not let: a new
// file's is the user's alone until it takes the target's place, where the
// file system lets its mode be changed then.
namespace filereplace {

// Tries at a free name for a file a replacement makes.
constexpr int uniqueNameAttempts = 100;

// The extended attribute of the ACL entries a folder gives the files made in it.
constexpr char DefaultAclKey[] = "system.posix_acl_default";

// The system's text for error; EEXIST, which a replacement meets only once
// every free name it may take is taken, says so.
QString errorText(int error);

// The names a replacement gives the files it makes in a folder for the
// target NAME: a draft beside the target is .NAME.TAG.part, then
// .NAME.TAG-1.part and on, TAG being the tag of the process that makes it
// (CopyMark::tag: its number and what tells it from any other process of
// this computer, before or after a restart), so that no other running
// process picks its names and a clean-up tells it by its name alone; where
// the system tells no tag, .NAME.PID.part and on. A whole draft kept
// elsewhere is NAME, then NAME.1 and on; the old content of a target
// written in place is NAME.old, then NAME.1.old and on. NAME is cut short,
// at a character's end, where the whole would pass the folder's limit.
class FreeNames
{
public:
    enum Kind { Copy, Kept, Old };
    FreeNames(const QString& dir, const QString& name, Kind kind);
    QByteArray at(int attempt) const;
    QByteArray name() const { return m_name; }
    // Whether name is one of the names a draft of this target has: of any
    // process, as versions before this one named them (.NAME.part,
    // .NAME.1.part, .NAME.PID.part and on), and as the version before named
    // a whole one it was putting in place (.NAME.TAG.done).
    bool isCopy(const QByteArray& name) const;

private:
    // The name of kind Copy with tag between NAME and ".part".
    QByteArray copyName(const QByteArray& tag) const;

    QByteArray m_dir;
    QByteArray m_name;
    Kind m_kind;
    int m_limit;
};

// Why a file without a name could not be given one here, or empty where it
// can: it is named through /proc/self/fd, which needs /proc mounted.
QString unnamedNamingFailure();

// A file without a name in dir (O_TMPFILE), opened with flags and mode, only
// where it can be named later; -1 with errno set else, EOPNOTSUPP (or
// EISDIR) where the file system makes none or it could not be named
// (unnamedNamingFailure), so that the caller makes a named file instead.
int openUnnamed(const QByteArray& dir, int flags, mode_t mode);

// Whether name, in dir, is one of the names a draft of the target `mark`
// may have.
bool isDraftName(const QByteArray& dir, const QByteArray& name, const QByteArray& mark);

// A file a replacement opened or made. A file it made is removed when the
// object goes, unless kept, and only while its name still names that file.
class OwnFile
{
public:
    OwnFile() = default;
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;
    ~OwnFile()
    {
        removeName();
        close();
    }

    // How a draft's mode is given: as the mode asked less what the folder
    // takes off a new file (the umask, its default ACL, or what the file
    // system gives every file), or, for a new file's draft, the user's alone
    // until the commit where the file system can change it back then.
    enum class Privacy { AsMade, UntilCommit };
    // Makes the draft of dir/name under the first free draft name. It is
    // named only once locked and marked as a draft of name (where the file
    // system makes nameless files), and stays locked while this object holds
    // it, so that a clean-up tells it from a killed replacement's. *given,
    // when asked for, gets the permission bits a new file made there with
    // `mode` gets; with UntilCommit the draft may have fewer (private()).
    // False with errno set when none can be made.
    bool createCopy(const QString& dir, const QString& name, mode_t mode, Privacy privacy = Privacy::AsMade,
                    mode_t* given = nullptr);
    // The same without a name, where the file system makes nameless files
    // and they can be named (openUnnamed); linkAs names it. *given gets the
    // bits it was made with. False with errno set else.
    bool createUnnamed(const QString& dir, mode_t mode, mode_t* given);
    // Makes a file without a name in dir: nothing stays behind if the process
    // dies. Where the file system makes none, a marked copy under a hidden
    // name stands in until link() names it, and the next such file removes
    // what a killed process left.
    bool createNameless(const QString& dir);
    // Opens an existing file for reading and writing without cutting it, or
    // makes a missing one for writing; never through a link.
    bool open(const QByteArray& path, bool existing);
    // Gives a nameless file the first free name of kind for name in dir; its
    // path, or empty with errno set. A Kept name stays; any other is the
    // object's own, removed when it goes unless kept. The hidden name of a
    // file that stands in for a nameless one goes.
    QByteArray link(const QString& dir, const QString& name, FreeNames::Kind kind = FreeNames::Kept);
    // Gives the file path as its name, only while no entry has it; false with
    // errno set else. The name is not the object's: it stays. A file with a
    // name of this object's own is linked by that name where /proc/self/fd
    // cannot be used.
    bool linkAs(const QByteArray& path);

    int fd() const { return m_fd; }
    QByteArray path() const { return m_path; }
    // The file stays when this object goes.
    void keep() { m_made = false; }
    // Takes the draft's mark off, before the draft becomes the target.
    void unmark();
    // Whether the draft was made the user's alone until its commit, which
    // then gives it the mode createCopy told.
    bool isPrivate() const { return m_private; }
    // Whether the name of a file this object made still names that file.
    bool named() const;
    // Removes the name of a file this object made; the file stays open.
    // False with errno set when the name stays.
    bool removeName();
    // False with errno set when the system reports a failure.
    bool close();

private:
    bool createFree(const FreeNames& names, mode_t mode);
    // Makes the named draft the user's alone where the file system lets its
    // mode be changed, and tells the mode its file is to have; else makes it
    // again with mode.
    bool makeNamedPrivate(const FreeNames& names, const QString& dir, mode_t mode, mode_t* given);
    bool adopt(const QByteArray& path, int flags, mode_t mode);

    int m_fd = -1;
    QByteArray m_path;
    bool m_made = false;
    bool m_private = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// Gives the file named `from` the name `to` only while no entry has it: by a
// rename that replaces nothing, else by a second link and the first name's
// removal, else, where the file system has neither (FAT and exFAT through
// FUSE), by taking the name with an empty file made only where no entry is,
// dated placeholderTime(from's name, to's name), then renamed over while
// that name still holds it: a clean-up that finds the maker of the draft
// `from` killed between puts it over that empty file, and over no other
// file. False with errno set (EEXIST where an entry is there), `from` as it
// was; *fromStays where a link left it beside `to`.
bool placeNew(const QByteArray& from, const QByteArray& to, bool* fromStays);

// The modification time of the empty file placeNew makes to take the name
// `target` for the draft named `draft` (both names in one folder): told by
// the two names alone, and on a day of the past no file of a user's has,
// so that it tells the very file made for that draft, the name in full also
// where the draft's name shows it cut short.
time_t placeholderTime(const QByteArray& draft, const QByteArray& target);

// False with errno set when not all of data could be written, at offset `at`
// or, when it is negative, at the file's position. *advanced, when given,
// grows by each byte written, also on a failure.
bool writeAll(int fd, const char* data, size_t size, off_t at = -1, off_t* advanced = nullptr);

// How writeInPlace ended.
enum class InPlace {
    Written,
    Busy,    // another program or write holds the target's lock: nothing was done
    Kept,    // the write could not be made or was undone: the target reads as it was
    Damaged  // the write failed and the target does not read as it was, or a
             // failed sync leaves what it holds on disk unknown
};

// Writes the first size bytes of `from` over the plain file `to`, which is
// open for reading and writing, locked against other writers. The old
// content is first copied into the nameless file `old` and named NAME.old in
// oldDir (none: empty), else in the folder spareDir gives (asked only then;
// empty, with the reason, for none), so that it outlives a killed process.
// The room the new content needs is made next (reserved, or holes filled and
// the file grown by writing zeros, and cut back when that fails), so that a
// full disk mostly stops the write while every old byte is still there. Where the
// write fails all the same (a file system that writes each block anew needs
// new room for every block), the old content is put back, its whole length
// once the file was cut. The result is judged by what the target then holds:
// Written once it reads back as `from`, Kept once it reads as its old
// content byte for byte (and what was changed is on disk), else Damaged;
// Damaged too once a sync of `to` failed, whatever a later one says.
// The old content's name goes unless the result is Damaged. buffer is
// scratch space; reason tells why it failed, or, once Written, where the old
// content stays when its name could not be removed.
InPlace writeInPlace(int to, int from, quint64 size, OwnFile* old, const QString& oldDir,
                     const std::function<QString(QString*)>& spareDir, const QString& name, QByteArray* buffer, QString* reason);

}  // namespace filereplace
