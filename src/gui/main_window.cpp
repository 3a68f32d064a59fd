/*
 * Builds the undecorated launcher window, hosts one web view at a time in an overlay, and does the
 * moving, resizing and closing that a title bar would offer. The constructor realizes the window
 * without showing it; load_page fills it and can be called again, since it drops the old view
 * first. Handlers on the view take pointer events near the border before the page gets them, and
 * keep other origins out. The minimized_ flag ties minimizing, restoring and on_screen together.
 * Dialogs return at once and answer later through a callback.
 */
#include "gui/main_window.hpp"

#include <algorithm>
#include <memory>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "gui/page_placeholder.hpp"
#include "gui/page_policy.hpp"

namespace kivo {
namespace {

constexpr int kWidth = 1280, kHeight = 720, kMinWidth = 1024, kMinHeight = 576;
constexpr int kResizeBorder = 5;                   // pixels at each border that start a resize
// The same colour as in the style sheet of paint_background (0x0B is 11, 0x0D is 13, 0x12 is 18).
// Change both together, or the colour jumps between the bare window and the view.
constexpr GdkRGBA kBackground = {11 / 255.0, 13 / 255.0, 18 / 255.0, 1.0};  // #0B0D12

// Null on a display without input devices (a headless compositor has no seat).
GdkDevice* pointer_device() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

// The work area of the monitor the window opens on, in logical pixels: at GDK_SCALE=2 a 1920 × 1080
// screen offers 960 × 540 (less its panels), smaller than the window's own minimum.
GdkRectangle work_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor, as under Wayland; the first one stands in. With no
  // monitor at all the area stays 1280 × 720, so the usual sizes apply.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, kWidth, kHeight};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void paint_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0B0D12; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider.
  g_object_unref(css);
}

// The engine switches the page was designed with, in WebKitGTK's terms: no swipe history navigation,
// media may play without a gesture; pinch zoom is dropped in on_gesture_event.
WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Software rendering: no GPU under the usual desktop sessions of this launcher's users costs nothing
  // visible for a page of this kind and saves the compositing buffers.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return settings;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const MainWindowOptions& options)
    : page_origin_(options.page_origin), automation_(options.automation) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, "Kivo Client");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, TRUE);
  const GdkRectangle area = work_area();
  // Both the opening size and the minimum are cut to the work area. With 960 × 540 available, the
  // window opens at 960 × 540 and its minimum becomes 960 × 540 too, where 1024 × 576 would force
  // it past the screen's edges.
  gtk_window_set_default_size(window_, std::min(kWidth, area.width), std::min(kHeight, area.height));
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = std::min(kMinWidth, area.width);
  hints.min_height = std::min(kMinHeight, area.height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  paint_background(GTK_WIDGET(window_));
  layers_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), layers_);
  gtk_widget_show(layers_);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  // Realized here, after the handlers are connected, so on_realize runs within the constructor and
  // the window has its GdkWindow before it is ever shown.
  gtk_widget_realize(GTK_WIDGET(window_));
}

void MainWindow::load_page(WebKitWebContext* context, WebKitUserContentManager* content, const std::string& uri) {
  // The overlay takes a single main child, so the old view has to leave before the new one is
  // added.
  drop_page();
  WebKitSettings* settings = page_settings();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Built with g_object_new because the context, content manager, policies and automation flag can
  // be set only at construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, "website-policies", policies,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own references to both objects, so the local ones are given up.
  g_object_unref(settings);
  g_object_unref(policies);
  webkit_web_view_set_background_color(view_, &kBackground);
  // Files dropped onto the window are not opened: the page gets ordinary drag events only.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(layers_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Above the view, which paints nothing until its web process has started and drawn the page.
  placeholder_ = page_placeholder_new(logo_, logo_size_);
  gtk_overlay_add_overlay(GTK_OVERLAY(layers_), placeholder_);
  gtk_widget_show(placeholder_);

  // Without these masks the widget might not receive the motion, press and pinch events that the
  // handlers below rely on.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_TOUCHPAD_GESTURE_MASK);
  // These handlers run before the web view's own, and returning TRUE from one stops the event
  // there. That is how a press on the resize border stays hidden from the page.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "event", G_CALLBACK(on_gesture_event), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // TRUE suppresses the engine's context menu.
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                     // target=_blank and window.open: never a second window; https goes to the browser.
                     auto* window = static_cast<MainWindow*>(self);
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && g_str_has_prefix(uri, "https://") && window->open_external_) window->open_external_(uri);
                     return nullptr;
                   }),
                   this);
  // Loading starts last, so the policy handler is already connected for the first navigation.
  webkit_web_view_load_uri(view_, uri.c_str());
}

void MainWindow::drop_page() {
  if (!view_) return;
  // The placeholder belongs to the page being dropped, so it goes as well; load_page makes a fresh
  // one.
  page_painted();
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  // The cursor was set on the old view's window. A flag left true would make the first motion over
  // the next view reset a cursor nobody set.
  edge_cursor_ = false;
}

// Uncovers the view. Calling it again, or with no page loaded, does nothing.
void MainWindow::page_painted() {
  if (placeholder_) gtk_widget_destroy(placeholder_);
  placeholder_ = nullptr;
}

void MainWindow::set_placeholder_logo(GdkPixbuf* logo, int size) {
  // The new logo is referenced before the old one is released, so passing the current logo again
  // cannot free it. Null clears it. A placeholder already on screen is not updated; the next
  // load_page uses the new logo.
  if (logo) g_object_ref(logo);
  if (logo_) g_object_unref(logo_);
  logo_ = logo;
  logo_size_ = size;
}

void MainWindow::on_realize(GtkWidget* widget, gpointer) {
  // The window manager offers no maximize of its own; the page's title bar toggles it.
  gdk_window_set_functions(gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

void MainWindow::show_and_focus() {
  // The hook runs before the window becomes visible, here and in restore, so whatever it prepares
  // is under way by the time the window appears.
  if (before_shown_) before_shown_();
  minimized_ = false;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::restore() {
  if (before_shown_) before_shown_();
  GtkWidget* widget = GTK_WIDGET(window_);
  // A Wayland client cannot unminimize itself or take the focus at will, so the window is hidden
  // and shown again, which maps it anew. A window that is already hidden, or is active and not
  // minimized, needs no such step. The widget is hidden directly, not through hide(), so the
  // hidden_ callback stays silent.
  if (on_wayland() && gtk_widget_get_visible(widget) && (minimized_ || !gtk_window_is_active(window_)))
    gtk_widget_hide(widget);
  minimized_ = false;
  gtk_window_deiconify(window_);
  gtk_widget_show(widget);
  gtk_window_present(window_);
}

void MainWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  // Called after the window is hidden, so on_screen() is already false inside the callback.
  if (hidden_) hidden_();
}

void MainWindow::minimize() {
  // Set by hand because Wayland sends no state event for it; elsewhere on_window_state keeps the
  // flag up to date.
  minimized_ = true;
  gtk_window_iconify(window_);
}

bool MainWindow::on_screen() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) && !minimized_; }

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The window manager's own minimize and unminimize (a taskbar, a key); Wayland reports neither.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    static_cast<MainWindow*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

// Takes the same path as a close from the window manager: it raises delete-event, so on_delete can
// still refuse.
void MainWindow::request_close() { gtk_window_close(window_); }

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // TRUE stops the close and keeps the window; FALSE lets GTK destroy it. With no policy set, the
  // window closes.
  return window->close_policy_ && !window->close_policy_() ? TRUE : FALSE;
}

// Starts a move, or a resize when an edge is given, for a request that brings no input event with
// it. The pointer's position is therefore asked of the device, button 1 is assumed to be held, and
// the time is the current one. With no pointer device the position stays 0, 0.
void MainWindow::begin_pointer_operation(std::optional<GdkWindowEdge> edge) {
  int x = 0, y = 0;
  GdkDevice* pointer = pointer_device();
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  if (edge)
    gtk_window_begin_resize_drag(window_, *edge, 1, x, y, GDK_CURRENT_TIME);
  else
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void MainWindow::start_drag() { begin_pointer_operation(std::nullopt); }

void MainWindow::start_resize(const std::string& edge) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},          {"s", GDK_WINDOW_EDGE_SOUTH},          {"e", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},           {"ne", GDK_WINDOW_EDGE_NORTH_EAST},   {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST},    {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}};
  // The name must match exactly, so "ne" resizes from the top right corner; an unknown name does
  // nothing.
  for (const auto& [name, value] : kEdges)
    if (edge == name) return begin_pointer_operation(value);
}

std::optional<GdkWindowEdge> MainWindow::edge_at(double x, double y) const {
  // A maximized window has no resize border, so the page gets the pointer right up to the screen's
  // edge.
  if (gtk_window_is_maximized(window_)) return std::nullopt;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  // In a view 1280 wide, x from 0 up to but not including 5 is west and x from 1275 is east. The
  // size is read at each call, so the border follows every resize. The view must exist, which
  // holds for the handlers connected to it.
  bool west = x < kResizeBorder, east = x >= width - kResizeBorder;
  bool north = y < kResizeBorder, south = y >= height - kResizeBorder;
  // Corners are tested before sides: the point (2, 3) is both north and west, and testing north
  // first would make the corner unreachable.
  if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (north) return GDK_WINDOW_EDGE_NORTH;
  if (south) return GDK_WINDOW_EDGE_SOUTH;
  if (west) return GDK_WINDOW_EDGE_WEST;
  if (east) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Double and triple clicks arrive as further events of other types; only the plain press may
  // start a resize.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  auto edge = window->edge_at(event->x, event->y);
  if (!edge) return FALSE;
  // Unlike a request from the page, this one has the real event, so its own root position and time
  // are used.
  gtk_window_begin_resize_drag(window->window_, *edge, 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  return TRUE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  static const std::pair<GdkWindowEdge, const char*> kCursors[] = {
      {GDK_WINDOW_EDGE_NORTH, "n-resize"},      {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
      {GDK_WINDOW_EDGE_EAST, "e-resize"},       {GDK_WINDOW_EDGE_WEST, "w-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"},
      {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"}, {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}};
  auto* window = static_cast<MainWindow*>(self);
  // While the left button is held, the page keeps its drag or selection even when the pointer
  // crosses the border.
  if (event->state & GDK_BUTTON1_MASK) return FALSE;
  auto edge = window->edge_at(event->x, event->y);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!edge) {
    // Reset only on the way out of the border. Doing it at each motion would wipe the cursors that
    // the page sets for links and text.
    if (window->edge_cursor_) gdk_window_set_cursor(gdk_window, nullptr);
    window->edge_cursor_ = false;
    return FALSE;
  }
  for (const auto& [value, name] : kCursors) {
    if (value != *edge) continue;
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_display_get_default(), name);
    gdk_window_set_cursor(gdk_window, cursor);
    // A cursor theme may lack the name, which gives null and leaves the default cursor. The
    // GdkWindow keeps its own reference otherwise.
    if (cursor) g_object_unref(cursor);
  }
  window->edge_cursor_ = true;
  return TRUE;  // the page does not see the pointer over the resize border
}

gboolean MainWindow::on_gesture_event(GtkWidget*, GdkEvent* event, gpointer) {
  // No pinch zoom: the page keeps its scale.
  return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

// Compares whole origins, not prefixes, so an address that merely begins like the page's own does
// not match.
bool MainWindow::is_page_origin(const std::string& uri) const { return origin_of(uri) == page_origin_; }

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  // Other decisions, such as those on responses, are left to the engine's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* window = static_cast<MainWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation in place may stay. A new-window request is refused even for the page's own
  // origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->is_page_origin(uri)) return FALSE;
  // Another origin never loads inside the launcher: the bridge belongs to the page alone.
  webkit_policy_decision_ignore(decision);
  // Links of other schemes, plain http included, are dropped without opening anything.
  if (uri.starts_with("https://") && window->open_external_) window->open_external_(uri);
  return TRUE;
}

namespace {

// Shows the native chooser and answers `done` with the chosen path, or nothing when it was cancelled.
void run_chooser(GtkFileChooserNative* chooser, MainWindow::PathCallback done) {
  // The callback lives on the heap because this function returns while the dialog is still open.
  // The response handler takes it back and frees it.
  auto* callback = new MainWindow::PathCallback(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<MainWindow::PathCallback> callback(static_cast<MainWindow::PathCallback*>(data));
                     std::optional<std::string> chosen;
                     // Cancelling or closing the dialog leaves the result empty, as does a choice
                     // that has no local path.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (path) chosen = path;
                       g_free(path);
                     }
                     // Drops the reference that came from creating the chooser. The path was
                     // copied before, so the callback does not depend on the dialog.
                     g_object_unref(dialog);
                     (*callback)(chosen);
                   }),
                   callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void MainWindow::pick_folder(const std::string& title, const std::optional<std::string>& start, PathCallback done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                              nullptr, nullptr);
  // Without a start folder, GTK chooses where the dialog opens.
  if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  run_chooser(chooser, std::move(done));
}

void MainWindow::choose_new_file(const std::string& title, const std::string& suggested_name, PathCallback done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                              "_Save", nullptr);
  // GTK asks before accepting the name of an existing file, so a path that reaches `done` may
  // exist already, with the user's consent to replace it.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
  run_chooser(chooser, std::move(done));
}

namespace {

void message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& text,
                 std::function<void(bool)> done) {
  // The text goes in as an argument of "%s", so a message such as "50% done" is shown as it stands
  // and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kivo Client");
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
                     // The dialog is gone before the callback runs, so the callback can open
                     // another without stacking them. Closing the dialog without a button counts
                     // as false.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     (*callback)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                   }),
                   callback);
  gtk_widget_show(dialog);
}

}  // namespace

void MainWindow::alert(const std::string& message, std::function<void()> done) {
  // The answer is ignored: `done` runs whether the user pressed OK or closed the box. It must be
  // callable, as it is not checked.
  message_box(window_, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, message, [done = std::move(done)](bool) { done(); });
}

void MainWindow::confirm(const std::string& message, BoolCallback done) {
  // `done` gets true for OK, and false for Cancel or a closed box.
  message_box(window_, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, message, std::move(done));
}

}  // namespace kivo
