/*
 * A Windows program that tries what a game in the sandbox may and may not do, and says how each went,
 * one line per try on standard output:
 *
 *   read PATH        open the file for reading        "read PATH: allowed" or "read PATH: refused (error N)"
 *   write PATH       create the file and write to it  "write PATH: ..."
 *   connect PORT     a TCP connection to 127.0.0.1    "connect PORT: ..."
 *
 * The tries come in the environment variable SANDBOX_PROBE, separated by blanks (the launcher makes the
 * command line); PATH is a Unix path, reached through Wine's drive Z:.
 */
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void outcome(const char *what, const char *target, BOOL allowed, unsigned long error) {
  if (allowed) printf("%s %s: allowed\n", what, target);
  else printf("%s %s: refused (error %lu)\n", what, target, error);
  fflush(stdout);
}

static void windows_name(const char *unix_path, char *out, size_t size) {
  snprintf(out, size, "Z:%s", unix_path);
  for (char *c = out; *c; ++c)
    if (*c == '/') *c = '\\';
}

static void try_file(const char *unix_path, BOOL write) {
  char name[MAX_PATH + 8];
  windows_name(unix_path, name, sizeof name);
  HANDLE file = CreateFileA(name, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, NULL,
                            write ? CREATE_ALWAYS : OPEN_EXISTING, 0, NULL);
  BOOL allowed = file != INVALID_HANDLE_VALUE;
  unsigned long error = allowed ? 0 : GetLastError();
  if (allowed) {
    char buffer[16];
    DWORD done = 0;
    allowed = write ? WriteFile(file, "probe\n", 6, &done, NULL) && done == 6 : ReadFile(file, buffer, sizeof buffer, &done, NULL);
    if (!allowed) error = GetLastError();
    CloseHandle(file);
  }
  outcome(write ? "write" : "read", unix_path, allowed, error);
}

/* Winsock is loaded by name, so that the program needs no import library. */
static void try_connect(const char *port) {
  HMODULE winsock = LoadLibraryA("ws2_32.dll");
  typedef int(WINAPI * startup_fn)(WORD, WSADATA *);
  typedef SOCKET(WINAPI * socket_fn)(int, int, int);
  typedef int(WINAPI * connect_fn)(SOCKET, const struct sockaddr *, int);
  typedef int(WINAPI * error_fn)(void);
  typedef int(WINAPI * close_fn)(SOCKET);
  startup_fn startup = winsock ? (startup_fn)(void (*)(void))GetProcAddress(winsock, "WSAStartup") : NULL;
  socket_fn open_socket = winsock ? (socket_fn)(void (*)(void))GetProcAddress(winsock, "socket") : NULL;
  connect_fn connect_to = winsock ? (connect_fn)(void (*)(void))GetProcAddress(winsock, "connect") : NULL;
  error_fn last_error = winsock ? (error_fn)(void (*)(void))GetProcAddress(winsock, "WSAGetLastError") : NULL;
  close_fn close_socket = winsock ? (close_fn)(void (*)(void))GetProcAddress(winsock, "closesocket") : NULL;
  WSADATA data;
  if (!startup || !open_socket || !connect_to || !last_error || !close_socket || startup(MAKEWORD(2, 2), &data) != 0) {
    outcome("connect", port, FALSE, GetLastError());
    return;
  }
  SOCKET s = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    outcome("connect", port, FALSE, (unsigned long)last_error());
    return;
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = (unsigned short)((atoi(port) >> 8) | ((atoi(port) & 0xff) << 8));
  address.sin_addr.s_addr = 0x0100007f; /* 127.0.0.1 in network order */
  BOOL allowed = connect_to(s, (const struct sockaddr *)&address, sizeof address) == 0;
  outcome("connect", port, allowed, allowed ? 0 : (unsigned long)last_error());
  close_socket(s);
}

int main(void) {
  _setmode(_fileno(stdout), _O_BINARY); /* lines end in \n alone, as on the Unix side */
  static char tries[8192];
  DWORD length = GetEnvironmentVariableA("SANDBOX_PROBE", tries, sizeof tries);
  if (length == 0 || length >= sizeof tries) {
    puts("no tries");
    return 2;
  }
  char *what = strtok(tries, " ");
  while (what) {
    char *target = strtok(NULL, " ");
    if (!target) break;
    if (strcmp(what, "read") == 0) try_file(target, FALSE);
    else if (strcmp(what, "write") == 0) try_file(target, TRUE);
    else if (strcmp(what, "connect") == 0) try_connect(target);
    else printf("unknown try %s\n", what);
    what = strtok(NULL, " ");
  }
  return 0;
}
