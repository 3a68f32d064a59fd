/*
 * Turns bytes into a short hex name through OpenSSL's one-shot digest call.
 */
#include "common/short_digest.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace kivo {

std::string short_digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Zero-padding keeps two digits per byte: 0x0a gives "0a", not "a".
  for (unsigned i = 0; i < 6 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace kivo
