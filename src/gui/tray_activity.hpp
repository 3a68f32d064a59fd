#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kivo {

// What runs, in the words the tray's tooltip shows under its title: one line per job ("Downloading
// Brakka · 42%", "Brakka paused · 42%", "Finalizing Brakka") and per running game ("Playing Brakka"),
// jobs first, each group in the order of the games' ids. Display-free; thread contract: on_event from any
// thread.
class TrayActivity {
 public:
  explicit TrayActivity(std::function<std::string(const std::string& game_id)> name_of) : name_of_(std::move(name_of)) {}
  // The new lines when this event changed them (whole percents only), else nothing.
  std::optional<std::string> on_event(std::string_view event, const Json& payload);

 private:
  struct Job {
    std::string phase;
    int percent = 0;
  };
  std::string lines_locked() const;

  std::function<std::string(const std::string&)> name_of_;
  std::mutex mutex_;
  std::map<std::string, Job> jobs_;        // by game id
  std::set<std::string> playing_;          // game ids with a running game
  std::string shown_;
};

}  // namespace kivo
