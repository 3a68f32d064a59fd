/*
 * Sends each action to the GTK main loop as a heap-held closure, and reads the window pointer only
 * when that closure runs, so a window gone by then turns the action into nothing.
 */
#include "gui/gtk_window_control.hpp"

#include <memory>

namespace kivo {
namespace {

void invoke_on_main_loop(std::function<void()> action) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(action)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void GtkWindowControl::attach(MainWindow* window) { window_ = window; }

void GtkWindowControl::on_main_loop(std::function<void(MainWindow&)> action) {
  invoke_on_main_loop([this, action = std::move(action)] {
    if (MainWindow* window = window_.load()) action(*window);
  });
}

void GtkWindowControl::minimize_main() { on_main_loop([](MainWindow& w) { w.minimize(); }); }
void GtkWindowControl::restore_main() { on_main_loop([](MainWindow& w) { w.restore(); }); }
void GtkWindowControl::hide_main() {
  // The window argument only proves that a window is attached; put_away_ decides where it goes.
  on_main_loop([this](MainWindow&) { put_away_(); });
}

void GtkWindowControl::exit_launcher(int code) {
  // Skips the window check, so exiting works with no window attached.
  invoke_on_main_loop([this, code] { exit_(code); });
}

}  // namespace kivo
