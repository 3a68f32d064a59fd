#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "patcher/jobs/job_reporter.hpp"

namespace kivo {

class DigestCache;

// One file to test in an install folder.
struct FileCheck {
  std::optional<uint64_t> size;
  std::string path;                   // relative; "/" or "\" separated
  std::optional<std::string> sha256;  // nothing: hashed for the progress bar only
  bool required = false;              // missing or empty means the game needs a download
};

// Hashes the listed files of `folder` with "verify-progress" events. True as soon as a required file is
// missing or empty or a digest differs; false when everything passed. Io when a present file cannot be
// read (the running game may hold it), Cancelled. Blocking: run on the blocking pool. Installs of 25 MiB
// and more are hashed by up to two threads, with the answer of a plain loop in order: the first entry
// that shows a problem or fails decides. With `known`, a file whose identity is unchanged since it was
// last hashed is taken at its remembered digest instead of being read, and every digest computed is
// remembered there (the caller saves it). `paced` false leaves out the pauses that pace the progress bar
// of a small install's check (another job's check of many small files is then not held up by them).
Result<bool> scan_install(const std::vector<FileCheck>& checks, const std::filesystem::path& folder,
                          const JobReporter& reporter, const std::atomic<bool>& cancel, DigestCache* known = nullptr,
                          bool paced = true);

}  // namespace kivo
