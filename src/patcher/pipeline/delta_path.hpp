#pragma once
#include <variant>

#include "core/launcher_error.hpp"
#include "patcher/pipeline/install_job.hpp"

namespace kivo {

// How the per-file road ends: it ends the job (as a job's body does), or hands the job to the package road.
struct NeedsPackage {};
using PerFileEnd = std::variant<JobStatus, NeedsPackage>;

// The per-file road of download_game for an installed game with a file list: only missing or changed
// files are fetched and put in place.
PerFileEnd update_file_by_file(const InstallJob& job);

}  // namespace kivo
