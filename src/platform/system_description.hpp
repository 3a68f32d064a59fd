#pragma once
#include <string>

#include "platform/folders.hpp"

namespace kivo {

// What the player's system says of itself, for a support file.
struct SystemDescription {
  std::string kernel;   // "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 x86_64"
  std::string system;   // the distribution's name (os-release PRETTY_NAME), or "unknown"
  std::string desktop;  // XDG_CURRENT_DESKTOP and the session type ("GNOME (wayland)"), or "none"
};

SystemDescription describe_system(const EnvLookup& env);

}  // namespace kivo
