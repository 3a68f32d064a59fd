#include "platform/linux/start_command.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// The game's own d3d9.dll (native or DXVK copy) before Wine's.
constexpr const char* kDllOverrides = "d3d9=n,b";

// cmd expands %NAME% and ends a quoted argument at a double quote, after which & | < > start commands of
// their own; a line break ends the command. Everything else is safe once quoted, which the starter does
// for every argument it hands to cmd.
bool safe_for_cmd(const std::string& argument) { return argument.find_first_of("%\"\r\n") == std::string::npos; }

}  // namespace

EnvChanges wine_environment(const WineRoad& road) { return {{"WINEPREFIX", road.prefix.string()}}; }

std::expected<StartCommand, std::string> game_start_command(const GameStartRequest& request, ProgramKind kind,
                                                            const WineRoad* road, const fs::path& report) {
  StartCommand command;
  command.working_dir = request.working_dir;
  command.env.assign(request.env.begin(), request.env.end());
  if (kind == ProgramKind::Native || !road) {
    command.argv.push_back(request.program.string());
  } else {
    command.argv = {road->wine, road->starter.string()};
    if (kind == ProgramKind::WindowsScript) {
      for (const auto& argument : request.args)
        if (!safe_for_cmd(argument))
          return std::unexpected(std::string("an argument for the launch script holds %, a double quote or a line "
                                             "break, which the command interpreter would act on"));
      // cmd takes Windows paths; the script's own folder is the working folder, so its name is enough.
      command.argv.insert(command.argv.end(), {report.string(), "cmd", "/c", request.program.filename().string()});
    } else {
      command.argv.insert(command.argv.end(), {"--capture-output", report.string(), request.program.string()});
    }
    auto wine_env = wine_environment(*road);
    command.env.insert(command.env.end(), wine_env.begin(), wine_env.end());
    command.env.emplace_back("WINEDLLOVERRIDES", kDllOverrides);
  }
  command.argv.insert(command.argv.end(), request.args.begin(), request.args.end());
  return command;
}

StartCommand wine_attach_command(const WineRoad& road, const fs::path& report, uint32_t windows_pid, uint64_t created,
                                 const fs::path& working_dir) {
  return {{road.wine, road.starter.string(), "--attach", report.string(), std::to_string(windows_pid),
           std::to_string(created)},
          wine_environment(road),
          working_dir};
}

}  // namespace kivo
