/*
 * Finds a window by its title over one X connection, which lives as long as the object. Map events
 * queue on that connection from construction, so a wait also sees windows mapped before it began.
 * Each mapped window is searched for the title, and the match goes to the caller, who can hand it
 * back to be closed.
 */
#include "window_watch.hpp"

#include <X11/Xutil.h>
#include <poll.h>

WindowWatch::WindowWatch(std::string title) : display_(XOpenDisplay(nullptr)), title_(std::move(title)) {
  if (display_) {
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The round trip makes the server take the subscription before the constructor returns.
    XSync(display_, False);
  }
}

WindowWatch::~WindowWatch() {
  if (display_) XCloseDisplay(display_);
}

// A window manager puts the program's window inside a frame of its own: the title is looked for in the
// mapped window and a few levels below it.
Window WindowWatch::titled_within(Window top, int depth) {
  char* name = nullptr;
  const bool matches = XFetchName(display_, top, &name) && name && title_ == name;
  if (name) XFree(name);
  if (matches) return top;
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, top, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // Depth first, up to the first match; from depth 3, great-grandchildren are the last level
  // searched.
  for (unsigned i = 0; i < count && !found; ++i) found = titled_within(children[i], depth - 1);
  if (children) XFree(children);
  return found;
}

Window WindowWatch::wait_mapped(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (display_) {
    // Xlib's own queue is emptied first: poll sees only the socket and would sleep on events
    // already read.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != MapNotify) continue;
      if (Window found = titled_within(event.xmap.window, 3)) return found;
    }
    // Taken afresh each round, so unrelated events don't stretch the limit; 0.9 ms left truncates
    // to 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd ready{ConnectionNumber(display_), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
  return 0;
}

void WindowWatch::close(Window window) {
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &message);
  // Without the flush the request could stay in Xlib's buffer while the caller waits for the
  // program to end.
  XFlush(display_);
}
