#pragma once
// What a command call from the launcher's page may carry. The page is the part an attacker reaches
// first (a leaked bridge token, a script injected into it), so its channels refuse the overrides meant
// for a person at a terminal: `kivoctl call` still passes them, the page never sends them.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kivo {

// Nothing when the page may make this call; else the plain-text refusal (the handler does not run):
// - `launch_game` with `installPath`, `sessionToken` or `serverAddress` (another folder's program, or the
//   signed-in token handed to another server);
// - a `gameId` that is not a catalogue id (it names a folder under the games root, so "../x" would
//   name one outside it);
// - `settings_update` with an `installDir` that belongs to another user (games installed or found there
//   would be that user's programs);
// - `save_support_file` (it writes any file it is given: the page asks the shell, which asks the player).
std::optional<std::string> page_call_refusal(std::string_view command, const Json& args);

}  // namespace kivo
