/* A C program that loads liblinkpump with dlopen, uses a target and
 * unloads the library again, a number of times over; built by the exit
 * tests.
 *   unloadhost LIBRARY HOST CYCLES MODE [OTHER] CODE
 * MODE "write": an asynchronous target writes a variable;
 * "remove-in-callback": it starts a program, and the callback that reports
 * the refusal removes the target; "feed": another thread feeds a long DNC
 * text that waits for room in the controller's memory while the library is
 * unloaded; "debug": the debug flags are on when the library is unloaded,
 * then the Qt library OTHER is loaded before the next cycle loads this
 * library again (its first debug line); "debug-other": OTHER also makes a
 * target (a debug line of its own); "debug-both": OTHER, a library like
 * this one, is loaded and its debug flags set on after this one's, it is
 * unloaded after this one, then loaded again and makes a target (a debug
 * line); "pool-upload":
 * one upload made by a pool of three threads, a step each (file
 * information on the first, text on the second, file end on the third).
 * After each unload the program goes on for a while, so that a thread of
 * the library still running meets its unmapped code. It ends with CODE. */

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The main client and channel 1's run threads of their own. */
enum { MainAndChannelAsync = 3, AfterUnloadMs = 30, FeedStartMs = 500, FeedLines = 3334, PoolThreads = 3 };
/* A DNC text, and a program file under its own name. */
enum { DncText = 1, ProgramFile = 2 };

typedef void (*ErrCallback)(int32_t, int32_t, char*);
typedef bool (*AddTarget)(int, int, char*, int);
typedef bool (*Connect)(int);
typedef bool (*RemoveTarget)(int);
typedef int (*SetCallback)(ErrCallback, int);
typedef int32_t (*WriteVars)(int32_t*, int, int32_t*, int);
typedef int32_t (*CycStart)(int32_t, char*, int);
typedef int32_t (*SetTransFileType)(int32_t, int32_t, char*, int);
typedef int32_t (*Overwrite)(char*, int32_t, int);
typedef int32_t (*FileEnd)(int32_t, int);
typedef int32_t (*GetErrorDeb)(int32_t, int);

/* Loads a library like this one and sets its debug flags on a target of its
 * own; null when it does not load. */
static void* loadDebugging(const char* path, char* host)
{
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return NULL;
    }
    ((AddTarget)dlsym(lib, "addTargetCnc"))(1, 1, host, 0);
    ((GetErrorDeb)dlsym(lib, "getErrorDeb"))(1, 1);
    return lib;
}

static RemoveTarget removeTarget;
static atomic_int removed;

static void removeOnReport(int32_t errorCmd, int32_t cmdState, char* detail)
{
    (void)errorCmd, (void)cmdState, (void)detail;
    if (!atomic_load(&removed) && removeTarget(1))
        atomic_store(&removed, 1);
}

static SetTransFileType announce;
static Overwrite feedText;

static void* feed(void* unused)
{
    (void)unused;
    static char text[FeedLines * 6 + 1];
    for (int i = 0; i < FeedLines; ++i)
        memcpy(text + i * 6, "G1 X1\n", 6);
    char dnc[] = "DNC";
    if (announce(DncText, 1, dnc, 1) == 0)
        feedText(text, 1, 1);
    return NULL;
}

/* The pool: thread k makes step k of the upload when its turn comes. */
static void* library;
static atomic_int turn;
static int32_t results[PoolThreads];

static void* poolThread(void* index)
{
    const int k = (int)(intptr_t)index;
    while (atomic_load(&turn) != k)
        usleep(1000);
    char name[] = "O77";
    char text[] = "O77 N1 G1 X1\nO77 N2 G1 X2\nM30\n";
    if (k == 0)
        results[k] = ((SetTransFileType)dlsym(library, "setTransFileType"))(ProgramFile, 1, name, 1);
    else if (k == 1)
        results[k] = ((Overwrite)dlsym(library, "overwrite"))(text, 1, 1);
    else
        results[k] = ((FileEnd)dlsym(library, "fileEnd"))(1, 1);
    atomic_store(&turn, k + 1);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
        return 90;
    const char* mode = argv[4];
    const bool removing = strcmp(mode, "remove-in-callback") == 0;
    const bool feeding = strcmp(mode, "feed") == 0;
    const bool otherWrites = strcmp(mode, "debug-other") == 0;
    const bool debugging = otherWrites || strcmp(mode, "debug") == 0;
    const bool bothDebugging = strcmp(mode, "debug-both") == 0;
    const bool pooling = strcmp(mode, "pool-upload") == 0;
    const int mask = feeding || pooling ? 0 : MainAndChannelAsync;
    for (int cycle = atoi(argv[3]); cycle > 0; --cycle) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "%s\n", dlerror());
            return 91;
        }
        AddTarget add = (AddTarget)dlsym(lib, "addTargetCnc");
        Connect connect = (Connect)dlsym(lib, "connect");
        if (!add(1, 1, argv[2], mask) || !connect(1))
            return 92;
        pthread_t feeder;
        void* other = NULL;
        if (bothDebugging) {
            ((GetErrorDeb)dlsym(lib, "getErrorDeb"))(1, 1);
            if (!(other = loadDebugging(argv[5], argv[2])))
                return 96;
        } else if (removing) {
            removeTarget = (RemoveTarget)dlsym(lib, "removeTargetCnc");
            atomic_store(&removed, 0);
            ((SetCallback)dlsym(lib, "setErrCallbackFunc"))(removeOnReport, 1);
            char name[] = "O1";
            ((CycStart)dlsym(lib, "cycStart"))(1, name, 1);
            while (!atomic_load(&removed))
                usleep(1000);
        } else if (feeding) {
            announce = (SetTransFileType)dlsym(lib, "setTransFileType");
            feedText = (Overwrite)dlsym(lib, "overwrite");
            if (pthread_create(&feeder, NULL, feed, NULL) != 0)
                return 95;
            usleep(FeedStartMs * 1000);
        } else if (debugging) {
            ((GetErrorDeb)dlsym(lib, "getErrorDeb"))(1, 1);
        } else if (pooling) {
            library = lib;
            atomic_store(&turn, 0);
            pthread_t pool[PoolThreads];
            for (intptr_t k = 0; k < PoolThreads; ++k)
                if (pthread_create(&pool[k], NULL, poolThread, (void*)k) != 0)
                    return 95;
            for (int k = 0; k < PoolThreads; ++k)
                pthread_join(pool[k], NULL);
            printf("steps %d %d %d\n", (int)results[0], (int)results[1], (int)results[2]);
            fflush(stdout);
        } else {
            int32_t addr = 20060, value = cycle;
            ((WriteVars)dlsym(lib, "writeVars"))(&addr, 1, &value, 1);
        }
        if (dlclose(lib) != 0)
            return 93;
        if (other) {
            if (dlclose(other) != 0 || !(other = loadDebugging(argv[5], argv[2])) || dlclose(other) != 0)
                return 97;
        }
        if (feeding)
            pthread_join(feeder, NULL);
        if (debugging) {
            void* other = dlopen(argv[5], RTLD_NOW | RTLD_LOCAL);
            if (!other) {
                fprintf(stderr, "%s\n", dlerror());
                return 96;
            }
            if (otherWrites)
                ((AddTarget)dlsym(other, "addTargetCnc"))(1, 1, argv[2], 0);
        }
        usleep(AfterUnloadMs * 1000);
    }
    return atoi(argv[argc - 1]);
}
