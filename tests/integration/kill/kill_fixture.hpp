#pragma once
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "integration/service_suite.hpp"

namespace kivo::testing {

// kivoctl run in a home of its own against one substitute service for the whole suite (plain HTTP: the
// kills, not the transport, are under test), optionally killed at a named point.
class KillFixture : public ServiceSuite {
 protected:
  static void SetUpTestSuite() { start_service(false); }

  // `args` with `input` on standard input; `kill_at` names the point (and hit) where it dies.
  ShellRun kivoctl(const std::string& args, const std::string& kill_at = "", const std::string& input = "") const {
    const std::string kill = kill_at.empty() ? "" : fmt::format("KIVO_TEST_KILL_AT='{}' ", kill_at);
    return kivoctl_in(home, args, input, "2>&1", kWithoutWine + kill);
  }
  std::filesystem::path config_folder() const { return home.path() / "config/com.kivo.client"; }
  std::filesystem::path games_root() const { return home.path() / "data/com.kivo.client/games"; }

  TempDir home;
};

}  // namespace kivo::testing
