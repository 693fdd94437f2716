#pragma once

#include <QByteArray>

// How a program tells the drafts it makes (a file's new content gathered
// under a hidden name before it takes the file's place) from the user's own
// files. A draft is locked for as long as its maker holds it open, and marked
// with the name of the file it is for and with its maker: the process (by
// its system, number and start) and the draft's number in it. A clean-up
// removes or skips a file only when it carries that mark: a file of the
// user's never does, whatever its name. A lock alone does not tell a dead
// maker: it does not reach from a folder to a mirror of it (FUSE), nor back.
namespace CopyMark {

// Locks the new draft fd for as long as it is open, then marks it as a draft
// for target made by this process, held through fd. False where the file
// system takes no lock or no user attribute: the draft then has no mark, and
// stays should its maker die.
bool set(int fd, const QByteArray& target);

// Takes the mark off, once the draft has become the file itself.
void clear(int fd);

// Whether the extended attribute of that name is part of the mark.
bool isMark(const QByteArray& attribute);

// The name the open file is marked as a draft for; empty when it has no mark.
QByteArray of(int fd);

// The same for a draft whose maker is known to be gone: a process of this
// system that has ended, or this process, which no longer holds the draft
// open where it marked it. Its lock is taken here and kept until fd is
// closed. Empty for any other file: a running maker's (one in another
// process counts as running while it lives), one whose maker cannot be told
// from here (another computer or container, an earlier boot, a version
// before this one, which marked no maker), and a file that is no draft.
QByteArray ofLeft(int fd);

}  // namespace CopyMark
