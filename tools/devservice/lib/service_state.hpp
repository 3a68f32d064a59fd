#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account_store.hpp"
#include "catalogue_store.hpp"
#include "devservice/dev_service.hpp"
#include "session_tokens.hpp"

namespace kivo::devservice {

// URL paths mapped to files anywhere on disk by the test API.
class FileMap {
 public:
  void set(std::string url_path, std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    files_[std::move(url_path)] = std::move(file);
  }
  std::optional<std::filesystem::path> find(const std::string& url_path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(url_path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> files_;
};

// What the request handlers share; built by start() before the first request can arrive.
struct ServiceState {
  Options options;
  std::filesystem::path www_dir;
  std::unique_ptr<AccountStore> accounts;
  std::optional<SessionTokens> tokens;
  std::unique_ptr<CatalogueStore> catalogue;
  FileMap files;
};

}  // namespace kivo::devservice
