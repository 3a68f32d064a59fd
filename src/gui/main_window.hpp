#pragma once
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo {

struct MainWindowOptions {
  std::string page_origin;   // the only origin that may stay loaded in the view
  bool automation = false;   // development builds: WebKitWebDriver may drive the view
};

// The launcher's one window: frameless, 1280 × 720 centred, at least 1024 × 576 (both capped to the
// monitor's work area, which at a large scale is smaller), hidden until show().
// It holds one web view at a time: load_page puts one in, drop_page destroys it (the window stays). Until
// a new page has painted, a placeholder with the launcher's logo covers it.
// Thread contract: every member runs on the GTK main thread only.
class MainWindow {
 public:
  using ClosePolicy = std::function<bool()>;  // true: the close may go ahead; false: it was handled
  using PathCallback = std::function<void(std::optional<std::string>)>;
  using BoolCallback = std::function<void(bool)>;

  MainWindow(GtkApplication* app, const MainWindowOptions& options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }  // null while no page is loaded

  // A new web view with this content manager in the given context, loading `uri`; replaces the old one.
  void load_page(WebKitWebContext* context, WebKitUserContentManager* content, const std::string& uri);
  void drop_page();
  void page_painted();  // the placeholder goes
  // The logo the placeholder shows, `size` logical pixels square (null: none).
  void set_placeholder_logo(GdkPixbuf* logo, int size);

  void set_close_policy(ClosePolicy policy) { close_policy_ = std::move(policy); }
  // `before_shown` runs before the window is shown (show_and_focus, restore), `hidden` after hide().
  void set_visibility_hooks(std::function<void()> before_shown, std::function<void()> hidden) {
    before_shown_ = std::move(before_shown);
    hidden_ = std::move(hidden);
  }
  // Called for links to another origin instead of navigating there (https only).
  void set_external_link_handler(std::function<void(const std::string&)> handler) { open_external_ = std::move(handler); }

  void show_and_focus();
  // Unminimize, show, focus. xdg-shell (Wayland) has no unminimize: there a window that is not in front
  // is unmapped and mapped again, which brings it back as a new toplevel.
  void restore();
  void hide();
  void minimize();
  // Mapped and not minimized (as far as the window system tells: a Wayland window is minimized only by
  // its own minimize()).
  bool on_screen() const;
  void toggle_maximize();
  void request_close();  // the same path as the window manager's close: the close policy decides
  void start_drag();
  void start_resize(const std::string& edge);

  // Native dialogs; each answers once, later, on the main thread.
  void pick_folder(const std::string& title, const std::optional<std::string>& start, PathCallback done);
  // The native chooser for a file to write, `suggested_name` filled in; an existing file is replaced
  // only once the player confirms it.
  void choose_new_file(const std::string& title, const std::string& suggested_name, PathCallback done);
  void alert(const std::string& message, std::function<void()> done);
  void confirm(const std::string& message, BoolCallback done);

  bool is_page_origin(const std::string& uri) const;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_gesture_event(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  void begin_pointer_operation(std::optional<GdkWindowEdge> edge);

  GtkWindow* window_ = nullptr;
  GtkWidget* layers_ = nullptr;       // the page, and above it the placeholder while there is one
  GtkWidget* placeholder_ = nullptr;
  GdkPixbuf* logo_ = nullptr;
  int logo_size_ = 0;
  bool minimized_ = false;
  WebKitWebView* view_ = nullptr;
  std::string page_origin_;
  bool automation_ = false;
  ClosePolicy close_policy_;
  std::function<void()> before_shown_, hidden_;
  std::function<void(const std::string&)> open_external_;
  bool edge_cursor_ = false;
};

}  // namespace kivo
