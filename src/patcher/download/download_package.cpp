#include "patcher/download/download_package.hpp"

#include <fmt/format.h>

#include "app/app_context.hpp"

#include "patcher/download/chunk_map.hpp"
#include "patcher/download/download_call.hpp"
#include "patcher/download/parallel_download.hpp"
#include "patcher/download/range_probe.hpp"
#include "patcher/download/sequential_download.hpp"
#include "patcher/download/token_rule.hpp"

namespace kivo {
namespace {

Result<DownloadedPackage> choose_mode_and_download(const DownloadCall& call) {
  const auto& expected = call.request.expected_size;
  if (expected && *expected < call.tuning.parallel_threshold) return download_sequential(call);
  auto total = probe_parallel_total(call);
  if (!total) return fail(total.error());
  // A total too large for the resume-state file's 32-bit chunk count can only be streamed.
  if (!*total || !ChunkMap::count_for(**total, call.tuning.chunk_size)) return download_sequential(call);
  return download_parallel(call, **total);
}

Result<DownloadedPackage> run_download(const DownloadRequest& request, const JobReporter& reporter,
                                       const DiskSpaceQuery* disk, const JobFlags& flags, const HttpClient& client,
                                       const DownloadTuning& tuning, const Tuning& delays, const Deployment& deploy,
                                       bool hashing) {
  const DownloadCall call{request, reporter, flags, client, tuning, delays, may_send_token(request.url, deploy), disk, hashing};
  try {
    return choose_mode_and_download(call);
  } catch (const std::exception& e) {  // thread creation or memory: nothing may escape the engine
    return fail(LauncherError::other(fmt::format("download failed: {}", e.what())));
  }
}

}  // namespace

Result<uint64_t> download_package(const DownloadRequest& request, const JobReporter& reporter,
                                  const DiskSpaceQuery* disk, const JobFlags& flags, const HttpClient& client,
                                  const DownloadTuning& tuning, const Tuning& delays, const Deployment& deploy) {
  auto downloaded = run_download(request, reporter, disk, flags, client, tuning, delays, deploy, false);
  if (!downloaded) return fail(downloaded.error());
  return downloaded->bytes;
}

Result<DownloadedPackage> download_and_hash_package(const DownloadRequest& request, const JobReporter& reporter,
                                                    const DiskSpaceQuery* disk, const JobFlags& flags,
                                                    const HttpClient& client, const DownloadTuning& tuning,
                                                    const Tuning& delays, const Deployment& deploy) {
  return run_download(request, reporter, disk, flags, client, tuning, delays, deploy, true);
}

}  // namespace kivo
