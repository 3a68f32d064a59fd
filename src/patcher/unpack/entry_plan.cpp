#include "patcher/unpack/entry_plan.hpp"

#include <string_view>
#include <unordered_map>

#include "patcher/unpack/archive_source.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/unpack/entry_label.hpp"
#include "patcher/unpack/raw_entry_names.hpp"

namespace kivo {
namespace {

constexpr uint32_t kSymlinkTypeBits = 0xA000;

std::optional<uint32_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return std::nullopt;
  if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
  // Entries made on Unix keep their mode in the upper 16 bits: 0x81ED0000 gives 0x81ED, which is
  // octal 100755.
  return attributes >> 16;
}

// `name` is the entry's name as libzip gives it; `own_bytes` the same name as the directory holds it,
// when it could be read (libzip shows a NUL in a name as a blank).
EntryPlan plan_entry(zip_t* archive, zip_uint64_t index, std::string_view raw_name, const std::string* own_bytes) {
  EntryPlan entry;
  // The directory's own bytes show a NUL that libzip's name hides behind a blank.
  entry.label = entry_label(own_bytes ? std::string_view(*own_bytes) : raw_name);
  auto name = enclosed_name(raw_name);
  if (!name || (own_bytes && own_bytes->find('\0') != std::string::npos)) {
    entry.refusal = about_entry(LauncherError::integrity("archive contains an unsafe file path"), entry.label);
    return entry;
  }
  entry.unix_mode = unix_mode(archive, index);
  if (entry.unix_mode && (*entry.unix_mode & kSymlinkTypeBits) == kSymlinkTypeBits) {
    entry.refusal =
        about_entry(LauncherError::integrity("archive contains a symlink, which is not allowed"), entry.label);
    return entry;
  }
  entry.folder = !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
  // A file needs a name of its own: "", "." or "a/.." would name the destination folder itself.
  if (name->empty() && !entry.folder) {
    const auto refusal = LauncherError::zip("an entry has no file name");
    entry.refusal = raw_name.empty() ? refusal : about_entry(refusal, entry.label);
    return entry;
  }
  entry.name = std::move(*name);
  return entry;
}

// True when the order of the entries matters for what ends up on disk.
bool targets_overlap(const std::vector<EntryPlan>& entries) {
  std::unordered_map<std::string_view, bool> folder_of;  // target → written as a folder
  for (const auto& entry : entries) {
    if (entry.refusal) continue;
    auto [at, inserted] = folder_of.emplace(entry.name, entry.folder);
    // Only two folders may share a name. "a" and "a/" both become "a", one as a file, and so
    // overlap.
    if (!inserted && !(at->second && entry.folder)) return true;
  }
  // A second pass is needed because a child may come before its parent in the archive. For "a/b/c"
  // it looks up "a" and "a/b", and either one planned as a file is an overlap. Refused entries
  // have empty names and drop out.
  for (const auto& entry : entries) {
    const std::string_view name = entry.name;
    for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
      auto parent = folder_of.find(name.substr(0, slash));
      if (parent != folder_of.end() && !parent->second) return true;
    }
  }
  return false;
}

}  // namespace

Result<PackagePlan> plan_package(zip_t* archive, const std::filesystem::path& package) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail(archive_error(archive));
  const auto own_names = raw_entry_names(package, archive);
  PackagePlan plan;
  plan.entries.reserve(static_cast<size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, i, 0, &stat) != 0) return fail(archive_error(archive));
    if (stat.valid & ZIP_STAT_SIZE) plan.bytes_total += stat.size;
    plan.entries.push_back(plan_entry(archive, i, stat.name ? stat.name : "", own_names ? &(*own_names)[i] : nullptr));
    plan.entries.back().work = ((stat.valid & ZIP_STAT_SIZE) ? stat.size : 0) +
                               ((stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0);
  }
  while (plan.writable < plan.entries.size() && !plan.entries[plan.writable].refusal) ++plan.writable;
  plan.targets_overlap = targets_overlap(plan.entries);
  return plan;
}

}  // namespace kivo
