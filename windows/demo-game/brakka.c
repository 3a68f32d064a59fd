/*
 * Brakka, the demo game: says what the launcher handed over (arguments, environment, the identity file
 * in its folder) and which d3d9.dll it loaded, and shows a window drawn with Direct3D 9 through that
 * library, naming who is signed in. It ends by itself after a while, or when its window is closed (then
 * with exit code 0, whatever the switches say). Test switches decide how it ends otherwise.
 *
 *   --run-seconds N        run this long before ending (default 5)
 *   --exit-code CODE       end with CODE (decimal, or hexadecimal with 0x) instead of 0
 *   --crash                end with an access violation, as a game that crashes does
 *   --write-crash-log      write the log lines a crashing game leaves in client\logs\new_brk_logon.jsonl
 *
 * Each switch also takes the form --switch=value. The switches may come in the environment variable
 * BRAKKA_DEMO_SWITCHES too (separated by blanks), for a start whose command line the launcher makes.
 * The token is never printed, only its length.
 */
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game_window.h"

/* The service writes each release's version over the text after the marker, in place, so that a new
 * version changes the program's bytes the way a real build would. */
static volatile const char version_slot[48] = "KIVO-DEMO-VERSION:0.0.0";
#define VERSION_MARKER_LENGTH 18

static void say(const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  if (length > (int)sizeof line - 2) length = sizeof line - 2;
  line[length++] = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)length, &written, NULL);
}

static void version(char *out, size_t size) {
  size_t n = 0;
  for (size_t i = VERSION_MARKER_LENGTH; i < sizeof version_slot && version_slot[i] && n + 1 < size; ++i)
    out[n++] = version_slot[i];
  out[n] = 0;
}

/* The value of "-name=value" or "--name=value" for any of the names given. */
static const char *prefixed_value(const char *argument, const char *name) {
  const char *p = argument;
  if (*p == '-') ++p;
  if (*p == '-') ++p;
  if (p == argument) return NULL;
  size_t n = strlen(name);
  return strncmp(p, name, n) == 0 && p[n] == '=' ? p + n + 1 : NULL;
}

/* "--name VALUE" or "--name=VALUE"; advances *i past a separate value. */
static const char *switch_value(int argc, char **argv, int *i, const char *name) {
  size_t n = strlen(name);
  if (strncmp(argv[*i], name, n) != 0) return NULL;
  if (argv[*i][n] == '=') return argv[*i] + n + 1;
  if (argv[*i][n] == 0 && *i + 1 < argc) return argv[++*i];
  return NULL;
}

static void game_folder(char *out, size_t size) {
  DWORD length = GetModuleFileNameA(NULL, out, (DWORD)size);
  if (length == 0 || length >= size) {
    strcpy(out, ".");
    return;
  }
  char *slash = strrchr(out, '\\');
  if (slash) *slash = 0;
}

static void read_env(const char *name, char *out, size_t size, const char *fallback) {
  DWORD length = GetEnvironmentVariableA(name, out, (DWORD)size);
  if (length == 0 || length >= size) snprintf(out, size, "%s", fallback);
}

/* The "username" member of the identity file the launcher left in the game folder. */
static void identity_user(const char *folder, char *out, size_t size) {
  snprintf(out, size, "missing");
  char path[MAX_PATH + 64];
  snprintf(path, sizeof path, "%s\\.kivo-sso-session.json", folder);
  FILE *file = fopen(path, "rb");
  if (!file) return;
  char text[8192];
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = 0;
  const char *key = strstr(text, "\"username\"");
  const char *open = key ? strchr(key + 10, '"') : NULL;
  const char *close = open ? strchr(open + 1, '"') : NULL;
  if (!close) return;
  snprintf(out, size, "%.*s", (int)(close - open - 1), open + 1);
}

/* Loads d3d9.dll as the game's renderer does: the copy in its renderer folder ("x64" in "client", else
 * "x64") when there is one, else the system's. Which library that is for a copy in the folder is decided
 * by Wine's DLL overrides: Wine's own stays first unless the native one is preferred. Only d3d9.dll is
 * taken from that folder; the libraries it needs come from the usual places. NULL when none loads;
 * `renderer` gets the library's name. */
static HMODULE load_renderer(const char *folder, const char **renderer) {
  char path[MAX_PATH + 64];
  snprintf(path, sizeof path, "%s\\client\\x64", folder);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    snprintf(path, sizeof path, "%s\\x64", folder);
  strncat(path, "\\d3d9.dll", sizeof path - strlen(path) - 1);
  HMODULE library = LoadLibraryA(GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? path : "d3d9.dll");
  *renderer = "no Direct3D 9";
  if (!library) {
    say("d3d9: none (error %lu)", (unsigned long)GetLastError());
    return NULL;
  }
  GetModuleFileNameA(library, path, sizeof path);
  typedef const char *(*name_fn)(void);
  name_fn name = (name_fn)(void (*)(void))GetProcAddress(library, "KivoRendererName");
  *renderer = name ? name() : "Wine's own";
  if (name) say("d3d9: %s (%s)", *renderer, path);
  else say("d3d9: Wine's own");
  return library;
}

/* Each library gets a colour of its own behind the text, so that a picture of the window tells them
 * apart too. */
static DWORD background_of(const char *renderer) {
  if (strstr(renderer, "DXVK")) return 0x3b1f5c;
  if (strstr(renderer, "native")) return 0x14505a;
  return 0x303840;
}

static void write_crash_log(const char *folder) {
  char path[MAX_PATH + 64];
  snprintf(path, sizeof path, "%s\\client", folder);
  CreateDirectoryA(path, NULL);
  snprintf(path, sizeof path, "%s\\client\\logs", folder);
  CreateDirectoryA(path, NULL);
  snprintf(path, sizeof path, "%s\\client\\logs\\new_brk_logon.jsonl", folder);
  FILE *file = fopen(path, "ab");
  if (!file) return;
  fputs("{\"event\":\"renderer_init\",\"ok\":true}\n", file);
  fputs("{\"event\":\"match_join\",\"ok\":true}\n", file);
  fputs("{\"event\":\"fault\",\"where\":\"brakka demo crash switch\"}\n", file);
  fclose(file);
}

static BOOL WINAPI on_close(DWORD event) {
  (void)event;
  say("Brakka demo closed");
  ExitProcess(0);
}

struct options {
  long run_seconds;
  unsigned long exit_code;
  int crash, crash_log;
  const char *user, *token;
};

static void read_options(int argc, char **argv, struct options *options) {
  for (int i = 0; i < argc; ++i) {
    const char *value;
    if ((value = switch_value(argc, argv, &i, "--run-seconds"))) options->run_seconds = strtol(value, NULL, 10);
    else if ((value = switch_value(argc, argv, &i, "--exit-code"))) options->exit_code = strtoul(value, NULL, 0);
    else if (strcmp(argv[i], "--crash") == 0) options->crash = 1;
    else if (strcmp(argv[i], "--write-crash-log") == 0) options->crash_log = 1;
    else if ((value = prefixed_value(argv[i], "user"))) options->user = value;
    else if ((value = prefixed_value(argv[i], "token"))) options->token = value;
  }
}

/* The switches in BRAKKA_DEMO_SWITCHES, split at blanks (the words point into `text`). */
static int switches_from_environment(char *text, size_t size, char **words, int room) {
  DWORD length = GetEnvironmentVariableA("BRAKKA_DEMO_SWITCHES", text, (DWORD)size);
  if (length == 0 || length >= size) return 0;
  int count = 0;
  for (char *word = strtok(text, " \t"); word && count < room; word = strtok(NULL, " \t")) words[count++] = word;
  return count;
}

int main(int argc, char **argv) {
  char text[256];
  version(text, sizeof text);
  say("Brakka demo %s", text);

  struct options options = {5, 0, 0, 0, NULL, NULL};
  read_options(argc - 1, argv + 1, &options);
  char switches[512];
  char *words[32];
  read_options(switches_from_environment(switches, sizeof switches, words, 32), words, &options);
  const long run_seconds = options.run_seconds < 0 ? 5 : options.run_seconds;
  const char *user = options.user, *token = options.token;

  char folder[MAX_PATH];
  game_folder(folder, sizeof folder);
  const char *renderer;
  HMODULE d3d9 = load_renderer(folder, &renderer);
  char env_user[256];
  read_env("KIVO_SSO_USER", env_user, sizeof env_user, "nobody");
  const char *player = user ? user : env_user;
  say("signed in as: %s", player);
  identity_user(folder, text, sizeof text);
  say("identity file: %s", text);
  if (token) say("token: handed over (%u characters)", (unsigned)strlen(token));
  else say("token: none");
  char name[128], ip[128], port[32];
  read_env("BRK_SERVER_NAME", name, sizeof name, "unknown");
  read_env("BRK_SERVER_IP", ip, sizeof ip, "unknown");
  read_env("BRK_SERVER_PORT", port, sizeof port, "unknown");
  say("server: %s at %s:%s", name, ip, port);

  SetConsoleCtrlHandler(on_close, TRUE);
  char title[64], signed_in[300], drawn_by[160], server[300];
  version(text, sizeof text);
  snprintf(title, sizeof title, "Brakka %s", text);
  snprintf(signed_in, sizeof signed_in, "Signed in as %s", player);
  snprintf(drawn_by, sizeof drawn_by, "Renderer: %s", renderer);
  snprintf(server, sizeof server, "Server: %s at %s:%s", name, ip, port);
  const struct game_window_setup window = {
      title, {title, signed_in, drawn_by, server}, d3d9, renderer, background_of(renderer), (DWORD)run_seconds * 1000};
  if (run_game_window(&window, say) == WINDOW_CLOSED) {
    say("Brakka demo closed");
    return 0;
  }
  if (options.crash_log) write_crash_log(folder);
  if (options.crash) {
    say("Brakka demo crashing on purpose");
    *(volatile int *)0 = 1;
  }
  if (options.exit_code != 0) {
    say("Brakka demo ending with exit code 0x%08lX", options.exit_code);
    ExitProcess((UINT)options.exit_code);
  }
  say("Brakka demo finished after %ld s", run_seconds);
  return 0;
}
