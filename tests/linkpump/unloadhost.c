/* A C program that loads liblinkpump with dlopen, uses an asynchronous
 * target and unloads the library again, a number of times over; built by
 * the exit tests.
 *   unloadhost LIBRARY HOST CYCLES write|remove-in-callback CODE
 * "write": the target writes a variable; "remove-in-callback": it starts a
 * program, and the callback that reports the refusal removes the target.
 * After each unload the program goes on for a while, so that a thread of
 * the library still running meets its unmapped code. It ends with CODE. */

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The main client and channel 1's run threads of their own. */
enum { MainAndChannelAsync = 3, AfterUnloadMs = 30 };

typedef void (*ErrCallback)(int32_t, int32_t, char*);
typedef bool (*AddTarget)(int, int, char*, int);
typedef bool (*Connect)(int);
typedef bool (*RemoveTarget)(int);
typedef int (*SetCallback)(ErrCallback, int);
typedef int32_t (*WriteVars)(int32_t*, int, int32_t*, int);
typedef int32_t (*CycStart)(int32_t, char*, int);

static RemoveTarget removeTarget;
static atomic_int removed;

static void removeOnReport(int32_t errorCmd, int32_t cmdState, char* detail)
{
    (void)errorCmd, (void)cmdState, (void)detail;
    if (!atomic_load(&removed) && removeTarget(1))
        atomic_store(&removed, 1);
}

int main(int argc, char** argv)
{
    if (argc != 6)
        return 90;
    const bool removing = strcmp(argv[4], "remove-in-callback") == 0;
    for (int cycle = atoi(argv[3]); cycle > 0; --cycle) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "%s\n", dlerror());
            return 91;
        }
        AddTarget add = (AddTarget)dlsym(lib, "addTargetCnc");
        Connect connect = (Connect)dlsym(lib, "connect");
        if (!add(1, 1, argv[2], MainAndChannelAsync) || !connect(1))
            return 92;
        if (removing) {
            removeTarget = (RemoveTarget)dlsym(lib, "removeTargetCnc");
            atomic_store(&removed, 0);
            ((SetCallback)dlsym(lib, "setErrCallbackFunc"))(removeOnReport, 1);
            char name[] = "O1";
            ((CycStart)dlsym(lib, "cycStart"))(1, name, 1);
            while (!atomic_load(&removed))
                usleep(1000);
        } else {
            int32_t addr = 20060, value = cycle;
            ((WriteVars)dlsym(lib, "writeVars"))(&addr, 1, &value, 1);
        }
        if (dlclose(lib) != 0)
            return 93;
        usleep(AfterUnloadMs * 1000);
    }
    return atoi(argv[5]);
}
