#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace kivo {

// Why a blob was not opened.
enum class Unopened {
  Unreadable,      // made with another key, cut short or altered: it is of no use
  KeyUnreachable,  // its key is kept where it cannot be reached now (a locked keyring): later it may open
};

// Protects bytes so that only this user on this machine can read them back (the session file).
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Fails with the text of the underlying failure (reported as "CryptProtectData failed: {}").
  virtual std::expected<std::string, std::string> protect(std::string_view plaintext) = 0;
  virtual std::expected<std::string, Unopened> unprotect(std::string_view blob) = 0;
};

}  // namespace kivo
