#include "process/launch.hpp"

#include <fmt/format.h>

#include <chrono>

#include "app/settings.hpp"
#include "auth/auth_state.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "discord_rpc/discord_rpc_manager.hpp"
#include "patcher/patcher_state.hpp"
#include "platform/game_starter.hpp"
#include "process/game_target.hpp"
#include "process/handover.hpp"
#include "process/launch_program.hpp"
#include "process/process_supervisor.hpp"
#include "process/renderer.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

LauncherError already_running(const std::string& game_id) {
  return LauncherError::conflict(fmt::format("Game '{}' is already running.", game_id));
}

// Blank text from a request counts as not given, so "  " falls back just like a missing value.
bool given(const std::optional<std::string>& value) { return value && !is_blank(*value); }

// The sandbox the settings ask for: none, one that can start here, or, where it cannot, the failure
// that says why, unless the player allowed the start without it. The private home is the game's own
// folder in the launcher's local data, kept from run to run (a game's settings and saves may be there).
Result<std::optional<GameSandbox>> plan_sandbox(AppContext& app, const LaunchRequest& request) {
  const auto choice = app.settings ? sandbox_choice(app.settings->get(), request.game_id) : SandboxChoice{};
  if (!choice.sandboxed) return std::nullopt;
  if (auto why = app.game_starter->sandbox_unavailable(choice.network)) {
    if (request.allow_unsandboxed) return std::nullopt;
    return fail(LauncherError::other(fmt::format("The sandbox cannot start: {}.", *why)));
  }
  auto local = app.folders.app_local();
  if (!local) return fail(LauncherError::shell("could not resolve the local application data folder (HOME is not set)"));
  const fs::path home = *local / "sandbox" / request.game_id;
  std::error_code ec;
  fs::create_directories(home, ec);
  if (!ec) fs::permissions(home, fs::perms::owner_all, ec);
  if (ec) return fail(LauncherError::io(ec));
  return GameSandbox{{}, home, choice.network};
}

// Where the game is and what to start in it.
struct LaunchPlan {
  std::optional<GameManifest> entry;
  GameLayout layout;
  fs::path folder;
  fs::path program;  // relative to folder
  std::optional<UserProfile> user;
};

LaunchPlan plan_launch(AppContext& app, const LaunchRequest& request, const fs::path& root) {
  LaunchPlan plan;
  std::optional<std::string> recorded;
  auto target = locate_game(app, root, request.game_id, !given(request.install_path));
  plan.entry = std::move(target.entry);
  plan.layout = std::move(target.layout);
  if (given(request.install_path)) {
    plan.folder = *request.install_path;
  } else {
    plan.folder = target.location.folder;
    if (target.location.record) recorded = target.location.record->exe_path;
  }
  plan.program = choose_executable(plan.folder, plan.layout, recorded);
  if (auto session = app.auth->current_session()) plan.user = session->user;
  return plan;
}

InGameActivity in_game_activity(const LaunchRequest& request, const LaunchPlan& plan) {
  InGameActivity activity;
  activity.game_title = display_name_for(request.game_id, plan.entry ? std::optional(plan.entry->name) : std::nullopt);
  activity.status = "Playing";
  // For the name " ann " the details read "ann - Solo"; without a user, or with a blank name, they
  // read "In Match".
  auto name = plan.user ? std::string(trim(plan.user->username)) : std::string();
  activity.details = name.empty() ? std::string("In Match") : name + " - Solo";
  if (plan.entry) {
    activity.app_id = plan.entry->discord_app_id;
    activity.large_image_key = plan.entry->discord_large_image;
  }
  return activity;
}

// Publishes "game_starting" and starts the program; a start that fails unregisters the game and
// publishes "game_error".
Result<std::unique_ptr<GameProcess>> start_program(AppContext& app, const LaunchRequest& request,
                                                   const fs::path& full_path, const Handover& handover,
                                                   std::optional<GameSandbox> sandbox) {
  auto& supervisor = *app.supervisor;
  supervisor.publish_state(GameProcessState::starting(request.game_id));
  GameStartRequest start{full_path, full_path.has_parent_path() ? full_path.parent_path() : full_path,
                         handover.args, handover.env, {}, std::move(sandbox), std::nullopt};
  if (app.settings) {
    const auto settings = app.settings->get();
    start.wrappers = {settings.use_game_mode, settings.show_mango_hud};
    start.wine_prefix = own_wine_prefix(settings, request.game_id);
  }
  auto started = app.game_starter->start(start);
  if (!started) {
    supervisor.unregister(request.game_id);
    auto text = fmt::format("Failed to spawn process '{}': {}", lossy_utf8(full_path.string()), started.error());
    supervisor.publish_state(GameProcessState::error(request.game_id, text));
    return fail(LauncherError::io(started.error()));
  }
  return std::move(*started);
}

}  // namespace

std::string display_name_for(const std::string& game_id, const std::optional<std::string>& catalogue_name) {
  const std::string name = catalogue_name.value_or(game_id);
  // Either the name or the id is enough, in any letter case: "TALON OPS" becomes "Brakka".
  if (iequals_ascii(name, "Talon Ops") || iequals_ascii(game_id, "talon-ops")) return "Brakka";
  return name;
}

Result<uint32_t> launch_game(AppContext& app, const LaunchRequest& request) {
  auto& supervisor = *app.supervisor;
  const std::string& id = request.game_id;
  // Another launcher program (the window, or a second kivoctl) may run the game too.
  if (supervisor.is_running(id) || supervisor.runs_elsewhere(id)) return fail(already_running(id));
  if (app.patcher->jobs().has_job(id))
    return fail(LauncherError::conflict(fmt::format("Game '{}' is currently updating or verifying.", id)));
  auto token = given(request.session_token) ? request.session_token : app.auth->current_token();
  if (!token) return fail(LauncherError::unauthorized());
  auto root = app_games_root(app);
  if (!root) return fail(root.error());
  auto sandbox = plan_sandbox(app, request);
  if (!sandbox) return fail(sandbox.error());

  const LaunchPlan plan = plan_launch(app, request, *root);
  if (*sandbox) (*sandbox)->game_folder = plan.folder;
  const Handover handover = prepare_handover({plan.folder, *token, plan.user, request.server_address}, plan.layout, app.deploy);
  apply_renderer(plan.folder, plan.layout, handover.renderer);
  // The game is registered before it starts, still without a process id: a start can take long (the
  // first start of a Windows game prepares the Wine prefix), and a second launch meanwhile is refused as
  // any double launch is. Two launches that both passed the first check meet here.
  if (!supervisor.register_game(id, 0)) return fail(already_running(id));
  const fs::path full_path = plan.folder / plan.program;
  // A game that did not start leaves no live token behind, as one that has ended does. (The conflicts
  // above leave the files alone: they belong to the copy that runs.)
  std::error_code ec;
  if (plan.program.empty() || !fs::exists(full_path, ec)) {
    supervisor.unregister(id);
    remove_session_files(handover.session_files);
    return fail(LauncherError::not_found(fmt::format("Executable not found at '{}'", lossy_utf8(full_path.string()))));
  }
  auto process = start_program(app, request, full_path, handover, std::move(*sandbox));
  if (!process) {
    remove_session_files(handover.session_files);
    return fail(process.error());
  }
  const auto started_at = std::chrono::steady_clock::now();
  const uint64_t started_unix = unix_now();
  const uint32_t pid = (*process)->pid();
  supervisor.set_pid(id, pid);
  supervisor.publish_state(GameProcessState::running(id, pid));
  auto activity = in_game_activity(request, plan);
  if (app.rpc) app.rpc->publish_in_background(activity);

  MonitorContext context{id,           activity.game_title, plan.folder, plan.layout, std::move(*process),
                         started_at,   started_unix,        nullptr,     {},          handover.session_files};
  switch (app.settings ? app.settings->get().launch_behavior : LaunchBehavior::KeepOpen) {
    case LaunchBehavior::ExitOnLaunch:
      supervisor.note_unwatched_start(id, pid);
      if (app.rpc) app.rpc->shutdown();
      app.window->exit_launcher(0);
      return pid;
    case LaunchBehavior::MinimizeOnLaunch:
      if (app.window->has_main_window()) {
        app.window->minimize_main();
        context.minimized_window = app.window;
      }
      break;
    case LaunchBehavior::KeepOpen:
      break;
  }
  if (auto rpc = app.rpc) context.publish_presence = [rpc](PresenceActivity a) { rpc->publish_in_background(std::move(a)); };
  supervisor.start_monitor(std::move(context));
  return pid;
}

}  // namespace kivo
