#pragma once
#include <expected>
#include <string>

namespace kivo {

// Why no key can be had for opening a blob.
enum class KeyAbsence {
  Missing,      // none is kept: what it protected cannot be opened any more
  Unreachable,  // it is kept where it cannot be reached now (a locked keyring): later it may be
};

// Where the 32-byte key protecting the session lives. Thread contract: any thread; two processes that
// make a key at once still end up sharing one.
class SessionKeySource {
 public:
  virtual ~SessionKeySource() = default;
  // The kept key, made and kept first when there is none; fails with the text of the failure.
  virtual std::expected<std::string, std::string> key_for_protecting() = 0;
  virtual std::expected<std::string, KeyAbsence> key_for_unprotecting() = 0;
};

}  // namespace kivo
