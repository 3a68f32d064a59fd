/*
 * Keeps one of two builds of d3d9.dll active in a game's renderer folder and writes the chosen
 * mode into the game's JSON configuration. The builds are told apart by file size alone, and the
 * active library is copied aside before a switch overwrites or removes it. Normalising the input,
 * switching the library and recording the mode share no state, so the mode has to be passed to
 * each step.
 */
#include "process/renderer.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "process/launcher_config.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Plain nlohmann::json keeps object keys sorted by their bytes, which is the order the file is written in.
using SortedJson = nlohmann::json;

// An empty file yields 0 rather than nothing, so it still counts as an existing copy; a missing or
// non-regular path, or a failed size query, yields nothing.
std::optional<uint64_t> file_size_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

bool is_dxvk(std::optional<uint64_t> size) { return size && *size >= kDxvkLibraryMinBytes; }

void copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

SortedJson default_config(const Deployment& deploy) {
  SortedJson prod = {{"name", "Production Philippine Server (PC-PH)"},
                     {"host", deploy.game_server},
                     {"http_port", 30080},
                     {"https_port", 30084},
                     {"game_port", 30083},
                     {"server_name", "PC-PH"},
                     {"auto_start_local_servers", true}};
  return {{"active_profile", "prod"}, {"profiles", {{"prod", prod}}}};
}

}  // namespace

std::string renderer_mode_from_input(std::string_view input) {
  auto name = to_lower_ascii(trim(input));
  if (name == "d3d9" || name == "dx9" || name == "native") return "d3d9";
  if (name == "dxvk" || name == "vulkan") return "dxvk";
  return "auto";
}

void apply_renderer(const fs::path& game_folder, const GameLayout& layout, std::string_view requested) {
  const fs::path folder = layout.renderer_folder(game_folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const auto mode = to_lower_ascii(trim(requested));
  const fs::path active = folder / "d3d9.dll";
  const fs::path native_copy = folder / "d3d9.dll.compat_bak";
  const fs::path dxvk_copy = folder / "d3d9.dll.dxvk_bak";
  const fs::path dxvk_second_source = folder / "d3d9.dll.dxvk_disabled";

  const auto active_size = file_size_of(active);
  // Both backups come before the switch and rest on the size measured above, which stays valid
  // because these copies only read the active file. A backup that exists is not overwritten, so
  // the first one of each build is kept.
  if (is_dxvk(active_size) && !file_size_of(dxvk_copy)) copy_over(active, dxvk_copy);
  if (active_size && *active_size > 0 && !is_dxvk(active_size) && !file_size_of(native_copy))
    copy_over(active, native_copy);

  if (mode == "dxvk" || mode == "force_dxvk") {
    if (is_dxvk(active_size)) return;
    if (file_size_of(dxvk_copy))
      copy_over(dxvk_copy, active);
    else if (is_dxvk(file_size_of(dxvk_second_source)))
      copy_over(dxvk_second_source, active);
  } else if (mode == "d3d9" || mode == "auto") {
    // A non-empty native library that is already active stays. With a backup at hand, an active
    // file of 800000 bytes is replaced by it, while one of 799999 is left alone.
    if (file_size_of(native_copy)) {
      if (!active_size || *active_size == 0 || is_dxvk(active_size)) copy_over(native_copy, active);
    } else if (is_dxvk(active_size)) {
      fs::remove(active, ec);  // Windows' own library is used then
    }
  }
}

void record_renderer(const fs::path& game_folder, std::string_view mode, const Deployment& deploy) {
  const fs::path file = game_folder / kLauncherConfigFile;
  std::error_code ec;
  SortedJson config;
  // The link itself is examined, so a dangling symbolic link counts as present and does not get
  // the default configuration.
  if (fs::exists(fs::symlink_status(file, ec))) {
    // A file that is there but not a small regular one is left as it is, as one that is not JSON.
    auto text = read_small_file(file);
    if (!text) return;
    config = SortedJson::parse(*text, nullptr, false);
    if (config.is_discarded()) return;
  } else {
    config = default_config(deploy);
  }
  // Valid JSON that is not an object, such as an array, gets no key, because nlohmann's string
  // index would throw on it.
  if (config.is_object()) config["renderer"] = std::string(mode);
  if (fs::is_directory(game_folder, ec))
    (void)replace_file_atomically(file, config.dump(2, ' ', false, SortedJson::error_handler_t::replace));
}

}  // namespace kivo
