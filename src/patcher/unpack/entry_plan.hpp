#pragma once
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/launcher_error.hpp"

namespace kivo {

// What the central directory says about one entry, read before anything is written.
struct EntryPlan {
  std::string name;                      // the enclosed name ("/"-separated), also shown in events
  std::string label;                     // how errors name the entry (entry_label of the raw name)
  bool folder = false;                   // the raw name ends with "/" or "\"
  std::optional<uint32_t> unix_mode;     // when the entry records one
  std::optional<LauncherError> refusal;  // why nothing of the entry may be written (then `name` is empty)
  uint64_t work = 0;                     // bytes to read plus bytes to write: how long the entry takes
};

struct PackagePlan {
  std::vector<EntryPlan> entries;  // central-directory order
  uint64_t bytes_total = 0;        // the sum of the uncompressed sizes
  size_t writable = 0;             // the number of entries before the first refused one
  // Two entries write the same path, or one writes a file where another needs a folder: their order
  // decides what ends up on disk, so such a package is extracted by one thread.
  bool targets_overlap = false;
};

// Reads every entry's header (`archive` is `package` opened). Zip when a header cannot be read. Entries
// whose names would leave the destination or hold a NUL, and symbolic links, are refused with Integrity;
// a file entry whose name is empty once enclosed ("", ".", "a/..") with Zip.
Result<PackagePlan> plan_package(zip_t* archive, const std::filesystem::path& package);

}  // namespace kivo
