// The functions below replace libc's: no fortified inline versions.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include "faultshim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { MaxFds = 4096, MaxCalls = 1024, MaxPrefix = 4096 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char prefix[MaxPrefix];
static atomic_int watching;
static atomic_char watchedFd[MaxFds];
static const char* calls[MaxCalls];
static int callCount;
static int failAt;
static int failError;

void faultshim_watch(const char* path)
{
    pthread_mutex_lock(&lock);
    callCount = 0;
    failAt = 0;
    for (int fd = 0; fd < MaxFds; ++fd)
        atomic_store(&watchedFd[fd], 0);
    if (path)
        snprintf(prefix, sizeof prefix, "%s", path);
    atomic_store(&watching, path != NULL);
    pthread_mutex_unlock(&lock);
}

void faultshim_fail(int nth, int error)
{
    pthread_mutex_lock(&lock);
    failAt = nth ? callCount + nth : 0;
    failError = error;
    pthread_mutex_unlock(&lock);
}

int faultshim_calls(void)
{
    pthread_mutex_lock(&lock);
    const int n = callCount;
    pthread_mutex_unlock(&lock);
    return n;
}

const char* faultshim_call(int i)
{
    return i >= 0 && i < faultshim_calls() && i < MaxCalls ? calls[i] : "";
}

static int pathWatched(const char* path)
{
    // The prefix is only written while nothing is watched.
    return atomic_load(&watching) && path && strncmp(path, prefix, strlen(prefix)) == 0;
}

static int fdWatched(int fd)
{
    return atomic_load(&watching) && fd >= 0 && fd < MaxFds && atomic_load(&watchedFd[fd]);
}

// Notes a watched call; nonzero when it is to fail (errno is then set).
static int failNow(const char* name)
{
    pthread_mutex_lock(&lock);
    if (callCount < MaxCalls)
        calls[callCount] = name;
    const int fail = ++callCount == failAt;
    const int error = failError;
    pthread_mutex_unlock(&lock);
    if (fail)
        errno = error;
    return fail;
}

static void noteFd(int fd, const char* path)
{
    if (fd >= 0 && fd < MaxFds && pathWatched(path))
        atomic_store(&watchedFd[fd], 1);
}

// libc's function of that name, looked up once.
#define REAL(name)                                                                                       \
    ({                                                                                                   \
        static __typeof__(&name) real_;                                                                  \
        if (!real_)                                                                                      \
            real_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name);                                          \
        real_;                                                                                           \
    })

static mode_t modeArg(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) : 0;
}

#define OPEN_LIKE(name)                                                                                  \
    int name(const char* path, int flags, ...)                                                           \
    {                                                                                                    \
        va_list args;                                                                                    \
        va_start(args, flags);                                                                           \
        const mode_t mode = modeArg(flags, args);                                                        \
        va_end(args);                                                                                    \
        if (pathWatched(path) && failNow("open"))                                                        \
            return -1;                                                                                   \
        const int fd = REAL(name)(path, flags, mode);                                                    \
        noteFd(fd, path);                                                                                \
        return fd;                                                                                       \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                                                \
    int name(int dir, const char* path, int flags, ...)                                                  \
    {                                                                                                    \
        va_list args;                                                                                    \
        va_start(args, flags);                                                                           \
        const mode_t mode = modeArg(flags, args);                                                        \
        va_end(args);                                                                                    \
        if (pathWatched(path) && failNow("open"))                                                        \
            return -1;                                                                                   \
        const int fd = REAL(name)(dir, path, flags, mode);                                               \
        noteFd(fd, path);                                                                                \
        return fd;                                                                                       \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

ssize_t read(int fd, void* buf, size_t n)
{
    if (fdWatched(fd) && failNow("read"))
        return -1;
    return REAL(read)(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    if (fdWatched(fd) && failNow("write"))
        return -1;
    return REAL(write)(fd, buf, n);
}

#define PWRITE_LIKE(name)                                                                                \
    ssize_t name(int fd, const void* buf, size_t n, off_t offset)                                        \
    {                                                                                                    \
        if (fdWatched(fd) && failNow("write"))                                                           \
            return -1;                                                                                   \
        return REAL(name)(fd, buf, n, offset);                                                           \
    }
PWRITE_LIKE(pwrite)
PWRITE_LIKE(pwrite64)

#define FD_CALL(name, label)                                                                             \
    int name(int fd)                                                                                     \
    {                                                                                                    \
        if (fdWatched(fd) && failNow(label))                                                             \
            return -1;                                                                                   \
        return REAL(name)(fd);                                                                           \
    }
FD_CALL(fsync, "fsync")
FD_CALL(fdatasync, "fsync")

#define FTRUNCATE_LIKE(name)                                                                             \
    int name(int fd, off_t length)                                                                       \
    {                                                                                                    \
        if (fdWatched(fd) && failNow("ftruncate"))                                                       \
            return -1;                                                                                   \
        return REAL(name)(fd, length);                                                                   \
    }
FTRUNCATE_LIKE(ftruncate)
FTRUNCATE_LIKE(ftruncate64)

int close(int fd)
{
    const int watched = fdWatched(fd);
    if (fd >= 0 && fd < MaxFds)
        atomic_store(&watchedFd[fd], 0);
    // The descriptor is gone either way, as with a close that fails.
    const int result = REAL(close)(fd);
    if (watched && failNow("close"))
        return -1;
    return result;
}

int fchmod(int fd, mode_t mode)
{
    if (fdWatched(fd) && failNow("chmod"))
        return -1;
    return REAL(fchmod)(fd, mode);
}

int chmod(const char* path, mode_t mode)
{
    if (pathWatched(path) && failNow("chmod"))
        return -1;
    return REAL(chmod)(path, mode);
}

int rename(const char* from, const char* to)
{
    if ((pathWatched(from) || pathWatched(to)) && failNow("rename"))
        return -1;
    return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    if ((pathWatched(from) || pathWatched(to)) && failNow("rename"))
        return -1;
    return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    if ((pathWatched(from) || pathWatched(to)) && failNow("rename"))
        return -1;
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    if ((pathWatched(from) || pathWatched(to)) && failNow("link"))
        return -1;
    return REAL(link)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if ((pathWatched(from) || pathWatched(to)) && failNow("link"))
        return -1;
    return REAL(linkat)(fromDir, from, toDir, to, flags);
}

int unlink(const char* path)
{
    if (pathWatched(path) && failNow("unlink"))
        return -1;
    return REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags)
{
    if (pathWatched(path) && failNow("unlink"))
        return -1;
    return REAL(unlinkat)(dir, path, flags);
}
