#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kivo {

// A line for the desktop about one game.
struct Notice {
  std::string game_id;
  std::string text;
  // The page opens a dialog of its own for it: while the window is on screen, even unfocused, that says it.
  bool window_tells = false;
};

// Which core events a player away from the window wants to hear of: an install, update or repair that
// ends (done once it downloaded, unpacked or finalized something; failed whatever it did), and a crash of
// the game. A check that only verified, and a cancelled job, stay quiet. Display-free; thread contract:
// on_event from any thread.
class JobNotices {
 public:
  explicit JobNotices(std::function<std::string(const std::string& game_id)> name_of) : name_of_(std::move(name_of)) {}
  std::optional<Notice> on_event(std::string_view event, const Json& payload);

 private:
  std::optional<Notice> on_patch_state(const Json& payload);

  std::function<std::string(const std::string&)> name_of_;
  std::mutex mutex_;
  std::map<std::string, bool, std::less<>> changed_files_;  // game id → its job went past verifying
};

}  // namespace kivo
