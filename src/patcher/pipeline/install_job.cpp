/*
 * Carries out the steps that install jobs share: building download requests, ending the job and
 * clearing up after a package. Both download routes take their request from request_for, so token,
 * digest and rate limit are the same in each; the package route adds the arriving package and
 * hashing. A job with nothing to download goes through refresh_install_record, which itself ends
 * in done().
 */
#include "patcher/pipeline/install_job.hpp"

#include "app/settings.hpp"
#include "common/clock.hpp"
#include "patcher/download/bandwidth_limit.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/install/file_ops.hpp"

namespace kivo {
namespace {

// A preparation normally takes a few seconds; one that hangs must not hold the job for long.
constexpr auto kPreparationWait = std::chrono::seconds(60);

}  // namespace

void InstallJob::done() const {
  // The wait comes before the phase, so Done goes out once the preparation has ended, 60 seconds
  // have passed or the job is cancelled. A job without a preparation reports Done at once.
  if (prefix) prefix->wait(kPreparationWait, guard.cancel());
  phase(PatchPhase::Done);
}

DownloadRequest InstallJob::request_for(const PackageSource& source, const std::filesystem::path& part_file) const {
  DownloadRequest request;
  request.expected_size = source.size;
  request.bearer_token = token;
  request.game_id = game.id;
  request.url = source.url;
  request.mirrors = source.mirrors;
  request.part_path = part_file;
  request.package_digest = source.digest;
  // The limit is read from the settings at each call, so a change made during a download counts
  // from the next call on.
  request.rate_limit = [settings = app.settings] { return bytes_per_second(settings->get().download_limit_mbps); };
  return request;
}

Result<uint64_t> InstallJob::download(const PackageSource& source, const std::filesystem::path& part_file) const {
  return kivo::download_package(request_for(source, part_file), reporter(), app.disk.get(), app.network.get(),
                                guard.flags(), *app.download_client,
                                DownloadTuning{}, app.tuning, app.deploy);
}

Result<DownloadedPackage> InstallJob::download_package(const PackageSource& source,
                                                       const std::filesystem::path& part_file,
                                                       std::shared_ptr<ArrivingPackage> arriving) const {
  auto request = request_for(source, part_file);
  request.arriving = std::move(arriving);
  return download_and_hash_package(request, reporter(), app.disk.get(), app.network.get(), guard.flags(),
                                   *app.download_client, DownloadTuning{}, app.tuning, app.deploy);
}

void discard_part_file(const std::filesystem::path& part_file) {
  (void)remove_file_if_present(part_file);
  // The records go even when the file could not be removed, since that result is dropped.
  delete_download_records(part_file);
}

JobStatus refresh_install_record(const InstallJob& job) {
  const auto& folder = job.location.folder;
  // Checked before saving, so that a folder lacking core files does not get the catalogue version
  // recorded.
  if (auto complete = check_core_files(folder, job.layout()); !complete) return fail(complete.error());
  const InstallRecord record{job.game.id, job.game.version, job.game.exe_path, unix_now()};
  if (auto saved = save_install_record(job.root, folder, record); !saved) return fail(saved.error());
  job.done();
  return {};
}

}  // namespace kivo
