// Preloaded into a program under test (LD_PRELOAD), fails or stops the n-th
// file system call the program makes on files under given folders, so a
// test can prove what each failing step leaves behind. Set in the program's
// environment:
//
//   FAULT_FOLDERS=DIR[:DIR...]  calls on paths or open files under these count
//   FAULT_STEP=N                the N-th counted call (from 1) ...
//   FAULT_ERRNO=E               ... fails with errno E without being made, or
//   FAULT_KILL=1                ... the process is killed just before it
//   FAULT_STICKY=1              once the fault struck, every later write,
//                               cut, reserve or sync of a file under the
//                               same folder fails with it too (a disk that
//                               stays full)
//   FAULT_TRACE=FILE            each counted call appended as "N NAME RC"
//   FAULT_NO_TMPFILE=E          every open with O_TMPFILE fails with errno E
//
// A failed close still closes, as close(2) does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FOLDERS 4

// Filled once by setUp() and only read afterwards, so the wrappers use them without a lock.
static char folders[MAX_FOLDERS][PATH_MAX];
static int folderCount;
static long faultStep;
static int faultErrno;
static int faultKill;
static int sticky;
// The folder number, from 1, at which a sticky fault struck. The initial -1 equals no number that
// underFolders() returns, so nothing fails before the first strike.
static atomic_int struckFolder = -1;
static int noTmpfile;
static int traceFd = -1;
// Atomic, because the program's threads may make counted calls at the same time and each call
// needs a number of its own.
static atomic_long counted;

// The next library's write, for trace(). Going through the write() defined below would run the
// trace line itself through the counting.
static ssize_t (*realWrite)(int, const void*, size_t);

// Runs when the library is loaded, before the program's main(), so the settings are in place for
// the calls main() makes.
__attribute__((constructor)) static void setUp(void)
{
    realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* list = getenv("FAULT_FOLDERS");
    while (list && *list && folderCount < MAX_FOLDERS) {
        const char* end = strchr(list, ':');
        const size_t n = end ? (size_t)(end - list) : strlen(list);
        // Empty entries, as in "/a::/b", and entries too long for the buffer are skipped without
        // using up a slot.
        if (n > 0 && n < PATH_MAX) {
            memcpy(folders[folderCount], list, n);
            folders[folderCount++][n] = '\0';
        }
        list = end ? end + 1 : NULL;
    }
    const char* v;
    if ((v = getenv("FAULT_STEP")))
        faultStep = atol(v);
    if ((v = getenv("FAULT_ERRNO")))
        faultErrno = atoi(v);
    if ((v = getenv("FAULT_KILL")))
        faultKill = atoi(v);
    if ((v = getenv("FAULT_STICKY")))
        sticky = atoi(v);
    if ((v = getenv("FAULT_NO_TMPFILE")))
        noTmpfile = atoi(v);
    if ((v = getenv("FAULT_TRACE"))) {
        // The open defined below is bypassed here, so that opening the trace takes no step number.
        // Appending lets several processes with the same environment share one file, and
        // close-on-exec keeps the descriptor out of programs started later.
        int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        traceFd = realOpen(v, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

// The folder a path lies under, from 1; 0 for none.
static int underFolders(const char* path)
{
    if (!path)
        return 0;
    // A match must end at a path separator or at the end of the path: with the folder /tmp/a, both
    // /tmp/a and /tmp/a/x count, but /tmp/ab does not. The comparison is of text alone, so folders
    // are given as absolute paths without a trailing slash.
    for (int i = 0; i < folderCount; ++i) {
        const size_t n = strlen(folders[i]);
        if (strncmp(path, folders[i], n) == 0 && (path[n] == '/' || path[n] == '\0'))
            return i + 1;
    }
    return 0;
}

// Finds the file's path through the descriptor's link in /proc, so a file counts by where it lies,
// however it was opened. Pipes and sockets read as names such as "pipe:[123]", which lie under no
// folder.
static int fdUnderFolders(int fd)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    // readlink() writes no terminator; the size passed above leaves one byte free for it.
    path[n] = '\0';
    return underFolders(path);
}

// A /proc/self/fd/N path names the open file N.
static int pathCounts(const char* path)
{
    int fd;
    char rest;
    // The extra %c catches anything after the number: "/proc/self/fd/7" converts one item and
    // means descriptor 7, while "/proc/self/fd/7/x" converts two and is taken as an ordinary path.
    // A file made with O_TMPFILE is commonly given its name through such a path.
    if (path && sscanf(path, "/proc/self/fd/%d%c", &fd, &rest) == 1)
        return fdUnderFolders(fd);
    return underFolders(path);
}

// Called before a call on a file under folder `folder` (0: none, not
// counted): the call's number, or -1 with errno set when it is to fail.
// `writes`: the call writes, cuts, reserves or syncs.
static long enterCall(int folder, int writes)
{
    if (!folder)
        return 0;
    // atomic_fetch_add returns the count before the addition, so the first call is number 1. A
    // call that is made to fail has used up its number too.
    const long step = atomic_fetch_add(&counted, 1) + 1;
    // Once a sticky fault has struck, calls that write to that folder fail whatever their number.
    // Opens, renames and closes still go through, as they mostly do on a full disk.
    if (writes && struckFolder == folder) {
        errno = faultErrno;
        return -1;
    }
    // Without FAULT_STEP the step is 0, which no call has, so the run only counts and traces. Such
    // a run shows which numbers there are to fail.
    if (step != faultStep)
        return step;
    // SIGKILL cannot be caught, so no handler, exit function or buffer flush runs, and the files
    // stay as the calls before this one left them.
    if (faultKill)
        raise(SIGKILL);
    if (faultErrno) {
        if (sticky)
            struckFolder = folder;
        errno = faultErrno;
        return -1;
    }
    return step;
}

// For calls that a sticky fault leaves alone; they fail only when their own number is the chosen
// step.
static long enter(int folder)
{
    return enterCall(folder, 0);
}

// Step 0 marks a call outside the folders, which leaves no line.
static void trace(long step, const char* name, long rc)
{
    if (traceFd < 0 || step <= 0)
        return;
    // The program must see the errno of its own call, which writing the trace could overwrite.
    const int saved = errno;
    char line[128];
    const int n = snprintf(line, sizeof line, "%ld %s %ld\n", step, name, rc);
    realWrite(traceFd, line, (size_t)n);
    errno = saved;
}

// RTLD_NEXT looks past this library to the next definition of the name; a plain call to the name
// would come back to the wrapper and recurse.
#define REAL(name, type) ((type)dlsym(RTLD_NEXT, #name))

// fd calls of the form RET name(int fd, ARGS...); writes: 1 for a call
// that writes, cuts, reserves or syncs.
#define FD_CALL(ret, name, params, args, writes)                                                                       \
    ret name params                                                                                                     \
    {                                                                                                                   \
        const long step = enterCall(fdUnderFolders(fd), writes);                                                        \
        if (step < 0)                                                                                                   \
            return -1;                                                                                                  \
        const ret rc = REAL(name, ret(*) params) args;                                                                  \
        trace(step, #name, (long)rc);                                                                                   \
        return rc;                                                                                                      \
    }

// Example: write(5, "abc", 3) as the fourth counted call passes 4 to trace(), which appends "4
// write 3". On a file outside the folders the step is 0 and the real call runs untraced. The names
// ending in 64 are separate symbols that programs built for large files may link to, so they need
// wrappers of their own.
FD_CALL(ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n), 1)
FD_CALL(ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t at), (fd, buf, n, at), 1)
FD_CALL(ssize_t, pwrite64, (int fd, const void* buf, size_t n, off64_t at), (fd, buf, n, at), 1)
FD_CALL(int, fsync, (int fd), (fd), 1)
FD_CALL(int, fdatasync, (int fd), (fd), 1)
FD_CALL(int, syncfs, (int fd), (fd), 1)
FD_CALL(int, ftruncate, (int fd, off_t size), (fd, size), 1)
FD_CALL(int, ftruncate64, (int fd, off64_t size), (fd, size), 1)
FD_CALL(int, fallocate, (int fd, int mode, off_t at, off_t n), (fd, mode, at, n), 1)
FD_CALL(int, fallocate64, (int fd, int mode, off64_t at, off64_t n), (fd, mode, at, n), 1)
FD_CALL(int, fchmod, (int fd, mode_t mode), (fd, mode), 0)

int close(int fd)
{
    // The folder is looked up before the real close, because the descriptor's link in /proc is
    // gone afterwards.
    const long step = enter(fdUnderFolders(fd));
    // Kept now because the real close, which runs even for a failing step, may set errno itself.
    const int fault = errno;
    const int rc = REAL(close, int (*)(int))(fd);
    if (step < 0) {
        errno = fault;
        return -1;
    }
    trace(step, "close", rc);
    return rc;
}

// Path calls: counted when one of their paths lies under the folders.
#define PATH_CALL(ret, name, params, args, counts)                                                                     \
    ret name params                                                                                                     \
    {                                                                                                                   \
        const long step = enter(counts);                                                                                \
        if (step < 0)                                                                                                   \
            return -1;                                                                                                  \
        const ret rc = REAL(name, ret(*) params) args;                                                                  \
        trace(step, #name, (long)rc);                                                                                   \
        return rc;                                                                                                      \
    }

// A call with two paths takes one number, even when both lie under the folders.
PATH_CALL(int, rename, (const char* from, const char* to), (from, to), pathCounts(from) || pathCounts(to))
PATH_CALL(int, renameat, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to),
          pathCounts(from) || pathCounts(to))
PATH_CALL(int, renameat2, (int fromDir, const char* from, int toDir, const char* to, unsigned flags),
          (fromDir, from, toDir, to, flags), pathCounts(from) || pathCounts(to))
PATH_CALL(int, link, (const char* from, const char* to), (from, to), pathCounts(from) || pathCounts(to))
PATH_CALL(int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),
          (fromDir, from, toDir, to, flags), pathCounts(from) || pathCounts(to))
PATH_CALL(int, unlink, (const char* path), (path), pathCounts(path))
PATH_CALL(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags), pathCounts(path))
PATH_CALL(int, chmod, (const char* path, mode_t mode), (path, mode), pathCounts(path))

static int openCommon(const char* name, int dir, const char* path, int flags, mode_t mode)
{
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; testing for a shared
    // bit would also catch plain directory opens. This refusal comes before enter(), so it takes
    // no step number and leaves no trace line.
    if (noTmpfile && (flags & O_TMPFILE) == O_TMPFILE && pathCounts(path)) {
        errno = noTmpfile;
        return -1;
    }
    const long step = enter(pathCounts(path));
    if (step < 0)
        return -1;
    // One real function serves the whole open family: openat with AT_FDCWD behaves as open does. A
    // mode of 0 passed without a creating flag is ignored.
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    const int rc = real(dir, path, flags, mode);
    trace(step, name, rc);
    return rc;
}

static mode_t modeOf(int flags, va_list args)
{
    // Callers pass a mode only with these flags, and reading an argument that was not passed is
    // undefined behaviour.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

// The optional mode has to be fetched here, as only a variadic function can start the argument
// list; the rest is left to openCommon().
#define OPEN_CALL(name)                                                                                                \
    int name(const char* path, int flags, ...)                                                                          \
    {                                                                                                                   \
        va_list args;                                                                                                   \
        va_start(args, flags);                                                                                          \
        const mode_t mode = modeOf(flags, args);                                                                        \
        va_end(args);                                                                                                   \
        return openCommon(#name, AT_FDCWD, path, flags, mode);                                                          \
    }

// The name becomes the trace label, so the trace tells open from open64.
OPEN_CALL(open)
OPEN_CALL(open64)

#define OPENAT_CALL(name)                                                                                              \
    int name(int dir, const char* path, int flags, ...)                                                                 \
    {                                                                                                                   \
        va_list args;                                                                                                   \
        va_start(args, flags);                                                                                          \
        const mode_t mode = modeOf(flags, args);                                                                        \
        va_end(args);                                                                                                   \
        return openCommon(#name, dir, path, flags, mode);                                                               \
    }

OPENAT_CALL(openat)
OPENAT_CALL(openat64)

int __open_2(const char* path, int flags)
{
    // With _FORTIFY_SOURCE, glibc's headers can turn an open() without a mode into this call.
    // Unwrapped, it would slip past the count.
    return openCommon("open", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return openCommon("open", AT_FDCWD, path, flags, 0);
}
