#pragma once
// For bench/launch.sh's window mode: the moment a program's window is mapped on the X display of
// $DISPLAY, seen from this process.
#include <X11/Xlib.h>

#include <chrono>
#include <string>

// Subscribes to the display's top-level windows when made, so that a window mapped by a program
// started afterwards is never missed.
class WindowWatch {
 public:
  explicit WindowWatch(std::string title);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Waits until a window titled exactly `title` is mapped (with a window manager: its frame, which the
  // manager maps once the window is ready to be seen) or `limit` passes; that window, or 0.
  Window wait_mapped(std::chrono::milliseconds limit);
  // Asks the window to close as the window manager's close button does (WM_DELETE_WINDOW).
  void close(Window window);

 private:
  Window titled_within(Window top, int depth);

  Display* display_ = nullptr;
  std::string title_;
};
