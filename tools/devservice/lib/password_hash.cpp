/*
 * Turns passwords into self-describing PBKDF2 strings and checks passwords against them.
 * hash_password() joins scheme, iteration count, salt and key with '$'; verify_password() splits
 * them again, derives a key with the stored salt and count, and compares the two keys.
 */
#include "password_hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base64url.hpp"

namespace kivo::devservice {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::optional<std::string> derive(std::string_view password, std::string_view salt, uint32_t iterations) {
  std::string key(kKeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    return std::nullopt;
  return key;
}

// Keeps empty parts: "a$$b" gives "a", "" and "b", and empty text gives one empty part. The views
// point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = text.find(sep);
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

}  // namespace

std::string hash_password(std::string_view password, uint32_t iterations) {
  std::string salt(kSaltBytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()));
  auto key = derive(password, salt, iterations).value_or(std::string());
  return fmt::format("{}${}${}${}", kScheme, iterations, base64url_encode(salt), base64url_encode(key));
}

bool verify_password(std::string_view password, std::string_view stored) {
  auto parts = split(stored, '$');
  // The base64url alphabet has no '$', so a well-formed entry splits into exactly four parts.
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  uint32_t iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The number must fill its whole field: "1000x" parses as 1000 but stops before the 'x' and is
  // refused.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations == 0) return false;
  auto salt = base64url_decode(parts[2]);
  auto expected = base64url_decode(parts[3]);
  // The length check must come before the comparison, which reads kKeyBytes from both buffers. It
  // also refuses an entry whose key part is empty.
  if (!salt || !expected || expected->size() != kKeyBytes) return false;
  auto key = derive(password, *salt, iterations);
  return key && CRYPTO_memcmp(key->data(), expected->data(), kKeyBytes) == 0;
}

}  // namespace kivo::devservice
