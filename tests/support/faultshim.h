#pragma once

// Makes chosen file system calls on the files of given folders fail, or the
// process stop, to prove that a path through the file system holds up when
// any one of its steps fails. libcnc_fault_shim's functions of the same names
// as libc's (open, write, fsync, rename, ...) come before libc's for the
// whole process; they pass every call on to libc and count as steps, from 1,
// the calls that name a path under a watched folder or act on a file opened
// there. Used two ways:
//
// - Linked into a test, steered by the functions below.
// - Preloaded into a process a test starts (LD_PRELOAD), steered by its
//   environment:
//   CNC_FAULT_FOLDERS=DIR[:DIR...]  the watched folders
//   CNC_FAULT_STEP=N                the N-th step ...
//   CNC_FAULT_ERRNO=E               ... fails with errno E without being made
//                                   (a close still closes), or
//   CNC_FAULT_KILL=1                ... the process is killed just before it
//   CNC_FAULT_STICKY=1              once the fault struck, every later write,
//                                   cut, reserve or sync of a file under the
//                                   same folder fails with it too (a disk
//                                   that stays full)
//   CNC_FAULT_TRACE=FILE            each step appended as "N CALL RESULT"
//   CNC_FAULT_NO_TMPFILE=E          an open with O_TMPFILE there fails with E,
//                                   as on a file system without nameless files
//   CNC_FAULT_NO_NOREPLACE=E        so does a rename with RENAME_NOREPLACE
//   A refusal of the last two is no step.
//
// A step is named by the call's own name ("open64", "pwrite", "renameat2";
// the fortified __open_2 and its kin as the plain call).

#ifdef __cplusplus
extern "C" {
#endif

// Watches the calls on paths under the folder `prefix` and on files opened
// there, and forgets the steps and faults so far; NULL watches nothing.
void faultshim_watch(const char* prefix);
// Makes the nth step from now on (1 for the first) fail with `error`
// instead of running; 0 fails none.
void faultshim_fail(int nth, int error);
// Each whole read of a watched folder (opendir) waits ms milliseconds
// first, as on a slow share or FUSE mirror; 0 waits none (as after a
// watch). Such a wait is no step.
void faultshim_slow_reads(int ms);
// The steps since the last watch: their count and the name of the ith
// (from 0).
int faultshim_calls(void);
const char* faultshim_call(int i);

#ifdef __cplusplus
}
#endif
