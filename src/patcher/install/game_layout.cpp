// Brakka's fixed names, and the layout of a game the catalogue alone describes.
#include "patcher/install/game_layout.hpp"

#include <algorithm>

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUsualExe = kServedGameExe;
constexpr std::string_view kSessionFile = ".kivo-sso-session.json";

std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void add_unique(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

std::vector<HandoverFile> brakka_handover_files() {
  using enum HandoverFile::Content;
  return {
      {"core/local_identity.json", Identity, "core", false},
      {std::string(kSessionFile), Identity, std::nullopt, true},
      {"brk_auth.txt", AuthLine, std::nullopt, false},
      {"no_patch.txt", One, std::nullopt, false},
      {"no_first_patch.txt", One, std::nullopt, false},
      {"patch_list_type.txt", Zero, std::nullopt, false},
      {"client/" + std::string(kSessionFile), Identity, "client", true},
      {"client/brk_auth.txt", AuthLine, "client", false},
      {"client/Documents/brk_auth.txt", AuthLine, "client/Documents", false},
      {"client/x64/brk_auth.txt", AuthLine, "client/x64", false},
      {"client/no_patch.txt", One, "client", false},
      {"client/no_first_patch.txt", One, "client", false},
      {"client/patch_list_type.txt", Zero, "client", false},
  };
}

std::vector<CoreCheck> brakka_core_checks() {
  using enum CoreRequirement;
  return {
      {"launcher_config.json", Never},
      {"brk_launcher.py", Never},
      {"client/brk.exe", Never},
      {"client/x64/brk64.exe", WhenClientFolderExists},
      {"client/x64/d3d9.dll", WhenClientFolderExists},
      {"client/x64/d3d9.dll.compat_bak", WhenClientFolderExists},
      {"client/x64/d3d9.dll.dxvk_bak", Never},
      {"client/x64/version.dll", WhenClientFolderExists},
      {"client/x64/version_orig.dll", Never},
      {"client/x64/WebView2Loader.dll", Never},
      {"client/x64/d3dx9_43.dll", Never},
      {"client/rudy.dat", WhenClientFolderExists},
      {"client/assets.npk", WhenClientFolderExists},
      {"client/script.npk", WhenClientFolderExists},
      {"client/mpay_oversea.dll", Never},
      {"client/NtUniSdkBase.dll", Never},
      {"client/NtUniSdkAllysdkOversea.dll", Never},
      {"client/NtUniSdkMpayOversea.dll", Never},
      {"client/neox.xml", Never},
      {"core/client/lobby_hook.py", Never},
      {"core/client/lobby_hook.py.sealed", WhenClientFolderExists},
      {"core/client/battle_hook.py", Never},
      {"core/client/battle_hook.py.sealed", WhenClientFolderExists},
      {"runtime/python.exe", Never},
      {"runtime/python312.dll", Never},
  };
}

const char* const kBrakkaLaunchScript =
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

GameLayout brakka_layout(std::string_view exe_path) {
  GameLayout layout;
  layout.game_id = std::string(kServedGameId);
  layout.name = "Brakka";
  layout.exe = slashed(exe_path);
  add_unique(layout.exes, layout.exe);
  add_unique(layout.exes, std::string(kUsualExe));
  layout.client = "client";
  layout.client_exe = "x64/brk64.exe";
  layout.launcher = "brk_launcher.py";
  for (std::string file : {layout.exe, std::string(kUsualExe), std::string("client/x64/brk64.exe"),
                           std::string("x64/brk64.exe"), std::string("client/brk.exe")})
    add_unique(layout.loose_files, std::move(file));
  layout.core_files = {"client/x64/brk64.exe", "client/x64/version.dll", "core/client/battle_hook.py.sealed"};
  layout.candidate_names = {"Brakka PROD\\client",          "Brakka",         "Brakka\\client",
                            "Brakka-client-1.4.3",          "Brakka-client-1.4.3\\client", "Games\\Brakka",
                            "Games\\Brakka\\client",        "Games\\brakka"};
  layout.remembered = true;
  layout.exe_entries = {std::string(kUsualExe), "client/brk.exe", "bin/game.cmd"};
  layout.core_checks = brakka_core_checks();
  layout.first_exes = {std::string(kUsualExe)};
  layout.later_exes = {"client/brk.exe"};
  layout.launch_script = LaunchScript{"bin/game.cmd", kBrakkaLaunchScript, {"runtime/pythonw.exe", "brk_launcher.py"}};
  layout.handover_files = brakka_handover_files();
  layout.launch_flags = {"Documents/no_patch.txt", "no_patch.txt", "Documents/no_first_patch.txt", "no_first_patch.txt"};
  layout.primary_logs = {"client/logs/new_brk_logon.jsonl", "logs/new_brk_logon.jsonl", "client/x64/brk64_d3d9.log",
                         "client/log.txt"};
  layout.secondary_logs = {"client/logs/d3d9_compat.log", "client/logs/brkhook_faults.log"};
  layout.cache_folders = {"client/logs", "logs", "client/x64", "client/Documents/shader_cache", "client/Documents/cache",
                          "__pycache__"};
  layout.d3d9_files = {"client/D3DX9_43.dll", "client/x64/d3d9.dll", "client/x64/d3d9.dll.compat_bak"};
  layout.runtime_files = {"runtime/vcruntime140.dll"};
  layout.renderer_subfolder = "x64";
  return layout;
}

// A game known only from its record: its executable tells its folder, its listed files make it complete,
// and its own Direct3D library and runtime sit beside its executable, where Windows looks for them.
GameLayout catalogue_layout(const GameManifest& game) {
  GameLayout layout;
  layout.game_id = game.id;
  layout.name = game.name;
  layout.exe = slashed(game.exe_path);
  layout.exes = {layout.exe};
  layout.loose_files = {layout.exe};
  for (const auto& file : game.files)
    if (file.size.value_or(1) > 0 && slashed(file.path) != layout.exe) add_unique(layout.core_files, slashed(file.path));
  layout.handover_files = {{std::string(kSessionFile), HandoverFile::Content::Identity, std::nullopt, true}};
  const auto exe_folder = fs::path(layout.exe).parent_path();
  layout.renderer_subfolder = exe_folder.string();
  layout.d3d9_files = {(exe_folder / "d3d9.dll").string()};
  layout.runtime_files = {(exe_folder / "vcruntime140.dll").string()};
  return layout;
}

}  // namespace

fs::path GameLayout::client_or_game(const fs::path& folder) const {
  std::error_code ec;
  if (client && fs::is_directory(folder / *client, ec)) return folder / *client;
  return folder;
}

GameLayout game_layout(const GameManifest& game) {
  return game.id == kServedGameId ? brakka_layout(game.exe_path) : catalogue_layout(game);
}

GameLayout game_layout(std::string_view game_id) {
  if (game_id == kServedGameId) return brakka_layout(kUsualExe);
  GameLayout layout;
  layout.game_id = std::string(game_id);
  layout.name = std::string(game_id);
  return layout;
}

}  // namespace kivo
