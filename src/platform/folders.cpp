/*
 * Works out the user's folders from environment variables, read through the lookup given to
 * Folders. Each XDG folder comes from its variable or else from a place under the home folder, and
 * the launcher's own folders are built on those. Desktop, downloads and documents are first looked
 * up in a file in the configuration folder. The Wine paths all start from one prefix.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>

#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The copy supplies the terminating null that getenv needs and a string_view may lack.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<fs::path> Folders::home() const {
  auto h = env_("HOME");
  if (!h || h->empty()) return std::nullopt;
  return fs::path(*h);
}

namespace {
std::optional<fs::path> absolute_env(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}
}  // namespace

std::optional<fs::path> Folders::roaming_data() const {
  if (auto v = absolute_env(env_, "XDG_CONFIG_HOME")) return v;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> Folders::local_data() const {
  if (auto v = absolute_env(env_, "XDG_DATA_HOME")) return v;
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> Folders::app_roaming() const {
  auto base = roaming_data();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> Folders::app_local() const {
  auto base = local_data();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> Folders::localappdata_variable() const {
  auto v = env_("LOCALAPPDATA");
  if (!v) return std::nullopt;
  // A variable that is set but empty gives an empty path here, not nothing.
  return fs::path(*v);
}

std::optional<fs::path> Folders::xdg_cache_home() const {
  if (auto v = absolute_env(env_, "XDG_CACHE_HOME")) return v;
  if (auto h = home()) return *h / ".cache";
  return std::nullopt;
}

// user-dirs.dirs holds lines such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<fs::path> Folders::user_dir(std::string_view key, std::string_view fallback) const {
  // Kept apart from the configuration folder, which XDG_CONFIG_HOME can supply even when HOME is
  // unset; absolute entries still work then.
  auto h = home();
  if (auto config = roaming_data()) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      auto t = trim(line);
      // The character after the key must be '=', so a longer name such as XDG_DESKTOP_DIRS is not
      // taken for XDG_DESKTOP_DIR. Lines starting with '#' fail the prefix test.
      if (!t.starts_with(key) || t.size() <= key.size() || t[key.size()] != '=') continue;
      auto value = std::string(trim(t.substr(key.size() + 1)));
      // The size test keeps a single quote character from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (value.starts_with("$HOME")) {
        if (!h) continue;
        // 5 is the length of "$HOME": with HOME=/home/u, "$HOME/Downloads" becomes
        // "/home/u/Downloads".
        value = h->string() + value.substr(5);
      }
      // The first matching line with an absolute path wins; an empty or relative value lets the
      // search go on.
      if (!value.empty() && value[0] == '/') return fs::path(value);
    }
  }
  if (!h) return std::nullopt;
  return *h / fallback;
}

std::optional<fs::path> Folders::desktop() const { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }
std::optional<fs::path> Folders::downloads() const { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }
std::optional<fs::path> Folders::documents() const { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<fs::path> Folders::wine_prefix() const {
  // Unlike the XDG variables, a relative value is accepted here.
  if (auto v = env_("WINEPREFIX"); v && !v->empty()) return fs::path(*v);
  if (auto h = home()) return *h / ".wine";
  return std::nullopt;
}

std::vector<fs::path> Folders::drive_roots() const {
  auto prefix = wine_prefix();
  return prefix ? drive_roots_of(*prefix) : std::vector<fs::path>{};
}

std::optional<fs::path> Folders::system_folder() const {
  auto prefix = wine_prefix();
  if (!prefix) return std::nullopt;
  return system_folder_of(*prefix);
}

std::vector<fs::path> Folders::drive_roots_of(const fs::path& prefix) {
  std::vector<fs::path> out;
  for (const char* drive : {"c:", "d:", "e:"}) {
    std::error_code ec;
    auto root = prefix / "dosdevices" / drive;
    // Wine keeps its drives as symbolic links and exists() follows them, so a drive whose target
    // is gone is left out.
    if (fs::exists(root, ec)) out.push_back(root);
  }
  return out;
}

fs::path Folders::system_folder_of(const fs::path& prefix) { return prefix / "drive_c" / "windows" / "system32"; }

}  // namespace kivo
