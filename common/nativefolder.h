#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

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

// The path with every link resolved; empty when there is none.
QByteArray canonical(const QByteArray& path);

// True when dir is folder itself or lies below it (canonical paths).
bool isSameOrBelow(const QByteArray& dir, const QByteArray& folder);

// The way from folder to target, both absolute and clean, as a link
// inside folder would give it.
QByteArray relativePath(const QByteArray& folder, const QByteArray& target);

// A new file "to" with the content and permissions of the file "from";
// false, with errno set and nothing left at "to", when that fails.
bool copyFile(const QByteArray& from, const QByteArray& to);

// True when the bytes read as text in codec (none: the one of local file
// names) and turn back into the same bytes.
bool isText(const QByteArray& bytes, QTextCodec* codec = nullptr);

// The path for people to read: bytes that are no text in codec as \xNN.
QString display(const QByteArray& path, QTextCodec* codec = nullptr);

}  // namespace NativeFolder
