#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app_context.hpp"
#include "fault_server.hpp"
#include "net/http_client.hpp"
#include "patcher/download/download_package.hpp"
#include "patcher/download/resume_state.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {

inline constexpr uint64_t MiB = 1 << 20;

// One download engine call against a FaultServer, with recorded events and shrunk delays.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    app.events = events;
    client = *HttpClient::create(download_client_config());
  }

  std::filesystem::path part() const { return dir / "brakka-1.0.zip.part"; }

  DownloadRequest request_for(const FaultServer& server, std::optional<uint64_t> expected = std::nullopt) const {
    DownloadRequest r;
    r.expected_size = expected;
    r.game_id = "brakka";
    r.url = server.url();
    r.part_path = part();
    return r;
  }

  // Every call hashes on the way, and a digest it brings must be that of the finished file.
  Result<uint64_t> download(const DownloadRequest& request) {
    auto got = download_and_hash_package(request, JobReporter::of(app, request.game_id), app.disk.get(),
                                         app.network.get(), flags, *client, tuning, delays, deploy);
    if (!got) return fail(got.error());
    digest = got->sha256;
    if (digest) {
      EXPECT_EQ(*digest, sha256_of(part_bytes())) << "the digest computed while downloading";
    }
    return got->bytes;
  }
  Result<uint64_t> download(const FaultServer& server, std::optional<uint64_t> expected = std::nullopt) {
    return download(request_for(server, expected));
  }

  std::string part_bytes() const { return read_text(part()); }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : events->payloads("patch-state")) out.push_back(p["phase"]);
    return out;
  }

  // Waits (bounded) until `condition` holds.
  static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  TempDir dir;
  std::optional<std::string> digest;  // brought by the last successful call
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  AppContext app;
  std::shared_ptr<HttpClient> client;
  JobFlags flags;
  DownloadTuning tuning{8 * MiB, 8 * MiB, 6};
  Tuning delays{0.01};
  Deployment deploy;
};

// Ranges asked for besides the probe's "bytes=0-0".
inline std::vector<std::string> chunk_ranges(const FaultServer& server) {
  std::vector<std::string> out;
  for (auto& r : server.ranges())
    if (r != "bytes=0-0") out.push_back(r);
  return out;
}

}  // namespace kivo::testing
