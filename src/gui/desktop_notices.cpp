/*
 * Stands in front of the page's event sink: an event goes to the page first, then may yield a
 * desktop notice and new activity lines for the tray. Those two are handed to the main loop, where
 * the window and tray are used. Until a window and a bus are attached, notices are dropped while
 * events still pass through.
 */
#include "gui/desktop_notices.hpp"

#include "app/app_context.hpp"
#include "core/event_names.hpp"
#include "patcher/patcher_state.hpp"

namespace kivo {
namespace {

constexpr const char* kKeepsWorkingInTray = "Kivo Client keeps working in the system tray.";
constexpr const char* kKeepsWorkingMinimized = "Kivo Client keeps working, minimized to the taskbar.";

}  // namespace

DesktopNotices::DesktopNotices(std::shared_ptr<EventSink> page, std::function<const AppContext*()> app)
    : page_(std::move(page)),
      app_(std::move(app)),
      notices_([this](const std::string& game_id) { return game_name(game_id); }),
      activity_([this](const std::string& game_id) { return game_name(game_id); }) {}

void DesktopNotices::attach(GDBusConnection* bus, GtkWindow* window, std::function<bool()> on_screen,
                            std::function<void()> restore_window) {
  if (bus) service_ = std::make_unique<DesktopNotifications>(bus, "Kivo Client", "com.kivo.client");
  window_ = window;
  on_screen_ = std::move(on_screen);
  restore_window_ = std::move(restore_window);
  // The window is not owned here, so its pointer is cleared on destruction; later notices and
  // clicks on old ones then do nothing.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<DesktopNotices*>(self)->window_ = nullptr;
                   }),
                   this);
}

// GLib runs the action at once when the caller already owns the main context, and queues it
// otherwise. The weak pointer lets a queued action lapse if this object has gone by then, so the
// object must be held by a shared_ptr. The destroy callback frees the posted pair.
void DesktopNotices::on_main_loop(std::function<void(DesktopNotices&)> action) {
  using Posted = std::pair<std::weak_ptr<DesktopNotices>, std::function<void(DesktopNotices&)>>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (auto self = posted->first.lock()) posted->second(*self);
        return G_SOURCE_REMOVE;
      },
      new Posted{weak_from_this(), std::move(action)}, +[](gpointer data) { delete static_cast<Posted*>(data); });
}

Status DesktopNotices::emit(std::string_view event, const Json& payload) {
  auto passed = page_->emit(event, payload);
  if (auto notice = notices_.on_event(event, payload))
    on_main_loop([notice = std::move(*notice)](DesktopNotices& self) { self.raise(notice); });
  if (auto lines = activity_.on_event(event, payload))
    on_main_loop([lines = std::move(*lines)](DesktopNotices& self) {
      if (self.tray_) self.tray_->set_activity(lines);
    });
  return passed;
}

// Falls back to the id while the app context is not there yet, without a catalogue, or for a game
// the catalogue does not list.
std::string DesktopNotices::game_name(const std::string& game_id) const {
  if (const AppContext* app = app_ ? app_() : nullptr)
    if (auto catalogue = app->patcher->current_catalogue())
      if (const auto* game = find_game(*catalogue, game_id)) return game->name;
  return game_id;
}

void DesktopNotices::raise(const Notice& notice) {
  if (!service_ || !window_) return;
  // The player is looking at the window, or the window shows the page's own dialog for it.
  bool on_screen = on_screen_ && on_screen_();
  // On screen but unfocused, a notice with `window_tells` set stays silent and others are shown;
  // off screen, both kinds are shown.
  if (on_screen && (notice.window_tells || gtk_window_is_active(window_))) return;
  service_->show(notice.text, [self = weak_from_this(), game_id = notice.game_id] {
    auto notices = self.lock();
    if (!notices || !notices->window_) return;
    // Shown first: a page released while the window was hidden is built again, and holds the event for it.
    if (notices->restore_window_) notices->restore_window_();
    (void)notices->page_->emit(event_names::show_game, Json{{"game_id", game_id}});
  });
}

void DesktopNotices::window_put_away(bool in_tray) {
  if (told_put_away_ || !service_) return;
  // Set only once a service exists, so a call without one does not use up the single notice. The
  // first call also fixes the wording: tray first, minimized later, tells only of the tray.
  told_put_away_ = true;
  service_->show(in_tray ? kKeepsWorkingInTray : kKeepsWorkingMinimized, [self = weak_from_this()] {
    if (auto notices = self.lock(); notices && notices->window_ && notices->restore_window_) notices->restore_window_();
  });
}

}  // namespace kivo
