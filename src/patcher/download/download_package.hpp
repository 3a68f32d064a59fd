#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/deployment.hpp"
#include "core/launcher_error.hpp"
#include "common/tuning.hpp"
#include "net/http_client.hpp"
#include "patcher/download/arriving_package.hpp"
#include "patcher/jobs/job_registry.hpp"
#include "patcher/jobs/job_reporter.hpp"
#include "platform/disk_space.hpp"

namespace kivo {

class NetworkState;

// One package to bring into a partial file.
struct DownloadRequest {
  std::optional<uint64_t> expected_size;  // the catalogue's size, when known
  std::optional<std::string> bearer_token;
  std::string game_id;  // only used in events
  std::string url;
  // Other hosts serving the same bytes, taken up when `url`'s host refuses, stalls or sends short bodies.
  std::vector<std::string> mirrors;
  std::filesystem::path part_path;  // its folder must exist
  // The catalogue's SHA-256 of the package, when known: a part file fetched for another package is
  // started afresh instead of continued.
  std::optional<std::string> package_digest;
  // The speed limit in bytes per second, asked again and again while the download runs (0: none);
  // empty: never limited.
  std::function<uint64_t()> rate_limit;
  // Told which bytes are final as chunks land, for work that reads the package while it arrives; the
  // chunks holding the end of the file (a ZIP's central directory) are then fetched first. Null: nobody
  // reads early.
  std::shared_ptr<ArrivingPackage> arriving;
};

// How a package is split; the install pipeline always passes 8 MiB, 8 MiB and 6.
struct DownloadTuning {
  uint64_t parallel_threshold = 8388608;
  uint64_t chunk_size = 8388608;
  uint32_t max_connections = 6;
};

// What download_and_hash_package brings: the finished part file's length and its SHA-256 (64 lower-case
// hex digits), computed while the bytes arrived. The digest is missing when the file was already whole
// before the call (nothing was downloaded to follow) or could not be read back; the caller then hashes
// the file itself.
struct DownloadedPackage {
  uint64_t bytes = 0;
  std::optional<std::string> sha256;
};

// Brings `request.url` into `request.part_path`, resuming whatever an earlier call left there, and
// returns the finished file's length. A server that answers ranges with a known total of at least the
// threshold is fetched in parallel chunks (with a resume-state file beside the part file); anything else
// as one resumable stream. The part file stays on every failure so the next call resumes.
// `reporter` sends the job's events; `disk` (may be null) is asked for the free space before a claimed
// total is pre-allocated; `network` (may be null: always online, never asleep) says when the system has
// no network, so that the download waits instead of spending its retries, and when the connections it
// holds should be made afresh. The job's cancel and pause flags are only read.
// Blocking: call it from a pool thread, never from a thread that must stay responsive.
Result<uint64_t> download_package(const DownloadRequest& request, const JobReporter& reporter,
                                  const DiskSpaceQuery* disk, NetworkState* network, const JobFlags& flags,
                                  const HttpClient& client, const DownloadTuning& tuning, const Tuning& delays,
                                  const Deployment& deploy);

// download_package that also hashes the package while it arrives: a thread of its own follows the bytes
// that are final (the start of the file up to the first chunk still missing; on resume, the part already
// on disk first) and reads them back from the page cache, so the digest is ready when the last chunk lands.
Result<DownloadedPackage> download_and_hash_package(const DownloadRequest& request, const JobReporter& reporter,
                                                    const DiskSpaceQuery* disk, NetworkState* network,
                                                    const JobFlags& flags, const HttpClient& client,
                                                    const DownloadTuning& tuning, const Tuning& delays,
                                                    const Deployment& deploy);

}  // namespace kivo
