#pragma once
#include <chrono>
#include <optional>

#include "net/http_client.hpp"
#include "platform/disk_space.hpp"
#include "patcher/download/download_package.hpp"
#include "patcher/download/link_watch.hpp"
#include "patcher/download/package_hosts.hpp"
#include "patcher/jobs/job_reporter.hpp"

namespace kivo {

class NetworkState;

// Everything one download_package call works with, shared by the probe and both transfer modes.
struct DownloadCall {
  const DownloadRequest& request;
  JobReporter reporter;
  const JobFlags& flags;
  const HttpClient& client;
  DownloadTuning tuning;
  const Tuning& delays;
  PackageHosts& hosts;               // the thread running the call owns it
  NetworkState* network;             // null: the system is taken to have a network, and never to sleep
  const DiskSpaceQuery* disk_space;  // null: free space is not checked before pre-allocating
  bool hashing;                      // the package's digest is computed while it arrives

  bool cancelled() const { return flags.cancel->load(); }
  bool paused() const { return flags.pause->load(); }
  // Sleeps in slices of at most 150 ms; false as soon as the cancel flag is seen.
  bool wait(std::chrono::milliseconds production) const {
    return sleep_unless_cancelled(delays, production, *flags.cancel);
  }
  bool system_offline() const;
  uint64_t reconnects() const;  // grows when open connections should be made afresh
  LinkWatch new_link_watch() const { return LinkWatch(LinkWatch::Timing::scaled_by(delays), LinkWatch::Clock::now()); }
  void report(const DownloadProgress& progress) const { reporter.download_progress(progress); }
  void report_phase(PatchPhase phase) const { reporter.phase(phase); }
};

}  // namespace kivo
