/*
 * Gives the fuzz targets a folder of their own on disk, helpers to write and read files in it, and
 * the check that ends a run. The folder is made on first use and shared by later calls, so files
 * last from one input to the next unless replaced. Normal exit removes it, but an abort in require
 * skips that cleanup.
 */
#include "support/scratch_folder.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace kivo::fuzz {
namespace fs = std::filesystem;
namespace {

struct Scratch {
  fs::path path;
  Scratch() {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps fuzzers running side by side apart; a reused id may find an old folder,
    // hence the removal first.
    path = base / ("kivo-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(path, ec);
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const fs::path& scratch_folder() {
  static Scratch scratch;
  return scratch.path;
}

Folders scratch_folders() {
  const std::string root = scratch_folder().string();
  // Captures root by value, since the lookup may outlive this call.
  return Folders([root](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return root + "/home";
    if (name == "XDG_CONFIG_HOME") return root + "/config";
    if (name == "XDG_DATA_HOME") return root + "/data";
    if (name == "XDG_CACHE_HOME") return root + "/cache";
    return std::nullopt;
  });
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Callers compare against this marker to tell a removed file from an empty one.
  if (!in) return "<missing>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "the harness could not write its scratch file");
}

void require(bool condition, std::string_view what) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  // Aborting raises SIGABRT, which libFuzzer reports as a crash, keeping the input.
  std::abort();
}

}  // namespace kivo::fuzz
