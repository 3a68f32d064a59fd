/*
 * The demo game's window: a title, who is signed in, which Direct3D 9 library draws it and the server,
 * drawn with Direct3D 9 through the d3d9.dll the game loaded, with a bar that fills as the run goes on.
 */
#ifndef BRAKKA_GAME_WINDOW_H
#define BRAKKA_GAME_WINDOW_H

#include <windows.h>

#define GAME_WINDOW_LINES 4

struct game_window_setup {
  const char *title;                    /* the window's title */
  const char *lines[GAME_WINDOW_LINES]; /* the text it shows, one line each */
  HMODULE d3d9;                         /* the Direct3D 9 library to draw with; NULL: text without it */
  const char *renderer;                 /* that library's name, for what the game says */
  DWORD background;                     /* 0xRRGGBB behind the text */
  DWORD run_ms;                         /* how long the window stays before the game ends by itself */
};

enum game_window_end {
  WINDOW_TIME_UP,  /* the run's time passed */
  WINDOW_CLOSED,   /* the player closed the window */
  WINDOW_NONE,     /* no window could be made (no display): the run's time passed without one */
};

/* Shows the window until the run's time has passed or the player closes it, then removes it. Says on
 * standard output whether it was shown and how it was drawn. */
enum game_window_end run_game_window(const struct game_window_setup *setup, void (*say)(const char *, ...));

#endif
