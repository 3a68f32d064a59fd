/*
 * Gives each test its own service and plain get and post calls to it. start must succeed before
 * either call, since it makes the client they share, and it can be called again after a stop.
 */
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>

#include "devservice/dev_service.hpp"
#include "net/http_client.hpp"
#include "support/test_app.hpp"

namespace kivo::devservice::testing {

// A started service in a temporary data folder, with a client that trusts its certificate authority.
struct ServiceFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the folder outlives the service that works in it.
  kivo::testing::TempDir dir;
  DevService service;
  std::shared_ptr<HttpClient> client;

  void start(Options options = {}) {
    // A restart passes the old data folder to keep its contents.
    if (options.data_dir.empty()) options.data_dir = dir.path() / "data";
    // Replaces whatever the caller set; a low count keeps password hashing quick.
    options.password_iterations = 1000;
    ASSERT_TRUE(service.start(options)) << "service did not start";
    HttpClientConfig config = shared_client_config();
    config.extra_ca_file = service.ca_file().string();
    auto created = HttpClient::create(config);
    ASSERT_TRUE(created);
    client = *created;
  }

  HttpResponse get(const std::string& path, HttpHeaders headers = {}) {
    // A request that gets no response fails the test but still returns an empty response, so the
    // caller can go on.
    auto r = client->send(HttpRequest{.url = service.url(path), .headers = std::move(headers)});
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : HttpResponse{};
  }

  HttpResponse post(const std::string& path, const Json& body, HttpHeaders headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    auto r = client->send(HttpRequest{.method = "POST", .url = service.url(path), .headers = std::move(headers), .body = body.dump()});
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : HttpResponse{};
  }
};

}  // namespace kivo::devservice::testing
