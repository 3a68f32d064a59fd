#pragma once
#include <map>
#include <string>

namespace kivo::devservice {

struct DemoFile {
  std::string bytes;
  unsigned mode = 0644;
};

// The demo game's files for one version, by relative path ("/" separated), always the same bytes for
// the same version: the launcher's core files, a few data files (some compressible, some not),
// Brakka.exe, a Windows program that reports its hand-over (windows/demo-game), and its renderer
// libraries in client/x64: the native d3d9.dll and the DXVK stand-in kept as d3d9.dll.dxvk_disabled. A
// version changes the program, the client executable and the localization file; the rest stays the
// same, so patches stay small.
std::map<std::string, DemoFile> demo_game_files(const std::string& version);

// "1.4.6" -> "1.4.7": the last number goes up by one.
std::string next_demo_version(const std::string& version);

}  // namespace kivo::devservice
