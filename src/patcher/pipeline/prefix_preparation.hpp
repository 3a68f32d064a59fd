#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string_view>

#include "app/app_context.hpp"

namespace kivo {

// What the first start of a game would begin with (for a Windows game, preparing the Wine prefix when
// it is missing or unfinished), done on the blocking pool while the game's install or update runs, so
// that the first Play after it starts the game at once. Silent: a preparation that fails is left for
// the first Play, which tries again and says why.
class PrefixPreparation {
 public:
  // Starts the work for `program` (which need not exist yet) of the game `game_id`, in its Wine prefix, at
  // once.
  PrefixPreparation(AppContext& app, std::filesystem::path program, std::string_view game_id);
  // Waits until the work has ended, `limit` has passed or `cancel` is set; the work goes on either way.
  void wait(std::chrono::milliseconds limit, const std::atomic<bool>& cancel) const;

 private:
  std::shared_future<void> ended_;
};

}  // namespace kivo
