/* A C program that embeds Python and uses liblinkpump, for the exit tests;
 * built by the test.
 *   embedhost LIBPYTHON LIBLINKPUMP HOST before|after CODE
 * Target 1 gets a callback of this program, before the interpreter starts
 * or after it has finished; in between, a script sets a callback of its
 * own on target 2. Then both targets make three requests the controller
 * refuses. Prints how many reports this program's callback got, and ends
 * with CODE. */

#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*ErrCallback)(int32_t errorCmd, int32_t cmdState, char* detail);
bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask);
bool connect(int cncID);
int setErrCallbackFunc(ErrCallback func, int cncID);
int32_t cycStart(int32_t channel, char* fileName, int cncID);

static int reports = 0;

static void report(int32_t errorCmd, int32_t cmdState, char* detail)
{
    (void)errorCmd, (void)cmdState, (void)detail;
    ++reports;
}

static const char script[] =
    "import ctypes\n"
    "lib = ctypes.CDLL('%s')\n"
    "lib.addTargetCnc.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]\n"
    "lib.addTargetCnc.restype = lib.connect.restype = ctypes.c_bool\n"
    "callback = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p)(lambda c, s, d: None)\n"
    "assert lib.addTargetCnc(2, 1, b'%s', 0) and lib.connect(2) and lib.setErrCallbackFunc(callback, 2) == 1\n"
    "lib.cycStart(1, b'O1', 2)\n";

static void refusedRequests(int cncID)
{
    char name[] = "O1";
    for (int i = 0; i < 3; ++i)
        cycStart(1, name, cncID);
}

int main(int argc, char** argv)
{
    if (argc != 6)
        return 90;
    void* python = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!python) {
        fprintf(stderr, "%s\n", dlerror());
        return 91;
    }
    void (*initialize)(void) = (void (*)(void))dlsym(python, "Py_Initialize");
    int (*run)(const char*) = (int (*)(const char*))dlsym(python, "PyRun_SimpleString");
    int (*finalize)(void) = (int (*)(void))dlsym(python, "Py_FinalizeEx");
    const bool before = strcmp(argv[4], "before") == 0;
    if (!addTargetCnc(1, 1, argv[3], 0) || !connect(1))
        return 92;
    if (before)
        setErrCallbackFunc(report, 1);
    char text[4096];
    snprintf(text, sizeof text, script, argv[2], argv[3]);
    initialize();
    if (run(text) != 0 || finalize() != 0)
        return 93;
    if (!before)
        setErrCallbackFunc(report, 1);
    refusedRequests(1);
    printf("reports %d\n", reports);
    fflush(stdout);
    refusedRequests(2);
    return atoi(argv[5]);
}
