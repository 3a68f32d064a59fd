#pragma once
#include <atomic>
#include <functional>

#include "gui/main_window.hpp"
#include "platform/window_control.hpp"

namespace kivo {

// The core's hold on the launcher window. Thread contract: any thread; every action runs on the GTK
// main loop (at once when called there). Until attach() and after the window is gone it does nothing.
class GtkWindowControl final : public WindowControl {
 public:
  // `put_away` sends the window to the tray, or wherever the launcher keeps it within reach without one.
  GtkWindowControl(std::function<void(int)> exit_launcher, std::function<void()> put_away)
      : exit_(std::move(exit_launcher)), put_away_(std::move(put_away)) {}
  void attach(MainWindow* window);  // main thread; nullptr when the window has been destroyed

  bool has_main_window() const override { return window_.load() != nullptr; }
  void minimize_main() override;
  void restore_main() override;
  void hide_main() override;
  void exit_launcher(int code) override;

 private:
  void on_main_loop(std::function<void(MainWindow&)> action);

  std::atomic<MainWindow*> window_ = nullptr;
  std::function<void(int)> exit_;
  std::function<void()> put_away_;
};

}  // namespace kivo
