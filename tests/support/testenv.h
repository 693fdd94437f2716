#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

class QProcess;

namespace testenv {

// The loopback address ctest gave this test executable (127.0.0.N).
QString host();

// A scratch folder of this test executable, created on demand.
QString scratchDir();

// Whether this run takes the case numbered `index` (from 0) of a long table:
// a test split into N runs side by side (cnc_add_test SHARDS) gets
// CNC_TEST_SHARD "K/N" and takes every Nth case from the Kth on; a test run
// whole takes every case.
bool inShard(int index);

// "0a 1b ff" or "0a1bff" to bytes; spaces are ignored.
QByteArray hex(const char* text);

// Bytes as "0A 1B FF", for readable failure messages.
QString toHex(const QByteArray& bytes);

// A whole file's bytes, or "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);

// Writes a whole file; false when it cannot be written.
bool writeFile(const QString& path, const QByteArray& bytes);

// Waits until a started process prints `line` (with its newline) on its
// standard output; false when it ends or the time runs out first.
bool waitForLine(QProcess& process, const QByteArray& line, int timeoutMs);

// Runs useradd, groupadd or the like, made to last the run: an account an
// earlier run left is taken as it is (exit code 9), and a user database
// another test holds locked meanwhile is tried again. False when it fails.
bool makeAccount(const QString& command, const QStringList& args);

// Starts tests/fernwalk/window/slowproxy.py in `process` with `args`
// (listen host and port, target host and port, chunk, delay in ms), its
// stderr in the test's, and waits until it listens; false, with a warning
// that says why, when it does not.
bool startSlowProxy(QProcess& process, const QStringList& args);

// SHA-256 of a file read in pieces (for files too big to compare whole);
// empty when it cannot be read.
QByteArray fileDigest(const QString& path);

// Sets the immutable flag on a file or folder for as long as it lives: not
// even root may change, replace or add to it then. An empty path does
// nothing. ok() is false where the flag cannot be set (not root, or a file
// system without it).
class Immutable
{
public:
    explicit Immutable(const QString& path);
    ~Immutable() { lift(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return m_ok; }
    // Clears the flag before the end of the scope.
    void lift();

private:
    QString m_path;
    bool m_ok = false;
};

// Resident memory of this process in kB (VmRSS), 0 when unknown.
long rssKb();

// An integer from the environment, or fallback when unset or not a number.
int envInt(const char* name, int fallback);
// Qt aborts a test function after QTEST_FUNCTION_TIMEOUT (5 minutes unless
// set): raises that limit to at least `seconds`. Call before QTest::qExec.
void allowTestFunctionSeconds(int seconds);

// Built with AddressSanitizer: memory figures and timings are not the
// program's own. gcc names it with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define CNC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CNC_TEST_SANITIZED 1
#endif
#endif
#if defined(CNC_TEST_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Runs this executable again on a private Xvfb (xcb platform) unless it
// already runs there; returns only in the run under Xvfb, else exits.
void rerunUnderXvfb(int argc, char* argv[]);

// The child widget of that class and object name; stops the test when absent.
template <typename T>
T* widget(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

}  // namespace testenv
