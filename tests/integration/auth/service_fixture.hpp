#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.hpp"
#include "integration/service_suite.hpp"
#include "net/http_client.hpp"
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
