#include "process/launch_program.hpp"

#include <algorithm>

#include "common/file_io.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool exists_quietly(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Names from the catalogue and the install record come from outside: only a path that stays inside the
// game folder may be started. Both separators count, as in every catalogue path.
std::optional<fs::path> inside_path(std::string_view name) {
  if (!is_relative_inside(name)) return std::nullopt;
  std::string path(name);
  // On Linux a backslash is an ordinary character in a file name, so client\brk.exe must become
  // client/brk.exe to be found.
  std::replace(path.begin(), path.end(), '\\', '/');
  return fs::path(path);
}

fs::path script_chosen(const fs::path& game_folder, const LaunchScript& script) {
  write_launch_script(game_folder, script);
  return fs::path(script.path);
}

bool all_exist(const fs::path& game_folder, const std::vector<std::string>& files) {
  return std::all_of(files.begin(), files.end(), [&](const auto& file) { return exists_quietly(game_folder / file); });
}

}  // namespace

fs::path choose_executable(const fs::path& game_folder, const GameLayout& layout,
                           const std::optional<std::string>& recorded) {
  for (const auto& exe : layout.first_exes)
    if (exists_quietly(game_folder / exe)) return exe;
  if (auto path = inside_path(layout.exe); path && exists_quietly(game_folder / *path)) return *path;
  if (auto path = recorded ? inside_path(*recorded) : std::nullopt; path && exists_quietly(game_folder / *path))
    return *path;
  const auto& script = layout.launch_script;
  if (script && all_exist(game_folder, script->runs)) return script_chosen(game_folder, *script);
  for (const auto& exe : layout.later_exes)
    if (exists_quietly(game_folder / exe)) return exe;
  if (script) return script_chosen(game_folder, *script);
  return inside_path(layout.exe).value_or(fs::path());
}

void write_launch_script(const fs::path& game_folder, const LaunchScript& script) {
  const fs::path file = game_folder / script.path;
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size >= script.text.size()) return;
  fs::create_directories(file.parent_path(), ec);
  (void)write_file(file, script.text);
}

}  // namespace kivo
