#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "common/tuning.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {

// One file of a per-file update that is missing or differs from the catalogue.
struct DeltaItem {
  std::optional<uint64_t> size;
  std::string path;
  std::string sha256;
  std::optional<std::string> url;
  std::string fetch_address;
};

struct DeltaScan {
  std::vector<DeltaItem> items;
  bool usable = true;  // false: some needed file has no http(s) address (or no safe path)
  std::string first_unusable;  // the catalogue path of the first such file
};

// "{origin}/downloads/client/patch/{path}", without a doubled "/"; each folder and file name of the path
// is percent-encoded, and "\" separates folders as "/" does.
std::string per_file_address(std::string_view service_origin, std::string_view entry_path);

// Hashes every listed file of the install folder (sizes first, so a size mismatch costs no read) and
// lists those to fetch, in catalogue order. Cancelled only. Blocking: run on the blocking pool.
Result<DeltaScan> delta_scan(const std::vector<ManifestFile>& files, const std::filesystem::path& install_folder,
                             std::string_view service_origin, const std::atomic<bool>& cancel);

// Checks a downloaded file against its digest and puts it in place of `target` (by a rename when the
// target is new, else by an in-place copy that retries while the file is busy). The placed file keeps the
// replaced file's permission bits; a new one is executable when it is an ELF program or a "#!" script.
// `before_placing` runs once the digest matches, before the target is touched; its failure is returned.
// Integrity on a digest mismatch (the download stays for the caller), Conflict when the game folder
// refuses the file, Io or Cancelled otherwise. Blocking: run on the blocking pool.
Status replace_delta_file(const std::filesystem::path& downloaded, const std::filesystem::path& target,
                          std::string_view expected_sha256, std::string_view entry_path,
                          const std::atomic<bool>& cancel, const Tuning& tuning,
                          const std::function<Status()>& before_placing = {});

}  // namespace kivo
