/*
 * Encrypts and opens small blobs with AES-256-GCM through OpenSSL. Both directions fetch the key
 * from the key source, check its length, and wipe their copy on every way out. The label is fed in
 * as authenticated data before the content, in the same way on both sides, or the tag would not
 * match. protect passes on a text for its failures, while unprotect sorts them into the two kinds
 * of Unopened.
 */
#include "platform/linux/aes_gcm_protector.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <fmt/format.h>

#include "platform/linux/session_key_file.hpp"

namespace kivo {
namespace {

constexpr std::string_view kMagic = "KVP1";
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

std::string openssl_failure(std::string_view step) {
  // Takes the oldest queued error, then empties the queue so that a later failure on this thread
  // does not report leftovers.
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("{}: {}", step, text);
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Wipes key material when it goes out of scope.
struct KeyGuard {
  // A reference, so the caller's own string is wiped; the guard must be declared after that string
  // to be destroyed before it.
  std::string& key;
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

AesGcmDataProtector::AesGcmDataProtector(Folders folders, std::string label)
    : AesGcmDataProtector(std::make_shared<SessionKeyFile>(std::move(folders)), std::move(label)) {}

std::expected<std::string, std::string> AesGcmDataProtector::protect(std::string_view plaintext) {
  auto secret = keys_->key_for_protecting();
  if (!secret) return std::unexpected(secret.error());
  // OpenSSL reads 32 bytes from the bare pointer whatever the string's size, so a shorter key
  // would be read past its end.
  if (secret->size() != kKeyBytes) return std::unexpected("the kept key is not 32 bytes long");
  KeyGuard guard{*secret};
  std::string blob(kMagic);
  // Sized in one go because nonce and out point into the buffer, and a later resize could move it.
  // A 5-byte plaintext gives 4 + 12 + 5 + 16 = 37 bytes.
  blob.resize(kMagic.size() + kNonceBytes + plaintext.size() + kTagBytes);
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kMagic.size());
  auto* out = nonce + kNonceBytes;
  // Each blob needs a fresh nonce: repeating one under the same key breaks GCM's secrecy and its
  // tag.
  if (RAND_bytes(nonce, kNonceBytes) != 1) return std::unexpected(openssl_failure("random nonce"));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* key_bytes = reinterpret_cast<const unsigned char*>(secret->data());
  // The order is fixed: a null output marks the label as authenticated only, the plaintext
  // follows, and the tag can be read only after the final step. GCM does not pad, so the tag
  // starts right after plaintext.size() bytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_bytes, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(label_.data()),
                        static_cast<int>(label_.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plaintext.size()) != 1)
    return std::unexpected(openssl_failure("encryption"));
  return blob;
}

std::expected<std::string, Unopened> AesGcmDataProtector::unprotect(std::string_view blob) {
  // The smallest blob, from an empty plaintext, has 4 + 12 + 16 = 32 bytes. Anything shorter would
  // make the subtraction for cipher_size wrap around.
  if (blob.size() < kMagic.size() + kNonceBytes + kTagBytes || !blob.starts_with(kMagic))
    return std::unexpected(Unopened::Unreadable);
  auto secret = keys_->key_for_unprotecting();
  if (!secret)
    return std::unexpected(secret.error() == KeyAbsence::Unreachable ? Unopened::KeyUnreachable : Unopened::Unreadable);
  if (secret->size() != kKeyBytes) return std::unexpected(Unopened::Unreadable);
  KeyGuard guard{*secret};
  auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagic.size());
  const unsigned char* cipher_text = nonce + kNonceBytes;
  size_t cipher_size = blob.size() - kMagic.size() - kNonceBytes - kTagBytes;
  std::string plain(cipher_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // Copied because the control call takes a non-const pointer.
  std::string tag(blob.substr(blob.size() - kTagBytes));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* key_bytes = reinterpret_cast<const unsigned char*>(secret->data());
  // The final step compares the tag, so the tag has to be set before it. Until that succeeds,
  // plain holds unverified bytes, which are returned only when opened is true.
  bool opened = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_bytes, nonce) == 1 &&
                EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(label_.data()),
                                  static_cast<int>(label_.size())) == 1 &&
                EVP_DecryptUpdate(ctx.get(), out, &len, cipher_text, static_cast<int>(cipher_size)) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  // A blob that does not open is an ordinary outcome; its errors must not linger for the next
  // openssl_failure.
  ERR_clear_error();
  if (!opened) return std::unexpected(Unopened::Unreadable);
  return plain;
}

}  // namespace kivo
