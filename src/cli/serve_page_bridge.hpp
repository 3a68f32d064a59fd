#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace kivo {

// The shell side of the page's bridge for `kivoctl serve-page`: one message object in, one
// {"ok": ...} reply out. Commands go to the real dispatcher; window operations, alert and confirm are
// only logged, so a page driven from a browser can never move, close or block anything.
class ServePageBridge {
 public:
  // `pick_folder` and `save_file` are the choosers' answers (none: nothing chosen).
  ServePageBridge(Dispatcher& dispatcher, std::optional<std::string> pick_folder, std::optional<std::string> save_file)
      : dispatcher_(dispatcher), pick_folder_(std::move(pick_folder)), save_file_(std::move(save_file)) {}

  // The reply envelope (JSON text) to one message's text. Blocks until an invoked command has replied.
  // Thread-safe.
  std::string handle(std::string_view message_text);

 private:
  Dispatcher& dispatcher_;
  std::optional<std::string> pick_folder_;
  std::optional<std::string> save_file_;
};

}  // namespace kivo
