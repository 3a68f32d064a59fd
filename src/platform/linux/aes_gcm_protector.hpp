#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_protector.hpp"
#include "platform/folders.hpp"

namespace kivo {

// The fixed 22-byte label the session is bound to (authenticated, not encrypted).
inline constexpr std::string_view kSessionProtectionLabel = "KivoClient/session/v01";

// Linux stand-in for the user-bound data protection of Windows: AES-256-GCM under a random 32-byte key
// that lives in a file of mode 0600 in the local data folder, created on first use (and made afresh by
// protect() when the file cannot serve as a key: cut short, or not a file at all). Blob layout:
// "KVP1", 12-byte nonce, ciphertext, 16-byte tag; `label` is the additional authenticated data, so a
// blob only opens under the same key and label, whole and unaltered.
// Thread contract: any thread; two processes that start at once still end up sharing one key.
class AesGcmDataProtector : public DataProtector {
 public:
  explicit AesGcmDataProtector(Folders folders, std::string label = std::string(kSessionProtectionLabel))
      : folders_(std::move(folders)), label_(std::move(label)) {}

  std::expected<std::string, std::string> protect(std::string_view plaintext) override;
  std::optional<std::string> unprotect(std::string_view blob) override;

  // Where the key is kept: "protector.key" in the launcher's local data folder.
  std::optional<std::filesystem::path> key_path() const;

 private:
  std::expected<std::string, std::string> key(bool create_when_missing) const;

  Folders folders_;
  std::string label_;
};

}  // namespace kivo
