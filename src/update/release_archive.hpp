#pragma once
// The launcher's release archive: a gzip-compressed tar whose every entry lies in one top-level folder
// "kivo-client-VERSION/". Read by a small strict reader rather than a general archive library: only
// regular files, folders and symbolic links that lead inside the folder (resolved, chains included) are
// accepted.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

struct ArchiveLimits {
  uint64_t max_unpacked_bytes = uint64_t{2} << 30;  // bounds what a small archive may expand to
  uint64_t max_entries = 100'000;
};

// Unpacks the content of `top_folder` into `destination`, which must not exist yet (it is created).
// Refused, with the reason in an Integrity error: anything that is not gzip or not tar, a bad header
// checksum, an entry outside `top_folder`, an absolute path or "..", a link that does not lead to a file
// or folder inside the folder, an entry reached through a link, hard links, devices, FIFOs, extended
// headers, duplicate entries, and more than `limits` allow. Files keep only their executable bit (0755 or
// 0644) and are flushed to disk. On failure `destination` may hold part of the content: the caller
// removes it.
Status unpack_release_archive(const std::filesystem::path& archive, std::string_view top_folder,
                              const std::filesystem::path& destination, const ArchiveLimits& limits = {});

}  // namespace kivo
