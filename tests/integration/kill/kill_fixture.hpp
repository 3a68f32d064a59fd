#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "devservice/dev_service.hpp"
#include "support/shell_command.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {

// kivoctl run in a home of its own against one substitute service for the whole suite (plain HTTP: the
// kills, not the transport, are under test), optionally killed at a named point.
class KillFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<TempDir>();
    service_ = std::make_unique<devservice::DevService>();
    auto started = service_->start({.data_dir = data_->path() / "service",
                                    .https = false,
                                    .password_iterations = 1000,
                                    .demo_game = false,
                                    .demo_account = false});
    ASSERT_TRUE(started) << started.error().message();
  }
  static void TearDownTestSuite() {
    service_.reset();
    data_.reset();
  }
  static devservice::DevService& service() { return *service_; }

  // `args` with `input` on standard input; `kill_at` names the point (and hit) where it dies. A
  // ThreadSanitizer build's options pass through, so that its reports land where the run collects them.
  ShellRun kivoctl(const std::string& args, const std::string& kill_at = "", const std::string& input = "") const {
    const auto input_file = home.path() / "stdin.txt";
    write_text(input_file, input);
    const std::string kill = kill_at.empty() ? "" : fmt::format("KIVO_TEST_KILL_AT='{}' ", kill_at);
    return run_shell(fmt::format(
        "env -i TSAN_OPTIONS=\"$TSAN_OPTIONS\" PATH=/usr/bin:/bin HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' XDG_DATA_HOME='{0}/data' "
        "KIVO_DEPLOY_CONFIG='{1}' {2}'{3}/kivoctl' {4} < '{5}' 2>&1",
        home.path().string(), service().deploy_file().string(), kill, KIVO_BIN_DIR, args, input_file.string()));
  }
  // The shell reports a child ended by a signal as 128 + its number, or not at all when it became it.
  static bool was_killed(const ShellRun& run) { return run.status == -1 || run.status == 128 + 9; }

  std::filesystem::path config_folder() const { return home.path() / "config/com.kivo.client"; }
  std::filesystem::path games_root() const { return home.path() / "data/com.kivo.client/games"; }

  TempDir home;

 private:
  static inline std::unique_ptr<TempDir> data_;
  static inline std::unique_ptr<devservice::DevService> service_;
};

}  // namespace kivo::testing
