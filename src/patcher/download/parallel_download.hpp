#pragma once
#include <cstdint>

#include "patcher/download/download_call.hpp"

namespace kivo {

// Fetches a file of `total` bytes as fixed-size chunks over several connections, resuming from the
// chunks the resume-state file records; leaves the part file and the state file on every failure, and
// the state file (every chunk marked) on success, for the caller to delete with the package. With
// `call.hashing`, the digest comes with the file unless every chunk was already recorded.
Result<DownloadedPackage> download_parallel(const DownloadCall& call, uint64_t total);

}  // namespace kivo
