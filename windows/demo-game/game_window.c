#define COBJMACROS
#include "game_window.h"

#include <d3d9.h>
#include <string.h>

#define WIDTH 800
#define HEIGHT 450
/* The text is drawn once with GDI into a picture that becomes a texture. */
#define TEXT_WIDTH 1024
#define TEXT_HEIGHT 256
#define FRAME_MS 16

typedef IDirect3D9 *(WINAPI *create_fn)(UINT sdk_version);

struct text_vertex {
  float x, y, z, rhw, u, v;
};
struct colour_vertex {
  float x, y, z, rhw;
  DWORD colour;
};

static struct {
  const struct game_window_setup *setup;
  BOOL closed;
  IDirect3DDevice9 *device;
  IDirect3DTexture9 *text;
} game;

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      game.closed = TRUE;
      return 0;
    case WM_PAINT:
      if (!game.device) { /* without Direct3D the window still says what it would show */
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        HBRUSH brush = CreateSolidBrush(RGB(game.setup->background >> 16, (game.setup->background >> 8) & 0xff,
                                            game.setup->background & 0xff));
        FillRect(dc, &area, brush);
        DeleteObject(brush);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        for (int i = 0; i < GAME_WINDOW_LINES; ++i)
          if (game.setup->lines[i]) TextOutA(dc, 32, 32 + 40 * i, game.setup->lines[i], (int)strlen(game.setup->lines[i]));
        EndPaint(window, &paint);
        return 0;
      }
      break;
  }
  return DefWindowProcA(window, message, w, l);
}

static HWND make_window(void) {
  WNDCLASSA class_info;
  ZeroMemory(&class_info, sizeof class_info);
  class_info.lpfnWndProc = window_proc;
  class_info.hInstance = GetModuleHandleA(NULL);
  class_info.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
  class_info.lpszClassName = "BrakkaDemoWindow";
  RegisterClassA(&class_info);
  RECT frame = {0, 0, WIDTH, HEIGHT};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowA("BrakkaDemoWindow", game.setup->title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                       frame.right - frame.left, frame.bottom - frame.top, NULL, NULL, class_info.hInstance, NULL);
}

/* The lines in white on black, the first one larger; as a texture whose alpha is the text. */
static IDirect3DTexture9 *text_texture(IDirect3DDevice9 *device) {
  BITMAPINFO info;
  ZeroMemory(&info, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = TEXT_WIDTH;
  info.bmiHeader.biHeight = -TEXT_HEIGHT; /* top-down */
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void *bits = NULL;
  HDC dc = CreateCompatibleDC(NULL);
  HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  if (!picture) {
    DeleteDC(dc);
    return NULL;
  }
  HGDIOBJ old_picture = SelectObject(dc, picture);
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextColor(dc, RGB(255, 255, 255));
  int y = 0;
  for (int i = 0; i < GAME_WINDOW_LINES; ++i) {
    HFONT font = CreateFontA(i == 0 ? 48 : 28, 0, 0, 0, i == 0 ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                             DEFAULT_PITCH, "Tahoma");
    HGDIOBJ old_font = SelectObject(dc, font);
    if (game.setup->lines[i]) TextOutA(dc, 0, y, game.setup->lines[i], (int)strlen(game.setup->lines[i]));
    y += i == 0 ? 72 : 44;
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
  GdiFlush();
  IDirect3DTexture9 *texture = NULL;
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(IDirect3DDevice9_CreateTexture(device, TEXT_WIDTH, TEXT_HEIGHT, 1, 0, D3DFMT_A8R8G8B8,
                                               D3DPOOL_MANAGED, &texture, NULL)) &&
      SUCCEEDED(IDirect3DTexture9_LockRect(texture, 0, &locked, NULL, 0))) {
    for (int row = 0; row < TEXT_HEIGHT; ++row) {
      const DWORD *from = (const DWORD *)bits + row * TEXT_WIDTH;
      DWORD *to = (DWORD *)((BYTE *)locked.pBits + row * locked.Pitch);
      for (int column = 0; column < TEXT_WIDTH; ++column) to[column] = ((from[column] & 0xff) << 24) | 0xffffff;
    }
    IDirect3DTexture9_UnlockRect(texture, 0);
  }
  SelectObject(dc, old_picture);
  DeleteObject(picture);
  DeleteDC(dc);
  return texture;
}

/* A device of the library's Direct3D 9 for the window; NULL (with what failed said) when there is none. */
static IDirect3DDevice9 *make_device(HWND window, void (*say)(const char *, ...)) {
  create_fn create = game.setup->d3d9 ? (create_fn)(void (*)(void))GetProcAddress(game.setup->d3d9, "Direct3DCreate9") : NULL;
  IDirect3D9 *d3d = create ? create(D3D_SDK_VERSION) : NULL;
  if (!d3d) {
    say("window: drawn without Direct3D 9 (%s gave no Direct3D object)", game.setup->renderer);
    return NULL;
  }
  D3DPRESENT_PARAMETERS present;
  ZeroMemory(&present, sizeof present);
  present.Windowed = TRUE;
  present.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present.BackBufferFormat = D3DFMT_UNKNOWN;
  present.hDeviceWindow = window;
  present.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9 *device = NULL;
  HRESULT made = IDirect3D9_CreateDevice(d3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present, &device);
  IDirect3D9_Release(d3d);
  if (FAILED(made)) {
    say("window: drawn without Direct3D 9 (no device: 0x%08lX)", (unsigned long)made);
    return NULL;
  }
  return device;
}

static void draw_frame(float done) {
  IDirect3DDevice9 *device = game.device;
  const DWORD background = game.setup->background;
  IDirect3DDevice9_Clear(device, 0, NULL, D3DCLEAR_TARGET, D3DCOLOR_XRGB(background >> 16, (background >> 8) & 0xff,
                                                                         background & 0xff), 1.0f, 0);
  if (FAILED(IDirect3DDevice9_BeginScene(device))) return;
  IDirect3DDevice9_SetRenderState(device, D3DRS_ALPHABLENDENABLE, TRUE);
  IDirect3DDevice9_SetRenderState(device, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  IDirect3DDevice9_SetRenderState(device, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  IDirect3DDevice9_SetRenderState(device, D3DRS_LIGHTING, FALSE);
  if (game.text) {
    const float left = 40, top = 48, right = left + TEXT_WIDTH, bottom = top + TEXT_HEIGHT;
    const struct text_vertex quad[4] = {{left, top, 0, 1, 0, 0}, {right, top, 0, 1, 1, 0},
                                        {left, bottom, 0, 1, 0, 1}, {right, bottom, 0, 1, 1, 1}};
    IDirect3DDevice9_SetTexture(device, 0, (IDirect3DBaseTexture9 *)game.text);
    IDirect3DDevice9_SetFVF(device, D3DFVF_XYZRHW | D3DFVF_TEX1);
    IDirect3DDevice9_DrawPrimitiveUP(device, D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
  }
  /* The run's bar: how much of the run has passed. */
  const float left = 40, top = HEIGHT - 72, bottom = HEIGHT - 48, full = WIDTH - 80;
  const float right = left + full * (done < 0 ? 0 : done > 1 ? 1 : done);
  const DWORD track = D3DCOLOR_ARGB(96, 255, 255, 255), bar = D3DCOLOR_XRGB(255, 196, 64);
  const struct colour_vertex quads[8] = {
      {left, top, 0, 1, track}, {left + full, top, 0, 1, track}, {left, bottom, 0, 1, track}, {left + full, bottom, 0, 1, track},
      {left, top, 0, 1, bar},   {right, top, 0, 1, bar},         {left, bottom, 0, 1, bar},   {right, bottom, 0, 1, bar}};
  IDirect3DDevice9_SetTexture(device, 0, NULL);
  IDirect3DDevice9_SetFVF(device, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  IDirect3DDevice9_DrawPrimitiveUP(device, D3DPT_TRIANGLESTRIP, 2, quads, sizeof quads[0]);
  IDirect3DDevice9_DrawPrimitiveUP(device, D3DPT_TRIANGLESTRIP, 2, quads + 4, sizeof quads[0]);
  IDirect3DDevice9_EndScene(device);
  IDirect3DDevice9_Present(device, NULL, NULL, NULL, NULL);
}

enum game_window_end run_game_window(const struct game_window_setup *setup, void (*say)(const char *, ...)) {
  game.setup = setup;
  const DWORD start = GetTickCount();
  HWND window = make_window();
  if (!window) {
    say("window: none (error %lu)", (unsigned long)GetLastError());
    Sleep(setup->run_ms);
    return WINDOW_NONE;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  say("window: shown (%dx%d)", WIDTH, HEIGHT);
  game.device = make_device(window, say);
  if (game.device) {
    game.text = text_texture(game.device);
    say("window: drawn with Direct3D 9 by %s", setup->renderer);
  } else {
    InvalidateRect(window, NULL, TRUE);
  }
  unsigned long frames = 0;
  do {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (game.device && !game.closed) {
      draw_frame(setup->run_ms ? (float)(GetTickCount() - start) / (float)setup->run_ms : 1.0f);
      ++frames;
    }
    Sleep(FRAME_MS);
  } while (!game.closed && GetTickCount() - start < setup->run_ms);
  if (game.device) say("window: %lu frames drawn", frames);
  if (game.text) IDirect3DTexture9_Release(game.text);
  if (game.device) IDirect3DDevice9_Release(game.device);
  DestroyWindow(window);
  return game.closed ? WINDOW_CLOSED : WINDOW_TIME_UP;
}
