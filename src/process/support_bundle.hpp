#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.hpp"
#include "common/json.hpp"
#include "core/launcher_error.hpp"

namespace kivo {

// The support file of one game: one local JSON document of at most 1 MiB that a player hands to support
// themselves (nothing is sent anywhere). It holds the versions of the launcher, Wine, the distribution,
// the desktop and the kernel; the diagnostics report; the settings and the install record; the play
// time; the last crash; and the tails of the game's logs.
inline constexpr size_t kMaxSupportFileBytes = 1 << 20;

// What never appears in a support file, replaced wherever it occurs: the session token (and any text
// shaped like a signed token, or sent as a bearer credential) as "[token]", the user's home folder as "~".
struct SupportFileSecrets {
  std::vector<std::string> tokens;
  std::vector<std::string> home_folders;  // as named, and as it resolves
};
std::string without_secrets(std::string text, const SupportFileSecrets& secrets);

// The name a save dialog suggests: "kivo-support-<game id>.json".
std::string support_file_name(std::string_view game_id);

// Gathers the file's content; fails only when the game's folder cannot be named (the games root).
Result<std::string> support_file_text(AppContext& app, std::string_view game_id);
// Writes it to `file` (mode 0600, replacing it whole); its size in bytes.
Result<uint64_t> save_support_file(AppContext& app, std::string_view game_id, const std::filesystem::path& file);

}  // namespace kivo
