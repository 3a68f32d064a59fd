#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/deployment.hpp"
#include "auth/user_profile.hpp"
#include "patcher/install/game_layout.hpp"

namespace kivo {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// Everything a launch hands to the game besides the files it writes.
struct Handover {
  std::vector<std::string> args;
  EnvironmentVariables env;  // added to the launcher's own environment
  std::string renderer;      // the mode recorded in the game's configuration
  std::vector<std::filesystem::path> session_files;  // removed when the game ends
};

struct HandoverInput {
  std::filesystem::path game_folder;
  std::string token;
  std::optional<UserProfile> user;            // the signed-in account, if any
  std::optional<std::string> server_address;  // the launch's override, if any
};

// Writes the layout's identity, auth and patch-flag files into the game folder (only into folders that
// exist; failures are ignored) and builds the arguments and environment. The files that hold the token
// are readable by their owner only. Never fails.
Handover prepare_handover(const HandoverInput& input, const GameLayout& layout, const Deployment& deploy);

// Removes the session files of a hand-over (when the game has ended, or did not start); failures are
// ignored.
void remove_session_files(const std::vector<std::filesystem::path>& files);

}  // namespace kivo
