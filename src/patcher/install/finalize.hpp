#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/launcher_error.hpp"
#include "common/tuning.hpp"
#include "patcher/install/game_layout.hpp"

namespace kivo {

struct FinalizeRequest {
  std::filesystem::path games_root;
  GameLayout layout;     // tells the game's root inside the staging folder
  std::string version;
  std::string exe_path;  // as the catalogue writes it, for the record
  std::optional<std::filesystem::path> target;  // the found install folder; nothing: games_root/game id
};

// Brings the unpacked staging folder games_root/"{id}.staging" into the install folder and writes its
// install record: a fresh install is moved there by a rename (copied when the rename keeps failing), an
// existing install is overlaid file by file. Leaves neither the staging folder nor "{id}.old" behind on
// success. Conflict when the files cannot be placed (for example a running game), Io or Json otherwise.
// Blocking: run on the blocking pool.
Status finalize_install(const FinalizeRequest& request, const Tuning& tuning);

// games_root/"{id}.staging": where a package is unpacked before it is finalized.
std::filesystem::path staging_folder(const std::filesystem::path& games_root, std::string_view game_id);

}  // namespace kivo
