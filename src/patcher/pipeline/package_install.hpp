#pragma once
#include "core/launcher_error.hpp"
#include "patcher/pipeline/install_job.hpp"

namespace kivo {

// The package road of download_game from the choice of package on: download, digest check, unpacking
// into the staging folder, the patch chained after a fresh install, finalizing and the last check of the
// core files. Sends the phases of its steps and "done"; the job's run_job reports any other end.
JobStatus install_from_package(const InstallJob& job);

}  // namespace kivo
