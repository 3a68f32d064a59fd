#pragma once
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/launcher_error.hpp"
#include "patcher/verify/file_identity.hpp"

namespace kivo {

// The digests of one install folder's files, remembered between checks with the identity of the file
// each was computed from, in one cache file. A digest is handed out only while its file keeps that
// identity. Safe to share between the threads of one scan; the lock is held only for a map operation.
class DigestCache {
 public:
  // Reads `cache_file`. A file that is missing, unreadable, of another install folder or of an unknown
  // version is ignored (the cache starts empty and the next save rewrites it). `settle_window`: see
  // is_settled.
  DigestCache(std::filesystem::path cache_file, std::filesystem::path install_folder,
              std::chrono::milliseconds settle_window);

  // The remembered digest of `path` when the file still has `identity`.
  std::optional<std::string> lookup(const std::string& path, const FileIdentity& identity) const;
  // Keeps a digest computed from the file while it had `identity`; a file changed too recently for its
  // identity to be trusted is not remembered.
  void remember(const std::string& path, const FileIdentity& identity, std::string digest);
  // Drops everything remembered, so that the next save holds only what was hashed since.
  void forget_all();

  // Writes the cache file atomically when something changed, keeping only the entries of `listed`
  // (the files the catalogue still names). Creates the cache file's folder.
  Status save(const std::vector<std::string>& listed);

 private:
  struct Entry {
    FileIdentity identity;
    std::string sha256;
  };
  void load();

  std::filesystem::path cache_file_;
  std::string install_folder_;  // as written in the file
  std::chrono::milliseconds settle_window_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  bool changed_ = false;
};

}  // namespace kivo
