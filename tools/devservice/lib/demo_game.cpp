#include "demo_game.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "brakka_exe.hpp"
#include "d3d9_dxvk_dll.hpp"
#include "d3d9_native_dll.hpp"

namespace kivo::devservice {
namespace {

// Where the service writes a release's version into the program (see windows/demo-game/brakka.c).
constexpr std::string_view kVersionMarker = "KIVO-DEMO-VERSION:";
constexpr size_t kVersionSlot = 48;

// The demo program with `version` written over the text after its marker (the rest of the slot zeroed).
std::string stamped_program(const std::string& version) {
  std::string program(embedded::brakka_exe);
  const auto at = program.find(kVersionMarker);
  if (at == std::string::npos) return program;
  const size_t room = kVersionSlot - kVersionMarker.size() - 1;  // a terminating zero stays
  std::string slot = version.substr(0, room);
  slot.resize(room + 1, '\0');
  program.replace(at + kVersionMarker.size(), slot.size(), slot);
  return program;
}

// DXVK's d3d9.dll is large; the stand-in is padded past the size that marks it as DXVK's (bytes after
// the last section of a PE file are never loaded).
std::string dxvk_library() {
  std::string library(embedded::d3d9_dxvk_dll);
  library.resize(std::max<size_t>(library.size(), 1'048'576), '\0');
  return library;
}

// splitmix64: small, fast and the same everywhere.
struct Bytes {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

uint64_t seed_of(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ULL;
  return h;
}

std::string noise(std::string_view seed, size_t size) {
  Bytes rng{seed_of(seed)};
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng.next();
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

// Text-like data that compresses well but is not one repeated block.
std::string level_data(std::string_view seed, size_t size) {
  static constexpr std::string_view kWords[] = {"crate", "ridge", "bunker", "supply", "drop", "tower", "marsh", "relay"};
  Bytes rng{seed_of(seed)};
  std::string out;
  while (out.size() < size) {
    uint64_t v = rng.next();
    out += fmt::format("{} {} {:>4} {:>4}\n", kWords[v % 8], kWords[(v >> 8) % 8], (v >> 16) % 2048, (v >> 32) % 2048);
  }
  out.resize(size);
  return out;
}

}  // namespace

std::map<std::string, DemoFile> demo_game_files(const std::string& version) {
  std::map<std::string, DemoFile> files;
  files["Brakka.exe"] = {stamped_program(version), 0755};
  files["client/x64/brk64.exe"] = {"MZ" + noise("brk64.exe " + version, 262144 - 2), 0755};
  files["client/x64/version.dll"] = {"MZ" + noise("version.dll", 65536 - 2)};
  files["client/x64/d3d9.dll"] = {std::string(embedded::d3d9_native_dll)};
  files["client/x64/d3d9.dll.dxvk_disabled"] = {dxvk_library()};
  files["client/Documents/readme.txt"] = {"Brakka keeps its per-user files here.\n"};
  files["core/client/battle_hook.py.sealed"] = {noise("battle_hook", 16384)};
  files["data/maps/drop_zone.pak"] = {level_data("drop_zone", 524288)};
  files["data/audio/ambience.bank"] = {noise("ambience", 196608)};
  files["data/localization/en.json"] = {fmt::format("{{\n  \"title\": \"Brakka\",\n  \"build\": \"{}\",\n  \"play\": \"Drop in\"\n}}\n", version)};
  return files;
}

std::string next_demo_version(const std::string& version) {
  auto dot = version.find_last_of('.');
  std::string head = dot == std::string::npos ? "" : version.substr(0, dot + 1);
  std::string last = dot == std::string::npos ? version : version.substr(dot + 1);
  uint64_t number = 0;
  for (char c : last) {
    if (c < '0' || c > '9') return version + ".1";
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return head + std::to_string(number + 1);
}

}  // namespace kivo::devservice
