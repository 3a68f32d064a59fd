#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "platform/linux/start_command.hpp"

namespace kivo {

// Whether a Wine prefix is ready for a game: true once Wine has prepared it (its update stamp
// ".update-timestamp" and its system32 folder exist), false when it is missing or unfinished. Fails, with
// a text for people, for a prefix Wine would refuse: a path that is not absolute, not a folder, or a
// folder that belongs to another user.
std::expected<bool, std::string> wine_prefix_ready(const std::filesystem::path& prefix);

// Prepares `road.prefix` as Wine's first start would, without any window on the player's screen: Wine
// gets no display, and the Mono and Gecko installers, which would ask the player, are turned off. A
// prefix prepared here shows no crash dialog of Wine's own either, since the launcher reports crashes
// itself. Returns once the Wine session of the preparation has ended (see end_session in the source),
// so that the next program starts a session of its own, with the player's display. Wine's output goes
// to a file in `scratch`, so that a failure can name what Wine said.
std::expected<void, std::string> prepare_wine_prefix(const WineRoad& road, const std::filesystem::path& scratch);

}  // namespace kivo
