#include "patcher/install/download_names.hpp"

#include <fmt/format.h>

namespace kivo {
namespace fs = std::filesystem;

std::string sanitize_for_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // the rest of a multi-byte character
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out.push_back(kept ? c : '_');
  }
  return out;
}

fs::path DownloadNames::full_package(std::string_view id, std::string_view version) const {
  return downloads() / fmt::format("{}-{}.zip.part", sanitize_for_file_name(id), sanitize_for_file_name(version));
}

fs::path DownloadNames::patch_package(std::string_view id, std::string_view version) const {
  return downloads() / fmt::format("{}-{}-patch.zip.part", sanitize_for_file_name(id), sanitize_for_file_name(version));
}

fs::path DownloadNames::chained_patch(std::string_view id) const {
  return downloads() / fmt::format("{}-chained-patch.zip.part", sanitize_for_file_name(id));
}

fs::path DownloadNames::patch_staging(std::string_view id) const { return root / fmt::format("{}.patch_staging", id); }

// The position keeps apart paths that sanitize alike: "a/b" first and "a_b" second give
// "d1_a_b.part" and "d2_a_b.part".
fs::path DownloadNames::delta_file(size_t position, std::string_view entry_path) const {
  return delta_folder() / fmt::format("d{}_{}.part", position, sanitize_for_file_name(entry_path));
}

bool is_outdated_package(std::string_view file_name, std::string_view id, std::string_view version,
                         std::span<const std::string> other_ids) {
  const std::string prefix = sanitize_for_file_name(id) + "-";
  if (!file_name.starts_with(prefix)) return false;
  for (const auto& other : other_ids) {
    const std::string theirs = sanitize_for_file_name(other) + "-";
    if (theirs.size() > prefix.size() && file_name.starts_with(theirs)) return false;
  }
  std::string_view part = file_name;
  for (std::string_view state : {".chunks.tmp", ".chunks", ".inflight.tmp", ".inflight"})
    if (part.ends_with(state)) {
      part.remove_suffix(state.size());
      break;
    }
  if (!part.ends_with(".zip.part")) return false;
  const DownloadNames names{""};
  for (const auto& current : {names.full_package(id, version), names.patch_package(id, version), names.chained_patch(id)})
    if (current.filename().string() == part) return false;
  return true;
}

}  // namespace kivo
