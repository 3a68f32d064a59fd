#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.hpp"
#include "devservice/dev_service.hpp"
#include "net/http_client.hpp"
#include "support/test_app.hpp"

// Faults and accounts are written with designated initializers that name only what a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kivo::testing {

// One substitute service for a whole suite (its CA and accounts are made once); faults and the request
// log are cleared before every test.
class AuthServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<TempDir>();
    service_ = std::make_unique<devservice::DevService>();
    auto started = service_->start({.data_dir = data_->path() / "service",
                                    .password_iterations = 1000,
                                    .demo_game = false,
                                    .demo_account = false});
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(service_->put_account({.username = "ana", .password = "secret-pass", .tester = "approved"}));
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

  // A shared-style client that trusts the service's CA, with a short request limit for time-out cases.
  static std::shared_ptr<HttpClient> client(bool trust_service = true,
                                            std::chrono::milliseconds total = std::chrono::seconds(20)) {
    auto config = shared_client_config();
    config.total_timeout = total;
    if (trust_service) config.extra_ca_file = service().ca_file().string();
    return *HttpClient::create(config);
  }

  // A started core pointed at the service.
  static void start_app(TestApp& app) {
    app.start([](CoreOptions& options) {
      options.deploy->service_origin = service().origin();
      options.deploy->ca_file = service().ca_file().string();
    });
  }

  // A LoginResponse body the service never sends by itself: any claims, any user.
  static std::string login_body(const Json& claims, const Json& user) {
    Json body = Json::object();
    body["token"] = service().sign_token(claims);
    body["user"] = user;
    return body.dump();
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
