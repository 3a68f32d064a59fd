#pragma once
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

#include "app/deployment.hpp"

namespace kivo {

// The game's own configuration file in its folder; the renderer switch writes it too.
inline constexpr std::string_view kLauncherConfigFile = "launcher_config.json";

// What the launch takes from the game's configuration.
struct LauncherConfig {
  std::string renderer = "auto";
  std::string server_address;
  std::string server_port = "30083";
  std::string server_name = "PC-PH";
};

// Reads the configuration of `game_folder`, consulting its active profile before the top level. A
// missing or unreadable file gives the defaults; a blank or retired server address gives the current one.
LauncherConfig read_launcher_config(const std::filesystem::path& game_folder, const Deployment& deploy);

// The configuration file parsed as JSON, or nothing when it is missing, unreadable or not JSON.
std::optional<Json> load_launcher_config(const std::filesystem::path& game_folder);

}  // namespace kivo
