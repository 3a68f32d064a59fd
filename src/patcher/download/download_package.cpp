/*
 * Runs a package download on the calling thread: it clears leftovers of another package, then
 * chooses between one stream and parallel chunks. Both public functions go through run_download
 * and differ only in the hashing flag and in how much of the result they return. run_download
 * gathers what the call works with into a DownloadCall, which is handed to the probe and then to
 * the chosen transfer. Leftovers have to go before the probe, because recorded_total reads the
 * resume state beside the part file.
 */
#include "patcher/download/download_package.hpp"

#include <fmt/format.h>

#include "app/network_state.hpp"

#include "patcher/download/chunk_map.hpp"
#include "patcher/download/download_call.hpp"
#include "patcher/download/inflight_record.hpp"
#include "patcher/download/parallel_download.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/download/range_probe.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/download/sequential_download.hpp"

namespace kivo {
namespace {

// A part file fetched for another package than the one asked for now (the catalogue's digest changed)
// would mix two packages' bytes: it starts afresh at once, with its records.
void forget_other_package(const DownloadRequest& request) {
  if (!request.package_digest) return;
  const auto record = read_inflight_record(request.part_path);
  // No record, or one without a digest, proves no mismatch: the part file stays and can be
  // resumed.
  if (!record || !fetched_for_other_package(*record, *request.package_digest)) return;
  std::error_code ignored;
  // The part file goes before its records: a stop between the two leaves the record naming the
  // other package, so the next call clears up again. The other way round, the old bytes would pass
  // for this package's.
  std::filesystem::remove(request.part_path, ignored);
  delete_download_records(request.part_path);
}

// The total an earlier parallel run sized the part file to, when its resume state still describes it.
std::optional<uint64_t> recorded_total(const DownloadCall& call) {
  const auto state = read_resume_state(call.request.part_path);
  // Under another chunk size the same chunk numbers mean other byte ranges, so such a state cannot
  // be used for this run.
  if (!state || state->chunk_size() != call.tuning.chunk_size) return std::nullopt;
  if (part_file_length(call.request.part_path) != state->total_size()) return std::nullopt;
  if (call.request.expected_size && *call.request.expected_size != state->total_size()) return std::nullopt;
  return state->total_size();
}

Result<DownloadedPackage> choose_mode_and_download(const DownloadCall& call) {
  forget_other_package(call.request);
  const auto& expected = call.request.expected_size;
  // A size known to be below the threshold needs no probe: by default 8388607 bytes are streamed
  // at once, while 8388608 go on to the probe.
  if (expected && *expected < call.tuning.parallel_threshold) return download_sequential(call);
  auto total = probe_parallel_total(call, recorded_total(call));
  // The result has two layers: a failed probe ends the download here, while a successful one with
  // an empty total only rules out parallel chunks and falls through to the stream.
  if (!total) return fail(total.error());
  // A total too large for the resume-state file's 32-bit chunk count can only be streamed.
  if (!*total || !ChunkMap::count_for(**total, call.tuning.chunk_size)) return download_sequential(call);
  return download_parallel(call, **total);
}

Result<DownloadedPackage> run_download(const DownloadRequest& request, const JobReporter& reporter,
                                       const DiskSpaceQuery* disk, NetworkState* network, const JobFlags& flags,
                                       const HttpClient& client, const DownloadTuning& tuning, const Tuning& delays,
                                       const Deployment& deploy, bool hashing) {
  try {
    // `call` holds references to hosts and request, so both must live until the transfer has
    // returned.
    PackageHosts hosts(request.url, request.mirrors, request.bearer_token ? &*request.bearer_token : nullptr, deploy);
    const DownloadCall call{request, reporter, flags, client, tuning, delays, hosts, network, disk, hashing};
    return choose_mode_and_download(call);
  } catch (const std::exception& e) {  // thread creation or memory: nothing may escape the engine
    return fail(LauncherError::other(fmt::format("download failed: {}", e.what())));
  }
}

}  // namespace

bool DownloadCall::system_offline() const { return network && network->system_offline(); }

// A constant 0 never grows, so without a NetworkState no reconnect is asked for.
uint64_t DownloadCall::reconnects() const { return network ? network->reconnects() : 0; }

Result<uint64_t> download_package(const DownloadRequest& request, const JobReporter& reporter,
                                  const DiskSpaceQuery* disk, NetworkState* network, const JobFlags& flags,
                                  const HttpClient& client, const DownloadTuning& tuning, const Tuning& delays,
                                  const Deployment& deploy) {
  auto downloaded = run_download(request, reporter, disk, network, flags, client, tuning, delays, deploy, false);
  if (!downloaded) return fail(downloaded.error());
  return downloaded->bytes;
}

Result<DownloadedPackage> download_and_hash_package(const DownloadRequest& request, const JobReporter& reporter,
                                                    const DiskSpaceQuery* disk, NetworkState* network,
                                                    const JobFlags& flags, const HttpClient& client,
                                                    const DownloadTuning& tuning, const Tuning& delays,
                                                    const Deployment& deploy) {
  return run_download(request, reporter, disk, network, flags, client, tuning, delays, deploy, true);
}

}  // namespace kivo
