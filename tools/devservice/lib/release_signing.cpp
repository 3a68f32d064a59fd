/*
 * Creates, stores and uses an Ed25519 key whose public key and signatures are written in
 * minisign's text format. sign_file() hashes the file in pieces and passes the digest to
 * sign_digest(), which makes two signatures: one over the digest and one that binds the trusted
 * comment to it. The secret and the key id are the whole stored state; the public key is computed
 * from the secret when asked for.
 */
#include "release_signing.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <fstream>

#include "common/file_io.hpp"

namespace kivo::devservice {
namespace {

// Written in front of the key and required again on loading, so changing this text makes existing
// key files unreadable.
constexpr std::string_view kKeyFileHeader = "kivo-devservice launcher signing key (secret)\n";

std::string bytes_of(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

std::array<uint8_t, 64> ed25519_sign(std::string_view message, const std::array<uint8_t, 64>& secret) {
  std::array<uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  return signature;
}

}  // namespace

SigningKey SigningKey::generate() {
  // sodium_init() returns 1 when the library is already initialised, so repeated calls are fine
  // and just a negative result is fatal.
  if (sodium_init() < 0) std::abort();
  SigningKey key;
  std::array<uint8_t, 32> public_key{};
  crypto_sign_keypair(public_key.data(), key.secret_.data());
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

Result<SigningKey> SigningKey::load_or_create(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) {
    auto key = generate();
    // Key id first, then the secret: 8 + 64 = 72 bytes, or 96 base64 characters. Loading below
    // relies on this order and size.
    std::string raw = bytes_of(key.key_id_.data(), 8) + bytes_of(key.secret_.data(), 64);
    auto temp = file;
    temp += ".tmp";
    if (auto s = replace_file_atomically(file, temp, std::string(kKeyFileHeader) + encode_base64(raw) + "\n", 0600); !s)
      return fail(s.error());
    return key;
  }
  std::string_view rest(*text);
  if (!rest.starts_with(kKeyFileHeader)) return fail(LauncherError::validation(fmt::format("{} is not a signing key file", file.string())));
  rest.remove_prefix(kKeyFileHeader.size());
  // Removes the newline added on writing, because the strict decoder gets the base64 text alone.
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  auto raw = decode_base64_strict(rest);
  if (!raw || raw->size() != 72) return fail(LauncherError::validation(fmt::format("{} is damaged", file.string())));
  if (sodium_init() < 0) std::abort();
  SigningKey key;
  std::copy_n(raw->begin(), 8, key.key_id_.begin());
  std::copy_n(raw->begin() + 8, 64, key.secret_.begin());
  return key;
}

std::string SigningKey::public_key_file() const {
  std::array<uint8_t, 32> public_key{};
  crypto_sign_ed25519_sk_to_pk(public_key.data(), secret_.data());
  // "Ed", the key id and the public key make 2 + 8 + 32 = 42 bytes, or 56 base64 characters.
  std::string raw = "Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_key.data(), 32);
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", minisign_key_id_text(key_id_), encode_base64(raw));
}

// Encodes the whole two-line text, comment included, not just the key line.
std::string SigningKey::public_key_base64() const { return encode_base64(public_key_file()); }

std::string SigningKey::sign_digest(const Blake2bDigest& digest, std::string_view trusted_comment) const {
  auto signature = ed25519_sign(bytes_of(digest.data(), digest.size()), secret_);
  // Covers the first signature followed by the comment, so altering either one makes verification
  // fail.
  auto global = ed25519_sign(bytes_of(signature.data(), 64) + std::string(trusted_comment), secret_);
  // The capital "ED" marks a signature over the BLAKE2b digest; "Ed" would mean one over the
  // file's own bytes.
  std::string line = "ED" + bytes_of(key_id_.data(), 8) + bytes_of(signature.data(), 64);
  return fmt::format("untrusted comment: signature from kivo-devservice secret key\n{}\ntrusted comment: {}\n{}\n",
                     encode_base64(line), trusted_comment, encode_base64(bytes_of(global.data(), 64)));
}

Result<std::string> SigningKey::sign_file(const std::filesystem::path& file, std::string_view trusted_comment) const {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(LauncherError::io(fmt::format("cannot read {}", file.string())));
  Blake2b512 hash;
  std::string buffer(1 << 20, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, so gcount() is hashed before the
    // state is tested again. A 2.5 MiB file gives pieces of 1, 1 and 0.5 MiB.
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  // Reaching the end sets the eof and fail bits; the bad bit is what tells a real read error
  // apart.
  if (in.bad()) return fail(LauncherError::io(fmt::format("cannot read {}", file.string())));
  return sign_digest(hash.finish(), trusted_comment);
}

}  // namespace kivo::devservice
