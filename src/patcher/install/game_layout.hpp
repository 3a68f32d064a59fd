#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/manifest/manifest.hpp"

namespace kivo {

// When a core file is required for a game without a file list.
enum class CoreRequirement { Never, WhenClientFolderExists };
struct CoreCheck {
  std::string path;
  CoreRequirement required;
};

// A file a launch writes into the game folder for the game to read.
struct HandoverFile {
  enum class Content { Identity, AuthLine, One, Zero };
  std::string path;                     // relative to the game folder
  Content content;
  std::optional<std::string> needs;     // written only when this folder (relative) exists
  bool session = false;                 // holds the live session; removed when the game ends
};

// The script a launch writes to start whichever form of the game a folder holds.
struct LaunchScript {
  std::string path;                     // relative to the game folder
  std::string text;
  std::vector<std::string> runs;        // the files it starts when all of them exist
};

// What makes a folder one game's install, and the fixed files a launch and its aftermath use in it. One
// per game, looked up by id: Brakka's holds its fixed names; a game without fixed names gets one from its
// catalogue record (its executable, and its listed files where the catalogue lists them). Every path is
// relative to the game folder unless said otherwise; "/" separates.
struct GameLayout {
  std::string game_id;
  std::string name;                        // the game as messages name it
  std::string exe;                         // the catalogue's executable

  // Recognising a copy of the game.
  std::vector<std::string> exes;           // any one of them (the first is `exe`) is the game's executable
  std::optional<std::string> client;       // the folder of the game's client
  std::optional<std::string> client_exe;   // the client's executable, relative to the client folder
  std::optional<std::string> launcher;     // with the client folder, enough to call a folder the game's
  std::vector<std::string> loose_files;    // any one of them, not empty, makes a folder look like the game's
  std::vector<std::string> core_files;     // what a complete install holds besides an executable
  std::vector<std::string> candidate_names;  // folder names ("\"-separated) tried under well-known folders
  bool remembered = false;                 // the remembered folder and the registry value name its folder

  // Checking the files when the catalogue lists none.
  std::vector<std::string> exe_entries;    // tried after `exe` for the executable's entry
  std::vector<CoreCheck> core_checks;

  // Starting the game.
  std::vector<std::string> first_exes;     // started before the catalogue's executable when present
  std::vector<std::string> later_exes;     // started when neither that nor the recorded one is there
  std::optional<LaunchScript> launch_script;
  std::vector<HandoverFile> handover_files;
  std::vector<std::string> launch_flags;   // refreshed with the cache, under client_or_game()

  // Its logs, caches and renderer.
  std::vector<std::string> primary_logs;   // the first with a non-blank line gives the crash log's first section
  std::vector<std::string> secondary_logs;
  std::vector<std::string> cache_folders;  // direct files matching the cache rule are the game's cache
  std::vector<std::string> d3d9_files;     // any of them means Direct3D 9 is there
  std::vector<std::string> runtime_files;  // the Visual C++ runtime the game brings
  std::string renderer_subfolder;          // where d3d9.dll goes, under client_or_game()

  // The game's client folder in `folder` when the game has one and it is there, else `folder`.
  std::filesystem::path client_or_game(const std::filesystem::path& folder) const;
  std::filesystem::path renderer_folder(const std::filesystem::path& folder) const {
    return client_or_game(folder) / renderer_subfolder;
  }
};

// The game the launcher is made for, and its usual executable (what a caller without the game's
// catalogue record names).
inline constexpr std::string_view kServedGameId = "brakka";
inline constexpr std::string_view kServedGameExe = "Brakka.exe";

// The layout of the game `game` describes: the fixed one for its id, else one from the record.
GameLayout game_layout(const GameManifest& game);
// The layout of a game the current catalogue does not hold: the fixed one for its id (with its usual
// executable), else one that matches no folder.
GameLayout game_layout(std::string_view game_id);

}  // namespace kivo
