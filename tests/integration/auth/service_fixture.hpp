#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.hpp"
#include "integration/service_suite.hpp"
#include "net/http_client.hpp"
#include "support/shell_command.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {

// The suite's service holds one approved Tester, "ana".
class AuthServiceTest : public ServiceSuite {
 protected:
  static void SetUpTestSuite() {
    ServiceSuite::SetUpTestSuite();
    ASSERT_TRUE(service().put_account({.username = "ana", .password = "secret-pass", .tester = "approved"}));
  }

  // A shared-style client that trusts the service's CA, with a short request limit for time-out cases.
  static std::shared_ptr<HttpClient> client(bool trust_service = true,
                                            std::chrono::milliseconds total = std::chrono::seconds(20)) {
    auto config = shared_client_config();
    config.total_timeout = total;
    if (trust_service) config.extra_ca_file = service().ca_file().string();
    return *HttpClient::create(config);
  }

  // Runs kivoctl with its own folders under `home`, pointed at the service, `input` on its standard input;
  // `streams` ends the command line ("2>&1" to read standard error too). A ThreadSanitizer build's options
  // pass through, so that its reports land where the run collects them.
  static ShellRun kivoctl_in(const TempDir& home, const std::string& args, const std::string& input,
                             std::string_view streams) {
    auto input_file = home.path() / "stdin.txt";
    write_text(input_file, input);
    return run_shell(fmt::format(
        "env -i TSAN_OPTIONS=\"$TSAN_OPTIONS\" PATH=/usr/bin:/bin HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' "
        "XDG_DATA_HOME='{0}/data' KIVO_DEPLOY_CONFIG='{1}' '{2}/kivoctl' {3} < '{4}' {5}",
        home.path().string(), service().deploy_file().string(), KIVO_BIN_DIR, args, input_file.string(), streams));
  }

  // A started core pointed at the service.
  static void start_app(TestApp& app) { app.start(point_at_service); }

  // A LoginResponse body the service never sends by itself: any claims, any user.
  static std::string login_body(const Json& claims, const Json& user) {
    Json body = Json::object();
    body["token"] = service().sign_token(claims);
    body["user"] = user;
    return body.dump();
  }
};

}  // namespace kivo::testing
