#pragma once
#include <map>
#include <string>

#include "common/json.hpp"
#include "demo_game.hpp"
#include "devservice/dev_service.hpp"

namespace kivo::devservice {

// The catalogue (schema 1, the one game "brakka") for a demo release: every field in the launcher's
// order, the full package and patch, and each file's digest and size (their URLs left to the launcher,
// which derives them from the service origin).
Json demo_catalogue(const DemoRelease& release, const std::map<std::string, DemoFile>& files);

}  // namespace kivo::devservice
