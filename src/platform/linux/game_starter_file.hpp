#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace kivo {

// The Windows program the launcher runs inside Wine to start a game (built from windows/game-starter and
// carried inside the launcher), as a file Wine can run: "wine/kivo-game-starter-DIGEST.exe" in the
// launcher's local data folder, written on first use. The name carries a digest of the bytes, so
// launchers of different builds never replace each other's starter.
std::expected<std::filesystem::path, std::string> game_starter_file(const Folders& folders);

}  // namespace kivo
