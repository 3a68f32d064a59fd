#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo::devservice {

// Session tokens: JSON Web Tokens signed with HMAC-SHA256 under a secret that never leaves the data folder.
class SessionTokens {
 public:
  // Reads the secret from `secret_file`, creating it (32 random bytes, mode 0600) on first use.
  static Result<SessionTokens> open(const std::filesystem::path& secret_file);

  std::string issue(std::string_view subject, uint64_t issued_at, uint64_t expires_at) const;
  // Signs any payload; tests use it to build tokens the service would never issue.
  std::string sign(const Json& payload) const;
  // The subject of a token whose header names HS256, whose signature is ours and whose `exp` lies after
  // `now`; nothing otherwise.
  std::optional<std::string> verify(std::string_view token, uint64_t now) const;

 private:
  explicit SessionTokens(std::string secret) : secret_(std::move(secret)) {}
  std::string mac(std::string_view signing_input) const;

  std::string secret_;
};

}  // namespace kivo::devservice
