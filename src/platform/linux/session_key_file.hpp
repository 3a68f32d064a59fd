#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "platform/session_key.hpp"

namespace kivo {

// The key in a file of mode 0600: "protector.key" in the launcher's local data folder, created on first
// use (and made afresh when the file cannot serve as a key: cut short, or not a file at all).
class SessionKeyFile final : public SessionKeySource {
 public:
  explicit SessionKeyFile(Folders folders) : folders_(std::move(folders)) {}

  std::expected<std::string, std::string> key_for_protecting() override;
  std::expected<std::string, KeyAbsence> key_for_unprotecting() override;

  std::optional<std::filesystem::path> path() const;
  // The key the file holds now, or nothing (no file, or one that cannot serve); never creates one.
  std::optional<std::string> existing() const;
  // Removes the file; true when it is gone.
  bool remove() const;

 private:
  Folders folders_;
};

}  // namespace kivo
