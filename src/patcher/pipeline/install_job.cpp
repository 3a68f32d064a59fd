#include "patcher/pipeline/install_job.hpp"

#include "app/settings.hpp"
#include "common/clock.hpp"
#include "patcher/download/bandwidth_limit.hpp"
#include "patcher/download/download_package.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/install/file_ops.hpp"

namespace kivo {

std::unexpected<LauncherError> InstallJob::end_with(LauncherError error) const {
  report_job_end(&app, game.id, error);
  return std::unexpected(std::move(error));
}

Result<uint64_t> InstallJob::download(const std::string& url, const std::filesystem::path& part_file,
                                      std::optional<uint64_t> expected_size) const {
  DownloadRequest request{expected_size, token, game.id, url, part_file,
                          [settings = app.settings] { return bytes_per_second(settings->get().download_limit_mbps); }};
  return download_package(request, &app, guard.flags(), *app.download_client, DownloadTuning{}, app.tuning, app.deploy);
}

void discard_part_file(const std::filesystem::path& part_file) {
  (void)remove_file_if_present(part_file);
  (void)remove_file_if_present(resume_state_path(part_file));
}

Status refresh_install_record(const InstallJob& job) {
  const auto& folder = job.location.folder;
  if (auto complete = check_core_files(folder, job.game.exe_path); !complete) return job.end_with(complete.error());
  const InstallRecord record{job.game.id, job.game.version, job.game.exe_path, unix_now()};
  if (auto saved = save_install_record(job.root, folder, record); !saved) return job.end_with(saved.error());
  job.phase(PatchPhase::Done);
  return {};
}

}  // namespace kivo
