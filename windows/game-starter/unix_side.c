/*
 * Turns Unix paths into Windows names through an export Wine adds to kernel32, then reads /proc
 * under those names with ordinary Win32 file calls. A started program is found by comparing two
 * lists: the caller fills one with read_unix_children before creating the process, and
 * new_unix_child takes another afterwards and picks a newcomer. That pid then goes to
 * unix_end_status, which polls its stat text. Static buffers are shared between calls, so the
 * child listing must not run on two threads at once.
 */
#include "unix_side.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Wine names a Unix file for Windows programs; this is its own export, absent on Windows. */
typedef WCHAR *(CDECL *dos_name_fn)(const char *unix_name);

WCHAR *windows_path(const WCHAR *unix_path) {
  static dos_name_fn dos_name;
  if (!dos_name)
    dos_name = (dos_name_fn)(void (*)(void))GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
  if (!dos_name) return NULL;
  /* The length -1 makes the size include the terminating NUL, so even an empty path gives 1 and 0
     means the conversion failed. */
  int size = WideCharToMultiByte(CP_UTF8, 0, unix_path, -1, NULL, 0, NULL, NULL);
  char *utf8 = malloc(size > 0 ? (size_t)size : 1);
  if (!utf8 || size <= 0 || !WideCharToMultiByte(CP_UTF8, 0, unix_path, -1, utf8, size, NULL, NULL)) {
    free(utf8);
    return NULL;
  }
  /* The returned name is on the process heap: release it with HeapFree, not free. */
  WCHAR *name = dos_name(utf8);
  free(utf8);
  return name;
}

/* A /proc file's text (NUL-terminated, cut at `size` - 1 bytes); FALSE when it cannot be read. The
 * files report no size, so they are read until they end. */
static BOOL read_proc_file(const WCHAR *unix_path, char *text, DWORD size) {
  WCHAR *path = windows_path(unix_path);
  if (!path) return FALSE;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  HeapFree(GetProcessHeap(), 0, path);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  /* One byte stays reserved for the NUL, so a 1024-byte buffer takes at most 1023. A read error
     ends the loop as the end of the file does, keeping what was read. */
  DWORD length = 0, got = 0;
  while (length + 1 < size && ReadFile(file, text + length, size - 1 - length, &got, NULL) && got > 0) length += got;
  CloseHandle(file);
  text[length] = 0;
  return TRUE;
}

static void add_children(const char *text, struct unix_children *out) {
  for (const char *p = text; *p && out->count < MAX_UNIX_CHILDREN;) {
    char *end;
    unsigned long pid = strtoul(p, &end, 10);
    if (end == p) break;
    out->pids[out->count++] = (DWORD)pid;
    p = end;
    while (*p == ' ' || *p == '\n') ++p;
  }
}

void read_unix_children(DWORD self, struct unix_children *out) {
  /* Cleared first, so that an early return leaves an empty list and not the previous call's pids. */
  out->count = 0;
  WCHAR tasks[64];
  swprintf(tasks, 64, L"/proc/%lu/task", (unsigned long)self);
  WCHAR *folder = windows_path(tasks);
  if (!folder) return;
  WCHAR pattern[MAX_PATH];
  swprintf(pattern, MAX_PATH, L"%ls\\*", folder);
  HeapFree(GetProcessHeap(), 0, folder);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  static char text[16384];
  do {
    if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') continue;
    WCHAR children[96];
    swprintf(children, 96, L"/proc/%lu/task/%ls/children", (unsigned long)self, found.cFileName);
    if (read_proc_file(children, text, sizeof text)) add_children(text, out);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

/* /proc/PID/stat as text; FALSE when it cannot be read. */
static BOOL read_stat(DWORD pid, char *text, DWORD size) {
  WCHAR path[64];
  swprintf(path, 64, L"/proc/%lu/stat", (unsigned long)pid);
  return read_proc_file(path, text, size);
}

/* Field `number` (as proc(5) counts them) of a stat text; NULL when there is none. The fields are
 * counted after the parenthesised name, which may hold blanks. */
static const char *stat_field(const char *text, int number) {
  /* The last ")" is used because the name may contain one too. In "7 (a) b) S 1", field 3 is one
     blank further on and gives "S 1". */
  const char *p = strrchr(text, ')');
  if (!p) return NULL;
  for (int field = 2; field < number; ++field) {
    p = strchr(p + 1, ' ');
    if (!p) return NULL;
  }
  return p + 1;
}

DWORD new_unix_child(DWORD self, const struct unix_children *before) {
  static struct unix_children now;
  read_unix_children(self, &now);
  DWORD chosen = 0;
  unsigned long long chosen_start = 0;
  for (DWORD i = 0; i < now.count; ++i) {
    BOOL known = FALSE;
    for (DWORD j = 0; j < before->count && !known; ++j) known = before->pids[j] == now.pids[i];
    if (known) continue;
    char text[1024];
    const char *start = read_stat(now.pids[i], text, sizeof text) ? stat_field(text, 22) : NULL;
    /* An unreadable start time counts as the latest possible, so such a child is kept only if no
       other has a readable one. */
    unsigned long long started = start ? strtoull(start, NULL, 10) : ~0ull;
    if (!chosen || started < chosen_start) {
      chosen = now.pids[i];
      chosen_start = started;
    }
  }
  return chosen;
}

BOOL unix_end_status(DWORD pid, DWORD limit_ms, int *status) {
  for (DWORD waited = 0;; waited += 10) {
    char text[1024];
    if (!read_stat(pid, text, sizeof text)) return FALSE;
    const char *state = stat_field(text, 3), *code = stat_field(text, 52);
    if (!state || !code) return FALSE;
    /* The exit code field is a wait status: exit code 3 reads as 768, death by signal 9 as 9. */
    if (*state == 'Z' || *state == 'X') {
      *status = atoi(code);
      return TRUE;
    }
    /* Tested after the state, so a limit of 0 still reads once. */
    if (waited >= limit_ms) return FALSE;
    Sleep(10);
  }
}
