#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "platform/folders.hpp"

namespace kivo {

// How far a move of a game folder got. Before `Placed` the game is only in `from` (what a move wrote is
// in `staging`); from `Placed` on it is whole in `to`, and `from` goes once the launcher's records name
// `to` (`Switched`).
enum class MoveStep { Copying, Placed, Switched };

// "move_{id}.json" in the local data folder while a game is being moved: a launcher killed half-way
// reads it to finish or undo the move, and the install search tries both folders meanwhile.
struct MoveJournal {
  std::string game_id;
  std::filesystem::path from;
  std::filesystem::path to;
  std::filesystem::path staging;  // empty: the move is one rename on one file system
  MoveStep step = MoveStep::Copying;
};

std::optional<MoveJournal> read_move_journal(const Folders& folders, std::string_view game_id);
// Written atomically; Io when it cannot be (the move does not start, or stops, then).
Status write_move_journal(const Folders& folders, const MoveJournal& journal);
void remove_move_journal(const Folders& folders, std::string_view game_id);

// "game_folders.json" in the local data folder: the folder a game was moved to, by id (the install
// search tries it for that game).
std::optional<std::filesystem::path> moved_game_folder(const Folders& folders, std::string_view game_id);
Status set_moved_game_folder(const Folders& folders, std::string_view game_id, const std::filesystem::path& folder);

}  // namespace kivo
