#include "patcher/download/download_package.hpp"

namespace kivo {

Result<uint64_t> download_package(const DownloadRequest&, const AppContext*, const JobFlags&, const HttpClient&,
                                  const DownloadTuning&, const Tuning&, const Deployment&) {
  return fail(LauncherError::other("download engine not built yet"));
}

}  // namespace kivo
