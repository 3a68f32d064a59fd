/*
 * kivo-game-starter.exe: runs one program inside Wine, waits for it, and tells the launcher how it went
 * through a report file. Wine ends its own Unix process with the low byte of a Windows exit code only, so
 * the full code has to be read here, on the Windows side.
 *
 *   kivo-game-starter.exe [--capture-output] REPORT PROGRAM [ARGUMENT...]
 *   kivo-game-starter.exe --attach REPORT PID CREATED
 *
 * REPORT, and a PROGRAM that begins with "/", are Unix paths. The report receives lines, each written
 * whole:
 *   started PID CREATED      the program runs (its process id and creation time, in 100 ns units)
 *   failed CODE TEXT         it could not be started (a Windows error code and the system's text)
 *   crash-report LENGTH      then LENGTH bytes: the report Wine's debugger printed when the program crashed
 *   unix-status STATUS       how the program's Unix process ended (a waitpid status, decimal)
 *   exited CODE              the program ended with CODE (unsigned 32-bit, decimal)
 *   gone                     (--attach) the process named had already ended
 *
 * Wine gives a program whose Unix process was ended by a signal (the OOM killer, kill) the exit code 0,
 * so the code alone cannot tell such an end from a normal one. The launcher starts the starter as a
 * child subreaper and names its Unix process id in KIVO_STARTER_UNIX_PID: Wine starts every process
 * through a fork whose parent ends at once, so the program's Unix process becomes a child of the
 * starter's, and its end can be read from /proc while it waits there as a zombie (the starter never
 * collects it; that is left to whoever inherits it when the starter ends).
 *
 * --capture-output passes the program's standard output through a pipe, so that the report Wine's
 * debugger prints there on a crash can be kept; everything is still written on to this standard output.
 * --attach waits for a program started earlier, for a launcher whose first starter ended too soon.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "unix_side.h"

#define TAIL_BYTES (64 * 1024)
#define OUTPUT_DRAIN_MS 2000
/* How long the program's Unix process may take to end once Windows has seen the program end. */
#define UNIX_END_MS 3000

static HANDLE report_file = INVALID_HANDLE_VALUE;

static void report(const char *text, DWORD length) {
  DWORD written = 0;
  while (length > 0 && WriteFile(report_file, text, length, &written, NULL) && written > 0) {
    text += written;
    length -= written;
  }
}

static void report_line(const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  if (length >= (int)sizeof line) length = sizeof line - 1;
  report(line, (DWORD)length);
}

static BOOL open_report(const WCHAR *unix_path) {
  WCHAR *path = windows_path(unix_path);
  if (!path) return FALSE;
  report_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  return report_file != INVALID_HANDLE_VALUE;
}

/* One argument as the Windows command-line rules read it back: quoted when empty or holding a blank, a
 * tab or a double quote (or always, with `quote`); a double quote inside gets a backslash, and
 * backslashes are doubled where they come before a double quote or the closing quote. */
static size_t append_argument(WCHAR *out, const WCHAR *argument, BOOL quote) {
  size_t n = 0;
  if (!quote && *argument && !wcspbrk(argument, L" \t\"")) {
    size_t length = wcslen(argument);
    if (out) memcpy(out, argument, length * sizeof(WCHAR));
    return length;
  }
  if (out) out[n] = L'"';
  n++;
  for (const WCHAR *p = argument;; ++p) {
    size_t backslashes = 0;
    while (*p == L'\\') {
      ++backslashes;
      ++p;
    }
    size_t copies = *p == L'"' || *p == 0 ? backslashes * 2 : backslashes;
    for (size_t i = 0; i < copies; ++i, ++n)
      if (out) out[n] = L'\\';
    if (*p == 0) break;
    if (*p == L'"') {
      if (out) out[n] = L'\\';
      n++;
    }
    if (out) out[n] = *p;
    n++;
  }
  if (out) out[n] = L'"';
  return n + 1;
}

/* The command interpreter acts on & | < > ^ outside quotes, so every argument handed to it is quoted. */
static WCHAR *command_line(const WCHAR *program, int count, WCHAR **arguments) {
  BOOL for_cmd = _wcsicmp(program, L"cmd") == 0 || _wcsicmp(program, L"cmd.exe") == 0;
  size_t size = append_argument(NULL, program, FALSE) + 1;
  for (int i = 0; i < count; ++i) size += 1 + append_argument(NULL, arguments[i], for_cmd);
  WCHAR *line = malloc(size * sizeof(WCHAR));
  if (!line) return NULL;
  size_t n = append_argument(line, program, FALSE);
  for (int i = 0; i < count; ++i) {
    line[n++] = L' ';
    n += append_argument(line + n, arguments[i], for_cmd);
  }
  line[n] = 0;
  return line;
}

/* The system's text for a Windows error, on one line; "%1" there stands for the program. */
static void report_failure(DWORD code) {
  char text[512] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text,
                                sizeof text, NULL);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
    text[--length] = 0;
  for (DWORD i = 0; i < length; ++i)
    if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
  char *insert = strstr(text, "%1");
  if (insert) {
    insert[0] = 0;
    report_line("failed %lu %sthe program%s\n", (unsigned long)code, text, insert + 2);
  } else {
    report_line("failed %lu %s\n", (unsigned long)code, length ? text : "unknown error");
  }
}

static unsigned long long creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ((unsigned long long)created.dwHighDateTime << 32) | created.dwLowDateTime;
}

/* The program's standard output, passed on to ours; the last TAIL_BYTES are kept for the crash report. */
struct output_relay {
  HANDLE from;
  CRITICAL_SECTION lock;
  char tail[TAIL_BYTES];
  size_t kept;
};

static DWORD WINAPI relay_output(void *context) {
  struct output_relay *relay = context;
  HANDLE to = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  DWORD got = 0, written = 0;
  while (ReadFile(relay->from, buffer, sizeof buffer, &got, NULL) && got > 0) {
    WriteFile(to, buffer, got, &written, NULL);
    EnterCriticalSection(&relay->lock);
    if (relay->kept + got > TAIL_BYTES) { /* a read is far smaller than the tail */
      size_t drop = relay->kept + got - TAIL_BYTES;
      memmove(relay->tail, relay->tail + drop, relay->kept - drop);
      relay->kept -= drop;
    }
    memcpy(relay->tail + relay->kept, buffer, got);
    relay->kept += got;
    LeaveCriticalSection(&relay->lock);
  }
  return 0;
}

static const char *find_last(const char *text, size_t length, const char *needle) {
  size_t n = strlen(needle);
  for (size_t i = length >= n ? length - n + 1 : 0; i-- > 0;)
    if (memcmp(text + i, needle, n) == 0) return text + i;
  return NULL;
}

/* Wine's debugger report on the program's output: from "Unhandled exception:" up to its list of every
 * thread in the prefix, which says nothing about the crash. */
static void report_crash(struct output_relay *relay) {
  EnterCriticalSection(&relay->lock);
  const char *start = find_last(relay->tail, relay->kept, "Unhandled exception:");
  if (start) {
    size_t length = relay->kept - (size_t)(start - relay->tail);
    const char *threads = find_last(start, length, "\nThreads:");
    if (threads) length = (size_t)(threads - start) + 1;
    report_line("crash-report %lu\n", (unsigned long)length);
    report(start, (DWORD)length);
    report("\n", 1);
  }
  LeaveCriticalSection(&relay->lock);
}

static HANDLE inheritable(HANDLE handle) {
  HANDLE copy = NULL;
  if (handle && handle != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return copy;
  return handle;
}

/* The starter's own Unix process id, as the launcher named it (0 without); the program is not handed the
 * name. */
static DWORD own_unix_pid(void) {
  WCHAR text[32];
  DWORD length = GetEnvironmentVariableW(L"KIVO_STARTER_UNIX_PID", text, 32);
  SetEnvironmentVariableW(L"KIVO_STARTER_UNIX_PID", NULL);
  return length > 0 && length < 32 ? (DWORD)wcstoul(text, NULL, 10) : 0;
}

static int run(BOOL capture, const WCHAR *program_argument, int count, WCHAR **arguments) {
  const WCHAR *program = program_argument[0] == L'/' ? windows_path(program_argument) : program_argument;
  WCHAR *line = program ? command_line(program, count, arguments) : NULL;
  if (!line) {
    report_failure(ERROR_BAD_PATHNAME);
    return 1;
  }

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
  startup.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  struct output_relay *relay = NULL;
  HANDLE relay_thread = NULL;
  if (capture) {
    SECURITY_ATTRIBUTES shared = {sizeof shared, NULL, TRUE};
    relay = calloc(1, sizeof *relay);
    HANDLE write_end = NULL;
    if (relay && CreatePipe(&relay->from, &write_end, &shared, 0)) {
      SetHandleInformation(relay->from, HANDLE_FLAG_INHERIT, 0);
      InitializeCriticalSection(&relay->lock);
      startup.hStdOutput = write_end;
    } else {
      free(relay);
      relay = NULL;
    }
  }

  const DWORD self = own_unix_pid();
  static struct unix_children before;
  if (self) read_unix_children(self, &before);
  /* A console program gets no console window of its own on the player's screen. */
  PROCESS_INFORMATION started;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &startup, &started)) {
    report_failure(GetLastError());
    return 1;
  }
  const DWORD unix_pid = self ? new_unix_child(self, &before) : 0;
  report_line("started %lu %llu\n", (unsigned long)started.dwProcessId, creation_time(started.hProcess));
  CloseHandle(started.hThread);
  if (relay) {
    CloseHandle(startup.hStdOutput); /* the program holds its own copy; the pipe ends with its last holder */
    relay_thread = CreateThread(NULL, 0, relay_output, relay, 0, NULL);
  }

  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  if (relay_thread) {
    /* Wine's debugger has written its report before the program ends; a child the program left running
     * may hold the pipe open for longer, so the wait is bounded. */
    WaitForSingleObject(relay_thread, OUTPUT_DRAIN_MS);
    report_crash(relay);
  }
  int status = 0;
  if (unix_pid && unix_end_status(unix_pid, UNIX_END_MS, &status)) report_line("unix-status %d\n", status);
  report_line("exited %lu\n", (unsigned long)code);
  return 0;
}

static int attach(const WCHAR *pid_text, const WCHAR *created_text) {
  DWORD pid = wcstoul(pid_text, NULL, 10);
  unsigned long long created = wcstoull(created_text, NULL, 10);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  /* The creation time tells the program apart from a later process that was given the same id. */
  if (!process || creation_time(process) != created) {
    report_line("gone\n");
    return 0;
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  report_line("exited %lu\n", (unsigned long)code);
  return 0;
}

int wmain(int argc, WCHAR **argv) {
  int next = 1;
  BOOL capture = FALSE, attaching = FALSE;
  if (next < argc && wcscmp(argv[next], L"--capture-output") == 0) capture = TRUE, ++next;
  else if (next < argc && wcscmp(argv[next], L"--attach") == 0) attaching = TRUE, ++next;
  if (argc - next < 2 || (attaching && argc - next != 3)) {
    fputws(L"usage: kivo-game-starter.exe [--capture-output] REPORT PROGRAM [ARGUMENT...]\n"
           L"       kivo-game-starter.exe --attach REPORT PID CREATED\n", stderr);
    return 2;
  }
  if (!open_report(argv[next])) {
    fwprintf(stderr, L"kivo-game-starter: cannot open the report file %ls\n", argv[next]);
    return 2;
  }
  if (attaching) return attach(argv[next + 1], argv[next + 2]);
  return run(capture, argv[next + 1], argc - next - 2, argv + next + 2);
}
