#pragma once
// The key kivo-devservice signs launcher releases with, and minisign-format signatures made with it
// (prehashed: Ed25519 over the file's BLAKE2b-512 digest), so that the launcher and Debian's minisign
// both verify them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "update/minisign.hpp"

namespace kivo::devservice {

class SigningKey {
 public:
  static SigningKey generate();
  // Reads the key file, or makes a new key and writes it (mode 0600) when there is none.
  static Result<SigningKey> load_or_create(const std::filesystem::path& file);

  const MinisignKeyId& key_id() const { return key_id_; }
  // The minisign public key file ("untrusted comment: ..." and the key line).
  std::string public_key_file() const;
  // The same, base64-encoded: the deployment value `update_public_key`.
  std::string public_key_base64() const;

  // The text of a minisign signature file for a file with this digest.
  std::string sign_digest(const Blake2bDigest& digest, std::string_view trusted_comment) const;
  Result<std::string> sign_file(const std::filesystem::path& file, std::string_view trusted_comment) const;

 private:
  MinisignKeyId key_id_{};
  std::array<uint8_t, 64> secret_{};  // libsodium's form: seed followed by the public key
};

}  // namespace kivo::devservice
