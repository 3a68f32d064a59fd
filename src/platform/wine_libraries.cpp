/*
 * Looks at files on the host to tell Wine's own libraries from others and to find a Vulkan driver
 * manifest. The driver search lets the two override variables decide first, and walks the XDG
 * folders only when both are unset or empty.
 */
#include "platform/wine_libraries.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace kivo {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  // Empty entries are dropped: "a::b:" gives "a" and "b". The step to end + 1 passes the text's
  // size after the last entry, which ends the loop.
  for (size_t start = 0; start <= text.size();) {
    auto end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool holds_manifest(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") return true;
  return false;
}

}  // namespace

bool is_wine_builtin_library(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(0x60, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 0x60 bytes leaves only what was read, and a missing one leaves an empty
  // string, so both checks fail.
  head.resize(static_cast<size_t>(in.gcount()));
  return head.starts_with("MZ") && head.find("Wine builtin DLL") != std::string::npos;
}

bool host_has_vulkan_driver(const EnvLookup& env) {
  for (const char* name : {"VK_DRIVER_FILES", "VK_ICD_FILENAMES"}) {
    if (auto named = env(name); named && !named->empty()) {
      std::error_code ec;
      for (const auto& entry : split_list(*named))
        if (fs::is_regular_file(entry, ec) || holds_manifest(entry)) return true;
      // The first non-empty variable settles the answer: if its entries lead to no manifest,
      // neither the second variable nor the folders are tried.
      return false;
    }
  }
  const auto home = env("HOME");
  const auto xdg = [&](const char* name, const char* fallback_under_home) -> std::vector<std::string> {
    if (auto value = env(name); value && !value->empty()) return {*value};
    if (home) return {*home + "/" + fallback_under_home};
    return {};
  };
  const auto dirs = [&](const char* name, const char* fallback) {
    auto value = env(name);
    return split_list(value && !value->empty() ? *value : std::string(fallback));
  };
  std::vector<std::string> roots = xdg("XDG_CONFIG_HOME", ".config");
  for (const auto& d : dirs("XDG_CONFIG_DIRS", "/etc/xdg")) roots.push_back(d);
  roots.push_back("/etc");
  for (const auto& d : xdg("XDG_DATA_HOME", ".local/share")) roots.push_back(d);
  for (const auto& d : dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) roots.push_back(d);
  for (const auto& root : roots)
    if (holds_manifest(fs::path(root) / "vulkan" / "icd.d")) return true;
  return false;
}

}  // namespace kivo
