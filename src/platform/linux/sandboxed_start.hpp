#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/game_starter.hpp"
#include "platform/linux/game_mode_bus.hpp"
#include "platform/linux/sandbox_command.hpp"
#include "platform/linux/start_command.hpp"

namespace kivo {

// One start as its request asks for it: the tools it runs through and, when it asks for the sandbox, its
// command in bubblewrap. In the sandbox GameMode's client reaches its daemon through a GameModeBus, and
// without one (no xdg-dbus-proxy) the game runs without GameMode. Lives until the command has started.
class SandboxedStart {
 public:
  SandboxedStart(const GameStartRequest& request, const EnvLookup& env, const std::filesystem::path& scratch);

  // The tools, outermost first (see wrapper_programs).
  const std::vector<std::string>& wrappers() const { return wrappers_; }
  // `planned` as it is without a sandbox; otherwise in bwrap, showing what `plan` names besides the game's
  // folder and running the tools and `program` there.
  std::expected<StartCommand, std::string> command(StartCommand planned, SandboxPlan plan,
                                                   const std::string& program) const;

 private:
  const GameStartRequest& request_;
  EnvLookup env_;
  std::unique_ptr<GameModeBus> bus_;
  std::vector<std::string> wrappers_;
};

}  // namespace kivo
