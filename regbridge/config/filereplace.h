#pragma once

// Replacing a file so that it ends up holding its old bytes or its new ones
// whole. The new bytes go into a file beside the target, in the target's own
// folder, that takes the target's mode and is renamed over it; where that
// folder takes no new entry, the target is written in place and its old
// bytes are written back when that fails. A link is followed: what it points
// to is replaced and the link stays.

#include <QByteArray>
#include <QString>

namespace filereplace {

enum class Outcome {
    Replaced,   // the target holds the new bytes
    Unchanged,  // the target holds its old bytes (or still does not exist)
    Damaged,    // an in-place write failed and the old bytes could not be put back
};

// The file a path stands for: links followed to their end.
QString targetOf(const QString& path);

// A new, empty file beside `target`, created with the default mode and open
// for writing (the caller closes fd). path is empty and error holds errno
// when the folder takes no new file.
struct Sibling
{
    QString path;
    int fd = -1;
    int error = 0;
};
Sibling createSibling(const QString& target);

// Whether a sibling that could not be created means the folder takes no new
// entry while the target itself may still be writable.
bool folderClosed(int error);

// Puts a finished sibling in the target's place: the target's mode, then one
// rename. A sibling that cannot be put there is removed.
Outcome install(const QString& sibling, const QString& target, QString* error);

// Makes the file `path` stands for hold `bytes`. *error gets the reason when
// the outcome is not Replaced.
Outcome replace(const QString& path, const QByteArray& bytes, QString* error);

// The whole file; false with the reason when it cannot be read.
bool readAll(const QString& path, QByteArray* bytes, QString* error);

}  // namespace filereplace
