/*
 * Passes each core event to the page's sink first, then asks JobNotices whether the player should
 * hear of it on the desktop. A chosen notice travels from the emitting thread to the main loop,
 * where raise() drops it or shows it. Activating the notification restores the window and sends
 * the page to that game.
 */
#include "gui/desktop_notices.hpp"

#include "app/app_context.hpp"
#include "core/event_names.hpp"
#include "patcher/patcher_state.hpp"

namespace kivo {

DesktopNotices::DesktopNotices(std::shared_ptr<EventSink> page, std::function<const AppContext*()> app)
    : page_(std::move(page)),
      app_(std::move(app)),
      notices_([this](const std::string& game_id) { return game_name(game_id); }) {}

void DesktopNotices::attach(GDBusConnection* bus, GtkWindow* window, std::function<void()> restore_window) {
  if (bus) service_ = std::make_unique<DesktopNotifications>(bus, "Kivo Client", "com.kivo.client");
  window_ = window;
  restore_window_ = std::move(restore_window);
  // Clearing the raw pointer on destroy makes raise() and a late click stop before touching the
  // window. The handler holds a plain `this`, so this object has to outlive the window.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<DesktopNotices*>(self)->window_ = nullptr;
                   }),
                   this);
}

Status DesktopNotices::emit(std::string_view event, const Json& payload) {
  auto passed = page_->emit(event, payload);
  if (auto notice = notices_.on_event(event, payload)) {
    // The weak pointer lets a notice still queued when this object goes away be dropped; the
    // destroy callback frees the pair.
    auto* posted = new std::pair{weak_from_this(), std::move(*notice)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* item = static_cast<std::pair<std::weak_ptr<DesktopNotices>, Notice>*>(data);
          if (auto self = item->first.lock()) self->raise(item->second);
          return G_SOURCE_REMOVE;
        },
        posted, +[](gpointer data) { delete static_cast<std::pair<std::weak_ptr<DesktopNotices>, Notice>*>(data); });
  }
  return passed;
}

// Falls back to the id while the core has not started, without a catalogue, or for a game it does
// not list.
std::string DesktopNotices::game_name(const std::string& game_id) const {
  if (const AppContext* app = app_ ? app_() : nullptr)
    if (auto catalogue = app->patcher->current_catalogue())
      if (const auto* game = find_game(*catalogue, game_id)) return game->name;
  return game_id;
}

void DesktopNotices::raise(const Notice& notice) {
  if (!service_ || !window_) return;
  // The player is looking at the window: the page says it already.
  if (gtk_widget_get_visible(GTK_WIDGET(window_)) && gtk_window_is_active(window_)) return;
  service_->show(notice.text, [self = weak_from_this(), game_id = notice.game_id] {
    auto notices = self.lock();
    if (!notices || !notices->window_) return;
    // Shown first: a page released while the window was hidden is built again, and holds the event for it.
    if (notices->restore_window_) notices->restore_window_();
    (void)notices->page_->emit(event_names::show_game, Json{{"game_id", game_id}});
  });
}

}  // namespace kivo
