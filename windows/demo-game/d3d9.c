/*
 * The demo game's own d3d9.dll: a real library that says which build it is, so that a test can tell
 * whether the game loaded this copy or Wine's. Built twice: the small native library, and (with
 * KIVO_DXVK_BUILD) the one that stands in for DXVK's large library (the service pads it to that size).
 * Both draw through the system's Direct3D 9 (Wine's, over OpenGL), which hands out the device: neither
 * translates anything itself.
 */
#include <windows.h>

#ifdef KIVO_DXVK_BUILD
#define RENDERER_NAME "DXVK stand-in"
#else
#define RENDERER_NAME "Brakka native d3d9"
#endif

__declspec(dllexport) const char *KivoRendererName(void) { return RENDERER_NAME; }

typedef void *(WINAPI *create_fn)(UINT sdk_version);

static HINSTANCE self;

/* The entry point a Direct3D 9 game looks for: the system library's, loaded by its full path (the game
 * folder's copy is this one). NULL when there is none. */
__declspec(dllexport) void *WINAPI Direct3DCreate9(UINT sdk_version) {
  WCHAR path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH - 10);
  if (length == 0 || length >= MAX_PATH - 10) return NULL;
  lstrcatW(path, L"\\d3d9.dll");
  HMODULE system = LoadLibraryW(path);
  if (system == self) return NULL; /* this copy is the system's: there is nothing else to draw with */
  create_fn create = system ? (create_fn)(void (*)(void))GetProcAddress(system, "Direct3DCreate9") : NULL;
  return create ? create(sdk_version) : NULL;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}
