// Preloaded into a process under test (LD_PRELOAD): the file system calls
// that name a path below CNC_FAULT_UNDER, or act on a file opened there, are
// steps counted from 1, in the order the process makes them.
// - CNC_FAULT_LOG=FILE: every step is added to FILE as "CALL PATH" a line.
// - CNC_FAULT_STEP=N with CNC_FAULT_ERRNO=E: step N fails with errno E (a
//   number) and does nothing (a close still closes), or with
//   CNC_FAULT_ERRNO=kill the process stops there by SIGKILL.
// - CNC_FAULT_NAMELESS=0: a nameless file (O_TMPFILE) is refused, as by a file
//   system without them; CNC_FAULT_NOREPLACE=0: so is a rename that keeps
//   what it would replace (RENAME_NOREPLACE). Such a refusal is no step.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Descriptors from this number on are never marked, so calls on them are no steps.
#define WATCHED_FDS 4096

// Stays null without CNC_FAULT_UNDER, and then no path counts as watched.
static const char* g_under;
static size_t g_underSize;
static int g_log = -1;
static long g_step;
static long g_faultStep;
static int g_faultErrno;
static int g_kill;
static int g_refuseNameless;
static int g_refuseNoReplace;
// One mark for each descriptor: openWith() sets it from the path opened, close() clears it.
static unsigned char g_watched[WATCHED_FDS];

// Runs when the library is loaded, before main(). The settings are read this once, so a later
// change of the environment has no effect in this process.
__attribute__((constructor)) static void faultInit(void)
{
    g_under = getenv("CNC_FAULT_UNDER");
    g_underSize = g_under ? strlen(g_under) : 0;
    const char* log = getenv("CNC_FAULT_LOG");
    // A direct system call, so that opening the log does not go through the open() below and count
    // as a step. O_APPEND lets several processes add to one log.
    if (log)
        g_log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char* step = getenv("CNC_FAULT_STEP");
    // 0 stands for no fault, as steps count from 1.
    g_faultStep = step ? atol(step) : 0;
    const char* error = getenv("CNC_FAULT_ERRNO");
    g_kill = error && strcmp(error, "kill") == 0;
    g_faultErrno = error && !g_kill ? atoi(error) : 0;
    const char* nameless = getenv("CNC_FAULT_NAMELESS");
    g_refuseNameless = nameless && strcmp(nameless, "0") == 0;
    const char* noReplace = getenv("CNC_FAULT_NOREPLACE");
    g_refuseNoReplace = noReplace && strcmp(noReplace, "0") == 0;
}

// Finds the next definition after this library, normally the C library's. Calling the function by
// its plain name would come back to the wrapper here.
static void* real(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

// Compares text only. With "/t/w" watched, "/t/w" and "/t/w/f" match, but "/t/w2/f" does not,
// because '2' follows the prefix. CNC_FAULT_UNDER must not end in a slash, and a relative path
// does not match an absolute one.
static int isUnder(const char* path)
{
    return g_under && path && strncmp(path, g_under, g_underSize) == 0
        && (path[g_underSize] == '/' || path[g_underSize] == '\0');
}

static int isWatched(int fd)
{
    return fd >= 0 && fd < WATCHED_FDS && g_watched[fd];
}

static void setWatched(int fd, int on)
{
    if (fd >= 0 && fd < WATCHED_FDS)
        g_watched[fd] = (unsigned char)on;
}

// Counts a step; nonzero, with errno set, when it is to fail.
static int faultAt(const char* call, const char* what)
{
    // Atomic, so two threads never get the same step number.
    const long step = __atomic_add_fetch(&g_step, 1, __ATOMIC_SEQ_CST);
    // Logged before the fault is made, so the step that fails or kills the process is in the log
    // too. The direct system call keeps this write from passing through write() below.
    if (g_log >= 0) {
        char line[4200];
        const int n = snprintf(line, sizeof line, "%s %s\n", call, what ? what : "");
        if (n > 0)
            syscall(SYS_write, g_log, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    }
    // Equal, not at least: one step fails and those after it run as usual.
    if (step != g_faultStep)
        return 0;
    if (g_kill)
        kill(getpid(), SIGKILL);
    errno = g_faultErrno;
    return 1;
}

// A descriptor's step is logged by number, as in "write fd 7". Calls on unmarked descriptors are
// let through uncounted.
static int fdFault(const char* call, int fd)
{
    if (!isWatched(fd))
        return 0;
    char what[32];
    snprintf(what, sizeof what, "fd %d", fd);
    return faultAt(call, what);
}

static int pathFault(const char* call, const char* path)
{
    return isUnder(path) && faultAt(call, path);
}

static int openWith(const char* name, int dir, const char* path, int flags, mode_t mode)
{
    if (isUnder(path)) {
        // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; a plain test for
        // nonzero would also refuse the opening of a folder. Refusing before faultAt() leaves the
        // step numbers alone.
        if (g_refuseNameless && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (faultAt(name, path))
            return -1;
    }
    int fd;
    if (dir == AT_FDCWD && strcmp(name, "open") == 0)
        fd = ((int (*)(const char*, int, ...))real("open"))(path, flags, mode);
    else
        fd = ((int (*)(int, const char*, int, ...))real("openat"))(dir, path, flags, mode);
    // Writes 0 as well as 1, so a number used again for a file elsewhere does not keep an old
    // mark.
    if (fd >= 0)
        setWatched(fd, isUnder(path));
    return fd;
}

static mode_t modeArg(int flags, va_list args)
{
    // The caller passes a mode only when a file may be created; reading an argument that was not
    // passed is undefined.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArg(flags, args);
    va_end(args);
    return openWith("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArg(flags, args);
    va_end(args);
    // Counted and logged as "open", so a log reads the same whichever variant the program calls.
    return openWith("open", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArg(flags, args);
    va_end(args);
    return openWith("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArg(flags, args);
    va_end(args);
    return openWith("openat", dir, path, flags, mode);
}

int close(int fd)
{
    const int fail = fdFault("close", fd);
    // Cleared before the real close: once that returns, another thread may be given the same
    // number, and its new mark would be wiped.
    setWatched(fd, 0);
    const int rc = ((int (*)(int))real("close"))(fd);
    // The descriptor is closed by now even when the step fails. errno is set again because the
    // real close may have changed it.
    if (fail) {
        errno = g_faultErrno;
        return -1;
    }
    return rc;
}

ssize_t write(int fd, const void* data, size_t size)
{
    if (fdFault("write", fd))
        return -1;
    return ((ssize_t(*)(int, const void*, size_t))real("write"))(fd, data, size);
}

ssize_t sendfile(int to, int from, off_t* offset, size_t count)
{
    // One step at most, even with both files watched: the source is looked at only when the target
    // is not watched.
    if (isWatched(to) ? fdFault("sendfile", to) : fdFault("sendfile", from))
        return -1;
    return ((ssize_t(*)(int, int, off_t*, size_t))real("sendfile"))(to, from, offset, count);
}

ssize_t sendfile64(int to, int from, off_t* offset, size_t count)
{
    // Goes through the wrapper above, which does the counting.
    return sendfile(to, from, offset, count);
}

int fsync(int fd)
{
    if (fdFault("fsync", fd))
        return -1;
    return ((int (*)(int))real("fsync"))(fd);
}

int fdatasync(int fd)
{
    if (fdFault("fdatasync", fd))
        return -1;
    return ((int (*)(int))real("fdatasync"))(fd);
}

int ftruncate(int fd, off_t size)
{
    if (fdFault("ftruncate", fd))
        return -1;
    return ((int (*)(int, off_t))real("ftruncate"))(fd, size);
}

int flock(int fd, int operation)
{
    if (fdFault("flock", fd))
        return -1;
    return ((int (*)(int, int))real("flock"))(fd, operation);
}

int fchmod(int fd, mode_t mode)
{
    if (fdFault("fchmod", fd))
        return -1;
    return ((int (*)(int, mode_t))real("fchmod"))(fd, mode);
}

int chmod(const char* path, mode_t mode)
{
    if (pathFault("chmod", path))
        return -1;
    return ((int (*)(const char*, mode_t))real("chmod"))(path, mode);
}

int mkdir(const char* path, mode_t mode)
{
    if (pathFault("mkdir", path))
        return -1;
    return ((int (*)(const char*, mode_t))real("mkdir"))(path, mode);
}

int unlink(const char* path)
{
    if (pathFault("unlink", path))
        return -1;
    return ((int (*)(const char*))real("unlink"))(path);
}

int rename(const char* from, const char* to)
{
    // Either end below the folder makes it a step, so moves in and out count as well. The log
    // names the target.
    if ((isUnder(from) || isUnder(to)) && faultAt("rename", to))
        return -1;
    return ((int (*)(const char*, const char*))real("rename"))(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (isUnder(from) || isUnder(to)) {
        // EINVAL is what the kernel gives for a flag the file system does not support, so the
        // caller's fallback is put to use. It is no step, so the numbers of the others do not
        // shift.
        if (g_refuseNoReplace && (flags & RENAME_NOREPLACE)) {
            errno = EINVAL;
            return -1;
        }
        if (faultAt("renameat2", to))
            return -1;
    }
    return ((int (*)(int, const char*, int, const char*, unsigned int))real("renameat2"))(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    if ((isUnder(from) || isUnder(to)) && faultAt("link", to))
        return -1;
    return ((int (*)(const char*, const char*))real("link"))(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if ((isUnder(from) || isUnder(to)) && faultAt("linkat", to))
        return -1;
    return ((int (*)(int, const char*, int, const char*, int))real("linkat"))(fromDir, from, toDir, to, flags);
}
