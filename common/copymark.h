#pragma once

#include <QByteArray>

#include <functional>

// How a program tells the drafts it makes (a file's new content gathered
// under a hidden name before it takes the file's place) from the user's own
// files, and a dead maker's from a running one's. A draft's name carries its
// maker's tag: the process (its number, its start, its space of process
// numbers), the boot and the computer it runs on, so that the name alone
// tells a draft of this computer's, also where the file system takes no
// extended attribute. A draft is also locked for as long as its maker holds
// it open, and marked, where the file system allows, with the name of the
// file it is for. A clean-up removes or skips a file only when it is told a
// draft so: a file of the user's never is, whatever its name. A lock alone
// does not tell a dead maker: it does not reach from a folder to a mirror
// of it (FUSE), nor back.
namespace CopyMark {

// How a draft's name ends; the version before this one named a whole draft
// it was putting in its file's place with PlacingEnd instead (of the same
// length, so that it fits wherever the draft's name fits), which is told a
// draft as well.
constexpr char DraftEnd[] = ".part";
constexpr char PlacingEnd[] = ".done";
constexpr int EndSize = int(sizeof DraftEnd) - 1;
static_assert(sizeof DraftEnd == sizeof PlacingEnd, "a placing draft's name is as long as the draft's");

// The draft's name less its end; empty for a name that is no draft's.
QByteArray bodyOf(const QByteArray& name);

// This process as the maker of a draft, for the draft's name: its number,
// ".", then hexadecimal digits for the computer, the boot, the space of
// process numbers and its start. Empty where the system does not tell them.
QByteArray tag();

// Where the tag of a draft's name begins in body (bodyOf the name):
// at the "." before the maker's tag (".PID.HEX", with "-N" after it for a
// further draft of the same process), or before a plain number (".N", as
// versions before this one named them, and ".PID-N"); body's size where it
// has none. -1 where body ends in nothing a draft's name may end in.
int tagStart(const QByteArray& body);

// Locks the new draft fd for as long as it is open, then marks it as a draft
// for target made by this process, held through fd. False where the file
// system takes no lock or no user attribute: the draft then has no mark;
// its name still tells it.
bool set(int fd, const QByteArray& target);

// Takes the mark off, once the draft has become the file itself.
void clear(int fd);

// Whether the extended attribute of that name is part of the mark.
bool isMark(const QByteArray& attribute);

// The name the open file is marked as a draft for; empty when it has no mark.
QByteArray of(int fd);

// Whether the name carries the tag of a maker on this computer (another
// process, or this one, of any boot): a draft of this program's.
bool isOwnTag(const QByteArray& name);

// Whether the open file fd at path is a draft whose maker is known to be
// gone. Its lock is taken here and kept until fd is closed; a file whose
// lock another holds is not. A name with a maker's tag of this computer
// (isOwnTag), of a file of this user's, tells a maker gone where it has
// ended, or is this process, which marked it and no longer holds it open
// where it did, or, of another boot, where the draft has not changed since
// this computer last started: a clone of this computer (the same machine
// id, another boot) may be writing it on a shared folder that locks do not
// cross. A name without one needs the mark (which the caller matches
// against the name): its recorded maker has ended, as above; or, where none
// was recorded (versions before) or it cannot be told from here (another
// boot, computer or container), the draft has not changed since the
// computer last started. Both times are told by the clock of the file
// system the draft lies on (a share's server's, which a clone with its own
// clock writes too): bootedThere gives the start of this boot by that clock
// (asked only where needed), 0 where it cannot be told; a draft whose age
// cannot be told stays.
bool makerGone(int fd, const QByteArray& path, const std::function<qint64()>& bootedThere);

}  // namespace CopyMark
