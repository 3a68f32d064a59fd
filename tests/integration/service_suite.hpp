#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "startup/core_startup.hpp"
#include "devservice/dev_service.hpp"
#include "support/shell_command.hpp"
#include "support/test_app.hpp"

// Service options, faults and accounts are written with designated initializers that name only what a
// case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kivo::testing {

// One substitute service for a whole suite: started once (its certificate authority made once, passwords
// hashed with few rounds so that sign-ins stay quick), its faults and request log cleared before every
// test. A suite that needs accounts or content adds them in its own SetUpTestSuite after calling this one.
class ServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_service(true); }
  // A suite that tests something else than the transport may serve plain HTTP; one that plays the demo
  // game has the service publish it.
  static void start_service(bool https, bool demo_game = false) {
    data_ = std::make_unique<TempDir>();
    service_ = std::make_unique<devservice::DevService>();
    auto started = service_->start({.data_dir = data_->path() / "service",
                                    .https = https,
                                    .password_iterations = 1000,
                                    .demo_game = demo_game,
                                    .demo_account = false});
    ASSERT_TRUE(started) << started.error().message();
  }
  static void TearDownTestSuite() {
    service_.reset();
    data_.reset();
  }
  void SetUp() override {
    service().clear_faults();
    service().clear_requests();
  }

  static devservice::DevService& service() { return *service_; }

  // Points a core's deployment at the service and makes it trust the service's certificate authority.
  static void point_at_service(CoreOptions& options) {
    options.deploy->service_origin = service().origin();
    options.deploy->ca_file = service().ca_file().string();
  }

  // Runs kivoctl with its own folders under `home`, pointed at the service, `input` on its standard input;
  // `streams` ends the command line ("2>&1" to read standard error too) and `env` adds variables
  // ("NAME='value' "), and `working_dir` is where it runs (the test's own folder when empty). A
  // ThreadSanitizer build's options pass through, so that its reports land where the run collects them.
  static ShellRun kivoctl_in(const TempDir& home, const std::string& args, const std::string& input,
                             std::string_view streams, std::string_view env = "", std::string_view working_dir = "") {
    auto input_file = home.path() / "stdin.txt";
    write_text(input_file, input);
    return run_shell(fmt::format(
        "cd '{7}' && env -i TSAN_OPTIONS=\"$TSAN_OPTIONS\" PATH=/usr/bin:/bin HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' "
        "XDG_DATA_HOME='{0}/data' KIVO_DEPLOY_CONFIG='{1}' {2}'{3}/kivoctl' {4} < '{5}' {6}",
        home.path().string(), service().deploy_file().string(), env, KIVO_BIN_DIR, args, input_file.string(),
        streams, working_dir.empty() ? std::string(".") : std::string(working_dir)));
  }

  static size_t requests_to(std::string_view path) {
    size_t n = 0;
    for (const auto& r : service().requests()) n += r.path == path;
    return n;
  }

 private:
  static inline std::unique_ptr<TempDir> data_;
  static inline std::unique_ptr<devservice::DevService> service_;
};

}  // namespace kivo::testing
