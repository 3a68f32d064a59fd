#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/data_protector.hpp"
#include "platform/folders.hpp"
#include "platform/session_key.hpp"

namespace kivo {

// The fixed 22-byte label the session is bound to (authenticated, not encrypted).
inline constexpr std::string_view kSessionProtectionLabel = "KivoClient/session/v01";

// Linux stand-in for the user-bound data protection of Windows: AES-256-GCM under a random 32-byte key
// kept by a SessionKeySource (the desktop's keyring, or a file of mode 0600). Blob layout: "KVP1",
// 12-byte nonce, ciphertext, 16-byte tag; `label` is the additional authenticated data, so a blob only
// opens under the same key and label, whole and unaltered. The key is asked for only when a blob is
// protected or opened, never before.
// Thread contract: any thread.
class AesGcmDataProtector : public DataProtector {
 public:
  AesGcmDataProtector(std::shared_ptr<SessionKeySource> keys, std::string label = std::string(kSessionProtectionLabel))
      : keys_(std::move(keys)), label_(std::move(label)) {}
  // The key in the local data folder's "protector.key".
  explicit AesGcmDataProtector(Folders folders, std::string label = std::string(kSessionProtectionLabel));

  std::expected<std::string, std::string> protect(std::string_view plaintext) override;
  std::expected<std::string, Unopened> unprotect(std::string_view blob) override;

 private:
  std::shared_ptr<SessionKeySource> keys_;
  std::string label_;
};

}  // namespace kivo
