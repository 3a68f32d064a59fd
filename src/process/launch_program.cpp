/*
 * Chooses which program of a game folder to start, with a batch script as the fallback. Candidates
 * are tried in a fixed order and the first that exists wins; the choice writes the script only
 * when it falls on it. Results are relative to the game folder.
 */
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

// A failed write goes unnoticed here; launch_game checks that the chosen program exists and
// reports it if not.
fs::path script_chosen(const fs::path& game_folder) {
  write_launch_script(game_folder);
  return fs::path(kLaunchScriptPath);
}

}  // namespace

std::string_view launch_script_text() {
  // %~dp0 is the script's own folder, so the script works from the folder above it, and %* passes
  // the launch arguments on.
  static const std::string text =
      "@echo off\r\n"
      "cd /d \"%~dp0..\"\r\n"
      "if exist \"Brakka.exe\" (\r\n"
      "    start \"\" \"Brakka.exe\" %*\r\n"
      "    exit /b %ERRORLEVEL%\r\n"
      ")\r\n"
      "if exist \"runtime\\pythonw.exe\" (\r\n"
      "    start \"\" \"runtime\\pythonw.exe\" \"brk_launcher.py\" --prod %*\r\n"
      "    exit /b %ERRORLEVEL%\r\n"
      ")\r\n"
      "exit /b 1\r\n";
  return text;
}

fs::path choose_executable(const fs::path& game_folder, std::string_view preferred,
                           const std::optional<std::string>& recorded) {
  if (exists_quietly(game_folder / "Brakka.exe")) return "Brakka.exe";
  if (auto path = inside_path(preferred); path && exists_quietly(game_folder / *path)) return *path;
  if (auto path = recorded ? inside_path(*recorded) : std::nullopt; path && exists_quietly(game_folder / *path))
    return *path;
  if (exists_quietly(game_folder / "runtime" / "pythonw.exe") && exists_quietly(game_folder / "brk_launcher.py"))
    return script_chosen(game_folder);
  if (exists_quietly(game_folder / "client" / "brk.exe")) return "client/brk.exe";
  // With nothing else found the script is still the answer; run without either of its own
  // candidates, it ends with code 1.
  return script_chosen(game_folder);
}

void write_launch_script(const fs::path& game_folder) {
  const fs::path script = game_folder / kLaunchScriptPath;
  std::error_code ec;
  auto size = fs::file_size(script, ec);
  // A script at least as long as this text is kept, whatever it holds; a shorter or missing one is
  // written anew.
  if (!ec && size >= launch_script_text().size()) return;
  fs::create_directories(script.parent_path(), ec);
  (void)write_file(script, launch_script_text());
}

}  // namespace kivo
