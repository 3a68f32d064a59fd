#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

struct AppContext;

// Moves an installed game to `target_dir`, which becomes the game's folder, as a job of the game
// ("moving"; pause and cancel apply until the copy is in place, and a cancel leaves the game where it
// was). Refused, with nothing changed, while the game or a job of it runs, for a relative target, one
// inside a game folder (its own among them) or another game's default folder, one that is not empty, and
// one whose file system has less room than the game's files. On one file system the folder is renamed;
// across file systems it is copied into a staging folder beside the target, flushed, checked file by
// file against the game's digests, put in place, the launcher's records switched to it (the folder of
// the move, the remembered folder and registry value for the game that has them, and the custom games
// folder where it was the game's parent), and the old folder removed. A journal in the local data folder
// lets the next move of the game finish or undo one that was killed half-way; until then the install
// search tries both folders, so the game is always found whole in one of them. Blocking: run it as an
// asynchronous command. `game_running` tells whether the game runs; it is asked again once the move is
// registered as the game's job, after which no launch of the game starts.
Status move_game(AppContext& app, std::string_view game_id, const std::string& target_dir,
                 const std::function<bool()>& game_running);

}  // namespace kivo
