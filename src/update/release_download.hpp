#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "net/http_client.hpp"
#include "update/minisign.hpp"
#include "update/self_update.hpp"

namespace kivo {

// Streams `url` into `file` (created or truncated), at most `max_bytes`, hashing it on the way. The
// file is flushed before the digest is returned. Cancelled error when `cancel` is set.
Result<Blake2bDigest> download_release_archive(const HttpClient& client, const std::string& url,
                                               const std::filesystem::path& file, uint64_t max_bytes,
                                               const UpdateProgressFn& progress, const std::atomic<bool>& cancel);

}  // namespace kivo
