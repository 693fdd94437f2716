#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <sys/stat.h>

#include "filereplace.h"

class QTextCodec;

// Folders walked by the bytes of their names. A name need not be text
// in any encoding (files from older controllers and shares), and Qt's folder
// classes leave out the names that do not decode.
namespace NativeFolder {

// The entries of folder but "." and "..", in the order the file system
// gives; false when the folder cannot be read.
bool entries(const QByteArray& folder, QByteArrayList* names);

// dir/name, with one "/" between them.
QByteArray join(const QByteArray& dir, const QByteArray& name);

// The folder that holds path ("/" for what lies in the root).
QByteArray parentOf(const QByteArray& path);

// The way from folder to target, both absolute and clean, as a link
// inside folder would give it.
QByteArray relativePath(const QByteArray& folder, const QByteArray& target);

// The regular file at path (links followed) opened for reading, its status
// in *st; -1, with errno set (EINVAL for what is no regular file), else. The
// open never waits: opening a pipe could block, opening a device act on it.
int openRegular(const QByteArray& path, struct stat* st);

// A new file "to" with the content and permission bits of the regular file
// "from", less the umask, as any new file of the user's. It is made without
// a name where the file system allows, and named only once whole, so that
// no part of it is seen under "to". False, with errno set and nothing left
// at "to", when that fails; an entry that appears at "to" meanwhile stays.
bool copyFile(const QByteArray& from, const QByteArray& to);

// The entry "to" replaced by the content of "from" as any save replaces a
// file (filereplace::Replacement): a file there keeps its owner, group,
// mode, ACL and links, and one the user may not write is refused; a link
// there is replaced, not written through, by a file made as copyFile makes
// one. The reason, when the outcome is not Replaced, tells why, or where the
// old content is kept.
filereplace::Outcome replaceFile(const QByteArray& from, const QByteArray& to, QString* reason);

// Whether folder/name is a draft (made by copyFile where the file system has
// no nameless files, or between naming and renaming, or by a replacement),
// running or left by a stopped copy or save: named as one and marked by
// what made it, or named with the tag of a maker of this computer's
// (CopyMark::isOwnTag). A user's file of such a name has neither.
bool isCopyInMaking(const QByteArray& folder, const QByteArray& name);

// Removes from folder the drafts that stopped copies and saves left, once
// their makers are known to be gone (CopyMark::makerGone, its clock the
// folder's file system's, or this computer's where no file can be made
// there); a whole draft that was being put in a new file's place goes over
// the very empty file its maker made to take the name
// (filereplace::placeNew), once no program has that open for writing.
// A draft whose maker cannot be told gone stays. The whole folder is read
// the first time in a process, and again once it changed but by this
// process (the drafts seen running are looked at again each time), where
// its times do not tell a change, or once its last whole read ended a few
// seconds ago and ten times as long ago as that read took: times miss a
// change made within their tick.
void removeLeftCopies(const QByteArray& folder);

// What tells a change of a folder: its identity and times.
struct FolderState {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    bool operator==(const FolderState& o) const;
};
// False when the folder cannot be looked at.
bool folderState(const QByteArray& folder, FolderState* state);
// Tells removeLeftCopies that this process alone changed the folder since
// it was in state `before`, so that the change does not make it read the
// folder again.
void changedHere(const QByteArray& folder, const FolderState& before);

// True when the bytes read as text in codec (none: the one of local file
// names) and turn back into the same bytes.
bool isText(const QByteArray& bytes, QTextCodec* codec = nullptr);

// The path for people to read: bytes that are no text in codec as \xNN.
QString display(const QByteArray& path, QTextCodec* codec = nullptr);

}  // namespace NativeFolder
