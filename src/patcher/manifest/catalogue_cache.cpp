// The local copy of the last catalogue obtained from the network.
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "patcher/manifest/catalogue.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Twice what a catalogue download may be: the cache is written indented.
constexpr size_t kMaxCacheBytes = size_t{64} << 20;

}  // namespace

std::optional<fs::path> catalogue_cache_path(const Folders& folders) {
  auto base = folders.localappdata_variable();
  if (!base) base = folders.xdg_cache_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier / "cached_manifest.json";
}

void write_catalogue_cache(const Folders& folders, const Manifest& manifest) {
  auto path = catalogue_cache_path(folders);
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // Concurrent refreshes each write their own temporary file, so the cache always holds one whole document.
  static std::atomic<unsigned> sequence{0};
  auto temp = *path;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), sequence++);
  auto text = json_text(manifest_to_json(manifest), 2);
  (void)replace_file_atomically(*path, temp, text);
}

std::optional<Manifest> read_catalogue_cache(const Folders& folders) {
  auto path = catalogue_cache_path(folders);
  if (!path) return std::nullopt;
  auto text = read_small_file(*path, kMaxCacheBytes);
  if (!text) return std::nullopt;
  auto manifest = parse_manifest(*text);
  if (!manifest || !validate_manifest(*manifest) || manifest->games.empty()) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace kivo
