// The fault shim, linked: each call it stands in for, the 64-bit and
// fortified variants too, is one step under the watched folder, named by the
// call, and fails without running when it is the step to fail; a call
// outside the folder is no step; steps made on several threads at once are
// each counted once.
#include "faultshim.h"
#include "testenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

// glibc's checked form of open, which fortified builds call in place of open() without a mode. It
// is declared here so the test can call it directly.
extern "C" int __open_2(const char* path, int flags);

namespace {

// The descriptors a case opened, closed once nothing is watched.
std::vector<int> g_fds;

int keep(int fd)
{
    // A failed open is not kept but still returned, so the case sees the -1.
    if (fd >= 0)
        g_fds.push_back(fd);
    return fd;
}

void closeKept()
{
    for (const int fd : g_fds)
        ::close(fd);
    g_fds.clear();
}

// One call to try. The function may open files first, which are steps of their own; the call under
// test has to come last, as runCase() is told to fail the last step.
struct Case
{
    const char* tag;
    const char* step;  // how the last call is named
    std::function<long(const QByteArray& dir)> call;
};

QByteArray file(const QByteArray& dir)
{
    return dir + "/f";
}

// Not there when a case starts, which link and a rename with RENAME_NOREPLACE need to succeed.
QByteArray other(const QByteArray& dir)
{
    return dir + "/g";
}

int openFile(const QByteArray& dir)
{
    // A step itself: the fsync case, for one, makes "open" and then "fsync".
    return keep(::open(file(dir).constData(), O_RDWR));
}

int openOther(const QByteArray& dir)
{
    return keep(::open(other(dir).constData(), O_RDWR | O_CREAT, 0600));
}

const std::vector<Case>& cases()
{
    // Built once and in a fixed order, so the index in a data row names the same case in the test.
    static const std::vector<Case> all{
        {"open", "open", [](const QByteArray& d) { return keep(::open(file(d).constData(), O_RDONLY)); }},
        {"open64", "open64", [](const QByteArray& d) { return keep(::open64(file(d).constData(), O_RDONLY)); }},
        {"__open_2", "open", [](const QByteArray& d) { return keep(__open_2(file(d).constData(), O_RDONLY)); }},
        {"openat below a folder descriptor", "openat",
         [](const QByteArray& d) {
             // The name given to openat is just "f", so whether it is below the watched folder
             // shows only from the descriptor. Opening the folder is a step before it.
             const int dir = keep(::open(d.constData(), O_RDONLY | O_DIRECTORY));
             return keep(::openat(dir, "f", O_RDONLY));
         }},
        {"O_TMPFILE", "open",
         [](const QByteArray& d) { return keep(::open(d.constData(), O_TMPFILE | O_WRONLY, 0600)); }},
        {"read", "read", [](const QByteArray& d) { char c; return long(::read(openFile(d), &c, 1)); }},
        {"write", "write", [](const QByteArray& d) { return long(::write(openFile(d), "x", 1)); }},
        {"pwrite", "pwrite", [](const QByteArray& d) { return long(::pwrite(openFile(d), "x", 1, 2)); }},
        {"pwrite64", "pwrite64", [](const QByteArray& d) { return long(::pwrite64(openFile(d), "x", 1, 2)); }},
        {"ftruncate", "ftruncate", [](const QByteArray& d) { return long(::ftruncate(openFile(d), 1)); }},
        {"ftruncate64", "ftruncate64", [](const QByteArray& d) { return long(::ftruncate64(openFile(d), 1)); }},
        {"fallocate", "fallocate", [](const QByteArray& d) { return long(::fallocate(openFile(d), 0, 0, 4096)); }},
        {"fsync", "fsync", [](const QByteArray& d) { return long(::fsync(openFile(d))); }},
        {"fdatasync", "fdatasync", [](const QByteArray& d) { return long(::fdatasync(openFile(d))); }},
        {"syncfs", "syncfs", [](const QByteArray& d) { return long(::syncfs(openFile(d))); }},
        {"fchmod", "fchmod", [](const QByteArray& d) { return long(::fchmod(openFile(d), 0600)); }},
        {"flock", "flock", [](const QByteArray& d) { return long(::flock(openFile(d), LOCK_EX)); }},
        {"sendfile", "sendfile",
         [](const QByteArray& d) {
             // Opened in a statement of its own, since the order in which arguments are evaluated
             // is not fixed. The steps are open, open, sendfile.
             const int from = openFile(d);
             return long(::sendfile(openOther(d), from, nullptr, 2));
         }},
        {"copy_file_range", "copy_file_range",
         [](const QByteArray& d) {
             // The source is opened first here too, so both runs of the case make their calls in
             // one order.
             const int from = openFile(d);
             return long(::copy_file_range(from, nullptr, openOther(d), nullptr, 2, 0));
         }},
        // A failed close still closes: the descriptor is not kept.
        {"close", "close",
         [](const QByteArray& d) { return long(::close(::open(file(d).constData(), O_RDONLY))); }},
        {"rename", "rename",
         [](const QByteArray& d) { return long(::rename(file(d).constData(), other(d).constData())); }},
        {"renameat", "renameat",
         [](const QByteArray& d) {
             return long(::renameat(AT_FDCWD, file(d).constData(), AT_FDCWD, other(d).constData()));
         }},
        {"renameat2", "renameat2",
         [](const QByteArray& d) {
             return long(::renameat2(AT_FDCWD, file(d).constData(), AT_FDCWD, other(d).constData(), RENAME_NOREPLACE));
         }},
        {"link", "link", [](const QByteArray& d) { return long(::link(file(d).constData(), other(d).constData())); }},
        {"linkat", "linkat",
         [](const QByteArray& d) {
             return long(::linkat(AT_FDCWD, file(d).constData(), AT_FDCWD, other(d).constData(), 0));
         }},
        {"unlink", "unlink", [](const QByteArray& d) { return long(::unlink(file(d).constData())); }},
        {"unlinkat", "unlinkat", [](const QByteArray& d) { return long(::unlinkat(AT_FDCWD, file(d).constData(), 0)); }},
        {"chmod", "chmod", [](const QByteArray& d) { return long(::chmod(file(d).constData(), 0600)); }},
        {"mkdir", "mkdir", [](const QByteArray& d) { return long(::mkdir((d + "/sub").constData(), 0700)); }},
    };
    return all;
}

// What one run of a case gave, so that a clean run and a failed one can be compared.
struct Outcome
{
    long result = 0;
    int error = 0;
    QByteArrayList steps;
    QByteArray bytes;  // what the file holds after
};

// Runs a case on a fresh folder of one file, failing its step `failAt`
// (0: none) with EIO.
Outcome runCase(const Case& c, const QString& root, int failAt)
{
    const QString dir = root + "/w";
    // A case may rename, remove or change the file, so each run starts from a new folder with
    // "old" in f.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    testenv::writeFile(dir + "/f", "old");
    const QByteArray native = QFile::encodeName(dir);
    // Watched only now, after the folder and file are made, so the preparation adds no steps.
    faultshim_watch(native.constData());
    faultshim_fail(failAt, EIO);
    errno = 0;
    Outcome out;
    out.result = c.call(native);
    // Read at once, before any other call can change it.
    out.error = errno;
    for (int i = 0; i < faultshim_calls(); ++i)
        out.steps << faultshim_call(i);
    // The steps are copied by now. Ending the watch here keeps the closing of the descriptors and
    // the reading of the file from being counted or failed.
    faultshim_watch(nullptr);
    closeKept();
    out.bytes = testenv::readFile(dir + "/f");
    return out;
}

}  // namespace

// Runs the cases twice each, clean and with a fault, then checks the edge of the watched folder
// and the count under threads. The shim's state is shared by the whole process, so each test sets
// its own watch and ends it before its checks.
class TestFaultShim : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, also one that a failed check left early, so no watch reaches
    // the next.
    void cleanup() { faultshim_watch(nullptr); }

    void eachCallIsAStep_data()
    {
        // The index goes into the table rather than the Case, which would have to be registered as
        // a metatype.
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].tag) << int(i);
    }

    void eachCallIsAStep()
    {
        QFETCH(int, index);
        const Case& c = cases()[size_t(index)];
        QTemporaryDir tmp(testenv::scratchDir() + "/shim-XXXXXX");
        // The clean run shows that the call works here and how many steps it takes. For write
        // these are "open" and "write", so the second run fails step 2.
        const Outcome clean = runCase(c, tmp.path(), 0);
        QVERIFY2(clean.result >= 0, strerror(clean.error));
        QVERIFY(!clean.steps.isEmpty());
        QCOMPARE(clean.steps.last(), QByteArray(c.step));

        const Outcome failed = runCase(c, tmp.path(), clean.steps.size());
        QCOMPARE(failed.result, -1L);
        QCOMPARE(failed.error, EIO);
        // The failed step is listed like the others, and no step is missing or added.
        QCOMPARE(failed.steps, clean.steps);
        // Not made: the file is as it was (a close has nothing to make).
        QCOMPARE(failed.bytes, QByteArray("old"));
    }

    // A folder whose name begins like the watched one's is not watched.
    void outsideIsNoStep()
    {
        QTemporaryDir tmp(testenv::scratchDir() + "/shim-XXXXXX");
        const QByteArray root = QFile::encodeName(tmp.path());
        QVERIFY(QDir().mkpath(tmp.path() + "/w2"));
        QVERIFY(QDir().mkpath(tmp.path() + "/w"));
        QVERIFY(testenv::writeFile(tmp.path() + "/w2/f", "x"));
        faultshim_watch((root + "/w").constData());
        // Set to fail the first step: if w2 were taken for the watched folder, the open would fail
        // and so would the check on wrote.
        faultshim_fail(1, EIO);
        const int fd = ::open((root + "/w2/f").constData(), O_RDWR);
        const bool wrote = fd >= 0 && ::write(fd, "y", 1) == 1 && ::fsync(fd) == 0 && ::close(fd) == 0;
        // Taken while the watch is on; the checks wait until it is off, as a failed one returns at
        // once.
        const int calls = faultshim_calls();
        faultshim_watch(nullptr);
        QVERIFY(wrote);
        QCOMPARE(calls, 0);
    }

    // Writes on several threads at once: each is one step, and only the
    // step to fail fails.
    void threadsCountEachStepOnce()
    {
        constexpr int Threads = 4;
        constexpr int Writes = 250;
        QTemporaryDir tmp(testenv::scratchDir() + "/shim-XXXXXX");
        const QByteArray dir = QFile::encodeName(tmp.path());
        faultshim_watch(dir.constData());
        int fds[Threads];
        for (int t = 0; t < Threads; ++t)
            fds[t] = ::open((dir + "/t" + QByteArray::number(t)).constData(), O_WRONLY | O_CREAT, 0600);
        // 250 * 4 / 2 = 500 falls among the 1000 writes whether or not the four opens made before
        // count towards it, so a single write gets ENOSPC, on whichever thread reaches it.
        faultshim_fail(Writes * Threads / 2, ENOSPC);
        std::atomic<int> failures{0};
        std::atomic<int> otherErrors{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            // The descriptor is copied into the thread; t is the loop's variable and may have
            // moved on before the thread reads it.
            threads.emplace_back([&, fd = fds[t]] {
                for (int i = 0; i < Writes; ++i) {
                    // Threads only count here, and the checks are made on the main thread after
                    // they end. errno belongs to each thread, so one thread's failure is not seen
                    // by another.
                    if (::write(fd, "x", 1) != 1)
                        ++(errno == ENOSPC ? failures : otherErrors);
                }
            });
        }
        // Joined before the count is read, as steps could still be added until then.
        for (std::thread& thread : threads)
            thread.join();
        const int calls = faultshim_calls();
        faultshim_watch(nullptr);
        for (const int fd : fds)
            ::close(fd);
        QCOMPARE(failures.load(), 1);
        QCOMPARE(otherErrors.load(), 0);
        // Four opens and 4 * 250 writes make 1004; a lost or doubled count would show here. The
        // failed write counts as well.
        QCOMPARE(calls, Threads + Threads * Writes);
    }
};

QTEST_GUILESS_MAIN(TestFaultShim)

#include "test_faultshim.moc"
