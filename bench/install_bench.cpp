// Runs one install step on a benchmark package so bench/hash.sh, unpack.sh and verify.sh can time it in
// a process of its own, like the command-line tools it is compared with. No events: a reporter of no one.
//
//   kivo-bench-install hash PACKAGE              prints the package's SHA-256
//   kivo-bench-install unpack PACKAGE FOLDER     extracts the package into FOLDER
//   kivo-bench-install verify FOLDER DIGESTS [CACHE]
//                                                checks FOLDER against a sha256sum-style list
//                                                ("<hex>  <relative path>" per line); exit 2 on a mismatch.
//                                                With CACHE, digests are remembered in that cache file and
//                                                trusted for unchanged files, as the automatic check does
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/unpack/package_unpack.hpp"
#include "patcher/verify/digest_cache.hpp"
#include "patcher/verify/package_hash.hpp"
#include "patcher/verify/scan_install.hpp"

namespace {
namespace fs = std::filesystem;

constexpr size_t kHexDigits = 64;

int failed(const kivo::LauncherError& error) {
  std::fprintf(stderr, "kivo-bench-install: %s\n", error.message().c_str());
  return 1;
}

// Sizes come from the folder itself, standing in for the catalogue's file list.
std::vector<kivo::FileCheck> read_digest_list(const fs::path& list, const fs::path& folder) {
  std::vector<kivo::FileCheck> checks;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.size() <= kHexDigits + 2) continue;
    std::string path = line.substr(kHexDigits + 2);  // after "<hex>  " or "<hex> *"
    if (path.starts_with("./")) path.erase(0, 2);
    std::error_code ec;
    const auto size = fs::file_size(folder / path, ec);
    checks.push_back({.size = ec ? std::nullopt : std::optional<uint64_t>(size),
                      .path = std::move(path),
                      .sha256 = line.substr(0, kHexDigits),
                      .required = true});
  }
  return checks;
}

int run(std::string_view step, const std::vector<std::string>& args) {
  const std::atomic<bool> cancel{false};
  if (step == "hash" && args.size() == 1) {
    auto digest = kivo::hash_package(kivo::JobReporter(), args[0], kivo::kVerifyingArchiveText, cancel);
    if (!digest) return failed(digest.error());
    std::printf("%s\n", digest->c_str());
    return 0;
  }
  if (step == "unpack" && args.size() == 2) {
    auto unpacked = kivo::unpack_package(kivo::JobReporter(), nullptr, args[0], args[1], cancel);
    return unpacked ? 0 : failed(unpacked.error());
  }
  if (step == "verify" && (args.size() == 2 || args.size() == 3)) {
    const auto checks = read_digest_list(args[1], args[0]);
    std::unique_ptr<kivo::DigestCache> known;
    if (args.size() == 3) known = std::make_unique<kivo::DigestCache>(args[2], args[0], std::chrono::seconds(1));
    auto problem = kivo::scan_install(checks, args[0], kivo::JobReporter(), cancel, known.get());
    if (known) {
      std::vector<std::string> listed;
      for (const auto& check : checks) listed.push_back(check.path);
      if (auto saved = known->save(listed); !saved) return failed(saved.error());
    }
    if (!problem) return failed(problem.error());
    std::printf("%zu files %s\n", checks.size(), *problem ? "differ" : "match");
    return *problem ? 2 : 0;
  }
  std::fprintf(stderr, "usage: kivo-bench-install hash PACKAGE | unpack PACKAGE FOLDER | verify FOLDER DIGESTS [CACHE]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return run("", {});
  return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
