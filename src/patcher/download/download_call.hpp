#pragma once
#include <chrono>
#include <optional>

#include "net/http_client.hpp"
#include "platform/disk_space.hpp"
#include "patcher/download/download_package.hpp"
#include "patcher/jobs/job_reporter.hpp"

namespace kivo {

// Everything one download_package call works with, shared by the probe and both transfer modes.
struct DownloadCall {
  const DownloadRequest& request;
  JobReporter reporter;
  const JobFlags& flags;
  const HttpClient& client;
  DownloadTuning tuning;
  const Tuning& delays;
  bool send_token;
  const DiskSpaceQuery* disk_space;  // null: free space is not checked before pre-allocating
  bool hashing;                      // the package's digest is computed while it arrives

  bool cancelled() const { return flags.cancel->load(); }
  bool paused() const { return flags.pause->load(); }
  // Sleeps in slices of at most 150 ms; false as soon as the cancel flag is seen.
  bool wait(std::chrono::milliseconds production) const {
    return sleep_unless_cancelled(delays, production, *flags.cancel);
  }
  // "Authorization: Bearer …" when a token is given and the URL's host may receive it.
  HttpHeaders auth_headers() const {
    HttpHeaders headers;
    if (send_token && request.bearer_token) headers.emplace_back("Authorization", "Bearer " + *request.bearer_token);
    return headers;
  }
  void report(const DownloadProgress& progress) const { reporter.download_progress(progress); }
  void report_phase(PatchPhase phase) const { reporter.phase(phase); }
};

}  // namespace kivo
