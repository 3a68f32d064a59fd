#pragma once

namespace kivo {

// What the core may do to the launcher's main window and process. kivoctl has no window: it answers
// false and does nothing. Called from any thread; implementations post to their main loop.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool has_main_window() const = 0;
  virtual void minimize_main() = 0;
  virtual void restore_main() = 0;  // unminimize, show, focus; failures ignored
  // Hidden is not minimized: the window leaves the taskbar until restore_main. Windowless front ends
  // keep the default, which does nothing.
  virtual void hide_main() {}
  virtual void exit_launcher(int code) = 0;
};

class NoWindow final : public WindowControl {
 public:
  bool has_main_window() const override { return false; }
  void minimize_main() override {}
  void restore_main() override {}
  void exit_launcher(int) override {}
};

}  // namespace kivo
