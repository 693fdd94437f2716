// The functions below replace libc's: no fortified inline versions.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include "faultshim.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// Fixed limits: a descriptor from 4096 up is not tracked, so calls on it are no steps. Steps past
// the 1024th still count and can fail, only their names are not kept. Folders after the fourth in
// a list are ignored.
enum { MaxFds = 4096, MaxCalls = 1024, MaxFolders = 4 };

// Guards the steps and the fault; the folders are written only while none
// is watched (folderCount 0).
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char folders[MaxFolders][PATH_MAX];
// folderOf() reads this without the lock, so it is published last, after the strings it covers are
// in place.
static int folderCount;
// The watched folder (from 1) each descriptor was opened under; 0: none.
static unsigned char fdFolder[MaxFds];
// Entry i belongs to step i + 1. The pointers are string literals from the wrappers, so nothing is
// copied or freed.
static const char* calls[MaxCalls];
static long stepCount;
// The absolute number of the step to strike, on the same count as stepCount; 0 strikes none, as
// steps start at 1.
static long failAt;
static int failError;
// A flag, not a step number: failAt says which step, this says that the process dies there instead
// of the call failing.
static int killAt;
static int sticky;
// Set when a sticky fault strikes, from 1 like fdFolder; 0 while none has. Only faultshim_watch()
// clears it.
static int struckFolder;
// This and noNoReplace hold the errno to refuse with, 0 when such calls are let through.
static int noTmpfile;
static int noNoReplace;
static int traceFd = -1;
static int slowReadsMs;

// libc's function of that name, looked up once.
static void* lookUp(void** slot, const char* name)
{
    // Threads that find the slot empty together each look the name up and store the same address,
    // so this needs no lock.
    void* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!f) {
        // RTLD_NEXT searches the libraries after this one. A plain lookup could find the wrapper
        // itself, which would then call itself without end.
        f = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

// Each use has its own static slot, so the lookup by name happens once per place. The cast takes
// the type from the declaration in the headers, so arguments are still checked.
#define REAL(name)                                                                                       \
    ({                                                                                                   \
        static void* slot_;                                                                              \
        (__typeof__(&name))lookUp(&slot_, #name);                                                        \
    })

// An unset variable and text that is no number both give 0, which the settings take as off.
static int envInt(const char* name)
{
    const char* v = getenv(name);
    return v ? atoi(v) : 0;
}

// Takes a list separated by colons. Empty pieces and paths of PATH_MAX bytes or more are skipped
// and use up no slot: "/a::/b" gives folders 1 "/a" and 2 "/b". NULL leaves none watched.
static void setFolders(const char* list)
{
    // Drops to 0 before the strings are overwritten, so that a call starting meanwhile on another
    // thread sees no folder rather than half a path.
    __atomic_store_n(&folderCount, 0, __ATOMIC_RELEASE);
    int n = 0;
    while (list && *list && n < MaxFolders) {
        const char* end = strchr(list, ':');
        const size_t size = end ? (size_t)(end - list) : strlen(list);
        if (size > 0 && size < PATH_MAX) {
            memcpy(folders[n], list, size);
            folders[n++][size] = '\0';
        }
        list = end ? end + 1 : NULL;
    }
    // Pairs with the acquire load in folderOf(): whoever sees the new count sees the finished
    // strings too.
    __atomic_store_n(&folderCount, n, __ATOMIC_RELEASE);
}

// The environment's settings, for a process the shim is preloaded into.
__attribute__((constructor)) static void setUp(void)
{
    setFolders(getenv("CNC_FAULT_FOLDERS"));
    // Steps count from the start of the process here, so the number from the environment is used
    // as it is, unlike the relative one of faultshim_fail().
    failAt = envInt("CNC_FAULT_STEP");
    failError = envInt("CNC_FAULT_ERRNO");
    killAt = envInt("CNC_FAULT_KILL");
    sticky = envInt("CNC_FAULT_STICKY");
    noTmpfile = envInt("CNC_FAULT_NO_TMPFILE");
    noNoReplace = envInt("CNC_FAULT_NO_NOREPLACE");
    // The raw system call goes round this library's own openat, so opening the trace is no step.
    // O_APPEND puts each line at the end of the file, and O_CLOEXEC keeps the descriptor out of
    // programs the process executes.
    const char* trace = getenv("CNC_FAULT_TRACE");
    if (trace)
        traceFd = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void faultshim_watch(const char* prefix)
{
    pthread_mutex_lock(&lock);
    // Nothing is watched while the counters and marks are reset; the new folders come last, when
    // the state is clean.
    setFolders(NULL);
    stepCount = 0;
    failAt = 0;
    struckFolder = 0;
    __atomic_store_n(&slowReadsMs, 0, __ATOMIC_RELAXED);
    // Files opened before this call lose their mark, so later calls on those descriptors are no
    // steps even if the file lies under the new folder.
    for (int fd = 0; fd < MaxFds; ++fd)
        __atomic_store_n(&fdFolder[fd], 0, __ATOMIC_RELAXED);
    setFolders(prefix);
    pthread_mutex_unlock(&lock);
}

void faultshim_fail(int nth, int error)
{
    pthread_mutex_lock(&lock);
    // Turns the relative number into an absolute one: after 5 steps, nth 2 gives 7. enterStep()
    // counts before it compares, so nth 1 strikes the very next step.
    failAt = nth ? stepCount + nth : 0;
    failError = error;
    pthread_mutex_unlock(&lock);
}

void faultshim_slow_reads(int ms)
{
    // Atomic rather than under the lock, because opendir() reads it without taking the lock.
    __atomic_store_n(&slowReadsMs, ms, __ATOMIC_RELAXED);
}

int faultshim_calls(void)
{
    pthread_mutex_lock(&lock);
    const int n = (int)stepCount;
    pthread_mutex_unlock(&lock);
    return n;
}

const char* faultshim_call(int i)
{
    // An index out of range gives an empty string, not NULL, so the result can be compared
    // directly. The same holds for steps past MaxCalls, whose names were not kept.
    return i >= 0 && i < faultshim_calls() && i < MaxCalls ? calls[i] : "";
}

static int folderOfFd(int fd)
{
    // AT_FDCWD and the -1 of a failed open are negative and so come out as 0, not watched.
    return fd >= 0 && fd < MaxFds ? __atomic_load_n(&fdFolder[fd], __ATOMIC_RELAXED) : 0;
}

static void noteFd(int fd, int folder)
{
    // Folder 0 wipes the mark. A byte is enough for a folder number, as there are at most
    // MaxFolders.
    if (fd >= 0 && fd < MaxFds)
        __atomic_store_n(&fdFolder[fd], (unsigned char)folder, __ATOMIC_RELAXED);
}

// The watched folder (from 1) a path lies under; 0 for none. A relative
// path lies where its folder descriptor was opened, /proc/self/fd/N where
// descriptor N was.
static int folderOf(int dir, const char* path)
{
    const int count = __atomic_load_n(&folderCount, __ATOMIC_ACQUIRE);
    if (!count || !path)
        return 0;
    static const char self[] = "/proc/self/fd/";
    // Naming a descriptor this way is how a nameless O_TMPFILE file gets linked into a folder.
    // "/proc/self/fd/12" takes the folder of descriptor 12; anything after the number, as in
    // "/proc/self/fd/12/x", gives 0.
    if (strncmp(path, self, sizeof self - 1) == 0) {
        char* end;
        const long fd = strtol(path + sizeof self - 1, &end, 10);
        return *end == '\0' && fd < MaxFds ? folderOfFd((int)fd) : 0;
    }
    // A path relative to the working directory is never a step, even when that directory is
    // watched.
    if (path[0] != '/')
        return dir == AT_FDCWD ? 0 : folderOfFd(dir);
    for (int i = 0; i < count; ++i) {
        const size_t n = strlen(folders[i]);
        // The match must end at a path boundary: "/tmp/a" covers "/tmp/a" and "/tmp/a/x" but not
        // "/tmp/ab". The last test is for a folder given with a closing slash. Paths are compared
        // as text, with no links or ".." resolved, and the first folder in the list that fits
        // wins.
        if (strncmp(path, folders[i], n) == 0 && (path[n] == '/' || path[n] == '\0' || folders[i][n - 1] == '/'))
            return i + 1;
    }
    return 0;
}

static int folderOf2(int fromDir, const char* from, int toDir, const char* to)
{
    // The source decides when both paths are watched; a move into a watched folder from outside
    // still counts through its target.
    const int folder = folderOf(fromDir, from);
    return folder ? folder : folderOf(toDir, to);
}

// Counts a step on a file under `folder` (0: none, no step). Returns the
// step's number, or minus it with errno set when the step is to fail; does
// not return when it is to stop the process. `writes`: the call writes,
// cuts, reserves or syncs.
static long enterStep(const char* call, int folder, int writes)
{
    if (!folder)
        return 0;
    pthread_mutex_lock(&lock);
    const long step = ++stepCount;
    // Numbering goes on past the table's end, so a late step can still be struck.
    if (step <= MaxCalls)
        calls[step - 1] = call;
    int error = 0;
    const int stop = step == failAt && killAt;
    // folder is not 0 here, so this cannot match before a sticky fault has struck. From then on
    // writes to that folder fail whatever their number, while other calls on it go through.
    if (writes && folder == struckFolder) {
        error = failError;
    } else if (step == failAt && !killAt && failError) {
        error = failError;
        if (sticky)
            struckFolder = folder;
    }
    pthread_mutex_unlock(&lock);
    // SIGKILL cannot be caught, so no handler runs and no buffer is flushed, as with a sudden
    // crash. The real call has not been made yet.
    if (stop)
        raise(SIGKILL);
    if (!error)
        return step;
    // Set last, after the unlock, so that nothing in between can change what the caller reads.
    errno = error;
    // The sign marks the failure while the number stays available for the trace; steps start at 1,
    // so it is never lost on a 0.
    return -step;
}

// Notes a step and its result in the trace.
static void traceStep(long step, const char* call, long result)
{
    if (traceFd < 0 || step == 0)
        return;
    // Formatting and writing may change errno, which the program still has to read from the call
    // being traced.
    const int saved = errno;
    char line[128];
    // A failing third step gives the line "3 fsync -1"; the sign of the step is dropped.
    const int n = snprintf(line, sizeof line, "%ld %s %ld\n", step < 0 ? -step : step, call, result);
    // A line cut short by the buffer is left out whole. The raw call keeps the trace out of the
    // write wrapper below.
    if (n > 0 && (size_t)n < sizeof line)
        syscall(SYS_write, traceFd, line, (size_t)n);
    errno = saved;
}

static long failed(long step, const char* call)
{
    // traceStep() restores errno, so the error set by enterStep() reaches the caller together with
    // the -1.
    traceStep(step, call, -1);
    return -1;
}

static int openStep(const char* call, int dir, const char* path, int flags, mode_t mode)
{
    const int folder = folderOf(dir, path);
    // O_TMPFILE contains the bits of O_DIRECTORY, so the whole mask is compared; testing for a
    // single bit would also refuse ordinary opens of a directory.
    if (folder && noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = noTmpfile;
        return -1;
    }
    // Opens do not count as writes, so they still succeed in a folder where a sticky fault has
    // struck.
    const long step = enterStep(call, folder, 0);
    if (step < 0)
        return (int)failed(step, call);
    const int fd = REAL(openat)(dir, path, flags, mode);
    // Noted for folder 0 as well, which wipes a mark left from an earlier use of the same number.
    // A failed open's -1 is ignored by noteFd().
    noteFd(fd, folder);
    traceStep(step, call, fd);
    return fd;
}

static mode_t modeArg(int flags, va_list args)
{
    // Callers pass a mode only with these flags; reading the argument without them would be
    // undefined.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_CALL(name)                                                                                  \
    int name(const char* path, int flags, ...)                                                           \
    {                                                                                                    \
        va_list args;                                                                                    \
        va_start(args, flags);                                                                           \
        const mode_t mode = modeArg(flags, args);                                                        \
        va_end(args);                                                                                    \
        return openStep(#name, AT_FDCWD, path, flags, mode);                                             \
    }
// Both names are needed, since programs built for large files call open64 and would otherwise go
// past the shim.
OPEN_CALL(open)
OPEN_CALL(open64)

#define OPENAT_CALL(name)                                                                                \
    int name(int dir, const char* path, int flags, ...)                                                  \
    {                                                                                                    \
        va_list args;                                                                                    \
        va_start(args, flags);                                                                           \
        const mode_t mode = modeArg(flags, args);                                                        \
        va_end(args);                                                                                    \
        return openStep(#name, dir, path, flags, mode);                                                  \
    }
OPENAT_CALL(openat)
OPENAT_CALL(openat64)

// The fortified opens, for flags that take no mode.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dir, const char* path, int flags);
int __openat64_2(int dir, const char* path, int flags);

int __open_2(const char* path, int flags)
{
    return openStep("open", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return openStep("open64", AT_FDCWD, path, flags, 0);
}

int __openat_2(int dir, const char* path, int flags)
{
    return openStep("openat", dir, path, flags, 0);
}

int __openat64_2(int dir, const char* path, int flags)
{
    return openStep("openat64", dir, path, flags, 0);
}

int close(int fd)
{
    const long step = enterStep("close", folderOfFd(fd), 0);
    // Keeps the error enterStep() may have set, because the real close still runs and can
    // overwrite errno.
    const int error = errno;
    // Wiped before the real close: once the number is free, another thread may be given it for a
    // new file, and wiping later would erase that file's mark.
    noteFd(fd, 0);
    // The descriptor is gone either way, as with a close that fails.
    const int result = REAL(close)(fd);
    if (step < 0) {
        errno = error;
        return (int)failed(step, "close");
    }
    traceStep(step, "close", result);
    return result;
}

// Calls on one descriptor, RET name(int fd, ...); writes: 1 for a call
// that writes, cuts, reserves or syncs.
#define FD_CALL(ret, name, params, args, writes)                                                         \
    ret name params                                                                                      \
    {                                                                                                    \
        const long step = enterStep(#name, folderOfFd(fd), writes);                                      \
        if (step < 0)                                                                                    \
            return (ret)failed(step, #name);                                                             \
        const ret result = REAL(name) args;                                                              \
        traceStep(step, #name, (long)result);                                                            \
        return result;                                                                                   \
    }

// The last argument decides what a sticky fault reaches: a write, cut, reserve or sync goes on
// failing, while read, flock and fchmod work again after the struck step.
FD_CALL(ssize_t, read, (int fd, void* buf, size_t n), (fd, buf, n), 0)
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
FD_CALL(int, flock, (int fd, int operation), (fd, operation), 0)
FD_CALL(int, fchmod, (int fd, mode_t mode), (fd, mode), 0)

// Copies between descriptors: a step when either end is watched, a write
// when the end written is.
#define COPY_STEP(name, to, from)                                                                        \
    const int folder_ = folderOfFd(to);                                                                  \
    const long step = enterStep(#name, folder_ ? folder_ : folderOfFd(from), folder_ != 0);              \
    if (step < 0)                                                                                        \
        return failed(step, #name);

ssize_t sendfile(int to, int from, off_t* offset, size_t count)
{
    // Declares step and returns from this function when the step is to fail. Reading from a struck
    // folder into another one still works, since only the end written makes it a write.
    COPY_STEP(sendfile, to, from)
    const ssize_t result = REAL(sendfile)(to, from, offset, count);
    traceStep(step, "sendfile", result);
    return result;
}

ssize_t sendfile64(int to, int from, off64_t* offset, size_t count)
{
    COPY_STEP(sendfile64, to, from)
    const ssize_t result = REAL(sendfile64)(to, from, offset, count);
    traceStep(step, "sendfile64", result);
    return result;
}

ssize_t copy_file_range(int from, off64_t* fromAt, int to, off64_t* toAt, size_t count, unsigned flags)
{
    // The target goes first here although this call takes its source first; swapped, a read would
    // be treated as a write.
    COPY_STEP(copy_file_range, to, from)
    const ssize_t result = REAL(copy_file_range)(from, fromAt, to, toAt, count, flags);
    traceStep(step, "copy_file_range", result);
    return result;
}

// Calls on paths: a step when one of their paths lies under a watched folder.
#define PATH_CALL(ret, name, params, args, folder)                                                       \
    ret name params                                                                                      \
    {                                                                                                    \
        const long step = enterStep(#name, folder, 0);                                                   \
        if (step < 0)                                                                                    \
            return (ret)failed(step, #name);                                                             \
        const ret result = REAL(name) args;                                                              \
        traceStep(step, #name, (long)result);                                                            \
        return result;                                                                                   \
    }

// A call with two paths is one step even when both are watched. The folder expression uses the
// wrapper's own parameter names. These calls are not writes, so renames and unlinks go on working
// after a sticky fault.
PATH_CALL(int, rename, (const char* from, const char* to), (from, to), folderOf2(AT_FDCWD, from, AT_FDCWD, to))
PATH_CALL(int, renameat, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to),
          folderOf2(fromDir, from, toDir, to))
PATH_CALL(int, link, (const char* from, const char* to), (from, to), folderOf2(AT_FDCWD, from, AT_FDCWD, to))
PATH_CALL(int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),
          (fromDir, from, toDir, to, flags), folderOf2(fromDir, from, toDir, to))
PATH_CALL(int, unlink, (const char* path), (path), folderOf(AT_FDCWD, path))
PATH_CALL(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags), folderOf(dir, path))
PATH_CALL(int, chmod, (const char* path, mode_t mode), (path, mode), folderOf(AT_FDCWD, path))
PATH_CALL(int, mkdir, (const char* path, mode_t mode), (path, mode), folderOf(AT_FDCWD, path))

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    const int folder = folderOf2(fromDir, from, toDir, to);
    // Comes before enterStep(), so the refusal neither counts nor shifts the numbers of later
    // steps. Other flags go through as usual.
    if (folder && noNoReplace && (flags & RENAME_NOREPLACE)) {
        errno = noNoReplace;
        return -1;
    }
    const long step = enterStep("renameat2", folder, 0);
    if (step < 0)
        return (int)failed(step, "renameat2");
    const int result = REAL(renameat2)(fromDir, from, toDir, to, flags);
    traceStep(step, "renameat2", result);
    return result;
}

DIR* opendir(const char* path)
{
    const int ms = __atomic_load_n(&slowReadsMs, __ATOMIC_RELAXED);
    if (ms > 0 && folderOf(AT_FDCWD, path)) {
        // 1500 ms becomes 1 s and 500000000 ns; the nanoseconds must stay below a full second.
        struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        // When a signal interrupts the sleep, nanosleep leaves the remaining time in wait, so the
        // loop sleeps only for the rest.
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    return REAL(opendir)(path);
}
