/*
 * What the starter reaches of the Unix side under Wine: Unix paths as Windows names, and the Unix
 * process of a program it starts, read through /proc (which Wine opens like any other file).
 */
#ifndef KIVO_UNIX_SIDE_H
#define KIVO_UNIX_SIDE_H

#include <windows.h>

/* The Windows name Wine gives a Unix path; NULL outside Wine. */
WCHAR *windows_path(const WCHAR *unix_path);

#define MAX_UNIX_CHILDREN 1024

struct unix_children {
  DWORD count;
  DWORD pids[MAX_UNIX_CHILDREN];
};

/* The children of the Unix process `self` (every thread's). */
void read_unix_children(DWORD self, struct unix_children *out);

/* The child of `self` that is not in `before`; of several, the earliest started (the others can only be
 * its own). 0 when there is none. */
DWORD new_unix_child(DWORD self, const struct unix_children *before);

/* How the Unix process `pid`, a child of this one that has ended or is ending, ended: its wait status
 * (as waitpid gives it), read once the process is a zombie, waiting for that up to `limit_ms`. FALSE
 * when it does not become one in time or cannot be read. */
BOOL unix_end_status(DWORD pid, DWORD limit_ms, int *status);

#endif
