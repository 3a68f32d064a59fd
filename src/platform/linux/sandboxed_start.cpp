/*
 * Settles a start's wrapper tools and its optional bus in the constructor, so that command() can
 * later show those same tools and that bus's socket in the sandbox.
 */
#include "platform/linux/sandboxed_start.hpp"

#include "platform/linux/program_search.hpp"

namespace kivo {
namespace fs = std::filesystem;

SandboxedStart::SandboxedStart(const GameStartRequest& request, const EnvLookup& env, const fs::path& scratch)
    : request_(request), env_(env) {
  GameWrappers tools = request.wrappers;
  if (request.sandbox && tools.game_mode && find_wrappers(env).game_mode) {
    auto bus = GameModeBus::start(env, scratch);
    if (bus) bus_ = std::move(*bus);
    // Has to come before wrapper_programs: with no bus, GameMode is no longer asked for, and
    // gamemoderun stays out of the list.
    tools.game_mode = bus_ != nullptr;
  }
  wrappers_ = wrapper_programs(tools, env);
}

std::expected<StartCommand, std::string> SandboxedStart::command(StartCommand planned, SandboxPlan plan,
                                                                 const std::string& program) const {
  if (!request_.sandbox) return planned;
  auto bwrap = find_on_search_path("bwrap", env_);
  if (!bwrap) return std::unexpected(std::string("the sandbox needs bubblewrap (the Debian package bubblewrap)"));
  plan.game = *request_.sandbox;
  plan.programs = wrappers_;
  plan.programs.push_back(program);
  if (bus_) {
    plan.session_bus = bus_->socket();
    plan.keep_open_fd = bus_->sandbox_end();
  }
  auto command = sandboxed_command(planned, plan, *bwrap, env_);
  // The plan only tells bwrap the descriptor's number; listing it here as well is what keeps it
  // open in the started process.
  if (command && bus_) command->keep_open.push_back(bus_->sandbox_end());
  return command;
}

}  // namespace kivo
