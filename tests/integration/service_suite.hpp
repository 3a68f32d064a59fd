#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "app/core_startup.hpp"
#include "devservice/dev_service.hpp"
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
  static void SetUpTestSuite() {
    data_ = std::make_unique<TempDir>();
    service_ = std::make_unique<devservice::DevService>();
    auto started = service_->start({.data_dir = data_->path() / "service",
                                    .password_iterations = 1000,
                                    .demo_game = false,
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
