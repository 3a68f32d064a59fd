#pragma once
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// An archive entry's name as an error shows it: as text (ill-formed UTF-8 replaced), with control
// characters shown as "?" so that a crafted name cannot break the line it is shown on, and cut after
// 160 bytes (at a character boundary) so that a 64 KiB name does not bury the message.
std::string entry_label(std::string_view name);

// `error` said about one entry: " (entry 'LABEL')" after its text, or " (entry 'LABEL', MORE)".
LauncherError about_entry(const LauncherError& error, std::string_view label, std::string_view more = {});

}  // namespace kivo
