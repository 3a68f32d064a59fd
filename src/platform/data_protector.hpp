#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// Protects bytes so that only this user on this machine can read them back (the session file).
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Fails with the text of the underlying failure (reported as "CryptProtectData failed: {}").
  virtual std::expected<std::string, std::string> protect(std::string_view plaintext) = 0;
  // Nothing when the blob was made with another key, is cut short or was altered.
  virtual std::optional<std::string> unprotect(std::string_view blob) = 0;
};

}  // namespace kivo
