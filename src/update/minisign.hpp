#pragma once
// The two small text formats of minisign, read strictly, and the check of a signature against a key.
// Only the prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest of the file) is accepted: the legacy
// form signs the whole file and would need it in memory; nothing signs that way any more.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

using MinisignKeyId = std::array<uint8_t, 8>;
using Blake2bDigest = std::array<uint8_t, 64>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  MinisignKeyId key_id{};
  std::array<uint8_t, 64> signature{};         // over the file's BLAKE2b-512 digest
  std::string trusted_comment;                 // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// A public key file: "untrusted comment: ..." then the base64 of "Ed" + key id + key; a final line break
// is allowed, nothing else. Integrity error naming what is wrong.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// A signature file: untrusted comment line, signature line, "trusted comment: ..." line, global signature
// line; a final line break is allowed, nothing else.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// The key id as minisign prints it (16 upper-case hex digits of the little-endian number).
std::string minisign_key_id_text(const MinisignKeyId& id);

// Strict standard base64 (padding required, no white space): nothing on any deviation.
std::optional<std::string> decode_base64_strict(std::string_view text);
std::string encode_base64(std::string_view bytes);

// Streams a file's bytes into its BLAKE2b-512 digest.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view bytes);
  Blake2bDigest finish();

 private:
  crypto_generichash_state state_;
};

// Key id equal, the signature over `digest` valid, the global signature over the trusted comment valid.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2bDigest& digest);

}  // namespace kivo
