#include "demo_game.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace kivo::devservice {
namespace {

// The demo game itself. Kept to POSIX sh so the package bytes do not depend on the machine.
constexpr std::string_view kProgram = R"SH(#!/bin/sh
# Brakka demo build {version}: shows what the launcher handed over, then runs until it is closed.
run_seconds=5
arg_user=""
arg_token=""
while [ $# -gt 0 ]; do
  case "$1" in
    --run-seconds) shift; run_seconds=${{1:-}} ;;
    --run-seconds=*) run_seconds=${{1#--run-seconds=}} ;;
    -user=*|--user=*) arg_user=${{1#*=}} ;;
    -token=*|--token=*) arg_token=${{1#*=}} ;;
  esac
  [ $# -gt 0 ] && shift
done
case "$run_seconds" in ''|*[!0-9]*) run_seconds=5 ;; esac

game_dir=$(cd "$(dirname "$0")" && pwd)
identity="$game_dir/.kivo-sso-session.json"
identity_user=""
if [ -f "$identity" ]; then
  identity_user=$(sed -n 's/.*"username": *"\([^"]*\)".*/\1/p' "$identity" | head -n 1)
fi

echo "Brakka demo {version}"
echo "signed in as: ${{arg_user:-${{KIVO_SSO_USER:-nobody}}}}"
echo "identity file: ${{identity_user:-missing}}"
if [ -n "$arg_token" ]; then echo "token: handed over (${{#arg_token}} characters)"; else echo "token: none"; fi
echo "server: ${{BRK_SERVER_NAME:-unknown}} at ${{BRK_SERVER_IP:-unknown}}:${{BRK_SERVER_PORT:-unknown}}"

sleeper=""
trap 'if [ -n "$sleeper" ]; then kill "$sleeper" 2>/dev/null; fi; echo "Brakka demo closed"; exit 0' TERM INT
elapsed=0
while [ "$elapsed" -lt "$run_seconds" ]; do
  sleep 1 &
  sleeper=$!
  wait "$sleeper"
  elapsed=$((elapsed + 1))
done
echo "Brakka demo finished after $run_seconds s"
exit 0
)SH";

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
  files["Brakka.exe"] = {fmt::format(fmt::runtime(kProgram), fmt::arg("version", version)), 0755};
  files["client/x64/brk64.exe"] = {"MZ" + noise("brk64.exe " + version, 262144 - 2), 0755};
  files["client/x64/version.dll"] = {"MZ" + noise("version.dll", 65536 - 2)};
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
