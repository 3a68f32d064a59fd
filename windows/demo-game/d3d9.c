/*
 * The demo game's own d3d9.dll: a real library that says which build it is, so that a test can tell
 * whether the game loaded this copy or Wine's. Built twice: the small native library, and (with
 * KIVO_DXVK_BUILD) the one that stands in for DXVK's large library (the service pads it to that size).
 */
#include <windows.h>

#ifdef KIVO_DXVK_BUILD
#define RENDERER_NAME "DXVK stand-in"
#else
#define RENDERER_NAME "Brakka native d3d9"
#endif

__declspec(dllexport) const char *KivoRendererName(void) { return RENDERER_NAME; }

/* The entry point a Direct3D 9 game looks for; the demo draws nothing, so there is no device to make. */
__declspec(dllexport) void *WINAPI Direct3DCreate9(UINT sdk_version) {
  (void)sdk_version;
  return NULL;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
