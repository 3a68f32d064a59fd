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

fs::path DownloadNames::delta_file(size_t position, std::string_view entry_path) const {
  return delta_folder() / fmt::format("d{}_{}.part", position, sanitize_for_file_name(entry_path));
}

}  // namespace kivo
