#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "patcher/install/game_layout.hpp"

namespace kivo {

struct AppContext;

// ".kivo-install.json" inside an install folder.
struct InstallRecord {
  std::string game_id;
  std::string version;
  std::string exe_path;
  uint64_t installed_at = 0;
};

struct InstallLocation {
  std::filesystem::path folder;         // the found folder, or the default game folder
  std::optional<InstallRecord> record;
  bool found = false;
};

// One game among the games it shares the games root with: its layout, and the ids of the others, whose
// default folders and install records are never its own.
struct GameLookup {
  GameLayout layout;
  std::vector<std::string> other_ids;
};
// `catalogue` may be null (the game is then looked up alone); the id form takes the catalogue's record
// of the game when it holds one.
GameLookup game_lookup(const GameManifest& game, const Manifest* catalogue);
GameLookup game_lookup(std::string_view game_id, const Manifest* catalogue);

// Where the game is installed, found the one way every command finds it. Never fails; may remember the
// found folder (file and registry value) when the game is the one they name. `app` may be null.
InstallLocation locate_install(const std::filesystem::path& games_root, const AppContext* app, const GameLookup& game);
bool is_nonempty_file(const std::filesystem::path& path);
bool is_game_folder(const std::filesystem::path& folder, const GameLayout& layout);
bool is_complete_install(const std::filesystem::path& folder, const GameLayout& layout);
// Integrity "Game folder '{}' is missing core file(s): {}. ..." when incomplete.
Status check_core_files(const std::filesystem::path& folder, const GameLayout& layout);
std::filesystem::path find_game_root(const std::filesystem::path& folder, const GameLayout& layout);
// folder/".kivo-install.json".
std::filesystem::path install_record_file(const std::filesystem::path& folder);
std::optional<InstallRecord> read_install_record(const std::filesystem::path& folder);
Status write_install_record(const std::filesystem::path& folder, const InstallRecord& record);
// Removes the folder's record (a missing one is success) before its files are replaced one by one: a
// folder cut short half-way holds two versions, so it claims neither until the new record is written.
Status drop_install_record(const std::filesystem::path& folder);
Status save_install_record(const std::filesystem::path& games_root, const std::filesystem::path& folder,
                           const InstallRecord& record);
// `app` null: the folder is found through LOCALAPPDATA. Swallows every failure.
void remember_install_folder(const AppContext* app, const std::filesystem::path& folder);

}  // namespace kivo
