/*
 * Seals text with AES-256-GCM and opens it again, using a key kept in a file. protect() and
 * unprotect() both fetch the key through key(), which reads the file on each call and only for
 * protect() may create it with create_key(). The callers hold the key in a KeyGuard, so it is
 * wiped on every way out. protect() reports a failure as text, while unprotect() answers every
 * failure with nothing.
 */
#include "platform/linux/aes_gcm_protector.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic = "KVP1";
// With the magic, nonce and tag, a blob is 4 + 12 + 16 = 32 bytes longer than its plaintext.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

std::string openssl_failure(std::string_view step) {
  // Takes the oldest queued error and drops the rest, so that leftovers do not show up as the
  // cause of a later failure on this thread.
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("{}: {}", step, text);
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Wipes key material when it goes out of scope.
struct KeyGuard {
  // Only a reference, so the guard must be declared after the string it wipes; it then runs before
  // that string's memory is released.
  std::string& key;
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Writes a fresh random key beside `path` and links it into place. link() refuses to replace, so when
// two processes race, both read back the one key that won.
std::expected<void, std::string> create_key(const fs::path& path) {
  std::string key(kKeyBytes, '\0');
  KeyGuard guard{key};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1)
    return std::unexpected(openssl_failure("random key"));
  auto temp = path;
  // The temporary file stays in the key's own folder because link() cannot cross file systems. A
  // leftover with the same ids is removed first, or O_EXCL would refuse to create the file.
  temp += fmt::format(".{}.{}.tmp", ::getpid(), ::gettid());  // unique per thread of every process
  ::unlink(temp.c_str());
  // Mode 0600 applies from creation on, so the key is at no moment readable by other users.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // A short write counts as failure, and the data is flushed before link() so that the final name
  // does not appear ahead of the key's bytes.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  // Saved now because close and unlink may overwrite errno.
  int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(write_errno));
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  // EEXIST is a success here: another process or thread has put its key in place, and the caller
  // reads that one.
  if (linked != 0 && link_errno != EEXIST) return std::unexpected(errno_text(link_errno));
  return {};
}

}  // namespace

std::optional<fs::path> AesGcmDataProtector::key_path() const {
  auto dir = folders_.app_local();
  if (!dir) return std::nullopt;
  return *dir / "protector.key";
}

std::expected<std::string, std::string> AesGcmDataProtector::key(bool create_when_missing) const {
  auto path = key_path();
  if (!path) return std::unexpected("the local data folder is unknown (HOME is not set)");
  // The first round may create the file and the second reads it back. A new key is never handed
  // out directly, which is how racing callers end up with the same one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bytes = read_file(*path);
    if (bytes && bytes->size() == kKeyBytes) return std::move(*bytes);
    const bool missing = !bytes && bytes.error().os_errno() == ENOENT;
    // Opening a blob leaves the file alone, since a fresh key could not open what an older one
    // sealed.
    if (!create_when_missing) {
      if (bytes) return std::unexpected(fmt::format("key file {} is damaged", lossy_utf8(path->string())));
      return std::unexpected(bytes.error().message());
    }
    std::error_code ec;
    if (!missing) {
      // Cut short, overwritten or a folder in its place: what it protected cannot be opened any more, so
      // a fresh key takes its place rather than leaving every later protection failing.
      fs::remove_all(*path, ec);
      if (ec) return std::unexpected(ec.message());
    }
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto created = create_key(*path); !created) return std::unexpected(created.error());
  }
  return std::unexpected(fmt::format("key file {} could not be created", lossy_utf8(path->string())));
}

std::expected<std::string, std::string> AesGcmDataProtector::protect(std::string_view plaintext) {
  auto secret = key(true);
  if (!secret) return std::unexpected(secret.error());
  KeyGuard guard{*secret};
  std::string blob(kMagic);
  // Sized in full before the pointers below are taken; a later resize could move the buffer from
  // under them.
  blob.resize(kMagic.size() + kNonceBytes + plaintext.size() + kTagBytes);
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kMagic.size());
  auto* out = nonce + kNonceBytes;
  // GCM needs a new nonce for every message under one key; a repeat would undo both secrecy and
  // authentication.
  if (RAND_bytes(nonce, kNonceBytes) != 1) return std::unexpected(openssl_failure("random nonce"));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* key_bytes = reinterpret_cast<const unsigned char*>(secret->data());
  // The order is fixed: key and nonce, then the label with a null output so that it is only
  // authenticated, then the text, and the tag after the final step. GCM does not pad, so the tag
  // starts right at out + plaintext.size().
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

std::optional<std::string> AesGcmDataProtector::unprotect(std::string_view blob) {
  // The size test also keeps cipher_size from wrapping below zero. A blob of exactly 32 bytes is
  // valid and opens to an empty text.
  if (blob.size() < kMagic.size() + kNonceBytes + kTagBytes || !blob.starts_with(kMagic)) return std::nullopt;
  auto secret = key(false);
  if (!secret) return std::nullopt;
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
  // The expected tag must be set before the final step, which compares it. Until that succeeds,
  // plain holds unverified bytes, so it is returned only when the whole chain passed.
  bool opened = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_bytes, nonce) == 1 &&
                EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(label_.data()),
                                  static_cast<int>(label_.size())) == 1 &&
                EVP_DecryptUpdate(ctx.get(), out, &len, cipher_text, static_cast<int>(cipher_size)) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  // A wrong key, label or tag is an ordinary answer here, so its errors must not linger in the
  // thread's queue.
  ERR_clear_error();
  if (!opened) return std::nullopt;
  return plain;
}

}  // namespace kivo
