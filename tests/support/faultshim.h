#pragma once

// Makes chosen system calls on files of one folder fail, to prove that a
// path through the file system holds up when any one of its steps fails.
// A test links libcnc_fault_shim, whose functions of the same names as
// libc's (open, write, fsync, rename, ...) come before libc's for the whole
// process; they pass every call on to libc unless the test watches a folder.

#ifdef __cplusplus
extern "C" {
#endif

// Watches the calls on paths that begin with `prefix` and on files opened
// there, and forgets the calls seen so far; NULL watches nothing.
void faultshim_watch(const char* prefix);
// Makes the nth watched call from now on (1 for the first) fail with
// `error` instead of running; 0 fails none.
void faultshim_fail(int nth, int error);
// The watched calls since the last watch: their count and the name of the
// ith (from 0), e.g. "open", "write", "rename".
int faultshim_calls(void);
const char* faultshim_call(int i);

#ifdef __cplusplus
}
#endif
