#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

struct AppContext;

// Brings a game's files up to the current catalogue's version: a first install (with the patch chained
// after it when the catalogue offers one), an update by patch, a per-file update, or only a refreshed
// install record. Registers a job for the game and reports every phase through "patch-state"; returns
// when the job has ended. Blocking for the whole job: run it as an asynchronous command.
Status download_game(AppContext& app, std::string_view game_id, const std::optional<std::string>& download_url);

}  // namespace kivo
