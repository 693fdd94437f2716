#pragma once

#include <QByteArray>
#include <QString>

namespace testenv {

// The loopback address ctest gave this test executable (127.0.0.N).
QString host();

// A scratch folder of this test executable, created on demand.
QString scratchDir();

// "0a 1b ff" or "0a1bff" to bytes; spaces are ignored.
QByteArray hex(const char* text);

// Bytes as "0A 1B FF", for readable failure messages.
QString toHex(const QByteArray& bytes);

// A whole file's bytes, or "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);

// Writes a whole file; false when it cannot be written.
bool writeFile(const QString& path, const QByteArray& bytes);

// Runs this executable again on a private Xvfb (xcb platform) unless it
// already runs there; returns only in the run under Xvfb, else exits.
void rerunUnderXvfb(int argc, char* argv[]);

}  // namespace testenv
