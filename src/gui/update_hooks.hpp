#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "update/self_update.hpp"

namespace kivo {

// The page's self-update check and install. Thread contract: call from the main thread; the network and
// disk work runs on the core's pool and `answer` (thread-safe) receives the reply envelope from there.
// After an install the launcher restarts into the new version at once when no job or game runs.
class UpdateHooks {
 public:
  UpdateHooks(AppContext& app, char** argv) : app_(app), argv_(argv) {}
  void check(std::function<void(std::string)> answer);
  void install(std::function<void(std::string)> answer);

 private:
  AppContext& app_;
  char** argv_;
  std::mutex mutex_;
  std::optional<UpdateOffer> offer_;  // the last check's answer, installed by install()
  std::atomic<bool> cancel_ = false;  // never set: the page offers no cancel
};

}  // namespace kivo
