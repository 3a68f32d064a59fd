#pragma once
#include <optional>

#include "core/launcher_error.hpp"
#include "patcher/pipeline/install_job.hpp"

namespace kivo {

// The per-file road of download_game for an installed game with a file list: only missing or changed
// files are fetched and put in place. Its answer is the job's end (reported already), or nothing when
// the job must go on with a package instead.
std::optional<Status> update_file_by_file(const InstallJob& job);

}  // namespace kivo
