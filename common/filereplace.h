#pragma once

// Replacing a user's file so that it ends up holding its old bytes or its
// new ones whole, and keeps everything about it but its bytes. The new bytes
// go into a draft that lets no one read them whom the file does not let: made
// with the file's mode, or, for a new file, the user's alone until the
// commit where the file system lets the mode be given then, else with the
// mode a new file gets there. Where a rename keeps the file's owner, group,
// mode, links, extended attributes (ACL entries among them) and inode flags,
// the draft lies beside the target and is renamed over it, only while its
// name still holds it; else, or where the folder takes no new entry or
// keeps every entry made in it (append-only), or the file is a mount of its
// own, it lies in the temporary folder and the target is written in place, its
// old bytes kept aside (beside it, else in the user's cache folder) until
// the write reads back whole. A file the user may not write is refused, and
// so is a file changed by another program or save between the begin and the
// commit.

#include "localfiles.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace filereplace {

enum class Outcome {
    Replaced,   // the target holds the new bytes
    Unchanged,  // the target holds its old bytes (or still does not exist)
    Damaged,    // an in-place write failed and the target does not read as it was,
                // or may not be on disk as it reads
    Busy,       // another program holds the target's lock: nothing was done
};

// The file a path stands for, links followed to their end as the kernel
// follows them: the folder's own links first, then each link's text from
// the folder the link really lies in. The path as given where the way
// cannot be followed (a folder missing or closed, links without end).
QString targetOf(const QString& path);

// The temporary folder, where a draft written in place lies and a whole
// one is kept; named also where it is missing (Qt names none then).
QString tempFolder();

// Why a file is refused whose name, or a link's on the way to it, is not text
// here: a path of text would name another file.
QString nameNotTextText();

// One replacement: begin(), the new bytes written to fd(), commit().
// A draft not committed goes with the object.
class Replacement
{
public:
    // followLinks: a link at path is followed to its end, and what it points
    // to is replaced; else the link itself is replaced, never written
    // through. newMode: the permission bits of a new file, less the umask.
    // What killed saves and copies left in the target's folder goes first
    // (NativeFolder::removeLeftCopies), so that the target is then as they
    // left it, a new file they were putting in place whole.
    explicit Replacement(const QString& path, bool followLinks = true, mode_t newMode = 0666);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Makes the draft. False, with the reason and nothing touched, when the
    // target may not be written, links do not end, or no draft can be made.
    bool begin(QString* error);
    // The draft, open for reading and writing at its start.
    int fd() const { return m_draft.fd(); }
    QString target() const { return m_target; }
    // Whether the target is to be written in place.
    bool inPlace() const { return m_inPlace; }
    // Puts the first size bytes of the draft in the target's place, with the
    // target's mode given after the last write (set-ID bits included, which
    // a write takes off), and its capabilities (filecaps.h) where the user
    // may give them; with noReplace, only while there is no target.
    // Busy leaves all as it was, and commit may be called again. A target
    // changed since begin is left as it is (Unchanged). A Damaged reason
    // names where the old bytes are kept; so does a Replaced one where that
    // copy could not be removed, or it tells that the folder could not be
    // synced, which set-ID bits a write in place took off for good, or
    // which capabilities the write took off.
    Outcome commit(quint64 size, QString* error, bool noReplace = false);
    // Why the draft could not be written, error being the system's reason:
    // the temporary folder named where the draft lies there.
    QString writeFailure(int error) const;
    // The same for a reason given as text (a file device's error string).
    QString writeFailure(const QString& reason) const;
    // Names the whole draft NAME (or NAME.1 and on) in the temporary folder,
    // for the user, when it could not be put in place; empty with errno set
    // when that fails.
    QByteArray keepDraft();

private:
    bool beginInPlace(int refused, QString* error);
    Outcome commitByRename(QString* error, bool noReplace);
    // Whether the target is still what begin saw.
    bool unchanged() const;
    // Puts back the set-ID bits an in-place write took off the target; why
    // they could not be, or empty.
    QString keepSetIdBits();

    QString m_path;
    QString m_target;
    QByteArray m_capabilities;  // the target's, given back after the write
    bool m_followLinks;
    mode_t m_newMode;
    struct stat m_old = {};
    bool m_found = false;
    bool m_exists = false;
    mode_t m_mode = 0;  // the mode the file is to have
    bool m_inPlace = false;
    bool m_appendOnly = false;  // the target's folder keeps every entry made in it
    OwnFile m_draft;
    OwnFile m_file;  // the target, when it is written in place
    OwnFile m_aside; // its old bytes meanwhile
    QByteArray m_buffer;
};

// Makes the file `path` stands for (links followed) hold `bytes`. *error
// gets the reason when the outcome is not Replaced.
Outcome replace(const QString& path, const QByteArray& bytes, QString* error);

// The whole file; false with the reason when it cannot be read.
bool readAll(const QString& path, QByteArray* bytes, QString* error);

}  // namespace filereplace
